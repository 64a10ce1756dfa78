#include <gtest/gtest.h>

#include "device/EnumText.h"

namespace tavok {
namespace {

enum class Colour { Red, Green, Blue2 };

constexpr EnumEntry<Colour, const char*> kWhole[] = {
    {Colour::Red, "red"},
    {Colour::Green, "green"},
    {Colour::Blue2, "blue"},
};
constexpr EnumEntry<Colour, const char*> kMissingLast[] = {
    {Colour::Red, "red"},
    {Colour::Green, "green"},
};
constexpr EnumEntry<Colour, const char*> kMissingMiddle[] = {
    {Colour::Red, "red"},
    {Colour::Blue2, "blue"},
};
constexpr EnumEntry<Colour, const char*> kSwapped[] = {
    {Colour::Red, "red"},
    {Colour::Blue2, "blue"},
    {Colour::Green, "green"},
};
constexpr EnumEntry<Colour, const char*> kTwice[] = {
    {Colour::Red, "red"},
    {Colour::Green, "green"},
    {Colour::Blue2, "blue"},
    {Colour::Blue2, "blue"},
};

// The table check is made by the compiler; these fail the build if it no
// longer tells a whole table from a broken one (also for an enum in an
// anonymous namespace, whose names start with a parenthesis, and one whose
// last name ends in a digit).
static_assert(IsEnumerator<Colour::Blue2>());
static_assert(!IsEnumerator<static_cast<Colour>(3)>());
static_assert(CoversEnum(kWhole));
static_assert(!CoversEnum(kMissingLast));
static_assert(!CoversEnum(kMissingMiddle));
static_assert(!CoversEnum(kSwapped));
static_assert(!CoversEnum(kTwice));

TEST(EnumText, GivesTheEntryOfTheValueOrTheFallback) {
    EXPECT_STREQ(EnumText(kWhole, Colour::Green), "green");
    EXPECT_STREQ(EnumText(kSwapped, Colour::Green), "green");
    EXPECT_STREQ(EnumText(kMissingLast, Colour::Blue2, "none"), "none");
    EXPECT_EQ(EnumText(kMissingLast, Colour::Blue2), nullptr);
    EXPECT_STREQ(EnumText(kWhole, static_cast<Colour>(7), "none"), "none");
}

}  // namespace
}  // namespace tavok
