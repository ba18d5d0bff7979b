/*
 * Downloads a model repository's files from a hub into a local folder. listRepoFilesWithSizes
 * fetches the recursive tree listing through HttpFetch, and parseTreeFilesWithSizes turns it into
 * RepoFile entries. downloadModel checks every path, moves marked files to the end, applies the
 * pack's byte cap and calls fetchFile for each file with its own cap. fetchFile maps the
 * repository path into the folder, refuses symbolic links along the way, skips targets that
 * already exist, and streams the body into a TempFile beside the target. It renames that file into
 * place only once its size or its structure shows it is whole.
 */
#include "OstrelPlatform/Net/HuggingFaceModelDownloader.hpp"

#include "OstrelCore/Models/ModelCatalog.hpp"
#include "OstrelCore/Models/ModelFileWholeness.hpp"
#include "OstrelPlatform/Net/HttpFetch.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <system_error>

#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace ostrel {
namespace {

// The hub used when neither the constructor nor OSTREL_HUB_BASE_URL names another.
constexpr const char* publicHub = "https://huggingface.co";
// A listing is a few kilobytes; anything near this is not one.
constexpr size_t maxListingBytes = 64 * 1024 * 1024;

// Percent-encodes every byte except unreserved characters and "/", so path separators survive. A
// space (0x20) becomes "%20", its nibbles 2 and 0 looked up in hex, and a two-byte UTF-8 letter
// becomes two escapes.
std::string encodeSegments(std::string_view path)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const char ch : path) {
        const auto c = static_cast<unsigned char>(ch);
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'
            || c == '.' || c == '_' || c == '~' || c == '/';
        if (unreserved) {
            out += char(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// Refuses a path inside the pack folder that runs through a symbolic link.
void checkNoSymlinkBetween(const fs::path& base, const fs::path& local, const std::string& repoPath)
{
    // Checks only the directories between base and the file, each with lstat so that a link is
    // seen rather than followed. A directory that does not exist yet passes and is created later
    // as a real directory.
    const fs::path relative = local.lexically_relative(base);
    fs::path walk = base;
    auto it = relative.begin();
    for (auto next = it; it != relative.end(); it = next) {
        ++next;
        if (next == relative.end())
            break; // the file itself: checked by the caller
        walk /= *it;
        struct stat st {};
        if (::lstat(walk.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
            throw OstrelDownloadError::unsafePath(repoPath);
    }
}

class TempFile {
public:
    explicit TempFile(const fs::path& final)
    {
        // The temporary file is hidden by a leading dot and sits in the target's own folder, so
        // the rename in commit stays within one file system. mkostemp replaces the XXXXXX in
        // pattern with a unique suffix.
        std::string pattern = (final.parent_path() / ("." + final.filename().string() + ".part-XXXXXX")).string();
        fd_ = ::mkostemp(pattern.data(), O_CLOEXEC);
        if (fd_ < 0)
            throw fs::filesystem_error("cannot create a temporary file", fs::path(pattern),
                                       std::error_code(errno, std::generic_category()));
        path_ = pattern;
    }
    // Unless commit succeeded, the destructor closes and removes the partial file, so an exception
    // anywhere in fetchFile leaves no ".part" file behind.
    ~TempFile()
    {
        if (fd_ >= 0)
            ::close(fd_);
        if (!path_.empty())
            ::unlink(path_.c_str());
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    int fd() const { return fd_; }
    const fs::path& path() const { return path_; }

    // fsync and rename into place; an installed file is never a partial one.
    void commit(const fs::path& final)
    {
        // mkostemp creates the file readable only by its owner, so the mode is widened here. fsync
        // comes before rename so the installed name never points at unwritten data. On failure fd_
        // is cleared but path_ is kept, so the destructor still unlinks the file.
        if (::fchmod(fd_, 0644) != 0 || ::fsync(fd_) != 0 || ::close(fd_) != 0) {
            fd_ = -1;
            throw fs::filesystem_error("cannot finish the downloaded file", final,
                                       std::error_code(errno, std::generic_category()));
        }
        fd_ = -1;
        if (::rename(path_.c_str(), final.c_str()) != 0)
            throw fs::filesystem_error("cannot move the downloaded file into place", final,
                                       std::error_code(errno, std::generic_category()));
        // Clearing path_ keeps the destructor from unlinking the installed file.
        path_.clear();
    }

private:
    int fd_ = -1;
    fs::path path_;
};

} // namespace

// An absent models root or base address falls back to the defaults. baseURL_ is not validated
// here; treeURL and cdnURL check it on every call.
HuggingFaceModelDownloader::HuggingFaceModelDownloader(std::optional<fs::path> modelsRoot, std::optional<std::string> baseURL,
                                                       DownloadLimits limits)
    : modelsRoot_(modelsRoot ? *modelsRoot : defaultModelsRoot()), baseURL_(baseURL ? *baseURL : hubBaseURL()),
      limits_(limits)
{
}

fs::path HuggingFaceModelDownloader::defaultModelsRoot() { return ModelCatalog::modelsRoot(); }

std::string HuggingFaceModelDownloader::hubBaseURL()
{
    const char* value = std::getenv("OSTREL_HUB_BASE_URL");
    // An unset or empty variable selects the public hub.
    return value && *value ? std::string(value) : std::string(publicHub);
}

bool HuggingFaceModelDownloader::isSafeRepoPath(std::string_view path)
{
    if (path.empty() || path.front() == '/' || path.find('\\') != std::string_view::npos
        || path.find('\0') != std::string_view::npos)
        return false;
    // The loop bound is start <= size, so a trailing "/" yields one more, empty segment. For "a/"
    // the second pass has start 2 and end 2, and the path fails; "a//b" and "a/../b" fail the same
    // way, while "a/b.bin" passes.
    size_t start = 0;
    while (start <= path.size()) {
        const size_t end = std::min(path.find('/', start), path.size());
        const std::string_view segment = path.substr(start, end - start);
        if (segment.empty() || segment == "." || segment == "..")
            return false;
        start = end + 1;
    }
    return true;
}

std::optional<std::string> HuggingFaceModelDownloader::treeURL(std::string_view repo) const
{
    const auto base = HttpFetch::checkedURL(baseURL_);
    if (!base || !isSafeRepoPath(repo))
        return std::nullopt;
    return *base + "/api/models/" + encodeSegments(repo) + "/tree/main?recursive=1";
}

std::optional<std::string> HuggingFaceModelDownloader::cdnURL(std::string_view repo, std::string_view filePath) const
{
    const auto base = HttpFetch::checkedURL(baseURL_);
    if (!base || !isSafeRepoPath(repo) || !isSafeRepoPath(filePath))
        return std::nullopt;
    // For repo "org/m" and file "sub/w.bin" this gives base + "/org/m/resolve/main/sub/w.bin".
    return *base + "/" + encodeSegments(repo) + "/resolve/main/" + encodeSegments(filePath);
}

fs::path HuggingFaceModelDownloader::mapToLocalPath(std::string_view repoFile, const fs::path& baseDir)
{
    fs::path base = baseDir;
    if (!base.has_filename())
        base = base.parent_path(); // ".../pack/" names the folder "pack"
    // A path that starts with the folder's own name loses that segment. With baseDir "/m/pack",
    // both "pack/a.bin" and "a.bin" map to "/m/pack/a.bin", and "other/a.bin" maps to
    // "/m/pack/other/a.bin".
    const std::string prefix = base.filename().string() + "/";
    if (repoFile.starts_with(prefix))
        repoFile.remove_prefix(prefix.size());
    return baseDir / fs::path(repoFile);
}

std::vector<HuggingFaceModelDownloader::RepoFile> HuggingFaceModelDownloader::parseTreeFilesWithSizes(std::string_view body,
                                                                                                  size_t maxEntries)
{
    // Entries are counted as they are parsed, so a listing of millions is
    // refused before it takes memory for all of them.
    struct TooManyEntries {};
    size_t entries = 0;
    // Each element of the outer array ends with one depth-1 event (object_end, array_end or value,
    // by its kind), so entries counts elements as they finish.
    const nlohmann::json::parser_callback_t count = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
        if (depth == 1 && (event == nlohmann::json::parse_event_t::object_end
                           || event == nlohmann::json::parse_event_t::array_end
                           || event == nlohmann::json::parse_event_t::value)
            && ++entries > maxEntries)
            throw TooManyEntries{};
        return true;
    };
    nlohmann::json listing;
    try {
        // With allow_exceptions false, malformed JSON yields a discarded value that the is_array
        // check then reports; only the callback's own exception leaves parse.
        listing = nlohmann::json::parse(body.begin(), body.end(), count, /*allow_exceptions=*/false);
    } catch (const TooManyEntries&) {
        throw OstrelDownloadError::invalidListing("more than " + std::to_string(maxEntries) + " entries");
    }
    if (!listing.is_array())
        throw OstrelDownloadError::invalidListing("not a JSON array");
    std::vector<RepoFile> files;
    for (const auto& entry : listing) {
        if (!entry.is_object())
            throw OstrelDownloadError::invalidListing("an entry is not an object");
        const auto type = entry.find("type");
        const auto path = entry.find("path");
        // Every entry, directories included, must carry a string type and a string path, or the
        // whole listing is refused.
        if (type == entry.end() || !type->is_string() || path == entry.end() || !path->is_string())
            throw OstrelDownloadError::invalidListing("an entry lacks \"type\" or \"path\"");
        RepoFile file{path->get<std::string>(), 0, false};
        // An absent or null size leaves the file unlisted with size 0. A negative, fractional or
        // over-INT64_MAX size refuses the listing.
        if (const auto size = entry.find("size"); size != entry.end() && !size->is_null()) {
            if (size->is_number_unsigned() && size->get<uint64_t>() <= uint64_t(INT64_MAX)) {
                file.size = size->get<int64_t>();
                file.sizeListed = true;
            } else {
                throw OstrelDownloadError::invalidListing("the size of " + file.path + " is not an integer");
            }
        }
        // Only entries of type "file" are kept; every other kind is validated and then dropped.
        if (type->get_ref<const std::string&>() == "file")
            files.push_back(std::move(file));
    }
    return files;
}

std::vector<std::string> HuggingFaceModelDownloader::parseTreeFilePaths(std::string_view body)
{
    std::vector<std::string> paths;
    for (auto& file : parseTreeFilesWithSizes(body))
        paths.push_back(std::move(file.path));
    return paths;
}

std::vector<HuggingFaceModelDownloader::RepoFile>
HuggingFaceModelDownloader::listRepoFilesWithSizes(std::string_view repo, std::stop_token stop) const
{
    const auto url = treeURL(repo);
    if (!url)
        throw OstrelDownloadError::invalidURL(std::string(repo));
    std::string body;
    HttpFetch::Received received;
    try {
        body = HttpFetch::getString({*url, std::string(repo), maxListingBytes, {}, stop, limits_.stallSeconds}, &received);
    } catch (const OstrelDownloadError& e) {
        // Only the cap failure is rewritten, as an invalid listing; every other failure passes
        // through unchanged.
        if (e.kind() != OstrelDownloadError::Case::tooLarge)
            throw;
        throw OstrelDownloadError::invalidListing("larger than " + std::to_string(maxListingBytes) + " bytes");
    }
    // A JSON array closes only at its end, so a listing that ended with its
    // connection is whole exactly when it parses.
    if (!received.delimited && !nlohmann::json::accept(body))
        throw OstrelDownloadError::cutShort(std::string(repo), "the listing ended with the connection and does not close");
    // The caller's entry cap applies here, whereas parseTreeFilePaths uses the default.
    return parseTreeFilesWithSizes(body, limits_.maxListingEntries);
}

std::vector<std::string> HuggingFaceModelDownloader::listRepoFiles(std::string_view repo, std::stop_token stop) const
{
    std::vector<std::string> paths;
    for (auto& file : listRepoFilesWithSizes(repo, stop))
        paths.push_back(std::move(file.path));
    return paths;
}

void HuggingFaceModelDownloader::downloadModel(std::string_view repo, const fs::path& into, const Progress& progress,
                                               std::stop_token stop, const std::vector<std::string>& fetchLast) const
{
    auto files = listRepoFilesWithSizes(repo, stop);
    // The listing comes from a remote server: refuse it whole before writing anything.
    for (const auto& file : files)
        if (!isSafeRepoPath(file.path))
            throw OstrelDownloadError::unsafePath(file.path);
    // An empty listing creates no folder and reports no progress.
    if (files.empty())
        return;
    if (!fetchLast.empty()) {
        // A file goes last when a marker's normalized components are a prefix of its path inside
        // into. "config.json" matches that file, "sub" matches everything under "sub/", and an
        // empty marker matches nothing.
        const auto isLast = [&](const RepoFile& file) {
            const fs::path relative = mapToLocalPath(file.path, into).lexically_relative(into);
            return std::any_of(fetchLast.begin(), fetchLast.end(), [&](const std::string& marker) {
                const fs::path m = fs::path(marker).lexically_normal();
                const auto [end, _] = std::mismatch(m.begin(), m.end(), relative.begin(), relative.end());
                return !m.empty() && end == m.end();
            });
        };
        // stable_partition keeps the listing's order inside both groups.
        std::stable_partition(files.begin(), files.end(), [&](const RepoFile& file) { return !isLast(file); });
    }
    uint64_t listed = 0;
    for (const auto& file : files)
        listed += uint64_t(file.size); // each at most INT64_MAX: no wrap for a listing of 10,000
    if (listed > limits_.maxPackBytes)
        throw OstrelDownloadError::tooLarge(std::string(repo), int64_t(limits_.maxPackBytes));
    // The folder is created only after every check has passed, so a refused listing leaves nothing
    // on disk.
    fs::create_directories(into);

    double total = 0;
    for (const auto& file : files)
        total += double(file.size);
    // This floor avoids dividing by zero when every file is unlisted; such a pack reports 0
    // throughout.
    if (total < 1)
        total = 1;
    double done = 0;
    uint64_t received = 0;
    for (const auto& file : files) {
        if (stop.stop_requested())
            throw OstrelDownloadError::cancelled();
        const double size = double(file.size);
        // With files of 100 and 300 bytes the total is 400, and halfway through the second file
        // the pack is at (0.5 × 300 + 100) / 400 = 0.625.
        const Progress perFile = [&](double fraction) {
            if (progress)
                progress(std::min((fraction * size + done) / total, 1.0));
        };
        // What the pack may still take: listed files are held to their size,
        // unlisted ones to a file cap, all of them to the pack's.
        const uint64_t left = limits_.maxPackBytes - std::min<uint64_t>(limits_.maxPackBytes, received);
        // left never drops below 0. With maxPackBytes 1000 and 900 received, left is 100, so a
        // listed 300-byte file is capped at 100 and fails as tooLarge.
        const uint64_t cap = std::min(file.sizeListed ? uint64_t(file.size) : limits_.maxUnlistedFileBytes, left);
        // A target that already exists adds 0 and uses none of the pack's allowance.
        received += fetchFile(repo, file, into, perFile, stop, cap);
        done += size;
        if (progress)
            progress(std::min(done / total, 1.0));
    }
}

void HuggingFaceModelDownloader::downloadFile(std::string_view repo, std::string_view filePath, const fs::path& into,
                                              const Progress& onProgress, std::stop_token stop) const
{
    // The file has no listed size, so it is held to maxUnlistedFileBytes, and checked by its
    // structure if its body was not delimited.
    downloadFile(repo, RepoFile{std::string(filePath), 0, false}, into, onProgress, stop);
}

void HuggingFaceModelDownloader::downloadFile(std::string_view repo, const RepoFile& file, const fs::path& into,
                                              const Progress& onProgress, std::stop_token stop,
                                              std::optional<std::uint64_t> maxBytes) const
{
    (void)fetchFile(repo, file, into, onProgress, stop, maxBytes);
}

// Returns the bytes written, or 0 when the target already exists.
uint64_t HuggingFaceModelDownloader::fetchFile(std::string_view repo, const RepoFile& file, const fs::path& into,
                                               const Progress& onProgress, std::stop_token stop,
                                               std::optional<std::uint64_t> maxBytes) const
{
    if (!isSafeRepoPath(file.path))
        throw OstrelDownloadError::unsafePath(file.path);
    const fs::path local = mapToLocalPath(file.path, into);
    if (local.lexically_relative(into).empty() || !local.has_filename())
        throw OstrelDownloadError::unsafePath(file.path); // the pack folder's own name as a file
    // The link check runs before the existence check, so a file reached through a linked folder is
    // refused rather than counted as present.
    checkNoSymlinkBetween(into, local, file.path);
    struct stat st {};
    // Anything already at the target, file or link, counts as downloaded: it is not inspected or
    // replaced, and progress reports 1.
    if (::lstat(local.c_str(), &st) == 0) {
        if (onProgress)
            onProgress(1.0);
        return 0;
    }
    const auto url = cdnURL(repo, file.path);
    if (!url)
        throw OstrelDownloadError::invalidURL(file.path);
    fs::create_directories(local.parent_path());

    TempFile temp(local);
    // Stopped as soon as it passes what it may be: a hostile mirror cannot fill the disk.
    const uint64_t limit = maxBytes ? *maxBytes : file.sizeListed ? uint64_t(file.size) : limits_.maxUnlistedFileBytes;
    const auto received = HttpFetch::getToFile({*url, file.path, limit, onProgress, stop, limits_.stallSeconds}, temp.fd());
    if (file.sizeListed && received.bytes != file.size) {
        // A body that declared its own end came whole, just not the listed
        // file; one that ended with its connection broke off.
        if (received.delimited || received.bytes > file.size)
            throw OstrelDownloadError::sizeMismatch(file.path, file.size, received.bytes);
        // Listed 1000, and 600 bytes arrive before the connection closes: the result is cutShort
        // with "600 of the listed 1000 bytes arrived". The same 600 bytes under a Content-Length
        // give sizeMismatch.
        throw OstrelDownloadError::cutShort(file.path, std::to_string(received.bytes) + " of the listed "
                                                           + std::to_string(file.size) + " bytes arrived");
    }
    // Neither the listing nor the transfer says how long the file is: only
    // its own structure can show that it is whole.
    if (!file.sizeListed && !received.delimited)
        if (const auto problem = ModelFileWholeness::problem(temp.path()))
            throw OstrelDownloadError::cutShort(file.path, *problem);
    // The file takes its final name only here, so any throw above leaves the target absent and a
    // later run fetches it again.
    temp.commit(local);
    return uint64_t(received.bytes);
}

} // namespace ostrel
