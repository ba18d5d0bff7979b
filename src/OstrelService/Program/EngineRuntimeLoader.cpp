#include "OstrelService/Program/EngineRuntimeLoader.hpp"

#include "OstrelCore/Errors/OstrelError.hpp"
#include "OstrelCore/Logging/OstrelLog.hpp"
#include "OstrelCore/Storage/Paths.hpp"
#include "OstrelPlatform/System/ModuleFile.hpp"
#include "OstrelPlatform/System/ThreadRoom.hpp"
#include "OstrelService/Engines/EngineShortage.hpp"
#include "OstrelService/Program/EngineLibraries.hpp"
#include "OstrelService/Program/EngineLoadWatch.hpp"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace ostrel {
namespace {

constexpr const char* moduleName = "libOstrelEngineRuntime.so";

double cpuSeconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
           + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

} // namespace

EngineRuntimeLoader::EngineRuntimeLoader(std::optional<fs::path> module, int cores)
    : file_(module ? std::move(*module) : defaultModule()), cores_(cores)
{
    // Non-blocking: a pipe in the module's place must not hold the start up.
    fd_ = ::open(file_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0)
        openFailure_ = std::string("cannot be opened: ") + std::strerror(errno);
}

EngineRuntimeLoader::~EngineRuntimeLoader()
{
    if (fd_ >= 0)
        ::close(fd_);
}

fs::path EngineRuntimeLoader::defaultModule()
{
    // Only beside the program: a module is code, and no setting names another.
    // A file there that cannot be read is the one to name, not the other place.
    const fs::path here = Paths::executableDir();
    std::error_code error;
    if (fs::exists(fs::symlink_status(here / moduleName, error)))
        return here / moduleName;
    return here.parent_path() / "lib" / "ostrel" / moduleName;
}

bool EngineRuntimeLoader::loaded() const
{
    std::lock_guard lock(lock_);
    return runtime_ != nullptr;
}

bool EngineRuntimeLoader::refused() const
{
    std::lock_guard lock(lock_);
    return refusal_.has_value();
}

EngineRuntime& EngineRuntimeLoader::get()
{
    // Held through the load: a second job waits for the first one's load
    // rather than loading the module beside it.
    std::lock_guard lock(lock_);
    if (runtime_)
        return *runtime_;
    if (refusal_)
        throw *refusal_;
    const auto started = std::chrono::steady_clock::now();
    const double cpuBefore = cpuSeconds();
    // Everything that maps the engines' files runs watched: the module and
    // its libraries, the runtimes' threads, ggml's back ends (describe).
    std::optional<EngineLoadWatch> watch;
    try {
        if (!mapped_)
            files_ = checkFiles();
        watch.emplace(file_, files_);
        if (!mapped_)
            mapped_ = &map();
    } catch (const OstrelError& refused) {
        ostrelLog("service agent: " + refused.payload());
        refusal_ = refused;
        throw;
    }
    EngineRuntime* runtime = mapped_;
    int threads = 0;
    try {
        // The service's own threads run by now; the room a new link's
        // reader and writer need must stay free beside the runtime's.
        threads = runtime->configureThreads(cores_, ThreadRoom::kept);
    } catch (const std::exception& e) {
        // A process limit (RLIMIT_NPROC, a full pids cgroup): a shortage of
        // threads, told as one; the next job tries again.
        ostrelLog(std::string("service agent: the engines' threads cannot start: ") + e.what());
        throw EngineShortage::errorFor(std::current_exception(), OstrelError::transcriptionThreads());
    }
    const std::string described = runtime->describe();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    char timing[64];
    std::snprintf(timing, sizeof timing, "%.2f s, %.2f CPU-s", wall, cpuSeconds() - cpuBefore);
    ostrelLog("service agent: engines loaded in " + std::string(timing) + " (" + std::to_string(threads) + " of "
              + std::to_string(cores_) + " cores, " + described + ")");
    runtime_ = runtime;
    return *runtime;
}

OstrelError EngineRuntimeLoader::refusal(const std::string& why) const
{
    return OstrelError::installationDamaged("the engines' module " + file_.string() + " " + why);
}

std::string EngineRuntimeLoader::checkFiles()
{
    if (fd_ < 0)
        throw refusal(openFailure_);
    // Checked before it is mapped: a segment past the file's end would be
    // mapped all the same and raise SIGBUS at its first touch, and a module of
    // another build binds to this program's symbols by name whatever their layout.
    ModuleFile::Library module;
    try {
        module = ModuleFile::inspect(fd_);
    } catch (const ModuleFile::Refused& e) {
        throw refusal(e.what());
    }
    if (module.buildId != ostrelEngineModuleBuild)
        throw refusal(module.buildId.empty() ? std::string("carries no build identity")
                                             : "is of another build (" + module.buildId + "; this program's is "
                                                   + ostrelEngineModuleBuild + ")");
    // Its libraries as they stand now, not at the service's start: a file
    // renamed into place since is the one the dynamic loader opens. Mapped
    // through the descriptor, the module's $ORIGIN is /proc/self/fd.
    return EngineLibraries::identity(fd_, file_) + EngineLibraries::check(module, "/proc/self/fd");
}

EngineRuntime& EngineRuntimeLoader::map()
{
    // Through the descriptor: the file just checked, whatever the path names by now.
    const std::string opened = "/proc/self/fd/" + std::to_string(fd_);
    // Never closed: the engines' code and the runtimes' threads live as long as the process.
    void* handle = ::dlopen(opened.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = ::dlerror();
        throw refusal(std::string("does not load: ") + (why ? why : "unknown"));
    }
    auto entry = reinterpret_cast<EngineRuntimeEntry>(::dlsym(handle, engineRuntimeEntry));
    if (!entry)
        throw refusal(std::string("has no ") + engineRuntimeEntry);
    ::close(std::exchange(fd_, -1)); // mapped now; the loader has no more use for it
    return entry();
}

} // namespace ostrel
