// The General tab's assistant section over real files in a temporary folder:
// which alert each configuration file gives, what is written and backed up,
// and the copy button's check mark on virtual time.
#include "OstrelApp/AppStrings.hpp"
#include "OstrelApp/Clipboard.hpp"
#include "OstrelApp/Settings/GeneralTabModel.hpp"
#include "OstrelCore/Concurrency/ManualExecutor.hpp"
#include "OstrelCore/MCP/ClaudeDesktopRegistration.hpp"
#include "OstrelCore/Settings/InMemorySettingsStore.hpp"
#include "Support/TempEnvironment.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <sys/stat.h>

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// Keeps the last plain text, and the RTF only when both were given, since a plain-only write
// resets it. It counts writes so tests can tell whether a copy reached the clipboard at all.
struct ClipboardFake final : Clipboard {
    std::string plain;
    std::optional<std::string> rtf;
    int writes = 0;
    void setText(const std::string& p, const std::string& r) override
    {
        plain = p;
        rtf = r;
        ++writes;
    }
    void setPlainText(const std::string& p) override
    {
        plain = p;
        rtf.reset();
        ++writes;
    }
};

// Keeps only the permission bits, so file-type bits do not spoil comparisons with 0600 or 0640. A
// failing stat records a test failure, and the zeroed struct then yields 0.
mode_t modeOf(const fs::path& file)
{
    struct stat st {};
    EXPECT_EQ(::stat(file.c_str(), &st), 0) << file;
    return st.st_mode & 0777;
}

// One temporary folder holding an executable tool, plus the paths the tab is given. Members
// initialize in declaration order: dir must exist before placeTool writes into it, config builds
// on claudeFolder, and backup builds on config.
struct Section {
    test::TempDir dir;
    fs::path tool = placeTool("usr/libexec/ostrel/ostrel");
    fs::path claudeFolder = dir / "Claude";
    fs::path config = claudeFolder / "claude_desktop_config.json";
    // The backup name comes from the registration's own rule, so the tests check the same file the
    // registration writes.
    fs::path backup = ClaudeDesktopRegistration::backupPath(config);
    ManualExecutor main;
    ClipboardFake clipboard;
    InMemorySettingsStore store;
    SettingsModel settings{store};
    std::vector<std::pair<std::string, std::string>> presented;
    std::unique_ptr<GeneralTabModel> tab;
    Subscription shown;

    Section()
    {
        // English shared strings let alert texts be compared with lookups of their keys.
        AppStrings::setShared(AppStrings::loadBundled("en"));
        GeneralTabSeams seams;
        seams.main = &main;
        seams.clipboard = &clipboard;
        // Both seams capture this and read the field on every call, so assigning s.tool later
        // changes the command the tab registers or copies.
        seams.companionTool = [this] { return tool; };
        seams.claudeDesktopConfigFile = [this] { return config; };
        tab = std::make_unique<GeneralTabModel>(settings, std::move(seams));
        // Each time the alert flag turns on, the looked-up title and body are appended, so
        // presented counts the alerts shown. The subscription lives as long as this Section.
        shown = tab->showMCPAlert.observe([this](bool on) {
            if (on)
                presented.emplace_back(tab->mcpAlertTitle(), tab->mcpAlertBody());
        });
    }
    // Only the configuration's folder is created; while it is missing the tab reports the
    // application as not found.
    void install() { fs::create_directories(claudeFolder); }
    // An executable tool at that path under the temporary folder.
    fs::path placeTool(const fs::path& relative)
    {
        const fs::path file = dir / relative;
        test::writeFile(file, "#!/bin/sh\n");
        // Owner read, write and execute make the script count as an executable tool.
        fs::permissions(file, fs::perms::owner_all);
        return file;
    }
};

// The success alert carries no detail text.
const AssistantAlert success{"settings.mcp.desktop.success.title", "settings.mcp.desktop.success.body", std::nullopt};

