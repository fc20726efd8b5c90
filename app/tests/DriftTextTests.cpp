/*
 * Checks the text helpers behind the drift control: turning a typed or pasted drift into
 * milliseconds, reading a number at the very start of a text, formatting the label and deciding
 * whether a drift is usable. Table rows run through one parameterised test, while separate tests
 * cover exponents beyond the double range and inputs hundreds of thousands of characters long.
 */
#include "DriftText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>

namespace
{
// One table row: the text as typed, in UTF-8, and the milliseconds ParseDriftMsFromString must
// return for it.
struct TypedDrift
{
    const char* text;
    double milliseconds;
};

// Names each case after its text in the test list.
void PrintTo(const TypedDrift& drift, std::ostream* out)
{
    *out << "'" << drift.text << "' gives " << drift.milliseconds;
}

class ParseDriftMs : public ::testing::TestWithParam<TypedDrift>
{
};

TEST_P(ParseDriftMs, ReadsTheFirstNumberOfTheText)
{
    EXPECT_DOUBLE_EQ(ParseDriftMsFromString(juce::String::fromUTF8(GetParam().text)), GetParam().milliseconds)
        << "typed: '" << GetParam().text << "'";
}

// In these rows a comma counts as the decimal point and reading stops at a second separator, so
// "1,234.5" gives 1.234; a sign cut off by a space is dropped, so "- 3" gives 3; "7." gives 7 but
// "1.e5" stops before the exponent; inf, nan and hex give 0.
INSTANTIATE_TEST_SUITE_P(TypedTexts, ParseDriftMs,
                         ::testing::Values(TypedDrift{ "12,5", 12.5 }, TypedDrift{ "drift 3ms", 3.0 },
                                           TypedDrift{ "+.5", 0.5 }, TypedDrift{ "1e1", 10.0 },
                                           TypedDrift{ "1,234.5", 1.234 }, TypedDrift{ "- 3", 3.0 },
                                           TypedDrift{ "abc", 0.0 }, TypedDrift{ "", 0.0 },
                                           TypedDrift{ "-0.04", -0.04 }, TypedDrift{ "250", 250.0 },
                                           TypedDrift{ "-12.75ms", -12.75 }, TypedDrift{ "7.", 7.0 },
                                           TypedDrift{ "2.5E-1", 0.25 }, TypedDrift{ "inf", 0.0 },
                                           TypedDrift{ "nan", 0.0 }, TypedDrift{ "0x1A", 0.0 },
                                           TypedDrift{ "1.e5", 1.0 }, TypedDrift{ "1e+2x", 100.0 },
                                           TypedDrift{ ". 5", 5.0 }, TypedDrift{ "+-2", -2.0 }));

TEST(ParseDriftMsExtremes, HugeExponentsGiveInfinitiesNotNumbersThatAreNone)
{
    EXPECT_EQ(ParseDriftMsFromString("1e999"), std::numeric_limits<double>::infinity());
    EXPECT_EQ(ParseDriftMsFromString("-1e999"), -std::numeric_limits<double>::infinity());
    EXPECT_EQ(ParseDriftMsFromString("1e-999"), 0.0);
}

TEST(ParseDriftMsExtremes, ALongPasteIsReadWithoutExhaustingTheStack)
{
    const auto longRun = [](const char* text) { return juce::String::repeatedString(text, 200000); };
    // Two hundred thousand ones exceed the double range, so the result is infinity; leading zeros
    // or junk before the number leave its value unchanged.
    EXPECT_EQ(ParseDriftMsFromString(longRun("1")), std::numeric_limits<double>::infinity());
    EXPECT_DOUBLE_EQ(ParseDriftMsFromString(longRun("0") + "12,5"), 12.5);
    EXPECT_DOUBLE_EQ(ParseDriftMsFromString(longRun("x") + " -3"), -3.0);
    EXPECT_DOUBLE_EQ(ParseDriftMsFromString(longRun("-.")), 0.0);
}

TEST(LeadingDecimalValue, ReadsOnlyANumberAtTheStart)
{
    // Spaces and tabs before the number are skipped and trailing units ignored, but any other text
    // first, or a lone sign, gives 0.
    EXPECT_DOUBLE_EQ(leadingDecimalValue("  \t42.5 ms"), 42.5);
    EXPECT_DOUBLE_EQ(leadingDecimalValue("-.5"), -0.5);
    EXPECT_DOUBLE_EQ(leadingDecimalValue("ms 42"), 0.0);
    EXPECT_DOUBLE_EQ(leadingDecimalValue("+"), 0.0);
}

TEST(DriftLabelText, FormatsOneDecimalAsTheLabelShowsIt)
{
    EXPECT_EQ(driftLabelText(0.0), "Drift: 0.0 ms");
    EXPECT_EQ(driftLabelText(12.5), "Drift: 12.5 ms");
    // -0.04 rounds to one decimal as -0.0, and the label keeps the minus sign.
    EXPECT_EQ(driftLabelText(-0.04), "Drift: -0.0 ms");
    EXPECT_EQ(driftLabelText(150.0), "Drift: 150.0 ms");
}

TEST(UsableDrift, OnlyFiniteDriftsWithinTheLimit)
{
    // The limit is inclusive at plus and minus 100; anything past it, NaN and infinities are
    // refused.
    EXPECT_TRUE(isUsableDriftMs(100.0));
    EXPECT_TRUE(isUsableDriftMs(-100.0));
    EXPECT_FALSE(isUsableDriftMs(100.001));
    EXPECT_FALSE(isUsableDriftMs(std::nan("")));
    EXPECT_FALSE(isUsableDriftMs(-std::numeric_limits<double>::infinity()));
}
} // namespace
