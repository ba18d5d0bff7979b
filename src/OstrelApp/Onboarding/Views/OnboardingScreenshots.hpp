// "onboarding --step welcome|eula" (600 x 440): the wizard over in-memory
// defaults, so a screenshot records no consent and writes no settings.
#pragma once

#include "OstrelApp/Views/ScreenshotRegistry.hpp"

namespace ostrel {

void addOnboardingScreenshots(ScreenshotRegistry& registry);

} // namespace ostrel