TEST(AssistantRegistration, WithoutClaudeDesktopSaysSoAndCreatesNothing)
{
    // No install(): the configuration folder does not exist.
    Section s;
    EXPECT_EQ(s.tab->addToClaudeDesktop(),
              (AssistantAlert{"settings.mcp.desktop.notFound.title", "settings.mcp.desktop.notFound.body", std::nullopt}));
    ASSERT_EQ(s.presented.size(), 1u);
    EXPECT_EQ(s.presented[0].first, AppStrings::shared().text("settings.mcp.desktop.notFound.title"));
    EXPECT_EQ(s.presented[0].second, AppStrings::shared().text("settings.mcp.desktop.notFound.body"));
    // Guards against a lookup that fell back to its key.
    EXPECT_NE(s.presented[0].first, "settings.mcp.desktop.notFound.title"); // looked up, not the key
    // A failed lookup must not create the folder as a side effect.
    EXPECT_FALSE(fs::exists(s.claudeFolder));
}

TEST(AssistantRegistration, FirstAddWritesAPrivateFileAndTheSecondBacksItUp)
{
    Section s;
    s.install();
    EXPECT_EQ(s.tab->addToClaudeDesktop(), success);
    EXPECT_EQ(json::parse(test::readFile(s.config)),
              (json{{"mcpServers", {{"ostrel", {{"command", s.tool.string()}, {"args", {"mcp"}}}}}}}));
    // A file created from nothing gets mode 0600, and there is no backup because nothing existed
    // before.
    EXPECT_EQ(modeOf(s.config), 0600u);
    EXPECT_FALSE(fs::exists(s.backup));
    const std::string first = test::readFile(s.config);

    // The tool moves to a second path, and the seam now returns that path.
    s.tool = s.placeTool("opt/ostrel/libexec/ostrel/ostrel"); // the install moved
    EXPECT_EQ(s.tab->addToClaudeDesktop(), success);
    // The second add backs up the first file's exact bytes before rewriting it.
    EXPECT_EQ(test::readFile(s.backup), first);
    EXPECT_EQ(json::parse(test::readFile(s.config))["mcpServers"]["ostrel"]["command"], s.tool.string());
    // Each add, failed or not, shows one alert, so two adds give two.
    EXPECT_EQ(s.presented.size(), 2u);
}

TEST(AssistantRegistration, ExistingConfigurationKeepsItsServersAndModeAndOneBackup)
{
    Section s;
    s.install();
    const std::string original = R"({
  "globalShortcut": "Ctrl+Space",
  "mcpServers": {
    "notes": {"command": "/usr/bin/notes-mcp", "args": ["serve"], "env": {"NOTES_TOKEN": "s3cret"}},
    "ostrel": {"command": "/old/place/ostrel", "args": ["mcp"]}
  }
}
)";
    // The existing file holds another server with its environment and a key outside mcpServers,
    // and both must come through unchanged.
    test::writeFile(s.config, original);
    fs::permissions(s.config, fs::perms(0640));

    // Only the ostrel entry is replaced: the old command path gives way to the current tool.
    EXPECT_EQ(s.tab->addToClaudeDesktop(), success);
    const json written = json::parse(test::readFile(s.config));
    EXPECT_EQ(written["globalShortcut"], "Ctrl+Space");
    EXPECT_EQ(written["mcpServers"]["notes"]["env"]["NOTES_TOKEN"], "s3cret");
    EXPECT_EQ(written["mcpServers"]["notes"]["args"], json::array({"serve"}));
    EXPECT_EQ(written["mcpServers"]["ostrel"], (json{{"command", s.tool.string()}, {"args", {"mcp"}}}));
    // The rewrite keeps the file's 0640 mode instead of applying the 0600 used for new files, and
    // the backup gets the same mode.
    EXPECT_EQ(modeOf(s.config), 0640u);
    EXPECT_EQ(test::readFile(s.backup), original);
    EXPECT_EQ(modeOf(s.backup), 0640u);

    EXPECT_EQ(s.tab->addToClaudeDesktop(), success);
    EXPECT_EQ(s.tab->addToClaudeDesktop(), success);
    // After three adds the backup still holds the original text, not the file rewritten by an
    // earlier add.
    EXPECT_EQ(test::readFile(s.backup), original);
}

TEST(AssistantRegistration, ZeroByteFileCountsAsEmptyAndIsNotBackedUp)
{
    Section s;
    s.install();
    // An empty file is read as an empty object, gets an ostrel entry, and is not backed up since
    // it held nothing.
    test::writeFile(s.config, "");
    EXPECT_EQ(s.tab->addToClaudeDesktop(), success);
    EXPECT_TRUE(json::parse(test::readFile(s.config))["mcpServers"].contains("ostrel"));
    EXPECT_FALSE(fs::exists(s.backup));
}

