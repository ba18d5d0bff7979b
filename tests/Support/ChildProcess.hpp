// Programs started by process-level tests: a child with its stdout in a
// file (killed at the end if still running), a shell command's status and
// output, and polling until something holds. Every wait here is bounded by
// the tests' one patience (Support/Patience.hpp).
#pragma once

#include "Support/Patience.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace ostrel::test {

class Child {
public:
    Child(std::vector<std::string> argv, const std::string& output);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }
    void signal(int number) const;
    // The exit status (-1 for death by a signal), or nothing while it still
    // runs after `limit`.
    std::optional<int> wait(std::chrono::milliseconds limit = patience());
    // Whether it has not ended yet (without waiting).
    bool running();

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
};

struct CommandRun {
    int status = -1;
    std::string out;
};

// Runs through the shell; stderr is dropped.
CommandRun run(const std::string& command);
// Polls `done` until it holds; false once `limit` has passed.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = patience());
// The same while `source`, the program that brings it about, runs: once that
// has ended, `done` is asked once more and the wait is over.
bool eventually(const std::function<bool()>& done, Child& source, std::chrono::milliseconds limit = patience());
// Polls `done` for as long as the work that brings it about moves on: false
// once `progress` (the work's own account of itself, such as the size of its
// log) has stood still for `still`. For waits on work the service computes,
// which on a busy machine can take many patiences while it goes on.
bool eventuallyWhileProgressing(const std::function<bool()>& done, const std::function<std::uintmax_t()>& progress,
                                std::chrono::milliseconds still = patience());
// The size of a file, 0 while it is missing: a log's progress.
std::uintmax_t fileSizeOr0(const std::filesystem::path& file);

} // namespace ostrel::test
