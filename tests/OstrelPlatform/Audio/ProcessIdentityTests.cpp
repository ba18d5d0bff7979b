/*
 * Checks that facts about a process holding an audio stream resolve to a single application
 * identifier in a fixed order: application id, flatpak id from the property or the cgroup, snap
 * name from the cgroup, binary name (with the executable path telling variants apart), then
 * application name. Each value passes through an alias table. Unknown values are kept with an
 * "exe:" prefix, and no facts at all give an empty string. Further tests cover volume-control
 * tools landing on identifiers the call registry ignores, sanitizing that strips control
 * characters and caps length on a character boundary, and reading sandbox ids out of cgroup lines.
 */
#include "OstrelPlatform/Audio/ProcessIdentity.hpp"

#include "OstrelCore/Audio/CallAppRegistry.hpp"

#include <gtest/gtest.h>

using namespace ostrel;

namespace {

// One table row: a label printed on failure, the facts fed in, and the identifier expected back.
struct Row {
    const char* what;
    StreamIdentityFacts facts;
    std::string expected;
};

// Facts holding only a binary name and, optionally, an executable path; every other field keeps
// its default.
StreamIdentityFacts binary(std::string name, std::string path = {})
{
    StreamIdentityFacts facts;
    facts.binary = std::move(name);
    facts.executablePath = std::move(path);
    return facts;
}

// Cgroup lines shaped as a flatpak scope and a snap scope, shared by the resolve table and the
// parsing test.
const std::string flatpakZoomCgroup =
    "0::/user.slice/user-1000.slice/user@1000.service/app.slice/app-flatpak-us.zoom.Zoom-12345.scope\n";
const std::string snapTelegramCgroup =
    "0::/user.slice/user-1000.slice/user@1000.service/app.slice/snap.telegram-desktop.telegram-desktop-8c2f.scope\n";

TEST(ProcessIdentity, ResolvesInOrderThroughTheAliasTable)
{
    // The rows pin down the order: an application id beats a known binary, and a flatpak property
    // beats the binary that launched it. An unknown flatpak id is kept as it is, with no "exe:"
    // prefix. Binaries sharing one name are told apart by the folder in their executable path.
    // Alias lookups are case-sensitive, so an upper-case binary misses its alias and falls through
    // to "exe:".
    const std::vector<Row> rows = {
        {"application id first", {.applicationID = "org.example.Talk", .binary = "zoom"}, "org.example.Talk"},
        {"application id through aliases", {.applicationID = "us.zoom.Zoom"}, "us.zoom.xos"},
        {"flatpak property before binary", {.flatpakID = "us.zoom.Zoom", .binary = "bwrap"}, "us.zoom.xos"},
        {"flatpak from the cgroup", {.binary = "zoom.real", .cgroup = flatpakZoomCgroup}, "us.zoom.xos"},
        {"unknown flatpak kept", {.flatpakID = "org.example.App", .binary = "app"}, "org.example.App"},
        {"snap from the cgroup", {.binary = "telegram", .cgroup = snapTelegramCgroup}, "org.telegram.desktop"},
        {"binary zoom", binary("zoom"), "us.zoom.xos"},
        {"binary telegram-desktop", binary("telegram-desktop"), "org.telegram.desktop"},
        {"binary Discord", binary("Discord"), "com.hnc.Discord"},
        {"binary discord", binary("discord"), "com.hnc.Discord"},
        {"binary firefox", binary("firefox"), "org.mozilla.firefox"},
        {"binary obs", binary("obs"), "com.obsproject.obs-studio"},
        {"chrome stable", binary("chrome", "/opt/google/chrome/chrome"), "com.google.Chrome"},
        {"chrome beta", binary("chrome", "/opt/google/chrome-beta/chrome"), "com.google.Chrome.beta"},
        {"chrome unstable", binary("chrome", "/opt/google/chrome-unstable/chrome"), "com.google.Chrome.dev"},
        {"volume control", binary("pavucontrol"), "org.pulseaudio.pavucontrol"},
        {"volume control by flatpak", {.flatpakID = "org.pulseaudio.pavucontrol"}, "org.pulseaudio.pavucontrol"},
        {"settings with a sound panel", binary("gnome-control-center"), "org.gnome.Settings"},
        {"our application", binary("ostrel"), "com.vendrix.Ostrel"},
        {"our service", binary("OstrelService"), "com.vendrix.OstrelService"},
        {"application name when the binary is unknown", {.binary = "electron", .applicationName = "Discord"},
         "com.hnc.Discord"},
        {"unknown binary", binary("mystery-app"), "exe:mystery-app"},
        {"only an application name", {.applicationName = "Some Player"}, "exe:Some Player"},
        {"nothing known", {}, ""},
        {"control characters stripped", binary("evil\nname\x1b"), "exe:evilname"},
        {"aliases are case-sensitive", binary("ZOOM"), "exe:ZOOM"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(ProcessIdentity::resolve(row.facts), row.expected) << row.what;
}

TEST(ProcessIdentity, VolumeControlsResolveToIgnoredApplications)
{
    // They hold a stream on every source for their meters; none may count as a call.
    for (const char* name : {"pavucontrol", "pavucontrol-qt", "gnome-control-center", "pasystray", "kmix"}) {
        // Each name is resolved first and the result classified after, so this covers the alias
        // table and the registry's ignore list together.
        const auto id = ProcessIdentity::resolve(binary(name));
        EXPECT_EQ(CallAppRegistry::classify(id), CallAppRegistry::Classification::ignored()) << name << " -> " << id;
    }
}

TEST(ProcessIdentity, CapsClientTextsWithoutSplittingCharacters)
{
    // An over-long binary name is truncated rather than rejected: the resolved identifier comes
    // out exactly maxLength bytes long.
    EXPECT_EQ(ProcessIdentity::resolve(binary(std::string(500, 'a'))).size(), ProcessIdentity::maxLength);
    // 127 ASCII bytes then a two-byte character straddling the limit.
    const auto cut = ProcessIdentity::sanitize(std::string(127, 'b') + "\xc3\xa9" + "tail");
    // The two-byte character would straddle the cap, so it is dropped whole, together with
    // everything after it, instead of leaving half a character.
    EXPECT_EQ(cut, std::string(127, 'b'));
    // Tab and DEL are removed, not replaced, so their neighbours join up.
    EXPECT_EQ(ProcessIdentity::sanitize(std::string("a\tb\x7f" "c")), "abc");
}

TEST(ProcessIdentity, ReadsSandboxIdsFromCgroups)
{
    // The numeric instance suffix after the flatpak id is dropped from the scope name.
    EXPECT_EQ(ProcessIdentity::flatpakIDFromCgroup(flatpakZoomCgroup), "us.zoom.Zoom");
    EXPECT_EQ(ProcessIdentity::snapNameFromCgroup(snapTelegramCgroup), "telegram-desktop");
    // A plain session scope yields nullopt from both parsers, not an empty string.
    EXPECT_EQ(ProcessIdentity::flatpakIDFromCgroup("0::/user.slice/session-2.scope\n"), std::nullopt);
    EXPECT_EQ(ProcessIdentity::snapNameFromCgroup("0::/user.slice/session-2.scope\n"), std::nullopt);
}

} // namespace
