/*
 * Feeds synthetic tones to the pitch tracker and checks what it publishes: pitch, confidence,
 * stability, peaks and the audio it passes or mutes. Rig owns a tracker and its analysis bus, runs
 * a signal through them in blocks and collects the pitch after each one, where 0 means no pitch.
 * The tracker keeps its state between runs, so consecutive runs of one Rig form one stream, and a
 * change to its snapshot takes effect with the next run. The longer tests at the end turn the
 * readings into lock times and errors in cents, print them as a table and hold them to limits.
 */
#include "TunerMaterial.h"

#include "effects/metering/notefinder/PitchTracker.h"
#include "EngineBlocks.h"
#include "frame/dsp/Simd.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>

using namespace Notefinder;
using namespace NotefinderTest;

namespace
{
ParameterSnapshot defaults() { return Frame::defaultSnapshot (parameterTable); }

// The distance from reference to f in hundredths of a semitone, positive when f is sharp; 220
// against 110 gives 1200. Both must be above 0, so callers that cannot rule out a reading of 0
// test for it first.
double cents (double f, double reference) { return 1200.0 * std::log2 (f / reference); }

/** A prepared tracker run over a mono or stereo signal in blocks, the pitch read after each. */
struct Rig
{
    std::unique_ptr<PitchTracker> tracker = std::make_unique<PitchTracker>();
    std::unique_ptr<Frame::AnalysisBus> bus = std::make_unique<Frame::AnalysisBus>();
    // Passed to the tracker with every block, so a test changes settings by editing it between
    // runs.
    ParameterSnapshot snapshot = defaults();
    double fs;
    int blockSize;

    // The tracker, the bus and the snapshot are members and exist before this body runs, so
    // prepare already sees the caller's settings.
    explicit Rig (double rate = 48000.0, ParameterSnapshot s = defaults(), int block = 512)
        : snapshot (s), fs (rate), blockSize (block)
    {
        tracker->prepare (rate, snapshot);
    }

    /** Runs the signal; returns the published pitch after each block. */
    std::vector<double> run (std::vector<float> left, std::vector<float>* right = nullptr, bool hostBypassed = false,
                             std::vector<float>* output = nullptr)
    {
        std::vector<double> pitches;

        // The left signal was taken by value, so processing it in place leaves the caller's input
        // intact for comparison with the output.
        TestSupport::inBlocks (left, right, blockSize, [&] (float** pointers, int numChannels, int count) {
            tracker->process (pointers, numChannels, count, snapshot, *bus, hostBypassed);
            pitches.push_back (bus->values[0].load());
        });

        if (output != nullptr)
            *output = left;

        return pitches;
    }

    // The time at the end of a block, when its reading is published: block 0 of 512 samples at 48
    // kHz gives 10.7 ms, not 0. Indices count from the start of one run.
    double secondsOfBlock (size_t index) const { return (double) (index + 1) * blockSize / fs; }
};

/** How a tracker followed a note that starts at onset seconds: when it locked within 5 cents
    of the truth (and stayed there 300 ms), and its mean error from then to the end of the
    measured span. */
struct Lock
{
    double seconds = -1.0; // after the onset; -1 never
    // Signed, so readings sharp and flat of the truth cancel out; worstCents is the largest
    // distance either way.
    double meanCents = 0.0;
    double worstCents = 0.0;
};

// Works in two passes: the first finds the earliest block from which the pitch stays close to the
// truth, the second gathers the errors from that block up to until. onset and until are both
// counted from the start of the run.
Lock lockOf (const std::vector<double>& pitches, const Rig& rig, double truthHz, double onset, double until)
{
    Lock lock;
    // Rounded up to whole blocks: at 48 kHz with blocks of 512, 0.3 s is 28.125 blocks, so 29.
    const auto hold = (size_t) std::ceil (0.3 * rig.fs / rig.blockSize);

    // The bound keeps i + hold inside the list, so a note that settles too close to the end of the
    // run does not count as locked.
    for (size_t i = 0; i + hold < pitches.size() && lock.seconds < 0.0; ++i)
    {
        if (rig.secondsOfBlock (i) < onset)
            continue;

        auto held = true;
        // A reading of 0 fails the first condition, so no logarithm of 0 is taken, and a single
        // dropout within the span rejects this start.
        for (size_t k = i; k <= i + hold && held; ++k)
            held = pitches[k] > 0.0 && std::abs (cents (pitches[k], truthHz)) <= 5.0;

        if (held)
            lock.seconds = rig.secondsOfBlock (i) - onset;
    }

    // Without a lock the errors stay 0, which looks like a perfect result; callers have to check
    // that seconds is not negative.
    if (lock.seconds < 0.0)
        return lock;

    double sum = 0.0;
    int count = 0;

    for (size_t i = 0; i < pitches.size(); ++i)
    {
        const auto t = rig.secondsOfBlock (i) - onset;

        // Readings of 0 are left out, so a dropout after the lock does not show in the mean or the
        // worst error.
        if (t >= lock.seconds && rig.secondsOfBlock (i) <= until && pitches[i] > 0.0)
        {
            const auto e = cents (pitches[i], truthHz);
            sum += e;
            lock.worstCents = std::max (lock.worstCents, std::abs (e));
            ++count;
        }
    }

    // No reading is counted when until lies before the lock, and the division would then have
    // nothing to divide by.
    lock.meanCents = count > 0 ? sum / count : 0.0;
    return lock;
}

// A sine from the first sample on, without silence before it. level is the amplitude, so 0.1 is
// -20 dBFS.
std::vector<float> sine (double hz, double fs, double seconds, double level)
{
    return note (Tone::sine, hz, fs, 0.0, seconds, level);
}
}

