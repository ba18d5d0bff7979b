/*
 * Reads and writes meta.json in a session folder through FileIO, serialising writers with an
 * exclusive lock held on a descriptor of the folder. update takes the lock before reading, so its
 * read-change-write cycle cannot interleave with another writer that also locks; write takes the
 * same lock for a whole new document. read takes no lock at all.
 */
#include "OstrelCore/Sessions/SessionMetaFile.hpp"

#include "OstrelCore/Storage/FileIO.hpp"

#include <cerrno>
#include <system_error>

#include <fcntl.h>

namespace ostrel::SessionMetaFile {

namespace {

// flock on the session folder itself: writers in both programs agree on it
// without a lock file that could end up in the folder listing.
UniqueFd lockFolder(const std::filesystem::path& folder)
{
    UniqueFd fd = FileIO::lockedExclusively(folder, O_RDONLY | O_DIRECTORY);
    if (fd.get() < 0)
        throw std::system_error(errno, std::generic_category(), "cannot lock session folder " + folder.string());
    return fd;
}

} // namespace

std::optional<std::string> readBytes(const std::filesystem::path& folder, std::uint64_t bound)
{
    return FileIO::readBounded(folder / fileName, bound);
}

SessionMeta read(const std::filesystem::path& folder, std::uint64_t bound)
{
    const auto bytes = readBytes(folder, bound);
    if (!bytes)
        throw SessionMetaError("meta.json: cannot read " + (folder / fileName).string() +
                               " (missing, not a regular file, or over " + std::to_string(bound) + " bytes)");
    return SessionMeta::decode(*bytes);
}

void write(const std::filesystem::path& folder, const SessionMeta& meta)
{
    // Encoding happens before the lock is taken, so the locked span covers only the write.
    const std::string bytes = SessionMeta::encode(meta);
    const UniqueFd lock = lockFolder(folder);
    FileIO::writeAtomically(folder / fileName, bytes);
}

SessionMeta update(const std::filesystem::path& folder, const std::function<void(SessionMeta&)>& change,
                   std::uint64_t bound)
{
    // The lock guard lives until return, spanning the read, the change and the write; if read or
    // change throws, the lock is released and nothing is written.
    const UniqueFd lock = lockFolder(folder);
    SessionMeta meta = read(folder, bound);
    change(meta);
    FileIO::writeAtomically(folder / fileName, SessionMeta::encode(meta));
    return meta;
}

} // namespace ostrel::SessionMetaFile
