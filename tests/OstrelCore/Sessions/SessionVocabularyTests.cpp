/*
 * Pins the small vocabularies used to describe a recording. These are SessionKind raw values and
 * localized titles, the ChannelLayout strings, and AppNameMap's display names and kind words keyed
 * by application identifier. Matching is exact and case-sensitive, so each table includes near
 * misses that must fail. A cross-check ties every named identifier except one to CallAppRegistry.
 */
#include "OstrelCore/Audio/CallAppRegistry.hpp"
#include "OstrelCore/Sessions/AppNameMap.hpp"
#include "OstrelCore/Sessions/ChannelLayout.hpp"
#include "OstrelCore/Sessions/SessionKind.hpp"

#include <gtest/gtest.h>

using namespace ostrel;

namespace {

TEST(SessionKind, RawValuesAreExact)
{
    EXPECT_EQ(SessionKinds::fromRawValue("recorded"), SessionKind::recorded);
    EXPECT_EQ(SessionKinds::fromRawValue("dropped"), SessionKind::dropped);
    for (const char* text : {"Recorded", "dropped ", "imported", "", " recorded", "DROPPED"})
        EXPECT_FALSE(SessionKinds::fromRawValue(text)) << text;
    EXPECT_EQ(SessionKinds::rawValue(SessionKind::recorded), "recorded");
    EXPECT_EQ(SessionKinds::rawValue(SessionKind::dropped), "dropped");
}

TEST(SessionKind, TitlesComeFromTheStringTables)
{
    // The dropped kind uses the imported title key, so its stored raw value and its displayed
    // title differ. An unlisted locale such as de_DE gets the English-language text.
    EXPECT_EQ(SessionKinds::titleKey(SessionKind::dropped), "session.kind.imported");
    EXPECT_EQ(SessionKinds::displayTitle(SessionKind::recorded, "en"), "Call recording");
    EXPECT_EQ(SessionKinds::displayTitle(SessionKind::dropped, "ru"), "Импортированная запись");
    EXPECT_EQ(SessionKinds::displayTitle(SessionKind::dropped, "de_DE"), "Imported recording");
}

TEST(ChannelLayout, ConstantsAndMicOnly)
{
    EXPECT_EQ(ChannelLayout::call, "L=mic R=system");
    EXPECT_EQ(ChannelLayout::micOnly, "L=mic R=silent");
    EXPECT_EQ(ChannelLayout::systemOnly, "L=silent R=system");
    EXPECT_EQ(ChannelLayout::mono, "mono");
    // isMicOnly compares against micOnly exactly, so a different case, a trailing space or the
    // full call layout all fail.
    EXPECT_TRUE(ChannelLayout::isMicOnly("L=mic R=silent"));
    for (const char* text : {"L=mic R=system", "mono", "", "l=mic r=silent", "L=mic R=silent "})
        EXPECT_FALSE(ChannelLayout::isMicOnly(text)) << text;
}

TEST(AppNameMap, DisplayNames)
{
    struct Row {
        std::optional<std::string_view> id;
        std::optional<std::string> name;
    };
    // Lookups are exact: a differently cased identifier, an unknown one, the empty string and an
    // absent identifier all give no name. Two different identifiers map to the same name.
    const Row rows[] = {
        {"us.zoom.xos", "Zoom"},
        {"com.microsoft.teams2", "Microsoft Teams"},
        {"com.tinyspeck.slackmacgap", "Slack"},
        {"com.hnc.Discord", "Discord"},
        {"com.webex.meetingmanager", "Webex"},
        {"com.cisco.webexmeetingsapp", "Webex"},
        {"com.google.Chrome", "Google Chrome"},
        {"com.hnc.discord", std::nullopt},
        {"com.google.chrome", std::nullopt},
        {"US.ZOOM.XOS", std::nullopt},
        {"com.example.unknown", std::nullopt},
        {"", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& row : rows)
        EXPECT_EQ(AppNameMap::displayName(row.id), row.name) << row.id.value_or("(none)");
}

// A recording carries the registry's identifier, so every name row must be
// one the registry knows (the legacy Webex identifier aside).
TEST(AppNameMap, IdentifiersAreTheRegistrys)
{
    for (const char* id : {"us.zoom.xos", "com.microsoft.teams2", "com.tinyspeck.slackmacgap", "com.hnc.Discord",
                           "com.cisco.webexmeetingsapp", "com.google.Chrome"}) {
        // Both lookups must succeed for each identifier, so a name row added without a matching
        // registry entry fails this test.
        EXPECT_TRUE(AppNameMap::displayName(id)) << id;
        EXPECT_TRUE(CallAppRegistry::knownAppName(id)) << id << " is not in the call-application registry";
    }
}

TEST(AppNameMap, KindWords)
{
    struct Row {
        std::optional<std::string_view> id;
        std::optional<std::string_view> title;
        const char* kind;
    };
    // The word comes from the identifier. For one identifier the window title also decides: a
    // title containing meet in any case gives meet, and any other title, or none, gives call. An
    // absent or unknown identifier gives call whatever the title.
    const Row rows[] = {
        {std::nullopt, "Meet", "call"},
        {"com.google.Chrome", "Weekly MEETING - Google", "meet"},
        {"com.google.Chrome", std::nullopt, "call"},
        {"com.google.Chrome", "Inbox", "call"},
        {"com.microsoft.teams2", "meet", "teams"},
        {"com.microsoft.teams2", std::nullopt, "teams"},
        {"us.zoom.xos", std::nullopt, "zoom"},
        {"com.hnc.Discord", std::nullopt, "discord"},
        {"com.cisco.webexmeetingsapp", std::nullopt, "webex"},
        {"com.example.unknown", "meet", "call"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(AppNameMap::kind(row.id, row.title), row.kind) << row.id.value_or("(none)");
}

} // namespace
