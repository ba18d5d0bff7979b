/*
 * Pins the accent and status colours Zezuvadoda returns for light and dark appearances, and checks
 * AppearanceProvider's change notification and shared install. FixedAppearanceProvider is a
 * provider whose appearance a test sets by hand, and observers see only real changes to it.
 * install returns a Subscription, and destroying it puts back whichever provider was shared
 * before, so installs nest like a stack.
 */
#include "OstrelApp/AppearanceProvider.hpp"
#include "OstrelApp/Zezuvadoda.hpp"

#include <gtest/gtest.h>

#include <vector>

using namespace ostrel;

namespace {

// A default-built Appearance is light with nothing reduced, which is also what the shared provider
// reports when nothing is installed.
const Appearance light{};
const Appearance dark{.isDark = true};

TEST(Zezuvadoda, AccentForEachAppearance)
{
    EXPECT_EQ(Zezuvadoda::accent(dark), (RGBColor{0.82, 0.64, 0.40}));
    EXPECT_EQ(Zezuvadoda::accent(light), (RGBColor{0.48, 0.33, 0.16}));
    // Only the colour scheme counts.
    EXPECT_EQ(Zezuvadoda::accent(Appearance{.reduceMotion = true, .reduceTransparency = true}), Zezuvadoda::accent(light));
}

TEST(Zezuvadoda, PinnedStatusPairs)
{
    struct Row {
        const char* name;
        RGBColor (*colour)(const Appearance&);
        const char* light;
        const char* dark;
    };
    // Each row pairs a colour function with its expected light and dark hex strings, and the row
    // name labels any failure.
    const Row rows[] = {
        {"success", &Zezuvadoda::success, "#34c759", "#30d158"},
        {"warning", &Zezuvadoda::warning, "#ff9500", "#ff9f0a"},
        {"danger", &Zezuvadoda::danger, "#ff3b30", "#ff453a"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(row.colour(light).hex(), row.light) << row.name;
        EXPECT_EQ(row.colour(dark).hex(), row.dark) << row.name;
    }
}

TEST(AppearanceProvider, ObserversHearRealChangesOnly)
{
    FixedAppearanceProvider provider;
    std::vector<Appearance> seen;
    const Subscription subscription = provider.observe([&](const Appearance& a) { seen.push_back(a); });
    // Setting the appearance the provider already has (the default light) notifies no one. Of the
    // two identical reduceMotion sets below, only the first counts, so exactly one change is seen.
    provider.set(light);
    EXPECT_TRUE(seen.empty());
    provider.set(Appearance{.reduceMotion = true});
    provider.set(Appearance{.reduceMotion = true});
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(provider.reduceMotion());
    EXPECT_FALSE(provider.isDark());
}

TEST(AppearanceProvider, InstallRestoresThePreviousSharedProvider)
{
    EXPECT_EQ(AppearanceProvider::shared().current(), light) << "nothing installed: light, nothing reduced";
    const FixedAppearanceProvider outer(dark);
    {
        const Subscription a = AppearanceProvider::install(outer);
        EXPECT_TRUE(AppearanceProvider::shared().isDark());
        const FixedAppearanceProvider inner(Appearance{.reduceTransparency = true});
        {
            const Subscription b = AppearanceProvider::install(inner);
            EXPECT_TRUE(AppearanceProvider::shared().reduceTransparency());
        }
        // Once the inner subscription is destroyed, the shared provider is the outer one again,
        // compared by address and not by value.
        EXPECT_EQ(&AppearanceProvider::shared(), &outer);
    }
    EXPECT_EQ(AppearanceProvider::shared().current(), light);
}

} // namespace
