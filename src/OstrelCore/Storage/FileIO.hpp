// Small, careful file reads and writes shared by the session code: a read
// that never blocks on a special file and never loads more than a bound, a
// write that replaces a file atomically, and a lock both programs agree on.
#pragma once

#include "OstrelCore/Storage/UniqueFd.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <sys/stat.h>

namespace ostrel::FileIO {

// The whole file, when it is a regular file (symbolic links followed) of at
// most maxBytes bytes. Opens without blocking (a FIFO answers nothing at
// once) and never reads past the bound, even when the file grows meanwhile.
std::optional<std::string> readBounded(const std::filesystem::path& file, std::uint64_t maxBytes);

// readBounded in two steps, for readers that look at the file before reading
// it (a cache, a reason to give). The first opens without blocking and fills
// `status` from the open descriptor: an invalid descriptor, errno set, when
// either fails. The second reads what is left when `status` is a regular
// file of at most maxBytes, never past the bound.
UniqueFd openForReading(const std::filesystem::path& file, struct stat& status);
std::optional<std::string> readOpened(int fd, const struct stat& status, std::uint64_t maxBytes);
// Opens `file` read-only when it is a regular file (symbolic links followed):
// without blocking (a FIFO answers at once) and checked on the descriptor
// itself, so nothing swapped in later is read. `status` gets its fstat. An
// invalid descriptor with errno set when it cannot be opened, EINVAL when it
// is not a regular file (a directory, FIFO, socket or device) or is a file of
// the kernel's (procfs, sysfs and the like), whose size says nothing of what
// it serves: /proc/self/pagemap reports 0 bytes and serves hundreds of GB.
UniqueFd openRegularFile(const std::filesystem::path& file, struct stat* status = nullptr);

// Writes a temporary file in the same folder with the given mode, flushes it
// to disk, renames it over `file` and flushes the folder. A crash leaves the
// old file or the new one, never a truncated one. Throws OstrelError::storageFull
// when the disk or quota is full, else std::system_error. Sweeps stale
// temporaries from the folder first.
void writeAtomically(const std::filesystem::path& file, std::string_view bytes, unsigned mode = 0600);

// Writes all of `bytes` to `fd`, retrying interrupted and partial writes.
// False, with errno set, when a write fails.
bool writeAll(int fd, std::string_view bytes);

// Whether a name is one of writeAtomically's temporaries (".<name>.tmp-XXXXXX").
bool isTemporaryName(std::string_view name);
// Removes our own temporaries (".<name>.tmp-XXXXXX", regular files) older than
// `olderThan` from `folder`: what a writer killed mid-write left behind.
void removeStaleTemporaries(const std::filesystem::path& folder,
                            std::chrono::seconds olderThan = std::chrono::seconds(60));

// Opens `path` (open(2) flags, O_CLOEXEC added; `mode` for O_CREAT) and waits
// for an exclusive flock on it; closing the descriptor releases the lock. An
// invalid descriptor, with errno set, when either step fails.
UniqueFd lockedExclusively(const std::filesystem::path& path, int flags, unsigned mode = 0600);
// The same, giving up after `limit` (errno EWOULDBLOCK): a holder that is
// stopped or stuck keeps its lock for as long as it stays so.
UniqueFd lockedExclusively(const std::filesystem::path& path, int flags, unsigned mode,
                           std::chrono::milliseconds limit);

// When the file (not following a final link) was created, from statx. The
// file system may not record it; a recorded time of 0 also means unknown.
std::optional<std::chrono::system_clock::time_point> birthTime(const std::filesystem::path& file);
// The rule above on statx's answer: the mask says whether btime was filled in.
std::optional<std::chrono::system_clock::time_point> birthTimeFrom(bool reported, std::int64_t seconds,
                                                                   std::uint32_t nanoseconds);

} // namespace ostrel::FileIO
