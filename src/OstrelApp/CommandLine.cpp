/*
 * Turns the program's arguments into a CommandLine: files to open, an optional process to wait
 * for, or a help, version or error action. It also supplies the usage text. parse walks the
 * arguments once, left to right. processNumber checks a pid value, and failure builds the error
 * result.
 */
#include "OstrelApp/CommandLine.hpp"

#include <charconv>

namespace ostrel {

namespace {

// The whole text must be a positive decimal: from_chars stops at the first non-digit and accepts
// no '+' or spaces. "12x", "0", "-3" and "" all give nullopt.
std::optional<pid_t> processNumber(const std::string& text)
{
    long number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    // The pid_t round trip rejects numbers that fit a long but would be truncated in pid_t.
    if (error != std::errc() || end != text.data() + text.size() || number <= 0 || pid_t(number) != number)
        return std::nullopt;
    return pid_t(number);
}

// A fresh CommandLine is returned, so files and a pid gathered before the error are dropped.
CommandLine failure(std::string message)
{
    CommandLine line;
    line.action = CommandLine::Action::error;
    line.error = std::move(message);
    return line;
}

} // namespace

CommandLine CommandLine::parse(const std::vector<std::string>& arguments)
{
    CommandLine line;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // After "--", and for "-", the empty string or anything not starting with '-', the
        // argument is taken as a file.
        if (optionsEnded || argument == "-" || argument.empty() || argument[0] != '-') {
            line.files.push_back(argument);
            continue;
        }
        // "--" itself is not recorded as a file; only what follows it.
        if (argument == "--") {
            optionsEnded = true;
        } else if (argument == "--help" || argument == "-h") {
            // Returns at once with the files so far; later arguments are never read, so "--help
            // --bogus" still asks for help.
            line.action = Action::help;
            return line;
        } else if (argument == "--version") {
            line.action = Action::version;
            return line;
        } else if (argument == "--wait-for-pid" || argument.rfind("--wait-for-pid=", 0) == 0) {
            // Only the "=" form is longer than the bare option. "--wait-for-pid=42" gives "42";
            // "--wait-for-pid=" gives "", which processNumber rejects.
            const bool joined = argument.size() > std::string_view("--wait-for-pid").size();
            if (!joined && i + 1 == arguments.size())
                return failure("--wait-for-pid takes a process number");
            // The separate form consumes the next argument whatever it is, so "--wait-for-pid
            // --help" fails with "--help" as the value.
            const std::string value = joined ? argument.substr(argument.find('=') + 1) : arguments[++i];
            // Given twice, the later value replaces the earlier one.
            line.waitForPid = processNumber(value);
            if (!line.waitForPid)
                return failure("--wait-for-pid takes a process number, not \"" + value + "\"");
        } else {
            // Any other argument starting with '-' ends parsing as an error, short options other
            // than -h included.
            return failure("unknown option \"" + argument + "\"");
        }
    }
    return line;
}

std::string CommandLine::usage()
{
    return "Usage: Ostrel [OPTION]... [FILE]...\n"
           "Records calls and transcribes them on this computer. Audio or video FILEs are\n"
           "transcribed into the library; with Ostrel already running, they go to it.\n"
           "\n"
           "  -h, --help              print this help and exit\n"
           "      --version           print the version and exit\n"
           "      --wait-for-pid PID  start once process PID has ended (as a relaunch does)\n"
           "      --screenshot TARGET --out FILE.png [FLAGS]\n"
           "                          draw a window into a PNG without a display\n"
           "                          (--screenshot list names the targets)\n"
           "      --                  what follows is a file, even if it starts with \"-\"\n"
           "\n"
           "Exit status: 0 when all went well, 2 for a command line it does not understand.\n";
}

} // namespace ostrel
