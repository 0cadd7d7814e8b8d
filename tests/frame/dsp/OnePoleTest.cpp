/*
 * Compares one-pole coefficients, filters and an envelope follower with formulas written out in
 * the tests. Coefficient and recursion checks are exact, so the library has to keep the same
 * precision and order of operations. Corner level and time constants are instead measured from the
 * output and compared within a tolerance. A pole here is the share of the old state that is kept,
 * and the step form is 1 minus the pole.
 */
#include "frame/dsp/OnePole.h"
#include "Signals.h"

#include <juce_core/juce_core.h>

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

namespace
{
    constexpr double rates[] = { 8000.0, 44100.0, 48000.0, 88200.0, 96000.0, 192000.0, 384000.0 };

    std::vector<float> noise (int count, int seed) { return TestSignals::randomNoise ((size_t) count, seed); }
}

TEST (OnePoleCoefficients, MatchTheEnginesOwnFormulasBitForBit)
{
    // The formulas as the built engines write them today.
    for (const auto fs : rates)
    {
        for (const auto seconds : { 0.01, 0.25, 0.3 })
            EXPECT_EQ (Frame::onePoleFromTime (seconds, fs), (float) std::exp (-1.0 / (seconds * fs))) << fs << " " << seconds;

        EXPECT_EQ (Frame::onePoleFromTime (0.25, fs), (float) std::exp (-1.0 / (fs * 0.25))) << fs;

        // The release is a float but the rate is a double, so the product and the exponential are
        // taken in double and only the result is narrowed.
        for (const auto releaseMs : { 5.0f, 37.3f, 100.0f, 2000.0f })
            EXPECT_EQ (Frame::onePoleFromTimeMs (releaseMs, fs), (float) std::exp (-1.0 / (releaseMs * fs * 0.001))) << fs << " " << releaseMs;

        EXPECT_EQ (Frame::onePoleStepFromTime (0.1, fs), (float) (1.0 - std::exp (-1.0 / (0.1 * fs)))) << fs;

        for (const auto hz : { 8.0, 20.0, 350.0, 1500.0, 2500.0, 7123.5, 20000.0 })
        {
            EXPECT_EQ (Frame::onePoleFromFrequency (hz, fs), (float) std::exp (-juce::MathConstants<double>::twoPi * hz / fs)) << fs << " " << hz;
            EXPECT_EQ (Frame::onePoleFromFrequency (hz, fs), (float) std::exp (-6.283185307179586 * hz / fs)) << fs << " " << hz;
        }
    }

    // 0.01 s at 48 kHz are 480 samples, and the double version returns the value without narrowing
    // it.
    EXPECT_EQ (Frame::onePoleFromTime<double> (0.01, 48000.0), std::exp (-1.0 / 480.0));
}

TEST (OnePoleCoefficients, TimesAndFrequenciesThatAreNotPositiveGiveAStablePole)
{
    const auto nan = std::numeric_limits<double>::quiet_NaN();
    // Bad input means different things by kind: a time falls back to pole 0, which follows the
    // input at once, while a frequency falls back to pole 1, which holds the state. Neither lets
    // the filter grow.
    const struct { double value, rate; float fromTime, step, fromFrequency; } cases[] = {
        { 0.0, 48000.0, 0.0f, 1.0f, 1.0f },
        { -1.0, 48000.0, 0.0f, 1.0f, 1.0f },
        { nan, 48000.0, 0.0f, 1.0f, 1.0f },
        { 0.01, 0.0, 0.0f, 1.0f, 1.0f },
        { 0.01, nan, 0.0f, 1.0f, 1.0f },
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (Frame::onePoleFromTime (c.value, c.rate), c.fromTime) << c.value << " " << c.rate;
        EXPECT_EQ (Frame::onePoleFromTimeMs (c.value, c.rate), c.fromTime) << c.value << " " << c.rate;
        EXPECT_EQ (Frame::onePoleStepFromTime (c.value, c.rate), c.step) << c.value << " " << c.rate;
        EXPECT_EQ (Frame::onePoleFromFrequency (c.value, c.rate), c.fromFrequency) << c.value << " " << c.rate;
    }

    // A corner at the sample rate itself gives exp (-2 pi), about 0.0019, which is still a valid
    // pole.
    const auto nearRate = Frame::onePoleFromFrequency (48000.0, 48000.0);
    EXPECT_GE (nearRate, 0.0f);
    EXPECT_LT (nearRate, 0.01f);
}

