/*
 * Covers OstrelSettings as a JSON record and the engine choice built on it. Defaults are pinned
 * field by field, and encoding is compact and leaves out absent optionals. Decoding accepts only a
 * JSON object whose known keys carry exactly the right type; missing or null keys take their
 * defaults and unknown keys are ignored. The EngineResolver tests show that the preferred engine
 * is used only when it supports the language, with the whisper kind as the fallback. The
 * EngineKinds tests separate the exact raw-value parser from the case-insensitive user-input
 * parser.
 */
#include "OstrelCore/Settings/EngineResolver.hpp"
#include "OstrelCore/Settings/OstrelSettings.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace ostrel;

namespace {

TEST(OstrelSettings, DefaultsMatchTheRecord)
{
    const auto& d = OstrelSettings::defaults();
    EXPECT_FALSE(d.launchAtLogin);
    EXPECT_EQ(d.language, "ru");
    EXPECT_TRUE(d.showNotifications);
    EXPECT_FALSE(d.microphoneUID);
    EXPECT_EQ(d.preRollSeconds, 30);
    EXPECT_EQ(d.watchdogSeconds, 120);
    EXPECT_EQ(d.minCallDurationSeconds, 0);
    EXPECT_EQ(d.aacBitrateKbps, 128);
    EXPECT_FALSE(d.libraryFolderPath);
    EXPECT_TRUE(d.copyDroppedToLibrary);
    EXPECT_EQ(d.autoCleanupDays, 0);
    EXPECT_EQ(d.diarizationEngine, "neural");
    EXPECT_EQ(d.idleUnloadSeconds, 60);
    EXPECT_TRUE(d.echoCancellation);
    EXPECT_EQ(d.uiLanguage, "system");
    EXPECT_TRUE(d.recordingConsentReminder);
    EXPECT_EQ(d.sttEngine, "whisper");
    EXPECT_FALSE(d.redactPII);
}

TEST(OstrelSettings, EncodingLeavesOutAbsentOptionalsAndIsCompact)
{
    // The absence of any space shows the output is compact. The 16 keys are the 18 fields checked
    // above minus the two optionals that default to empty.
    const std::string json = OstrelSettings::defaults().toJSON();
    EXPECT_EQ(json.find("microphoneUID"), std::string::npos);
    EXPECT_EQ(json.find("libraryFolderPath"), std::string::npos);
    EXPECT_EQ(json.find("null"), std::string::npos);
    EXPECT_EQ(json.find(' '), std::string::npos);
    EXPECT_EQ(nlohmann::json::parse(json).size(), 16u);
}

TEST(OstrelSettings, RoundTripKeepsEveryField)
{
    // Every field gets a non-default value, including negative and zero integers and an unknown
    // engine name, to show the record keeps them without range or name checks and the round trip
    // loses nothing.
    OstrelSettings s;
    s.launchAtLogin = true;
    s.language = "auto";
    s.showNotifications = false;
    s.microphoneUID = "alsa_input.usb-Mic";
    s.preRollSeconds = -5;
    s.watchdogSeconds = 0;
    s.minCallDurationSeconds = 30;
    s.aacBitrateKbps = 256;
    s.libraryFolderPath = "~/Звонки";
    s.copyDroppedToLibrary = false;
    s.autoCleanupDays = 365;
    s.diarizationEngine = "other";
    s.idleUnloadSeconds = -1;
    s.echoCancellation = false;
    s.uiLanguage = "en";
    s.recordingConsentReminder = false;
    s.sttEngine = "gigaam";
    s.redactPII = true;
    const auto decoded = OstrelSettings::fromJSON(s.toJSON());
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, s);
}

