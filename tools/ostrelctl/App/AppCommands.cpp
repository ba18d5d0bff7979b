// app string KEY, app strings --missing, app status: the application's string
// tables and status model, with the state flags the program's --screenshot takes.
#include "AppCommandFlags.hpp"
#include "Command.hpp"

#include "OstrelApp/AppStateFlags.hpp"
#include "OstrelApp/AppStatus.hpp"
#include "OstrelApp/AppStrings.hpp"
#include "OstrelApp/MenuBarController.hpp"
#include "OstrelCore/Concurrency/ManualExecutor.hpp"
#include "OstrelCore/Concurrency/WallClock.hpp"
#include "OstrelPlatform/Defaults/JsonFileUserDefaults.hpp"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <iostream>

using namespace ostrel;

namespace ostrelctl {

// The flag reader's own error is rethrown as a UsageError that carries the same message.
AppStateFlags readAppFlags(Args& args)
{
    try {
        return AppStateFlags::read([&](const std::string& name) { return args.value(name); },
                                   [&](const std::string& name) { return args.flag(name); });
    } catch (const AppStateFlags::Error& e) {
        throw UsageError{e.what()};
    }
}

// The strings are built from the standard defaults and the environment's languages; a flag error
// from here is also rethrown as a UsageError.
AppStrings appStringsFor(const AppStateFlags& flags)
{
    try {
        const auto defaults = JsonFileUserDefaults::standard();
        return flags.makeStrings(defaults.get(), AppStrings::environmentLanguages());
    } catch (const AppStateFlags::Error& e) {
        throw UsageError{e.what()};
    }
}

void applyAppFlags(MenuBarController& controller, const AppStateFlags& flags, std::chrono::system_clock::time_point now)
{
    try {
        flags.applyTo(controller, now);
    } catch (const AppStateFlags::Error& e) {
        throw UsageError{e.what()};
    }
}

namespace {

// "i:N" is an integer argument, "s:TEXT" a text.
AppFormatArgument formatArgument(const std::string& word)
{
    // After "s:", the rest is taken as it stands and may be empty. After "i:", the rest must be
    // non-empty and must parse whole: "i:-5" gives -5, but "i:", "i:+5", "i:12x" and a value
    // beyond int64 all fall through to the UsageError.
    if (word.rfind("s:", 0) == 0)
        return word.substr(2);
    if (word.rfind("i:", 0) == 0) {
        std::int64_t value = 0;
        const char* begin = word.data() + 2;
        const char* end = word.data() + word.size();
        const auto [stop, ec] = std::from_chars(begin, end, value);
        if (ec == std::errc() && stop == end && begin != end)
            return value;
    }
    throw UsageError{"arguments are i:INTEGER or s:TEXT, not " + word};
}

int stringCommand(Args& args)
{
    const auto flags = readAppFlags(args);
    const auto key = args.shift();
    if (!key)
        throw UsageError{"a KEY is required"};
    std::vector<AppFormatArgument> arguments;
    for (const auto& word : args.positional())
        arguments.push_back(formatArgument(word));
    // Every positional word left after the key becomes one format argument, kept in order.
    std::cout << appStringsFor(flags).format(*key, arguments) << "\n";
    return 0;
}

int stringsCommand(Args& args)
{
    // The flag is read before the state flags, but its absence is reported only once the state
    // flags have read without error.
    const bool missing = args.flag("--missing");
    const auto flags = readAppFlags(args);
    if (!missing)
        throw UsageError{"--missing is required"};
    const auto lines = appStringsFor(flags).missingKeys();
    for (const auto& line : lines)
        std::cout << line << "\n";
    // Exits 1 when any key is missing, so the command can serve as a check as well as a listing.
    return lines.empty() ? 0 : 1;
}

// Rounds to six decimals, so the printed numbers do not carry floating-point noise; for example,
// 0.1234567 gives 0.123457.
double rounded(double value) { return std::round(value * 1e6) / 1e6; }

int appStatusCommand(Args& args)
{
    const auto flags = readAppFlags(args);
    if (!args.positional().empty())
        throw UsageError{"unexpected " + args.positional().front()};
    const AppStrings strings = appStringsFor(flags);
    // One instant for the whole answer, so a recording's time is what --status
    // says.
    const ManualWallClock clock(WallClock::system().now());
    ManualExecutor executor;
    // The controller asks for reduced motion through a closure, which here always answers with the
    // flag's value.
    MenuBarController controller(strings, clock, executor, [&] { return flags.reduceMotion; });
    applyAppFlags(controller, flags, clock.now());

    // A hidden dot prints a null colour and an opacity of 0. The pulse stays null unless the dot
    // has one, in which case its minimum and half period are filled in.
    const auto& dot = controller.dot();
    nlohmann::json dotJson = {
        {"visible", dot.visible},
        {"color", dot.visible ? nlohmann::json(dot.color.hex()) : nlohmann::json(nullptr)},
        {"opacity", dot.visible ? rounded(dot.opacity) : 0.0},
        {"pulse", nullptr},
    };
    if (dot.pulse)
        dotJson["pulse"] = {{"min", rounded(dot.pulse->minimum)}, {"half", rounded(dot.pulse->halfPeriod)}};
    const nlohmann::json out = {
        {"text", controller.statusText()},
        {"tooltip", controller.tooltip()},
        {"accessibility", controller.accessibilityValue()},
        {"dot", dotJson},
        {"opacityAt", rounded(dot.opacityAt(flags.at))},
    };
    std::cout << out.dump(2) << "\n";
    return 0;
}

// The state flags' usage text is shared by the "app string" and "app status" usage lines.
const std::string flagsUsage(AppStateFlags::usage());
const Registration string("app string", "app string KEY " + flagsUsage + " [i:N|s:TEXT]...", stringCommand);
const Registration strings("app strings", "app strings --missing [--strings FILE]", stringsCommand);
const Registration appStatus("app status", "app status " + flagsUsage, appStatusCommand);

} // namespace
} // namespace ostrelctl
