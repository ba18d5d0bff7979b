/*
 * Tests that tell which open file a descriptor refers to and whether a process holds it, along
 * with the two parsers beneath that, one for a /proc fdinfo text and one for a mountinfo text. The
 * identity that ofDescriptor returns is compared by equality, so two descriptors of one file
 * compare equal, and holdsOpen takes a process id with such an identity. fdInfo gives a mount id
 * and an inode, and mountDevice turns a mount id into a device number, checked here against
 * makedev of the text's major:minor field.
 */
#include "OstrelPlatform/System/OpenFiles.hpp"
#include "Support/TempEnvironment.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <optional>
#include <string>

#include <fcntl.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ostrel {
namespace {

// A file this process opened is told as held by it and by no process that
// lacks it, once closed by none; another descriptor of the same file is the
// same file.
TEST(OpenFiles, TellsWhoHoldsAFileOpen)
{
    test::TempDir dir;
    const std::string path = (dir / "held").string();
    const int held = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(held, 0);
    const auto file = OpenFiles::ofDescriptor(held);
    ASSERT_TRUE(file.has_value());
    // An O_PATH descriptor opens nothing for reading or writing, yet it still names the same file,
    // so its identity must match the first one.
    const int again = ::open(path.c_str(), O_PATH | O_CLOEXEC);
    EXPECT_EQ(OpenFiles::ofDescriptor(again), file);
    ::close(again);
    const int other = ::open((dir / "other").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    EXPECT_NE(OpenFiles::ofDescriptor(other), file);
    ::close(other);

    EXPECT_TRUE(OpenFiles::holdsOpen(::getpid(), *file));
    // Two children: one keeps its copy of the descriptor, one closes it.
    int closed[2];
    // The pipe lets the parent wait until the dropper has closed its copy; without it, holdsOpen
    // could look at the dropper before that close happens.
    ASSERT_EQ(::pipe2(closed, O_CLOEXEC), 0);
    const pid_t keeper = ::fork();
    // The keeper inherits held across fork and only pauses, so it holds the file until it is
    // killed.
    if (keeper == 0) {
        for (;;)
            ::pause();
    }
    const pid_t dropper = ::fork();
    if (dropper == 0) {
        ::close(held);
        (void)!::write(closed[1], "x", 1);
        for (;;)
            ::pause();
    }
    ASSERT_GT(keeper, 0);
    ASSERT_GT(dropper, 0);
    char byte = 0;
    // Blocks until the dropper's byte arrives, and the dropper writes it only after its close.
    EXPECT_EQ(::read(closed[0], &byte, 1), 1);
    EXPECT_TRUE(OpenFiles::holdsOpen(keeper, *file));
    EXPECT_FALSE(OpenFiles::holdsOpen(dropper, *file));
    // Each child is killed and reaped before the last checks, so the keeper's id no longer names a
    // live process.
    for (const pid_t child : {keeper, dropper}) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    }
    ::close(closed[0]);
    ::close(closed[1]);
    ::close(held);
    EXPECT_FALSE(OpenFiles::holdsOpen(::getpid(), *file));
    EXPECT_FALSE(OpenFiles::holdsOpen(keeper, *file)); // gone
}

TEST(OpenFiles, ReadsTheMountAndInodeOfAnFdInfoText)
{
    const struct {
        std::string text;
        std::optional<std::pair<int, std::uint64_t>> info;
    } rows[] = {
        {"pos:\t0\nflags:\t0100002\nmnt_id:\t23\nino:\t3\n", std::pair{23, 3}},
        {"pos:\t0\nflags:\t02\nmnt_id:\t1500\nino:\t18446744073709551615\nlock:\t1: FLOCK ADVISORY WRITE 7 00:1a:9 0 EOF\n",
         std::pair{1500, 18446744073709551615u}},
        // An inotify descriptor's watches name inodes of their own after the file's.
        {"pos:\t0\nflags:\t02000000\nmnt_id:\t16\nino:\t1057\ninotify wd:1 ino:2a sdev:2f mask:100 ignored_mask:0\n",
         std::pair{16, 1057}},
        {"pos:\t0\nflags:\t02\nmnt_id:\t23\n", std::nullopt}, // a kernel before 5.14
        {"pos:\t0\nflags:\t02\nmnt_id:\tx\nino:\t3\n", std::nullopt},
        {"mnt_id:\t23\nino:\t3x\n", std::nullopt},
        {"mnt_id:\t23\nino:\t-3\n", std::nullopt},
        {"", std::nullopt},
    };
    // When the text lacks an ino line or a number is malformed, both the result and the
    // expectation are empty; ino accepts the full unsigned 64-bit range.
    for (const auto& row : rows) {
        const auto info = OpenFiles::fdInfo(row.text);
        ASSERT_EQ(info.has_value(), row.info.has_value()) << row.text;
        if (info) {
            EXPECT_EQ(info->mountId, row.info->first) << row.text;
            EXPECT_EQ(info->inode, row.info->second) << row.text;
        }
    }
}

TEST(OpenFiles, FindsAMountsDeviceInAMountInfoText)
{
    const std::string mounts = "21 27 0:20 / /proc rw,relatime - proc proc rw\n"
                               "230 27 0:48 /@home /home rw,relatime - btrfs /dev/sda2 rw,subvol=/@home\n"
                               "31 27 259:3 / /boot rw - ext4 /dev/nvme0n1p3 rw\n"
                               "garbage\n"
                               "40 27 x:3 / /x rw - ext4 /dev/x rw\n";
    const struct {
        int mountId;
        std::optional<std::uint64_t> device;
    } rows[] = {
        {21, makedev(0, 20)}, {230, makedev(0, 48)}, {31, makedev(259, 3)},
        {2, std::nullopt},  // a prefix of another id
        {40, std::nullopt}, // its device does not read
        {99, std::nullopt},
    };
    // Id 2 must not match 21 or 230 by prefix; 40 is present but "x:3" reads as no device, so it
    // gives nothing, like the absent 99.
    for (const auto& row : rows)
        EXPECT_EQ(OpenFiles::mountDevice(mounts, row.mountId), row.device) << row.mountId;
}

} // namespace
} // namespace ostrel
