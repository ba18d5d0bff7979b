/*
 * Registers the companion command in the desktop assistant's JSON configuration file. add checks
 * that the file's folder exists, reads any current file along with its mode, and asks
 * MCPActivation for the merged contents. It then keeps a one-time backup of non-empty prior
 * contents and writes the result atomically, with the prior mode, at the end of any symlink chain.
 * Read and write errors surface as std::system_error, and only the backup's failures are logged
 * and absorbed.
 */
#include "OstrelCore/MCP/ClaudeDesktopRegistration.hpp"

#include "OstrelCore/Logging/OstrelLog.hpp"
#include "OstrelCore/MCP/MCPActivation.hpp"
#include "OstrelCore/Storage/FileIO.hpp"
#include "OstrelCore/Storage/UniqueFd.hpp"

#include <cerrno>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace ostrel::ClaudeDesktopRegistration {
namespace {

constexpr mode_t kDefaultMode = 0600;

[[noreturn]] void fail(int error, const std::string& what)
{
    throw std::system_error(error, std::generic_category(), what);
}

struct Existing {
    std::optional<std::string> bytes;
    mode_t mode = kDefaultMode;
};

Existing readExisting(const fs::path& file)
{
    // Non-blocking so that a FIFO planted at the path cannot hang the caller.
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    // A missing file is not an error: bytes stay empty and the mode stays 0600.
    if (fd.get() < 0) {
        if (errno == ENOENT)
            return {};
        fail(errno, "cannot open " + file.string());
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        fail(errno, "cannot inspect " + file.string());
    // This also rejects a FIFO that the non-blocking open let through.
    if (!S_ISREG(st.st_mode))
        fail(S_ISDIR(st.st_mode) ? EISDIR : EINVAL, "not a regular file: " + file.string());
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            fail(errno, "cannot read " + file.string());
        if (n == 0)
            break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    // Only permission bits are kept, so setuid, setgid and sticky bits never reach the new file or
    // the backup.
    return {std::move(bytes), st.st_mode & 0777};
}

void writeAll(int fd, const std::string& bytes, const fs::path& file)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            fail(errno, "cannot write " + file.string());
        done += static_cast<std::size_t>(n);
    }
}

// The file a chain of symlinks ends at (which need not exist yet).
fs::path resolveLinks(fs::path file)
{
    for (int hops = 0; hops < 40; ++hops) {
        std::error_code ec;
        // A status error counts as not a link, so the path is used as it stands.
        if (!fs::is_symlink(fs::symlink_status(file, ec)))
            return file;
        const fs::path next = fs::read_symlink(file, ec);
        if (ec)
            fail(ec.value(), "cannot follow " + file.string());
        // A relative target is read against the link's own folder.
        file = next.is_absolute() ? next : file.parent_path() / next;
    }
    fail(ELOOP, "too many symlinks at " + file.string());
}

// Created once, never overwritten; O_EXCL|O_NOFOLLOW so nothing planted there
// is written through. A failure only costs the backup.
std::optional<fs::path> makeBackup(const fs::path& configFile, const std::string& bytes, mode_t mode)
{
    const fs::path backup = backupPath(configFile);
    UniqueFd fd(::open(backup.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (fd.get() < 0) {
        // An existing backup is left as it is, with no log line.
        if (errno != EEXIST)
            ostrelLog("mcp: backup of the Claude Desktop configuration failed: " + std::string(std::strerror(errno)));
        return std::nullopt;
    }
    try {
        // The mode is set again because the process umask may have narrowed the mode given to
        // open.
        if (::fchmod(fd.get(), mode) != 0)
            fail(errno, "cannot set the mode of " + backup.string());
        writeAll(fd.get(), bytes, backup);
        // Closed here so that a failing close (a lost write) is seen.
        if (::close(fd.release()) != 0)
            fail(errno, "cannot write " + backup.string());
    } catch (const std::system_error& e) {
        ::unlink(backup.c_str());
        ostrelLog("mcp: backup of the Claude Desktop configuration failed: " + std::string(e.what()));
        return std::nullopt;
    }
    return backup;
}

} // namespace

fs::path backupPath(const fs::path& configFile)
{
    fs::path backup = configFile;
    backup += ".ostrel-backup";
    return backup;
}

Result add(const fs::path& configFile, const std::string& cliPath)
{
    std::error_code ec;
    // An absent folder is taken as the assistant not being installed, and nothing is read or
    // written.
    if (!fs::is_directory(configFile.parent_path(), ec))
        return {Outcome::assistantNotInstalled, {}, std::nullopt};

    const Existing existing = readExisting(configFile);
    Result result;
    result.contents = MCPActivation::mergedClaudeDesktopConfig(existing.bytes, cliPath);
    // An empty or missing file has nothing worth keeping, so no backup is made.
    if (existing.bytes && !existing.bytes->empty())
        result.backup = makeBackup(configFile, *existing.bytes, existing.mode);
    // Writing at the resolved target leaves a symlinked configuration file as a link.
    FileIO::writeAtomically(resolveLinks(configFile), result.contents, existing.mode);
    ostrelLog("mcp: registered the companion tool in the Claude Desktop configuration");
    return result;
}

} // namespace ostrel::ClaudeDesktopRegistration
