// Which file an open descriptor names, told from /proc without touching the
// file (a stat of a file on a hung network mount never returns): the inode
// number and the device of its file system as the kernel names them, the
// same pair /proc/locks names a locked file by. Used to tell the holder of
// the service socket's lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include <sys/types.h>

namespace ostrel::OpenFiles {

struct FileId {
    std::uint64_t device = 0; // the file system's, as mountinfo and /proc/locks tell it
    std::uint64_t inode = 0;
    bool operator==(const FileId&) const = default;
};

// The file descriptor `fd` of this process names; nothing when /proc cannot
// tell (a kernel before 5.14 has no inode in fdinfo).
std::optional<FileId> ofDescriptor(int fd);

// Whether process `pid` has `file` open (its own files only: another user's
// process is not ours to read).
bool holdsOpen(pid_t pid, const FileId& file);

// The mount id and the inode of a /proc/PID/fdinfo/N text.
struct FdInfo {
    int mountId = 0;
    std::uint64_t inode = 0;
};
std::optional<FdInfo> fdInfo(std::string_view text);
// The device (makedev of its "major:minor") of mount `mountId` in a
// /proc/PID/mountinfo text.
std::optional<std::uint64_t> mountDevice(std::string_view mountinfo, int mountId);

} // namespace ostrel::OpenFiles
