#include "OvertonicTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <limits>

using namespace OvertonicTest;

namespace
{
struct Outcome
{
    size_t sample;  // host samples fed when the analysis finished
    PitchResult result;
};

/** Every result a fresh tracker gives for a signal at a rate. */
std::vector<Outcome> analyse (const std::vector<float>& x, double fs, float sensibility = 65.0f)
{
    FundamentalTracker tracker;
    tracker.setSampleRate (fs);
    tracker.reset();
    std::vector<Outcome> outcomes;

    for (size_t n = 0; n < x.size(); ++n)
        if (tracker.trackPitchStep (x[n], sensibility))
            outcomes.push_back ({ n + 1, tracker.latest() });

    return outcomes;
}
}

TEST (FundamentalTracker, FindsASineFirstAfterTheRingFillsThenEvery16Milliseconds)
{
    const auto outcomes = analyse (sine (220.0, 48000.0, 0.5, 0.5), 48000.0);
    ASSERT_GE (outcomes.size(), 3u);

    // 1024 decimated samples fill the ring; the analysis of lags 1..268 takes 54 more.
    EXPECT_EQ (outcomes[0].sample, (size_t) (1077 * 6));
    EXPECT_EQ (outcomes[1].sample - outcomes[0].sample, 128u * 6u);
    EXPECT_EQ (outcomes[2].sample - outcomes[1].sample, 128u * 6u);

    for (const auto& o : outcomes)
    {
        EXPECT_NEAR (o.result.frequencyHz, 220.0, 0.2);
        EXPECT_GT (o.result.confidence, 0.99);
        EXPECT_NEAR (o.result.level, 0.5 / std::sqrt (2.0), 0.01);
    }

    std::printf ("220 Hz sine at 48 kHz: first result after %.1f ms (%.1f Hz, confidence %.4f), then every %.1f ms\n",
                 outcomes[0].sample / 48.0, outcomes[0].result.frequencyHz, outcomes[0].result.confidence,
                 (double) (outcomes[1].sample - outcomes[0].sample) / 48.0);
}

TEST (FundamentalTracker, MeasuresSawtoothsAcrossTheRangeAndRates)
{
    // Bass to soprano, each a band-limited sawtooth at -12 dBFS. Above about 1.3 kHz the harmonics
    // that alias in the decimation to 8 kHz (two one-poles at 2.8 kHz ahead of it) take over:
    // at 48 kHz a bright 1760 Hz sawtooth reads an octave low, so the table stops below it.
    const double frequencies[] = { 31.0, 41.2, 55.0, 82.4, 110.0, 196.0, 330.0, 523.3, 880.0, 1318.5 };
    std::printf ("tracked sawtooths: cents off at 44.1 / 48 / 96 kHz\n");

    for (const auto hz : frequencies)
    {
        std::printf ("  %7.1f Hz:", hz);

        for (const auto fs : { 44100.0, 48000.0, 96000.0 })
        {
            std::vector<double> f0 ((size_t) (0.6 * fs), hz);
            const auto saw = additive (f0, fs, [] (int k, size_t) { return 0.25 / k; });
            const auto outcomes = analyse (saw.samples, fs);
            ASSERT_FALSE (outcomes.empty()) << hz << " Hz at " << fs;

            const auto& last = outcomes.back().result;
            ASSERT_GT (last.frequencyHz, 0.0) << hz << " Hz at " << fs;
            const auto error = cents (last.frequencyHz, hz);
            EXPECT_LT (std::abs (error), hz < 1000.0 ? 5.0 : 12.0) << hz << " Hz at " << fs;
            EXPECT_GT (last.confidence, 0.9) << hz << " Hz at " << fs;
            std::printf ("  %+6.2f", error);
        }

        std::printf ("\n");
    }
}

TEST (FundamentalTracker, GatesQuietWindowsBySensibility)
{
    // A sine at -70 dBFS: its level (-73 dB) is under the gate at 65 % (-61 dBFS), over it at 100 % (-75 dBFS).
    const auto quiet = sine (220.0, 48000.0, 0.3, std::pow (10.0, -70.0 / 20.0));

    const auto gated = analyse (quiet, 48000.0, 65.0f);
    ASSERT_FALSE (gated.empty());
    EXPECT_EQ (gated[0].result.frequencyHz, 0.0);
    EXPECT_EQ (gated[0].result.confidence, 0.0);
    EXPECT_NEAR (toDb (gated[0].result.level), -73.0, 0.2);

    // A gated window ends its analysis at once: the result comes with the full ring.
    EXPECT_EQ (gated[0].sample, (size_t) (1024 * 6));

    const auto open = analyse (quiet, 48000.0, 100.0f);
    ASSERT_FALSE (open.empty());
    EXPECT_NEAR (open.back().result.frequencyHz, 220.0, 0.3);
}

