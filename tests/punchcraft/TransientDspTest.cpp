/*
 * Feeds synthetic signals through a TransientDsp and compares the output with the input shifted by
 * the latency, so that what differs is the shaping. A Rig owns the DSP, its bus and a parameter
 * snapshot; a test fills the snapshot, builds the Rig, which configures the DSP at once, and calls
 * run, which overwrites the samples it is given. Snapshot and host bypass go in with each block,
 * so a change between two runs acts in the middle of a signal while the DSP keeps its state. The
 * focus tests also call the edge clamping and the low-pass design directly.
 */
#include "effects/dynamics/punchcraft/TransientDsp.h"

#include "frame/dsp/Decibels.h"
#include "tests/frame/dsp/Material.h"
#include "Signals.h"
#include "EngineBlocks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <numeric>
#include <vector>

using namespace Punchcraft;

namespace
{
constexpr double rate = 48000.0;
constexpr int latency = TransientDsp::latencySamples;

ParameterSnapshot defaults() { return Frame::defaultSnapshot (parameterTable); }

std::vector<float> noise (size_t count, int seed, float level) { return TestSignals::randomNoise (count, seed, level); }

std::vector<float> sine (size_t count, double hz, float amplitude, double sampleRate = rate)
{
    return TestSignals::sine (count, hz, amplitude, sampleRate);
}

/** A DSP with its bus, fed stereo or mono signals in blocks. */
struct Rig
{
    std::unique_ptr<TransientDsp> dsp = std::make_unique<TransientDsp>();
    std::unique_ptr<ShaperBus> bus = std::make_unique<ShaperBus>();
    // Handed to process with each block, so a test may change it between two runs to switch a
    // parameter without losing the filters and envelopes built up so far.
    ParameterSnapshot snapshot;
    bool hostBypassed = false;

    // Configures with the snapshot already in place, so the filters for its focus edges are
    // designed before the first block; some tests read the designed edges without running audio.
    explicit Rig (ParameterSnapshot s = defaults(), double sampleRate = rate) : snapshot (s) { dsp->configure (sampleRate, snapshot); }

    // Works in place: afterwards the vectors hold the output, so a test that still needs the input
    // keeps its own copy. Consecutive runs on one Rig continue the same stream.
    void run (std::vector<std::vector<float>>& channels, int blockSize = 512)
    {
        TestSupport::inBlocks (channels, blockSize, [&] (float** pointers, int numChannels, int n) {
            dsp->process (pointers, numChannels, n, snapshot, *bus, hostBypassed);
        });
    }

    /** The applied gain per sample, from the records an open editor would take. */
    std::vector<float> gains()
    {
        // Slot 4 of a record is the gain in dB, which is why the tests can compare it with the
        // range directly.
        std::vector<float> g;
        bus->scope.drain ([&] (const ShaperBus::ScopeRecord& r) { g.push_back (r[4]); });
        return g;
    }
};

// The input sample expected at output position i. The first outputs, as many as the latency, are
// silence, and testing i before subtracting keeps the unsigned index from wrapping round.
float delayed (const std::vector<float>& x, size_t i)
{
    return i >= (size_t) latency ? x[i - (size_t) latency] : 0.0f;
}

// Mean power of x from "from" up to but not including "to", in dB. The sum stops at the end of x
// while the divisor stays to - from, so keep the window inside the signal. The floor of 1e-20
// turns silence into -200 dB instead of minus infinity.
double levelDb (const std::vector<float>& x, size_t from, size_t to)
{
    double sum = 0.0;
    for (size_t i = from; i < std::min (to, x.size()); ++i)
        sum += (double) x[i] * x[i];
    return 10.0 * std::log10 (std::max (sum / (double) std::max<size_t> (1, to - from), 1e-20));
}

// Largest magnitude in the window, in dB. The floor of 1e-10 again makes silence -200 dB.
double peakDb (const std::vector<float>& x, size_t from, size_t to)
{
    auto peak = 0.0f;
    for (size_t i = from; i < std::min (to, x.size()); ++i)
        peak = std::max (peak, std::abs (x[i]));
    return 20.0 * std::log10 (std::max (peak, 1e-10f));
}
} // namespace

