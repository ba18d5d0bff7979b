/*
 * Tests moving session folders from one library root to another. LibraryMigrator::migrate walks
 * the old root, moves each folder that holds a meta.json, and returns a Report with the moved and
 * failed names. Tests use either the real file operations or CrossVolumeFiles. That subclass fails
 * every rename between different parent folders, so the migrator must copy; it can also fail the
 * nth copy and make a taken name look free. The checks cover same-root no-ops, name order,
 * numbered names on collision, the hidden partial name used while copying, removal of stale
 * partials, failures that keep the source whole, and a real cross-volume move.
 */
#include "OstrelCore/Library/LibraryMigrator.hpp"
#include "Support/TempEnvironment.hpp"

#include <gtest/gtest.h>

#include <regex>

#include <fcntl.h>
#include <sys/stat.h>

using namespace ostrel;
namespace fs = std::filesystem;
using Report = LibraryMigrator::Report;

namespace {

// Any folder holding a meta.json is treated as a session here, even with an empty JSON object;
// extra becomes the source.m4a content so a test can tell a moved copy from a kept one.
void makeSession(const fs::path& folder, const std::string& extra = "audio")
{
    test::writeFile(folder / "meta.json", "{}");
    test::writeFile(folder / "source.m4a", extra);
}

// Sorted, so assertions do not depend on the order the directory lists its entries.
std::vector<std::string> entries(const fs::path& folder)
{
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder))
        out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// Real operations, with renames between the two roots made to fail as if they
// were on different volumes, and an optional copy failure at the nth file.
class CrossVolumeFiles : public LibraryFileOperations {
public:
    // Compared after copies_ is pre-incremented, so 1 fails the first copyFile call and 2 the
    // second; 0 never matches because the counter is already 1 on the first call.
    int failCopyAt = 0; // 1-based; 0 never fails
    std::vector<std::pair<std::string, std::string>> renames;
    // With status reporting this path absent, only the no-replace rename itself can stop the
    // migrator from taking the name.
    std::optional<fs::path> hidden; // exists() says free although taken

    // Records each rename by leaf names. A rename between two different parents returns
    // cross_device_link, which makes moves between the roots look like different volumes. A rename
    // from a partial name inside the new root to its final name still reaches the real operation.
    std::error_code renameNoReplace(const fs::path& from, const fs::path& to) override
    {
        renames.emplace_back(from.filename().string(), to.filename().string());
        if (from.parent_path() != to.parent_path())
            return std::make_error_code(std::errc::cross_device_link);
        return LibraryFileOperations::renameNoReplace(from, to);
    }
    std::error_code copyFile(const fs::path& from, const fs::path& to, unsigned mode) override
    {
        if (++copies_ == failCopyAt)
            return std::make_error_code(std::errc::no_space_on_device);
        return LibraryFileOperations::copyFile(from, to, mode);
    }
    std::optional<Status> status(const fs::path& path) const override
    {
        if (hidden && path == *hidden)
            return std::nullopt;
        return LibraryFileOperations::status(path);
    }

private:
    int copies_ = 0;
};

// A symlink to the root, a path through .. and ., and the root itself all name the same folder, so
// migrate must return an empty Report and even the stale partial stays untouched.
TEST(LibraryMigrator, SameRootTouchesNothing)
{
    test::TempDir dir;
    makeSession(dir / "lib" / "s");
    fs::create_directories(dir / "lib" / ".s.partial-OLD");
    fs::create_directory_symlink(dir / "lib", dir / "link");
    fs::create_directories(dir / "other");
    for (const fs::path& other : {dir / "link", dir / "other" / ".." / "lib" / ".", dir / "lib"})
        EXPECT_EQ(LibraryMigrator::migrate(dir / "lib", other), Report{}) << other;
    EXPECT_EQ(entries(dir / "lib"), (std::vector<std::string>{".s.partial-OLD", "s"}));
    EXPECT_TRUE(LibraryMigrator::sameRoot(dir / "link", dir / "lib"));
    EXPECT_FALSE(LibraryMigrator::sameRoot(dir / "other", dir / "lib"));
}

