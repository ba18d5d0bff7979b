// The files a launch hands to the running application, kept on disk until
// they are sessions: a launch writes its files here before it calls the
// owner, and the owner takes an entry off once its file needs nothing more.
// What the owner never got to (it hung, was killed or crashed) is still here
// for the instance that next owns the name. Its owner gives the file: the
// application's is Paths::handoverRecord(), e.g.
//   {"version":1,"files":[{"id":"E621E1F8-...","uri":"file:///home/u/call.wav"}]}
// A path's bytes go as a file URI (percent-encoded), since a file name need
// not be UTF-8. Writers take a lock beside the file ("<file>.lock") and
// replace the file atomically; readers read it whole without the lock.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

class HandoverRecord {
public:
    using Path = std::filesystem::path;

    struct Entry {
        std::string id;
        Path file;
        bool operator==(const Entry&) const = default;
    };

    static constexpr std::size_t maxEntries = 1024;
    // Room for maxEntries paths of the longest length, every byte encoded.
    static constexpr std::uint64_t maxFileBytes = 16 * 1024 * 1024;
    static constexpr std::size_t maxPathBytes = 4096;
    // A writer waits this long for the lock: its holder may be the instance
    // that is stopped, and the launch must not hang with it.
    static constexpr std::chrono::milliseconds lockLimit{5000};

    // A handle on the file: every call reads it afresh, and copies of the
    // handle meet in one file. `waitForLock`: how long a write waits for the
    // lock (tests of many writers on a busy machine wait longer).
    explicit HandoverRecord(Path file, std::chrono::milliseconds waitForLock = lockLimit);

    // Whether a path can have an entry at all: absolute, of at most
    // maxPathBytes.
    static bool holds(const Path& file) { return file.is_absolute() && file.native().size() <= maxPathBytes; }

    // One new entry per file, under the lock, in order, while the record has
    // room for it; a file that gets none (a path it cannot hold, or no room
    // left among maxEntries) gets an empty id. Throws when the entries cannot be
    // written (the lock not had within its wait, a full disk): then none of
    // them is kept.
    std::vector<std::string> add(const std::vector<Path>& files) const;
    // Takes the entries with these ids off, under the lock; writes only when
    // one was there, and removes the file once it holds none. Throws when it
    // cannot.
    void takeOff(const std::vector<std::string>& ids) const;
    // What the file holds now; none when it is missing or unreadable.
    std::vector<Entry> entries() const;
    const Path& file() const { return file_; }

    // The entries of a file's bytes: anything unreadable counts as none, and
    // a bad entry is skipped (outside input: the file may be damaged).
    static std::vector<Entry> parse(std::string_view bytes);
    static std::string encode(const std::vector<Entry>& entries);
    // "file://" and the path's bytes, each byte outside the unreserved set
    // and "/" percent-encoded.
    static std::string fileUri(const Path& file);
    // The absolute path of such a URI (no host); nothing for anything else.
    static std::optional<Path> fileOfUri(std::string_view uri);

private:
    Path file_;
    std::chrono::milliseconds waitForLock_;
};

} // namespace ostrel