// Each row: a JSON document and whether it decodes; a decoded row checks one field.
TEST(OstrelSettings, DecodeRules)
{
    struct Row {
        const char* json;
        bool decodes;
    };
    // Integers must be JSON integers within int64. The two extremes decode, one past either end
    // fails, and a number written with a fraction or an exponent fails even when its value is
    // whole. A null for any key decodes as that key's default, and other wrong types fail.
    const Row rows[] = {
        {"{}", true},
        {"[]", false},
        {"\"text\"", false},
        {"42", false},
        {"null", false},
        {"not json", false},
        {"", false},
        {R"({"preRollSeconds":"30"})", false},
        {R"({"preRollSeconds":true})", false},
        {R"({"preRollSeconds":30.5})", false},
        {R"({"preRollSeconds":9223372036854775807})", true},
        {R"({"preRollSeconds":-9223372036854775808})", true},
        {R"({"preRollSeconds":9223372036854775808})", false},
        {R"({"preRollSeconds":-9223372036854775809})", false},
        {R"({"preRollSeconds":1e300})", false},
        {R"({"preRollSeconds":30.0})", false},
        {R"({"preRollSeconds":3e1})", false},
        {R"({"preRollSeconds":null})", true},
        {R"({"launchAtLogin":1})", false},
        {R"({"launchAtLogin":"true"})", false},
        {R"({"language":5})", false},
        {R"({"language":null})", true},
        {R"({"microphoneUID":null})", true},
        {R"({"microphoneUID":7})", false},
        {R"({"libraryFolderPath":[]})", false},
        {R"({"sttEngine":{}})", false},
        {R"({"someFutureKey":[1,2,3],"redactPII":true})", true},
    };
    for (const auto& row : rows)
        EXPECT_EQ(OstrelSettings::fromJSON(row.json).has_value(), row.decodes) << row.json;
}

TEST(OstrelSettings, DecodeFillsMissingAndNullKeysWithDefaults)
{
    // The null language falls back to its default, and the negative idleUnloadSeconds is kept as
    // given. The absent preRollSeconds takes its default, and the unknown key x is dropped rather
    // than carried into the re-encoded text.
    const auto s = OstrelSettings::fromJSON(R"({"language":null,"libraryFolderPath":null,"idleUnloadSeconds":-7,"x":1})");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->language, "ru");
    EXPECT_FALSE(s->libraryFolderPath);
    EXPECT_EQ(s->idleUnloadSeconds, -7);
    EXPECT_EQ(s->preRollSeconds, 30);
    EXPECT_EQ(s->toJSON().find("\"x\""), std::string::npos);
}

TEST(OstrelSettings, IntegerExtremesSurvive)
{
    const auto s = OstrelSettings::fromJSON(R"({"preRollSeconds":-9223372036854775808,"watchdogSeconds":9223372036854775807})");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->preRollSeconds, INT64_MIN);
    EXPECT_EQ(s->watchdogSeconds, INT64_MAX);
    // Encoding the extremes and decoding them again gives back an equal optional, so no precision
    // is lost in how the numbers are written.
    EXPECT_EQ(OstrelSettings::fromJSON(s->toJSON()), s);
}

TEST(OstrelSettings, InvalidUtf8TextCannotBeEncoded)
{
    OstrelSettings s;
    s.language = "\xff";
    // toJSON throws on text that is not valid UTF-8 instead of writing a replacement, unlike
    // SessionMeta's encoder.
    EXPECT_ANY_THROW(s.toJSON());
}

TEST(OstrelSettings, PreservingLibraryLocation)
{
    OstrelSettings a, b;
    a.language = "en";
    b.libraryFolderPath = "/data/lib";
    b.language = "ru";
    // The result is a's settings with only the library path taken from b, so a's language is kept.
    const auto c = a.preservingLibraryLocation(b);
    EXPECT_EQ(c.libraryFolderPath, b.libraryFolderPath);
    EXPECT_EQ(c.language, "en");
}

