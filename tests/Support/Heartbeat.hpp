// A tick on an executor every 10 ms that keeps how late its worst tick ran:
// benchmarks check that the main thread stays responsive while work runs.
#pragma once

#include "OstrelCore/Concurrency/Executor.hpp"

#include <algorithm>
#include <chrono>
#include <memory>

namespace ostrel::test {

class Heartbeat {
public:
    static constexpr auto beat = std::chrono::milliseconds(10);

    explicit Heartbeat(Executor& main) : main_(main) {}
    void start()
    {
        state_->running = true;
        schedule(main_, state_);
    }
    void stop()
    {
        main_.sync([state = state_] { state->running = false; });
    }
    double worstLateMs() const { return double(state_->worst.count()) / 1e6; }

private:
    // Outlives the heartbeat: a tick already queued at the stop still runs.
    struct State {
        bool running = false; // main only
        std::chrono::nanoseconds worst{0};
    };
    static void schedule(Executor& main, std::shared_ptr<State> state)
    {
        const auto due = std::chrono::steady_clock::now() + beat;
        main.postAfter(beat, [&main, state, due] {
            state->worst = std::max(state->worst, std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                      std::chrono::steady_clock::now() - due));
            if (state->running)
                schedule(main, state);
        });
    }
    Executor& main_;
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

} // namespace ostrel::test