TEST (PitchTracker, DecimatesToAtMostTwelveKilohertzAndGuardsTheRate)
{
    // The factor is the smallest whole number that brings the rate to 12 kHz or less: 44100 / 4 =
    // 11025, while 8000 stays as it is. The last two rows, 4000 Hz and a rate that is not a
    // number, are treated as 48 kHz.
    const struct { double rate; int factor; double decimated; } cases[] = {
        { 48000.0, 4, 12000.0 }, { 44100.0, 4, 11025.0 }, { 96000.0, 8, 12000.0 }, { 192000.0, 16, 12000.0 },
        { 88200.0, 8, 11025.0 }, { 8000.0, 1, 8000.0 }, { 12000.0, 1, 12000.0 }, { 22050.0, 2, 11025.0 },
        { 4000.0, 4, 12000.0 }, { std::numeric_limits<double>::quiet_NaN(), 4, 12000.0 },
    };

    for (const auto& c : cases)
    {
        PitchTracker tracker;
        tracker.prepare (c.rate, defaults());
        EXPECT_EQ (tracker.getDecimationFactor(), c.factor) << c.rate;
        EXPECT_DOUBLE_EQ (tracker.getDecimatedRate(), c.decimated) << c.rate;
    }
}

TEST (PitchTracker, LagBoundsFollowTheModeAndRange)
{
    // A lag is a period in decimated samples, here at 12 kHz: 600 is 20 Hz, 200 is 60 Hz, 34 about
    // 353 Hz, 24 is 500 Hz and 8 is 1500 Hz. The mode narrows the bounds only with the instrument
    // range, and only for guitar and bass.
    const struct { int mode, range, minLag, maxLag; } cases[] = {
        { chromaticMode, fullRange, 8, 600 }, { chromaticMode, instrumentRange, 8, 600 }, { customMode, instrumentRange, 8, 600 },
        { guitarMode, instrumentRange, 8, 200 }, { bassMode, instrumentRange, 24, 600 }, { guitarMode, lowRange, 34, 600 },
        { bassMode, fullRange, 8, 600 },
    };

    for (const auto& c : cases)
    {
        auto s = defaults();
        s[modeIndex] = (float) c.mode;
        s[rangeIndex] = (float) c.range;
        Rig rig (48000.0, s);
        rig.run (sine (110.0, 48000.0, 0.25, 0.1));
        EXPECT_EQ (rig.tracker->getMinLag(), c.minLag) << c.mode << " " << c.range;
        EXPECT_EQ (rig.tracker->getMaxLag(), c.maxLag) << c.mode << " " << c.range;
    }
}

TEST (PitchTracker, ASineAtMinus20dBFSSettlesWithinCentsWithHighConfidenceAndStability)
{
    auto s = defaults();
    s[rangeIndex] = fullRange;
    Rig rig (48000.0, s);
    const auto pitches = rig.run (sine (110.0, 48000.0, 1.5, 0.1));

    // The first block brings just 128 decimated samples, far too few for a reading.
    EXPECT_EQ (pitches.front(), 0.0);
    EXPECT_NEAR (cents (rig.tracker->getPitch(), 110.0), 0.0, 1.0);
    EXPECT_GE (rig.tracker->getConfidence(), 0.8);
    EXPECT_GT (rig.tracker->getStability(), 0.95);
    // The bus carries the tracker's own values as floats: pitch at 0, confidence at 1, stability
    // at 2.
    EXPECT_FLOAT_EQ (rig.bus->values[0].load(), (float) rig.tracker->getPitch());
    EXPECT_FLOAT_EQ (rig.bus->values[1].load(), (float) rig.tracker->getConfidence());
    EXPECT_FLOAT_EQ (rig.bus->values[2].load(), (float) rig.tracker->getStability());

    // Nothing before the ring is full (2048 decimated samples, 171 ms).
    for (size_t i = 0; rig.secondsOfBlock (i) < 0.17; ++i)
        EXPECT_EQ (pitches[i], 0.0) << i;
}

