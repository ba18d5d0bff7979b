// app shortcut get NAME, app shortcut set NAME COMBO|none|default: the global
// shortcuts' combinations in the standard user defaults, as the settings
// window's recorders store them (also refusing the other shortcut's
// combination). A running Ostrel takes a change at its next start.
#include "Command.hpp"

#include "OstrelApp/ShortcutStore.hpp"
#include "OstrelPlatform/Defaults/JsonFileUserDefaults.hpp"

#include <iostream>

using namespace ostrel;

namespace ostrelctl {
namespace {

std::string shortcutName(Args& args)
{
    const auto name = args.shift();
    if (!name)
        throw UsageError{"a NAME is required (contextAction or openLibrary)"};
    if (!ShortcutStore::known(*name))
        throw UsageError{"no shortcut is called " + *name + " (contextAction or openLibrary)"};
    return *name;
}

int shortcutCommand(Args& args)
{
    const auto verb = args.shift();
    if (!verb || (*verb != "get" && *verb != "set"))
        throw UsageError{"get or set is required"};
    const std::string name = shortcutName(args);
    const auto defaults = JsonFileUserDefaults::standard();
    ShortcutStore store(*defaults);
    if (*verb == "get") {
        if (!args.positional().empty())
            throw UsageError{"unexpected " + args.positional().front()};
        const std::string text = store.combination(name);
        std::cout << (text.empty() ? "none" : text) << "\n";
        return 0;
    }
    const auto combo = args.shift();
    if (!combo)
        throw UsageError{"a COMBO, none or default is required"};
    if (!args.positional().empty())
        throw UsageError{"unexpected " + args.positional().front()};
    // A combination the other shortcut has is refused like one that is no
    // combination: the old one stays.
    try {
        if (*combo == "default")
            store.reset(name);
        else if (*combo == "none")
            store.store(name, std::nullopt);
        else
            store.store(name, ShortcutStore::accept(*combo));
    } catch (const ShortcutStore::Refused& e) {
        std::cerr << "ostrelctl: " << e.what() << "\n";
        return 2;
    }
    const std::string text = store.combination(name);
    std::cout << (text.empty() ? "none" : text) << "\n";
    return 0;
}

const Registration shortcut("app shortcut",
                            "app shortcut get NAME\n"
                            "app shortcut set NAME COMBO|none|default   (NAME: contextAction, openLibrary)",
                            shortcutCommand);

} // namespace
} // namespace ostrelctl
