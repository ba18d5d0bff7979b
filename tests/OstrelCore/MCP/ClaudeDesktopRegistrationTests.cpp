/*
 * Checks how ClaudeDesktopRegistration::add writes the ostrel server entry into the desktop
 * assistant's JSON config under a temporary home: when it refuses, when it backs up the earlier
 * file, which modes files keep, and how symlinks are followed. Each test gets its own
 * TempEnvironment, so the folder, config and backup paths are derived fresh from that home. add
 * returns an outcome, the written contents and an optional backup path, and the tests compare each
 * of these with what is on disk. MCPActivation supplies MergeError for the invalid-JSON case.
 */
#include "OstrelCore/MCP/ClaudeDesktopRegistration.hpp"

#include "OstrelCore/MCP/MCPActivation.hpp"
#include "OstrelCore/Storage/Paths.hpp"
#include "Support/TempEnvironment.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

using namespace ostrel;
using json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Only written into the config as the server command; nothing here creates or runs it.
constexpr const char* kTool = "/usr/libexec/ostrel/ostrel";

// Masks to the permission bits, so file-type bits never spoil a comparison like 0600; a failed
// stat records a test failure and, with st zeroed, returns 0.
mode_t modeOf(const fs::path& p)
{
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0);
    return st.st_mode & 0777;
}

// Sorted so that comparisons do not depend on directory order; used to prove that no backup or
// temporary file was left beside the config.
std::vector<std::string> entries(const fs::path& dir)
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Fields initialise in declaration order, so folder needs env first; backup is whatever name the
// class derives from config, and the next test pins its suffix.
class ClaudeDesktopRegistrationTest : public ::testing::Test {
protected:
    test::TempEnvironment env;
    fs::path folder = env.home() / ".config" / "Claude";
    fs::path config = folder / "claude_desktop_config.json";
    fs::path backup = ClaudeDesktopRegistration::backupPath(config);
};

TEST_F(ClaudeDesktopRegistrationTest, ConfigFileFollowsXDGConfigHome)
{
    EXPECT_EQ(Paths::claudeDesktopConfigFile(), config);
    EXPECT_EQ(backup.filename(), "claude_desktop_config.json.ostrel-backup");
}

TEST_F(ClaudeDesktopRegistrationTest, MissingFolderMeansNotInstalledAndWritesNothing)
{
    // With no config folder the assistant counts as not installed, and add must not create the
    // folder.
    const auto result = ClaudeDesktopRegistration::add(config, kTool);
    EXPECT_EQ(result.outcome, ClaudeDesktopRegistration::Outcome::assistantNotInstalled);
    EXPECT_FALSE(fs::exists(folder));
}

TEST_F(ClaudeDesktopRegistrationTest, FirstAddWithoutFileWritesPrivateFileWithoutBackup)
{
    fs::create_directories(folder);
    const auto result = ClaudeDesktopRegistration::add(config, kTool);
    EXPECT_EQ(result.outcome, ClaudeDesktopRegistration::Outcome::registered);
    EXPECT_FALSE(result.backup);
    EXPECT_EQ(test::readFile(config), result.contents);
    EXPECT_EQ(json::parse(result.contents)["mcpServers"]["ostrel"]["command"], kTool);
    EXPECT_EQ(modeOf(config), 0600u);
    // Only the config may remain: a missing file leaves nothing to back up, and no temporary file
    // may be left behind.
    EXPECT_EQ(entries(folder), std::vector<std::string>{"claude_desktop_config.json"});

    // A later add backs up the file the first one wrote.
    const auto again = ClaudeDesktopRegistration::add(config, "/other/ostrel");
    ASSERT_TRUE(again.backup);
    EXPECT_EQ(test::readFile(backup), result.contents);
}

TEST_F(ClaudeDesktopRegistrationTest, BackupIsMadeOnceWithTheOriginalMode)
{
    fs::create_directories(folder);
    const std::string original = R"({"theme":"dark","mcpServers":{"files":{"command":"/bin/files"}}})";
    test::writeFile(config, original);
    ::chmod(config.c_str(), 0640);

    // The backup copies both the original bytes and the 0640 mode; the rewritten config also keeps
    // 0640 instead of the 0600 used for new files, and other settings and servers survive the
    // merge.
    const auto first = ClaudeDesktopRegistration::add(config, kTool);
    ASSERT_TRUE(first.backup);
    EXPECT_EQ(*first.backup, backup);
    EXPECT_EQ(test::readFile(backup), original);
    EXPECT_EQ(modeOf(backup), 0640u);
    EXPECT_EQ(modeOf(config), 0640u);
    const auto merged = json::parse(test::readFile(config));
    EXPECT_EQ(merged["theme"], "dark");
    EXPECT_EQ(merged["mcpServers"]["files"]["command"], "/bin/files");

    // A backup already exists, so the second add makes none, and the backup still holds the
    // original rather than the first merge.
    const auto second = ClaudeDesktopRegistration::add(config, kTool);
    EXPECT_FALSE(second.backup);
    EXPECT_EQ(test::readFile(backup), original);
    EXPECT_EQ(test::readFile(config), first.contents);
}

