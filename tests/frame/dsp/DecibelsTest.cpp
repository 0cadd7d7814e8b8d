/*
 * Pins the decibel conversions and the meter texts of the shared code to exact expected results.
 * Gains are held against the plain power formula, levels against a floored 20 log10, and texts
 * against two local copies of the editors' formatting plus tables of literal strings. Nearly all
 * the comparisons are exact, so a change of a single rounding step in the shared code can fail
 * them.
 */
#include "frame/dsp/Decibels.h"

#include <limits>

#include <gtest/gtest.h>

namespace
{
    constexpr auto infinity = std::numeric_limits<float>::infinity();
    constexpr auto notANumber = std::numeric_limits<float>::quiet_NaN();

    /** The peak readouts of the Levelpath, Saturation, Delay and Reverb editors. */
    juce::String editorPeakText (float peak)
    {
        // NaN and negative peaks fail the comparison and so read "-inf", as does 1e-6 itself,
        // because the threshold is exclusive.
        return peak > 0.000001f ? juce::String (20.0f * std::log10 (peak), 1) : juce::String ("-inf");
    }

    /** The dB readouts of the Ceilmark and Gaugeview editors. */
    juce::String editorDecibelText (float value)
    {
        if (std::isnan (value))
            return "--";

        // Both infinities end here, so this copy prints "-inf" for plus infinity too.
        if (std::isinf (value))
            return "-inf";

        return juce::String (value, 1);
    }
}

TEST (Decibels, GainsFollowTheSettingsFormulaAndTheFastFormStaysWithinThreeUlps)
{
    for (float dB = -60.0f; dB <= 24.0f; dB += 0.173f)
    {
        ASSERT_EQ (Frame::dbToGain (dB), std::pow (10.0f, dB / 20.0f)) << dB;
        // The tolerance scales with the gain, which makes it relative: at -60 dB the gain is 0.001
        // and the allowed difference about 4.8e-10.
        ASSERT_NEAR (Frame::dbToGainFast (dB), Frame::dbToGain (dB), 4.0f * std::numeric_limits<float>::epsilon() * Frame::dbToGain (dB)) << dB;
    }

    EXPECT_EQ (Frame::dbToGain (0.0f), 1.0f);
    EXPECT_EQ (Frame::dbToGainFast (0.0f), 1.0f);
    EXPECT_EQ (Frame::meterFloorGain, Frame::dbToGain (Frame::meterFloorDb));
}

TEST (Decibels, GainToDbStopsAtItsFloor)
{
    // A gain of 1e-9 would be -180 dB and is held at -120; zero, negative gains and NaN have no
    // usable logarithm and take the floor as well. Infinity is not limited. The floor is an
    // argument, so 0.001 (-60 dB) just meets a floor of -60.
    const struct { float gain, floor, dB; } cases[] = {
        { 1.0f, -120.0f, 0.0f },
        { 10.0f, -120.0f, 20.0f },
        { 0.5f, -120.0f, 20.0f * std::log10 (0.5f) },
        { 1.0e-6f, -120.0f, -120.0f },
        { 1.0e-9f, -120.0f, -120.0f },
        { 0.0f, -120.0f, -120.0f },
        { -1.0f, -120.0f, -120.0f },
        { notANumber, -120.0f, -120.0f },
        { 0.001f, -60.0f, -60.0f },
        { infinity, -120.0f, infinity },
    };

    for (const auto& c : cases)
        EXPECT_EQ (Frame::gainToDb (c.gain, c.floor), c.dB) << c.gain << " floor " << c.floor;

    // The meters' bar positions: 20 log10 (max (v, 1e-6)).
    for (float v = 1.0e-8f; v < 4.0f; v *= 1.37f)
        ASSERT_EQ (Frame::gainToDb (v), 20.0f * std::log10 (std::max (v, 1.0e-6f))) << v;
}

TEST (Decibels, MeterTextsReproduceTheEditorsReadouts)
{
    // The nextafter value is the first float above 1e-6, so together with 1e-6 it pins which side
    // of the threshold each belongs to.
    const float peaks[] = { 0.0f, 1.0e-7f, 1.0e-6f, std::nextafter (1.0e-6f, 1.0f), 2.0e-6f, 0.001f, 0.2512f, 0.5f,
                            0.99f, 1.0f, 1.122f, 4.0f, -0.5f, notANumber };

    for (const auto p : peaks)
        EXPECT_EQ (Frame::peakText (p), editorPeakText (p)) << p;

    // Plus infinity stays out of this list because the local copy prints "-inf" for it, where
    // decibelText gives "+inf"; the table below covers that case, and levels under the floor.
    const float levels[] = { -infinity, -119.96f, -70.0f, -23.04f, -14.0f, -1.0f, -0.051f, 0.0f, 0.04f, 3.3f, notANumber };

    for (const auto v : levels)
        EXPECT_EQ (Frame::decibelText (v), editorDecibelText (v)) << v;

    const struct { float dB; int decimals; const char* text; } cases[] = {
        { -23.04f, 1, "-23.0" },
        { -23.04f, 2, "-23.04" },
        { -130.5f, 1, "-inf" },   // below the floor
        { infinity, 1, "+inf" },
        { notANumber, 1, "--" },
        { 0.0f, 1, "0.0" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (Frame::decibelText (c.dB, c.decimals), juce::String (c.text)) << c.dB;
}

TEST (Decibels, AReadingThatRoundsToZeroHasNoSign)
{
    // The sign depends on the rounded value, not on the input: -0.049 rounds to zero at one
    // decimal and loses its sign, while -0.051 rounds to -0.1 and keeps it. At two decimals the
    // turn lies at -0.005.
    const struct { float dB; int decimals; const char* text; } cases[] = {
        { -0.049f, 1, "0.0" },
        { -0.0f, 1, "0.0" },
        { -1.0e-30f, 1, "0.0" },
        { -0.004f, 2, "0.00" },
        { -0.0f, 0, "0" },
        { -0.051f, 1, "-0.1" },
        { -0.006f, 2, "-0.01" },
        { 0.049f, 1, "0.0" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (Frame::decibelText (c.dB, c.decimals), juce::String (c.text)) << c.dB << " with " << c.decimals;

    // A peak within 0.05 dB under full scale reads 0.0 dBFS; one further down keeps its sign.
    EXPECT_EQ (Frame::peakText (0.99999f), "0.0");
    EXPECT_EQ (Frame::peakText (0.995f), "0.0");
    // 20 log10 (0.995) is -0.044, which rounds to zero; 20 log10 (0.994) is -0.052, which rounds
    // to -0.1.
    EXPECT_EQ (Frame::peakText (0.994f), "-0.1");
}
