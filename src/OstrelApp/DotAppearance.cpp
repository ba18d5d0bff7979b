/*
 * Maps an application status to the look of the tray dot (colour, steady opacity, optional pulse)
 * and computes the pulse's opacity over time. forStatus picks colours from the shared palette.
 * opacityAt returns 0 when the dot is hidden, the steady opacity when there is no pulse, and
 * otherwise defers to pulseOpacity. pulseOpacity folds time into a rise-and-fall phase and eases
 * it with a cubic Bézier solved numerically in easeInOut.
 */
#include "OstrelApp/DotAppearance.hpp"

#include <cmath>
#include <cstdio>

namespace ostrel {

namespace {

int channel(double value)
{
    // Out-of-range values are clamped before rounding; for example 0.5 gives 127.5, which lround
    // rounds away from zero to 128.
    const double clamped = value < 0 ? 0 : (value > 1 ? 1 : value);
    return static_cast<int>(std::lround(clamped * 255));
}

// y of the ease-in-ease-out Bézier (0.42, 0, 0.58, 1) at x in [0, 1]:
// solve x(s) = x by Newton steps, falling back to bisection.
double easeInOut(double x)
{
    // These are only the x control values; the y control values 0 and 1 appear in the final
    // evaluation.
    constexpr double x1 = 0.42, x2 = 0.58;
    auto bezier = [](double a, double b, double s) {
        const double u = 1 - s;
        return 3 * u * u * s * a + 3 * u * s * s * b + s * s * s;
    };
    auto slope = [](double a, double b, double s) {
        const double u = 1 - s;
        return 3 * u * u * a + 6 * u * s * (b - a) + 3 * s * s * (1 - b);
    };
    if (x <= 0)
        return 0;
    if (x >= 1)
        return 1;
    // Starting at s = x works because the curve stays near the diagonal, so a few Newton steps
    // usually converge.
    double s = x;
    for (int i = 0; i < 8; ++i) {
        const double error = bezier(x1, x2, s) - x;
        if (std::fabs(error) < 1e-12)
            break;
        const double d = slope(x1, x2, s);
        // A near-flat slope would make the Newton step blow up, so iteration stops there and the
        // check below decides.
        if (std::fabs(d) < 1e-9)
            break;
        s -= error / d;
    }
    // A NaN s fails the range test as well. After 60 halvings the bracket is narrower than 1e-18.
    if (!(s >= 0 && s <= 1) || std::fabs(bezier(x1, x2, s) - x) > 1e-9) {
        double lo = 0, hi = 1;
        for (int i = 0; i < 60; ++i) {
            s = (lo + hi) / 2;
            (bezier(x1, x2, s) < x ? lo : hi) = s;
        }
    }
    // The same parameter s, with y control values 0 and 1, gives the eased y.
    return bezier(0, 1, s);
}

} // namespace

std::string RGBColor::hex() const
{
    char buffer[8];
    // An 8-byte buffer holds '#', six hex digits and the terminating NUL.
    std::snprintf(buffer, sizeof buffer, "#%02x%02x%02x", channel(red), channel(green), channel(blue));
    return buffer;
}

const Palette& Palette::shared()
{
    // The order cobalt, orange, emerald, red follows the struct's field order.
    static const Palette palette{
        {45 / 255.0, 106 / 255.0, 224 / 255.0},
        {1, 159 / 255.0, 10 / 255.0},
        {18 / 255.0, 184 / 255.0, 134 / 255.0},
        {1, 69 / 255.0, 58 / 255.0},
    };
    return palette;
}

DotAppearance DotAppearance::forStatus(const AppStatus& status, bool reduceMotion)
{
    const auto& palette = Palette::shared();
    DotAppearance dot;
    using C = AppStatus::Case;
    switch (status.kind) {
    case C::error:
    // Error and idle return the default dot, which is invisible.
    case C::idle: return dot;
    case C::recording: dot.color = palette.orange; break;
    case C::windDown:
        dot.color = palette.orange;
        dot.opacity = 0.55;
        break;
    case C::queued:
    case C::waitingForMemory:
    case C::waitingForService: dot.color = palette.emerald; break;
    case C::transcribing:
        dot.color = palette.emerald;
        dot.pulse = Pulse{0.15, 0.75};
        break;
    case C::preRoll:
        dot.color = palette.cobalt;
        dot.pulse = Pulse{0.5, 1.0};
        break;
    }
    dot.visible = true;
    // Reduce Motion removes only the pulse, so transcribing and pre-roll become steady at opacity
    // 1 while keeping their colours.
    if (reduceMotion)
        dot.pulse.reset();
    return dot;
}

double DotAppearance::opacityAt(double t) const
{
    if (!visible)
        return 0;
    if (!pulse)
        return opacity;
    return pulseOpacity(pulse->minimum, pulse->halfPeriod, t);
}

double pulseOpacity(double minimum, double halfPeriod, double t)
{
    // A non-positive or NaN half period, or an infinite t, gives full opacity instead of a
    // division by zero.
    if (!(halfPeriod > 0) || !std::isfinite(t))
        return 1;
    // fmod keeps the sign of t. For example, with half 0.75 and t = -0.3, the phase becomes 1.2,
    // which lies in the second half, so x = 0.4.
    double phase = std::fmod(t, 2 * halfPeriod);
    if (phase < 0)
        phase += 2 * halfPeriod;
    // Going down in the first half, back up (the same curve reversed) in the second.
    const double x = phase <= halfPeriod ? phase / halfPeriod : (2 * halfPeriod - phase) / halfPeriod;
    // Written from the minimum up, so both ends come out exact.
    return minimum + (1 - minimum) * (1 - easeInOut(x));
}

} // namespace ostrel
