/*
 * Checks how a settings store reads back what was written to it. The typed readers must coerce a
 * stored value of any kind to a boolean, integer or number, and absent keys must read as empty or
 * zero. Text and data must stay apart, and arrays and dictionaries come back only from their own
 * kind. Each test writes into a fresh InMemoryUserDefaults through set or setData and reads
 * through the typed accessors, so no state passes between tests.
 */
#include "OstrelCore/Settings/InMemoryUserDefaults.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace ostrel;

namespace {

// One row of the coercion table: a stored value and what each of the three typed readers must
// return for it, with name labelling the failure.
struct Coercion {
    const char* name;
    DefaultsValue value;
    bool boolean;
    int64_t integer;
    double number;
};

// How callers (detection tuning, flags) read values written by anyone.
TEST(UserDefaults, TypedReadersCoerceLikeTheCallersNeed)
{
    // Text is parsed only when the whole string is numeric once the blanks around it are trimmed,
    // so "12abc" reads as false, 0 and 0. The integer reader truncates toward zero, so -2.75 gives
    // -2. "9007199254740993" stays exact as an integer but becomes 9007199254740992.0 as a double.
    // Words like "TRUE" or "yes" count only for the boolean. Text "0" and empty text read as
    // false, and arrays and data read as nothing.
    const Coercion table[] = {
        {"true", true, true, 1, 1},
        {"false", false, false, 0, 0},
        {"int", 7, true, 7, 7},
        {"zero", 0, false, 0, 0},
        {"negative float", -2.75, true, -2, -2.75},
        {"numeric text", "2.5", true, 2, 2.5},
        {"numeric text with blanks", " 3 ", true, 3, 3},
        {"big integer text", "9007199254740993", true, 9007199254740993, 9007199254740992.0},
        {"text true", "TRUE", true, 0, 0},
        {"text yes", "yes", true, 0, 0},
        {"text zero", "0", false, 0, 0},
        {"not a number", "12abc", false, 0, 0},
        {"empty text", "", false, 0, 0},
        {"array", DefaultsValue::array({1, 2}), false, 0, 0},
        {"data", UserDefaults::dataValue("1"), false, 0, 0},
    };
    for (const auto& c : table) {
        // A new store for each row, so a row never sees the value written by the row before it.
        InMemoryUserDefaults d;
        d.set("k", c.value);
        EXPECT_EQ(d.boolean("k"), c.boolean) << c.name;
        EXPECT_EQ(d.integer("k"), c.integer) << c.name;
        EXPECT_DOUBLE_EQ(d.number("k"), c.number) << c.name;
    }
}

TEST(UserDefaults, AbsentKeysReadAsNothing)
{
    InMemoryUserDefaults d;
    EXPECT_FALSE(d.object("missing"));
    EXPECT_FALSE(d.boolean("missing"));
    EXPECT_EQ(d.integer("missing"), 0);
    EXPECT_EQ(d.number("missing"), 0);
    EXPECT_FALSE(d.string("missing"));
    EXPECT_FALSE(d.data("missing"));
}

// The blob is built with an explicit length of 3 so its embedded NUL is stored. Each kind is
// readable only through its own accessor.
TEST(UserDefaults, DataAndTextStayDistinct)
{
    InMemoryUserDefaults d;
    d.set("text", "{}");
    d.setData("blob", std::string("a\0b", 3));
    EXPECT_FALSE(d.data("text"));
    EXPECT_EQ(d.string("text"), "{}");
    EXPECT_EQ(d.data("blob"), std::string("a\0b", 3));
    EXPECT_FALSE(d.string("blob"));
}

TEST(UserDefaults, ArraysAndDictionariesOnlyFromTheirKind)
{
    InMemoryUserDefaults d;
    d.set("langs", DefaultsValue::array({"en"}));
    d.set("dict", DefaultsValue{{"a", 1}});
    EXPECT_EQ(d.array("langs")->at(0), "en");
    EXPECT_FALSE(d.array("dict"));
    EXPECT_EQ(d.dictionary("dict")->at("a"), 1);
    EXPECT_FALSE(d.dictionary("langs"));
}

// Writing "b" a second time replaces its value without adding a key. keys() comes back sorted
// whatever the insertion order, and removing a key that was never set is a no-op.
TEST(InMemoryUserDefaults, SetRemoveAndSortedKeys)
{
    InMemoryUserDefaults d;
    d.set("b", 1);
    d.set("a", 2);
    d.set("b", 3);
    EXPECT_EQ(d.keys(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(d.integer("b"), 3);
    d.remove("a");
    d.remove("never there");
    EXPECT_EQ(d.keys(), (std::vector<std::string>{"b"}));
}

} // namespace
