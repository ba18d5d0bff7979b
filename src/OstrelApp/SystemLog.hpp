// The sink for the lines that go to the system log only: those that begin
// with "Ostrel: " (a capture or recording error, a context action refused for
// want of microphone access) and the agent-registration failure. They go to
// the journal, or to stderr where no journal runs. Safe from any thread.
#pragma once

#include <functional>
#include <string_view>

namespace ostrel {

class SystemLog {
public:
    static void write(std::string_view line);

    // Tests: every line goes to the sink instead while it is set; returns the
    // previous one (empty: journal, else stderr).
    using Sink = std::function<void(std::string_view line)>;
    static Sink setSink(Sink sink);
};

} // namespace ostrel