TEST(EngineResolver, Table)
{
    struct Row {
        const char* language;
        const char* sttEngine;
        EngineKind expected;
    };
    // Only the exact pair ru and gigaam yields gigaam. Case changes, trailing spaces, other
    // languages and unknown or empty engine names all resolve to the whisper kind, and
    // resolvedEngine must agree with resolve on preferredEngine in every row.
    const Row rows[] = {
        {"ru", "gigaam", EngineKind::gigaam},
        {"ru", "whisper", EngineKind::whisper},
        {"RU", "gigaam", EngineKind::whisper},
        {"ru ", "gigaam", EngineKind::whisper},
        {"en", "gigaam", EngineKind::whisper},
        {"auto", "gigaam", EngineKind::whisper},
        {"", "gigaam", EngineKind::whisper},
        {"ru", "GigaAM", EngineKind::whisper},
        {"ru", "", EngineKind::whisper},
        {"ru", "nonsense", EngineKind::whisper},
    };
    for (const auto& row : rows) {
        OstrelSettings s;
        s.language = row.language;
        s.sttEngine = row.sttEngine;
        EXPECT_EQ(s.resolvedEngine(), row.expected) << row.language << "/" << row.sttEngine;
        EXPECT_EQ(EngineResolver::resolve(row.language, s.preferredEngine()), row.expected);
    }
}

// The one rule both programs apply: Whisper transcribes every language,
// GigaAM exactly "ru"; the choice falls back to Whisper where it does not hold.
TEST(EngineResolver, SupportsIsTheRuleTheChoiceFollows)
{
    struct Row {
        const char* language;
        bool gigaam;
    };
    const Row rows[] = {{"ru", true}, {"RU", false}, {"ru ", false}, {" ru", false}, {"en", false},
                        {"auto", false}, {"", false}, {"ru-RU", false}};
    // For each language and each preferred engine, resolve must return the preference when
    // supports accepts it and the whisper kind otherwise, so supports alone decides when the
    // fallback happens.
    for (const auto& row : rows) {
        EXPECT_TRUE(EngineResolver::supports(EngineKind::whisper, row.language)) << row.language;
        EXPECT_EQ(EngineResolver::supports(EngineKind::gigaam, row.language), row.gigaam) << row.language;
        for (const EngineKind preferred : EngineKinds::all)
            EXPECT_EQ(EngineResolver::resolve(row.language, preferred),
                      EngineResolver::supports(preferred, row.language) ? preferred : EngineKind::whisper)
                << row.language;
    }
}

TEST(EngineKind, RawValuesUserInputAndNames)
{
    // fromRawValue matches exactly, while fromUserInput ignores letter case but not surrounding
    // spaces. all lists the whisper kind first.
    EXPECT_EQ(EngineKinds::fromRawValue("whisper"), EngineKind::whisper);
    EXPECT_EQ(EngineKinds::fromRawValue("gigaam"), EngineKind::gigaam);
    EXPECT_FALSE(EngineKinds::fromRawValue("GigaAM"));
    EXPECT_EQ(EngineKinds::fromUserInput("GigaAM"), EngineKind::gigaam);
    EXPECT_EQ(EngineKinds::fromUserInput("WHISPER"), EngineKind::whisper);
    EXPECT_FALSE(EngineKinds::fromUserInput(" gigaam"));
    EXPECT_FALSE(EngineKinds::fromUserInput("gigaam "));
    EXPECT_FALSE(EngineKinds::fromUserInput(""));
    EXPECT_EQ(EngineKinds::all[0], EngineKind::whisper);
    EXPECT_EQ(EngineKinds::all[1], EngineKind::gigaam);
    EXPECT_EQ(EngineKinds::shortDisplayName(EngineKind::whisper), "Whisper");
    EXPECT_EQ(EngineKinds::shortDisplayName(EngineKind::gigaam), "GigaAM");
    EXPECT_EQ(EngineKinds::fullModelDisplayName(EngineKind::whisper), "Whisper Tarvik Turbo v3");
    EXPECT_EQ(EngineKinds::fullModelDisplayName(EngineKind::gigaam), "GigaAM v3");
}

} // namespace
