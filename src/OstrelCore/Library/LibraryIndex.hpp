// The application's in-memory index of the session library: one entry per
// session folder directly below the root, found by audio hash and ordered by
// creation time. Nothing is stored; every run learns the library by scanning.
// All members may be called from any thread; file reads happen outside the lock.
#pragma once

#include "OstrelCore/Library/SessionRef.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace ostrel {

class LibraryIndex {
public:
    // The names directly below a folder, hidden ones too; nothing when it
    // cannot be listed. The application uses listFolder.
    using Listing = std::function<std::vector<std::string>(const std::filesystem::path& folder)>;

    // Once `stop` is requested (the owner quits), a scan ends at its next
    // folder and every later one at once, each keeping the previous index.
    explicit LibraryIndex(std::filesystem::path root, Listing listing = listFolder, std::stop_token stop = {});

    // Replaces the root and empties the index (no scan).
    void setRoot(std::filesystem::path root);
    // Scans the root's direct, non-hidden folders (no links) whose meta.json
    // is readable, at most 1 MiB and decodes, and replaces the index with
    // what it found. Until then every call sees the previous index whole.
    // Never fails; false when the stop ended it (the previous index stays).
    bool rebuild();
    // Registers one entry unless its folder is already indexed.
    void add(const SessionRef& ref);
    // Indexes one session folder as a scan would (its meta.json read, not
    // under the lock); false, with nothing added, when a scan would skip it.
    bool addFolder(const std::filesystem::path& folder);
    // The sessions with this hash whose meta.json is still readable; prunes the others.
    std::vector<SessionRef> lookup(const std::string& sha256);
    std::vector<SessionRef> verify(const std::string& sha256);
    // The newest sessions, at most `limit`; equal times keep their order of adding.
    std::vector<SessionRef> recent(std::size_t limit) const;
    std::filesystem::path root() const;

    static std::vector<std::string> listFolder(const std::filesystem::path& folder);
    // meta.json's bytes when it is a regular file of at most 1 MiB.
    static std::optional<std::string> boundedMeta(const std::filesystem::path& metaFile);
    // The folder's creation time when known and earlier, else the document's.
    static SessionDate clampCreatedAt(SessionDate created, std::optional<SessionDate> folderCreated);

private:
    struct Entries {
        std::map<std::string, std::vector<SessionRef>> bySha;
        std::vector<SessionRef> all;
        void add(const SessionRef& ref);
    };

    const Listing listing_;
    const std::stop_token stop_;
    mutable std::mutex lock_;
    std::filesystem::path root_;
    Entries entries_;
    std::uint64_t generation_ = 0;              // bumped by setRoot and rebuild
    bool scanning_ = false;
    std::vector<SessionRef> addedDuringScan_;   // applied to the scan's entries when it lands
};

} // namespace ostrel
