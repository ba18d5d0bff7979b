/*
 * Reads and rewrites the hand-over record, a small JSON file of id and file-URI pairs. The
 * writers, add and takeOff, hold the lock file beside the record for their whole read, change and
 * write: they reread the entries under it and replace the record through FileIO::writeAtomically,
 * so two launches adding at once each keep the other's entries. entries() reads without the lock.
 * Paths travel as percent-encoded file URIs through fileUri and fileOfUri, so any byte of a name
 * survives the JSON. parse drops bad, duplicate or surplus entries, so a damaged record still
 * gives what it can.
 */
#include "OstrelApp/HandoverRecord.hpp"

#include "OstrelCore/Storage/FileIO.hpp"
#include "OstrelCore/Storage/Paths.hpp"
#include "OstrelCore/Storage/RandomUUID.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <set>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace ostrel {

namespace {

constexpr int formatVersion = 1;
constexpr std::string_view uriPrefix = "file://";
constexpr std::size_t maxIdLength = 64;

// The URI unreserved characters: with "/", the only bytes fileUri writes as they are and the only
// bare ones fileOfUri accepts.
bool unreserved(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.'
        || c == '_' || c == '~';
}

// Accepts both cases, though fileUri writes only upper case; -1 for anything that is not a hex
// digit.
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Our own ids are UUIDs; anything of their alphabet and a sane length will do.
bool validId(const std::string& id)
{
    return !id.empty() && id.size() <= maxIdLength && std::all_of(id.begin(), id.end(), [](unsigned char c) {
        return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
    });
}

} // namespace

HandoverRecord::HandoverRecord(Path file, std::chrono::milliseconds waitForLock)
    : file_(std::move(file)), waitForLock_(waitForLock)
{
}

std::string HandoverRecord::fileUri(const Path& file)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string uri(uriPrefix);
    for (const char byte : file.native()) {
        const auto c = static_cast<unsigned char>(byte);
        if (unreserved(c) || c == '/') {
            uri += byte;
        } else {
            uri += '%';
            uri += digits[c >> 4];
            uri += digits[c & 0x0F];
        }
    }
    return uri;
}

std::optional<HandoverRecord::Path> HandoverRecord::fileOfUri(std::string_view uri)
{
    if (!uri.starts_with(uriPrefix))
        return std::nullopt;
    uri.remove_prefix(uriPrefix.size());
    // No host: the path's own "/" follows at once.
    if (!uri.starts_with('/'))
        return std::nullopt;
    std::string path;
    for (std::size_t i = 0; i < uri.size(); ++i) {
        const auto c = static_cast<unsigned char>(uri[i]);
        if (c == '%') {
            // Both digits must be there: for a URI ending in "%4", i + 2 is not below the size,
            // high is -1 and the URI is refused.
            const int high = i + 2 < uri.size() ? hexValue(uri[i + 1]) : -1;
            const int low = high >= 0 ? hexValue(uri[i + 2]) : -1;
            if (low < 0)
                return std::nullopt;
            path += char(high << 4 | low);
            i += 2;
        } else if (unreserved(c) || c == '/') {
            path += char(c);
        } else {
            return std::nullopt;
        }
        // Checked as the path grows, so an oversized URI is refused before it is decoded whole.
        if (path.size() > maxPathBytes)
            return std::nullopt;
    }
    // A NUL would end the name early at every system call.
    if (path.find('\0') != std::string::npos)
        return std::nullopt;
    return Path(std::move(path));
}

std::vector<HandoverRecord::Entry> HandoverRecord::parse(std::string_view bytes)
{
    std::vector<Entry> entries;
    // With exceptions off, malformed JSON yields a discarded value, which is not an object, so the
    // record reads as empty. The "version" field is not looked at.
    const auto doc = nlohmann::json::parse(bytes, nullptr, /*allow_exceptions=*/false);
    if (!doc.is_object())
        return entries;
    const auto files = doc.find("files");
    if (files == doc.end() || !files->is_array())
        return entries;
    std::set<std::string> ids;
    for (const auto& item : *files) {
        // The cap counts accepted entries, so skipped items do not use it up.
        if (entries.size() == maxEntries)
            break;
        if (!item.is_object())
            continue;
        const auto id = item.find("id");
        const auto uri = item.find("uri");
        if (id == item.end() || !id->is_string() || uri == item.end() || !uri->is_string())
            continue;
        const std::string& name = id->get_ref<const std::string&>();
        auto file = fileOfUri(uri->get_ref<const std::string&>());
        // A repeated id keeps its first entry; later ones are dropped.
        if (!validId(name) || !file || ids.contains(name))
            continue;
        ids.insert(name);
        entries.push_back({name, std::move(*file)});
    }
    return entries;
}

