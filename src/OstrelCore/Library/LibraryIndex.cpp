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

std::vector<SessionRef> scan(const fs::path& root)
{
    std::vector<SessionRef> found;
    DIR* dir = ::opendir(root.c_str());
    if (!dir)
        return found;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.empty() || name[0] == '.')
            continue;
        const fs::path folder = root / name;
        struct stat st {};
        if (::lstat(folder.c_str(), &st) != 0 || S_ISLNK(st.st_mode) || !S_ISDIR(st.st_mode))
            continue;
        if (auto entry = entryOf(folder))
            found.push_back(std::move(*entry));
    }
    ::closedir(dir);
    return found;
}

} // namespace

LibraryIndex::LibraryIndex(fs::path root) : root_(std::move(root)) {}

void LibraryIndex::setRoot(fs::path root)
{
    std::lock_guard guard(lock_);
    root_ = std::move(root);
    bySha_.clear();
    all_.clear();
    addedDuringScan_.clear();
    scanning_ = false;
    ++generation_;
}

fs::path LibraryIndex::root() const
{
    std::lock_guard guard(lock_);
    return root_;
}

void LibraryIndex::rebuild()
{
    fs::path root;
    std::uint64_t generation;
    {
        std::lock_guard guard(lock_);
        root = root_;
        generation = ++generation_;
        scanning_ = true;
        bySha_.clear();
        all_.clear();
        addedDuringScan_.clear();
    }
    // The scan reads files, so it runs without the lock; adds that arrive
    // meanwhile are kept and applied after the scanned entries.
    const auto found = scan(root);
    std::lock_guard guard(lock_);
    if (generation != generation_)
        return; // a later setRoot or rebuild owns the index now
    scanning_ = false;
    const auto added = std::move(addedDuringScan_);
    addedDuringScan_.clear();
    bySha_.clear();
    all_.clear();
    for (const auto& ref : found)
        addLocked(ref);
    for (const auto& ref : added)
        addLocked(ref);
}

void LibraryIndex::add(const SessionRef& ref)
{
    std::lock_guard guard(lock_);
    addLocked(ref);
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

void LibraryIndex::addLocked(const SessionRef& ref)
{
    if (std::any_of(all_.begin(), all_.end(), [&](const SessionRef& r) { return r.folderURL == ref.folderURL; }))
        return;
    bySha_[ref.sha256].push_back(ref);
    all_.push_back(ref);
}

std::vector<SessionRef> LibraryIndex::lookup(const std::string& sha256) { return verify(sha256); }

std::vector<SessionRef> LibraryIndex::verify(const std::string& sha256)
{
    std::vector<SessionRef> candidates;
    {
        std::lock_guard guard(lock_);
        const auto it = bySha_.find(sha256);
        if (it == bySha_.end())
            return {};
        candidates = it->second;
    }
    std::vector<SessionRef> alive;
    std::vector<fs::path> dead;
    for (const auto& ref : candidates)
        (readableMeta(ref.folderURL) ? alive.push_back(ref) : dead.push_back(ref.folderURL));

    // Only the entries checked and found dead are pruned; anything added
    // while the files were read stays.
    std::lock_guard guard(lock_);
    const auto isDead = [&](const SessionRef& r) {
        return r.sha256 == sha256 && std::find(dead.begin(), dead.end(), r.folderURL) != dead.end();
    };
    std::erase_if(all_, isDead);
    if (const auto it = bySha_.find(sha256); it != bySha_.end()) {
        std::erase_if(it->second, isDead);
        if (it->second.empty())
            bySha_.erase(it);
    }
    std::erase_if(addedDuringScan_, isDead);
    return alive;
}

std::vector<SessionRef> LibraryIndex::recent(std::size_t limit) const
{
    std::lock_guard guard(lock_);
    std::vector<std::size_t> order(all_.size());
    std::iota(order.begin(), order.end(), 0);
    const std::size_t count = std::min(limit, order.size());
    // Newest first; among equal times the earlier added comes first.
    std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(count), order.end(),
                      [&](std::size_t a, std::size_t b) {
                          if (all_[a].createdAt != all_[b].createdAt)
                              return all_[a].createdAt > all_[b].createdAt;
                          return a < b;
                      });
    std::vector<SessionRef> out;
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
        out.push_back(all_[order[i]]);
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
