/*
 * Checks AppStrings: the bundled English and Russian tables, the list of keys the code uses,
 * lookups that fall back to the key itself, Russian plural selection, replacement tables, and how
 * the language is chosen from defaults, the environment and a preferred list. The bundle is read
 * from the source tree, except in the last test, which finds the copy beside the test program.
 */
#include "OstrelApp/AppStrings.hpp"
#include "OstrelCore/Capture/RecordingErrorKeys.hpp"
#include "OstrelCore/Errors/OstrelError.hpp"
#include "OstrelCore/Settings/EngineKind.hpp"
#include "OstrelCore/Settings/InMemoryUserDefaults.hpp"
#include "Support/TempEnvironment.hpp"
#include "Support/TestPaths.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <sstream>

using namespace ostrel;
namespace fs = std::filesystem;

namespace {

fs::path sourceBundle() { return fs::path(OSTREL_SOURCE_DIR) / "resources" / "OstrelApp.bundle"; }

TEST(AppStrings, BothBundledTablesHoldEveryUsedKey)
{
    const auto strings = AppStrings::load(sourceBundle());
    // An empty list means both bundled tables define every key from usedKeys.
    EXPECT_EQ(strings.missingKeys(), std::vector<std::string>{});
}

TEST(AppStrings, UsedKeysCoverTheErrorCodes)
{
    const auto& keys = AppStrings::usedKeys();
    for (const char* key : {"error.generic", "error.helper.needs_reboot", "error.xpc.unavailable",
                            "error.transcription.oom", "error.model.missing.gigaam", "menu.status.recording",
                            "notif.transcriptReady.body", "menu.recent.speakersSuffix"})
        EXPECT_NE(std::find(keys.begin(), keys.end(), key), keys.end()) << key;
    // usedKeys must be sorted and free of duplicates; the next test relies on that order for
    // binary_search.
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
    EXPECT_EQ(std::adjacent_find(keys.begin(), keys.end()), keys.end());
}

// Keys the code builds are checked like the listed ones: "error." with every
// code a failure can carry, and the capture's reports (shown raw before).
TEST(AppStrings, UsedKeysIncludeTheKeysTheCodeBuilds)
{
    const auto& keys = AppStrings::usedKeys();
    const auto used = [&](std::string_view key) { return std::binary_search(keys.begin(), keys.end(), key); };
    std::vector<std::string_view> engines;
    // Every engine's raw name feeds everyCode, so each error code a failure can carry must have
    // its "error." key listed in usedKeys.
    for (const EngineKind kind : EngineKinds::all)
        engines.push_back(EngineKinds::rawValue(kind));
    for (const auto& code : OstrelError::everyCode(engines))
        EXPECT_TRUE(used("error." + code)) << code;
    for (const auto key : {"error.recording.couldNotSave", "error.recording.couldNotStart", "error.recording.noAudio"})
        EXPECT_TRUE(used(key)) << key;
    for (const auto key : RecordingErrorKeys::all)
        EXPECT_TRUE(used(key)) << key;
}

// One key a line, sorted: parallel additions then merge without conflicts.
TEST(AppStrings, TableFilesKeepOneSortedKeyPerLine)
{
    for (const char* language : {"en", "ru"}) {
        std::ifstream in(sourceBundle() / (std::string(language) + ".lproj") / "Localizable.json");
        std::stringstream text;
        text << in.rdbuf();
        const auto json = nlohmann::json::parse(text.str());
        std::vector<std::string> keys;
        std::string line;
        std::istringstream lines(text.str());
        // Each line other than the braces must start with a quote, and the key is the text up to
        // the next quote; equal counts with the parsed object mean each key has a line of its own.
        while (std::getline(lines, line)) {
            if (line == "{" || line == "}")
                continue;
            ASSERT_EQ(line.front(), '"') << line;
            keys.push_back(line.substr(1, line.find('"', 1) - 1));
        }
        EXPECT_EQ(keys.size(), json.size()) << language;
        EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end())) << language;
    }
}

TEST(AppStrings, MissingKeyIsItsOwnTextAndFormat)
{
    // A default AppStrings has no tables: text returns the key, and format uses an unknown key as
    // the format itself.
    const AppStrings strings;
    EXPECT_EQ(strings.text("no.such.key"), "no.such.key");
    EXPECT_EQ(strings.format("%lld items", {std::int64_t{3}}), "3 items");
    const auto missing = strings.missingKeys();
    // missingKeys reports every used key once per language, English entries first, each prefixed
    // by its language code.
    EXPECT_EQ(missing.size(), 2 * AppStrings::usedKeys().size());
    EXPECT_EQ(missing.front().substr(0, 3), "en ");
    EXPECT_EQ(missing.back().substr(0, 3), "ru ");
}