// Only visible, non-symlink folders holding meta.json are moved; the moved list is in byte order,
// so "B-upper" comes ahead of "a-session".
TEST(LibraryMigrator, MovesSessionFoldersInOrderAndLeavesTheRest)
{
    test::TempDir dir;
    const fs::path oldRoot = dir / "old", newRoot = dir / "new";
    for (const char* name : {"b", "a-session", "c", "B-upper"})
        makeSession(oldRoot / name);
    test::writeFile(oldRoot / "plain.txt", "x");
    makeSession(oldRoot / ".hidden");
    fs::create_directories(oldRoot / "no-meta");
    fs::create_directory_symlink(oldRoot / "b", oldRoot / "a-link");
    fs::create_directories(newRoot);

    const Report report = LibraryMigrator::migrate(oldRoot, newRoot);
    EXPECT_EQ(report.moved, (std::vector<std::string>{"B-upper", "a-session", "b", "c"}));
    EXPECT_TRUE(report.failed.empty());
    EXPECT_EQ(entries(oldRoot), (std::vector<std::string>{".hidden", "a-link", "no-meta", "plain.txt"}));
    EXPECT_EQ(entries(newRoot), (std::vector<std::string>{"B-upper", "a-session", "b", "c"}));
    EXPECT_EQ(test::readFile(newRoot / "b" / "source.m4a"), "audio");
}

// x and x-2 are taken in the new root, so x lands as x-3. y looks free, but the no-replace rename
// into the existing empty y is refused and the next numbered name, y-2, is used; neither existing
// folder changes.
TEST(LibraryMigrator, TakenNamesGetANumberAndNothingIsOverwritten)
{
    test::TempDir dir;
    const fs::path oldRoot = dir / "old", newRoot = dir / "new";
    makeSession(oldRoot / "x", "moved");
    makeSession(oldRoot / "y", "moved");
    makeSession(newRoot / "x", "kept");
    fs::create_directories(newRoot / "x-2");
    fs::create_directories(newRoot / "y"); // empty: a plain rename would replace it

    // The file system is asked about "y" as if it were free: the move itself must refuse.
    CrossVolumeFiles files;
    files.hidden = newRoot / "y";
    const Report report = LibraryMigrator::migrate(oldRoot, newRoot, files);
    EXPECT_EQ(report.moved, (std::vector<std::string>{"x-3", "y-2"}));
    EXPECT_EQ(test::readFile(newRoot / "x" / "source.m4a"), "kept");
    EXPECT_EQ(test::readFile(newRoot / "x-3" / "source.m4a"), "moved");
    EXPECT_TRUE(fs::is_empty(newRoot / "y"));
    EXPECT_EQ(test::readFile(newRoot / "y-2" / "source.m4a"), "moved");
}

// renameNoReplace must fail with file_exists even when the target is an empty folder, which a
// plain POSIX rename would replace, and must leave the source as it was; into a free name it
// returns no error.
TEST(LibraryFileOperations, RenameNeverReplacesAnEmptyFolder)
{
    test::TempDir dir;
    fs::create_directories(dir / "a" / "inside");
    fs::create_directories(dir / "b");
    EXPECT_EQ(LibraryFileOperations::system().renameNoReplace(dir / "a", dir / "b"), std::errc::file_exists);
    EXPECT_TRUE(fs::exists(dir / "a" / "inside"));
    EXPECT_FALSE(LibraryFileOperations::system().renameNoReplace(dir / "a", dir / "c"));
    EXPECT_TRUE(fs::exists(dir / "c" / "inside"));
}