TEST (OnePoleLowpass, RunsTheEnginesRecursionAndItsHighPassTwinIsTheRemainder)
{
    const auto pole = Frame::onePoleFromFrequency (1500.0, 48000.0);
    Frame::OnePoleLowpass<float> low, high;
    low.setPole (pole);
    high.setPole (pole);
    float z = 0.0f, h = 0.0f;

    for (const auto x : noise (4800, 3))
    {
        z = (1.0f - pole) * x + pole * z;
        ASSERT_EQ (low.process (x), z);

        h = (1.0f - pole) * x + pole * h;
        // The high-pass subtracts the low-pass state after its update, not before. Each filter
        // keeps its own state, hence two objects and two reference variables.
        ASSERT_EQ (high.processHighpass (x), x - h);
    }
}

TEST (OnePoleLowpass, IsThreeDecibelsDownAtItsCorner)
{
    // A one-pole from exp (-2 pi f / fs) sits close to -3 dB at f while f is well below fs / 2.
    for (const auto corner : { 100.0, 1000.0, 3000.0 })
    {
        Frame::OnePoleLowpass<double> filter;
        filter.setPole (Frame::onePoleFromFrequency<double> (corner, 48000.0));
        double peak = 0.0;

        for (int i = 0; i < 48000; ++i)
        {
            const auto y = filter.process (std::sin (Frame::twoPi * corner * i / 48000.0));
            // Peaks count only after half a second, when the transient has died away.
            if (i > 24000)
                peak = std::max (peak, std::abs (y));
        }

        const auto db = 20.0 * std::log10 (peak);
        std::printf ("one-pole low-pass at its %.0f Hz corner: %.2f dB\n", corner, db);
        EXPECT_NEAR (db, -3.0, 0.25) << corner;
    }
}

TEST (OnePoleFollower, RisesWithItsAttackAndFallsWithItsRelease)
{
    const auto fs = 48000.0;
    Frame::OnePoleFollower<float> follower;
    follower.setPoles (Frame::onePoleFromTime (0.01, fs), Frame::onePoleFromTime (0.3, fs));

    // After one time constant a step has covered 1 - 1/e of the way, up and down.
    for (int i = 0; i < 480; ++i)
        follower.process (1.0f);
    EXPECT_NEAR (follower.getState(), 1.0 - std::exp (-1.0), 1e-3);

    // Starting the fall from exactly 1 makes the expected value e^-1, about 0.368, after 14400
    // samples, which are 0.3 s.
    follower.reset (1.0f);
    for (int i = 0; i < 14400; ++i)
        follower.process (0.0f);
    EXPECT_NEAR (follower.getState(), std::exp (-1.0), 1e-3);

    // The engines' own form: (y - x) k + x, with k chosen by the direction.
    Frame::OnePoleFollower<float> same;
    const auto attack = Frame::onePoleFromTime (0.01, fs), release = Frame::onePoleFromTime (0.25, fs);
    same.setPoles (attack, release);
    float y = 0.0f;
    for (const auto x : noise (4800, 9))
    {
        const auto p = std::abs (x);
        // The direction is judged against the previous output. When both are equal the difference
        // is zero, so either pole gives the same result.
        y = (y - p) * (p > y ? attack : release) + p;
        ASSERT_EQ (same.process (p), y);
    }
}
