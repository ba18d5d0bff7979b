/*
 * Hands out window indices to lanes under one mutex and keeps one result slot per window. take
 * snapshots the ended count, asks the share outside the lock, then either claims next_ or waits
 * for a window to end, a stop or the timeout. finish and fail fill a slot, count it as ended and
 * wake every waiter, both lanes in take and callers in await.
 */
#include "OstrelService/Engines/GigaAM/GigaAMWindowQueue.hpp"

namespace ostrel {

GigaAMWindowQueue::GigaAMWindowQueue(std::size_t count) : results_(count) {}

std::optional<std::size_t> GigaAMWindowQueue::take(int lane, const std::function<int()>& working,
                                                   const std::stop_token& stop)
{
    while (true) {
        std::size_t seen = 0;
        {
            std::lock_guard lock(lock_);
            if (handedOut())
                return std::nullopt;
            seen = ended_;
        }
        // Asked without the lock: the share reads the CPU load.
        if (lane < working()) {
            std::lock_guard lock(lock_);
            // Checked again because another lane may have taken the last window between the two
            // locks.
            if (handedOut())
                return std::nullopt;
            return next_++;
        }
        std::unique_lock lock(lock_);
        // Comparing with the snapshot means a window that ended while the share was asked wakes
        // the lane at once.
        done_.wait_for(lock, stop, askAgainEvery, [&] { return ended_ != seen || handedOut(); });
        // A timeout or a newly ended window loops back to ask the share again.
        if (stop.stop_requested())
            return std::nullopt;
    }
}

void GigaAMWindowQueue::finish(std::size_t index, Emissions emissions)
{
    std::lock_guard lock(lock_);
    // at() throws std::out_of_range for an index at or past the count.
    results_.at(index).emissions = std::move(emissions);
    ++ended_;
    done_.notify_all();
}

void GigaAMWindowQueue::fail(std::size_t index, std::exception_ptr error)
{
    std::lock_guard lock(lock_);
    results_.at(index).error = std::move(error);
    failed_ = true;
    ++ended_;
    done_.notify_all();
}

GigaAMWindowQueue::Emissions GigaAMWindowQueue::await(std::size_t index)
{
    std::unique_lock lock(lock_);
    auto& result = results_.at(index);
    // Each caller waits on its own slot, so windows can be awaited in order whatever order they
    // end in.
    done_.wait(lock, [&] { return result.emissions || result.error; });
    if (result.error)
        std::rethrow_exception(result.error);
    return std::move(*result.emissions);
}

} // namespace ostrel
