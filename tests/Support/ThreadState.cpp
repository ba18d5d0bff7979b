#include "Support/ThreadState.hpp"

#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

namespace ostrel::test {

pid_t threadId() { return ::gettid(); }

bool sleeps(pid_t id)
{
    // "pid (comm) S ...": the state follows the last ')' (a name may hold one).
    std::ifstream in("/proc/self/task/" + std::to_string(id) + "/stat");
    const std::string stat{std::istreambuf_iterator<char>(in), {}};
    const auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'S';
}

} // namespace ostrel::test
