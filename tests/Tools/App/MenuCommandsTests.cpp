// ostrelctl app menu, short-title, session-info and session-source as a
// reviewer runs them, over session folders written here.
#include "OstrelCore/Models/ModelCatalog.hpp"
#include "OstrelCore/Sessions/SessionMetaFile.hpp"
#include "Support/OstrelctlRun.hpp"
#include "Support/TempEnvironment.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

using namespace ostrel;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

class MenuCommands : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The messages locale and TZ are pinned so titles and times do not depend on the host; the
        // sessions below are written as UTC instants, so their rows read 14:30 and 15:00 until a
        // test changes TZ.
        env.setMessagesLocale("en_US.UTF-8");
        env.set("TZ", "UTC");
        // This string table is passed with --strings. Each value wraps its text in angle brackets
        // or adds a prefix, so an expected title shows which key produced it. The plural entries
        // carry the one, few, many and other forms because menu runs with --locale ru.
        std::ofstream(dir / "t.json") << R"json({"menu.kind.imported": "<imported>", "menu.recent.pending": "<pending>",
            "menu.recent.minutesAbbrev": {"one": "<%lld minute>", "few": "<%lld minutes>", "many": "<%lld minutes>", "other": "<%lld minutes>"},
            "menu.recent.speakersSuffix": {"one": "<%lld speaker>", "few": "<%lld speakers>", "many": "<%lld speakers>", "other": "<%lld speakers>"},
            "menu.status.error": "E: %@", "menu.header": "%@", "menu.reTranscribe.notInstalled": "%@ (missing)"})json";
        // This is the recorded session, ready and viewed. Its 59 seconds appear as "<0 minutes>"
        // in the expected row, so the row shows whole minutes only.
        session("05.03.2024-14.30-call", 14 * 60 + 30, SessionKind::recorded, "us.zoom.xos", 59, true, 2);
        // This is the dropped session: no app id, pending and not viewed. The expected row reads
        // "<imported>", then 150 s as "<2 minutes>", then "<pending>", with a leading bullet.
        session("05.03.2024-15.00-dropped-x", 15 * 60, SessionKind::dropped, std::nullopt, 150, false, 3);
    }

    // Writes one session folder under library. createdAt is a fixed base instant plus minutesOfDay
    // minutes, so the two sessions are 30 minutes apart. viewed copies ready, so an untranscribed
    // session also counts as unviewed.
    void session(const std::string& name, int minutesOfDay, SessionKind kind, std::optional<std::string> app,
                 std::int64_t seconds, bool ready, std::int64_t speakers)
    {
        SessionMeta meta;
        meta.id = name;
        meta.kind = kind;
        meta.createdAt = std::chrono::system_clock::from_time_t(1'709'596'800 + minutesOfDay * 60);
        meta.durationSeconds = seconds;
        meta.language = "ru";
        meta.source.appId = app;
        meta.source.sha256 = std::string(64, 'a');
        meta.audio.format = "m4a";
        meta.transcript.status
            = ready ? SessionMeta::Transcript::Status::ready : SessionMeta::Transcript::Status::pending;
        meta.transcript.speakersCount = speakers;
        meta.viewed = ready;
        // The folder has to exist before SessionMetaFile::write puts the meta file into it.
        fs::create_directories(library / name);
        SessionMetaFile::write(library / name, meta);
    }

    // Runs app menu with the fixture's string table and --locale ru in front of the given
    // arguments. A nonzero exit fails the check and returns a null json instead of parsing output
    // that may not be JSON.
    json menu(const std::string& arguments)
    {
        const auto run
            = test::runOstrelctl("app menu --strings '" + (dir / "t.json").string() + "' --locale ru " + arguments);
        EXPECT_EQ(run.status, 0) << arguments;
        return run.status == 0 ? json::parse(run.out) : json();
    }

    // Collects, in menu order, the top-level items whose action equals the given string. Children
    // are not searched, so each test only finds rows that sit directly in the menu.
    static std::vector<json> withAction(const json& items, const std::string& action)
    {
        std::vector<json> out;
        for (const auto& item : items)
            if (item["action"] == action)
                out.push_back(item);
        return out;
    }

    test::TempEnvironment env;
    test::TempDir dir;
    fs::path library = dir / "library";
    fs::path models = dir / "models";
};

// An error status becomes a disabled header built from menu.status.error. statusAfter falls back
// to idle, so the error header appears once. A preRoll status is carried through unchanged.
TEST_F(MenuCommands, ErrorHeaderOnceThenIdle)
{
    const auto out = menu("--status error:boom");
    EXPECT_EQ(out["items"][0]["title"], "E: boom");
    EXPECT_EQ(out["items"][0]["enabled"], false);
    EXPECT_EQ(out["statusAfter"], "idle");
    EXPECT_EQ(menu("--status preRoll")["statusAfter"], "preRoll");
}