TEST (FundamentalTracker, DecimatesTo8820HzAt44k1)
{
    FundamentalTracker tracker;
    tracker.setSampleRate (44100.0);
    tracker.reset();
    EXPECT_EQ (tracker.decimationFactor(), 5);
    EXPECT_DOUBLE_EQ (tracker.decimatedRate(), 8820.0);

    const auto x = sine (300.0, 44100.0, 0.2, 0.5);

    for (const auto s : x)
        if (tracker.trackPitchStep (s, 65.0f))
            break;

    EXPECT_EQ (tracker.minimumLag(), 4);
    EXPECT_EQ (tracker.maximumLag(), 294);

    struct RateCase { double fs; int factor; double decimated; };
    for (const auto& c : { RateCase { 8000.0, 1, 8000.0 }, RateCase { 96000.0, 12, 8000.0 }, RateCase { 192000.0, 24, 8000.0 },
                           RateCase { 22050.0, 2, 11025.0 }, RateCase { 88200.0, 11, 8018.18 } })
    {
        tracker.setSampleRate (c.fs);
        EXPECT_EQ (tracker.decimationFactor(), c.factor) << c.fs;
        EXPECT_NEAR (tracker.decimatedRate(), c.decimated, 0.01) << c.fs;
    }
}

TEST (FundamentalTracker, PicksTheFirstDipAndClampsTheEdgesOfTheRange)
{
    std::array<double, 512> normalised {}, difference {};
    const PitchResult fallback { 0.0, 0.0, 0.123 };

    const auto reset = [&] {
        normalised.fill (1.0);
        difference.fill (1.0);
    };

    // A dip at lag 4 refined to 3.95: 2025 Hz reads 2000 Hz.
    reset();
    normalised[4] = 0.1;
    difference[3] = 1.0;
    difference[4] = 0.0;
    difference[5] = 1.1 / 0.9;
    auto r = FundamentalTracker::pickPitchLag (normalised.data(), difference.data(), 4, 267, 8000.0, 0.65, fallback);
    EXPECT_EQ (r.frequencyHz, 2000.0);
    EXPECT_NEAR (r.confidence, 0.9, 1.0e-12);
    EXPECT_EQ (r.level, 0.123);

    // Lag 267 at 8 kHz is 29.96 Hz: it reads 30 Hz.
    reset();
    normalised[267] = 0.05;
    difference[267] = 0.0;
    r = FundamentalTracker::pickPitchLag (normalised.data(), difference.data(), 4, 267, 8000.0, 0.65, fallback);
    EXPECT_EQ (r.frequencyHz, 30.0);

    // The first lag under the threshold is descended to its own minimum; a deeper dip later is never preferred.
    reset();
    normalised[40] = 0.2;
    normalised[41] = 0.15;
    normalised[42] = 0.18;
    normalised[80] = 0.01;
    r = FundamentalTracker::pickPitchLag (normalised.data(), difference.data(), 4, 267, 8000.0, 0.65, fallback);
    EXPECT_NEAR (r.frequencyHz, 8000.0 / 41.0, 1.0e-9);
    EXPECT_NEAR (r.confidence, 0.85, 1.0e-12);

    // Nothing under 0.07 + 0.23 x sensitivity: no pitch, with the window's level.
    reset();
    normalised[41] = 0.25;
    r = FundamentalTracker::pickPitchLag (normalised.data(), difference.data(), 4, 267, 8000.0, 0.65, fallback);
    EXPECT_EQ (r.frequencyHz, 0.0);
    EXPECT_EQ (r.level, 0.123);
    EXPECT_GT (FundamentalTracker::pickPitchLag (normalised.data(), difference.data(), 4, 267, 8000.0, 1.0, fallback).frequencyHz, 0.0);

    // A first dip outside 29.5..2040 Hz gives no pitch rather than a search further on.
    reset();
    normalised[2] = 0.1;
    normalised[50] = 0.1;
    r = FundamentalTracker::pickPitchLag (normalised.data(), difference.data(), 2, 267, 8000.0, 0.65, fallback);
    EXPECT_EQ (r.frequencyHz, 0.0);
}

TEST (FundamentalTracker, NonFiniteSamplesCountAsSilence)
{
    const auto clean = sine (180.0, 48000.0, 0.4, 0.3);
    auto damaged = clean, zeroed = clean;

    for (size_t n = 0; n < damaged.size(); n += 37)
    {
        damaged[n] = n % 2 == 0 ? std::numeric_limits<float>::quiet_NaN() : std::numeric_limits<float>::infinity();
        zeroed[n] = 0.0f;
    }

    const auto a = analyse (damaged, 48000.0), b = analyse (zeroed, 48000.0);
    ASSERT_EQ (a.size(), b.size());
    ASSERT_FALSE (a.empty());

    for (size_t i = 0; i < a.size(); ++i)
    {
        EXPECT_EQ (a[i].sample, b[i].sample);
        EXPECT_EQ (a[i].result.frequencyHz, b[i].result.frequencyHz);
        EXPECT_EQ (a[i].result.confidence, b[i].result.confidence);
    }
}

TEST (FundamentalTracker, AResetDuringAnAnalysisWaitsForTheRingToRefill)
{
    FundamentalTracker tracker;
    tracker.setSampleRate (48000.0);
    tracker.reset();
    const auto x = sine (220.0, 48000.0, 1.0, 0.5);
    size_t n = 0;

    while (! tracker.analysing())
        tracker.trackPitchStep (x[n++], 65.0f);

    tracker.reset();
    EXPECT_FALSE (tracker.analysing());
    EXPECT_EQ (tracker.latest().frequencyHz, 0.0);

    const auto from = n;

    while (! tracker.trackPitchStep (x[n], 65.0f))
        ++n;

    EXPECT_EQ (n + 1 - from, (size_t) (1077 * 6));
    EXPECT_NEAR (tracker.latest().frequencyHz, 220.0, 0.2);
}
