/*
 * Sweeps the fast decibel conversions from -240 to 60 dB and holds both directions within 5e-5 dB
 * of the library's logarithm.
 */
#include "frame/dsp/FastDecibels.h"

#include <cmath>

#include <gtest/gtest.h>

TEST (FastDecibels, MatchTheLibraryWithinAFloatsResolution)
{
    auto worstLevel = 0.0, worstGain = 0.0;

    for (double dB = -240.0; dB <= 60.0; dB += 0.0137)
    {
        const auto gain = (float) std::pow (10.0, dB / 20.0);
        // Measured against the logarithm of the rounded float gain, so the rounding of the test
        // input does not count as an error.
        worstLevel = std::max (worstLevel, std::abs ((double) Frame::FastDecibels::gainToDb (gain) - 20.0 * std::log10 ((double) gain)));

        const auto fast = (double) Frame::FastDecibels::dbToGain ((float) dB);
        worstGain = std::max (worstGain, std::abs (20.0 * std::log10 (fast) - dB));
    }

    EXPECT_LT (worstLevel, 5e-5);
    EXPECT_LT (worstGain, 5e-5);
    EXPECT_EQ (Frame::FastDecibels::dbToGain (0.0f), 1.0f);
    EXPECT_EQ (Frame::FastDecibels::gainToDb (1.0f), 0.0f);
    // 2^-126 is the smallest normal float.
    EXPECT_EQ (Frame::FastDecibels::dbToGain (-6000.0f), std::ldexp (1.0f, -126)) << "limited, never 0 or denormal";
}
