#include "OstrelCore/Library/LibraryIndex.hpp"

#include "OstrelCore/Sessions/SessionMetaFile.hpp"
#include "OstrelCore/Storage/FileIO.hpp"

#include <algorithm>
#include <numeric>

#include <dirent.h>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace ostrel {

namespace {

// The folder's document; nothing when meta.json is missing, special, over
// the bound or undecodable.
std::optional<SessionMeta> readableMeta(const fs::path& folder)
{
    try {
        return SessionMetaFile::read(folder);
    } catch (const SessionMetaError&) {
        return std::nullopt;
    }
}

// The folder's entry when its meta.json is readable.
std::optional<SessionRef> entryOf(const fs::path& folder)
{
    const auto meta = readableMeta(folder);
    if (!meta)
        return std::nullopt;
    return SessionRef{folder, meta->source.sha256,
                      LibraryIndex::clampCreatedAt(meta->createdAt, FileIO::birthTime(folder)), meta->kind};
}

// What the folders below the root hold; nothing once `stop` is requested,
// which is checked before each folder's reads (on a slow disk each takes long).
std::optional<std::vector<SessionRef>> scan(const fs::path& root, const LibraryIndex::Listing& listing,
                                            const std::stop_token& stop)
{
    std::vector<SessionRef> found;
    for (const std::string& name : listing(root)) {
        if (stop.stop_requested())
            return std::nullopt;
        if (name.empty() || name[0] == '.')
            continue;
        const fs::path folder = root / name;
        struct stat st {};
        if (::lstat(folder.c_str(), &st) != 0 || S_ISLNK(st.st_mode) || !S_ISDIR(st.st_mode))
            continue;
        if (auto entry = entryOf(folder))
            found.push_back(std::move(*entry));
    }
    return found;
}

} // namespace

LibraryIndex::LibraryIndex(fs::path root, Listing listing, std::stop_token stop)
    : listing_(std::move(listing)), stop_(std::move(stop)), root_(std::move(root))
{
}

std::vector<std::string> LibraryIndex::listFolder(const fs::path& folder)
{
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return names;
    while (const dirent* entry = ::readdir(dir))
        names.emplace_back(entry->d_name);
    ::closedir(dir);
    return names;
}

void LibraryIndex::setRoot(fs::path root)
{
    std::lock_guard guard(lock_);
    root_ = std::move(root);
    entries_ = {};
    addedDuringScan_.clear();
    scanning_ = false;
    ++generation_;
}

fs::path LibraryIndex::root() const
{
    std::lock_guard guard(lock_);
    return root_;
}

bool LibraryIndex::rebuild()
{
    if (stop_.stop_requested())
        return false;
    fs::path root;
    std::uint64_t generation;
    {
        std::lock_guard guard(lock_);
        root = root_;
        generation = ++generation_;
        scanning_ = true;
    }
    // Built aside, without the lock (it reads files), and swapped in whole:
    // a lookup meanwhile still finds every session of the previous index
    // rather than none of a half-built one. Adds that arrive meanwhile go
    // into both.
    const auto found = scan(root, listing_, stop_);
    std::lock_guard guard(lock_);
    if (generation != generation_)
        return found.has_value(); // a later setRoot or rebuild owns the index now
    if (!found) {
        // Stopped: what was added meanwhile is in the previous index already.
        addedDuringScan_.clear();
        scanning_ = false;
        return false;
    }
    Entries fresh;
    for (const auto& ref : *found)
        fresh.add(ref);
    for (const auto& ref : addedDuringScan_)
        fresh.add(ref);
    addedDuringScan_.clear();
    scanning_ = false;
    entries_ = std::move(fresh);
    return true;
}

void LibraryIndex::add(const SessionRef& ref)
{
    std::lock_guard guard(lock_);
    entries_.add(ref);
    if (scanning_)
        addedDuringScan_.push_back(ref);
}

bool LibraryIndex::addFolder(const fs::path& folder)
{
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    const auto entry = entryOf(folder);
    if (entry)
        add(*entry);
    return entry.has_value();
}

void LibraryIndex::Entries::add(const SessionRef& ref)
{
    if (std::any_of(all.begin(), all.end(), [&](const SessionRef& r) { return r.folder == ref.folder; }))
        return;
    bySha[ref.sha256].push_back(ref);
    all.push_back(ref);
}

std::vector<SessionRef> LibraryIndex::lookup(const std::string& sha256) { return verify(sha256); }

std::vector<SessionRef> LibraryIndex::verify(const std::string& sha256)
{
    std::vector<SessionRef> candidates;
    {
        std::lock_guard guard(lock_);
        const auto it = entries_.bySha.find(sha256);
        if (it == entries_.bySha.end())
            return {};
        candidates = it->second;
    }
    std::vector<SessionRef> alive;
    std::vector<fs::path> dead;
    for (const auto& ref : candidates)
        (readableMeta(ref.folder) ? alive.push_back(ref) : dead.push_back(ref.folder));

    // Only the entries checked and found dead are pruned; anything added
    // while the files were read stays.
    std::lock_guard guard(lock_);
    const auto isDead = [&](const SessionRef& r) {
        return r.sha256 == sha256 && std::find(dead.begin(), dead.end(), r.folder) != dead.end();
    };
    std::erase_if(entries_.all, isDead);
    if (const auto it = entries_.bySha.find(sha256); it != entries_.bySha.end()) {
        std::erase_if(it->second, isDead);
        if (it->second.empty())
            entries_.bySha.erase(it);
    }
    std::erase_if(addedDuringScan_, isDead);
    return alive;
}

std::vector<SessionRef> LibraryIndex::recent(std::size_t limit) const
{
    std::lock_guard guard(lock_);
    const auto& all = entries_.all;
    std::vector<std::size_t> order(all.size());
    std::iota(order.begin(), order.end(), 0);
    const std::size_t count = std::min(limit, order.size());
    // Newest first; among equal times the earlier added comes first.
    std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(count), order.end(),
                      [&](std::size_t a, std::size_t b) {
                          if (all[a].createdAt != all[b].createdAt)
                              return all[a].createdAt > all[b].createdAt;
                          return a < b;
                      });
    std::vector<SessionRef> out;
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
        out.push_back(all[order[i]]);
    return out;
}

std::optional<std::string> LibraryIndex::boundedMeta(const fs::path& metaFile)
{
    return FileIO::readBounded(metaFile, SessionMetaFile::maxBytes);
}

SessionDate LibraryIndex::clampCreatedAt(SessionDate created, std::optional<SessionDate> folderCreated)
{
    return folderCreated && *folderCreated < created ? *folderCreated : created;
}

} // namespace ostrel
