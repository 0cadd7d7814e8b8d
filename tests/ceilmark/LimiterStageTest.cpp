/*
 * Tests the parts of the limiter one by one: the moving average, a single gain stage and the
 * true-peak estimator with its filter tables. The stage takes a stereo sample and a detector value
 * that belongs to an earlier sample, delays the audio and lowers the gain in time for the peak to
 * leave. Averages, stages and estimators carry history from call to call, so each test starts with
 * fresh objects or resets them. Block processing is held to exact equality with sample-by-sample
 * processing, because callers may cut the audio anywhere.
 */
#include "effects/dynamics/ceilmark/BoxAverage.h"
#include "effects/dynamics/ceilmark/LimiterStage.h"
#include "effects/dynamics/ceilmark/TruePeakEstimator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <random>
#include <vector>

using Ceilmark::BoxAverage;
using Ceilmark::LimiterStage;

namespace
{
constexpr double rate = 48000.0;

/** A stage fed silence with one detector value at sample `at`; returns the gain per output sample. */
std::vector<double> gainsAroundOnePeak (int delay, int latency, float lookahead, float peak, int at, int length,
                                        float releaseMs = 100.0f)
{
    LimiterStage stage;
    stage.prepare (rate, delay, latency);
    std::vector<double> gains;

    for (int t = 0; t < length; ++t)
    {
        // The detector value of sample s arrives at t = s + latency.
        const auto detector = t - latency == at ? peak : 0.0f;
        // The audio is silent, so the gain comes from the detector alone. With a ceiling of 0.5, a
        // peak of 2 asks for a gain of 0.25.
        stage.process ({ 0.0f, 0.0f }, detector, lookahead, 0.5, releaseMs, 0.0f);
        gains.push_back (stage.getGain());
    }

    return gains;
}
}

TEST (BoxAverage, ConstantInputRampsUpToItsValueAcrossTheRingWrap)
{
    for (int w : { 1, 3, 7 })
    {
        BoxAverage average;
        average.prepare (7);

        // The sum is divided by the full window from the start, as if silence had come before:
        // with w = 3 the results are 1/3, 2/3, 1. Forty inputs wrap the ring of 7 several times,
        // and w = 7 uses all of it.
        for (int i = 1; i <= 40; ++i)
            EXPECT_NEAR (average.process (1.0, w), std::min (i, w) / (double) w, 1e-12) << "w " << w << " input " << i;
    }
}

TEST (BoxAverage, ResetForgetsEarlierInput)
{
    BoxAverage average;
    average.prepare (5);
    for (int i = 0; i < 9; ++i)
        average.process (3.0, 4);

    average.reset();
    // One input of 1 over a window of 4 gives 0.25. Had three of the old values survived, the
    // result would be (1 + 9) / 4 = 2.5.
    EXPECT_DOUBLE_EQ (average.process (1.0, 4), 0.25);
}

TEST (LimiterStage, SignalBelowTheCeilingPassesWithUnityGainDelayed)
{
    LimiterStage stage;
    stage.prepare (rate, 100, 16);

    for (int t = 0; t < 1000; ++t)
    {
        const auto x = 0.4f * std::sin (0.01f * (float) t);
        const auto out = stage.process ({ x, -x }, std::abs (x), 40.0f, 0.5, 100.0f, 1.0f);
        const auto expected = t >= 100 ? 0.4f * std::sin (0.01f * (float) (t - 100)) : 0.0f;
        // The comparison is exact on purpose: below the ceiling the audio is only delayed, and a
        // gain of nearly 1 would not do.
        ASSERT_EQ (out[0], expected) << t;
        ASSERT_EQ (out[1], -expected) << t;
        ASSERT_EQ (stage.getGain(), 1.0);
    }
}

