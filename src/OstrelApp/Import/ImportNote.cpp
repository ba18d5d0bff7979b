#include "OstrelApp/Import/ImportNote.hpp"

#include "OstrelApp/HandoverRecord.hpp"
#include "OstrelCore/Logging/OstrelLog.hpp"
#include "OstrelCore/Sessions/SessionKind.hpp"
#include "OstrelCore/Sessions/SessionMetaFile.hpp"
#include "OstrelCore/Sessions/SessionPathBuilder.hpp"
#include "OstrelCore/Storage/FileIO.hpp"

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ostrel {

namespace fs = std::filesystem;

namespace {

// "file://", every byte of the longest path encoded, the newline.
constexpr std::uint64_t maxNoteBytes = 7 + 3 * HandoverRecord::maxPathBytes + 1;

std::vector<std::string> namesIn(const fs::path& folder)
{
    std::vector<std::string> names;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        names.push_back(it->path().filename().string());
    return names;
}

// What an import writes into its folder before its meta.json: the copy
// ("source." and the extension as written, which has no point of its own)
// and meta.json's temporaries.
bool copyOfImport(const std::string& name)
{
    constexpr std::string_view copy = "source.";
    return name.starts_with(copy) && name.find('.', copy.size()) == std::string::npos;
}

bool hasMeta(const fs::path& folder)
{
    struct stat st {};
    return ::lstat((folder / SessionMetaFile::fileName).c_str(), &st) == 0;
}

bool namedAsImports(const std::string& name)
{
    return SessionPathBuilder::namesKind(name, SessionKinds::rawValue(SessionKind::dropped));
}

// Whether an import whose note was never written left this folder: no
// meta.json, and nothing in it but meta.json's temporaries. Audio without a
// note is not known for an import's: a session whose audio came before its
// meta.json (a sync, a restore) looks the same, and stays.
bool leftByImport(const fs::path& folder)
{
    if (hasMeta(folder))
        return false;
    for (const std::string& name : namesIn(folder)) {
        struct stat st {};
        if (!FileIO::isTemporaryName(name) || ::lstat((folder / name).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            return false;
    }
    return true;
}

// What the import wrote goes (its copy only where its note says the folder
// is its own), its note last, then the folder; anything else in it stays,
// and the folder with it.
bool removeImport(const fs::path& folder, bool noted)
{
    for (const std::string& name : namesIn(folder)) {
        const bool written = FileIO::isTemporaryName(name) || (noted && copyOfImport(name));
        if (written && ::unlink((folder / name).c_str()) != 0 && errno != ENOENT)
            ostrelLog("library: cannot remove " + (folder / name).string() + ": " + std::strerror(errno));
    }
    if (noted && ::unlink((folder / ImportNote::fileName).c_str()) != 0 && errno != ENOENT)
        ostrelLog("library: cannot remove " + (folder / ImportNote::fileName).string() + ": " + std::strerror(errno));
    if (::rmdir(folder.c_str()) != 0) {
        ostrelLog("library: cannot remove the unfinished import " + folder.string() + ": " + std::strerror(errno));
        return false;
    }
    ostrelLog("library: removed " + folder.string() + ", an import an earlier run left unfinished");
    return true;
}

} // namespace

ImportNote ImportNote::write(const Path& folder, const Path& file)
{
    const Path note = folder / fileName;
    UniqueFd fd(::open(note.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.get() < 0)
        throw std::system_error(errno, std::generic_category(), "cannot create " + note.string());
    // Taken at once: the file is new, and a sweep that opened it meanwhile
    // would take the folder for a dead import's.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 || !FileIO::writeAll(fd.get(), HandoverRecord::fileUri(file) + "\n")) {
        const int error = errno;
        ::unlink(note.c_str());
        throw std::system_error(error, std::generic_category(), "cannot write " + note.string());
    }
    return ImportNote(note, std::move(fd));
}

void ImportNote::remove()
{
    if (lock_.get() < 0)
        return;
    // Unlinked while still locked: a sweep never takes a live note for a dead one.
    if (::unlink(note_.c_str()) != 0 && errno != ENOENT)
        ostrelLog("library: cannot remove " + note_.string() + ": " + std::strerror(errno));
    lock_ = UniqueFd();
}

std::optional<ImportNote::Path> ImportNote::parse(std::string_view bytes)
{
    if (bytes.ends_with('\n'))
        bytes.remove_suffix(1);
    return HandoverRecord::fileOfUri(bytes);
}

ImportNote::Swept ImportNote::sweep(const Path& root, const std::function<bool(const Path& file)>& settle,
                                   std::stop_token stop)
{
    Swept swept;
    for (const std::string& name : namesIn(root)) {
        if (stop.stop_requested())
            break;
        // Imports name their folders so: other sessions cost no look at all.
        const Path folder = root / name;
        struct stat st {};
        if (!namedAsImports(name) || ::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            continue;
        if (::lstat((folder / fileName).c_str(), &st) != 0) {
            if (errno == ENOENT && leftByImport(folder) && removeImport(folder, false))
                swept.removed.push_back(folder);
            continue;
        }
        const UniqueFd note(::open((folder / fileName).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        // Held: an import runs there (in another process).
        if (note.get() < 0 || ::fstat(note.get(), &st) != 0 || !S_ISREG(st.st_mode)
            || ::flock(note.get(), LOCK_EX | LOCK_NB) != 0)
            continue;
        const auto bytes = FileIO::readOpened(note.get(), st, maxNoteBytes);
        const auto file = bytes ? parse(*bytes) : std::nullopt;
        if (!hasMeta(folder)) {
            if (removeImport(folder, true))
                swept.removed.push_back(folder);
            // Its note gone, nothing else says the file was asked for: it is
            // imported again.
            if (file && ::lstat((folder / fileName).c_str(), &st) != 0 && errno == ENOENT) {
                ostrelLog("library: " + file->string()
                          + " was being imported when an earlier run ended; importing it again");
                swept.unfinished.push_back(*file);
            }
            continue;
        }
        if (file)
            ostrelLog("library: " + file->string() + " became the session " + folder.string()
                      + " in an earlier run, which ended before it was settled");
        if ((!file || !settle || settle(*file)) && ::unlink((folder / fileName).c_str()) != 0 && errno != ENOENT)
            ostrelLog("library: cannot remove " + (folder / fileName).string() + ": " + std::strerror(errno));
    }
    return swept;
}

} // namespace ostrel
