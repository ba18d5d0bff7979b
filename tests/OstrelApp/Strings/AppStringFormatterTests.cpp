/*
 * Checks AppStringFormatter, which fills a printf-like subset of placeholders from typed
 * arguments: %@ for text, and d, i or u with optional l or ll for integers, each with optional n$
 * position, width and zero flag. Anything else, or a placeholder whose argument is missing or of
 * the other type, is copied unchanged.
 */
#include "OstrelApp/AppStringFormatter.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

using namespace ostrel;

namespace {

using Args = std::vector<AppFormatArgument>;

std::string fmt(std::string_view format, const Args& args) { return AppStringFormatter::format(format, args); }

TEST(AppStringFormatter, FillsPlaceholdersByTypeOrderAndPosition)
{
    struct Row {
        const char* format;
        Args args;
        const char* expected;
    };
    // Positions count from 1 and may repeat; an unnumbered placeholder takes the next slot even
    // when it stays unfilled, as %lld does in the "%@ %lld" row; %u prints the 64-bit
    // two's-complement value, so -1 becomes 18446744073709551615; the zero flag pads after the
    // sign, so -42 at width 5 reads -0042.
    const Row rows[] = {
        {"R %lld:%02lld %@", {std::int64_t{2}, std::int64_t{5}, std::string("call")}, "R 2:05 call"},
        {"%2$@ %1$lld", {std::int64_t{2}, std::string("call")}, "call 2"},
        {"%s %n %d%%", {std::int64_t{7}}, "%s %n 7%"},
        {"%d %i %u %ld %lld %lu %llu", {std::int64_t{1}, std::int64_t{2}, std::int64_t{3}, std::int64_t{4},
                                        std::int64_t{5}, std::int64_t{6}, std::int64_t{7}}, "1 2 3 4 5 6 7"},
        {"[%5d] [%05d] [%03lld]", {std::int64_t{42}, std::int64_t{-42}, std::int64_t{1234}}, "[   42] [-0042] [1234]"},
        {"%lld", {std::int64_t{LLONG_MIN}}, "-9223372036854775808"},
        {"%u", {std::int64_t{-1}}, "18446744073709551615"},
        {"100%%", {}, "100%"},
        {"%@ and %@", {std::string("a"), std::string("b")}, "a and b"},
        {"%1$@ %1$@", {std::string("x")}, "x x"},
        // Wrong type: the placeholder stays, and still takes its argument's slot.
        {"%@ %lld", {std::int64_t{3}, std::string("t")}, "%@ %lld"},
        // Missing argument.
        {"%@ %@ %lld", {std::string("only")}, "only %@ %lld"},
        {"%3$@", {std::string("a")}, "%3$@"},
        // Not ours: copied as they stand, and they take no argument.
        {"%s %f %x %hd %llld %0$@ %05@ %", {std::int64_t{1}}, "%s %f %x %hd %llld %0$@ %05@ %"},
        // Widths beyond three digits are not placeholders.
        {"%99999d|%999d", {std::int64_t{1}}, "%99999d|" },
        {"", {}, ""},
        {"trailing %l", {std::int64_t{1}}, "trailing %l"},
    };
    for (const auto& row : rows) {
        std::string expected = row.expected;
        // The expected text is built here: %999d pads 1 to 999 characters, 998 spaces then the
        // digit, while the five-digit width is copied as it stands.
        if (std::string_view(row.format) == "%99999d|%999d")
            expected += std::string(998, ' ') + "1";
        EXPECT_EQ(fmt(row.format, row.args), expected) << row.format;
    }
}

TEST(AppStringFormatter, FirstIntegerPicksThePluralCount)
{
    // firstInteger skips leading texts and points at the first integer, 5 here; with no integer it
    // returns null.
    const Args args = {std::string("a"), std::int64_t{5}, std::int64_t{9}};
    ASSERT_NE(AppStringFormatter::firstInteger(args), nullptr);
    EXPECT_EQ(*AppStringFormatter::firstInteger(args), 5);
    const Args texts = {std::string("a")};
    EXPECT_EQ(AppStringFormatter::firstInteger(texts), nullptr);
}

} // namespace