TEST (LimiterStage, OnePeakIsMetExactlyWhenItLeavesAfterASmoothRamp)
{
    const int delay = 100, latency = 16, at = 300;
    const auto gains = gainsAroundOnePeak (delay, latency, 40.0f, 2.0f, at, 6000);
    const auto leaves = at + delay; // the output index of sample `at`

    // The peak enters at 300, its detector value at 316, and it leaves at 400, where the gain has
    // to be exactly 0.5 / 2.
    EXPECT_DOUBLE_EQ (gains[(size_t) leaves], 0.25);
    EXPECT_EQ (gains[(size_t) (leaves - 41)], 1.0) << "the ramp starts dLen samples before";
    EXPECT_LT (gains[(size_t) (leaves - 39)], 1.0);

    // On the way down the gain may hold or fall but must not rise, or the ramp would be audible as
    // a wobble before the peak.
    for (int t = leaves - 40; t <= leaves; ++t)
        EXPECT_LE (gains[(size_t) t], gains[(size_t) t - 1]) << t;

    // Recovery with the release afterwards, never faster than it.
    const auto coefficient = (double) (float) std::exp (-1.0 / (100.0 * rate * 0.001));
    // The distance from 1 may shrink by at most the release factor per sample. From 0.25, with
    // 4800 samples of release, the next gain can be at most about 0.250156.
    for (int t = leaves + 1; t < leaves + 50; ++t)
        EXPECT_LE (gains[(size_t) t], (gains[(size_t) t - 1] - 1.0) * coefficient + 1.0 + 1e-9) << t;

    // One release time later about 1 - 0.75 / e of the way back.
    EXPECT_NEAR (gains[(size_t) leaves + 4800], 1.0 - 0.75 / std::exp (1.0), 0.03);
}

TEST (LimiterStage, ZeroLookaheadReducesOnlyTheSampleThatNeedsIt)
{
    const int delay = 100, latency = 16, at = 300;
    const auto gains = gainsAroundOnePeak (delay, latency, 0.0f, 2.0f, at, 600, 5.0f);
    // With no lookahead there is no ramp: the gain is 1 at index 399, 0.25 at 400, and is already
    // recovering at 401.
    EXPECT_EQ (gains[(size_t) (at + delay - 1)], 1.0);
    EXPECT_DOUBLE_EQ (gains[(size_t) (at + delay)], 0.25);
    EXPECT_GT (gains[(size_t) (at + delay + 1)], 0.25);
}

TEST (LimiterStage, OutputNeverExceedsTheCeilingEvenWithoutADetector)
{
    LimiterStage stage;
    stage.prepare (rate, 64, 8);

    for (int t = 0; t < 2000; ++t)
    {
        const auto x = (t % 97 == 0) ? 3.0f : 0.2f;
        // The detector reports silence throughout, so nothing announces the peaks of 3.0. The
        // stage itself has to keep them at 0.5, whatever the estimate says.
        const auto out = stage.process ({ x, -x }, 0.0f, 20.0f, 0.5, 50.0f, 1.0f);
        ASSERT_LE (std::abs (out[0]), 0.5f) << t;
        ASSERT_LE (std::abs (out[1]), 0.5f) << t;
    }
}

TEST (LimiterStage, AdaptiveReleaseFollowsTheAverageReduction)
{
    struct Case
    {
        float adaptive;
        float inputLevel; // constant detector level against a ceiling of 0.5
        float expectedRelease;
    };

    const Case cases[] {
        { 1.0f, 0.25f, 35.0f },  // nothing reduced: 0.35 x release
        { 1.0f, 4.0f, 200.0f },  // 18 dB of reduction: 2 x release
        { 0.0f, 4.0f, 100.0f },  // not adaptive: the release itself
        { 0.0f, 0.25f, 100.0f },
    };

    for (const auto& c : cases)
    {
        // A new stage for each case, since the average reduction would carry over.
        LimiterStage stage;
        stage.prepare (rate, 100, 16);

        // One second of constant level lets the average settle. A level of 4 over a ceiling of 0.5
        // is a factor of 8, about 18 dB.
        for (int t = 0; t < 48000; ++t)
            stage.process ({ c.inputLevel, c.inputLevel }, c.inputLevel, 40.0f, 0.5, 100.0f, c.adaptive);

        EXPECT_NEAR (stage.getRelease(), c.expectedRelease, 0.01f) << c.adaptive << " " << c.inputLevel;
    }

    LimiterStage extreme;
    extreme.prepare (rate, 100, 16);
    // The result is held between 5 and 2000 ms. Here 1 ms, shortened further by the adaptive
    // factor, comes out as 5, and below 100000 ms comes out as 2000, both after a single sample.
    extreme.process ({ 0.1f, 0.1f }, 0.1f, 10.0f, 0.5, 1.0f, 1.0f);
    EXPECT_EQ (extreme.getRelease(), 5.0f);
    extreme.process ({ 0.1f, 0.1f }, 0.1f, 10.0f, 0.5, 100000.0f, 0.0f);
    EXPECT_EQ (extreme.getRelease(), 2000.0f);
}

