// The state flags shared by "Ostrel --screenshot" and "ostrelctl app ...":
// one parser, so an area that needs a new flag adds it here once.
//   --status SPEC --prompt P --language L --active-model T --missing-model E
//   --update V --library DIR --models DIR --reduce-motion --reduce-transparency
//   --dark (or --appearance light|dark) --at SECONDS
//   --locale en|ru --strings FILE
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

class AppStrings;
class MenuBarController;
class UserDefaults;

struct AppStateFlags {
    std::optional<std::string> status;       // status spec text (AppStatus::fromSpec)
    std::optional<std::string> prompt;       // none, recordCall, stopRecording, grantPermissions
    std::optional<std::string> language;     // transcription language: ru, en, auto
    std::optional<std::string> activeModel;  // display name of the speech model
    std::optional<std::string> missingModel; // engine identifier
    std::optional<std::string> update;       // display version of an available update
    std::optional<std::string> library;      // library folder
    std::optional<std::string> models;       // models folder
    bool reduceMotion = false;
    bool reduceTransparency = false;
    bool dark = false;
    double at = 0;                           // seconds into an animation
    std::optional<std::string> locale;       // interface language: en or ru
    std::optional<std::string> strings;      // a table that replaces the bundled one

    // A wrong flag value; the message names the flag.
    struct Error : std::runtime_error {
        using std::runtime_error::runtime_error;
    };

    // Reads the flags through the caller's option reader: value(name) gives
    // "--name VALUE" (nothing when absent), flag(name) a bare flag.
    using ValueReader = std::function<std::optional<std::string>(const std::string&)>;
    using FlagReader = std::function<bool(const std::string&)>;
    static AppStateFlags read(const ValueReader& value, const FlagReader& flag);

    // Reads the flags from a plain argument list ("--name VALUE" or
    // "--name=VALUE"); what is not a state flag is left in the list, in order.
    static AppStateFlags take(std::vector<std::string>& arguments);

    // The string tables these flags ask for: --strings replaces the bundled
    // table; the language is --locale, else chosen as the program does (the
    // defaults' "AppleLanguages", else the system list). Throws Error for a
    // --strings file that cannot be read.
    AppStrings makeStrings(const UserDefaults* defaults, const std::vector<std::string>& systemLanguages) const;

    // Language, active model, prompt, missing model, update and status (idle
    // when absent), in that order; a recording's time counts back from now.
    // Throws Error for a wrong prompt or status.
    void applyTo(MenuBarController& controller, std::chrono::system_clock::time_point now) const;

    // One usage line of the flags.
    static std::string_view usage();
};

} // namespace ostrel