TEST (PunchcraftFocus, EdgesStayInsideTheRateAndBandSwapsThemAlone)
{
    EXPECT_EQ (clampFocusRange (5.0f, 25000.0f, 48000.0), (std::pair { 20.0f, 20000.0f }));
    // At 32 kHz the upper limit falls from 20000 to 14400 Hz, 0.45 times the rate, which keeps the
    // edge below half the rate, 16000 Hz.
    EXPECT_EQ (clampFocusRange (150.0f, 18000.0f, 32000.0), (std::pair { 150.0f, 14400.0f }));
    // A NaN edge becomes the lower limit of 20 Hz, and a rate of 0 must not drag the valid 1000 Hz
    // edge down with it.
    EXPECT_EQ (clampFocusRange (std::numeric_limits<float>::quiet_NaN(), 1000.0f, 0.0), (std::pair { 20.0f, 1000.0f }));

    auto s = defaults();
    s[focusLowHzIndex] = 5000.0f;
    s[focusHighHzIndex] = 150.0f;

    // The edges are set in reverse, low at 5000 and high at 150 Hz. Band sorts them; the other
    // choices keep them as set, because each of low and high refers to its own edge. Both the
    // static function and a freshly configured DSP have to agree.
    for (const auto& [choice, low, high] : { std::tuple { focusBand, 150.0f, 5000.0f }, std::tuple { focusLow, 5000.0f, 150.0f },
                                             std::tuple { focusHigh, 5000.0f, 150.0f }, std::tuple { focusFull, 5000.0f, 150.0f } })
    {
        s[focusIndex] = (float) choice;
        EXPECT_EQ (TransientDsp::focusEdges (s, rate), (std::pair { low, high })) << choice;
        Rig rig (s);
        EXPECT_EQ (rig.dsp->getDesignedLow(), low) << choice;
        EXPECT_EQ (rig.dsp->getDesignedHigh(), high) << choice;
    }
}

TEST (PunchcraftFocus, TheLowPassHasUnityGainAtZeroAndPassesAndStopsWhereItShould)
{
    std::array<float, Frame::LinearPhase::halfLength> kernel {};
    designLowpassFir (48000.0, 1000.0f, kernel);

    // Gain in dB at one frequency, from the stored half of a symmetric filter. The middle tap,
    // 512, counts once; each tap before it also stands for its mirror image, hence the factor 2.
    // At 0 Hz the cosines are 1 and the result is the plain sum of the taps.
    const auto response = [&] (double hz) {
        double sum = kernel[512];
        for (int j = 0; j < 512; ++j)
            sum += 2.0 * kernel[(size_t) j] * std::cos ((j - 512) * Frame::twoPi * hz / 48000.0);
        return 20.0 * std::log10 (std::abs (sum));
    };

    EXPECT_NEAR (response (0.0), 0.0, 1e-5);
    EXPECT_NEAR (response (500.0), 0.0, 0.01);
    // At the cutoff the amplitude is about half, and 20 log10 (0.5) is -6.02 dB.
    EXPECT_NEAR (response (1000.0), -6.0, 0.1);
    EXPECT_LT (response (1300.0), -70.0);
}

TEST (TransientDsp, AmountsAtZeroGiveTheInputDelayedTimesTheOutputGainInEveryFocus)
{
    const auto loop = DspTest::drumLoop (rate, 0.5);

    for (const auto choice : { focusFull, focusLow, focusHigh, focusBand })
        for (const auto outputDb : { 0.0f, -7.5f, 12.0f })
        {
            auto s = defaults();
            s[focusIndex] = (float) choice;
            s[outputDbIndex] = outputDb;
            Rig rig (s);
            std::vector<std::vector<float>> io { loop.left, loop.right };
            rig.run (io, 300);
            const auto gain = Frame::dbToGain (outputDb);

            for (size_t i = 0; i < io[0].size(); ++i)
            {
                // Exact equality, not a tolerance: splitting the signal into a focus region and
                // the rest must not leave even a rounding error while nothing is shaped.
                ASSERT_EQ (io[0][i], delayed (loop.left, i) * gain) << choice << " " << outputDb << " at " << i;
                ASSERT_EQ (io[1][i], delayed (loop.right, i) * gain) << choice << " " << outputDb << " at " << i;
            }
        }
}

TEST (TransientDsp, RangeZeroDisablesShapingWhateverTheAmounts)
{
    const auto loop = DspTest::drumLoop (rate, 0.5);
    auto s = defaults();
    s[attackAmountIndex] = 100.0f;
    s[sustainAmountIndex] = -100.0f;
    // The range caps the gain change, so 0 dB leaves no room for it, although both amounts are at
    // their full value and a band is selected.
    s[rangeDbIndex] = 0.0f;
    s[focusIndex] = focusBand;
    Rig rig (s);
    std::vector<std::vector<float>> io { loop.left, loop.right };
    rig.run (io);

    for (size_t i = 0; i < io[0].size(); ++i)
        ASSERT_EQ (io[1][i], delayed (loop.right, i)) << i;
}

