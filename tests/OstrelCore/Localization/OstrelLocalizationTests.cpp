/*
 * Tests localized string lookups. OstrelLocalization::string picks the Russian or English table
 * from a locale identifier, chooses a plural form from a count, and fills placeholders through
 * formatLocalized; StringTable parses the JSON tables. A missing key comes back as its own text
 * and is formatted like a table entry. Other tests find the resource bundle in a list of folders,
 * run ostrelctl with and without OSTREL_RESOURCES_DIR, and check that the committed en and ru
 * tables agree in keys, plural forms and placeholders.
 */
#include "OstrelCore/Localization/OstrelLocalization.hpp"
#include "OstrelCore/Localization/StringTable.hpp"
#include "Support/TempEnvironment.hpp"
#include "Support/TestPaths.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <set>
#include <sys/wait.h>

using namespace ostrel;
namespace fs = std::filesystem;

namespace {

// Any identifier whose language part is ru, in any letter case and with a _ or - region, gets
// Russian; everything else, including empty, a single letter and other languages, gets English.
TEST(OstrelLocalization, LocaleIdentifierChoosesTheTable)
{
    struct Row {
        const char* locale;
        const char* expected;
    };
    const Row rows[] = {
        {"ru", "Запись звонка"}, {"RU", "Запись звонка"},    {"ru_RU", "Запись звонка"},
        {"ru-RU", "Запись звонка"}, {"Ru", "Запись звонка"}, {"en", "Call recording"},
        {"en_US", "Call recording"}, {"de", "Call recording"}, {"", "Call recording"},
        {"r", "Call recording"},    {"uk", "Call recording"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(OstrelLocalization::string("session.kind.recorded", row.locale), row.expected) << row.locale;
}

// The rows trace the Russian rule by the last digits: ending in 1 gives one (21, 1001, -1), 2 to 4
// gives few (22, -3), the rest many, and 11 to 14 are many (11, 111, -12). Both int64 extremes
// print in full; one ends in 07 and the other in 08, so both are many.
TEST(OstrelLocalization, RussianCountedForms)
{
    struct Row {
        std::int64_t count;
        const char* expected;
    };
    const Row rows[] = {
        {0, "0 спикеров"},     {1, "1 спикер"},       {2, "2 спикера"},     {5, "5 спикеров"},
        {11, "11 спикеров"},   {21, "21 спикер"},     {22, "22 спикера"},   {111, "111 спикеров"},
        {-1, "-1 спикер"},     {-3, "-3 спикера"},    {-12, "-12 спикеров"}, {1001, "1001 спикер"},
        {INT64_MAX, "9223372036854775807 спикеров"}, {INT64_MIN, "-9223372036854775808 спикеров"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(OstrelLocalization::string("transcript.speakers.count", row.count, "ru_RU"), row.expected)
            << row.count;
}

// English has only one and other, so 0 and 2 take other. An unknown locale such as de and an empty
// one fall back to English, and Russian 21 picks the one form.
TEST(OstrelLocalization, EnglishCountedForms)
{
    EXPECT_EQ(OstrelLocalization::string("transcript.speakers.count", 0, "en"), "0 speakers");
    EXPECT_EQ(OstrelLocalization::string("transcript.speakers.count", 1, "en"), "1 speaker");
    EXPECT_EQ(OstrelLocalization::string("transcript.speakers.count", 2, "de"), "2 speakers");
    EXPECT_EQ(OstrelLocalization::string("transcript.duration.minutes", 1, ""), "1 minute");
    EXPECT_EQ(OstrelLocalization::string("transcript.duration.seconds", 21, "ru"), "21 секунда");
}

// The key comes back from plain and counted lookups in both languages, so a caller still gets
// displayable text.
TEST(OstrelLocalization, MissingKeyAnswersItselfFromEveryLookup)
{
    EXPECT_EQ(OstrelLocalization::string("no.such.key", "ru"), "no.such.key");
    EXPECT_EQ(OstrelLocalization::string("no.such.key", "en"), "no.such.key");
    EXPECT_EQ(OstrelLocalization::string("no.such.key", 3, "ru"), "no.such.key");
    EXPECT_EQ(OstrelLocalization::string("no.such.key", 3, "en"), "no.such.key");
    // A missing key is its own format: only the table's placeholders are filled.
    EXPECT_EQ(OstrelLocalization::string("%lld items %s %n %x", 4, "en"), "4 items %s %n %x");
    // %@ takes the text argument, while %s stays as written.
    EXPECT_EQ(OstrelLocalization::string("user %@ %s", "en", "Анна"), "user Анна %s");
}

TEST(OstrelLocalization, TextArgumentFillsItsPlaceholder)
{
    EXPECT_EQ(OstrelLocalization::string("transcript.speaker.labeled", "en", "B"), "Speaker B");
    EXPECT_EQ(OstrelLocalization::string("transcript.speaker.microphoneLabeled", "ru", "Анна"), "Микрофон Анна");
    // The argument is inserted as it stands, never read as a format.
    EXPECT_EQ(OstrelLocalization::string("transcript.speaker.labeled", "en", "%s%n%@"), "Speaker %s%n%@");
    // A key with no placeholder, asked for with no argument, is returned as the table text.
    EXPECT_EQ(OstrelLocalization::string("transcript.speaker.me", "ru"), "Я");
}

// Row: format, count, argument, result.
TEST(StringTable, FormatterCopiesEverythingItDoesNotKnow)
{
    struct Row {
        const char* format;
        std::optional<std::int64_t> count;
        std::optional<const char*> argument;
        const char* expected;
    };
    // Only %lld, %d and %@ are placeholders. %lld and %d both take the count and %@ takes the
    // argument, each as often as it appears, so two %@ give "a and a". %s, %n, %p, %%, a lone
    // trailing %, the incomplete %ll and placeholders whose value is absent all stay as text.
    const Row rows[] = {
        {"%lld of %d", 7, std::nullopt, "7 of 7"},
        {"%s %n %p %%", 7, "x", "%s %n %p %%"},
        {"%lld", std::nullopt, std::nullopt, "%lld"},
        {"%@", std::nullopt, std::nullopt, "%@"},
        {"trailing %", 1, "a", "trailing %"},
        {"%ll", 1, std::nullopt, "%ll"},
        {"", 1, "a", ""},
        {"%@ and %@", std::nullopt, "a", "a and a"},
    };
    for (const auto& row : rows) {
        std::optional<std::string_view> argument;
        if (row.argument)
            argument = *row.argument;
        EXPECT_EQ(formatLocalized(row.format, row.count, argument), row.expected) << row.format;
    }
}

// Only strings and objects that have an other form become entries; noOther and the number are
// dropped, so the size is 3. Without a count, text gives the other form; Russian 3 picks few and
// English 3 other; a plain string answers any count. Invalid JSON or a non-object gives an empty
// table.
TEST(StringTable, ParsesTextsAndPluralEntries)
{
    const auto table = StringTable::parse(R"({
        "plain": "text %s",
        "counted": {"one": "%lld one", "few": "%lld few", "many": "%lld many", "other": "%lld other"},
        "noOther": {"one": "x"},
        "number": 5,
        "onlyOther": {"other": "always"}
    })");
    EXPECT_EQ(table.size(), 3u);
    EXPECT_EQ(table.text("plain"), "text %s");
    EXPECT_EQ(table.text("counted"), "%lld other");
    EXPECT_EQ(table.text("counted", 3, PluralLanguage::russian), "%lld few");
    EXPECT_EQ(table.text("counted", 3, PluralLanguage::english), "%lld other");
    EXPECT_EQ(table.text("onlyOther", 1, PluralLanguage::english), "always");
    EXPECT_EQ(table.text("plain", 1, PluralLanguage::english), "text %s");
    EXPECT_FALSE(table.text("noOther"));
    EXPECT_FALSE(table.text("number"));
    EXPECT_EQ(StringTable::parse("not json").size(), 0u);
    EXPECT_EQ(StringTable::parse("[1]").size(), 0u);
}

// The first folder in the given order that holds Ostrel_OstrelCore.bundle wins; with none, the
// result is empty and a message naming the bundle is logged.
TEST(OstrelLocalization, LocatesTheBundleInOrderAndLogsWhenMissing)
{
    test::TempDir dir;
    fs::create_directories(dir / "second" / "Ostrel_OstrelCore.bundle");
    fs::create_directories(dir / "third" / "Ostrel_OstrelCore.bundle");
    EXPECT_EQ(OstrelLocalization::locateBundle({dir / "missing", dir / "second", dir / "third"}),
              dir / "second" / "Ostrel_OstrelCore.bundle");

    test::LogCapture log;
    EXPECT_FALSE(OstrelLocalization::locateBundle({dir / "missing", dir.path()}));
    EXPECT_TRUE(log.contains("unable to find bundle named Ostrel_OstrelCore"));
}

// A program without its bundle keeps working and answers keys.
TEST(OstrelLocalization, ProgramWithoutBundleAnswersKeys)
{
    // The binary is copied into a folder with no bundle beside it and OSTREL_RESOURCES_DIR is
    // unset, so no tables can be found; the program must still exit with 0 and print the key.
    if (!fs::exists(test::ostrelctlPath()))
        GTEST_SKIP() << "ostrelctl is not built here (sanitizer builds)";
    test::TempDir dir;
    fs::create_directories(dir / "bin");
    fs::copy_file(test::ostrelctlPath(), dir / "bin" / "ostrelctl");
    const std::string command = "env -u OSTREL_RESOURCES_DIR " + (dir / "bin" / "ostrelctl").string() +
                                " l10n transcript.speakers.count --locale ru --count 5 > " +
                                (dir / "out.txt").string();
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(test::readFile(dir / "out.txt"), "transcript.speakers.count\n");

    // With OSTREL_RESOURCES_DIR the copied program finds the tables again.
    const std::string withDir = "OSTREL_RESOURCES_DIR=" + fs::path(test::ostrelctlPath()).parent_path().string() +
                                " " + (dir / "bin" / "ostrelctl").string() +
                                " l10n transcript.speakers.count --locale ru --count 5 > " +
                                (dir / "out.txt").string();
    // The variable now names the original program's folder, where the tables are found, so 5 gets
    // the Russian many form.
    ASSERT_EQ(std::system(withDir.c_str()), 0);
    EXPECT_EQ(test::readFile(dir / "out.txt"), "5 спикеров\n");
}

// The committed tables: both languages hold the same keys, one per line in
// sorted order, with the plural forms each language needs and the same placeholders.
TEST(OstrelLocalization, CommittedTablesAgree)
{
    // OSTREL_SOURCE_DIR comes from the build, so the tables are read from the source tree.
    const fs::path bundle = fs::path(OSTREL_SOURCE_DIR) / "resources" / "Ostrel_OstrelCore.bundle";
    std::map<std::string, nlohmann::json> tables;
    for (const char* language : {"en", "ru"}) {
        const std::string text = test::readFile(bundle / (std::string(language) + ".lproj") / "Localizable.json");
        tables[language] = nlohmann::json::parse(text);
        std::vector<std::string> lineKeys;
        // Anchored at the line start with no leading space, so indented plural forms do not match;
        // the count equals the top-level key count only when each key starts its own unindented
        // line.
        const std::regex keyLine(R"re(^"([^"]+)":)re");
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);) {
            std::smatch m;
            if (std::regex_search(line, m, keyLine))
                lineKeys.push_back(m[1]);
        }
        EXPECT_EQ(lineKeys.size(), tables[language].size()) << language << ": one key per line";
        EXPECT_TRUE(std::is_sorted(lineKeys.begin(), lineKeys.end())) << language << ": keys sorted";
    }
    // Collects %lld, %d and %@ as a multiset, so counts must match but order may differ; %s and
    // other sequences are ignored, as the formatter ignores them.
    const auto placeholders = [](const std::string& s) {
        std::multiset<std::string> found;
        const std::regex p("%(lld|d|@)");
        for (auto it = std::sregex_iterator(s.begin(), s.end(), p); it != std::sregex_iterator(); ++it)
            found.insert(it->str());
        return found;
    };
    const auto& en = tables["en"];
    const auto& ru = tables["ru"];
    for (const auto& [key, value] : en.items()) {
        ASSERT_TRUE(ru.contains(key)) << key << " has no Russian text";
        EXPECT_EQ(value.is_object(), ru[key].is_object()) << key;
        // English plural entries need one and other, and Russian ones also need few and many; only
        // the other forms' placeholders are compared.
        if (value.is_object()) {
            for (const char* form : {"one", "other"})
                EXPECT_TRUE(value.contains(form)) << key << " en " << form;
            for (const char* form : {"one", "few", "many", "other"})
                EXPECT_TRUE(ru[key].contains(form)) << key << " ru " << form;
            EXPECT_EQ(placeholders(value["other"]), placeholders(ru[key]["other"])) << key;
        } else {
            EXPECT_EQ(placeholders(value), placeholders(ru[key])) << key;
        }
    }
    // This reverse pass catches Russian keys missing from English, which the first loop cannot
    // see.
    for (const auto& [key, value] : ru.items())
        EXPECT_TRUE(en.contains(key)) << key << " has no English text";
}

} // namespace
