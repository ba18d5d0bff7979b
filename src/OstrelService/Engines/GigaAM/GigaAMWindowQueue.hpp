// The lanes' admission queue: one call's windows handed out to its lanes as
// they come free, and their results taken back in window order. A lane takes
// windows only while it is among the lanes the call's live share keeps busy;
// the others ask the share again when a window ends and every quarter second
// (it grows once the diarizer or the other channel is done, or as the load
// is measured: a lone lane's window beside a busy program takes seconds).
// The first window that fails ends the handing out; the windows after it
// are never reported.
#pragma once

#include "OstrelService/Engines/GigaAM/GigaAMDecoder.hpp"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <vector>

namespace ostrel {

class GigaAMWindowQueue {
public:
    using Emissions = std::vector<GigaAMDecoder::Emission>;

    // How often a waiting lane asks the share again: the CPU load is
    // measured no more often.
    static constexpr std::chrono::milliseconds askAgainEvery{250};

    explicit GigaAMWindowQueue(std::size_t count);

    // The next window nobody works on yet for lane `lane` (from 0), once the
    // lane is below `working()`, the lanes that may work now (asked again
    // after every window that ends, and every `askAgainEvery` between); none
    // once all are taken, a window failed or `stop` is requested.
    std::optional<std::size_t> take(int lane, const std::function<int()>& working, const std::stop_token& stop);
    void finish(std::size_t index, Emissions emissions);
    void fail(std::size_t index, std::exception_ptr error);
    // Waits for the window's result; rethrows its error.
    Emissions await(std::size_t index);

private:
    struct Result {
        std::optional<Emissions> emissions;
        std::exception_ptr error;
    };
    bool handedOut() const { return failed_ || next_ >= results_.size(); }

    std::mutex lock_;
    std::condition_variable_any done_;
    std::vector<Result> results_;
    std::size_t next_ = 0;
    std::size_t ended_ = 0;
    bool failed_ = false;
};

} // namespace ostrel