TEST (TransientDsp, FullAttackRaisesAnOnsetByUpToTheRangeAndTheRaiseDecays)
{
    // A hit after silence: noise that starts at once and dies away over a few hundred milliseconds.
    auto hit = noise (24000, 3, 0.5f);
    // The first 4800 samples, 100 ms, are silent. From there the level falls by a factor of e
    // every 100 ms, to about 0.018 of its start when the signal ends 400 ms later.
    for (size_t i = 0; i < hit.size(); ++i)
        hit[i] *= i < 4800 ? 0.0f : (float) std::exp (-(double) (i - 4800) / 4800.0);

    const auto trace = [&] (float attackMs) {
        auto s = defaults();
        s[attackAmountIndex] = 100.0f;
        s[rangeDbIndex] = 12.0f;
        s[attackMsIndex] = attackMs;
        Rig rig (s);
        // Has to be set before the run, since the gains are read from the records made for an open
        // editor.
        rig.bus->editorOpen = 1;
        std::vector<std::vector<float>> io { hit };
        rig.run (io);
        return std::pair { rig.gains(), io[0] };
    };

    for (const auto attackMs : { 5.0f, 15.0f, 50.0f })
    {
        const auto [gains, out] = trace (attackMs);
        // The gains line up with the delayed output, so the hit at input sample 4800 shows up
        // later by the latency.
        const auto onset = 4800 + latency;
        const auto peak = *std::max_element (gains.begin(), gains.end());
        const auto peakAt = (size_t) (std::max_element (gains.begin(), gains.end()) - gains.begin());
        // Walks on from the peak until the gain has dropped to half its dB value or the records
        // end. The result goes into the printed figures and no expectation depends on it.
        size_t halfAt = peakAt;
        while (halfAt < gains.size() && gains[halfAt] > peak / 2.0f)
            ++halfAt;

        std::printf ("[ figures  ] Punchcraft attack +100 %%, range 12 dB, attack time %4.0f ms: onset raised by %.2f dB, %.1f ms after it, half of it gone %.1f ms later\n",
                     attackMs, peak, (double) (peakAt - onset) * 1000.0 / rate, (double) (halfAt - peakAt) * 1000.0 / rate);
        EXPECT_GT (peak, 8.0f) << attackMs;
        EXPECT_LE (peak, 12.0f) << attackMs;
        EXPECT_LT (gains.back(), peak / 4.0f) << "the raise decays: " << attackMs;

        for (size_t i = 0; i < (size_t) onset; ++i)
            ASSERT_EQ (gains[i], 0.0f) << "silence before the hit is never shaped, at " << i;
    }

    // A shorter attack time lets the slow envelope catch up sooner.
    const auto area = [&] (float attackMs) {
        // Summing the gain over the whole signal counts both the height and the length of the
        // raise, so a longer raise gives a larger area even when the peaks are alike.
        const auto gains = trace (attackMs).first;
        return std::accumulate (gains.begin(), gains.end(), 0.0);
    };
    EXPECT_LT (area (5.0f), area (15.0f));
    EXPECT_LT (area (15.0f), area (50.0f));
}

TEST (TransientDsp, SignalsBelowMinus100DbfsAreNeverShaped)
{
    const auto loop = DspTest::drumLoop (rate, 0.5);
    auto quiet = loop.left;
    // -100 dB is a gain of 1e-5, so a loop with a peak of 0.7 ends up with a peak of about 1e-5.
    for (auto& x : quiet)
        x *= Frame::dbToGain (-100.0f) / 0.7f; // the loop peaks near 0.7

    auto s = defaults();
    s[attackAmountIndex] = 100.0f;
    s[sustainAmountIndex] = -100.0f;
    s[rangeDbIndex] = 12.0f;
    Rig rig (s);
    std::vector<std::vector<float>> io { quiet };
    rig.run (io);

    for (size_t i = 0; i < quiet.size(); ++i)
        ASSERT_EQ (io[0][i], delayed (quiet, i)) << i;
}