TEST(AssistantRegistration, UnusableConfigurationGivesTheFailureAlertAndWritesNothing)
{
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> plant;
    };
    const Case cases[] = {
        {"invalid JSON", [](const fs::path& f) { test::writeFile(f, "{\"mcpServers\": {"); }},
        {"an array", [](const fs::path& f) { test::writeFile(f, "[1, 2]"); }},
        {"a folder", [](const fs::path& f) { fs::create_directories(f / "inside"); }},
    };
    // Each case gets a fresh Section, so presented starts empty and exactly one alert is expected.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Section s;
        s.install();
        c.plant(s.config);
        const bool folder = fs::is_directory(s.config);
        // A folder has no text to read, so only its contents are checked afterwards.
        const std::string before = folder ? std::string() : test::readFile(s.config);

        const AssistantAlert alert = s.tab->addToClaudeDesktop();
        EXPECT_EQ(alert.titleKey, "settings.mcp.desktop.failed.title");
        EXPECT_EQ(alert.bodyKey, "settings.mcp.desktop.failed.body");
        // The failure alert always carries a non-empty detail, and the body is formatted with it,
        // so the reason reaches the shown text.
        ASSERT_TRUE(alert.detail.has_value());
        EXPECT_FALSE(alert.detail->empty());
        ASSERT_EQ(s.presented.size(), 1u);
        EXPECT_EQ(s.presented[0].first, AppStrings::shared().text("settings.mcp.desktop.failed.title"));
        EXPECT_EQ(s.presented[0].second, AppStrings::shared().format("settings.mcp.desktop.failed.body", {*alert.detail}));
        EXPECT_NE(s.presented[0].second.find(*alert.detail), std::string::npos);
        // Nothing is written: the folder keeps its entry, a file keeps its bytes, and no backup is
        // made.
        if (folder)
            EXPECT_TRUE(fs::is_directory(s.config / "inside"));
        else
            EXPECT_EQ(test::readFile(s.config), before);
        EXPECT_FALSE(fs::exists(s.backup));
    }
}