TEST_F(ClaudeDesktopRegistrationTest, EmptyFileGetsNoBackup)
{
    fs::create_directories(folder);
    // An empty file has nothing worth keeping, so it is treated like a missing one: no backup.
    test::writeFile(config, "");
    const auto result = ClaudeDesktopRegistration::add(config, kTool);
    EXPECT_FALSE(result.backup);
    EXPECT_FALSE(fs::exists(backup));
    EXPECT_EQ(test::readFile(config), result.contents);
}

TEST_F(ClaudeDesktopRegistrationTest, InvalidJSONIsLeftAloneWithoutBackup)
{
    fs::create_directories(folder);
    test::writeFile(config, "{broken");
    // The merge rejects the file before anything is written, so the file keeps its bytes and no
    // backup appears.
    EXPECT_THROW(ClaudeDesktopRegistration::add(config, kTool), MCPActivation::MergeError);
    EXPECT_EQ(test::readFile(config), "{broken");
    EXPECT_EQ(entries(folder), std::vector<std::string>{"claude_desktop_config.json"});
}

TEST_F(ClaudeDesktopRegistrationTest, UnreadableConfigFailsAndWritesNothing)
{
    // Tests run as root, so a folder in the file's place stands for an unreadable file.
    fs::create_directories(config);
    EXPECT_THROW(ClaudeDesktopRegistration::add(config, kTool), std::system_error);
    EXPECT_TRUE(fs::is_directory(config));
    EXPECT_TRUE(fs::is_empty(config));
    EXPECT_EQ(entries(folder), std::vector<std::string>{"claude_desktop_config.json"});

    fs::remove(config);
    // A FIFO cannot be read as a regular file either; add must throw rather than wait for a writer
    // or create anything.
    ASSERT_EQ(::mkfifo(config.c_str(), 0600), 0);
    EXPECT_THROW(ClaudeDesktopRegistration::add(config, kTool), std::system_error);
    EXPECT_EQ(entries(folder), std::vector<std::string>{"claude_desktop_config.json"});
}

TEST_F(ClaudeDesktopRegistrationTest, SymlinkedConfigIsReplacedAtItsTarget)
{
    fs::create_directories(folder);
    const fs::path dotfiles = env.root() / "dotfiles";
    fs::create_directories(dotfiles);
    test::writeFile(dotfiles / "claude.json", R"({"keep":1})");
    ::chmod((dotfiles / "claude.json").c_str(), 0644);
    // Relative target, resolved from the config's folder three levels up.
    fs::create_symlink("../../../dotfiles/claude.json", config);

    const auto result = ClaudeDesktopRegistration::add(config, kTool);
    // The link itself stays, and the target is rewritten in place with its 0644 mode; the backup
    // holds the target's old content, and nothing extra appears beside the target.
    EXPECT_TRUE(fs::is_symlink(config));
    EXPECT_EQ(json::parse(test::readFile(dotfiles / "claude.json"))["keep"], 1);
    EXPECT_EQ(test::readFile(dotfiles / "claude.json"), result.contents);
    EXPECT_EQ(modeOf(dotfiles / "claude.json"), 0644u);
    EXPECT_EQ(test::readFile(backup), R"({"keep":1})");
    EXPECT_EQ(entries(dotfiles), std::vector<std::string>{"claude.json"});
}

TEST_F(ClaudeDesktopRegistrationTest, DanglingSymlinkCreatesItsTarget)
{
    fs::create_directories(folder);
    const fs::path target = env.root() / "target.json";
    // The link points at a file that does not exist yet; add creates it with the new-file mode
    // 0600 and keeps the link.
    fs::create_symlink(target, config);
    ClaudeDesktopRegistration::add(config, kTool);
    EXPECT_TRUE(fs::is_symlink(config));
    EXPECT_EQ(json::parse(test::readFile(target))["mcpServers"]["ostrel"]["args"][0], "mcp");
    EXPECT_EQ(modeOf(target), 0600u);
}

TEST_F(ClaudeDesktopRegistrationTest, PlantedBackupSymlinkIsNeverWrittenThrough)
{
    fs::create_directories(folder);
    test::writeFile(config, R"({"a":1})");
    const fs::path victim = env.root() / "victim";
    test::writeFile(victim, "precious");
    // A symlink already occupies the backup name: add neither writes through it nor reports a
    // backup, yet still updates the config.
    fs::create_symlink(victim, backup);
    const auto result = ClaudeDesktopRegistration::add(config, kTool);
    EXPECT_FALSE(result.backup);
    EXPECT_EQ(test::readFile(victim), "precious");
    EXPECT_EQ(test::readFile(config), result.contents);
}

} // namespace