TEST (PitchTracker, SilenceOrALevelBelowTheGateDropsEverythingAfterAQuarterSecond)
{
    // 0.0004 is about -68 dBFS: a tone that is still there but has to be treated like silence.
    for (const auto quiet : { 0.0, 0.0004 })
    {
        Rig rig;
        auto signal = sine (196.0, 48000.0, 0.8, 0.2);
        const auto tail = note (Tone::sine, 196.0, 48000.0, 0.0, 0.6, quiet);
        signal.insert (signal.end(), tail.begin(), tail.end());
        const auto pitches = rig.run (signal);

        // 38400 samples in blocks of 512 make 75, so the block before this index, 74, is the last
        // one that holds only the loud tone.
        const auto endOfTone = (size_t) (0.8 * 48000.0 / 512.0);
        EXPECT_NEAR (cents (pitches[endOfTone - 1], 196.0), 0.0, 2.0) << quiet;

        // The last detection happens within one window of the end; 250 ms on, all is clear.
        const auto cleared = (size_t) ((0.8 + 0.25 + 0.15) * 48000.0 / 512.0);
        // 1.2 s is 112.5 blocks, so the check runs from block 112 to the end of the 1.4 s signal.
        for (auto i = cleared; i < pitches.size(); ++i)
            ASSERT_EQ (pitches[i], 0.0) << quiet << " " << i;

        EXPECT_EQ (rig.tracker->getConfidence(), 0.0);
        EXPECT_EQ (rig.tracker->getStability(), 0.0);
    }

    // The gate follows the sensitivity: -61 dBFS at 65 %, -35 dBFS at 0 %.
    for (const auto& [sensitivity, detects] : { std::pair { 65.0f, true }, std::pair { 0.0f, false } })
    {
        auto s = defaults();
        s[sensitivityIndex] = sensitivity;
        Rig rig (48000.0, s);
        rig.run (sine (110.0, 48000.0, 0.6, 0.01)); // -40 dBFS
        // The tone lies above the gate of -61 dBFS and below the one of -35 dBFS, so only the
        // first setting may read it.
        EXPECT_EQ (rig.tracker->getPitch() > 0.0, detects) << sensitivity;
    }
}

TEST (PitchTracker, TheOctaveCheckFindsAWeakFundamentalUnderAStrongSecondHarmonic)
{
    constexpr double fs = 48000.0;
    auto s = defaults();
    s[rangeIndex] = fullRange;

    struct Case { double fundamental, second; double expectedHz; };
    // Without any energy at 100 Hz the answer is 200 Hz. A fundamental at 0.15 of the second
    // harmonic, about 16 dB below it, must already turn it into 100 Hz, as must an ordinary mix
    // where the fundamental leads.
    for (const auto c : { Case { 0.0, 1.0, 200.0 }, Case { 0.15, 1.0, 100.0 }, Case { 1.0, 0.6, 100.0 } })
    {
        std::vector<float> signal ((size_t) fs);
        for (size_t i = 0; i < signal.size(); ++i)
            signal[i] = (float) (0.2 * (c.fundamental * std::sin (twoPi * 100.0 * (double) i / fs) + c.second * std::sin (twoPi * 200.0 * (double) i / fs + 0.4)));

        Rig rig (fs, s);
        rig.run (signal);
        EXPECT_NEAR (cents (rig.tracker->getPitch(), c.expectedHz), 0.0, 2.0) << c.fundamental << " / " << c.second;
    }
}

TEST (PitchFollower, IgnoresOneFarDetectionAndJumpsAtOnceOnTwoThatAgree)
{
    PitchFollower f;
    EXPECT_TRUE (f.offer (110.0, 0.9, 0.5));
    EXPECT_DOUBLE_EQ (f.pitchHz, 110.0);
    // Stability keeps 0.7 of its old value and takes 0.3 of the new agreement, so a first
    // detection, which has nothing to disagree with, lifts it from 0 to 0.3.
    EXPECT_DOUBLE_EQ (f.stability, 0.3);

    // Close detections are smoothed in the log domain.
    EXPECT_TRUE (f.offer (111.0, 0.95, 0.5));
    // Half way in the log domain is the geometric mean, about 110.499 Hz. The confidence is taken
    // over as it is, without smoothing.
    EXPECT_NEAR (f.pitchHz, std::sqrt (110.0 * 111.0), 1e-9);
    EXPECT_DOUBLE_EQ (f.confidence, 0.95);

    // One far detection is held back...
    const auto before = f.pitchHz;
    // The return value tells whether the pitch was updated. 220 Hz is nearly an octave away, so it
    // is only remembered as a candidate.
    EXPECT_FALSE (f.offer (220.0, 0.9, 0.5));
    EXPECT_DOUBLE_EQ (f.pitchHz, before);

    // ...a second one 50 cents away from it is a new candidate, not a confirmation...
    EXPECT_FALSE (f.offer (220.0 * std::pow (2.0, 50.0 / 1200.0), 0.9, 0.5));
    EXPECT_DOUBLE_EQ (f.pitchHz, before);

    // ...and one within 35 cents of the candidate moves the pitch there without smoothing.
    EXPECT_TRUE (f.offer (227.0, 0.9, 0.5));
    // 227 Hz is about 4 cents from the second candidate at 226.4 Hz but 54 cents from the first at
    // 220 Hz, so this also shows that the candidate was replaced.
    EXPECT_DOUBLE_EQ (f.pitchHz, 227.0);
    // The confirmed jump clears the count, so the next far detection has to be confirmed afresh.
    EXPECT_EQ (f.jumpCount, 0);

    // Stability falls with the distance between detections, to nothing at 15 cents and beyond.
    PitchFollower g;
    g.offer (100.0, 0.9, 0.0);
    g.offer (100.0 * std::pow (2.0, 30.0 / 1200.0), 0.9, 0.0);
    // At 30 cents the agreement is 0, which leaves 0.7 * 0.3 = 0.21.
    EXPECT_NEAR (g.stability, 0.21, 1e-12);

    g.drop();
    EXPECT_EQ (g.pitchHz, 0.0);
    EXPECT_EQ (g.stability, 0.0);
}

