#include "OstrelCore/Logging/OstrelLog.hpp"

#include "OstrelCore/Storage/FileIO.hpp"
#include "OstrelCore/Storage/Paths.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <cerrno>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <systemd/sd-journal.h>

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

namespace ostrel {
namespace {

// Lines are gathered and written with one write() per chunk: with O_APPEND
// each write lands whole at the end of the file, so lines of the two
// programs never tear each other.
constexpr size_t maxChunkBytes = 64 * 1024;
// The queue is bounded in bytes too, so a few huge messages cannot grow memory either.
constexpr size_t maxQueuedBytes = 16 * 1024 * 1024;

// Observer calls under way on this thread (an observer may log again).
thread_local int observerCallsOnThisThread = 0;

struct Entry {
    Clock::time_point at;
    std::string message;
};

std::string journalIdentifier()
{
    return std::strcmp(program_invocation_short_name, "OstrelService") == 0 ? "OstrelService" : "Ostrel";
}

bool journalRunning()
{
    struct stat st {};
    return ::stat("/run/systemd/journal/socket", &st) == 0;
}

// "yyyy-MM-dd HH:mm:ss.SSS" in local time; the second part is cached.
class Stamp {
public:
    void append(std::string& out, Clock::time_point at)
    {
        const auto sinceEpoch = at.time_since_epoch();
        const auto secs = std::chrono::floor<std::chrono::seconds>(sinceEpoch);
        const int millis = int(std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch - secs).count());
        const std::time_t t = std::time_t(secs.count());
        if (t != cachedSecond_ || cached_.empty()) {
            std::tm tm {};
            localtime_r(&t, &tm);
            char text[32];
            const size_t n = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
            cached_.assign(text, n);
            cachedSecond_ = t;
        }
        char ms[8];
        std::snprintf(ms, sizeof ms, ".%03d", millis);
        out += cached_;
        out += ms;
    }

private:
    std::time_t cachedSecond_ = 0;
    std::string cached_;
};

} // namespace

struct OstrelLog::State {
    fs::path dir;
    fs::path path;
    fs::path lockPath;
    int64_t maxBytes;
    int64_t backups;
    size_t maxQueuedLines;
    std::string identifier = journalIdentifier();
    bool journal = journalRunning();

    // Observers: a snapshot swapped under observerLock, read without copying
    // the map. Each observer is shared by the snapshots holding it, so that a
    // removal can tell when no call is left that took it.
    using Observers = std::map<int, std::shared_ptr<const Observer>>;
    std::mutex observerLock;
    std::shared_ptr<const Observers> observers;
    std::atomic<bool> hasObservers{false};
    int nextToken = 1;

    // Queue, shared with the writer.
    std::mutex lock;
    std::condition_variable wake;    // writer waits for lines
    std::condition_variable written; // sync waits for the writer
    std::vector<Entry> queue;
    size_t queuedBytes = 0;
    uint64_t enqueued = 0; // sequence number of the last line queued
    uint64_t done = 0;     // sequence number of the last line written
    uint64_t droppedPending = 0;
    std::atomic<uint64_t> droppedTotal{0};
    bool writerIdle = false;
    bool stopping = false;
    bool writerRunning = false;

    // The file side: the writer's, or a caller's while no writer thread could start.
    std::mutex fileLock;
    int fd = -1;
    Stamp stamp;

    std::thread writer;

    // Under `lock`: starts the writer unless it runs; false when no thread can start.
    bool startWriterLocked();
    // Without a writer thread the line is written on the caller's thread.
    void writeInCaller(Entry entry);
    void run();
    void writeBatch(std::vector<Entry>& batch, uint64_t dropped);
    bool openFile();
    void closeFile();
    off_t currentSize();
    void rotate();
    void flush(std::string& chunk);
};

OstrelLog::OstrelLog(std::optional<fs::path> directory, int64_t maxBytes, int64_t backups, size_t maxQueuedLines)
    : state_(new State)
{
    state_->dir = directory ? *directory : Paths::logsDir();
    state_->path = state_->dir / "ostrel.log";
    state_->lockPath = state_->dir / "ostrel.log.lock";
    state_->maxBytes = maxBytes;
    state_->backups = std::max<int64_t>(backups, 1);
    state_->maxQueuedLines = std::max<size_t>(maxQueuedLines, 1);
    Paths::ensurePrivateFolder(state_->dir); // a failure only makes later writes fail
    std::lock_guard guard(state_->lock);
    state_->startWriterLocked(); // else log() tries again, writing in the caller meanwhile
}

OstrelLog::~OstrelLog()
{
    {
        std::lock_guard guard(state_->lock);
        state_->stopping = true;
    }
    state_->wake.notify_one();
    if (state_->writer.joinable())
        state_->writer.join();
    state_->closeFile();
    delete state_;
}

