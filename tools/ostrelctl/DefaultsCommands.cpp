// defaults read|write|delete|keys, eula accept|status: the shared user-defaults store.
#include "Command.hpp"

#include "OstrelCore/Settings/EULAAcceptance.hpp"
#include "OstrelPlatform/Defaults/JsonFileUserDefaults.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <iostream>

using namespace ostrel;

namespace ostrelctl {
namespace {

// A missing or empty key is refused, for read, write and delete alike.
std::string requireKey(Args& args)
{
    const auto key = args.shift();
    if (!key || key->empty())
        throw UsageError{"a KEY is required"};
    return *key;
}

DefaultsValue parseTyped(Args& args)
{
    // Every type option is read, so any one given is consumed. Giving two, such as --int 3 --bool
    // true, is refused by the check below.
    const std::pair<const char*, int> kinds[] = {{"--int", 0}, {"--float", 1}, {"--bool", 2}, {"--string", 3}, {"--data", 4}};
    std::optional<DefaultsValue> result;
    for (const auto& [option, kind] : kinds) {
        const auto text = args.value(option);
        if (!text)
            continue;
        if (result)
            throw UsageError{"give exactly one of --int, --float, --bool, --string, --data"};
        switch (kind) {
        case 0: {
            // from_chars must consume the whole text: "12" passes, while "12a" and "+5" fail,
            // because from_chars takes no leading '+'.
            int64_t n = 0;
            const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), n);
            if (ec != std::errc() || end != text->data() + text->size())
                throw UsageError{"--int needs a whole number"};
            result = n;
            break;
        }
        case 1: {
            // strtod must consume the whole text and give a finite value: "1e3" passes, "inf"
            // fails the isfinite check, and empty text is refused.
            char* end = nullptr;
            const double d = std::strtod(text->c_str(), &end);
            if (text->empty() || end != text->c_str() + text->size() || !std::isfinite(d))
                throw UsageError{"--float needs a finite number"};
            result = d;
            break;
        }
        // Only these six spellings are accepted: true/yes/1 and false/no/0.
        case 2:
            if (*text == "true" || *text == "yes" || *text == "1")
                result = true;
            else if (*text == "false" || *text == "no" || *text == "0")
                result = false;
            else
                throw UsageError{"--bool needs true or false"};
            break;
        case 3:
            result = *text;
            break;
        // --data text is turned into a value by UserDefaults::dataValue.
        default:
            result = UserDefaults::dataValue(*text);
            break;
        }
    }
    if (!result)
        throw UsageError{"give one of --int, --float, --bool, --string, --data"};
    return *result;
}

// A missing subcommand is nullopt, which equals none of the words below, so it reaches the usage
// error.
int defaultsCommand(Args& args)
{
    const auto sub = args.shift();
    const auto store = JsonFileUserDefaults::standard();
    if (sub == "keys") {
        for (const auto& key : store->keys())
            std::cout << key << "\n";
        return 0;
    }
    if (sub == "read") {
        const std::string key = requireKey(args);
        const auto value = store->object(key);
        if (!value) {
            std::cerr << "ostrelctl: no value for " << key << "\n";
            return 1;
        }
        // Strings print raw, binary values print through the store's data() accessor, and
        // everything else prints as the JSON that encodeForFile produces.
        if (value->is_string())
            std::cout << value->get_ref<const std::string&>() << "\n";
        else if (value->is_binary())
            std::cout << *store->data(key) << "\n";
        else
            std::cout << JsonFileUserDefaults::encodeForFile(*value).dump() << "\n";
        return 0;
    }
    if (sub == "write") {
        const std::string key = requireKey(args);
        store->set(key, parseTyped(args));
        return 0;
    }
    if (sub == "delete") {
        store->remove(requireKey(args));
        return 0;
    }
    throw UsageError{"unknown defaults subcommand"};
}

int eulaCommand(Args& args)
{
    const auto sub = args.shift();
    const auto store = JsonFileUserDefaults::standard();
    if (sub == "accept") {
        // Records acceptance with the current wall-clock time.
        EULAAcceptance::recordAcceptance(*store, std::chrono::system_clock::now());
        return 0;
    }
    if (sub == "status") {
        std::cout << (EULAAcceptance::isAccepted(*store) ? "accepted" : "not accepted") << "\n";
        return 0;
    }
    throw UsageError{"unknown eula subcommand"};
}

// Registers "defaults" and "eula" as top-level words, each handling its own subcommand.
const Registration defaults("defaults",
                            "defaults read KEY | defaults keys | defaults delete KEY\n"
                            "defaults write KEY --int|--float|--bool|--string|--data VALUE",
                            defaultsCommand);
const Registration eula("eula", "eula accept | eula status", eulaCommand);

} // namespace
} // namespace ostrelctl