TEST (PitchTracker, NoPitchOutsideNineteenAndAHalfTo1510Hertz)
{
    for (const auto hz : { 12.0, 18.0, 19.0, 1520.0, 1700.0, 2500.0 })
    {
        auto s = defaults();
        s[rangeIndex] = fullRange;
        // A higher sensitivity lowers the gate, so this setting gives a stray reading the best
        // chance to appear.
        s[sensitivityIndex] = 100.0f;
        Rig rig (48000.0, s);

        // Any pitch within the limits passes here, even one that is not the tone's; wrong notes
        // are the subject of a later test.
        for (const auto p : rig.run (sine (hz, 48000.0, 1.0, 0.5)))
            ASSERT_TRUE (p == 0.0 || (p >= 19.5 && p <= 1510.0)) << hz << " read " << p;
    }
}

TEST (PitchTracker, MonoInputIsAnalysedOnItsOwnChannelAndTheLouderStereoSideWins)
{
    Rig mono;
    mono.run (sine (147.0, 48000.0, 0.6, 0.3));
    EXPECT_NEAR (cents (mono.tracker->getPitch(), 147.0), 0.0, 2.0);
    // Entries 0 and 2 follow the first channel and 1 and 3 the second, which stays at 0 for a mono
    // signal. The tone peaks at 0.3, hence the limit just below it.
    EXPECT_GT (mono.bus->peaks[0].load(), 0.29f);
    EXPECT_EQ (mono.bus->peaks[1].load(), 0.0f);
    EXPECT_GT (mono.bus->peaks[2].load(), 0.29f);
    EXPECT_EQ (mono.bus->peaks[3].load(), 0.0f);

    Rig stereo;
    auto quiet = sine (110.0, 48000.0, 0.6, 0.02);
    auto loud = sine (165.0, 48000.0, 0.6, 0.3);
    // The two sides hold different notes, so the pitch tells which one was analysed. The louder
    // one is the second channel, so simply taking the first would fail.
    stereo.run (quiet, &loud);
    EXPECT_NEAR (cents (stereo.tracker->getPitch(), 165.0), 0.0, 2.0);
}

TEST (PitchTracker, MuteRampsOverFiveMillisecondsAndTheHostBypassLetsTheAudioThrough)
{
    auto s = defaults();
    Rig rig (48000.0, s);
    const auto input = sine (220.0, 48000.0, 0.5, 0.3);
    std::vector<float> out;
    rig.run (input, nullptr, false, &out);
    // Without mute the audio passes bit for bit, so a tuner left in the chain does not colour it.
    EXPECT_EQ (out, input);

    // Mute: silent after 240 samples, while the pitch is still tracked.
    rig.snapshot[muteIndex] = 1.0f;
    const auto more = sine (220.0, 48000.0, 0.5, 0.3);
    rig.run (more, nullptr, false, &out);
    // Sample 100 is still inside the ramp, so mute must not cut the sound at once. The ramp takes
    // 5 ms * 48000 = 240 samples, which makes index 239 the first silent one.
    EXPECT_NE (out[100], 0.0f);
    for (size_t i = 239; i < out.size(); ++i)
        ASSERT_EQ (out[i], 0.0f) << i;
    EXPECT_NEAR (cents (rig.tracker->getPitch(), 220.0), 0.0, 2.0);

    // The host's bypass overrides mute with the same ramp.
    rig.run (more, nullptr, true, &out);
    // The gain is still below 1 early in the ramp. From index 239 on the comparison is exact, so
    // the ramp has to end at precisely 1.
    EXPECT_LT (std::abs (out[10]), std::abs (more[10]));
    for (size_t i = 239; i < out.size(); ++i)
        ASSERT_EQ (out[i], more[i]) << i;

    // Prepared while the host bypasses a muted tracker: the audio passes from the first sample.
    rig.tracker->prepare (48000.0, rig.snapshot);
    rig.run (more, nullptr, true, &out);
    EXPECT_EQ (out, more);

    // Prepared muted and played: silent from the first sample.
    rig.tracker->prepare (48000.0, rig.snapshot);
    rig.run (more, nullptr, false, &out);
    // The largest sample is enough here, since a sine that got through would show its positive
    // half.
    EXPECT_EQ (*std::max_element (out.begin(), out.end()), 0.0f);
}