TEST (PolyphaseTable, EveryPhaseSumsToOneAndPhaseZeroIsAPureDelay)
{
    const auto eight = Ceilmark::makeEightTimesTable();
    const auto sixteen = Ceilmark::makeSixteenTimesTable();

    // A sum of 1 means a constant signal keeps its level at each position between samples, so no
    // phase reads high or low by itself.
    for (const auto& phase : eight.coefficient)
    {
        float sum = 0.0f;
        for (auto c : phase)
            sum += c;
        EXPECT_NEAR (sum, 1.0f, 1e-6f);
    }

    for (const auto& phase : sixteen.coefficient)
    {
        float sum = 0.0f;
        for (auto c : phase)
            sum += c;
        EXPECT_NEAR (sum, 1.0f, 1e-6f);
    }

    // Phase zero has a single 1 at the centre tap, 64 of 129 or 32 of 65, so it returns the input
    // sample itself, late by that many samples. The estimate therefore covers the samples as well
    // as the points between them.
    for (int n = 0; n < 129; ++n)
        EXPECT_NEAR (eight.coefficient[0][(size_t) n], n == 64 ? 1.0f : 0.0f, 1e-6f);
    for (int n = 0; n < 65; ++n)
        EXPECT_NEAR (sixteen.coefficient[0][(size_t) n], n == 32 ? 1.0f : 0.0f, 1e-6f);
}

TEST (TruePeakEstimator, FindsThePeakBetweenSamples)
{
    const auto eight = Ceilmark::makeEightTimesTable();
    const auto sixteen = Ceilmark::makeSixteenTimesTable();
    Ceilmark::TruePeakEstimator<8, 129> e8 (eight);
    Ceilmark::TruePeakEstimator<16, 65> e16 (sixteen);
    float p8 = 0.0f, p16 = 0.0f, samplePeak = 0.0f;

    // A quarter-rate sine sampled 45 degrees off its crests: samples at 0.707, true peak 1.
    for (int t = 0; t < 2000; ++t)
    {
        const auto x = (float) std::sin (1.5707963267948966 * t + 0.7853981633974483);
        // One estimator gets the sine on the left and the other on the right, so both inputs are
        // shown to count.
        const auto a = e8.process (x, 0.0f);
        const auto b = e16.process (0.0f, x);

        // Skips the start, where the filters are still filling and the sudden onset could raise a
        // false peak.
        if (t > 400)
        {
            p8 = std::max (p8, a);
            p16 = std::max (p16, b);
            samplePeak = std::max (samplePeak, std::abs (x));
        }
    }

    EXPECT_NEAR (samplePeak, 0.7071f, 1e-3f);
    EXPECT_NEAR (p8, 1.0f, 0.01f);
    EXPECT_NEAR (p16, 1.0f, 0.01f);
}

