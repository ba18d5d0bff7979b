/*
 * Parses the state flags from any option reader or from a raw argument list, then turns them into
 * string tables and menu state. take builds value and flag readers over the list that mark each
 * entry they consume, runs read through them, and leaves only the unconsumed arguments behind.
 * Each flag's text is checked when it is read, except prompt and status, which are checked when
 * applyTo parses them.
 */
#include "OstrelApp/AppStateFlags.hpp"

#include "OstrelApp/AppStatus.hpp"
#include "OstrelApp/AppStrings.hpp"
#include "OstrelApp/MenuBarController.hpp"

#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>

#include <charconv>
#include <cmath>

namespace ostrel {

namespace {

double seconds(const std::string& text)
{
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be a finite number of at least zero: "1.5" passes, while "2s", "inf" and
    // "-1" throw.
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value) || value < 0)
        throw AppStateFlags::Error("--at takes a number of seconds >= 0");
    return value;
}

} // namespace

AppStateFlags AppStateFlags::read(const ValueReader& value, const FlagReader& flag)
{
    AppStateFlags flags;
    flags.status = value("--status");
    flags.prompt = value("--prompt");
    flags.language = value("--language");
    flags.activeModel = value("--active-model");
    flags.missingModel = value("--missing-model");
    flags.update = value("--update");
    flags.library = value("--library");
    flags.models = value("--models");
    if (const auto at = value("--at"))
        flags.at = seconds(*at);
    flags.locale = value("--locale");
    if (flags.locale && *flags.locale != "en" && *flags.locale != "ru")
        throw Error("--locale takes en or ru");
    flags.strings = value("--strings");
    flags.reduceMotion = flag("--reduce-motion");
    flags.reduceTransparency = flag("--reduce-transparency");
    flags.dark = flag("--dark");
    // "--appearance light|dark" says the same as --dark, spelled out.
    if (const auto appearance = value("--appearance")) {
        if (*appearance != "light" && *appearance != "dark")
            throw Error("--appearance takes light or dark");
        // Either spelling turns dark on; --appearance light cannot turn a --dark flag off.
        flags.dark = flags.dark || *appearance == "dark";
    }
    return flags;
}

AppStateFlags AppStateFlags::take(std::vector<std::string>& arguments)
{
    std::vector<bool> used(arguments.size(), false);
    // The last occurrence wins: "--at=1 --at 2" gives 2. The entry after a bare name is taken as
    // its value even when it looks like a flag, so "--status --dark" sets status to "--dark" and
    // leaves no --dark flag.
    auto value = [&](const std::string& name) -> std::optional<std::string> {
        std::optional<std::string> last;
        for (size_t i = 0; i < arguments.size(); ++i) {
            if (used[i])
                continue;
            if (arguments[i] == name) {
                // A name in last position has no value and throws, even if an earlier occurrence
                // had one.
                if (i + 1 >= arguments.size())
                    throw Error(name + " takes a value");
                used[i] = used[i + 1] = true;
                last = arguments[i + 1];
                ++i;
            } else if (arguments[i].rfind(name + "=", 0) == 0) {
                used[i] = true;
                last = arguments[i].substr(name.size() + 1);
            }
        }
        return last;
    };
    auto flag = [&](const std::string& name) {
        bool seen = false;
        for (size_t i = 0; i < arguments.size(); ++i) {
            if (!used[i] && arguments[i] == name) {
                used[i] = true;
                seen = true;
            }
        }
        return seen;
    };
    AppStateFlags flags = read(value, flag);
    std::vector<std::string> rest;
    for (size_t i = 0; i < arguments.size(); ++i) {
        if (!used[i])
            rest.push_back(std::move(arguments[i]));
    }
    arguments = std::move(rest);
    return flags;
}

AppStrings AppStateFlags::makeStrings(const UserDefaults* defaults, const std::vector<std::string>& systemLanguages) const
{
    const std::string language =
        locale ? *locale : AppStrings::chooseLanguage(AppStrings::preferredLanguages(defaults, systemLanguages));
    AppStrings result = AppStrings::loadBundled(language);
    if (strings) {
        std::ifstream in(*strings, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        // A file that did not open leaves the stream failed and throws here.
        if (!in)
            throw Error("--strings: cannot read " + *strings);
        // The text is parsed without exceptions first, so malformed JSON or a top level that is
        // not an object gives this flag's Error rather than a parser exception.
        if (!nlohmann::json::parse(text.str(), nullptr, false).is_object())
            throw Error("--strings: " + *strings + " is not a JSON object");
        result.replaceTables(StringTable::parse(text.str()));
    }
    return result;
}

std::string_view AppStateFlags::usage()
{
    return "[--status SPEC] [--prompt P] [--language L] [--active-model T] [--missing-model E] [--update V] "
           "[--library DIR] [--models DIR] [--reduce-motion] [--reduce-transparency] [--dark] [--appearance light|dark] [--at SECONDS] [--locale en|ru] "
           "[--strings FILE]";
}

void AppStateFlags::applyTo(MenuBarController& controller, std::chrono::system_clock::time_point now) const
{
    if (language)
        controller.setLanguage(*language);
    if (activeModel)
        controller.setActiveModel(*activeModel);
    if (prompt) {
        const auto parsed = menuPromptFromName(*prompt);
        if (!parsed)
            throw Error("--prompt takes none, recordCall, stopRecording or grantPermissions");
        controller.setPrompt(*parsed);
    }
    // Passed as optionals even when absent, unlike the flags above, which are applied only when
    // given.
    controller.setMissingModel(missingModel);
    controller.setUpdateAvailable(update);
    if (status) {
        // The recording's elapsed seconds in the spec count back from now to give its start.
        const auto parsed = AppStatus::fromSpec(*status, now);
        if (!parsed)
            throw Error("--status: not a status: " + *status);
        controller.setStatus(*parsed);
    } else {
        controller.setStatus(AppStatus::idle());
    }
}

} // namespace ostrel
