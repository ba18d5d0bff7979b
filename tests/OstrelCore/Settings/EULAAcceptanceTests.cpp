/*
 * Tests EULAAcceptance against an in-memory defaults store. recordAcceptance writes the accepted
 * version and a whole-second UTC timestamp under namespaced keys. isAccepted holds only when the
 * stored version is text equal to the current version.
 */
#include "OstrelCore/Settings/EULAAcceptance.hpp"
#include "OstrelCore/Settings/InMemoryUserDefaults.hpp"

#include <gtest/gtest.h>

using namespace ostrel;
using namespace std::chrono;

namespace {

// Builds a millisecond-precision instant, so the tests can show the fraction being dropped.
sys_time<milliseconds> at(int y, unsigned mo, unsigned d, int h, int mi, int s, int ms)
{
    return sys_days(year(y) / month(mo) / day(d)) + hours(h) + minutes(mi) + seconds(s) + milliseconds(ms);
}

TEST(EULAAcceptance, RecordsVersionAndTimeInWholeSecondsUTC)
{
    InMemoryUserDefaults d;
    EXPECT_FALSE(EULAAcceptance::isAccepted(d));
    EULAAcceptance::recordAcceptance(d, at(2026, 6, 9, 10, 15, 30, 700));
    EXPECT_EQ(d.object("com.vendrix.Ostrel.eulaAcceptedVersion"), DefaultsValue("2026-06-09"));
    EXPECT_EQ(d.object("com.vendrix.Ostrel.eulaAcceptedAt"), DefaultsValue("2026-06-09T10:15:30Z"));
    EXPECT_TRUE(EULAAcceptance::isAccepted(d));
}

TEST(EULAAcceptance, FractionIsDroppedTowardsThePast)
{
    // Before the epoch, truncation toward zero would round up to the next second. The expected
    // text keeps the earlier second, so the fraction is floored.
    EXPECT_EQ(EULAAcceptance::iso8601(at(1969, 12, 31, 23, 59, 59, 500)), "1969-12-31T23:59:59Z");
}

TEST(EULAAcceptance, AcceptedOnlyForExactlyTheCurrentVersion)
{
    // The near misses are a trailing space, empty text, the same characters stored as data, and a
    // number. Each row uses a fresh store, so values never leak between rows.
    const std::pair<DefaultsValue, bool> table[] = {
        {"2026-06-09", true},
        {"2025-01-01", false},
        {"2026-06-09 ", false},
        {"", false},
        {UserDefaults::dataValue("2026-06-09"), false},
        {20260609, false},
    };
    for (const auto& [value, accepted] : table) {
        InMemoryUserDefaults d;
        d.set(EULAAcceptance::versionKey, value);
        EXPECT_EQ(EULAAcceptance::isAccepted(d), accepted) << value.dump();
    }
}

} // namespace
