// A slow disk for a program under test, preloaded with LD_PRELOAD:
//   SLOW_DISK_ROOT      opens of paths below this folder wait
//   SLOW_DISK_DELAY_MS  how long each waits (50: twenty reads a second)
//   SLOW_DISK_COUNT     a file that holds how many such opens have begun; it
//                       changes as one begins, before its wait
// open and open64 go through here (the application opens its files with
// them); a process without SLOW_DISK_ROOT runs as usual.
#undef _FORTIFY_SOURCE // its inline open would clash with the one defined here
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace {

using OpenFn = int (*)(const char*, int, ...);

OpenFn realOpen(const char* name)
{
    return reinterpret_cast<OpenFn>(::dlsym(RTLD_NEXT, name));
}

struct Settings {
    std::string root;
    int delayMs = 50;
    std::string countFile;

    Settings()
    {
        if (const char* value = std::getenv("SLOW_DISK_ROOT"))
            root = value;
        if (const char* value = std::getenv("SLOW_DISK_DELAY_MS"))
            delayMs = std::atoi(value);
        if (const char* value = std::getenv("SLOW_DISK_COUNT"))
            countFile = value;
        if (!root.empty() && root.back() != '/')
            root += '/';
    }
};

const Settings& settings()
{
    static const Settings instance;
    return instance;
}

std::atomic<long> begun{0};
std::mutex countLock;

void record()
{
    const long count = ++begun;
    const auto& s = settings();
    if (s.countFile.empty())
        return;
    // Written whole and renamed, so a reader never sees half a number.
    std::lock_guard guard(countLock);
    const std::string temporary = s.countFile + ".part";
    const int fd = realOpen("open")(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    const std::string text = std::to_string(count) + "\n";
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    if (written)
        ::rename(temporary.c_str(), s.countFile.c_str());
}

// Absolute paths only: the program under test names its library that way.
void slowDown(const char* path)
{
    const auto& s = settings();
    if (s.root.empty() || !path || !std::string_view(path).starts_with(s.root))
        return;
    record();
    std::this_thread::sleep_for(std::chrono::milliseconds(s.delayMs));
}

mode_t modeOf(int flags, va_list args)
{
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

} // namespace

extern "C" {

int open(const char* path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeOf(flags, args);
    va_end(args);
    slowDown(path);
    static const OpenFn real = realOpen("open");
    return real(path, flags, mode);
}

// The same entry under the name large-file builds call (FFmpeg's, for one).
int open64(const char* path, int flags, ...) __attribute__((alias("open")));

} // extern "C"