// The direct rename across roots fails as cross-device, so the folder is copied under a hidden
// name, a dot, the session name, ".partial-", and an upper-case version-4 UUID, and is then
// renamed into place; a half-written copy never carries the session's own name.
TEST(LibraryMigrator, CopyAcrossVolumesGoesThroughAHiddenPartialName)
{
    test::TempDir dir;
    const fs::path oldRoot = dir / "old", newRoot = dir / "new";
    makeSession(oldRoot / "s1");
    fs::create_directories(newRoot);
    CrossVolumeFiles files;
    const Report report = LibraryMigrator::migrate(oldRoot, newRoot, files);
    EXPECT_EQ(report.moved, std::vector<std::string>{"s1"});
    ASSERT_EQ(files.renames.size(), 2u);
    EXPECT_EQ(files.renames[0], (std::pair<std::string, std::string>{"s1", "s1"}));
    EXPECT_TRUE(std::regex_match(files.renames[1].first,
                                 std::regex(R"(\.s1\.partial-[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12})")))
        << files.renames[1].first;
    EXPECT_EQ(files.renames[1].second, "s1");
    EXPECT_EQ(entries(newRoot), std::vector<std::string>{"s1"});
    EXPECT_FALSE(fs::exists(oldRoot / "s1"));
}

// Before moving, hidden entries named like ".<name>.partial-..." are removed from the new root,
// files as well as folders; a visible name ending in .partial-1 and an ordinary hidden folder are
// kept.
TEST(LibraryMigrator, StalePartialsAreRemovedFirst)
{
    test::TempDir dir;
    const fs::path oldRoot = dir / "old", newRoot = dir / "new";
    makeSession(oldRoot / "s");
    makeSession(newRoot / ".s.partial-0A1B");
    fs::create_directories(newRoot / ".hidden");
    fs::create_directories(newRoot / "visible.partial-1");
    test::writeFile(newRoot / ".file.partial-2", "x");
    EXPECT_EQ(LibraryMigrator::migrate(oldRoot, newRoot).moved, std::vector<std::string>{"s"});
    EXPECT_EQ(entries(newRoot), (std::vector<std::string>{".hidden", "s", "visible.partial-1"}));
}

// failCopyAt = 2 fails the second file copy. "first" holds three files and is handled first, so
// the failure strikes inside it. Its partial copy is gone, its source stays whole, and the
// migrator still moves "second".
TEST(LibraryMigrator, CopyFailingHalfWayLeavesNothingBehind)
{
    test::TempDir dir;
    const fs::path oldRoot = dir / "old", newRoot = dir / "new";
    makeSession(oldRoot / "first");
    test::writeFile(oldRoot / "first" / "sub" / "transcript.json", "{}");
    makeSession(oldRoot / "second");
    fs::create_directories(newRoot);
    CrossVolumeFiles files;
    files.failCopyAt = 2;
    const Report report = LibraryMigrator::migrate(oldRoot, newRoot, files);
    EXPECT_EQ(report.failed, std::vector<std::string>{"first"});
    EXPECT_EQ(report.moved, std::vector<std::string>{"second"});
    EXPECT_EQ(entries(newRoot), std::vector<std::string>{"second"});
    EXPECT_EQ(test::readFile(oldRoot / "first" / "sub" / "transcript.json"), "{}");
    EXPECT_EQ(test::readFile(oldRoot / "first" / "source.m4a"), "audio");
}

