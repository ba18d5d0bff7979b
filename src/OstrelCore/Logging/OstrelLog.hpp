// The process-wide log: every message goes to the system journal and to the
// rotating "ostrel.log" that both programs share. Callers pass one finished
// line that starts with a component prefix ("pipeline: ", "capture: " ...).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

namespace ostrel {

class OstrelLog {
public:
    // directory: the log folder (default Paths::logsDir()), created 0700 if
    // missing. The file rotates once it holds at least maxBytes; backups is at
    // least 1. maxQueuedLines bounds the writer's queue; lines beyond it are
    // dropped and counted.
    OstrelLog(std::optional<std::filesystem::path> directory, int64_t maxBytes, int64_t backups,
              size_t maxQueuedLines = defaultMaxQueuedLines);
    // Writes what is queued, then joins the writer thread.
    ~OstrelLog();
    OstrelLog(const OstrelLog&) = delete;
    OstrelLog& operator=(const OstrelLog&) = delete;

    static constexpr size_t defaultMaxQueuedLines = 65536;
    static constexpr int64_t defaultMaxBytes = 1'000'000;
    static constexpr int64_t defaultBackups = 2;

    // Created on first use: Paths::logsDir(), 1,000,000 bytes (OSTREL_LOG_MAX_BYTES
    // overrides it, for tests), 2 backups. Never destroyed; lines still queued
    // at exit() are written (for at most two seconds).
    static OstrelLog& shared();

    // Never fails, and never blocks on I/O while the writer thread runs; when
    // no thread can be started the line is written on the caller's thread.
    // The time stamp is taken here.
    void log(std::string_view message);
    // Returns once every line logged before it has been written (or dropped).
    void sync();
    // As sync, giving up after timeout; false when lines were still pending.
    bool syncFor(std::chrono::milliseconds timeout);

    const std::filesystem::path& directory() const;
    std::filesystem::path file() const;
    int64_t maxBytes() const;
    int64_t backups() const;
    // Lines dropped because the queue was full, since construction.
    uint64_t droppedLines() const;

    // Test seam: observers see every message on the caller's thread.
    // removeObserver returns once no call of that observer is under way on
    // another thread, so what it refers to may then go.
    using Observer = std::function<void(std::string_view message)>;
    int addObserver(Observer observer);
    void removeObserver(int token);

private:
    void logOrThrow(std::string_view message);

    struct State;
    State* state_;
};

void ostrelLog(std::string_view message);

} // namespace ostrel