TEST (PitchTracker, ANonFiniteSampleComesOutAsZeroAndTrackingGoesOn)
{
    Rig rig;
    auto input = sine (98.0, 48000.0, 1.0, 0.3);
    // Both samples fall in the middle of the tone, at 0.625 s, so the tracker is already reading a
    // pitch and has time left to show that it goes on.
    input[30000] = std::numeric_limits<float>::quiet_NaN();
    input[30001] = std::numeric_limits<float>::infinity();
    std::vector<float> out;
    rig.run (input, nullptr, false, &out);

    EXPECT_EQ (out[30000], 0.0f);
    EXPECT_EQ (out[30001], 0.0f);
    // Only the two bad samples are replaced; their neighbour must be untouched. The correct pitch
    // at the end shows that nothing non-finite stayed behind in the tracker's state.
    EXPECT_EQ (out[30002], input[30002]);
    EXPECT_NEAR (cents (rig.tracker->getPitch(), 98.0), 0.0, 2.0);
}

TEST (PitchTracker, ChangingModeOrRangeClearsAtOnceAndRestartsWithTheNewBounds)
{
    const auto signal = sine (110.0, 48000.0, 1.0, 0.3);
    // Cuts pieces out of one continuous sine, so consecutive runs join without a break in phase
    // and only the change of settings can disturb the tracking.
    const auto part = [&signal] (double from, double to)
    {
        return std::vector<float> (signal.begin() + (long) (from * 48000.0), signal.begin() + (long) (to * 48000.0));
    };

    Rig rig;
    rig.run (part (0.0, 0.6));
    ASSERT_GT (rig.tracker->getPitch(), 0.0);
    EXPECT_EQ (rig.tracker->getMaxLag(), 600);

    // One short block: the guitar's first window (101 decimated samples) is not complete yet.
    rig.snapshot[modeIndex] = guitarMode;
    rig.blockSize = 96;
    // These 2 ms are about 96 samples or 24 decimated ones, well short of 101. The old pitch would
    // still be correct for the signal, so a reading of 0 can only come from the clearing.
    rig.run (part (0.6, 0.602));
    EXPECT_EQ (rig.tracker->getPitch(), 0.0);
    EXPECT_EQ (rig.bus->values[0].load(), 0.0f);
    EXPECT_EQ (rig.bus->values[1].load(), 0.0f);
    EXPECT_EQ (rig.bus->values[2].load(), 0.0f);
    EXPECT_EQ (rig.tracker->getMaxLag(), 200);

    // Only 100 ms have passed since the change of mode, less than the 171 ms that 2048 decimated
    // samples take, and the pitch must already be back.
    rig.run (part (0.602, 0.7));
    EXPECT_NEAR (cents (rig.tracker->getPitch(), 110.0), 0.0, 2.0);

    // The mode is still guitar, so this changes the range alone, and that must clear the pitch as
    // well.
    rig.snapshot[rangeIndex] = lowRange;
    rig.run (part (0.7, 0.702));
    EXPECT_EQ (rig.tracker->getPitch(), 0.0);
    EXPECT_EQ (rig.tracker->getMinLag(), 34);
}

TEST (PitchTracker, EveryDifferenceKernelSumsAlike)
{
    std::vector<float> window (2048);
    // A fixed seed gives the same noise in every run, so a failure can be repeated.
    juce::Random random (5);
    for (auto& v : window)
        v = random.nextFloat() - 0.5f;

    const auto plain = PitchTracker::differenceKernel (0);

    for (int level = 1; level <= 3; ++level)
    {
        const auto kernel = PitchTracker::differenceKernel (level);

        // Short, odd and long lags are mixed so that the kernels meet differently aligned data.
        // The longest, 1022, leaves 1026 samples of the 2048 to compare.
        for (const auto lag : { 1, 2, 7, 100, 599, 1022 })
        {
            double a = 0, b = 0, c = 0, d = 0;
            plain (window.data(), lag, a, b);
            kernel (window.data(), lag, c, d);
            // Each kernel returns two sums. They are compared as ratios because adding floats in
            // another order changes the last digits, and the sums themselves grow with the window;
            // for noise they are not 0, so the division holds.
            EXPECT_NEAR (c / a, 1.0, 1e-5) << level << " " << lag;
            EXPECT_NEAR (d / b, 1.0, 1e-5) << level << " " << lag;
        }
    }

    std::printf ("[ measure  ] difference kernel in use: %s\n", Frame::Simd::levelName (Frame::Simd::bestLevel()));
}

