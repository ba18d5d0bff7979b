// settings defaults|decode|load|save, engine resolve, error code.
#include "Command.hpp"

#include "OstrelCore/Errors/OstrelError.hpp"
#include "OstrelCore/Settings/EngineResolver.hpp"
#include "OstrelCore/Settings/OstrelSettings.hpp"
#include "OstrelCore/Settings/UserDefaultsSettingsStore.hpp"
#include "OstrelPlatform/Defaults/JsonFileUserDefaults.hpp"

#include <iostream>

using namespace ostrel;

namespace ostrelctl {
namespace {

int settingsCommand(Args& args)
{
    const auto sub = args.shift();
    if (sub == "defaults") {
        // Prints the built-in defaults; no settings file is read.
        std::cout << OstrelSettings::defaults().toJSON() << "\n";
        return 0;
    }
    if (sub == "decode") {
        const auto decoded = OstrelSettings::fromJSON(readStdin());
        // Input that does not decode prints the defaults instead of failing, unlike "save" below.
        std::cout << decoded.value_or(OstrelSettings::defaults()).toJSON() << "\n";
        return 0;
    }
    if (sub == "load") {
        // Reads the settings stored in the standard user defaults file.
        std::cout << UserDefaultsSettingsStore(JsonFileUserDefaults::standard()).load().toJSON() << "\n";
        return 0;
    }
    if (sub == "save") {
        const auto decoded = OstrelSettings::fromJSON(readStdin());
        // Nothing is written unless stdin decodes as a settings record.
        if (!decoded)
            throw std::runtime_error("stdin is not a settings record");
        UserDefaultsSettingsStore(JsonFileUserDefaults::standard()).save(*decoded);
        return 0;
    }
    throw UsageError{"unknown settings subcommand"};
}

int engineCommand(Args& args)
{
    if (args.shift() != "resolve")
        throw UsageError{"unknown engine subcommand"};
    const auto language = args.value("--language");
    const auto preferred = args.value("--preferred");
    if (!language || !preferred)
        throw UsageError{"--language and --preferred are required"};
    // The preferred engine is read the way the settings record reads sttEngine.
    OstrelSettings settings;
    // Setting the raw sttEngine text and reading preferredEngine() back runs P through the
    // record's own parsing, including its handling of unknown values.
    settings.sttEngine = *preferred;
    // The resolver weighs the language against that preference, and the chosen engine is printed
    // by its raw value.
    std::cout << EngineKinds::rawValue(EngineResolver::resolve(*language, settings.preferredEngine())) << "\n";
    return 0;
}

int errorCommand(Args& args)
{
    if (args.shift() != "code")
        throw UsageError{"unknown error subcommand"};
    const auto reply = args.value("--reply");
    if (!reply)
        throw UsageError{"--reply is required"};
    const auto error = OstrelError::fromReplyCode(*reply);
    // An unknown reply text prints nothing and exits 1.
    if (!error)
        return 1;
    std::cout << error->code() << "\n";
    return 0;
}

const Registration settings("settings", "settings defaults | settings decode < JSON | settings load | settings save < JSON", settingsCommand);
const Registration engine("engine", "engine resolve --language L --preferred P", engineCommand);
const Registration error("error", "error code --reply TEXT", errorCommand);

} // namespace
} // namespace ostrelctl
