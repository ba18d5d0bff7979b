#include "OstrelService/Engines/Fake/FakeGate.hpp"

namespace ostrel {

void FakeGate::open()
{
    {
        std::lock_guard lock(lock_);
        open_ = true;
    }
    changed_.notify_all();
}

bool FakeGate::isOpen() const
{
    std::lock_guard lock(lock_);
    return open_;
}

bool FakeGate::pass(const std::stop_token& stop)
{
    std::unique_lock lock(lock_);
    ++arrivals_;
    changed_.notify_all();
    return changed_.wait(lock, stop, [&] { return open_; });
}

void FakeGate::waitForArrivals(int count) const
{
    std::unique_lock lock(lock_);
    changed_.wait(lock, [&] { return arrivals_ >= count; });
}

} // namespace ostrel