TEST_F(MenuCommands, PromptsMissingModelsAndLanguage)
{
    // Under the recordCall prompt, item 1 is already an item and not a separator. Item 2 carries a
    // blue record icon, while stopRecording tints the same slot red.
    auto out = menu("--prompt recordCall");
    EXPECT_EQ(out["items"][1]["kind"], "item") << "no separator before the question";
    EXPECT_EQ(out["items"][2]["icon"], (json{{"symbol", "record.circle"}, {"tint", "#2d6ae0"}, {"alpha", 1.0}}));
    out = menu("--prompt stopRecording");
    EXPECT_EQ(out["items"][2]["icon"]["tint"], "#ff453a");

    // Only a model name the menu knows offers a download item. "foo" gives none; "gigaam" gives
    // exactly one, and its payload is that name.
    EXPECT_TRUE(withAction(menu("--missing-model foo")["items"], "downloadMissingModelItem:").empty());
    const auto offer = withAction(menu("--missing-model gigaam")["items"], "downloadMissingModelItem:");
    ASSERT_EQ(offer.size(), 1u);
    EXPECT_EQ(offer[0]["payload"], "gigaam");

    // For each language, gathers the checked flags of the submenu whose first child sets the
    // language. "auto" checks only the third of three choices; "de" matches none, so none is
    // checked.
    for (const auto& [language, checks] :
         {std::pair{"auto", json{false, false, true}}, {"de", json{false, false, false}}}) {
        json seen = json::array();
        const auto out = menu(std::string("--language ") + language);
        for (const auto& item : out["items"])
            if (!item["children"].empty() && item["children"][0]["action"] == "setLanguageItem:")
                for (const auto& choice : item["children"])
                    seen.push_back(choice["checked"]);
        EXPECT_EQ(seen, checks) << language;
    }
    // With no extra arguments there is still exactly one quit item, bound to Ctrl+Q.
    const auto quit = withAction(menu("")["items"], "quit");
    ASSERT_EQ(quit.size(), 1u);
    EXPECT_EQ(quit[0]["shortcut"], "Ctrl+Q");
}

TEST_F(MenuCommands, RecentRowsAndEngines)
{
    // Writes every marker file the catalog spec lists into that engine's model folder, so it
    // counts as installed under --models while the other engine stays missing.
    const auto pack = ModelCatalog::modelDir(EngineKind::whisper, models);
    for (const auto& marker : ModelCatalog::spec(EngineKind::whisper).markers)
        test::writeFile(pack / marker, "x");
    const auto rows
        = withAction(menu("--library '" + library.string() + "' --models '" + models.string() + "'")["items"],
                     "openTranscriptItem:");
    ASSERT_EQ(rows.size(), 2u);
    // Rows come newest first. The unviewed row starts with a bullet and the viewed one with two
    // spaces. A session with no app id shows the imported label. A ready session shows its speaker
    // count where a pending one shows its status.
    EXPECT_EQ(rows[0]["title"], "\u2022 05.03.2024 15:00 - <imported> - <2 minutes> - <pending>");
    EXPECT_EQ(rows[1]["title"], "  05.03.2024 14:30 - Zoom - <0 minutes><2 speakers>");
    // The last child of a row is the re-transcribe submenu. Here it has no action of its own and
    // holds one child per engine. A missing engine is titled through
    // menu.reTranscribe.notInstalled, and each payload names the folder, the engine and whether it
    // is installed.
    const auto engines = rows[0]["children"].back();
    EXPECT_TRUE(engines["action"].is_null());
    ASSERT_EQ(engines["children"].size(), 2u);
    EXPECT_EQ(engines["children"][0]["title"], "GigaAM (missing)");
    EXPECT_EQ(engines["children"][0]["payload"]["installed"], false);
    EXPECT_EQ(engines["children"][1]["payload"],
              (json{{"folder", (library / "05.03.2024-15.00-dropped-x").string()},
                    {"engine", "whisper"},
                    {"installed", true}}));

    // With --language en the last child is itself the reTranscribeItem: action and has no engine
    // children.
    const auto english = withAction(
        menu("--language en --library '" + library.string() + "' --models '" + models.string() + "'")["items"],
        "openTranscriptItem:");
    EXPECT_EQ(english[0]["children"].back()["action"], "reTranscribeItem:");
    EXPECT_TRUE(english[0]["children"].back()["children"].empty());

    // Only TZ changes, yet the same stored instant shows differently: 15:00 UTC plus nine hours
    // reads as 00:00 on the next day.
    env.set("TZ", "Asia/Tokyo");
    const auto tokyo = withAction(menu("--library '" + library.string() + "'")["items"], "openTranscriptItem:");
    EXPECT_EQ(tokyo[0]["title"], "\u2022 06.03.2024 00:00 - <imported> - <2 minutes> - <pending>") << "TZ is honoured";
}

