/*
 * Checks where the program keeps its files. A TempEnvironment supplies a throwaway home and root,
 * and each test changes environment variables or writes ~/.config/user-dirs.dirs before calling
 * Paths. The tests cover the XDG base variables with their home fallbacks, the documents folder
 * read from user-dirs.dirs, and the runtime folder. When XDG_RUNTIME_DIR is unset, the runtime
 * folder is created under TMPDIR and checked for ownership-style privacy before use.
 */
#include "OstrelCore/Storage/Paths.hpp"
#include "Support/TempEnvironment.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include <sys/stat.h>
#include <unistd.h>

using namespace ostrel;
namespace fs = std::filesystem;

namespace {

TEST(Paths, EveryPlaceFollowsItsXDGVariable)
{
    test::TempEnvironment env;
    const fs::path h = env.home();
    // Each location is expected at its XDG default beneath the fake home. The runtime entries are
    // the exception and sit under the environment's root.
    EXPECT_EQ(Paths::home(), h);
    EXPECT_EQ(Paths::configDir(), h / ".config/ostrel");
    EXPECT_EQ(Paths::userDefaultsFile(), h / ".config/ostrel/com.vendrix.Ostrel.json");
    EXPECT_EQ(Paths::logsDir(), h / ".local/state/ostrel/logs");
    EXPECT_EQ(Paths::modelsDir(), h / ".local/share/ostrel/models");
    EXPECT_EQ(Paths::cacheDir(), h / ".cache/ostrel");
    EXPECT_EQ(Paths::defaultLibraryRoot(), h / "Documents/Ostrel");
    EXPECT_EQ(Paths::runtimeDir(), env.root() / "run");
    EXPECT_EQ(Paths::serviceSocket(), env.root() / "run/com.vendrix.OstrelService.sock");
}

// A relative value, an empty value and an unset variable all fall back to the home default rather
// than being used as written.
TEST(Paths, RelativeOrEmptyXDGValuesAreIgnored)
{
    test::TempEnvironment env;
    env.set("XDG_CONFIG_HOME", "relative/config");
    env.set("XDG_DATA_HOME", "");
    env.set("XDG_STATE_HOME", std::nullopt);
    EXPECT_EQ(Paths::configDir(), env.home() / ".config/ostrel");
    EXPECT_EQ(Paths::modelsDir(), env.home() / ".local/share/ostrel/models");
    EXPECT_EQ(Paths::logsDir(), env.home() / ".local/state/ostrel/logs");
}

TEST(Paths, LibraryRootUsesTheDocumentsFolderOfUserDirs)
{
    // "$HOME" in user-dirs.dirs expands to the fake home. Comment lines and other entries are
    // skipped. A relative XDG_DOCUMENTS_DIR is ignored, and the root falls back to
    // ~/Documents/Ostrel.
    const std::pair<const char*, std::string> table[] = {
        {"XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n", "home/Dokumente/Ostrel"},
        {"# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOCUMENTS_DIR=\"/srv/docs\"\n", "/srv/docs/Ostrel"},
        {"XDG_DOCUMENTS_DIR=\"relative\"\n", "home/Documents/Ostrel"},
    };
    for (const auto& [contents, expected] : table) {
        test::TempEnvironment env;
        test::writeFile(env.home() / ".config/user-dirs.dirs", contents);
        // Expected values without a leading slash are relative to the environment root. So
        // "home/Dokumente/Ostrel" names the Dokumente folder inside the fake home, while absolute
        // ones are compared as written.
        const fs::path want = expected[0] == '/' ? fs::path(expected) : env.root() / expected;
        EXPECT_EQ(Paths::defaultLibraryRoot(), want) << contents;
    }
}

TEST(Paths, RuntimeFallbackIsAPrivateFolderCheckedBeforeUse)
{
    test::TempEnvironment env;
    test::TempDir tmp;
    // With XDG_RUNTIME_DIR unset, the fallback is TMPDIR/ostrel-<uid>, created with mode 0700.
    env.set("XDG_RUNTIME_DIR", std::nullopt);
    env.set("TMPDIR", tmp.path().string());
    const fs::path expected = tmp / ("ostrel-" + std::to_string(getuid()));
    EXPECT_EQ(Paths::runtimeDir(), expected);
    struct stat st {};
    ASSERT_EQ(lstat(expected.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // Widening the folder to 0755 must make runtimeDir throw rather than reuse it.
    chmod(expected.c_str(), 0755);
    EXPECT_THROW(Paths::runtimeDir(), std::runtime_error);

    fs::remove(expected);
    fs::create_directory(tmp / "elsewhere");
    chmod((tmp / "elsewhere").c_str(), 0700);
    // A symlink in its place is refused even though it leads to a 0700 folder, so the name itself
    // has to be a real directory, as lstat sees it.
    fs::create_directory_symlink(tmp / "elsewhere", expected);
    EXPECT_THROW(Paths::runtimeDir(), std::runtime_error);
}

} // namespace
