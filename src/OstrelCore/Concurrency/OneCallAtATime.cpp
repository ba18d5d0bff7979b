/*
 * Turn makes calls take turns: its constructor draws a ticket, queues it and waits until no turn
 * runs and the ticket is first in line; its destructor ends the turn and wakes every waiter.
 */
#include "OstrelCore/Concurrency/OneCallAtATime.hpp"

#include "OstrelCore/Errors/OstrelError.hpp"

#include <algorithm>

namespace ostrel {

OneCallAtATime::Turn::Turn(OneCallAtATime& owner, const std::stop_token& stop)
    : owner_(owner)
{
    std::unique_lock lock(owner_.lock_);
    const uint64_t ticket = owner_.nextTicket_++;
    owner_.waiting_.push_back(ticket);
    const bool mine = owner_.changed_.wait(lock, stop, [&] { return !owner_.busy_ && owner_.waiting_.front() == ticket; });
    if (!mine) {
        // A cancelled ticket leaves the line and wakes the others, since it may have been the
        // first one.
        owner_.waiting_.erase(std::find(owner_.waiting_.begin(), owner_.waiting_.end(), ticket));
        lock.unlock();
        owner_.changed_.notify_all();
        throw OstrelError::transcriptionCancelled();
    }
    owner_.waiting_.pop_front();
    owner_.busy_ = true;
}

OneCallAtATime::Turn::~Turn()
{
    {
        std::lock_guard lock(owner_.lock_);
        owner_.busy_ = false;
    }
    owner_.changed_.notify_all();
}

} // namespace ostrel
