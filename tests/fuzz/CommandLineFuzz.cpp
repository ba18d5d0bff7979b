// The application's arguments, split at NUL bytes as argv would hold them:
// any list reads as exactly one action; a run keeps every argument that is
// not an option as a file, in order, and a wait names a positive process.
#include "OstrelApp/CommandLine.hpp"
#include "fuzz/FuzzInput.hpp"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<std::string> arguments;
    std::string current;
    for (const char c : ostrel::fuzz::text(data, size)) {
        if (c == '\0') {
            arguments.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    arguments.push_back(current);
    const auto line = ostrel::CommandLine::parse(arguments);
    using Action = ostrel::CommandLine::Action;
    if ((line.action == Action::error) == line.error.empty())
        std::abort();
    if (line.action == Action::run) {
        if (line.files.size() > arguments.size() || (line.waitForPid && *line.waitForPid <= 0))
            std::abort();
        // A file that looks like an option comes only after "--".
        const bool ended = std::find(arguments.begin(), arguments.end(), "--") != arguments.end();
        for (const auto& file : line.files)
            if (!ended && file.size() > 1 && file[0] == '-')
                std::abort();
    }
    return 0;
}
