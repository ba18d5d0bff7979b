/*
 * Keeps the earliest report since the last hold, how many reports came and when the hold began,
 * and settled judges from these.
 */
#include "OstrelCore/Audio/HeldPlacement.hpp"

#include <algorithm>

namespace ostrel {

void HeldPlacement::hold(std::chrono::nanoseconds now)
{
    earliest_.reset();
    reports_ = 0;
    since_ = now;
}

void HeldPlacement::report(std::chrono::nanoseconds capturedAt)
{
    earliest_ = earliest_ ? std::min(*earliest_, capturedAt) : capturedAt;
    ++reports_;
}

bool HeldPlacement::settled(bool resuming, std::chrono::nanoseconds now) const
{
    if (!earliest_)
        return false;
    // A first placement needs only one report. A resumption also needs at least 8 reports spanning
    // 2 s from the hold.
    return !resuming || (reports_ >= resumingReports && now - since_ >= resumingSpan);
}

} // namespace ostrel