TEST (TransientDsp, BandShapesBetweenItsEdgesInEitherOrderAndLowAndHighNeverSwap)
{
    // Sustain -100 % over 12 dB on steady tones: what lies in the region comes down by 12 dB.
    const auto change = [] (int choice, float low, float high, double hz) {
        auto s = defaults();
        s[focusIndex] = (float) choice;
        s[focusLowHzIndex] = low;
        s[focusHighHzIndex] = high;
        s[sustainAmountIndex] = -100.0f;
        s[rangeDbIndex] = 12.0f;
        Rig rig (s);
        const auto x = sine (24000, hz, 0.5f);
        std::vector<std::vector<float>> io { x };
        rig.run (io);
        return levelDb (io[0], 14400, 24000) - levelDb (x, 14400 - latency, 24000 - latency);
    };

    for (const auto& [low, high] : { std::pair { 150.0f, 5000.0f }, std::pair { 5000.0f, 150.0f } })
    {
        // 1000 Hz lies between the edges and comes down; 60 and 12000 Hz lie outside and stay.
        EXPECT_NEAR (change (focusBand, low, high, 1000.0), -12.0, 0.2) << low;
        EXPECT_NEAR (change (focusBand, low, high, 60.0), 0.0, 0.2) << low;
        EXPECT_NEAR (change (focusBand, low, high, 12000.0), 0.0, 0.2) << low;
    }

    // "Low" takes below the low edge, "High" above the high edge, whatever their order.
    EXPECT_NEAR (change (focusLow, 5000.0f, 150.0f, 1000.0), -12.0, 0.2);
    EXPECT_NEAR (change (focusLow, 5000.0f, 150.0f, 12000.0), 0.0, 0.2);
    // The mirrored case: 1000 Hz lies above the high edge of 150 Hz, and a swap to 5000 Hz would
    // leave it untouched.
    EXPECT_NEAR (change (focusHigh, 5000.0f, 150.0f, 1000.0), -12.0, 0.2);
    EXPECT_NEAR (change (focusHigh, 5000.0f, 150.0f, 60.0), 0.0, 0.2);
    EXPECT_NEAR (change (focusFull, 5000.0f, 150.0f, 60.0), -12.0, 0.2);
}

TEST (TransientDsp, ATenthOfAHertzDesignsNothingTenHertzRedesignWithin64SamplesAndFadeWithoutAClick)
{
    auto s = defaults();
    s[focusIndex] = focusLow;
    s[sustainAmountIndex] = -50.0f;
    Rig rig (s);
    const auto x = sine (48000, 220.0, 0.5f);
    std::vector<std::vector<float>> first { std::vector<float> (x.begin(), x.begin() + 9000) };
    rig.run (first);

    // 0.4 Hz away from the edge in force is too little for a new design, so the DSP goes on
    // reporting 150 Hz.
    rig.snapshot[focusLowHzIndex] = 150.4f;
    std::vector<std::vector<float>> second { std::vector<float> (x.begin() + 9000, x.begin() + 9600) };
    rig.run (second);
    EXPECT_EQ (rig.dsp->getDesignedLow(), 150.0f);

    rig.snapshot[focusLowHzIndex] = 160.0f;
    // A single block of 64 samples must be enough to bring in the new design. The crossfade from
    // the old filter is then still running, which the later part of the signal plays to its end.
    std::vector<std::vector<float>> third { std::vector<float> (x.begin() + 9600, x.begin() + 9664) };
    rig.run (third, 64);
    EXPECT_EQ (rig.dsp->getDesignedLow(), 160.0f) << "within 64 samples";
    EXPECT_TRUE (rig.dsp->isFilterFading());

    std::vector<std::vector<float>> rest { std::vector<float> (x.begin() + 9664, x.end()) };
    rig.run (rest, 128);
    EXPECT_FALSE (rig.dsp->isFilterFading());

    // No step: the largest sample-to-sample move through the fade stays that of the tone itself.
    auto largestStep = 0.0f;
    for (size_t i = 1; i < 2000; ++i)
        largestStep = std::max (largestStep, std::abs (rest[0][i] - rest[0][i - 1]));
    // The steepest move of a sine is its amplitude times the angle per sample: 0.5 * 2 pi * 220 /
    // 48000 = 0.0144. The 5 % margin puts the limit at 0.0151.
    EXPECT_LT (largestStep, 0.5f * (float) (Frame::twoPi * 220.0 / rate) * 1.05f);
}

