// Ostrel --screenshot help [--root PATH]: the help window's content at its
// first size (560 x 620), for a library under a home of /home/user.
#pragma once

#include "OstrelApp/Views/ScreenshotRegistry.hpp"

namespace ostrel {

void addHelpScreenshots(ScreenshotRegistry& registry);

} // namespace ostrel
