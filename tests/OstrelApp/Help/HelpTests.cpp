// The help window's logic: its content table, the command rows' copy and
// check mark, the library location and its reveal, and the ostrelctl views of it.
#include "OstrelApp/AppStrings.hpp"
#include "OstrelApp/Clipboard.hpp"
#include "OstrelApp/FileViewer.hpp"
#include "OstrelApp/Help/HelpModel.hpp"
#include "OstrelCore/Concurrency/ManualExecutor.hpp"
#include "Support/OstrelctlRun.hpp"
#include "Support/TempEnvironment.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>

namespace ostrel {
namespace {

namespace fs = std::filesystem;

// Records the last plain text and counts writes. The rich-text path adds a marker, so a test can
// tell which call was used.
struct ClipboardFake final : Clipboard {
    std::string plain;
    int writes = 0;
    void setText(const std::string& p, const std::string&) override
    {
        plain = p + " (with rtf)";
        ++writes;
    }
    void setPlainText(const std::string& p) override
    {
        plain = p;
        ++writes;
    }
};

// Records each path passed to reveal.
struct ViewerFake final : FileViewer {
    std::vector<fs::path> revealed;
    void reveal(const fs::path& path) override { revealed.push_back(path); }
};

// Builds a HelpModel over fakes and a manual executor, with the tool file placed in a temporary
// folder.
struct Help {
    test::TempDir tools;
    fs::path tool;
    ManualExecutor main;
    ClipboardFake clipboard;
    ViewerFake viewer;
    std::unique_ptr<HelpModel> model;

