// "Ostrel --screenshot update-dialog [--phase found|up-to-date|installing|failed]":
// the update dialog filled with a sample update, rendered offscreen.
#pragma once

#include "OstrelApp/Views/ScreenshotRegistry.hpp"

namespace ostrel {

void addUpdateScreenshots(ScreenshotRegistry& registry);

} // namespace ostrel
