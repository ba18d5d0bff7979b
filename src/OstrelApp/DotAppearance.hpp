// How the tray item's 6x6 status dot looks for a status: a pure function of
// the status and of Reduce Motion at the moment of the assignment.
#pragma once

#include "OstrelApp/AppStatus.hpp"

#include <optional>
#include <string>

namespace ostrel {

struct RGBColor {
    double red = 0;
    double green = 0;
    double blue = 0;
    // "#rrggbb"
    std::string hex() const;
    bool operator==(const RGBColor&) const = default;
};

// The four colours of the status display (sRGB, alpha 1). The dot uses
// cobalt, orange and emerald; red serves the menu.
struct Palette {
    RGBColor cobalt;
    RGBColor orange;
    RGBColor emerald;
    RGBColor red;
    static const Palette& shared();
};

struct DotAppearance {
    struct Pulse {
        double minimum = 1;     // opacity at the far end of each half
        double halfPeriod = 0;  // seconds; a full cycle lasts twice as long
        bool operator==(const Pulse&) const = default;
    };

    bool visible = false;
    RGBColor color;
    double opacity = 1;         // steady opacity (a pulse starts at 1)
    std::optional<Pulse> pulse; // absent: steady

    static DotAppearance forStatus(const AppStatus& status, bool reduceMotion);
    // The opacity at t seconds: steady, or the pulse's; 0 when hidden.
    double opacityAt(double t) const;
    bool operator==(const DotAppearance&) const = default;
};

// The pulse from 1 to the minimum and back: each half eased with the cubic
// Bézier (0.42, 0, 0.58, 1), repeating without end. 1 at t = 0,
// (1 + min) / 2 at half / 2, min at half, 1 again at 2 * half.
double pulseOpacity(double minimum, double halfPeriod, double t);

} // namespace ostrel
