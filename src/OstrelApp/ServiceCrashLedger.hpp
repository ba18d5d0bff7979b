// How often the service died while it ran each session's job, kept in the
// application's state folder (never in meta.json, which the application's own
// rewrites would drop): $XDG_STATE_HOME/ostrel/service-crashes.json, e.g.
//   {"version":1,"sessions":[{"folder":"/abs/session","crashes":1}]}
// oldest first, at most maxEntries (the oldest goes first). A session's entry
// goes when its job ends any other way than a crash, and when it is marked
// failed. A clean stop of the service adds nothing and drops nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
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

    // After this many deaths of the service while it ran one session, the
    // session is marked failed with crashReason instead of being sent again.
    static constexpr int crashesToFail = 2;
    static constexpr size_t maxEntries = 32;
    static constexpr std::uint64_t maxFileBytes = 64 * 1024;
    static constexpr std::string_view crashReason = "service.crashed";

    // The file under Paths' state folder.
    static Path defaultFile();
    explicit ServiceCrashLedger(Path file = defaultFile());

    // Counts one crash for the folder; its count now.
    int recordCrash(const Path& folder);
    // Drops the folder's entry; writes only when there was one.
    void forget(const Path& folder);
    int crashes(const Path& folder) const;

    // At the end of a job (on a worker: it reads and writes files): a crash of
    // the service while it ran the job is counted, and a session that stopped
    // the service crashesToFail times, or one that would not be sent again
    // (not pending: a re-transcription), is marked failed with crashReason
    // and its entry dropped; any other end but a lost link drops the entry.
    // True when the job is to be reported as stopping the service.
    bool settle(const std::exception_ptr& result, const Path& folder);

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
