// Other programs that keep the CPUs busy, as a user's browser or build would:
// each busy loop is a program in a session of its own, since the kernel's
// autogroup shares the CPUs between sessions before their threads. For
// benchmarks that measure the project's programs on a busy machine.
#pragma once

#include <chrono>
#include <vector>

#include <sys/types.h>

namespace ostrel::test {

class BusyPrograms {
public:
    // `perCpu` busy programs for each CPU this process may run on, each
    // ending by itself after `bound` whatever happens to this process;
    // killed and reaped at the end of the scope.
    BusyPrograms(int perCpu, std::chrono::seconds bound);
    // One busy program of `threads` busy loops in one session, as one
    // program's threads (16 on 8 CPUs: the machine shared half and half with
    // a job beside it). `ownSession` false: in this process's session, so
    // the scheduler shares the CPUs between the loops and this process's
    // threads one by one, as between a program's own threads (8 on 8 CPUs
    // beside a job of 8 threads: half and half).
    struct OneProgram {
        int threads = 1;
        bool ownSession = true;
    };
    BusyPrograms(OneProgram program, std::chrono::seconds bound);
    ~BusyPrograms();
    BusyPrograms(const BusyPrograms&) = delete;
    BusyPrograms& operator=(const BusyPrograms&) = delete;

    int count() const { return int(pids_.size()); }

private:
    std::vector<pid_t> pids_;
};

} // namespace ostrel::test