std::string HandoverRecord::encode(const std::vector<Entry>& entries)
{
    nlohmann::json files = nlohmann::json::array();
    for (const auto& e : entries)
        files.push_back({{"id", e.id}, {"uri", fileUri(e.file)}});
    // Compact output with a trailing newline; `replace` substitutes invalid UTF-8 instead of
    // throwing, while the URIs are ASCII by fileUri's construction.
    return nlohmann::json{{"version", formatVersion}, {"files", std::move(files)}}.dump(
               -1, ' ', false, nlohmann::json::error_handler_t::replace)
           + "\n";
}

std::vector<HandoverRecord::Entry> HandoverRecord::entries() const
{
    // Any failure of readBounded, the record missing included, gives no entries.
    const auto bytes = FileIO::readBounded(file_, maxFileBytes);
    return bytes ? parse(*bytes) : std::vector<Entry>{};
}

namespace {

// The writers' lock, held while the handle lives.
UniqueFd lockRecord(const std::filesystem::path& file, std::chrono::milliseconds waitForLock)
{
    // The folder is made first, since the lock file lives beside the record.
    if (!Paths::ensurePrivateFolder(file.parent_path()))
        throw std::system_error(errno, std::generic_category(), "cannot create " + file.parent_path().string());
    const std::filesystem::path lockFile = std::filesystem::path(file) += ".lock";
    // O_NOFOLLOW refuses a symbolic link at the lock's path, and the wait is bounded by
    // waitForLock; a failure throws with errno.
    UniqueFd lock = FileIO::lockedExclusively(lockFile, O_RDWR | O_CREAT | O_NOFOLLOW, 0600, waitForLock);
    if (lock.get() < 0)
        throw std::system_error(errno, std::generic_category(), "cannot lock " + lockFile.string());
    return lock;
}

} // namespace

std::vector<std::string> HandoverRecord::add(const std::vector<Path>& files) const
{
    std::vector<std::string> ids;
    // The lock is held until the function returns, across the reread and the write, so another
    // writer's entries read here are kept.
    const UniqueFd lock = lockRecord(file_, waitForLock_);
    auto entries = this->entries();
    for (const Path& file : files) {
        // Once the record is full, every later file gets an empty id too: with 1023 entries and
        // files {a, "rel", b}, a takes the last slot, "rel" is not absolute and b finds no room,
        // giving {id, "", ""}.
        if (!holds(file) || entries.size() >= maxEntries) {
            ids.emplace_back();
            continue;
        }
        ids.push_back(randomUUID());
        entries.push_back({ids.back(), file});
    }
    // Nothing is written when no file got an id; if the write throws, the ids never reach the
    // caller.
    if (std::any_of(ids.begin(), ids.end(), [](const std::string& id) { return !id.empty(); }))
        FileIO::writeAtomically(file_, encode(entries), 0600);
    return ids;
}

void HandoverRecord::takeOff(const std::vector<std::string>& ids) const
{
    // An empty list returns before the lock, so it creates neither the folder nor the lock file.
    if (ids.empty())
        return;
    const UniqueFd lock = lockRecord(file_, waitForLock_);
    auto entries = this->entries();
    const auto gone = std::erase_if(entries, [&](const Entry& e) {
        return std::find(ids.begin(), ids.end(), e.id) != ids.end();
    });
    // With no matching id, the record is left as it was.
    if (gone == 0)
        return;
    if (!entries.empty()) {
        FileIO::writeAtomically(file_, encode(entries), 0600);
        return;
    }
    // The emptied record is removed rather than written empty; a record already gone counts as
    // removed.
    if (::unlink(file_.c_str()) != 0 && errno != ENOENT)
        throw std::system_error(errno, std::generic_category(), "cannot remove " + file_.string());
}

} // namespace ostrel
