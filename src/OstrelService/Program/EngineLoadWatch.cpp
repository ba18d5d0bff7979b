#include "OstrelService/Program/EngineLoadWatch.hpp"

#include "OstrelCore/Errors/OstrelError.hpp"
#include "OstrelCore/Logging/OstrelLog.hpp"
#include "OstrelCore/Storage/Paths.hpp"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace ostrel {
namespace {

// What a file mapped whole but damaged within raises as the loader or a
// library's initialiser touches it.
constexpr int faults[] = {SIGBUS, SIGSEGV, SIGILL, SIGFPE, SIGABRT};
struct sigaction before[std::size(faults)];
// The armed watch, read by the handler: one at a time, as the loader loads once.
std::atomic<int> watchedFd{-1};
std::atomic<long> watchedThread{0};
const char* watchedFiles = nullptr;
std::size_t watchedSize = 0;
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<long>::is_always_lock_free);

long thisThread() { return ::syscall(SYS_gettid); }

// Async-signal-safe: writes the record with the signal, then lets the
// signal take its course as it would have without the watch.
void onFault(int signal, siginfo_t*, void*)
{
    const int fd = watchedFd.load();
    if (fd >= 0 && thisThread() == watchedThread.load()) {
        char head[32] = "signal ";
        std::size_t at = 7;
        char digits[12];
        int count = 0;
        for (int value = signal; value > 0 || count == 0; value /= 10)
            digits[count++] = char('0' + value % 10);
        while (count > 0)
            head[at++] = digits[--count];
        head[at++] = '\n';
        if (::pwrite(fd, head, at, 0) == ssize_t(at)) {
            [[maybe_unused]] const ssize_t written = ::pwrite(fd, watchedFiles, watchedSize, off_t(at));
        }
    }
    for (std::size_t i = 0; i < std::size(faults); ++i)
        if (faults[i] == signal)
            ::sigaction(signal, &before[i], nullptr);
    ::raise(signal); // delivered once this returns: the process ends as it would have
}

void arm(int fd, const std::string& files)
{
    watchedFiles = files.data();
    watchedSize = files.size();
    watchedThread = thisThread();
    struct sigaction action {};
    action.sa_sigaction = onFault;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < std::size(faults); ++i)
        ::sigaction(faults[i], &action, &before[i]);
    watchedFd = fd;
}

void disarm()
{
    watchedFd = -1;
    for (std::size_t i = 0; i < std::size(faults); ++i) {
        struct sigaction now {};
        // A library loaded meanwhile may have put its own handler in place: it stays.
        if (::sigaction(faults[i], nullptr, &now) == 0 && (now.sa_flags & SA_SIGINFO) && now.sa_sigaction == onFault)
            ::sigaction(faults[i], &before[i], nullptr);
    }
}

std::string contentsOf(int fd)
{
    std::string text;
    char chunk[4096];
    for (off_t at = 0;;) {
        const ssize_t n = ::pread(fd, chunk, sizeof chunk, at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return text;
        text.append(chunk, std::size_t(n));
        at += n;
    }
}

// "SIGBUS" for the record's first line, "a fault" when it says none.
std::string signalOf(const std::string& head)
{
    int signal = 0;
    if (std::sscanf(head.c_str(), "signal %d", &signal) == 1)
        if (const char* name = sigabbrev_np(signal))
            return std::string("SIG") + name;
    return "a fault";
}

// The record of `module`'s loads under the state folder.
fs::path recordFor(const fs::path& module)
{
    // FNV-1a of the module's name: one record per installation (a build tree
    // and an installed copy side by side), stable from one build to the next.
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (const unsigned char c : fs::absolute(module).lexically_normal().string())
        hash = (hash ^ c) * 0x100000001b3ULL;
    char name[40];
    std::snprintf(name, sizeof name, "engines-load-%016llx", static_cast<unsigned long long>(hash));
    return Paths::stateDir() / name;
}

} // namespace

EngineLoadWatch::EngineLoadWatch(const fs::path& module, std::string files) : files_(std::move(files))
{
    std::error_code error;
    try {
        record_ = recordFor(module);
    } catch (const std::exception& e) {
        ostrelLog(std::string("service agent: the engines load unwatched: no state folder: ") + e.what());
        return;
    }
    fs::create_directories(record_.parent_path(), error);
    // The record is the one at its name: one that the last holder removed
    // while this waited is opened again.
    for (int attempt = 0; attempt < 3 && fd_ < 0; ++attempt) {
        const int fd = ::open(record_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            ostrelLog("service agent: the engines load unwatched: cannot keep " + record_.string() + ": "
                      + std::strerror(errno));
            return;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd); // another process loads these engines now; its record is its own
            return;
        }
        struct stat held {}, named {};
        if (::fstat(fd, &held) == 0 && ::stat(record_.c_str(), &named) == 0 && held.st_dev == named.st_dev
            && held.st_ino == named.st_ino)
            fd_ = fd;
        else
            ::close(fd);
    }
    if (fd_ < 0)
        return;
    const std::string last = contentsOf(fd_);
    if (!last.empty()) {
        const std::size_t newline = last.find('\n');
        if (newline != std::string::npos && last.compare(newline + 1, std::string::npos, files_) == 0) {
            ::close(std::exchange(fd_, -1)); // the record stays: every start refuses these files
            throw OstrelError::installationDamaged(
                "the engines' module " + module.string() + " or a library it loads ended a start of the service with "
                + signalOf(last.substr(0, newline)) + " as they loaded, and none of them has changed since (they are "
                + "listed in " + record_.string() + ")");
        }
        // Other files than those that died: installed again since.
        if (::ftruncate(fd_, 0) != 0)
            ostrelLog("service agent: cannot clear " + record_.string() + ": " + std::strerror(errno));
    }
    if (watchedFd.load() < 0)
        arm(fd_, files_);
}

EngineLoadWatch::~EngineLoadWatch()
{
    if (fd_ < 0)
        return;
    if (watchedFd.load() == fd_)
        disarm();
    ::unlink(record_.c_str()); // before the lock goes, so that no other process reads it
    ::close(fd_);
}

} // namespace ostrel
