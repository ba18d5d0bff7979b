/*
 * Low-level POSIX file helpers: bounded reads of regular files, atomic replacement through a
 * temporary file and rename, exclusive flock locks with or without a time limit, and birth times.
 * writeAtomically holds an ExitBarrier scope for the whole write and first sweeps old temporaries
 * that match isTemporaryName, the pattern it creates. Its failures go through throwErrno, which
 * maps a full disk or quota to OstrelError::storageFull. The read and lock helpers instead return
 * nothing or an invalid descriptor with errno set.
 */
#include "OstrelCore/Storage/FileIO.hpp"

#include "OstrelCore/Errors/OstrelError.hpp"
#include "OstrelCore/Logging/OstrelLog.hpp"
#include "OstrelCore/Storage/ExitBarrier.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace ostrel::FileIO {

namespace {

[[noreturn]] void throwErrno(const std::string& what)
{
    // errno is copied before logging can change it.
    const int error = errno;
    if (error == ENOSPC || error == EDQUOT) {
        // The one failure the user can act on gets its own code.
        ostrelLog("storage: " + what + ": " + std::strerror(error));
        throw OstrelError::storageFull();
    }
    throw std::system_error(error, std::generic_category(), what);
}

// The file systems through which the kernel serves its own state; none holds media.
bool onKernelFileSystem(int fd)
{
    struct statfs fs {};
    if (::fstatfs(fd, &fs) != 0)
        return false;
    switch (static_cast<unsigned long>(fs.f_type)) {
    case PROC_SUPER_MAGIC:
    case SYSFS_MAGIC:
    case DEBUGFS_MAGIC:
    case TRACEFS_MAGIC:
    case SECURITYFS_MAGIC:
    case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC:
        return true;
    default:
        return false;
    }
}

} // namespace

bool isTemporaryName(std::string_view name)
{
    constexpr std::string_view temporaryMark = ".tmp-";
    constexpr size_t temporarySuffix = 6; // mkostemp's XXXXXX
    const size_t tail = temporaryMark.size() + temporarySuffix;
    // For "meta.json" the temporary is ".meta.json.tmp-" plus six characters. The tail is 11
    // characters, so the name must be longer than 12 and start with a dot. Only the ".tmp-"
    // position is checked, not the six characters.
    return name.size() > tail + 1 && name.front() == '.'
           && name.substr(name.size() - tail, temporaryMark.size()) == temporaryMark;
}

void removeStaleTemporaries(const std::filesystem::path& folder, std::chrono::seconds olderThan)
{
    const UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0)
        return;
    // The stream gets its own duplicate descriptor, so dir stays open for fstatat and unlinkat;
    // closedir closes only the duplicate.
    DIR* listing = ::fdopendir(::dup(dir.get()));
    if (!listing)
        return;
    const auto now = std::chrono::system_clock::now();
    while (const dirent* entry = ::readdir(listing)) {
        if (!isTemporaryName(entry->d_name))
            continue;
        struct stat st {};
        // Symlinks, folders and other non-regular entries with a matching name are left alone.
        if (::fstatat(dir.get(), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
            continue;
        const auto modified = std::chrono::system_clock::from_time_t(st.st_mtim.tv_sec);
        if (now - modified >= olderThan) // left by a writer that was killed mid-write
            ::unlinkat(dir.get(), entry->d_name, 0);
    }
    ::closedir(listing);
}

UniqueFd openForReading(const std::filesystem::path& file, struct stat& status)
{
    // O_NONBLOCK keeps the open from hanging on a FIFO with no writer, and O_NOCTTY keeps a
    // terminal from becoming the controlling one.
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (fd.get() >= 0 && ::fstat(fd.get(), &status) != 0) {
        // Resetting fd closes it, which could change errno, so the fstat error is saved and
        // restored.
        const int error = errno;
        fd = UniqueFd();
        errno = error;
    }
    return fd;
}

std::optional<std::string> readOpened(int fd, const struct stat& status, std::uint64_t maxBytes)
{
    if (!S_ISREG(status.st_mode) || status.st_size < 0 || static_cast<std::uint64_t>(status.st_size) > maxBytes)
        return std::nullopt;
    std::string bytes;
    // One byte beyond the stated size lets the loop notice a file that grew after fstat.
    bytes.resize(static_cast<size_t>(status.st_size) + 1);
    size_t used = 0;
    while (true) {
        if (used == bytes.size()) {
            if (used > maxBytes)
                return std::nullopt; // grew past the bound while we read
            // Grows by doubling but never past maxBytes + 1, so a file longer than the bound is
            // caught without reading all of it.
            bytes.resize(std::min<std::uint64_t>(maxBytes + 1, used * 2 + 4096));
        }
        const ssize_t n = ::read(fd, bytes.data() + used, bytes.size() - used);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return std::nullopt;
        }
        if (n == 0)
            break;
        used += static_cast<size_t>(n);
    }
    if (used > maxBytes)
        return std::nullopt;
    bytes.resize(used);
    return bytes;
}

