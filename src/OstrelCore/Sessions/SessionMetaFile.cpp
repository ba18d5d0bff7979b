#include "OstrelCore/Sessions/SessionMetaFile.hpp"

#include "OstrelCore/Storage/FileIO.hpp"

#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace ostrel::SessionMetaFile {

namespace {

// flock on the session folder itself: writers in both programs agree on it
// without a lock file that could end up in the folder listing.
class FolderLock {
public:
    explicit FolderLock(const std::filesystem::path& folder)
        : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {
        if (fd_ < 0)
            throw std::system_error(errno, std::generic_category(), "cannot open session folder " + folder.string());
        while (::flock(fd_, LOCK_EX) != 0) {
            if (errno != EINTR) {
                const int saved = errno;
                ::close(fd_);
                throw std::system_error(saved, std::generic_category(), "cannot lock " + folder.string());
            }
        }
    }
    ~FolderLock() { ::close(fd_); } // closing releases the lock
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    int fd_;
};

} // namespace

std::optional<std::string> readBytes(const std::filesystem::path& folder)
{
    return FileIO::readBounded(folder / fileName, maxBytes);
}

SessionMeta read(const std::filesystem::path& folder)
{
    const auto bytes = readBytes(folder);
    if (!bytes)
        throw SessionMetaError("meta.json: cannot read " + (folder / fileName).string() +
                               " (missing, not a regular file, or over 1 MiB)");
    return SessionMeta::decode(*bytes);
}

void write(const std::filesystem::path& folder, const SessionMeta& meta)
{
    const std::string bytes = SessionMeta::encode(meta);
    const FolderLock lock(folder);
    FileIO::writeAtomically(folder / fileName, bytes);
}

SessionMeta update(const std::filesystem::path& folder, const std::function<void(SessionMeta&)>& change)
{
    const FolderLock lock(folder);
    SessionMeta meta = read(folder);
    change(meta);
    FileIO::writeAtomically(folder / fileName, SessionMeta::encode(meta));
    return meta;
}

} // namespace ostrel::SessionMetaFile
