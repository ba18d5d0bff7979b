// Where a job's time goes: wall and CPU time of named stages, summed over the
// threads that run them, logged as one line per job when OSTREL_STAGE_TIMES is
// set in the environment (a measuring aid; off, a scope costs one check).
#pragma once

#include <string>

namespace ostrel::StageTimes {

bool enabled();

// Times the enclosing block on the calling thread: wall time, the thread's
// own CPU time, and the process's CPU time (which includes the helper threads
// a runtime starts for the stage, and whatever runs beside it).
class Scope {
public:
    explicit Scope(const char* stage);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

private:
    const char* stage_;
    long long wall_ = 0, thread_ = 0, process_ = 0;
};

// Forgets what was summed so far.
void reset();
// "stage wall W s, thread cpu T s, process cpu P s, n×; ..." in first-use order.
std::string summary();

} // namespace ostrel::StageTimes
