#pragma once

#include "OstrelApp/Views/ScreenshotRegistry.hpp"

namespace ostrel {

// "settings --tab general|recording|transcription|about [--check STATE]": the window over the
// defaults, in memory; --check sets the About tab's update check state.
void addSettingsScreenshots(ScreenshotRegistry& registry);

} // namespace ostrel