TEST (TransientDsp, BypassAndDeltaFadeIn5MsAndDeltaIsTheChangeAlone)
{
    const auto loop = DspTest::drumLoop (rate, 1.0);
    auto s = defaults();
    s[attackAmountIndex] = 60.0f;
    s[sustainAmountIndex] = -40.0f;
    s[outputDbIndex] = -3.0f;
    s[mixIndex] = 70.0f;

    // result - change = the input, whatever the amounts, mix and output gain.
    auto withDelta = s;
    withDelta[deltaIndex] = 1.0f;
    Rig plain (s), change (withDelta);
    // Two copies of the same input, because each run overwrites its own. Delta yields the result
    // minus the delayed input at the output gain, so subtracting it from the plain result must
    // give back that input times 0.708, the gain for -3 dB.
    std::vector<std::vector<float>> a { loop.left }, b { loop.left };
    plain.run (a);
    change.run (b);
    const auto gain = Frame::dbToGain (-3.0f);
    for (size_t i = 0; i < a[0].size(); ++i)
        ASSERT_NEAR (a[0][i] - b[0][i], delayed (loop.left, i) * gain, 1e-6f) << i;

    // Bypass, by parameter or by host: the delayed input from 240 samples on, exactly.
    for (const auto host : { false, true })
    {
        Rig rig (s);
        std::vector<std::vector<float>> warm { std::vector<float> (loop.left.begin(), loop.left.begin() + 24000) };
        rig.run (warm);
        if (host)
            rig.hostBypassed = true;
        else
            rig.snapshot[bypassIndex] = 1.0f;
        std::vector<std::vector<float>> io { std::vector<float> (loop.left.begin() + 24000, loop.left.end()) };
        rig.run (io, 480);
        // 240 samples are 5 ms at 48 kHz. After the fade neither the mix nor the -3 dB output gain
        // may remain, but the latency does, so the expected index may reach back into the warm-up.
        for (size_t i = 240; i < io[0].size(); ++i)
            ASSERT_EQ (io[0][i], loop.left[24000 + i - latency]) << host << " at " << i;
    }

    // Delta switched on reaches the change alone after 240 samples.
    Rig switching (s), steady (withDelta);
    // Both Rigs hear the same warm-up, so their envelopes agree when delta is switched on and the
    // remaining difference is the fade. The copy is taken before the first run overwrites the
    // samples.
    std::vector<std::vector<float>> warmA { std::vector<float> (loop.left.begin(), loop.left.begin() + 12000) }, warmB = warmA;
    switching.run (warmA);
    steady.run (warmB);
    switching.snapshot[deltaIndex] = 1.0f;
    std::vector<std::vector<float>> x { std::vector<float> (loop.left.begin() + 12000, loop.left.end()) }, y = x;
    switching.run (x, 480);
    steady.run (y, 480);
    // Sample 100 falls inside the fade. A switch that jumped at once would already match the
    // steady Rig here.
    EXPECT_GT (std::abs (x[0][100] - y[0][100]), 1e-4f);
    for (size_t i = 240; i < x[0].size(); ++i)
        ASSERT_NEAR (x[0][i], y[0][i], 1e-6f) << i;
}

TEST (TransientDsp, NonFiniteInputIsProcessedAsZeroAndTheOutputStaysFinite)
{
    auto x = DspTest::drumLoop (rate, 0.3).left;
    auto zeroed = x;
    for (const auto at : { 1000, 5000, 5001 })
    {
        // One bad sample stands alone and two stand side by side. The reference has 0 in the same
        // places, and exact equality of the outputs means that nothing of them lingers in the
        // filters or envelopes.
        x[(size_t) at] = at == 5000 ? std::numeric_limits<float>::infinity() : std::numeric_limits<float>::quiet_NaN();
        zeroed[(size_t) at] = 0.0f;
    }

    auto s = defaults();
    s[attackAmountIndex] = 100.0f;
    s[focusIndex] = focusBand;
    Rig withNan (s), withZero (s);
    std::vector<std::vector<float>> a { x, x }, b { zeroed, zeroed };
    withNan.run (a);
    withZero.run (b);
    EXPECT_EQ (a[0], b[0]);
    EXPECT_EQ (a[1], b[1]);
    for (const auto v : a[0])
        ASSERT_TRUE (std::isfinite (v));
}

