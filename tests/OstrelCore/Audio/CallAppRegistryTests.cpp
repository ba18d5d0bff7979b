/*
 * Tests the registry's three tables and the canonicalAppId and classify functions built on them.
 * The tables are known call apps with display names, helper identifiers mapped to a canonical
 * identifier, and ignored identifiers. Every lookup is exact and case-sensitive. Prefix matching
 * applies only to known and ignored keys followed by a dot, and the longest such key wins. A
 * cross-check at the end confirms that identifiers shared with AppNameMap are spelled the same in
 * both.
 */
#include "OstrelCore/Audio/CallAppRegistry.hpp"
#include "OstrelCore/Sessions/AppNameMap.hpp"

#include <gtest/gtest.h>

using namespace ostrel;
using namespace ostrel::CallAppRegistry;

namespace {

TEST(CallAppRegistry, TablesHaveTheirFixedSizes)
{
    // The table sizes are pinned here, so adding or removing a row in any table must also update
    // these counts.
    EXPECT_EQ(knownAppCount(), 47u);
    EXPECT_EQ(helperCount(), 5u);
    EXPECT_EQ(ignoredCount(), 25u);
}

TEST(CallAppRegistry, SpotRowsOfEachTable)
{
    EXPECT_EQ(knownAppName("us.zoom.xos"), "Zoom");
    EXPECT_EQ(knownAppName("com.microsoft.teams"), "Microsoft Teams");
    EXPECT_EQ(knownAppName("company.thebrowser.Browser"), "Arc");
    EXPECT_EQ(knownAppName("ru.yandex.desktop.yandex-browser"), "Yandex Browser");
    EXPECT_EQ(knownAppName("com.kontur.talk"), "Kontur.Talk");
    EXPECT_EQ(helperCanonical("Cisco-Systems.Spark"), "com.cisco.webexmeetingsapp");
    EXPECT_EQ(helperCanonical("io.aircall.workspace.helper"), "io.aircall.phone");
    EXPECT_TRUE(isIgnored("com.vendrix.OstrelService"));
    EXPECT_TRUE(isIgnored("com.apple.Sound-Settings.extension"));
    EXPECT_TRUE(isIgnored("com.todesktop.230313mzl4w4u92"));
    // Exact and case-sensitive.
    EXPECT_FALSE(knownAppName("US.ZOOM.XOS"));
    // This identifier differs only in letter case from the ignored key implied by the
    // Classification cases below, so it is not ignored.
    EXPECT_FALSE(isIgnored("com.obsproject.OBS-studio"));
}

TEST(CallAppRegistry, CanonicalIdentifierRules)
{
    // Order of the rules, traced through the rows: an exact helper-table hit maps first; an exact
    // known or ignored key stays as it is; otherwise the longest known or ignored key that is
    // followed by a dot is kept. A trailing dot alone still strips to the key. A key followed by
    // more letters without a dot does not match. Helper keys never match by prefix. Empty and "."
    // fall through unchanged.
    const struct {
        const char* id;
        const char* canonical;
    } cases[] = {
        {"com.apple.WebKit.GPU", "com.apple.Safari"},                       // helper table
        {"company.thebrowser.browser.helper", "company.thebrowser.Browser"}, // helper table
        {"us.zoom.xos", "us.zoom.xos"},                                     // known
        {"com.microsoft.VSCode", "com.microsoft.VSCode"},                   // ignored
        {"com.google.Chrome.helper", "com.google.Chrome"},                  // prefix of a known key
        {"com.google.Chrome.canary.helper", "com.google.Chrome.canary"},    // longest prefix wins
        {"com.google.Chrome.canary", "com.google.Chrome.canary"},           // exact beats prefix
        {"com.microsoft.VSCode.helper.GPU", "com.microsoft.VSCode"},        // prefix of an ignored key
        {"com.apple.WebKit.GPU.extra", "com.apple.WebKit.GPU.extra"},       // helpers are exact only
        {"com.google.Chromecast", "com.google.Chromecast"},                 // no dot after the key
        {"com.google.Chrome.", "com.google.Chrome"},
        {"org.example.app.helper", "org.example.app.helper"},               // unknown stays
        {"", ""},
        {".", "."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(canonicalAppId(c.id), c.canonical) << c.id;
}

TEST(CallAppRegistry, Classification)
{
    // classify works on the canonical identifier. An ignored result carries no name. knownCallApp
    // carries the canonical identifier and that app's display name, so a helper or a suffixed
    // renderer is reported under its parent. Empty or unmatched input, including a key with extra
    // characters but no dot, is unknown.
    const struct {
        const char* id;
        Classification expected;
    } cases[] = {
        {"", Classification::unknown()},
        {"com.openai.chat", Classification::ignored()},
        {"com.openai.atlas", Classification::knownCallApp("com.openai.atlas", "ChatGPT Atlas")},
        {"com.apple.avconferenced", Classification::knownCallApp("com.apple.FaceTime", "FaceTime")},
        {"com.google.Chrome.dev.renderer", Classification::knownCallApp("com.google.Chrome.dev", "Chrome Dev")},
        {"com.obsproject.obs-studio.helper", Classification::ignored()},
        {"com.vendrix.Ostrel", Classification::ignored()},
        {"org.pulseaudio.pavucontrol", Classification::ignored()}, // the desktop's volume controls
        {"org.gnome.Settings", Classification::ignored()},
        {"org.kde.kmix.helper", Classification::ignored()},
        {"org.gnome.Settings-extra", Classification::unknown()},
        {"org.example.recorder", Classification::unknown()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(classify(c.id), c.expected) << c.id;
}

TEST(CallAppRegistry, DisplayNameMapSpellsIdentifiersTheSameWay)
{
    // Every identifier the display-name map knows and the registry also knows is the same string.
    for (const char* id : {"us.zoom.xos", "com.microsoft.teams2", "com.tinyspeck.slackmacgap", "com.hnc.Discord",
                           "com.google.Chrome"}) {
        // Each listed identifier must have a display name in AppNameMap and also classify as a
        // known call app, so both tables spell it identically.
        EXPECT_TRUE(AppNameMap::displayName(std::string_view(id))) << id;
        EXPECT_EQ(classify(id).kind, Classification::Kind::knownCallApp) << id;
    }
}

} // namespace
