// The application's button look, one style in two variants:
//   prominent: an accent fill, the title white (light) or near-black (dark);
//   plain: WindowText at 8 % with a 1 px edge at 12 %, the title in WindowText.
// Both: radius 8, 10 % darker while pressed, 40 % opacity when disabled, the
// focus ring in the accent. Calling it again switches the variant.
#pragma once

#include <optional>

class QAbstractButton;

namespace ostrel {

void manuscriptGlassButton(QAbstractButton& button, bool prominent);
// Whether manuscriptGlassButton dressed the button as prominent.
bool isProminentGlassButton(const QAbstractButton& button);
// The width a dressed button's title gets at its current size (a longer
// title is drawn elided); nothing for a button it did not dress.
std::optional<int> glassTitleWidth(const QAbstractButton& button);

} // namespace ostrel
