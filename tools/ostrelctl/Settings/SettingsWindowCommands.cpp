// settings-window: the settings window's logic over the real stores, driven
// by one command a line on stdin; the working copy is loaded at the start, so
// another process may change the record between two commands. The assistant
// commands use Paths: HOME/XDG_CONFIG_HOME pick Claude Desktop's file,
// OSTREL_PREFIX the companion tool.
#include "Command.hpp"

#include "OstrelApp/AppStrings.hpp"
#include "OstrelApp/LanguageSwitch.hpp"
#include "OstrelApp/Settings/SettingsWindowModel.hpp"
#include "OstrelCore/Settings/UserDefaultsSettingsStore.hpp"
#include "OstrelCore/Storage/Paths.hpp"
#include "OstrelPlatform/Defaults/JsonFileUserDefaults.hpp"
#include "OstrelApp/Desktop/XdgAutostartLoginItem.hpp"

#include <iostream>
#include <map>
#include <sstream>
#include <variant>

using namespace ostrel;

namespace ostrelctl {

namespace {

using Field = std::variant<bool OstrelSettings::*, int64_t OstrelSettings::*, std::string OstrelSettings::*>;

// Maps each name `set` accepts to a member of OstrelSettings; the variant's alternative decides
// how the text value is parsed. The function-local static is built once, on first use.
// microphoneUID is not here because it goes through the recording tab.
const std::map<std::string, Field>& fields()
{
    static const std::map<std::string, Field> table = {
        {"launchAtLogin", &OstrelSettings::launchAtLogin},
        {"language", &OstrelSettings::language},
        {"showNotifications", &OstrelSettings::showNotifications},
        {"preRollSeconds", &OstrelSettings::preRollSeconds},
        {"watchdogSeconds", &OstrelSettings::watchdogSeconds},
        {"minCallDurationSeconds", &OstrelSettings::minCallDurationSeconds},
        {"aacBitrateKbps", &OstrelSettings::aacBitrateKbps},
        {"copyDroppedToLibrary", &OstrelSettings::copyDroppedToLibrary},
        {"autoCleanupDays", &OstrelSettings::autoCleanupDays},
        {"diarizationEngine", &OstrelSettings::diarizationEngine},
        {"idleUnloadSeconds", &OstrelSettings::idleUnloadSeconds},
        {"echoCancellation", &OstrelSettings::echoCancellation},
        {"uiLanguage", &OstrelSettings::uiLanguage},
        {"recordingConsentReminder", &OstrelSettings::recordingConsentReminder},
        {"sttEngine", &OstrelSettings::sttEngine},
        {"redactPII", &OstrelSettings::redactPII},
    };
    return table;
}

// The rest of the line after the field: a quoted "" is the empty text.
std::string restOf(std::istringstream& in)
{
    std::string rest;
    // Whitespace after the field is skipped, but the rest keeps its inner spaces, so "set language
    // en us" gives "en us".
    std::getline(in >> std::ws, rest);
    return rest == "\"\"" ? std::string() : rest;
}

// Only the three duration settings have sliders; any other name gives nullopt, which the loop
// reports as "no slider".
std::optional<RecordingTabModel::Slider> sliderNamed(const std::string& name)
{
    if (name == "preRollSeconds")
        return RecordingTabModel::Slider::preRoll;
    if (name == "watchdogSeconds")
        return RecordingTabModel::Slider::watchdog;
    if (name == "minCallDurationSeconds")
        return RecordingTabModel::Slider::minCallDuration;
    return std::nullopt;
}

// Builds the settings window over the JSON-file user defaults, with seams that print a line
// instead of acting, then runs one stdin line at a time: the first word picks the command, bad
// input prints an "error:" line and the loop goes on, and it returns 0 at end of input or on quit.
int settingsWindowCommand(Args& args)
{
    if (!args.positional().empty())
        throw UsageError{"unexpected " + args.positional().front()};
    // The shared strings follow the environment's languages, not the stored uiLanguage.
    AppStrings::setShared(AppStrings::loadBundled(AppStrings::chooseLanguage(AppStrings::environmentLanguages())));
    auto defaults = JsonFileUserDefaults::standard();
    UserDefaultsSettingsStore store(defaults);

    XdgAutostartLoginItem loginItem;
    GeneralTabSeams general;
    // The seam holds a raw pointer to loginItem; loginItem is declared before window, so it is
    // destroyed after it.
    general.loginItem = &loginItem;
    // The path `ostrelctl login-item enable` registers.
    general.program = Paths::installPrefix() / "bin" / "Ostrel";
    // Captures defaults by reference; defaults lives until the function returns, past every use by
    // the window.
    general.wouldChangeLanguage = [&](const std::string& v) { return LanguageSwitch::wouldChange(*defaults, v); };
    general.applyLanguage = [](const std::string& v) { std::cout << "apply-language " << v << std::endl; };
    // Always proceeds with true, so a language change never waits on a relaunch prompt.
    general.mayRelaunch = [](std::function<void(bool)> proceed) { proceed(true); };
    general.onReopenOnboarding = [] { std::cout << "reopen-onboarding" << std::endl; };
    general.defaults = defaults;
    RecordingTabSeams recording;
    recording.home = Paths::home().string();
    recording.defaultLibraryRoot = Paths::defaultLibraryRoot();

    TranscriptionTabSeams transcription;
    transcription.onOpenOnboardingModelStep = [](EngineKind engine) {
        std::cout << "open-onboarding-model " << EngineKinds::rawValue(engine) << std::endl;
    };
    transcription.onOpenAudioDiagnostics = [] { std::cout << "open-diagnostics" << std::endl; };

    SettingsWindowModel window(store, general, recording, transcription);
    // Prints "saved" on each save, letting a script see which commands reached the store.
    window.settings.onSaved = [] { std::cout << "saved" << std::endl; };

    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::string command, field;
        in >> command;
        if (command.empty())
            continue;
        if (command == "quit")
            break;
        if (command == "show") {
            std::cout << window.settings.settings().toJSON() << std::endl;
        } else if (command == "set") {
            in >> field;
            const std::string value = restOf(in);
            // The microphone is set through the recording tab, not settings.change, and is not in
            // the fields table.
            if (field == "microphoneUID") {
                window.recording.setMicrophone(value);
                continue;
            }
            const auto it = fields().find(field);
            if (it == fields().end()) {
                std::cout << "error: no field " << field << std::endl;
                continue;
            }
            // std::visit instantiates the lambda for each member-pointer type; if constexpr picks
            // the parsing: bool takes exactly true or false, int64_t a whole-string integer, and
            // string the raw text, empty included.
            std::visit(
                [&](auto member) {
                    using T = std::remove_reference_t<decltype(std::declval<OstrelSettings&>().*member)>;
                    if constexpr (std::is_same_v<T, bool>) {
                        if (value != "true" && value != "false")
                            std::cout << "error: " << field << " takes true or false" << std::endl;
                        else
                            window.settings.change(member, value == "true");
                    } else if constexpr (std::is_same_v<T, int64_t>) {
                        try {
                            size_t used = 0;
                            const long long n = std::stoll(value, &used);
                            // stoll accepts a numeric prefix: for "30s" used is 2 against a size
                            // of 3, so the value is rejected here; out_of_range from stoll is
                            // caught by the same handler.
                            if (used != value.size())
                                throw std::invalid_argument(value);
                            window.settings.change(member, int64_t(n));
                        } catch (const std::exception&) {
                            std::cout << "error: " << field << " takes an integer" << std::endl;
                        }
                    } else {
                        window.settings.change(member, value);
                    }
                },
                it->second);
        } else if (command == "slider" || command == "slider-view") {
            in >> field;
            const auto which = sliderNamed(field);
            if (!which) {
                std::cout << "error: no slider " << field << std::endl;
                continue;
            }
            auto& row = window.recording.slider(*which);
            // `slider` feeds a value through controlReported as the control would report it;
            // `slider-view` prints the row's position mapped back to seconds together with its
            // display text.
            if (command == "slider") {
                double seconds = 0;
                // A word that does not parse as a double leaves row untouched and prints the
                // error.
                if (in >> seconds)
                    row.controlReported(seconds);
                else
                    std::cout << "error: slider takes a number" << std::endl;
            } else {
                std::cout << "position=" << row.secondsAt(row.position()) << " text=" << row.value() << std::endl;
            }
        } else if (command == "library-display") {
            std::cout << window.recording.libraryDisplay.get() << std::endl;
        } else if (command == "launch-at-login") {
            in >> field;
            // Any word other than "on" turns it off; the printed toggle is the model's state after
            // the call, not the word given.
            window.general.setLaunchAtLogin(field == "on");
            std::cout << "toggle " << (window.general.launchAtLogin.get() ? "on" : "off") << std::endl;
        } else if (command == "ui-language") {
            in >> field;
            window.general.chooseLanguage(field);
            // The line is printed only when the model asks for a restart confirmation.
            if (window.general.confirmRestart.get())
                std::cout << "confirm-restart" << std::endl;
        } else if (command == "cancel-restart") {
            // The picker value is read before cancelRestart is called.
            std::cout << "picker " << window.general.previousUILanguage() << std::endl;
            window.general.cancelRestart();
        } else if (command == "language") {
            in >> field;
            auto& tab = window.transcription;
            tab.chooseLanguage(field);
            if (tab.confirmWhisperForLanguage.get())
                std::cout << "confirm-whisper-for-language" << std::endl;
        } else if (command == "engine") {
            in >> field;
            auto& tab = window.transcription;
            tab.chooseEngine(field);
            if (tab.confirmDownloadGigaam.get())
                std::cout << "confirm-download-gigaam" << std::endl;
        } else if (command == "confirm") {
            in >> field;
            auto& tab = window.transcription;
            // The word is checked first; when both confirmations are up, the Gigaam download one
            // is answered, and only its cancel prints the picker afterwards.
            if (field != "download" && field != "cancel") {
                std::cout << "error: confirm takes download or cancel" << std::endl;
            } else if (tab.confirmDownloadGigaam.get()) {
                tab.confirmGigaam(field == "download");
                if (field == "cancel")
                    std::cout << "picker " << tab.enginePicker.get().value << std::endl;
            } else if (tab.confirmWhisperForLanguage.get()) {
                tab.confirmLanguage(field == "download");
            } else {
                std::cout << "error: no confirmation is shown" << std::endl;
            }
        } else if (command == "engine-picker") {
            const auto& picker = window.transcription.enginePicker.get();
            std::cout << "value=" << picker.value << " enabled=" << (picker.enabled ? "yes" : "no") << std::endl;
        } else if (command == "replay-onboarding") {
            window.general.replayOnboarding();
        } else if (command == "mcp-command") {
            std::cout << window.general.claudeCodeCommand() << std::endl;
        } else if (command == "mcp-add") {
            // Prints the alert's title and body keys; the detail line appears only when the alert
            // has one.
            const AssistantAlert alert = window.general.addToClaudeDesktop();
            std::cout << "alert " << alert.titleKey << "\nbody " << alert.bodyKey << std::endl;
            if (alert.detail)
                std::cout << "detail " << *alert.detail << std::endl;
        } else {
            std::cout << "error: unknown command " << command << std::endl;
        }
    }
    return 0;
}

const Registration settingsWindow{
    "settings-window",
    "settings-window   (stdin: show | set FIELD VALUE | slider FIELD N | slider-view FIELD | library-display |\n"
    "                   launch-at-login on|off | ui-language V | cancel-restart | replay-onboarding |\n"
    "                   mcp-command | mcp-add | language ru|en|auto | engine gigaam|whisper |\n"
    "                   confirm download|cancel | engine-picker | quit)",
    settingsWindowCommand};

} // namespace

} // namespace ostrelctl