//==============================================================================
// What a player sees: accuracy and time to lock on the notes of guitar and bass strings.
TEST (PitchTracker, AccuracyAndTimeToLockOnStringNotes)
{
    constexpr double fs = 48000.0;
    constexpr double onset = 0.3;
    const struct { const char* name; int midi; } notes[] = { { "B0", 23 }, { "E2", 40 }, { "A2", 45 }, { "D3", 50 },
                                                             { "G3", 55 }, { "B3", 59 }, { "E4", 64 } };

    std::printf ("[ measure  ] %-9s %-4s %6s %9s %11s %12s %12s\n", "tone", "note", "A4", "Hz", "lock (ms)", "mean (cents)", "worst (cents)");

    double worstLock = 0.0, worstMean = 0.0;

    for (const auto tone : { Tone::sine, Tone::sawtooth, Tone::plucked })
        for (const auto reference : { 432.0, 440.0, 446.0 })
            for (const auto& n : notes)
            {
                // A4 is note 69 and each semitone a twelfth of an octave, so E2, note 40, is 82.41
                // Hz at a reference of 440. The tracker is not told the reference; it has to read
                // the frequency itself.
                const auto hz = reference * std::pow (2.0, (n.midi - 69) / 12.0);
                Rig rig (fs);
                const auto pitches = rig.run (note (tone, hz, fs, onset, 1.2, 0.4));
                const auto lock = lockOf (pitches, rig, hz, onset, onset + 1.2);

                std::printf ("[ measure  ] %-9s %-4s %6.0f %9.2f %11.0f %+12.2f %12.2f\n", toneName (tone), n.name, reference, hz,
                             lock.seconds * 1000.0, lock.meanCents, lock.worstCents);

                // Needed beside the upper limit below: a note that never locks has -1 seconds,
                // which would pass as less than 0.35.
                EXPECT_GE (lock.seconds, 0.0) << toneName (tone) << " " << n.name << " " << reference;
                worstLock = std::max (worstLock, lock.seconds);
                worstMean = std::max (worstMean, std::abs (lock.meanCents));
                EXPECT_LT (lock.seconds, 0.35) << toneName (tone) << " " << n.name << " " << reference;
                EXPECT_LT (std::abs (lock.meanCents), 1.0) << toneName (tone) << " " << n.name << " " << reference;
            }

    std::printf ("[ measure  ] slowest lock %.0f ms, largest mean error %.2f cents\n", worstLock * 1000.0, worstMean);
}

TEST (PitchTracker, FollowsRealisticPlucksWithVibratoNoiseAndStiffStrings)
{
    constexpr double fs = 48000.0;
    constexpr double onset = 0.3;

    struct Case { const char* what; double hz; Expression e; int smoothing; };
    // The expression holds the vibrato depth in cents, its rate in Hz, the noise level in dB and
    // the inharmonicity. The same vibrato runs with all three smoothing settings, so the table
    // shows what each does to the swing.
    const Case cases[] {
        { "guitar A2, noise -30 dB", 110.0, { 0.0, 5.0, -30.0, 0.0 }, 1 },
        { "guitar E4, noise -30 dB", 329.63, { 0.0, 5.0, -30.0, 0.0 }, 1 },
        { "guitar E2, stiff string", 82.41, { 0.0, 5.0, -60.0, 1.0e-4 }, 1 },
        { "bass E1, stiff string", 41.20, { 0.0, 5.0, -60.0, 2.0e-4 }, 1 },
        { "bass B0, noise -30 dB", 30.87, { 0.0, 5.0, -30.0, 0.0 }, 1 },
        { "guitar G3, vibrato 20 c", 196.0, { 20.0, 5.0, -50.0, 0.0 }, 0 },
        { "guitar G3, vibrato 20 c", 196.0, { 20.0, 5.0, -50.0, 0.0 }, 1 },
        { "guitar G3, vibrato 20 c", 196.0, { 20.0, 5.0, -50.0, 0.0 }, 2 },
    };

    std::printf ("[ measure  ] %-26s %-9s %11s %13s %13s %10s\n", "material", "smoothing", "lock (ms)", "mean (cents)", "swing (cents)", "detected");

    for (const auto& c : cases)
    {
        auto s = defaults();
        s[smoothingIndex] = (float) c.smoothing;
        Rig rig (fs, s);
        const auto pitches = rig.run (note (Tone::plucked, c.hz, fs, onset, 1.5, 0.4, c.e));

        // Measured over four whole vibrato cycles, from 0.5 s to 1.3 s after the pluck.
        double sum = 0.0, lowest = 1.0e9, highest = -1.0e9;
        int detected = 0, measured = 0;

        for (size_t i = 0; i < pitches.size(); ++i)
        {
            const auto t = rig.secondsOfBlock (i) - onset;

            // 0.8 s at a vibrato of 5 Hz is four whole cycles, over which the swing averages out
            // to 0; a partial cycle would shift the mean. The start at 0.5 s keeps the attack out.
            if (t < 0.5 || t > 1.3)
                continue;

            ++measured;

            // The block stays in measured but not in detected, so a dropout makes the two differ
            // and fails the test.
            if (pitches[i] <= 0.0)
                continue;

            ++detected;
            const auto e = cents (pitches[i], c.hz);
            sum += e;
            lowest = std::min (lowest, e);
            highest = std::max (highest, e);
        }

        const auto lock = lockOf (pitches, rig, c.hz, onset, onset + 1.3);
        const auto mean = detected > 0 ? sum / detected : 0.0;
        // Half the distance from lowest to highest, so a vibrato of 20 cents either way that is
        // followed fully gives 20.
        const auto swing = detected > 0 ? 0.5 * (highest - lowest) : 0.0;
        // A swing of 20 cents leaves the 5 cents that lockOf allows, so a lock time has no meaning
        // for these rows and is printed as a dash.
        const auto lockText = c.e.vibratoCents > 0.0 ? juce::String ("-") : juce::String (lock.seconds * 1000.0, 0);
        std::printf ("[ measure  ] %-26s %-9s %11s %+13.2f %13.2f %9.0f%%\n", c.what, std::string (smoothingNames[(size_t) c.smoothing]).c_str(),
                     lockText.toRawUTF8(), mean, swing, 100.0 * detected / std::max (1, measured));

        EXPECT_EQ (detected, measured) << c.what;

        if (c.e.vibratoCents > 0.0)
        {
            // The centre of the swing is the note; slower smoothing shows less of the swing.
            EXPECT_LT (std::abs (mean), 2.0) << c.what;
            // The tracker may flatten the vibrato but must not exaggerate it, whatever the
            // smoothing.
            EXPECT_LT (swing, c.e.vibratoCents) << c.what;
        }
        else
        {
            // A stiff string's partials run sharp and pull the period a little with them.
            EXPECT_LT (std::abs (mean), c.e.inharmonicity > 0.0 ? 3.0 : 1.0) << c.what;
            EXPECT_GE (lock.seconds, 0.0) << c.what;
            EXPECT_LT (lock.seconds, 0.35) << c.what;
        }
    }
}

