// How often the service died while it ran each session's job, kept in a file
// of the application's own (never in meta.json, which the application's own
// rewrites would drop). Its owner gives the file: the application's is
// Paths::serviceCrashLedger(), e.g.
//   {"version":1,"sessions":[{"folder":"/abs/session","crashes":1}]}
// oldest first, at most maxEntries (the oldest goes first). What a death
// means for the session is ServiceCrashPolicy's verdict; the transcription
// flow applies it here and to meta.json.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

class ServiceCrashLedger {
public:
    using Path = std::filesystem::path;

    struct Entry {
        std::string folder;
        int crashes = 0;
        bool operator==(const Entry&) const = default;
    };

    static constexpr size_t maxEntries = 32;
    static constexpr std::uint64_t maxFileBytes = 64 * 1024;

    // A handle on the file: every call reads it afresh and writes it back
    // (so the calls are const), and copies of the handle meet in one file.
    explicit ServiceCrashLedger(Path file);

    // Counts one crash for the folder; its count now.
    int recordCrash(const Path& folder) const;
    // Drops the folder's entry; writes only when there was one.
    void forget(const Path& folder) const;
    int crashes(const Path& folder) const;

    // The entries of a file's bytes: anything unreadable counts as none, and
    // a bad entry is skipped (outside input: the file may be damaged).
    static std::vector<Entry> parse(std::string_view bytes);
    static std::string encode(const std::vector<Entry>& entries);
    // Adds one crash for the folder, keeping at most maxEntries.
    static int add(std::vector<Entry>& entries, const std::string& folder);

private:
    std::vector<Entry> load() const;
    // A failed write is logged: the count then stays as the file has it.
    void store(const std::vector<Entry>& entries) const;

    Path file_;
};

} // namespace ostrel
