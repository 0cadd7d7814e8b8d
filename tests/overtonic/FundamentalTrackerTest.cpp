/*
 * Checks a streaming pitch tracker with generated signals: its timing, accuracy, level gate,
 * decimation, choice of lag, handling of bad samples and reset. Samples go in one at a time, and
 * analyse collects a result whenever trackPitchStep reports one finished. The lag choice is also
 * tested alone on hand-made curves through the static pickPitchLag. The last test recomputes the
 * windows in full with exhaustiveResults and demands exactly equal numbers, so that reference must
 * keep the same filter, window, gate and lag range as the tracker.
 */
#include "OvertonicTestSupport.h"

#include "frame/dsp/NormalisedDifference.h"
#include "frame/dsp/OnePoleStep.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <limits>

using namespace OvertonicTest;

namespace
{
// One finished analysis and the moment it arrived, so tests can check delay as well as values.
struct Outcome
{
    size_t sample;  // host samples fed when the analysis finished
    PitchResult result;
};

/** Every result a fresh tracker gives for a signal at a rate. */
std::vector<Outcome> analyse (const std::vector<float>& x, double fs, float sensibility = 65.0f)
{
    // The rate is set before the reset, and a new tracker for each call keeps signals from
    // affecting one another.
    FundamentalTracker tracker;
    tracker.setSampleRate (fs);
    tracker.reset();
    std::vector<Outcome> outcomes;

    // trackPitchStep returns true on the sample that completes an analysis, and latest is read at
    // once, before a further result can replace it. Adding 1 turns the index into a count of
    // samples fed.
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
    // The decimation factor at 48 kHz is 6, so a hop of 128 decimated samples is 768 host samples,
    // or 16 ms.
    EXPECT_EQ (outcomes[1].sample - outcomes[0].sample, 128u * 6u);
    EXPECT_EQ (outcomes[2].sample - outcomes[1].sample, 128u * 6u);

    for (const auto& o : outcomes)
    {
        EXPECT_NEAR (o.result.frequencyHz, 220.0, 0.2);
        EXPECT_GT (o.result.confidence, 0.99);
        // The level is an RMS value, 0.354 for an amplitude of 0.5. The 128 ms window holds 28.16
        // cycles rather than a whole number, so a small tolerance is needed.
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

        // These rates decimate by 5, 6 and 12, so the first analyses at 8820 Hz and the other two
        // at 8000 Hz.
        for (const auto fs : { 44100.0, 48000.0, 96000.0 })
        {
            std::vector<double> f0 ((size_t) (0.6 * fs), hz);
            // Harmonic k has amplitude 0.25 / k, the falling series of a sawtooth, and the
            // frequency is given per sample although it stays constant here.
            const auto saw = additive (f0, fs, [] (int k, size_t) { return 0.25 / k; });
            const auto outcomes = analyse (saw.samples, fs);
            ASSERT_FALSE (outcomes.empty()) << hz << " Hz at " << fs;

            // The last result is used because by then the filters have settled and the ring has
            // long been full.
            const auto& last = outcomes.back().result;
            // Stops before cents is taken, since a frequency of 0 has no logarithm.
            ASSERT_GT (last.frequencyHz, 0.0) << hz << " Hz at " << fs;
            const auto error = cents (last.frequencyHz, hz);
            // High notes get more room because their period is so short: at 1318.5 Hz it is about
            // 6 decimated samples, where an error of 0.01 sample is already almost 3 cents.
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
    // A gated window reports no frequency and no confidence, yet still carries its measured level.
    EXPECT_EQ (gated[0].result.frequencyHz, 0.0);
    EXPECT_EQ (gated[0].result.confidence, 0.0);
    EXPECT_NEAR (toDb (gated[0].result.level), -73.0, 0.2);

    // A gated window ends its analysis at once: the result comes with the full ring.
    EXPECT_EQ (gated[0].sample, (size_t) (1024 * 6));

    // The same signal passes once the gate has dropped to -75 dBFS, so it was the gate and not the
    // pitch search that silenced it above.
    const auto open = analyse (quiet, 48000.0, 100.0f);
    ASSERT_FALSE (open.empty());
    EXPECT_NEAR (open.back().result.frequencyHz, 220.0, 0.3);
}

TEST (FundamentalTracker, DecimatesTo8820HzAt44k1)
{
    FundamentalTracker tracker;
    tracker.setSampleRate (44100.0);
    tracker.reset();
    // 44100 / 8000 = 5.51 is rounded down to 5, so the decimated rate does not fall below 8 kHz.
    EXPECT_EQ (tracker.decimationFactor(), 5);
    EXPECT_DOUBLE_EQ (tracker.decimatedRate(), 8820.0);

    const auto x = sine (300.0, 44100.0, 0.2, 0.5);

    // Feeds samples until the first result, and the lag limits are read after that. The 0.2 s give
    // 1764 decimated samples, enough to fill the ring and finish one analysis.
    for (const auto s : x)
        if (tracker.trackPitchStep (s, 65.0f))
            break;

    // The limits follow the decimated rate: 8820 / 2000 = 4.41 rounds down to 4, and 8820 / 30 is
    // exactly 294.
    EXPECT_EQ (tracker.minimumLag(), 4);
    EXPECT_EQ (tracker.maximumLag(), 294);

    struct RateCase { double fs; int factor; double decimated; };
    for (const auto& c : { RateCase { 8000.0, 1, 8000.0 }, RateCase { 96000.0, 12, 8000.0 }, RateCase { 192000.0, 24, 8000.0 },
                           RateCase { 22050.0, 2, 11025.0 }, RateCase { 88200.0, 11, 8018.18 } })
    {
        // The rate changes on a tracker already used, and factor and decimated rate must follow
        // without a reset.
        tracker.setSampleRate (c.fs);
        EXPECT_EQ (tracker.decimationFactor(), c.factor) << c.fs;
        EXPECT_NEAR (tracker.decimatedRate(), c.decimated, 0.01) << c.fs;
    }
}

TEST (FundamentalTracker, PicksTheFirstDipAndClampsTheEdgesOfTheRange)
{
    // The normalised curve decides which dip is taken, and the raw difference curve refines its
    // position between lags. Both are indexed by lag.
    std::array<double, 512> normalised {}, difference {};
    // Holds no frequency, no confidence and an unusual level, so a test can see that the level is
    // passed through untouched.
    const PitchResult fallback { 0.0, 0.0, 0.123 };

    // Sets both curves flat at 1, above the threshold, so that a case contains just the dips it
    // writes itself.
    const auto reset = [&] {
        normalised.fill (1.0);
        difference.fill (1.0);
    };

    // A dip at lag 4 refined to 3.95: 2025 Hz reads 2000 Hz.
    reset();
    // The parabola through 1, 0 and 1.222 has its lowest point at 0.5 x (1 - 1.222) / 2.222 =
    // -0.05 from lag 4. That gives 3.95, and 8000 / 3.95 is 2025 Hz before the clamp.
    normalised[4] = 0.1;
    difference[3] = 1.0;
    difference[4] = 0.0;
    difference[5] = 1.1 / 0.9;
    auto r = FundamentalTracker::pickPitchLag (normalised.data(), difference.data(), 4, 267, 8000.0, 0.65, fallback);
    EXPECT_EQ (r.frequencyHz, 2000.0);
    // Confidence is 1 minus the normalised value at the chosen lag.
    EXPECT_NEAR (r.confidence, 0.9, 1.0e-12);
    EXPECT_EQ (r.level, 0.123);

    // Lag 267 at 8 kHz is 29.96 Hz: it reads 30 Hz.
    reset();
    // This is the last lag of the range. Its neighbours in the difference curve are equal, so
    // refinement leaves it at 267.
    normalised[267] = 0.05;
    difference[267] = 0.0;
    r = FundamentalTracker::pickPitchLag (normalised.data(), difference.data(), 4, 267, 8000.0, 0.65, fallback);
    EXPECT_EQ (r.frequencyHz, 30.0);

    // The first lag under the threshold is descended to its own minimum; a deeper dip later is never preferred.
    reset();
    // The threshold at 0.65 is 0.07 + 0.23 x 0.65 = 0.2195. Lag 40 is the first below it, the
    // descent goes on to 0.15 at lag 41 and stops as lag 42 rises. Lag 80 would read about an
    // octave too low.
    normalised[40] = 0.2;
    normalised[41] = 0.15;
    normalised[42] = 0.18;
    normalised[80] = 0.01;
    r = FundamentalTracker::pickPitchLag (normalised.data(), difference.data(), 4, 267, 8000.0, 0.65, fallback);
    EXPECT_NEAR (r.frequencyHz, 8000.0 / 41.0, 1.0e-9);
    EXPECT_NEAR (r.confidence, 0.85, 1.0e-12);

    // Nothing under 0.07 + 0.23 x sensitivity: no pitch, with the window's level.
    reset();
    // 0.25 is above the threshold of 0.2195 but below the 0.30 that full sensitivity gives, so the
    // same curve has a pitch in the last call.
    normalised[41] = 0.25;
    r = FundamentalTracker::pickPitchLag (normalised.data(), difference.data(), 4, 267, 8000.0, 0.65, fallback);
    EXPECT_EQ (r.frequencyHz, 0.0);
    EXPECT_EQ (r.level, 0.123);
    EXPECT_GT (FundamentalTracker::pickPitchLag (normalised.data(), difference.data(), 4, 267, 8000.0, 1.0, fallback).frequencyHz, 0.0);

    // A first dip outside 29.5..2040 Hz gives no pitch rather than a search further on.
    reset();
    // The range starts at lag 2 here so that this dip is seen at all. It means 4000 Hz and is
    // rejected, and the valid dip at lag 50, 160 Hz, is not tried instead.
    normalised[2] = 0.1;
    normalised[50] = 0.1;
    r = FundamentalTracker::pickPitchLag (normalised.data(), difference.data(), 2, 267, 8000.0, 0.65, fallback);
    EXPECT_EQ (r.frequencyHz, 0.0);
}

TEST (FundamentalTracker, NonFiniteSamplesCountAsSilence)
{
    const auto clean = sine (180.0, 48000.0, 0.4, 0.3);
    auto damaged = clean, zeroed = clean;

    // A step of 37 alternates even and odd positions, so NaN and infinity take turns. It also
    // moves on by one within the groups of 6, so the bad samples reach every position of the
    // decimation.
    for (size_t n = 0; n < damaged.size(); n += 37)
    {
        damaged[n] = n % 2 == 0 ? std::numeric_limits<float>::quiet_NaN() : std::numeric_limits<float>::infinity();
        zeroed[n] = 0.0f;
    }

    const auto a = analyse (damaged, 48000.0), b = analyse (zeroed, 48000.0);
    ASSERT_EQ (a.size(), b.size());
    ASSERT_FALSE (a.empty());

    // Exact equality is meant: both runs should compute on identical input. A NaN that got through
    // would also fail, as it equals nothing, itself included.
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

    // An analysis is spread over many samples, so the tracker can be caught in the middle of one.
    // This loop ends when the ring has filled and the first analysis has begun.
    while (! tracker.analysing())
        tracker.trackPitchStep (x[n++], 65.0f);

    tracker.reset();
    EXPECT_FALSE (tracker.analysing());
    EXPECT_EQ (tracker.latest().frequencyHz, 0.0);

    // n is the next sample not yet fed, so the count after the reset starts here.
    const auto from = n;

    // n stays on the sample that finished the result, hence the + 1 in the count below. The signal
    // holds 48000 samples, and about 12600 are used.
    while (! tracker.trackPitchStep (x[n], 65.0f))
        ++n;

    // The delay equals that of a new tracker, so the reset must empty the ring and restart the
    // decimation count as well.
    EXPECT_EQ (n + 1 - from, (size_t) (1077 * 6));
    EXPECT_NEAR (tracker.latest().frequencyHz, 220.0, 0.2);
}

namespace
{
/** A drum loop at 120 bpm: a pitched-down kick on every beat, a noise snare on two and four and
    closed hats on the eighths. */
std::vector<float> drumLoop (double fs, double seconds)
{
    std::vector<float> x ((size_t) (fs * seconds));
    // The fixed seed gives the same loop on each run, so a mismatch can be reproduced.
    std::mt19937 random (11);
    std::normal_distribution<double> noise (0.0, 1.0);
    const auto beat = 0.5;

    for (size_t n = 0; n < x.size(); ++n)
    {
        const auto t = (double) n / fs;
        const auto inBeat = std::fmod (t, beat), inEighth = std::fmod (t, 0.5 * beat);
        // Pairs of beats last one second, and the second half of each pair is beat two or four.
        const auto backbeat = std::fmod (t, 2.0 * beat) >= beat;
        // The bracket is a phase in cycles. Its slope is 45 + 80 x exp (-t / 0.02) Hz, so the kick
        // falls from 125 Hz towards 45 Hz within a few tens of milliseconds.
        const auto kick = 0.7 * std::exp (-inBeat / 0.12) * std::sin (twoPi * (45.0 * inBeat + 1.6 * (1.0 - std::exp (-inBeat / 0.02))));
        const auto snare = backbeat ? 0.35 * std::exp (-inBeat / 0.06) * noise (random) : 0.0;
        const auto hat = 0.08 * std::exp (-inEighth / 0.015) * noise (random);
        x[n] = (float) (kick + snare + hat);
    }

    return x;
}

/** The results of the whole analysis, every lag computed, of the windows the tracker takes: the
    last 1024 decimated samples at every 128th decimated sample once the ring is full. */
std::vector<PitchResult> exhaustiveResults (const std::vector<float>& x, double fs, float sensibility)
{
    const auto factor = (int) std::floor (fs / 8000.0);
    const auto rate = fs / factor;
    // Two equal one-pole low-passes run at the host rate ahead of the decimation, so their state
    // advances on each sample, including those that are then dropped.
    const auto c = Frame::onePoleStepFromFrequency<double> (2800.0, fs);
    std::vector<double> decimated;
    double first = 0.0, second = 0.0;

    for (size_t n = 0; n < x.size(); ++n)
    {
        first += ((double) x[n] - first) * c;
        second += (first - second) * c;

        // Keeps the last sample of each group. The step through float fixes the precision of the
        // kept value, which matters because the results are compared for exact equality.
        if ((n + 1) % (size_t) factor == 0)
            decimated.push_back ((double) (float) second);
    }

    const auto difference = differenceKernels().pick();
    const auto sensitivity = std::clamp ((double) sensibility / 100.0, 0.0, 1.0);
    // Rounding the shortest lag down and the longest up keeps both ends of the frequency range
    // inside the search, 4 to 267 at a decimated rate of 8 kHz.
    const auto minLag = std::max (2, (int) std::floor (rate / FundamentalTracker::highestHz));
    const auto maxLag = std::min (FundamentalTracker::lagLimit, (int) std::ceil (rate / FundamentalTracker::lowestHz));
    std::vector<PitchResult> results;
    alignas (32) std::array<double, FundamentalTracker::ringSize> window {};
    // Indexed by lag from 1 to maxLag + 1. Element 0 is not filled.
    std::vector<double> normalised ((size_t) maxLag + 2), differences ((size_t) maxLag + 2);

    for (size_t end = FundamentalTracker::ringSize; end <= decimated.size(); end += FundamentalTracker::hopSize)
    {
        double sum = 0.0, squares = 0.0;

        for (size_t k = 0; k < window.size(); ++k)
        {
            window[k] = decimated[end - window.size() + k];
            sum += window[k];
            squares += window[k] * window[k];
        }

        const auto mean = sum / (double) window.size();
        PitchResult fallback;
        // Mean square minus squared mean is the level without DC. Rounding can push it slightly
        // below 0 for a constant window, and the max keeps the square root from giving NaN.
        fallback.level = std::sqrt (std::max (squares / (double) window.size() - mean * mean, 0.0));

        for (auto& v : window)
            v -= mean;

        // The gate goes from -35 dBFS at 0 to -75 dBFS at full sensitivity. Written as a negated
        // comparison, it also catches a level that is NaN.
        if (! (fallback.level >= std::pow (10.0, (-35.0 - 40.0 * sensitivity) / 20.0)))
        {
            results.push_back (fallback);
            continue;
        }

        double cumulative = 0.0;

        // Starts at lag 1 although the search starts later, because the normalisation needs the
        // sum over all smaller lags. It runs one past maxLag so that a dip at the last lag has a
        // right neighbour for the refinement.
        for (int lag = 1; lag <= maxLag + 1; ++lag)
        {
            const auto d = difference (window.data(), lag);
            differences[(size_t) lag] = d;
            cumulative += d;
            normalised[(size_t) lag] = Frame::cumulativeMeanNormalised (lag, d, cumulative);
        }

        results.push_back (FundamentalTracker::pickPitchLag (normalised.data(), differences.data(), minLag, maxLag, rate, sensitivity, fallback));
    }

    return results;
}
}

TEST (FundamentalTracker, GivesTheResultsOfTheWholeAnalysisOnVoiceDrumsAndNoise)
{
    // The tracker leaves out the lags past a settled pick; every result must still be the one
    // the whole analysis gives.
    for (const auto fs : { 48000.0, 44100.0 })
    {
        auto x = concat (voice (140.0, fs, 1.5, 5.5, 60.0, 0.4).samples, drumLoop (fs, 1.5));
        x = concat (x, voice (420.0, fs, 0.8, 6.0, 40.0, 0.2).samples);
        std::mt19937 random (5);
        std::normal_distribution<float> noise (0.0f, 0.1f);

        // Half a second of noise ends the signal, adding windows without a steady period.
        for (int n = 0; n < (int) (0.5 * fs); ++n)
            x.push_back (noise (random));

        // The three settings move both limits: the gate to -43, -61 and -75 dBFS, and the dip
        // threshold to 0.116, 0.2195 and 0.30.
        for (const auto sensibility : { 20.0f, 65.0f, 100.0f })
        {
            const auto got = analyse (x, fs, sensibility);
            const auto expected = exhaustiveResults (x, fs, sensibility);
            // The reference counts a window as soon as its samples exist, while the tracker needs
            // further samples to finish it. The signal may end before that, so the reference can
            // be longer and the loop runs over the tracker's results.
            ASSERT_GE (expected.size(), got.size());
            ASSERT_GT (got.size(), 50u);
            auto pitched = 0;

            for (size_t i = 0; i < got.size(); ++i)
            {
                // Both sides end in the same pickPitchLag, so any difference comes from the curves
                // handed to it or from the windows, and no tolerance is needed.
                EXPECT_EQ (got[i].result.frequencyHz, expected[i].frequencyHz) << fs << " " << sensibility << " " << i;
                EXPECT_EQ (got[i].result.confidence, expected[i].confidence) << fs << " " << sensibility << " " << i;
                EXPECT_EQ (got[i].result.level, expected[i].level) << fs << " " << sensibility << " " << i;
                pitched += got[i].result.frequencyHz > 0.0 ? 1 : 0;
            }

            std::printf ("%.0f Hz, sensibility %.0f: %zu analyses, %d with a pitch, all as the whole analysis gives\n", fs, (double) sensibility, got.size(), pitched);
        }
    }
}