// A missing new root fails every session and leaves the old root as it was. A folder holding a
// FIFO fails whole across volumes while its neighbour still moves. A missing old root gives an
// empty Report.
TEST(LibraryMigrator, SpecialFilesAndMissingRootsFailWithoutLoss)
{
    test::TempDir dir;
    const fs::path oldRoot = dir / "old";
    makeSession(oldRoot / "fifo-inside");
    ASSERT_EQ(::mkfifo((oldRoot / "fifo-inside" / "pipe").c_str(), 0600), 0);
    makeSession(oldRoot / "plain");

    const Report missing = LibraryMigrator::migrate(oldRoot, dir / "does-not-exist");
    EXPECT_EQ(missing.failed, (std::vector<std::string>{"fifo-inside", "plain"}));
    EXPECT_EQ(entries(oldRoot), (std::vector<std::string>{"fifo-inside", "plain"}));

    fs::create_directories(dir / "new");
    CrossVolumeFiles files;
    const Report report = LibraryMigrator::migrate(oldRoot, dir / "new", files);
    EXPECT_EQ(report.failed, std::vector<std::string>{"fifo-inside"});
    EXPECT_EQ(report.moved, std::vector<std::string>{"plain"});
    EXPECT_TRUE(fs::is_fifo(oldRoot / "fifo-inside" / "pipe"));
    EXPECT_EQ(entries(dir / "new"), std::vector<std::string>{"plain"});

    EXPECT_EQ(LibraryMigrator::migrate(dir / "nothing-here", dir / "new"), Report{});
    // A new root inside a session folder cannot receive that folder.
    makeSession(dir / "lib" / "outer");
    fs::create_directories(dir / "lib" / "outer" / "nested-root");
    EXPECT_EQ(LibraryMigrator::migrate(dir / "lib", dir / "lib" / "outer" / "nested-root").failed,
              std::vector<std::string>{"outer"});
}

// A real second volume: /dev/shm is tmpfs, the temporary folder usually is not.
TEST(LibraryMigrator, RealCrossVolumeMoveKeepsModesLinksAndTimes)
{
    // Skipped unless mkdtemp succeeds under /dev/shm and the two folders report different st_dev,
    // so the move really crosses devices and takes the copy path.
    test::TempDir dir;
    std::string pattern = "/dev/shm/ostrel-migrate.XXXXXX";
    if (!::mkdtemp(pattern.data()))
        GTEST_SKIP() << "no /dev/shm";
    const fs::path shm = pattern;
    // Removes the /dev/shm folder even when an assertion below returns early.
    struct Cleanup {
        fs::path p;
        ~Cleanup() { LibraryFileOperations::system().removeAll(p); }
    } cleanup{shm};
    struct stat sa {}, sb {};
    ::stat(dir.path().c_str(), &sa);
    ::stat(shm.c_str(), &sb);
    if (sa.st_dev == sb.st_dev)
        GTEST_SKIP() << "the temporary folder is on /dev/shm's volume";

    const fs::path oldRoot = dir / "old", session = oldRoot / "09.06.2026-14.05-call";
    makeSession(session);
    ::chmod((session / "source.m4a").c_str(), 0600);
    test::writeFile(session / "notes" / "shared.txt", "n");
    ::chmod((session / "notes" / "shared.txt").c_str(), 0644);
    ::chmod((session / "notes").c_str(), 0750);
    // One relative link and one absolute link pointing outside the session: both must arrive as
    // links with the same targets, not as copies of what they point to.
    fs::create_symlink("source.m4a", session / "inside-link");
    fs::create_symlink("/etc/passwd", session / "outside-link");
    // Fixed access and modification times on source.m4a; only the seconds of the modification time
    // are checked after the move.
    const struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
    ::utimensat(AT_FDCWD, (session / "source.m4a").c_str(), times, 0);

    const Report report = LibraryMigrator::migrate(oldRoot, shm);
    EXPECT_EQ(report.moved, std::vector<std::string>{"09.06.2026-14.05-call"});
    EXPECT_FALSE(fs::exists(session));
    const fs::path moved = shm / "09.06.2026-14.05-call";
    struct stat st {};
    ASSERT_EQ(::stat((moved / "source.m4a").c_str(), &st), 0);
    // Masking with 07777 compares the permission and special bits only, not the file type bits.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
    ASSERT_EQ(::stat((moved / "notes").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0750u);
    ASSERT_EQ(::stat((moved / "notes" / "shared.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(fs::read_symlink(moved / "inside-link"), "source.m4a");
    EXPECT_EQ(fs::read_symlink(moved / "outside-link"), "/etc/passwd");
    EXPECT_EQ(test::readFile(moved / "meta.json"), "{}");
}

} // namespace
