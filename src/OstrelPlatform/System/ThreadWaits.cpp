#include "OstrelPlatform/System/ThreadWaits.hpp"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace ostrel::ThreadWaits {

const std::vector<std::pair<std::string, std::string>>& settings()
{
    // About 0.1 ms of spinning (libgomp's default is some 3 ms), then the
    // thread sleeps on a futex. Measured on the entity model's team of two:
    // the sleep at once (OMP_WAIT_POLICY=PASSIVE) cost a third of its quiet speed.
    static const std::vector<std::pair<std::string, std::string>> list{{"GOMP_SPINCOUNT", "10000"}};
    return list;
}

namespace {

// The variables by which a user chooses how OpenMP waits: theirs stands.
constexpr const char* userChoices[] = {"OMP_WAIT_POLICY", "GOMP_SPINCOUNT"};

} // namespace

bool setForChildren()
{
    for (const char* name : userChoices)
        if (std::getenv(name))
            return false;
    for (const auto& [name, value] : settings())
        ::setenv(name.c_str(), value.c_str(), 1);
    return true;
}

void restartIfSpinning(char** argv)
{
    if (!argv || !argv[0])
        return;
    // A runtime not loaded yet reads the settings when it is.
    void* gomp = ::dlopen("libgomp.so.1", RTLD_LAZY | RTLD_NOLOAD);
    if (!gomp)
        return;
    ::dlclose(gomp);
    if (!setForChildren())
        return;
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return;
    ::execv(self.c_str(), argv);
    // Not started again: this process runs on, spinning as before.
}

} // namespace ostrel::ThreadWaits
