/*
 * Streams an xz-compressed tar through libarchive and recreates it below `into` one entry at a
 * time. Each header is checked before anything touches disk: compression filter, entry count, path
 * segments, link and file type, and declared size. ensureParents then builds the folder chain, and
 * the entry becomes a folder or a file written by writeFile. `total` is shared across all entries,
 * so the byte limit covers the whole archive. It is checked against each declared size and again
 * as data arrives. Every failure throws Error through fail, and Reader frees the libarchive handle
 * on every path.
 */
#include "OstrelPlatform/Archive/SafeArchive.hpp"

#include "OstrelCore/Storage/UniqueFd.hpp"

#include <cerrno>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace ostrel::SafeArchive {
namespace {

using Reader = std::unique_ptr<archive, decltype(&archive_read_free)>;

[[noreturn]] void fail(const std::string& what) { throw Error(what); }

std::string errnoText() { return std::strerror(errno); }

// `what`, with libarchive's text for the last error when it has one: some
// failures (a stream that ends inside a pax header) leave it null.
std::string withArchiveError(const std::string& what, archive* a)
{
    const char* text = archive_error_string(a);
    return text && *text ? what + ": " + text : what;
}

// The entry's path split into segments; a leading "./" is allowed (tar -C dir .).
std::vector<std::string> checkedSegments(const char* raw)
{
    // Both a null pathname and an empty one are refused.
    if (!raw || !*raw)
        fail("an entry has no name");
    std::string_view path(raw);
    if (path.front() == '/')
        fail("absolute path: " + std::string(path));
    std::vector<std::string> segments;
    size_t start = 0;
    // The `<=` also visits the segment after the last slash. For "./a//b/", the segments are ".",
    // "a", "", "b" and "", and only "a" and "b" are kept.
    while (start <= path.size()) {
        const size_t end = std::min(path.find('/', start), path.size());
        const std::string_view segment = path.substr(start, end - start);
        // ".." is refused anywhere in the path, even where the result would stay inside the
        // folder, e.g. "a/../b".
        if (segment == "..")
            fail("path leaves the folder: " + std::string(path));
        if (segment.find('\\') != std::string_view::npos)
            fail("backslash in path: " + std::string(path));
        if (!segment.empty() && segment != ".")
            segments.emplace_back(segment);
        start = end + 1;
    }
    return segments;
}

// Safe bits only: no setuid/setgid/sticky, no write for group or others.
mode_t safeMode(mode_t mode) { return mode & 0755; }

// Creates the parent folders of `segments` below `into` (they were made by
// this unpacker or not at all: an existing non-folder is an error).
fs::path ensureParents(const fs::path& into, const std::vector<std::string>& segments)
{
    // For segments {"a","b","f.txt"}, this creates into/a and into/a/b and returns into/a/b/f.txt.
    // The caller guarantees that segments is non-empty.
    fs::path at = into;
    for (size_t i = 0; i + 1 < segments.size(); ++i) {
        at /= segments[i];
        if (::mkdir(at.c_str(), 0755) != 0 && errno != EEXIST)
            fail("cannot create " + at.string() + ": " + errnoText());
        struct stat st {};
        // lstat does not follow links, so a symlink in place of a folder fails here instead of
        // redirecting later writes.
        if (::lstat(at.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            fail("not a folder: " + at.string());
    }
    return at / segments.back();
}

void writeFile(archive* reader, const fs::path& target, mode_t mode, std::uint64_t& total, const Limits& limits)
{
    // O_EXCL refuses a file that already exists, including a duplicate entry, and O_NOFOLLOW
    // refuses a symlink. The file stays at 0600 until all data is written.
    UniqueFd fd(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.get() < 0)
        fail("cannot create " + target.string() + ": " + errnoText());
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    la_int64_t written = 0;
    for (;;) {
        const int rc = archive_read_data_block(reader, &block, &size, &offset);
        if (rc == ARCHIVE_EOF)
            break;
        if (rc != ARCHIVE_OK)
            fail(withArchiveError("damaged archive", reader));
        // Each block must start exactly where the previous one ended.
        if (offset != written) // sparse entries: a hole is not something an update carries
            fail("sparse entry: " + target.string());
        // Counts the real data written, so an entry whose header declares no size, or too small a
        // size, still hits the limit.
        total += size;
        if (total > limits.maxBytes)
            fail("archive unpacks to more than " + std::to_string(limits.maxBytes) + " bytes");
        const auto* bytes = static_cast<const char*>(block);
        size_t done = 0;
        while (done < size) {
            const ssize_t n = ::write(fd.get(), bytes + done, size - done);
            // A write interrupted by a signal is retried. Short writes loop until the block is
            // done.
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                fail("cannot write " + target.string() + ": " + (n < 0 ? errnoText() : std::string("short write")));
            done += size_t(n);
        }
        written += la_int64_t(size);
    }
    // The archive's mode is applied only after the data is in place. For example, 04777 becomes
    // 0755 and 0666 becomes 0644.
    if (::fchmod(fd.get(), safeMode(mode)) != 0 || ::close(fd.release()) != 0)
        fail("cannot finish " + target.string() + ": " + errnoText());
}

} // namespace

void unpackTarXz(const fs::path& archivePath, const fs::path& into, const Limits& limits)
{
    Reader reader(archive_read_new(), archive_read_free);
    if (!reader)
        fail("cannot start reading the archive");
    archive* a = reader.get();
    archive_read_support_filter_xz(a);
    archive_read_support_format_tar(a);
    // Reads the file in 64 KiB blocks.
    if (archive_read_open_filename(a, archivePath.c_str(), 64 * 1024) != ARCHIVE_OK)
        fail(withArchiveError("cannot open the archive", a));

    std::uint64_t entries = 0;
    std::uint64_t total = 0;
    archive_entry* entry = nullptr;
    for (;;) {
        const int rc = archive_read_next_header(a, &entry);
        if (rc == ARCHIVE_EOF)
            break;
        if (rc != ARCHIVE_OK)
            fail(withArchiveError("damaged archive", a));
        // Only an xz-compressed stream is an update archive.
        if (archive_filter_code(a, 0) != ARCHIVE_FILTER_XZ)
            fail("the archive is not compressed with xz");
        // Counts every entry, including the skipped "./" entry, against maxEntries.
        if (++entries > limits.maxEntries)
            fail("more than " + std::to_string(limits.maxEntries) + " entries");
        const char* name = archive_entry_pathname(entry);
        const auto segments = checkedSegments(name);
        // Hard links and symlinks are refused whatever their file type says.
        if (archive_entry_hardlink(entry) || archive_entry_symlink(entry))
            fail(std::string("link entry: ") + name);
        const mode_t type = archive_entry_filetype(entry);
        if (type != AE_IFREG && type != AE_IFDIR)
            fail(std::string("not a file or folder: ") + name);
        // A name made only of "." segments, such as "./", is the top folder itself.
        if (segments.empty()) {
            if (type == AE_IFDIR)
                continue; // "./" itself
            fail(std::string("a file without a name: ") + name);
        }
        if (archive_entry_size_is_set(entry) && archive_entry_size(entry) < 0)
            fail(std::string("negative size: ") + name);
        // Rejects an entry by its declared size before creating anything for it. writeFile checks
        // the real count again as data arrives.
        if (archive_entry_size_is_set(entry) && total + std::uint64_t(archive_entry_size(entry)) > limits.maxBytes)
            fail("archive unpacks to more than " + std::to_string(limits.maxBytes) + " bytes");
        const fs::path target = ensureParents(into, segments);
        const mode_t mode = archive_entry_perm(entry);
        if (type == AE_IFDIR) {
            // The owner keeps write access so the folder's entries can follow.
            if (::mkdir(target.c_str(), safeMode(mode) | 0700) != 0) {
                struct stat st {};
                if (errno != EEXIST || ::lstat(target.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
                    fail("cannot create " + target.string() + ": " + errnoText());
            }
            // mkdir applies the umask; set the mode that was asked for.
            if (::chmod(target.c_str(), safeMode(mode) | 0700) != 0)
                fail("cannot set the mode of " + target.string() + ": " + errnoText());
        } else {
            // writeFile consumes this entry's data, so the next header read starts at the
            // following entry.
            writeFile(a, target, mode, total, limits);
        }
    }
    // The check inside the loop never runs for an archive with no entries, so the filter is
    // checked once more here.
    if (archive_filter_code(a, 0) != ARCHIVE_FILTER_XZ)
        fail("the archive is not compressed with xz");
}

} // namespace ostrel::SafeArchive
