/*
 * Supplies the process-wide wall clock: one instance, built on first use, that returns
 * std::chrono::system_clock::now().
 */
#include "OstrelCore/Concurrency/WallClock.hpp"

namespace ostrel {
namespace {

class SystemWallClock final : public WallClock {
public:
    std::chrono::system_clock::time_point now() const override { return std::chrono::system_clock::now(); }
};

} // namespace

const WallClock& WallClock::system()
{
    static const SystemWallClock clock;
    return clock;
}

} // namespace ostrel
