/*
 * Reads a process's CPU time from its /proc stat line. Counting starts after the last ')', where
 * field 3 is the state, and fields 14 and 15 hold user and system time in clock ticks.
 */
#include "Support/ProcessCpu.hpp"

#include <charconv>
#include <system_error>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

namespace ostrel::test {

std::optional<double> cpuSeconds(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line))
        return std::nullopt;
    const auto close = line.rfind(')'); // the name may hold spaces
    if (close == std::string::npos)
        return std::nullopt;
    std::istringstream fields(line.substr(close + 1));
    std::string field;
    unsigned long long utime = 0;
    for (int index = 3; fields >> field; ++index) { // field 3 is the state
        unsigned long long ticks = 0;
        if (index == 14 || index == 15) {
            const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), ticks);
            if (error != std::errc() || end != field.data() + field.size())
                return std::nullopt;
        }
        if (index == 14)
            utime = ticks;
        if (index == 15)
            return double(utime + ticks) / double(::sysconf(_SC_CLK_TCK));
    }
    return std::nullopt;
}

} // namespace ostrel::test
