/*
 * Checks DetectionTuning's default values, its table of user-defaults keys, and how
 * fromUserDefaults turns stored values of various types into its fields. Most fields are doubles,
 * but maxWindDownExtensions is an int. The tests show that stored values are truncated toward zero
 * for it, and that values it cannot represent keep its default of 3.
 */
#include "OstrelCapture/DetectionTuning.hpp"
#include "OstrelCore/Settings/InMemoryUserDefaults.hpp"

#include <gtest/gtest.h>

#include <limits>

using namespace ostrel;

namespace {

TEST(DetectionTuning, DefaultsAndKeys)
{
    const DetectionTuning t;
    EXPECT_EQ(t.startDebounce, 5);
    EXPECT_EQ(t.outputOverlap, 1);
    EXPECT_EQ(t.startGapTolerance, 2);
    EXPECT_EQ(t.maxRecordingSeconds, 14400);
    EXPECT_EQ(t.endDebounce, 5);
    EXPECT_EQ(t.releaseDebounce, 5);
    EXPECT_EQ(t.acquireDebounce, 2);
    EXPECT_EQ(t.minHoldSeconds, 60);
    EXPECT_EQ(t.preRollPromptTimeoutSeconds, 30);
    EXPECT_EQ(t.maxWindDownExtensions, 3);
    EXPECT_EQ(t.skipCooldownMaxSeconds, 3600);
    // The key table follows the same order as the fields array in EveryKeyReachesItsField, so
    // index 8 is the pre-roll timeout and index 10 is the skip cooldown.
    EXPECT_EQ(DetectionTuning::keys[8], "detect.preRollPromptTimeout");
    EXPECT_EQ(DetectionTuning::keys[10], "detect.skipCooldownMax");
}

TEST(DetectionTuning, EmptyStoreGivesExactlyTheDefaults)
{
    InMemoryUserDefaults store;
    // A key with the same prefix that is not in the table is ignored, and every field keeps its
    // default.
    store.set("detect.unrelated", 9);
    EXPECT_EQ(DetectionTuning::fromUserDefaults(store), DetectionTuning());
}

TEST(DetectionTuning, EveryKeyReachesItsField)
{
    InMemoryUserDefaults store;
    // Each key gets a distinct value: key i is stored as i + 1.5, so no two fields can pass by
    // matching the wrong key.
    for (std::size_t i = 0; i < DetectionTuning::keys.size(); ++i)
        store.set(DetectionTuning::keys[i], double(i + 1) + 0.5);
    const auto t = DetectionTuning::fromUserDefaults(store);
    // The fields are listed in key-table order, and the int field is widened to double so that one
    // loop can compare them all.
    const double fields[] = {t.startDebounce,  t.outputOverlap,  t.startGapTolerance,          t.maxRecordingSeconds,
                             t.endDebounce,    t.releaseDebounce, t.acquireDebounce,           t.minHoldSeconds,
                             t.preRollPromptTimeoutSeconds, double(t.maxWindDownExtensions), t.skipCooldownMaxSeconds};
    // Index 9 is the int field, so its stored 10.5 is truncated to 10. Every other field keeps the
    // fraction.
    for (std::size_t i = 0; i < 11; ++i)
        EXPECT_EQ(fields[i], i == 9 ? 10.0 : double(i + 1) + 0.5) << DetectionTuning::keys[i];
}

TEST(DetectionTuning, StoredValueCoercions)
{
    // Both keys receive the same stored value. This shows the double field taking the value as is
    // while the int field truncates it, or falls back to 3 when the value is out of range or
    // infinite.
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        const char* what;
        DefaultsValue stored;
        double startDebounce;
        int extensions;
    } cases[] = {
        {"number", 1.25, 1.25, 1},
        {"numeric text", "2.5", 2.5, 2},
        {"text with blanks", " 7 ", 7, 7},
        {"true", true, 1, 1},
        {"false", false, 0, 0},
        {"non-numeric text", "soon", 0, 0},
        {"array", DefaultsValue::array({1}), 0, 0},
        {"zero", 0, 0, 0},
        {"negative", -3.9, -3.9, -3},
        {"huge", 1e300, 1e300, 3},
        {"text infinity", "inf", inf, 3},
        {"above int range", 3e9, 3e9, 3},
    };
    // Each case uses a new store, so values from earlier cases never leak in.
    for (const auto& c : cases) {
        InMemoryUserDefaults store;
        store.set("detect.startDebounce", c.stored);
        store.set("detect.maxWindDownExtensions", c.stored);
        const auto t = DetectionTuning::fromUserDefaults(store);
        EXPECT_EQ(t.startDebounce, c.startDebounce) << c.what;
        EXPECT_EQ(t.maxWindDownExtensions, c.extensions) << c.what;
        // endDebounce is never written, so it has to stay at its default of 5 whatever the other
        // keys hold.
        EXPECT_EQ(t.endDebounce, 5) << c.what;
    }
}

TEST(DetectionTuning, NaNTextKeepsTheIntegerDefault)
{
    InMemoryUserDefaults store;
    // The text "nan" has no integer form, so the field keeps its default of 3 instead of becoming
    // 0 the way non-numeric text does.
    store.set("detect.maxWindDownExtensions", "nan");
    EXPECT_EQ(DetectionTuning::fromUserDefaults(store).maxWindDownExtensions, 3);
}

} // namespace
