// Every "--screenshot" target of the program. An area adds its own from here.
#pragma once

#include "OstrelApp/Views/ScreenshotRegistry.hpp"

namespace ostrel {

void registerScreenshots(ScreenshotRegistry& registry);

} // namespace ostrel
