// ostrelctl's command registry and argument reader. Each area registers its
// top-level words from its own <Area>Commands.cpp with a static Registration.
// Commands over the ML runtime (libtorch, whisper.cpp) register in the sibling
// program ostrelctl-ml from <Area>MLCommands.cpp; ostrelctl registers the same
// word and usage with runInMLProgram, so its other commands start without
// loading that runtime.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ostrelctl {

// Arguments after the command word(s). Options are read on demand, so a
// command says which flags take a value; whatever is not consumed is positional.
class Args {
public:
    explicit Args(std::vector<std::string> raw);

    // "--name VALUE" or "--name=VALUE"; the last occurrence wins.
    std::optional<std::string> value(const std::string& name);
    // "--name N" with N a whole number; UsageError "--name takes an integer" otherwise.
    std::optional<std::int64_t> integer(const std::string& name);
    // Every occurrence of "--name VALUE".
    std::vector<std::string> values(const std::string& name);
    // A flag without value.
    bool flag(const std::string& name);
    // Unconsumed arguments in order (call after the options were read).
    std::vector<std::string> positional() const;
    // The next positional word, consumed; nothing when there is none.
    std::optional<std::string> shift();

private:
    std::vector<std::string> raw_;
    std::vector<bool> used_;
};

// Thrown by commands for a wrong invocation: printed with the usage, exit 2.
struct UsageError {
    std::string message;
};

using Handler = std::function<int(Args&)>;

struct Registration {
    // word: the top-level word ("settings"), or two words ("capture snapshot")
    // when several areas share the first; usage: one or more lines for --help.
    Registration(std::string word, std::string usage, Handler handler);
};

// Replaces this process with ostrelctl-ml (found beside this program) given
// this process's own arguments; returns only by throwing std::runtime_error.
int runInMLProgram(Args&);

// Warns on stderr when ICU does not know the zone (it formats such a zone as UTC).
void warnIfUnknownTimeZone(const std::string& zoneID);

// Reads all of stdin (for commands that take a document).
std::string readStdin();
// Reads a whole file or throws std::runtime_error.
std::string readFile(const std::string& path);

} // namespace ostrelctl
