// The process-wide log: every message goes to the system journal and to the
// rotating "ostrel.log" that both programs share. Callers pass one finished
// line that starts with a component prefix ("pipeline: ", "capture: " ...).
#pragma once

#include <functional>
#include <string_view>

namespace ostrel {

class OstrelLog {
public:
    static OstrelLog& shared();

    // Never blocks on I/O and never fails.
    void log(std::string_view message);
    // Returns once every line logged before it has been written.
    void sync();

    // Test seam: observers see every message on the caller's thread.
    using Observer = std::function<void(std::string_view message)>;
    int addObserver(Observer observer);
    void removeObserver(int token);

private:
    OstrelLog();
    struct State;
    State* state_;
};

void ostrelLog(std::string_view message);

} // namespace ostrel
