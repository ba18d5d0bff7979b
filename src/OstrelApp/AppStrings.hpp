// The application's own interface texts ("menu.", "tooltip.", "notif.",
// "error." keys), English and Russian, from OstrelApp.bundle beside the core's
// bundle. Texts are looked up at the moment of use; a missing key is its own
// text, and a format's plural form is picked by its first integer argument.
// Main thread only (the shared instance is set up before the loop starts).
#pragma once

#include "OstrelApp/AppStringFormatter.hpp"
#include "OstrelCore/Localization/StringTable.hpp"

#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

class UserDefaults;

class AppStrings {
public:
    static constexpr std::string_view bundleName = "OstrelApp.bundle";

    // Empty tables, English: every key answers itself.
    AppStrings() = default;
    AppStrings(StringTable english, StringTable russian, std::string language = "en");
    // The tables of a bundle folder ("en.lproj", "ru.lproj"); a missing one is empty.
    static AppStrings load(const std::filesystem::path& bundle, std::string language = "en");
    // The bundle found where the core's is found; empty tables (logged) without it.
    static AppStrings loadBundled(std::string language = "en");

    // The process's table set; empty until the program or a tool installs one.
    static AppStrings& shared();
    static void setShared(AppStrings strings);

    // "en" or "ru".
    const std::string& language() const { return language_; }
    void setLanguage(std::string_view language);
    // One table for both languages (ostrel --strings FILE).
    void replaceTables(StringTable table);
    const StringTable& table(std::string_view language) const;

    std::string text(std::string_view key) const;
    std::string format(std::string_view key, std::span<const AppFormatArgument> arguments) const;
    std::string format(std::string_view key, std::initializer_list<AppFormatArgument> arguments) const
    {
        return format(key, std::span<const AppFormatArgument>(arguments.begin(), arguments.size()));
    }

    // The first entry beginning "ru" or "en" (any case) decides; else "en".
    static std::string chooseLanguage(const std::vector<std::string>& preferred);
    // The "AppleLanguages" array when the defaults hold one, else the system list.
    static std::vector<std::string> preferredLanguages(const UserDefaults* defaults,
                                                       const std::vector<std::string>& system);
    // The system list without Qt: LANGUAGE (a ':' list), else LC_ALL, LC_MESSAGES, LANG.
    static std::vector<std::string> environmentLanguages();

    // Every key the application looks up (AppStringKeys.cpp); both tables must hold each.
    static const std::vector<std::string_view>& usedKeys();
    // "LOCALE KEY" for each used key a table lacks, English first.
    std::vector<std::string> missingKeys() const;

private:
    StringTable english_;
    StringTable russian_;
    std::string language_ = "en";
};

} // namespace ostrel