std::optional<std::string> readBounded(const std::filesystem::path& file, std::uint64_t maxBytes)
{
    struct stat st {};
    const UniqueFd fd = openForReading(file, st);
    if (fd.get() < 0)
        return std::nullopt;
    return readOpened(fd.get(), st, maxBytes);
}

UniqueFd openRegularFile(const std::filesystem::path& file, struct stat* status)
{
    struct stat st {};
    UniqueFd fd = openForReading(file, st);
    if (fd.get() < 0)
        return fd;
    // EINVAL tells the caller why an opened path was refused: it is not a regular file, or it lies
    // on a kernel file system such as proc or sysfs.
    if (!S_ISREG(st.st_mode) || onKernelFileSystem(fd.get())) {
        errno = EINVAL;
        return UniqueFd();
    }
    // Reads of a regular file never block anyway; clear the flag for what follows.
    ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
    if (status)
        *status = st;
    return fd;
}

bool writeAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // write may take fewer bytes than asked; the rest goes out on the next pass.
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

void writeAtomically(const std::filesystem::path& file, std::string_view bytes, unsigned mode)
{
    const ExitBarrier::Scope writing; // an exiting service waits for this write
    const auto folder = file.parent_path().empty() ? std::filesystem::path(".") : file.parent_path();
    removeStaleTemporaries(folder);
    // The leading dot hides the temporary, and the name matches isTemporaryName so that a later
    // sweep can remove it.
    std::string temp = (folder / ("." + file.filename().string() + ".tmp-XXXXXX")).string();
    UniqueFd fd(::mkostemp(temp.data(), O_CLOEXEC));
    if (fd.get() < 0)
        throwErrno("cannot create a temporary file next to " + file.string());
    const auto fail = [&](const std::string& what) {
        // unlink may change errno; restoring it lets throwErrno report the original failure.
        const int saved = errno;
        ::unlink(temp.c_str());
        errno = saved;
        throwErrno(what);
    };
    // mkostemp creates the file with mode 0600; the requested mode is set before any content is
    // written.
    if (::fchmod(fd.get(), mode) != 0)
        fail("cannot set the mode of " + temp);
    if (!writeAll(fd.get(), bytes))
        fail("cannot write " + temp);
    // The contents reach the disk before the rename, so the final name never points at an
    // unflushed file.
    if (::fsync(fd.get()) != 0)
        fail("cannot flush " + temp);
    if (::close(fd.release()) != 0)
        fail("cannot close " + temp);
    // rename replaces the target in one step, so readers see either the old file or the new one,
    // never a mix.
    if (::rename(temp.c_str(), file.c_str()) != 0)
        fail("cannot replace " + file.string());
    // The rename is durable only once the folder itself is flushed.
    const UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0)
        ::fsync(dir.get());
}

UniqueFd lockedExclusively(const std::filesystem::path& path, int flags, unsigned mode)
{
    UniqueFd fd(::open(path.c_str(), flags | O_CLOEXEC, mode));
    // The lock blocks until it is granted. Only EINTR retries; any other error drops the
    // descriptor and keeps errno.
    while (fd.get() >= 0 && ::flock(fd.get(), LOCK_EX) != 0) {
        if (errno != EINTR) {
            const int saved = errno;
            fd = UniqueFd();
            errno = saved;
        }
    }
    return fd;
}

UniqueFd lockedExclusively(const std::filesystem::path& path, int flags, unsigned mode,
                           std::chrono::milliseconds limit)
{
    UniqueFd fd(::open(path.c_str(), flags | O_CLOEXEC, mode));
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Tries without blocking every 10 ms until the deadline. On timeout the descriptor is dropped
    // and errno is EWOULDBLOCK.
    while (fd.get() >= 0 && ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR)
            continue;
        if (errno != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline) {
            const int saved = errno;
            fd = UniqueFd();
            errno = saved;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return fd;
}

std::optional<std::chrono::system_clock::time_point> birthTimeFrom(bool reported, std::int64_t seconds,
                                                                   std::uint32_t nanoseconds)
{
    // Zero seconds with zero nanoseconds is treated as no birth time, the same as an unreported
    // one.
    if (!reported || (seconds == 0 && nanoseconds == 0))
        return std::nullopt;
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::seconds(seconds) +
                                                                        std::chrono::nanoseconds(nanoseconds)));
}

std::optional<std::chrono::system_clock::time_point> birthTime(const std::filesystem::path& file)
{
    struct statx st {};
    if (::statx(AT_FDCWD, file.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &st) != 0)
        return std::nullopt;
    // The mask bit is clear when the file system does not record birth times; AT_SYMLINK_NOFOLLOW
    // gives a link's own time.
    return birthTimeFrom((st.stx_mask & STATX_BTIME) != 0, st.stx_btime.tv_sec, st.stx_btime.tv_nsec);
}

} // namespace ostrel::FileIO