//==============================================================================
// A tuner never names a wrong note: a tone above the range it searches (whose period is shorter
// than the shortest lag) gives no pitch, where its second or third period would name a note an
// octave or more below, and the edge of its dip, just above the range, a note tens of cents flat.
TEST (PitchTracker, NamesNoNoteAboveItsRangeAndStillReadsTheTopNotesOfIt)
{
    struct Case { const char* setting; int mode, range; double hz; bool reads; };
    // The pairs lie on both sides of the shortest lag, given here for 12 kHz: 8 samples are 1500
    // Hz, so 1480 reads and 1760 does not; the bass limit of 24 is 500 Hz, between 493.88 and
    // 523.25; the low range's 34 is about 353 Hz.
    const Case cases[] {
        { "Chromatic", chromaticMode, instrumentRange, 1318.5, true },
        { "Chromatic", chromaticMode, instrumentRange, 1480.0, true },
        { "Chromatic", chromaticMode, instrumentRange, 1760.0, false },
        { "Chromatic", chromaticMode, instrumentRange, 2093.0, false },
        { "Chromatic", chromaticMode, instrumentRange, 3520.0, false },
        { "Guitar", guitarMode, instrumentRange, 1318.5, true },
        { "Guitar", guitarMode, instrumentRange, 1760.0, false },
        { "Bass", bassMode, instrumentRange, 440.0, true },
        { "Bass", bassMode, instrumentRange, 493.88, true },
        { "Bass", bassMode, instrumentRange, 523.25, false },
        { "Bass", bassMode, instrumentRange, 700.0, false },
        { "Bass", bassMode, instrumentRange, 1760.0, false },
        { "Low range", chromaticMode, lowRange, 329.63, true },
        { "Low range", chromaticMode, lowRange, 440.0, false },
    };

    std::printf ("[ measure  ] %-10s %-8s %8s %6s %5s %9s %12s %12s\n", "setting", "tone", "Hz", "kHz", "sens", "with pitch", "worst cents", "wrong reading");

    for (const auto& c : cases)
        for (const auto tone : { Tone::sine, Tone::sawtooth })
            for (const auto fs : { 44100.0, 48000.0, 96000.0 })
                for (const auto sensitivity : { 0.0f, 65.0f, 100.0f })
                {
                    auto s = defaults();
                    s[modeIndex] = (float) c.mode;
                    s[rangeIndex] = (float) c.range;
                    s[sensitivityIndex] = sensitivity;
                    Rig rig (fs, s);
                    const auto pitches = rig.run (note (tone, c.hz, fs, 0.0, 1.0, 0.3));

                    auto withPitch = 0;
                    auto worst = 0.0, wrong = 0.0;

                    for (const auto p : pitches)
                    {
                        if (p <= 0.0)
                            continue;

                        ++withPitch;
                        const auto e = cents (p, c.hz);
                        worst = std::max (worst, std::abs (e));

                        // Keeps the first reading more than half a semitone off, beyond which the
                        // nearest note is a different one. It is there for the messages; the
                        // checks use worst and withPitch.
                        if (wrong == 0.0 && std::abs (e) > 50.0)
                            wrong = p;
                    }

                    // Within 2 cents on sines; a sawtooth's upper partials pull a period of a few
                    // decimated samples up to 2.5 cents at 44.1 kHz.
                    const auto tolerance = tone == Tone::sine ? 2.0 : 3.0;

                    // Prints the rows at 65 % and, at the other sensitivities, those that miss
                    // their expectation, so the table stays short but a failure still shows its
                    // numbers.
                    if (sensitivity == 65.0f || worst > tolerance || (withPitch > 0) != c.reads)
                        std::printf ("[ measure  ] %-10s %-8s %8.2f %6.1f %5.0f %8.0f%% %12.2f %12.1f\n", c.setting, toneName (tone), c.hz,
                                     fs / 1000.0, (double) sensitivity, 100.0 * withPitch / (double) pitches.size(), worst, wrong);

                    if (c.reads)
                    {
                        // The last block must still hold the pitch: a reading of 0 would give an
                        // infinite distance and fail.
                        EXPECT_NEAR (cents (pitches.back(), c.hz), 0.0, tolerance) << c.setting << " " << toneName (tone) << " " << c.hz << " at " << fs << ", " << sensitivity;
                        // worst covers the readings from the very first one, so a brief wrong note
                        // at the start fails even if the pitch settles later.
                        EXPECT_LE (worst, tolerance) << c.setting << " " << toneName (tone) << " " << c.hz << " at " << fs << ", " << sensitivity;
                    }
                    else
                    {
                        // Not a single block may show a pitch, however briefly.
                        EXPECT_EQ (withPitch, 0) << c.setting << " " << toneName (tone) << " " << c.hz << " at " << fs << ", " << sensitivity
                                                 << " read " << wrong;
                    }
                }
}

