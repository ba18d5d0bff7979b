/*
 * Converts between a stored whole-second value and slider step indices, reading and writing only
 * through the two callbacks given to the constructor, so the row keeps no copy of the value.
 */
#include "OstrelApp/Settings/SliderRowModel.hpp"

#include "OstrelApp/AppStrings.hpp"

#include <algorithm>
#include <cmath>

namespace ostrel {

// A max below min collapses the range to min alone, and a step below 1 becomes 1, so positions()
// never divides by zero or goes negative.
SliderRowModel::SliderRowModel(int64_t min, int64_t max, int64_t step, std::function<int64_t()> read,
                               std::function<void(int64_t)> write)
    : min_(min), max_(std::max(min, max)), step_(std::max<int64_t>(step, 1)), read_(std::move(read)),
      write_(std::move(write))
{
}

int SliderRowModel::positions() const { return int((max_ - min_) / step_); }

int SliderRowModel::position() const
{
    const int64_t v = read_();
    if (v <= min_)
        return 0;
    if (v >= max_)
        return positions();
    // Between steps: the nearest one, halves upwards.
    return int(std::min<int64_t>((v - min_ + step_ / 2) / step_, positions()));
}

int64_t SliderRowModel::secondsAt(int position) const
{
    return min_ + int64_t(std::clamp(position, 0, positions())) * step_;
}

bool SliderRowModel::controlReported(double seconds)
{
    if (!std::isfinite(seconds))
        return false;
    const double clamped = std::clamp(seconds, double(min_), double(max_));
    const auto value = int64_t(std::round(clamped)); // halves away from zero
    // A report that rounds to the stored integer writes nothing.
    if (value == read_())
        return false;
    write_(value);
    return true;
}

std::string SliderRowModel::valueText() const
{
    const auto& strings = AppStrings::shared();
    return strings.format("%lld %@", {int64_t(read_()), strings.text("settings.unit.seconds")});
}

} // namespace ostrel