// An entry naming a tool that is not there would start nothing in the
// assistant: neither the file nor the clipboard gets it.
TEST(AssistantRegistration, WithoutAnExecutableToolNothingIsWrittenOrCopied)
{
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> plant;
    };
    const Case cases[] = {
        {"no file", [](const fs::path& f) { fs::remove(f); }},
        {"not executable", [](const fs::path& f) { fs::permissions(f, fs::perms(0644)); }},
        {"a folder", [](const fs::path& f) {
             fs::remove(f);
             fs::create_directories(f);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Section s;
        s.install();
        const std::string original = R"({"mcpServers": {"notes": {"command": "/usr/bin/notes-mcp"}}})";
        test::writeFile(s.config, original);
        // Each case leaves the tool path as something other than an executable file.
        c.plant(s.tool);
        EXPECT_FALSE(s.tab->companionToolPresent());

        // That this version has no tool, with no path a user could not fill.
        const std::string detail = AppStrings::shared().text("settings.mcp.toolAbsent");
        EXPECT_EQ(s.tab->addToClaudeDesktop(),
                  (AssistantAlert{"settings.mcp.desktop.failed.title", "settings.mcp.desktop.failed.body", detail}));
        ASSERT_EQ(s.presented.size(), 1u);
        EXPECT_EQ(s.presented[0].second, AppStrings::shared().format("settings.mcp.desktop.failed.body", {detail}));
        // The body must not contain the tool's path, which the user could not act on.
        EXPECT_EQ(s.presented[0].second.find(s.tool.string()), std::string::npos);
        EXPECT_EQ(s.tab->assistantIntro(), detail);
        // The configuration keeps its original bytes, and no backup is made, because nothing was
        // about to be written.
        EXPECT_EQ(test::readFile(s.config), original);
        EXPECT_FALSE(fs::exists(s.backup));

        // Copying is refused as well: no clipboard write and no check mark.
        s.tab->copyClaudeCodeCommand();
        EXPECT_EQ(s.clipboard.writes, 0);
        EXPECT_FALSE(s.tab->mcpCommandCopied.copied.get());
    }
}

TEST(AssistantRegistration, WithoutClaudeDesktopAMissingToolStillSaysNotFound)
{
    Section s;
    fs::remove(s.tool);
    // The missing folder is checked before the tool, so the not-found alert wins.
    EXPECT_EQ(s.tab->addToClaudeDesktop(),
              (AssistantAlert{"settings.mcp.desktop.notFound.title", "settings.mcp.desktop.notFound.body", std::nullopt}));
    EXPECT_FALSE(fs::exists(s.claudeFolder));
}

TEST(AssistantRegistration, ToolPathWithSpacesStaysOneArgument)
{
    Section s;
    s.install();
    s.tool = s.placeTool("My Apps/ostrel/libexec/ostrel/ostrel");
    const std::string line = s.tab->claudeCodeCommand();
    // The path is wrapped in double quotes so its spaces do not split it into several words.
    EXPECT_EQ(line, "claude mcp add ostrel -- \"" + s.tool.string() + "\" mcp");
    // What a shell hands the assistant's command: the path is one word.
    const fs::path script = s.dir / "paste.sh";
    // The script defines claude as a shell function that prints each argument in brackets, then
    // runs the copied line, so the output shows how the shell split it.
    test::writeFile(script, "claude() { for a; do printf '[%s]\\n' \"$a\"; done; }\n" + line + "\n");
    FILE* shell = ::popen(("sh " + script.string()).c_str(), "r");
    ASSERT_NE(shell, nullptr);
    std::string out;
    char buffer[256];
    // fread returns 0 at end of output, which ends the loop.
    while (size_t n = fread(buffer, 1, sizeof buffer, shell))
        out.append(buffer, n);
    // pclose gives the shell's exit status, and 0 means the script ran through.
    EXPECT_EQ(::pclose(shell), 0);
    EXPECT_EQ(out, "[mcp]\n[add]\n[ostrel]\n[--]\n[" + s.tool.string() + "]\n[mcp]\n");

    EXPECT_EQ(s.tab->addToClaudeDesktop(), success);
    EXPECT_EQ(json::parse(test::readFile(s.config))["mcpServers"]["ostrel"]["command"], s.tool.string());
}

TEST(AssistantRegistration, CopyPutsExactlyTheLineOnTheClipboardAsPlainText)
{
    Section s;
    // Seeds the clipboard with both plain and RTF text, which counts as the first write.
    s.clipboard.setText("earlier", "{\\rtf1 earlier}");
    s.tab->copyClaudeCodeCommand();
    EXPECT_EQ(s.clipboard.plain, s.tab->claudeCodeCommand());
    // The copy goes through the plain-only call, so the earlier RTF is dropped, and the write
    // count of 2 is the seed plus the copy.
    EXPECT_FALSE(s.clipboard.rtf.has_value());
    EXPECT_EQ(s.clipboard.writes, 2);
}

TEST(AssistantRegistration, CheckMarkClearsOnePointFiveSecondsAfterTheFirstPress)
{
    Section s;
    auto& copied = s.tab->mcpCommandCopied.copied;
    s.tab->copyClaudeCodeCommand();
    EXPECT_TRUE(copied.get());
    // The mark stays on at 1499 ms and goes off at exactly 1500 ms.
    s.main.advance(std::chrono::milliseconds(1499));
    EXPECT_TRUE(copied.get());
    s.main.advance(std::chrono::milliseconds(1));
    EXPECT_FALSE(copied.get());

    // Pressed again at 0 s and 1.0 s: the first press's task ends the mark.
    s.tab->copyClaudeCodeCommand();
    s.main.advance(std::chrono::seconds(1));
    // A second press at 1.0 s does not push the end back: the first press's task at 1.5 s clears
    // the mark.
    s.tab->copyClaudeCodeCommand();
    EXPECT_TRUE(copied.get());
    s.main.advance(std::chrono::milliseconds(500));
    EXPECT_FALSE(copied.get());
    s.main.advance(std::chrono::seconds(1));
    EXPECT_FALSE(copied.get());
    // At 2.5 s the mark is still off and no clearing task is left queued.
    EXPECT_EQ(s.main.pending(), 0);
}

TEST(AssistantRegistration, ClearingDueAfterTheTabIsGoneTouchesNothing)
{
    Section s;
    s.tab->copyClaudeCodeCommand();
    s.tab.reset();
    // The clearing task still runs after the tab is destroyed (one task ran), and it must find
    // nothing left to touch.
    EXPECT_EQ(s.main.advanceSeconds(2), 1);
}

} // namespace
} // namespace ostrel
