/*
 * Checks one-pole filters written in step form, where the state moves towards the input by a
 * fraction of the distance. Coefficients are compared exactly with their formula, including the
 * limits on the corner frequency. A sine at the corner then runs through a low-pass and a
 * high-pass, and the measured peaks are compared with the response worked out from the difference
 * equation.
 */
#include "frame/dsp/OnePoleStep.h"

#include <cmath>
#include <complex>
#include <vector>

#include <gtest/gtest.h>

TEST (OnePoleStep, CoefficientsAreTakenInDoubleAndLimitedWhereAsked)
{
    for (const auto fs : { 8000.0, 48000.0, 192000.0 })
        for (const auto hz : { 3.0, 650.0, 12000.0 })
            EXPECT_EQ (Frame::onePoleStepFromFrequency (hz, fs), (float) (1.0 - std::exp (-Frame::twoPi * hz / fs))) << fs << " " << hz;

    // A step of 0 leaves the state where it is, so an unusable frequency or rate freezes the
    // filter.
    EXPECT_EQ (Frame::onePoleStepFromFrequency (0.0, 48000.0), 0.0f);
    EXPECT_EQ (Frame::onePoleStepFromFrequency (-5.0, 48000.0), 0.0f);
    EXPECT_EQ (Frame::onePoleStepFromFrequency (100.0, 0.0), 0.0f);

    // A corner past 0.45 x rate is moved down to it; one below the floor up to it.
    EXPECT_EQ (Frame::onePoleStepFromLimitedFrequency (30000.0, 48000.0, 0.01, 0.45), Frame::onePoleStepFromFrequency (21600.0, 48000.0));
    EXPECT_EQ (Frame::onePoleStepFromLimitedFrequency (0.0, 48000.0, 0.01, 0.45), Frame::onePoleStepFromFrequency (0.01, 48000.0));
    EXPECT_EQ (Frame::onePoleStepFromLimitedFrequency (1000.0, 48000.0, 0.01, 0.45), Frame::onePoleStepFromFrequency (1000.0, 48000.0));
}

TEST (OnePoleStep, LowAndHighOutputsSplitTheInputAndTheCornerIsThreeDecibelsDown)
{
    constexpr double fs = 48000.0, corner = 1000.0;
    Frame::OnePoleStep<double> low, high;
    low.coefficient = high.coefficient = Frame::onePoleStepFromFrequency<double> (corner, fs);

    double lowPeak = 0.0, highPeak = 0.0;

    for (int i = 0; i < 48000; ++i)
    {
        const auto x = std::sin (Frame::twoPi * corner * i / fs);
        // Read before process updates it, because the expected output is built from the old state.
        const auto state = low.state;
        const auto y = low.process (x);
        EXPECT_DOUBLE_EQ (y, state + (x - state) * low.coefficient);
        const auto h = high.processHighpass (x);
        EXPECT_NEAR (h + high.state, x, 1.0e-12);

        // The first half second is left out so that the starting transient does not count towards
        // the peaks.
        if (i > 24000)
        {
            lowPeak = std::max (lowPeak, std::abs (y));
            highPeak = std::max (highPeak, std::abs (h));
        }
    }

    // The responses of the difference equations: low c / (1 - (1 - c) z^-1), high 1 minus it.
    const auto c = low.coefficient;
    // This is z to the power of -1 at the corner, one sample of delay as a rotation.
    const auto z = std::polar (1.0, -Frame::twoPi * corner / fs);
    const auto lowResponse = c / (1.0 - (1.0 - c) * z);
    const auto lowDb = 20.0 * std::log10 (lowPeak), highDb = 20.0 * std::log10 (highPeak);

    std::printf ("one-pole step at its %.0f Hz corner: low %.2f dB, high %.2f dB\n", corner, lowDb, highDb);
    EXPECT_NEAR (lowDb, 20.0 * std::log10 (std::abs (lowResponse)), 0.03); // sample peaks miss the crest by a little
    EXPECT_NEAR (highDb, 20.0 * std::log10 (std::abs (1.0 - lowResponse)), 0.03);
    EXPECT_NEAR (lowDb, -3.0, 0.1);

    low.reset (0.5);
    EXPECT_EQ (low.state, 0.5);
}
