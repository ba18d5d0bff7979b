// "eula-sheet" and "licenses-sheet" (660 x 520).
#pragma once

#include "OstrelApp/Views/ScreenshotRegistry.hpp"

namespace ostrel {

void addLegalScreenshots(ScreenshotRegistry& registry);

} // namespace ostrel
