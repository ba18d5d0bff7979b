#include "OstrelService/Program/EngineRuntimeLoader.hpp"

#include "OstrelCore/Errors/OstrelError.hpp"
#include "OstrelCore/Logging/OstrelLog.hpp"
#include "OstrelCore/Storage/Paths.hpp"
#include "OstrelPlatform/System/ThreadRoom.hpp"
#include "OstrelService/Engines/EngineShortage.hpp"

#include <chrono>
#include <cstdio>
#include <string>

#include <dlfcn.h>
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
    : module_(std::move(module)), cores_(cores)
{
}

fs::path EngineRuntimeLoader::defaultModule()
{
    // Only beside the program: a module is code, and no setting names another.
    const fs::path here = Paths::executableDir();
    if (::access((here / moduleName).c_str(), R_OK) == 0)
        return here / moduleName;
    return here.parent_path() / "lib" / "ostrel" / moduleName;
}

bool EngineRuntimeLoader::loaded() const
{
    std::lock_guard lock(lock_);
    return runtime_ != nullptr;
}

EngineRuntime& EngineRuntimeLoader::get()
{
    // Held through the load: a second job waits for the first one's load
    // rather than loading the module beside it.
    std::lock_guard lock(lock_);
    if (runtime_)
        return *runtime_;
    const fs::path file = module_ ? *module_ : defaultModule();
    const auto started = std::chrono::steady_clock::now();
    const double cpuBefore = cpuSeconds();
    // Never closed: the engines' code and the runtimes' threads live as long as the process.
    void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = ::dlerror();
        ostrelLog("service agent: cannot load the engines from " + file.string() + ": " + (why ? why : "unknown"));
        throw OstrelError::transcriptionModelLoad(std::string("cannot load the engines: ") + (why ? why : file.string()));
    }
    auto entry = reinterpret_cast<EngineRuntimeEntry>(::dlsym(handle, engineRuntimeEntry));
    if (!entry) {
        ostrelLog("service agent: " + file.string() + " has no " + engineRuntimeEntry);
        throw OstrelError::transcriptionModelLoad("cannot load the engines: " + file.string() + " is not the engines' module");
    }
    EngineRuntime& runtime = entry();
    int threads = 0;
    try {
        // The service's own threads run by now; the room a new link's
        // reader and writer need must stay free beside the runtime's.
        threads = runtime.configureThreads(cores_, ThreadRoom::kept);
    } catch (const std::exception& e) {
        // A process limit (RLIMIT_NPROC, a full pids cgroup): a shortage of
        // threads, told as one; the next job tries again.
        ostrelLog(std::string("service agent: the engines' threads cannot start: ") + e.what());
        throw EngineShortage::errorFor(std::current_exception(), OstrelError::transcriptionThreads());
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    char timing[64];
    std::snprintf(timing, sizeof timing, "%.2f s, %.2f CPU-s", wall, cpuSeconds() - cpuBefore);
    ostrelLog("service agent: engines loaded in " + std::string(timing) + " (" + std::to_string(threads) + " of "
              + std::to_string(cores_) + " cores, " + runtime.describe() + ")");
    runtime_ = &runtime;
    return runtime;
}

} // namespace ostrel
