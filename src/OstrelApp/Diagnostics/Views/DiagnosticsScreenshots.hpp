#pragma once

#include "OstrelApp/Views/ScreenshotRegistry.hpp"

namespace ostrel {

// "diagnostics": the window at 520 x 600 over a made-up sample (a call
// application on the microphone, a player, this application), with one
// speech pack installed in a temporary models folder.
void addDiagnosticsScreenshots(ScreenshotRegistry& registry);

} // namespace ostrel