TEST (TransientDsp, OnADrumLoopAttackAndSustainMoveTheHitsAndTheTails)
{
    const auto loop = DspTest::drumLoop (rate, 4.0);
    const auto beat = (size_t) (rate * 0.5);

    // Onsets: the first 5 ms of each beat; tails: 150 .. 450 ms after it (the loop starts at beat 0).
    const auto measure = [&] (float attackAmount, float sustainAmount) {
        auto s = defaults();
        s[attackAmountIndex] = attackAmount;
        s[sustainAmountIndex] = sustainAmount;
        Rig rig (s);
        std::vector<std::vector<float>> io { loop.left, loop.right };
        rig.run (io);

        double onset = 0.0, tail = 0.0;
        int beats = 0;
        // Skips the first beat and stops when a whole beat no longer fits. A loop of 192000
        // samples gives seven beats, starting at 24000 up to 168000.
        for (size_t start = beat; start + beat <= loop.left.size(); start += beat, ++beats)
        {
            // The output windows move by the latency and the input windows do not. At 48 kHz 240
            // samples are 5 ms, and 7200 to 21600 are the 150 to 450 ms of the tail.
            const auto at = start + latency;
            onset += peakDb (io[0], at, at + 240) - peakDb (loop.left, start, start + 240);
            tail += levelDb (io[0], at + 7200, at + 21600) - levelDb (loop.left, start + 7200, start + 21600);
        }

        return std::pair { onset / beats, tail / beats };
    };

    // The last pair sets both amounts, so it meets neither condition below and just prints its
    // figures.
    for (const auto& [attackAmount, sustainAmount] : { std::pair { 100.0f, 0.0f }, std::pair { 50.0f, 0.0f }, std::pair { -50.0f, 0.0f },
                                                       std::pair { -100.0f, 0.0f }, std::pair { 0.0f, 100.0f }, std::pair { 0.0f, -100.0f },
                                                       std::pair { 25.0f, -15.0f } })
    {
        const auto [onset, tail] = measure (attackAmount, sustainAmount);
        std::printf ("[ figures  ] Punchcraft drum loop, attack %+4.0f %%, sustain %+4.0f %%, range 6 dB: hits %+5.2f dB (first 5 ms peak), tails %+5.2f dB (150 .. 450 ms)\n",
                     attackAmount, sustainAmount, onset, tail);

        if (attackAmount != 0.0f && sustainAmount == 0.0f)
        {
            // The product is positive when the change has the sign of the amount: at -50 % the
            // hits must come down.
            EXPECT_GT (onset * attackAmount, 0.0) << "hits move with the attack amount";
            EXPECT_LT (std::abs (tail), std::abs (onset)) << attackAmount;
        }

        if (sustainAmount != 0.0f && attackAmount == 0.0f)
        {
            EXPECT_GT (tail * sustainAmount, 0.0) << "tails move with the sustain amount";
            EXPECT_GT (std::abs (tail), 3.0) << sustainAmount;
        }
    }
}

TEST (TransientDsp, AtThirtyTwoKilohertzTheEdgesStopAt14400Hz)
{
    auto s = defaults();
    s[focusIndex] = focusBand;
    s[focusLowHzIndex] = 16000.0f;
    s[focusHighHzIndex] = 19000.0f;
    // Both edges ask for more than the limit at this rate, so they meet at 14400 Hz and the band
    // has no width.
    Rig rig (s, 32000.0);
    EXPECT_EQ (rig.dsp->getDesignedLow(), 14400.0f);
    EXPECT_EQ (rig.dsp->getDesignedHigh(), 14400.0f);
    // A NaN rate falls back to 48 kHz instead of spreading into the filter design.
    Rig guarded (s, std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ (guarded.dsp->getSampleRate(), 48000.0);
}

TEST (TransientDsp, ThePlainFiltersAndTheVectorOnesSoundTheSame)
{
    const auto loop = DspTest::drumLoop (rate, 1.0);
    auto s = defaults();
    s[focusIndex] = focusBand;
    s[attackAmountIndex] = 80.0f;
    s[sustainAmountIndex] = -30.0f;
    Rig plain (s), vector (s);
    // Switched before the first block, so the whole signal goes through the plain filters; the
    // other Rig keeps the kernel it has by default.
    plain.dsp->useKernel (Frame::Simd::Level::plain);
    std::vector<std::vector<float>> a { loop.left, loop.right }, b { loop.left, loop.right };
    plain.run (a);
    vector.run (b);

    auto worst = 0.0f;
    for (size_t c = 0; c < 2; ++c)
        for (size_t i = 0; i < a[c].size(); ++i)
            worst = std::max (worst, std::abs (a[c][i] - b[c][i]));

    // The floor of 1e-12 keeps the logarithm finite when both outputs are identical; that case
    // prints -240 dBFS.
    std::printf ("[ figures  ] Punchcraft plain and vector filters differ by at most %.2e (%.1f dBFS)\n", worst,
                 20.0 * std::log10 (std::max (worst, 1e-12f)));
    EXPECT_LT (worst, 1e-5f);
}
