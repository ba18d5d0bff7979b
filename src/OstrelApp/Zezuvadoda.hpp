// The application's shared colours (sRGB, alpha 1), resolved for an
// appearance at the moment of use, so a view that reads them while painting
// follows light and dark without observing anything. The views' QColor forms
// are in OstrelAppViews' DesignColors.
#pragma once

#include "OstrelApp/AppearanceProvider.hpp"
#include "OstrelApp/DotAppearance.hpp"

namespace ostrel {

class Zezuvadoda {
public:
    // (0.82, 0.64, 0.40) dark, (0.48, 0.33, 0.16) light.
    static RGBColor accent(const Appearance& appearance);
    // The desktop has no system green, orange and red: pinned light/dark pairs.
    static RGBColor success(const Appearance& appearance); // #34C759 / #30D158
    static RGBColor warning(const Appearance& appearance); // #FF9500 / #FF9F0A
    static RGBColor danger(const Appearance& appearance);  // #FF3B30 / #FF453A
};

} // namespace ostrel
