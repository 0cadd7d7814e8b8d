/*
 * Checks number texts against tables of values and expected results. A value whose text rounds to
 * zero must show no minus, while other texts stay as JUCE writes them; signedNumberText() also
 * puts a plus on values above zero. The last test checks the tests' own search for signed zeros,
 * which the first one uses to choose what to compare with JUCE.
 */
#include "frame/NumberText.h"
#include "NumberTexts.h"

#include <gtest/gtest.h>

#include <limits>

TEST (NumberText, AValueThatRoundsToZeroReadsWithoutASignAndEveryOtherKeepsJuceText)
{
    // With one decimal, -0.049 rounds to zero and loses its minus, while -0.051 rounds to -0.1 and
    // keeps it. With 0 decimals -0.4 is not rounded to a whole number, so its minus stays.
    const struct { double value; int decimals; const char* text; } cases[] = {
        { -0.049, 1, "0.0" },      { -0.0, 1, "0.0" },       { -1.0e-30, 1, "0.0" },   { -0.004, 2, "0.00" },
        { -0.0004, 3, "0.000" },   { -0.4, 0, "-0.4" },      { -0.0, 0, "0" },         { -4.0e-8, 7, "0.0000000" },
        { -0.051, 1, "-0.1" },     { -0.006, 2, "-0.01" },   { 0.049, 1, "0.0" },      { -23.04, 1, "-23.0" },
        { 48000.0, 0, "48000" },   { 1.5, 2, "1.50" },
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (Frame::numberText (c.value, c.decimals), juce::String (c.text)) << c.value << " with " << c.decimals;

        if (! TestSupport::signsAZero (juce::String (c.value, c.decimals)))
            EXPECT_EQ (Frame::numberText (c.value, c.decimals), juce::String (c.value, c.decimals)) << c.value;
    }

    // A text cut to a host's length loses the sign of a zero too; other texts stay as they are.
    EXPECT_EQ (Frame::withoutZeroSign ("-0.0"), "0.0");
    // Begins like a signed zero, but the 5 makes it a real negative number.
    EXPECT_EQ (Frame::withoutZeroSign ("-0.05"), "-0.05");
    EXPECT_EQ (Frame::withoutZeroSign ("-"), "-");
    EXPECT_EQ (Frame::withoutZeroSign ("-inf"), "-inf");
}

TEST (NumberText, ASignedNumberCarriesItsSignOnlyAwayFromZeroUnlessZeroTakesThePlus)
{
    const auto nan = std::numeric_limits<double>::quiet_NaN();
    const auto inf = std::numeric_limits<double>::infinity();
    // The sign follows the rounded text: 0.04 gives 0.0 without a plus, 0.05001 gives +0.1. With
    // plusOnZero even -0.04 reads +0.0.
    const struct { double value; bool plusOnZero; const char* text; } cases[] = {
        { 2.34, false, "+2.3" },  { -2.34, false, "-2.3" }, { 0.0, false, "0.0" },    { -0.0, false, "0.0" },
        { -0.04, false, "0.0" },  { 0.04, false, "0.0" },   { 0.05001, false, "+0.1" }, { -0.05001, false, "-0.1" },
        { 0.0, true, "+0.0" },    { -0.04, true, "+0.0" },  { 0.04, true, "+0.0" },   { -0.3, true, "-0.3" },
        { inf, false, "+inf" },   { -inf, false, "-inf" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (Frame::signedNumberText (c.value, 1, c.plusOnZero), juce::String (c.text)) << c.value << (c.plusOnZero ? " (plus on zero)" : "");

    EXPECT_EQ (Frame::signedNumberText (nan, 1), juce::String (nan, 1));
}

TEST (NumberText, TheTestsFindEverySignedZeroInALine)
{
    EXPECT_TRUE (TestSupport::signsAZero ("-0.0 dB"));
    EXPECT_TRUE (TestSupport::signsAZero ("-0"));
    EXPECT_TRUE (TestSupport::signsAZero ("  -0.00"));
    EXPECT_FALSE (TestSupport::signsAZero ("-0.01"));
    EXPECT_FALSE (TestSupport::signsAZero ("-inf"));
    EXPECT_FALSE (TestSupport::signsAZero ("0.0"));
    EXPECT_FALSE (TestSupport::signsAZero ("- 0"));
    EXPECT_EQ (TestSupport::signedZeroCount ("Auto -0.0 dB    |    Makeup -0.0 dB"), 2);
    // A minus followed by a space, or standing right after a digit as in 10-0.0, does not count as
    // the sign of a zero.
    EXPECT_EQ (TestSupport::signedZeroCount ("DC - 120 Hz, -2.3 dB, 10-0.0"), 0);
    EXPECT_EQ (TestSupport::signedZeroCount ("A -0.0 / B 0.0 cents"), 1);
}
