/*
 * Keeps the process-wide provider pointer: shared falls back to a static light provider, and
 * install swaps one in until its subscription ends.
 */
#include "OstrelApp/AppearanceProvider.hpp"

#include <utility>

namespace ostrel {

namespace {

const AppearanceProvider* installed = nullptr;

} // namespace

const AppearanceProvider& AppearanceProvider::shared()
{
    static const FixedAppearanceProvider fallback;
    return installed ? *installed : fallback;
}

void AppearanceProvider::setShared(const AppearanceProvider* provider)
{
    installed = provider;
}

Subscription AppearanceProvider::install(const AppearanceProvider& provider)
{
    const AppearanceProvider* previous = std::exchange(installed, &provider);
    // Restores the provider seen at this call, so overlapping installs unwind correctly only in
    // reverse order.
    return Subscription([previous] { installed = previous; });
}

} // namespace ostrel
