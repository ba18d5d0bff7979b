#include "Screenshots.hpp"

namespace ostrel {

void registerScreenshots(ScreenshotRegistry& registry)
{
    (void)registry;
}

} // namespace ostrel
