/*
 * Lowers RLIMIT_AS to the current VmSize plus half the default thread stack, then checks it with a
 * PROT_NONE probe the size of one stack; a failed probe leaves the limit in place. A probe that
 * succeeds means memory was freed in between, so the old limit comes back and the step repeats
 * after 10 ms, at most 50 times.
 */
#include "Support/ThreadStarvation.hpp"

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include <pthread.h>
#include <sys/mman.h>

namespace ostrel::test {

rlimit leaveLessThanOneThreadStack()
{
    size_t stackBytes = 0;
    pthread_attr_t defaults;
    pthread_getattr_default_np(&defaults);
    pthread_attr_getstacksize(&defaults, &stackBytes);
    pthread_attr_destroy(&defaults);
    rlimit old{};
    getrlimit(RLIMIT_AS, &old);
    for (int attempt = 0; attempt < 50; ++attempt) {
        std::ifstream status("/proc/self/status");
        std::string key;
        size_t vmKiB = 0;
        while (status >> key)
            if (key == "VmSize:" && status >> vmKiB)
                break;
        rlimit tight = old;
        tight.rlim_cur = vmKiB * 1024 + stackBytes / 2;
        setrlimit(RLIMIT_AS, &tight);
        void* probe = mmap(nullptr, stackBytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (probe == MAP_FAILED)
            break;
        munmap(probe, stackBytes);
        setrlimit(RLIMIT_AS, &old);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return old;
}

} // namespace ostrel::test
