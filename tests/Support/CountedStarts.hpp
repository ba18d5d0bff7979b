// A script standing in for the service program that counts its starts: each
// start appends a line (its pid, the GOMP_SPINCOUNT it was given) to a file,
// sets $start to its number (1 for the first) and runs the rest of the script,
// which may end there or exec the real program with "$@".
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <sys/types.h>

namespace ostrel::test {

class CountedStarts {
public:
    // Writes the script into `folder` (made if missing); `then` is shell.
    CountedStarts(const std::filesystem::path& folder, const std::string& then);
    const std::filesystem::path& program() const { return program_; }

    struct Start {
        pid_t pid = 0;
        std::string spinCount; // "unset" when it had none
    };
    std::vector<Start> starts() const;

private:
    std::filesystem::path program_;
    std::filesystem::path log_;
};

// A path as one single-quoted shell word.
std::string shellQuoted(const std::filesystem::path& path);

} // namespace ostrel::test