TEST_F(MenuCommands, ShortTitleSessionInfoAndSource)
{
    // short-title prints one line per name, in argument order. A dated name gives its hh:mm,
    // "a-b-c-d-e-f-g" shortens to "f-g", and a name with no dash comes back as it is.
    const auto titles = test::runOstrelctl(
        "app short-title 09.06.2025-14.30-recorded 09.06.2025-14.30-dropped-Interview_1 a.b-c x-y-z-1430 a-b-c-d-e-f-g "
        "plain");
    EXPECT_EQ(titles.status, 0);
    EXPECT_EQ(titles.out, "14:30\nInterview_1\nc\n14:30\nf-g\nplain\n");

    const fs::path call = library / "05.03.2024-14.30-call";
    // session-info prints kind, time, duration and speaker count from the session's meta file.
    // Given the library folder, which has no meta file, it prints kind "call" with empty fields
    // and zero speakers.
    auto run = test::runOstrelctl("app session-info '" + call.string() + "' --locale en");
    ASSERT_EQ(run.status, 0);
    EXPECT_EQ(json::parse(run.out),
              (json{{"kind", "Zoom"}, {"time", "14:30"}, {"duration", "0 minutes"}, {"speakers", 2}}));
    run = test::runOstrelctl("app session-info '" + library.string() + "'");
    EXPECT_EQ(json::parse(run.out), (json{{"kind", "call"}, {"time", ""}, {"duration", ""}, {"speakers", 0}}));

    // session-source exits 1 until the folder holds source.m4a, then prints that path. Leaving out
    // the folder argument exits 2, and so does short-title with no names.
    EXPECT_EQ(test::runOstrelctl("app session-source '" + call.string() + "'").status, 1);
    test::writeFile(call / "source.m4a", "audio");
    run = test::runOstrelctl("app session-source '" + call.string() + "'");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, (call / "source.m4a").string() + "\n");
    EXPECT_EQ(test::runOstrelctl("app session-source").status, 2);
    EXPECT_EQ(test::runOstrelctl("app short-title").status, 2);
}

} // namespace

namespace {

// app main-menu: the windows' main menu from a string table of the reviewer's.
TEST(MainMenuCommand, TitlesShortcutsAndTheSettingsItem)
{
    // This test builds its own environment and string table. "%@" in the about and quit titles is
    // filled with the application's name.
    test::TempEnvironment env;
    test::TempDir dir;
    std::ofstream(dir / "t.json") << R"json({"mainmenu.about": "About %@", "mainmenu.quit": "Quit %@",
        "mainmenu.hideOthers": "Hide Others", "mainmenu.redo": "Redo", "menu.settings": "Settings"})json";
    const std::string strings = " --strings '" + (dir / "t.json").string() + "'";
    const auto full = test::runOstrelctl("app main-menu" + strings);
    ASSERT_EQ(full.status, 0) << full.err;
    const json items = json::parse(full.out)["items"];
    // There are three top-level menus. In the first one, Settings sits at index 2 with Ctrl+, and
    // a separator follows it. Hide Others is at index 7 and Quit at index 10. Redo in the second
    // menu uses Ctrl+Shift+Z.
    ASSERT_EQ(items.size(), 3u);
    const json& app = items[0]["children"];
    EXPECT_EQ(app[0]["title"], "About Ostrel");
    EXPECT_EQ(app[2]["title"], "Settings");
    EXPECT_EQ(app[2]["shortcut"], "Ctrl+,");
    EXPECT_EQ(app[3]["kind"], "separator");
    EXPECT_EQ(app[7]["title"], "Hide Others");
    EXPECT_EQ(app[7]["shortcut"], "Ctrl+Alt+H");
    EXPECT_EQ(app[10]["title"], "Quit Ostrel");
    EXPECT_EQ(app[10]["shortcut"], "Ctrl+Q");
    EXPECT_EQ(items[1]["children"][1]["title"], "Redo");
    EXPECT_EQ(items[1]["children"][1]["shortcut"], "Ctrl+Shift+Z");

    // --no-settings drops Settings together with the separator after it. The first menu then has
    // nine entries, and "services" moves up to index 2.
    const auto bare = test::runOstrelctl("app main-menu --no-settings" + strings);
    ASSERT_EQ(bare.status, 0);
    const json bareApp = json::parse(bare.out)["items"][0]["children"];
    ASSERT_EQ(bareApp.size(), 9u);
    EXPECT_EQ(bareApp[1]["kind"], "separator");
    EXPECT_EQ(bareApp[2]["action"], "services") << "no Settings and no separator after it";
    // A stray positional argument makes main-menu fail.
    EXPECT_NE(test::runOstrelctl("app main-menu extra").status, 0);
}

} // namespace
