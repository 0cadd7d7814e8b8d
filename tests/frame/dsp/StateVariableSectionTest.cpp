#include "frame/dsp/Constants.h"
#include "frame/dsp/StateVariableSection.h"

#include <cmath>

#include <gtest/gtest.h>

namespace
{
    using Section = Frame::StateVariableSection<double>;

    /** The steady gain of each output for a sine at hz through one section tuned to cutoff. */
    Section::Outputs gainsAt (double hz, double cutoff, double q, double fs)
    {
        Section section;
        const auto tuning = Section::Tuning::of (std::tan (Frame::pi * cutoff / fs), 1.0 / q);
        double low = 0.0, band = 0.0, high = 0.0;
        const auto n = (int) fs;

        for (int i = 0; i < n; ++i)
        {
            const auto out = section.process (std::sin (2.0 * Frame::pi * hz * i / fs), tuning);

            if (i >= n / 2)
            {
                low = std::max (low, std::abs (out.low));
                band = std::max (band, std::abs (out.band));
                high = std::max (high, std::abs (out.high));
            }
        }

        return { low, band, high };
    }
}

TEST (StateVariableSection, ButterworthOutputsMeetAtTheCutoffAndFallTwelveDecibelsAnOctave)
{
    for (const auto fs : { 44100.0, 48000.0, 96000.0 })
    {
        const auto atCutoff = gainsAt (1000.0, 1000.0, std::sqrt (0.5), fs);
        EXPECT_NEAR (20.0 * std::log10 (atCutoff.low), -3.01, 0.02) << fs;
        EXPECT_NEAR (20.0 * std::log10 (atCutoff.high), -3.01, 0.02) << fs;

        // Two octaves from the cutoff a second-order slope is 24 dB down (plus the -0.01 of the knee).
        EXPECT_NEAR (20.0 * std::log10 (gainsAt (250.0, 1000.0, std::sqrt (0.5), fs).high), -24.1, 0.1) << fs;
        EXPECT_NEAR (20.0 * std::log10 (gainsAt (250.0, 1000.0, std::sqrt (0.5), fs).low), 0.0, 0.02) << fs;
    }

    // At its centre the band-pass output is Q times the input (k x band is unity).
    EXPECT_NEAR (gainsAt (1000.0, 1000.0, 4.0, 48000.0).band / 4.0, 1.0, 0.01);
}

TEST (StateVariableSection, OutputsAddUpToTheInputAndResetClearsTheStates)
{
    Section section;
    const auto tuning = Section::Tuning::of (0.3, 0.7);

    for (int i = 0; i < 200; ++i)
    {
        const auto x = std::sin (0.37 * i) + 0.25;
        const auto out = section.process (x, tuning);
        ASSERT_NEAR (out.low + tuning.k * out.band + out.high, x, 1e-12) << i;
    }

    EXPECT_NE (section.firstState(), 0.0);
    section.reset();
    EXPECT_EQ (section.firstState(), 0.0);
    EXPECT_EQ (section.secondState(), 0.0);

    // A cleared section answers a step exactly as a new one does.
    Section fresh;
    EXPECT_EQ (section.process (1.0, tuning).high, fresh.process (1.0, tuning).high);
}