TEST (TruePeakEstimator, ReportsAnImpulseLateByHalfItsLength)
{
    Ceilmark::TruePeakEstimator<8, 129> e8 (Ceilmark::makeEightTimesTable());
    int firstFull = -1;

    // Keeps only the first time the full height appears. The impulse at 10 has to show up at 74,
    // the delay by which detector values trail the audio.
    for (int t = 0; t < 200; ++t)
        if (e8.process (t == 10 ? 1.0f : 0.0f, 0.0f) >= 0.999f && firstFull < 0)
            firstFull = t;

    // Phase 0 reproduces the impulse itself 64 samples later.
    EXPECT_EQ (firstFull, 10 + 64);
}

/** Feeds the same noise sample by sample and in blocks of the given lengths; counts differing estimates. */
template <int Phases, int Taps>
int blockAndSampleDifferences (const Ceilmark::PolyphaseTable<Phases, Taps>& table, std::initializer_list<int> blockLengths)
{
    // Both estimators live through all the blocks, so a block that leaves its history in the wrong
    // state spoils the comparison of the next one.
    Ceilmark::TruePeakEstimator<Phases, Taps> bySample (table), byBlock (table);
    std::mt19937 random (7);
    std::uniform_real_distribution<float> noise (-4.0f, 4.0f);
    int differences = 0;

    for (const auto length : blockLengths)
    {
        std::vector<float> left ((size_t) length), right ((size_t) length), peaks ((size_t) length);

        for (int i = 0; i < length; ++i)
        {
            left[(size_t) i] = noise (random);
            right[(size_t) i] = noise (random);
        }

        byBlock.processBlock (left.data(), right.data(), peaks.data(), length);

        // Counts any inequality, however small, since blocks and single samples have to agree bit
        // for bit.
        for (int i = 0; i < length; ++i)
            differences += bySample.process (left[(size_t) i], right[(size_t) i]) != peaks[(size_t) i] ? 1 : 0;
    }

    return differences;
}

TEST (TruePeakEstimator, BlocksOfAnyLengthGiveExactlyTheSampleBySampleEstimates)
{
    // Odd and even lengths, a single sample, and blocks longer than one pass of the history.
    const std::initializer_list<int> lengths { 1, 2, 127, 128, 5, 256, 300, 3, 1000, 64, 255 };
    // The sequence starts with a single sample and mixes short and long blocks, so the history is
    // resumed at many different positions.
    EXPECT_EQ (blockAndSampleDifferences (Ceilmark::makeEightTimesTable(), lengths), 0);
    EXPECT_EQ (blockAndSampleDifferences (Ceilmark::makeSixteenTimesTable(), lengths), 0);
}