TEST(AppStrings, RussianPluralFormsFollowTheFirstInteger)
{
    auto strings = AppStrings::load(sourceBundle(), "ru");
    struct Row {
        std::int64_t count;
        const char* expected;
    };
    // Rows cover each Russian form: 1 and 21 take the singular, 2 and 22 the few form, and 0, 5,
    // 11 and 111 the many form.
    const Row rows[] = {{1, "1 задача в очереди"},   {2, "2 задачи в очереди"},   {5, "5 задач в очереди"},
                        {11, "11 задач в очереди"}, {21, "21 задача в очереди"}, {0, "0 задач в очереди"},
                        {22, "22 задачи в очереди"}, {111, "111 задач в очереди"}};
    for (const auto& row : rows)
        EXPECT_EQ(strings.format("menu.status.queued", {row.count}), row.expected) << row.count;
    strings.setLanguage("en");
    EXPECT_EQ(strings.format("menu.status.queued", {std::int64_t{1}}), "1 job queued");
    EXPECT_EQ(strings.format("menu.status.queued", {std::int64_t{2}}), "2 jobs queued");
    // The plural form follows the first integer even when a text comes first.
    EXPECT_EQ(strings.format("notif.transcriptReady.body",
                             {std::string("Call"), std::string("10:00"), std::string("5 minutes"), std::int64_t{1}}),
              "Call at 10:00, 5 minutes, 1 speaker");
}

TEST(AppStrings, ReplacedTableServesBothLanguages)
{
    auto strings = AppStrings::load(sourceBundle(), "ru");
    // The one replacement table serves Russian too; keys outside it read as the key, not as the
    // bundled text.
    strings.replaceTables(StringTable::parse(R"({"menu.status.recording": "R %lld:%02lld %@"})"));
    EXPECT_EQ(strings.format("menu.status.recording", {std::int64_t{2}, std::int64_t{5}, std::string("call")}),
              "R 2:05 call");
    EXPECT_EQ(strings.text("menu.quit"), "menu.quit");
}

TEST(AppStrings, LanguageChoice)
{
    struct Row {
        std::vector<std::string> preferred;
        const char* expected;
    };
    // The first preferred entry whose language part is en or ru wins, matched without case and cut
    // at "-" or "_"; "r" and "e" match nothing, and with no match the result is en.
    const Row rows[] = {
        {{}, "en"},
        {{"ru-RU"}, "ru"},
        {{"RU"}, "ru"},
        {{"de-DE", "ru", "en"}, "ru"},
        {{"de", "en-GB", "ru"}, "en"},
        {{"fr", "uk"}, "en"},
        {{"r", "e"}, "en"},
        {{"ru_RU.UTF-8"}, "ru"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(AppStrings::chooseLanguage(row.preferred), row.expected);
}

TEST(AppStrings, DefaultsLanguagesComeBeforeTheSystemList)
{
    InMemoryUserDefaults defaults;
    const std::vector<std::string> system = {"en-US"};
    EXPECT_EQ(AppStrings::preferredLanguages(&defaults, system), system);
    EXPECT_EQ(AppStrings::preferredLanguages(nullptr, system), system);
    // Only string entries count: the number 5 is skipped, and the rest keep their order and
    // replace the system list.
    defaults.set("AppleLanguages", nlohmann::json::array({"ru-RU", 5, "en"}));
    EXPECT_EQ(AppStrings::preferredLanguages(&defaults, system), (std::vector<std::string>{"ru-RU", "en"}));
    // Not an array, or nothing usable in it: the system list.
    defaults.set("AppleLanguages", "ru");
    EXPECT_EQ(AppStrings::preferredLanguages(&defaults, system), system);
    defaults.set("AppleLanguages", nlohmann::json::array());
    EXPECT_EQ(AppStrings::preferredLanguages(&defaults, system), system);
}

TEST(AppStrings, EnvironmentLanguages)
{
    test::TempEnvironment env;
    env.set("LANGUAGE", std::nullopt);
    env.set("LC_ALL", std::nullopt);
    env.set("LC_MESSAGES", "ru_RU.UTF-8");
    env.set("LANG", "en_US.UTF-8");
    // With LANGUAGE and LC_ALL unset, LC_MESSAGES is used and LANG is not.
    EXPECT_EQ(AppStrings::environmentLanguages(), std::vector<std::string>{"ru_RU.UTF-8"});
    env.set("LANGUAGE", "de::en");
    env.set("LC_ALL", "C");
    // LANGUAGE is split on colons with empty parts dropped, then LC_ALL follows and LC_MESSAGES no
    // longer appears; de and C are not table languages, so en is chosen.
    EXPECT_EQ(AppStrings::environmentLanguages(), (std::vector<std::string>{"de", "en", "C"}));
    EXPECT_EQ(AppStrings::chooseLanguage(AppStrings::environmentLanguages()), "en");
}

TEST(AppStrings, BundleBesideTheProgramIsFound)
{
    // The test program gets both bundles copied beside it, like the app.
    const auto strings = AppStrings::loadBundled("ru");
    EXPECT_EQ(strings.language(), "ru");
    EXPECT_EQ(strings.text("menu.prompt.yes"), "Да");
}

} // namespace
