// Serves a worker's calls (an engine, a track recorder) one after another in
// arrival order. A caller waits for its turn (a stop request ends the wait with
// OstrelError transcription.cancelled), then runs on its own thread with no
// lock held, so a long call blocks only its peers.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <stop_token>
#include <utility>

namespace ostrel {

class OneCallAtATime {
public:
    template <class F>
    decltype(auto) run(const std::stop_token& stop, F&& f)
    {
        Turn turn(*this, stop);
        return std::forward<F>(f)();
    }
    // For work that must happen even when the caller is cancelled (unload).
    template <class F>
    decltype(auto) runToEnd(F&& f)
    {
        Turn turn(*this, std::stop_token{});
        return std::forward<F>(f)();
    }

private:
    class Turn {
    public:
        Turn(OneCallAtATime& owner, const std::stop_token& stop);
        ~Turn();
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;

    private:
        OneCallAtATime& owner_;
    };

    std::mutex lock_;
    std::condition_variable_any changed_;
    std::deque<uint64_t> waiting_;
    uint64_t nextTicket_ = 0;
    bool busy_ = false;
};

} // namespace ostrel
