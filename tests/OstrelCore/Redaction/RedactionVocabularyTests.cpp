/*
 * Tests the vocabulary of redacted spans: category names and their round trip, the order of
 * sources, and span length, overlap and equality.
 */
#include "OstrelCore/Redaction/RedactedSpan.hpp"

#include <gtest/gtest.h>

using namespace ostrel;

namespace {

TEST(RedactionCategory, RawValuesRoundTripInDeclarationOrder)
{
    // These names are listed in the order of RedactionCategories::all, and the loop relies on that
    // order to pair them by index.
    const char* raw[] = {"name", "organization", "place", "address", "phone", "email", "card", "idNumber"};
    ASSERT_EQ(RedactionCategories::all.size(), std::size(raw));
    for (std::size_t k = 0; k < std::size(raw); ++k) {
        EXPECT_EQ(RedactionCategories::rawValue(RedactionCategories::all[k]), raw[k]);
        EXPECT_EQ(RedactionCategories::fromRawValue(raw[k]), RedactionCategories::all[k]);
    }
    for (const char* other : {"Name", "idnumber", "", "phone "})
        EXPECT_FALSE(RedactionCategories::fromRawValue(other)) << other;
}

TEST(RedactionSource, OrderIsMergePriority)
{
    // The enum order is the merge priority: verified outranks structured, which outranks ner.
    EXPECT_LT(RedactionSource::ner, RedactionSource::structured);
    EXPECT_LT(RedactionSource::structured, RedactionSource::verified);
    EXPECT_EQ(std::max(RedactionSource::verified, RedactionSource::ner), RedactionSource::verified);
}

TEST(RedactedSpan, OverlapExcludesTouchingSpans)
{
    const RedactedSpan a{2, 5, RedactionCategory::phone, RedactionSource::structured, false};
    EXPECT_EQ(a.length(), 3);
    // Spans are half-open: 2–5 overlaps 4–9, but 5–9 and 0–2 only touch it; the last check shows
    // isWeak takes part in equality.
    EXPECT_TRUE(a.overlaps({4, 9, RedactionCategory::name, RedactionSource::ner, false}));
    EXPECT_FALSE(a.overlaps({5, 9, RedactionCategory::name, RedactionSource::ner, false}));
    EXPECT_FALSE(a.overlaps({0, 2, RedactionCategory::name, RedactionSource::ner, false}));
    EXPECT_NE(a, (RedactedSpan{2, 5, RedactionCategory::phone, RedactionSource::structured, true}));
}

} // namespace