TEST (LimiterStage, BlocksTakeTheSameCourseAsSingleSamples)
{
    // Quiet stretches, in which blocks may take their short way once the gain has recovered,
    // between loud ones limited hard; the ceiling, lookahead, release and adaptivity change
    // meanwhile, the ceiling once falls below the quiet level at once, and the release adapts to
    // a reduction average still decaying from the first burst when the second arrives.
    constexpr int delay = 200, latency = 16, length = 60000;
    LimiterStage bySample, byBlock;
    bySample.prepare (rate, delay, latency);
    byBlock.prepare (rate, delay, latency);

    std::mt19937 random (5);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    std::vector<float> left (length), right (length), detector (length), lookahead (length), ceiling (length), release (length), adaptive (length);

    for (int i = 0; i < length; ++i)
    {
        const auto loud = (i >= 5000 && i < 9000) || (i >= 30000 && i < 34000) || (i >= 50000 && i < 52000);
        const auto at = (size_t) i;
        left[at] = (loud ? 0.9f : 0.1f) * noise (random);
        right[at] = (loud ? 0.9f : 0.1f) * noise (random);
        // Ten percent above the samples, as an estimate between samples can be. It is not delayed
        // by the latency, which is harmless here because both stages receive the same values.
        detector[at] = std::max (std::abs (left[at]), std::abs (right[at])) * 1.1f;
        // The lookahead grows from 40 to just under 80 samples, still well within the 200 - 16 =
        // 184 that the delay leaves after the detector latency.
        lookahead[at] = i < 40000 ? 40.0f : 40.0f + (float) (i - 40000) * 0.002f;
        // The ceiling slides from 0.5 to 0.45 between 15000 and 20000, then drops at once to 0.08
        // for 1000 samples. The quiet noise reads up to 0.11 on the detector, so even quiet
        // material needs limiting there.
        ceiling[at] = i < 15000 ? 0.5f : (i < 20000 ? 0.5f - (float) (i - 15000) * 1.0e-5f : (i >= 23000 && i < 24000 ? 0.08f : 0.45f));
        release[at] = i < 25000 ? 5.0f : 100.0f;
        adaptive[at] = i < 25000 ? 0.0f : 1.0f;
    }

    std::vector<float> outLeft (length), outRight (length);
    std::vector<double> gains (length);
    // The lengths are used in turn, with the last block cut to fit, so block borders drift across
    // the bursts and the changes of settings.
    const int lengths[] { 128, 1, 64, 200, 37, 256 };

    for (int i = 0, k = 0; i < length; ++k)
    {
        const auto n = std::min (lengths[k % (int) std::size (lengths)], length - i);
        const auto at = (size_t) i;
        byBlock.processBlock ({ &left[at], &right[at], &detector[at], &lookahead[at], &ceiling[at], &release[at], &adaptive[at], n },
                              &outLeft[at], &outRight[at], &gains[at]);
        i += n;
    }

    for (int i = 0; i < length; ++i)
    {
        const auto at = (size_t) i;
        // The single-sample run may follow the complete block run because the two stages share
        // nothing but the input arrays.
        const auto out = bySample.process ({ left[at], right[at] }, detector[at], lookahead[at], ceiling[at], release[at], adaptive[at]);
        ASSERT_EQ (out[0], outLeft[at]) << i;
        ASSERT_EQ (out[1], outRight[at]) << i;
        // The gain is compared as a double, which would reveal a drift too small to show in the
        // float output.
        ASSERT_EQ (bySample.getGain(), gains[at]) << i;
    }

    // Equal gains do not prove equal internal averages, so the adapted release is compared at the
    // end as well.
    EXPECT_EQ (byBlock.getRelease(), bySample.getRelease());
}

TEST (TruePeakEstimator, EstimatesAboveALevelKnownInAdvanceAreExactAndTheRestZero)
{
    const auto table = Ceilmark::makeEightTimesTable();
    Ceilmark::TruePeakEstimator<8, 129> exact (table), skipping (table);
    std::mt19937 random (9);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    constexpr float level = 0.5f;
    int skipped = 0;

    for (int block = 0; block < 200; ++block)
    {
        // Seven quiet blocks are followed by three louder ones. Even those keep their samples at
        // 0.4 or less, under the level of 0.5, so only peaks between samples can exceed it and the
        // shortcut cannot be judged by sample height alone.
        const auto amplitude = block % 10 < 7 ? 0.05f : 0.4f;
        std::vector<float> left (100), right (100), all (100), some (100);

        for (size_t i = 0; i < left.size(); ++i)
        {
            left[i] = amplitude * noise (random);
            right[i] = amplitude * noise (random);
        }

        exact.processBlock (left.data(), right.data(), all.data(), 100);
        skipping.processBlock (left.data(), right.data(), some.data(), 100, level);

        for (size_t i = 0; i < all.size(); ++i)
        {
            // A value may differ only by being replaced with zero, and only where the exact
            // estimate does not exceed the level. An estimate above the level that was skipped
            // would fail here.
            if (some[i] != all[i])
            {
                ASSERT_EQ (some[i], 0.0f);
                ASSERT_LE (all[i], level);
                ++skipped;
            }
        }
    }

    // Of the 20000 estimates 14000 belong to quiet blocks. Some of these still have louder samples
    // in the filter history, so the bound asks for fewer than all of them.
    EXPECT_GT (skipped, 10000) << "quiet passes are left out";
}