OstrelLog& OstrelLog::shared()
{
    static OstrelLog* instance = [] {
        int64_t maxBytes = defaultMaxBytes;
        if (const char* text = std::getenv("OSTREL_LOG_MAX_BYTES"); text && *text) {
            char* end = nullptr;
            const long long value = std::strtoll(text, &end, 10);
            if (*end == '\0' && value > 0)
                maxBytes = value;
        }
        // Never destroyed: logging may run during exit. Its thread ends with the process.
        auto* log = new OstrelLog(std::nullopt, maxBytes, defaultBackups);
        std::atexit([] { OstrelLog::shared().syncFor(std::chrono::seconds(2)); });
        return log;
    }();
    return *instance;
}

void OstrelLog::log(std::string_view message)
{
    try {
        logOrThrow(message);
    } catch (...) {
        // Never fails (out of memory, for one): the line is dropped.
    }
}

void OstrelLog::logOrThrow(std::string_view message)
{
    const auto at = Clock::now();
    if (state_->hasObservers.load(std::memory_order_acquire)) {
        std::shared_ptr<const State::Observers> observers;
        {
            std::lock_guard guard(state_->observerLock);
            observers = state_->observers;
        }
        if (observers) {
            ++observerCallsOnThisThread;
            struct Done {
                ~Done() { --observerCallsOnThisThread; }
            } done;
            for (const auto& [token, observer] : *observers)
                (*observer)(message);
        }
    }
    Entry entry{at, std::string(message)};
    bool notify = false;
    {
        std::unique_lock guard(state_->lock);
        if (!state_->writerRunning && !state_->startWriterLocked()) {
            guard.unlock();
            state_->writeInCaller(std::move(entry));
            return;
        }
        if (state_->queue.size() >= state_->maxQueuedLines
            || state_->queuedBytes + entry.message.size() > maxQueuedBytes) {
            ++state_->droppedPending;
            state_->droppedTotal.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        state_->queuedBytes += entry.message.size();
        state_->queue.push_back(std::move(entry));
        ++state_->enqueued;
        notify = state_->writerIdle;
        state_->writerIdle = false;
    }
    if (notify)
        state_->wake.notify_one();
}

void OstrelLog::sync()
{
    std::unique_lock guard(state_->lock);
    const uint64_t target = state_->enqueued;
    state_->written.wait(guard, [&] { return state_->done >= target; });
}

bool OstrelLog::syncFor(std::chrono::milliseconds timeout)
{
    std::unique_lock guard(state_->lock);
    const uint64_t target = state_->enqueued;
    return state_->written.wait_for(guard, timeout, [&] { return state_->done >= target; });
}

const fs::path& OstrelLog::directory() const { return state_->dir; }
fs::path OstrelLog::file() const { return state_->path; }
int64_t OstrelLog::maxBytes() const { return state_->maxBytes; }
int64_t OstrelLog::backups() const { return state_->backups; }
uint64_t OstrelLog::droppedLines() const { return state_->droppedTotal.load(std::memory_order_relaxed); }

int OstrelLog::addObserver(Observer observer)
{
    std::lock_guard guard(state_->observerLock);
    auto next = state_->observers ? std::make_shared<State::Observers>(*state_->observers)
                                  : std::make_shared<State::Observers>();
    const int token = state_->nextToken++;
    next->emplace(token, std::make_shared<const Observer>(std::move(observer)));
    state_->observers = std::move(next);
    state_->hasObservers.store(true, std::memory_order_release);
    return token;
}

void OstrelLog::removeObserver(int token)
{
    std::weak_ptr<const Observer> removed;
    {
        std::lock_guard guard(state_->observerLock);
        if (!state_->observers)
            return;
        auto next = std::make_shared<State::Observers>(*state_->observers);
        const auto at = next->find(token);
        if (at == next->end())
            return;
        removed = at->second;
        next->erase(at);
        state_->hasObservers.store(!next->empty(), std::memory_order_release);
        state_->observers = std::move(next);
    }
    // A thread that took the observers before may still be in this one:
    // wait for it, so that what the observer refers to may go once this
    // returns. Not from inside an observer, whose own call holds it.
    if (observerCallsOnThisThread == 0)
        while (!removed.expired())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void ostrelLog(std::string_view message)
{
    try {
        OstrelLog::shared().log(message);
    } catch (...) {
        // The log could not even be set up: the line is dropped.
    }
}

// ---- writer thread ----

bool OstrelLog::State::startWriterLocked()
{
    if (writerRunning || stopping)
        return writerRunning;
    try {
        writer = std::thread([this] {
            pthread_setname_np(pthread_self(), "ostrel-log");
            run();
        });
    } catch (const std::system_error&) {
        return false; // out of threads: lines are written by their callers until one starts
    }
    writerRunning = true;
    return true;
}

void OstrelLog::State::writeInCaller(Entry entry)
{
    std::vector<Entry> batch;
    batch.push_back(std::move(entry));
    uint64_t dropped = 0;
    uint64_t sequence = 0;
    {
        std::lock_guard guard(lock);
        dropped = droppedPending;
        droppedPending = 0;
        sequence = ++enqueued;
    }
    {
        std::lock_guard guard(fileLock);
        writeBatch(batch, dropped);
    }
    {
        std::lock_guard guard(lock);
        done = std::max(done, sequence);
    }
    written.notify_all();
}

void OstrelLog::State::run()
{
    std::vector<Entry> batch;
    for (;;) {
        uint64_t dropped = 0;
        uint64_t last = 0;
        bool stop = false;
        {
            std::unique_lock guard(lock);
            writerIdle = true;
            wake.wait(guard, [&] { return !queue.empty() || droppedPending > 0 || stopping; });
            writerIdle = false;
            batch.swap(queue);
            queuedBytes = 0;
            dropped = droppedPending;
            droppedPending = 0;
            last = enqueued;
            stop = stopping && batch.empty();
        }
        if (!batch.empty() || dropped > 0) {
            std::lock_guard guard(fileLock);
            writeBatch(batch, dropped);
        }
        batch.clear();
        {
            std::lock_guard guard(lock);
            done = last;
        }
        written.notify_all();
        if (stop)
            return;
    }
}

bool OstrelLog::State::openFile()
{
    closeFile();
    // O_CREAT only makes the file: a deleted folder stays deleted.
    fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    return fd >= 0;
}

void OstrelLog::State::closeFile()
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// The size of the file now at the path, reopening it when the other program
// rotated or someone removed it; -1 when it cannot be opened.
off_t OstrelLog::State::currentSize()
{
    struct stat atPath {}, open {};
    const bool pathOk = ::stat(path.c_str(), &atPath) == 0;
    if (fd >= 0 && pathOk && ::fstat(fd, &open) == 0 && open.st_ino == atPath.st_ino && open.st_dev == atPath.st_dev)
        return open.st_size;
    if (!openFile() || ::fstat(fd, &open) != 0)
        return -1;
    return open.st_size;
}

// Under a lock shared with the other program, and only when the file at the
// path is still the one we measured and still over the limit: two programs
// rotating at once would otherwise push a backup out twice.
void OstrelLog::State::rotate()
{
    {
        const UniqueFd guard = FileIO::lockedExclusively(lockPath, O_RDWR | O_CREAT | O_NOFOLLOW);
        struct stat atPath {}, open {};
        const bool same = fd >= 0 && ::stat(path.c_str(), &atPath) == 0 && ::fstat(fd, &open) == 0
            && open.st_ino == atPath.st_ino && open.st_dev == atPath.st_dev;
        if (same && atPath.st_size >= maxBytes) {
            const auto numbered = [&](int64_t n) { return dir / ("ostrel." + std::to_string(n) + ".log"); };
            ::unlink(numbered(backups).c_str());
            for (int64_t n = backups - 1; n >= 1; --n)
                ::rename(numbered(n).c_str(), numbered(n + 1).c_str());
            ::rename(path.c_str(), numbered(1).c_str());
        }
    }
    openFile();
}

void OstrelLog::State::flush(std::string& chunk)
{
    size_t offset = 0;
    while (fd >= 0 && offset < chunk.size()) {
        const ssize_t n = ::write(fd, chunk.data() + offset, chunk.size() - offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // The rest of the chunk is lost (disk full). A line written only in
            // part is cut off again, so the next line never glues onto it; only
            // while nothing of the other program's followed it.
            const size_t lastEnd = offset == 0 ? std::string::npos : chunk.rfind('\n', offset - 1);
            const size_t torn = offset - (lastEnd == std::string::npos ? 0 : lastEnd + 1);
            struct stat st {};
            const off_t end = ::lseek(fd, 0, SEEK_CUR);
            if (torn > 0 && end >= off_t(torn) && ::fstat(fd, &st) == 0 && st.st_size == end)
                (void)::ftruncate(fd, end - off_t(torn));
            break;
        }
        offset += size_t(n);
    }
    chunk.clear();
}

void OstrelLog::State::writeBatch(std::vector<Entry>& batch, uint64_t dropped)
{
    if (dropped > 0)
        batch.insert(batch.begin(), Entry{Clock::now(), "log: dropped " + std::to_string(dropped)
                                                            + " lines while the writer was behind"});
    if (journal) {
        const std::string id = "SYSLOG_IDENTIFIER=" + identifier;
        for (const Entry& entry : batch) {
            const std::string message = "MESSAGE=" + entry.message;
            iovec fields[3] = {
                {const_cast<char*>(message.data()), message.size()},
                {const_cast<char*>(id.data()), id.size()},
                {const_cast<char*>("PRIORITY=5"), 10}, // notice: the journal's counterpart of "default"
            };
            sd_journal_sendv(fields, 3);
        }
    }

    off_t size = currentSize();
    std::string chunk;
    for (const Entry& entry : batch) {
        if (size >= 0 && size >= maxBytes) {
            flush(chunk);
            rotate();
            size = currentSize();
        }
        const size_t before = chunk.size();
        stamp.append(chunk, entry.at);
        chunk += ' ';
        chunk += entry.message;
        chunk += '\n';
        if (size >= 0)
            size += off_t(chunk.size() - before);
        if (chunk.size() >= maxChunkBytes)
            flush(chunk);
    }
    flush(chunk);
}

} // namespace ostrel