// After digital silence the first windows hold no energy in the part the differences compare;
// they give no pitch, so a note that starts reads its own pitch or nothing, in any host block size.
TEST (PitchTracker, AfterDigitalSilenceANoteReadsItsOwnPitchOrNothing)
{
    struct Case { const char* what; Tone tone; double hz; };
    const Case cases[] {
        { "sine A3", Tone::sine, 220.0 }, { "sine E6", Tone::sine, 1318.5 },
        { "plucked E2", Tone::plucked, 82.41 }, { "plucked E4", Tone::plucked, 329.63 }, { "sawtooth B5", Tone::sawtooth, 987.77 },
    };

    std::printf ("[ measure  ] %-12s %6s %6s %11s %13s %13s\n", "note", "kHz", "block", "lock (ms)", "worst (cents)", "foreign (ms)");

    for (const auto& c : cases)
        for (const auto fs : { 44100.0, 48000.0, 96000.0 })
            for (const auto block : { 32, 512, 4096 })
            {
                // Blocks of 32 to 4096 samples change how much of the note has arrived when the
                // tracker looks, so each size meets the onset differently.
                Rig rig (fs, defaults(), block);
                constexpr double silence = 0.5;
                const auto pitches = rig.run (note (c.tone, c.hz, fs, silence, 1.0, 0.3));

                auto worst = 0.0, foreignSeconds = 0.0;

                // The silence before the note is included, so a pitch read there is compared with
                // the coming note too.
                for (size_t i = 0; i < pitches.size(); ++i)
                    if (pitches[i] > 0.0)
                    {
                        const auto e = std::abs (cents (pitches[i], c.hz));
                        worst = std::max (worst, e);
                        // Each reading more than 10 cents off counts for the length of its block:
                        // 10.7 ms for 512 samples at 48 kHz.
                        foreignSeconds += e > 10.0 ? block / fs : 0.0;
                    }

                // The lock time is only as fine as the block: 4096 samples at 44.1 kHz are 93 ms,
                // and a lock inside a block counts from its end. The limit of 0.35 s below has to
                // cover that.
                const auto lock = lockOf (pitches, rig, c.hz, silence, silence + 1.0);

                if (block == 512 || worst > 10.0)
                    std::printf ("[ measure  ] %-12s %6.1f %6d %11.0f %13.1f %13.1f\n", c.what, fs / 1000.0, block, lock.seconds * 1000.0, worst,
                                 foreignSeconds * 1000.0);

                EXPECT_LE (worst, 10.0) << c.what << " at " << fs << ", blocks of " << block;
                EXPECT_GE (lock.seconds, 0.0) << c.what << " at " << fs << ", blocks of " << block;
                EXPECT_LT (lock.seconds, 0.35) << c.what << " at " << fs << ", blocks of " << block;
            }
}
