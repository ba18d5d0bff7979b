// What the application's command line asks for: to run (with files to open
// and a process to wait for first), to print its help or version, or nothing
// it understands. main() acts on it; the screenshot and player-probe modes
// read their own options.
#pragma once

#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace ostrel {

struct CommandLine {
    enum class Action { run, help, version, error };

    Action action = Action::run;
    std::optional<pid_t> waitForPid;
    std::vector<std::string> files;
    std::string error; // Action::error: what was wrong, in one line

    // The arguments after the program's name, in order: the first help,
    // version or error decides; "--" ends the options; "-" is a file.
    static CommandLine parse(const std::vector<std::string>& arguments);
    // The text --help prints.
    static std::string usage();
};

} // namespace ostrel
