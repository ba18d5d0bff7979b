/*
 * Resolves the app's shared colours for an appearance: each picks its dark or light value by
 * isDark, status colours written as byte triples scaled to 0–1.
 */
#include "OstrelApp/Zezuvadoda.hpp"

namespace ostrel {

namespace {

// Divides each 0–255 channel by 255.0, so 0xFF gives 1.0.
constexpr RGBColor bytes(int red, int green, int blue)
{
    return RGBColor{red / 255.0, green / 255.0, blue / 255.0};
}

} // namespace

RGBColor Zezuvadoda::accent(const Appearance& appearance)
{
    return appearance.isDark ? RGBColor{0.82, 0.64, 0.40} : RGBColor{0.48, 0.33, 0.16};
}

RGBColor Zezuvadoda::success(const Appearance& appearance)
{
    return appearance.isDark ? bytes(0x30, 0xD1, 0x58) : bytes(0x34, 0xC7, 0x59);
}

RGBColor Zezuvadoda::warning(const Appearance& appearance)
{
    return appearance.isDark ? bytes(0xFF, 0x9F, 0x0A) : bytes(0xFF, 0x95, 0x00);
}

RGBColor Zezuvadoda::danger(const Appearance& appearance)
{
    return appearance.isDark ? bytes(0xFF, 0x45, 0x3A) : bytes(0xFF, 0x3B, 0x30);
}

} // namespace ostrel