    // `toolPath`, below a folder of its own, is an executable file when `installed`.
    explicit Help(fs::path root = "/home/user/Documents/Ostrel", std::string toolPath = "libexec/ostrel/ostrel",
                  bool installed = true)
        : tool(tools / toolPath)
    {
        // An installed tool is a shell script its owner may run; otherwise nothing is written.
        if (installed) {
            test::writeFile(tool, "#!/bin/sh\n");
            fs::permissions(tool, fs::perms::owner_all);
        }
        // The texts the model looks up come from the English table.
        AppStrings::setShared(AppStrings::loadBundled("en"));
        // The home folder "/home/user" is used to shorten the location; the last seam returns the
        // tool's path.
        HelpSeams seams{&main, &clipboard, &viewer, "/home/user", [t = tool] { return t; }};
        model = std::make_unique<HelpModel>(std::move(root), std::move(seams));
    }
    // at throws for a row past the end, which fails the test.
    bool copied(std::size_t row) { return model->commandRows().at(row).copied->copied.get(); }
};

TEST(HelpContent, SixSectionsWithTheirRowsCommandsAndLocation)
{
    const auto& sections = HelpContent::sections();
    const std::vector<std::string_view> headings = {"help.section.basics", "help.section.recording",
                                                    "help.section.transcription", "help.section.app",
                                                    "help.section.cli", "help.section.location"};
    std::vector<std::size_t> rows;
    for (std::size_t i = 0; i < sections.size(); ++i) {
        EXPECT_EQ(sections[i].headingKey, headings[i]);
        rows.push_back(sections[i].rows.size());
    }
    // The commands and location sections have no rows of their own.
    EXPECT_EQ(rows, (std::vector<std::size_t>{4, 7, 4, 5, 0, 0}));
    EXPECT_EQ(sections[4].kind, HelpContent::SectionKind::commands);
    EXPECT_EQ(sections[5].kind, HelpContent::SectionKind::location);
    EXPECT_EQ(sections[1].rows[6].titleKey, "help.recording.consent.title");
    EXPECT_EQ(sections[3].rows[4].detailKey, "help.app.cleanup.detail");

    std::vector<std::string_view> names;
    for (const auto& command : HelpContent::commands()) {
        names.push_back(command.name);
        EXPECT_EQ(command.cmdKey, "help.cli." + std::string(command.name) + ".cmd");
        EXPECT_EQ(command.detailKey, "help.cli." + std::string(command.name) + ".detail");
    }
    EXPECT_EQ(names, (std::vector<std::string_view>{"install", "transcribe", "list", "show", "open", "settings", "mcp"}));

    // Every key once: 20 rows and 7 commands with two keys each, 6 headings and 8 others
    // (window title, title, intro, CLI intro, copy, the missing tool's sentence, location note and button).
    auto keys = HelpContent::keys();
    // Worked out: 40 row keys + 14 command keys + 6 headings + 8 others = 68.
    EXPECT_EQ(keys.size(), 2u * 20 + 2u * 7 + 6 + 8);
    // After sorting, adjacent_find finds any key that occurs twice.
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(std::adjacent_find(keys.begin(), keys.end()), keys.end());
}

TEST(HelpContent, BothTablesHoldEveryKeyOfTheWindow)
{
    const AppStrings strings = AppStrings::loadBundled("en");
    // Both the English and the Russian table must cover every key.
    for (const char* language : {"en", "ru"})
        EXPECT_EQ(HelpModel::missingKeys(strings, language), std::vector<std::string>{}) << language;
    AppStrings empty;
    // An empty table lacks every key.
    EXPECT_EQ(HelpModel::missingKeys(empty, "ru").size(), HelpContent::keys().size());
}

// Help tells what this build does with old sessions, as the settings'
// tooltip does: it deletes none.
TEST(HelpContent, TheOldSessionsRowSaysThisBuildDeletesNone)
{
    struct Row {
        const char* language;
        std::string deletesNone;
    };
    // Each language's fixed wording, which both texts must contain.
    const Row rows[] = {{"en", "deletes no sessions"}, {"ru", "сессии не удаляет"}};
    AppStrings strings = AppStrings::loadBundled("en");
    for (const auto& row : rows) {
        // Uses the same table, switching the language for each row.
        strings.setLanguage(row.language);
        for (const char* key : {"help.app.cleanup.detail", "settings.autoCleanup.help"})
            EXPECT_NE(strings.text(key).find(row.deletesNone), std::string::npos)
                << row.language << " " << key << ": " << strings.text(key);
    }
}

TEST(HelpModel, CommandRowsAreTheLookedUpTextsAndInstallNamesTheTool)
{
    // A tool path that contains a space.
    Help help("/home/user/Documents/Ostrel", "Ostrel App/libexec/ostrel/ostrel");
    const auto& rows = help.model->commandRows();
    ASSERT_EQ(rows.size(), 7u);
    // The install row names the tool by its quoted full path.
    EXPECT_EQ(rows[0].cmd, "\"" + help.tool.string() + "\" install");
    EXPECT_FALSE(help.model->toolMissing());
    // The rows after install are the looked-up texts, and each starts with the plain command name.
    for (std::size_t i = 1; i < rows.size(); ++i) {
        const auto& command = HelpContent::commands()[i];
        EXPECT_EQ(rows[i].cmd, AppStrings::shared().text(command.cmdKey));
        EXPECT_EQ(rows[i].cmd.rfind("ostrel ", 0), 0u) << rows[i].cmd;
        EXPECT_EQ(rows[i].detail, AppStrings::shared().text(command.detailKey));
    }
    EXPECT_EQ(rows[6].cmd, "ostrel mcp");
}

TEST(HelpModel, WithoutTheToolNoCommandIsOfferedAndTheSectionSaysWhy)
{
    struct Case {
        const char* name;
        bool makeFolder; // a folder where the tool should be
        bool makeFile;
        fs::perms perms;
    };
    // Three ways the tool can be absent: no file, a folder in its place, or a file without execute
    // permission.
    const Case cases[] = {
        {"nothing there", false, false, fs::perms::none},
        {"a folder by its name", true, false, fs::perms::owner_all},
        {"a file that cannot run", false, true, fs::perms::owner_read | fs::perms::owner_write},
    };
    for (const auto& c : cases) {
        test::TempDir dir;
        const fs::path tool = dir / "libexec/ostrel/ostrel";
        if (c.makeFolder)
            fs::create_directories(tool);
        if (c.makeFile) {
            test::writeFile(tool, "#!/bin/sh\n");
            fs::permissions(tool, c.perms);
        }
        // Only Help's fakes and executor serve the model built below; its tool comes from this
        // case's folder.
        Help help;
        HelpSeams seams{&help.main, &help.clipboard, &help.viewer, "/home/user", [tool] { return tool; }};
        HelpModel model("/home/user/Documents/Ostrel", seams);
        EXPECT_TRUE(model.commandRows().empty()) << c.name;
        ASSERT_TRUE(model.toolMissing()) << c.name;
        // The registration's own sentence: this version has no tool; no path.
        EXPECT_EQ(*model.toolMissing(), AppStrings::shared().text("settings.mcp.toolAbsent")) << c.name;
        // The sentence never contains the path that was searched.
        EXPECT_EQ(model.toolMissing()->find(dir.path().string()), std::string::npos) << c.name;
        model.copy(0); // a stray press: nothing to copy
        EXPECT_EQ(help.clipboard.writes, 0) << c.name;
    }
}

TEST(HelpModel, CopyPutsExactlyTheRowOnTheClipboardAndMarksOnlyThatRow)
{
    Help help;
    help.model->copy(3);
    EXPECT_EQ(help.clipboard.plain, help.model->commandRows()[3].cmd);
    EXPECT_TRUE(help.copied(3));
    for (std::size_t i : {0, 1, 2, 4, 5, 6})
        EXPECT_FALSE(help.copied(i));
    // An index past the seven rows writes nothing, so writes stays at 1.
    help.model->copy(7); // no such row
    EXPECT_EQ(help.clipboard.writes, 1);
}

TEST(HelpModel, CheckMarkGoesOnePointFiveSecondsAfterTheFirstPress)
{
    Help help;
    help.model->copy(0);
    help.main.advance(std::chrono::seconds(1));
    help.model->copy(0);
    // Trace: first press at 0 and second at 1 s. At 1.499 s the mark stays; at 1.5 s it goes. The
    // second press does not extend it.
    help.main.advance(std::chrono::milliseconds(499));
    EXPECT_TRUE(help.copied(0));
    help.main.advance(std::chrono::milliseconds(1));
    EXPECT_FALSE(help.copied(0));
    help.main.advance(std::chrono::seconds(1));
    EXPECT_FALSE(help.copied(0));
    // No clearing is left queued afterwards.
    EXPECT_EQ(help.main.pending(), 0);
}

TEST(HelpModel, LocationAbbreviatesTheHomeFolder)
{
    struct Case {
        const char* root;
        const char* shown;
    };
    // "/home/userx" is not shortened: the home folder must end at a path separator, not merely be
    // a string prefix.
    for (const auto& c : {Case{"/home/user/Documents/Ostrel", "~/Documents/Ostrel"}, Case{"/home/user", "~"},
                          Case{"/home/userx/Ostrel", "/home/userx/Ostrel"}, Case{"/srv/sessions", "/srv/sessions"}}) {
        Help help(c.root);
        EXPECT_EQ(help.model->location(), c.shown) << c.root;
    }
}

TEST(HelpModel, RevealPassesTheRootWhetherOrNotItExists)
{
    // This path does not exist.
    Help help("/nowhere/Ostrel");
    help.model->revealLibrary();
    EXPECT_EQ(help.viewer.revealed, std::vector<fs::path>{"/nowhere/Ostrel"});
}

TEST(HelpModel, ClearingAfterTheWindowIsGoneTouchesNothing)
{
    Help help;
    help.model->copy(1);
    // The model is gone before its clearing runs.
    help.model.reset();
    // The queued clearing still runs once and must not touch the destroyed model.
    EXPECT_EQ(help.main.advanceSeconds(2), 1);
}

TEST(HelpWindowCommand, PrintsTheContentInBothLanguages)
{
    SKIP_WITHOUT_OSTRELCTL();
    // A temporary home and environment for the child tool.
    test::TempEnvironment env;
    const auto prefix = env.root() / "prefix";
    const auto tool = prefix / "libexec/ostrel/ostrel";
    test::writeFile(tool, "#!/bin/sh\n");
    fs::permissions(tool, fs::perms::owner_all);
    // The command looks for the tool below this prefix.
    env.set("OSTREL_PREFIX", prefix.string());
    const auto root = env.home() / "Calls";
    const auto en = test::runOstrelctl("help-window --lang en --root " + root.string());
    ASSERT_EQ(en.status, 0) << en.err;
    const auto json = nlohmann::json::parse(en.out);
    ASSERT_EQ(json["sections"].size(), 6u);
    EXPECT_EQ(json["sections"][0]["heading"], "help.section.basics");
    EXPECT_EQ(json["sections"][0]["rows"][0], nlohmann::json::array({"help.basics.record.title", "help.basics.record.detail"}));
    EXPECT_EQ(json["sections"][1]["rows"].size(), 7u);
    EXPECT_EQ(json["sections"][4]["rows"].size(), 0u);
    ASSERT_EQ(json["commands"].size(), 7u);
    // In this output the install command shows the path without quotes.
    EXPECT_EQ(json["commands"][0]["cmd"], tool.string() + " install");
    EXPECT_TRUE(json["toolMissing"].is_null());
    EXPECT_EQ(json["commands"][6]["cmd"], "ostrel mcp");
    EXPECT_EQ(json["location"], "~/Calls");
    EXPECT_EQ(json["missingKeys"], nlohmann::json::array());

    // Without --root, the location is the default library folder.
    const auto ru = test::runOstrelctl("help-window --lang ru");
    ASSERT_EQ(ru.status, 0) << ru.err;
    const auto russian = nlohmann::json::parse(ru.out);
    EXPECT_NE(russian["commands"][1]["detail"], json["commands"][1]["detail"]);
    EXPECT_EQ(russian["location"], "~/Documents/Ostrel");
    EXPECT_EQ(russian["missingKeys"], nlohmann::json::array());
    // An unknown language is a usage error, with exit status 2.
    EXPECT_EQ(test::runOstrelctl("help-window --lang de").status, 2);

    // A build without the tool lists no command and says this version has none.
    fs::remove(tool);
    const auto bare = test::runOstrelctl("help-window --lang en");
    ASSERT_EQ(bare.status, 0) << bare.err;
    const auto without = nlohmann::json::parse(bare.out);
    EXPECT_EQ(without["commands"].size(), 0u);
    EXPECT_EQ(without["toolMissing"], "This version of Ostrel does not include the command-line tool that AI "
                                      "assistants start, so no assistant can read your sessions through it.");
}

} // namespace
} // namespace ostrel
