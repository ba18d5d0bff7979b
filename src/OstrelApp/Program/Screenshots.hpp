// Every "--screenshot" target of the program. An area adds its own from here.
#pragma once

#include "OstrelApp/Views/ScreenshotRegistry.hpp"

namespace ostrel {

void registerScreenshots(ScreenshotRegistry& registry);
// design:accent, design:rule, design:card, design:glass-*, design:background.
void registerDesignScreenshots(ScreenshotRegistry& registry);
// menu, status-window.
void registerTrayScreenshots(ScreenshotRegistry& registry);
// editor --session DIR.
void registerEditorScreenshots(ScreenshotRegistry& registry);

} // namespace ostrel
