#pragma once

#include "OstrelApp/Views/ScreenshotRegistry.hpp"

namespace ostrel {

// "settings --tab general|recording": the window over the defaults, in memory.
void addSettingsScreenshots(ScreenshotRegistry& registry);

} // namespace ostrel
