#include "OstrelCore/Errors/OstrelError.hpp"
#include "OstrelCore/Storage/FileIO.hpp"
#include "Support/TempEnvironment.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>

using namespace ostrel;
namespace fs = std::filesystem;

namespace {

TEST(FileIO, ReadBoundedAcceptsRegularFilesUpToTheBound)
{
    test::TempDir dir;
    test::writeFile(dir / "exact", std::string(1000, 'a'));
    test::writeFile(dir / "over", std::string(1001, 'a'));
    test::writeFile(dir / "empty", "");
    fs::create_symlink(dir / "exact", dir / "link");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    fs::create_directory(dir / "folder");

    EXPECT_EQ(FileIO::readBounded(dir / "exact", 1000), std::string(1000, 'a'));
    EXPECT_EQ(FileIO::readBounded(dir / "link", 1000), std::string(1000, 'a'));
    EXPECT_EQ(FileIO::readBounded(dir / "empty", 1000), "");
    EXPECT_FALSE(FileIO::readBounded(dir / "over", 1000));
    EXPECT_FALSE(FileIO::readBounded(dir / "fifo", 1000)) << "a FIFO answers nothing and does not block";
    EXPECT_FALSE(FileIO::readBounded(dir / "folder", 1000));
    EXPECT_FALSE(FileIO::readBounded(dir / "missing", 1000));
    EXPECT_FALSE(FileIO::readBounded("/dev/zero", 1000));
}

TEST(FileIO, WriteAtomicallyReplacesWithOwnerOnlyModeAndLeavesNoTemporary)
{
    test::TempDir dir;
    test::writeFile(dir / "doc.json", "old");
    FileIO::writeAtomically(dir / "doc.json", "new contents");
    EXPECT_EQ(test::readFile(dir / "doc.json"), "new contents");
    struct stat st {};
    ASSERT_EQ(::stat((dir / "doc.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);

    EXPECT_THROW(FileIO::writeAtomically(dir / "missing-folder" / "doc.json", "x"), std::system_error);
}

// Temporaries a killed writer left behind go at the next write in that folder,
// once older than a minute; fresh ones (a writer at work) and others' files stay.
TEST(FileIO, WriteAtomicallySweepsStaleTemporariesOfItsOwnNaming)
{
    test::TempDir dir;
    const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::minutes(5);
    const char* stale[] = {".transcript.md.txt.tmp-Ab3xYz", ".meta.json.tmp-000000"};
    const char* kept[] = {".keep.tmp-abc", "visible.tmp-ABCDEF", ".transcript.json.part-ABCDEF", "notes.txt"};
    for (const char* name : stale) {
        test::writeFile(dir / name, "half a transcript");
        fs::last_write_time(dir / name, old);
    }
    for (const char* name : kept) {
        test::writeFile(dir / name, "x");
        fs::last_write_time(dir / name, old);
    }
    test::writeFile(dir / ".meta.json.tmp-fresh1", "being written now");
    fs::create_directory(dir / ".folder.tmp-AAAAAA");
    fs::last_write_time(dir / ".folder.tmp-AAAAAA", old);

    FileIO::writeAtomically(dir / "transcript.md.txt", "text");
    for (const char* name : stale)
        EXPECT_FALSE(fs::exists(dir / name)) << name;
    for (const char* name : kept)
        EXPECT_TRUE(fs::exists(dir / name)) << name;
    EXPECT_TRUE(fs::exists(dir / ".meta.json.tmp-fresh1"));
    EXPECT_TRUE(fs::exists(dir / ".folder.tmp-AAAAAA"));
}

// A full disk reads as storage.full (the code the failure record carries),
// in a private mount namespace with a tiny tmpfs.
TEST(FileIODeathTest, AFullDiskIsStorageFull)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    test::TempDir dir;
    EXPECT_EXIT(
        {
            if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
                || ::mount("tmpfs", dir.path().c_str(), "tmpfs", 0, "size=64k") != 0)
                std::_Exit(2); // no right to mount here
            try {
                FileIO::writeAtomically(dir / "transcript.md.txt", std::string(1 << 20, 't'));
            } catch (const OstrelError& e) {
                std::_Exit(e.code() == "storage.full" && !fs::exists(dir / "transcript.md.txt") ? 0 : 3);
            } catch (...) {
                std::_Exit(4);
            }
            std::_Exit(5);
        },
        [](int status) { return WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 2); }, "");
}

// Files from outside are read only when they are regular files of a disk:
// what else the path names (a folder, a FIFO, a device, a file of procfs or
// sysfs, whose size says nothing of what it serves) is refused with EINVAL.
TEST(FileIO, OpenRegularFileRefusesWhatIsNoFileOfADisk)
{
    test::TempDir dir;
    test::writeFile(dir / "audio.wav", "bytes");
    fs::create_symlink(dir / "audio.wav", dir / "link.wav");
    fs::create_symlink("/proc/self/pagemap", dir / "pagemap.mp3");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    for (const char* name : {"audio.wav", "link.wav"}) {
        struct stat st {};
        EXPECT_GE(FileIO::openRegularFile(dir / name, &st).get(), 0) << name;
        EXPECT_EQ(st.st_size, 5) << name;
    }
    std::vector<fs::path> refused{dir.path(), dir / "fifo", "/dev/zero", dir / "pagemap.mp3", "/proc/self/status"};
    if (fs::exists("/sys/kernel/uevent_seqnum"))
        refused.push_back("/sys/kernel/uevent_seqnum");
    for (const fs::path& path : refused) {
        errno = 0;
        EXPECT_LT(FileIO::openRegularFile(path).get(), 0) << path;
        EXPECT_EQ(errno, EINVAL) << path;
    }
}

// A lock whose holder is stopped (or stuck) is given up on after the limit,
// with EWOULDBLOCK; once free it is had at once.
TEST(FileIO, ABoundedLockGivesUpOnAHolderThatKeepsIt)
{
    test::TempDir dir;
    const fs::path lockFile = dir / "record.lock";
    {
        const UniqueFd holder = FileIO::lockedExclusively(lockFile, O_RDWR | O_CREAT);
        ASSERT_GE(holder.get(), 0);
        errno = 0;
        EXPECT_LT(FileIO::lockedExclusively(lockFile, O_RDWR, 0600, std::chrono::milliseconds(50)).get(), 0);
        EXPECT_EQ(errno, EWOULDBLOCK);
    }
    EXPECT_GE(FileIO::lockedExclusively(lockFile, O_RDWR, 0600, std::chrono::milliseconds(0)).get(), 0);
    errno = 0;
    EXPECT_LT(FileIO::lockedExclusively(dir / "missing" / "x.lock", O_RDWR, 0600, std::chrono::seconds(5)).get(), 0);
    EXPECT_EQ(errno, ENOENT) << "a lock file that cannot be opened fails at once";
}

} // namespace
