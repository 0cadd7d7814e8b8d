/*
 * Tests the saturation at three levels: the shaping curves alone, the static transfer function
 * built on them, and the whole engine fed with noise, sines and broken samples. The usual engine
 * test builds its settings from neutral() and with(), prepares a Rig with them so that no ramp is
 * running, and compares the output with the input moved by 61 samples. A Rig keeps its engine
 * state between runs, so successive calls continue one stream; the crossfade, tail and reset tests
 * depend on that.
 */
#include "effects/saturation/saturation/SaturationEngine.h"

#include "BusChecks.h"
#include "EngineBlocks.h"
#include "Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <limits>
#include <memory>
#include <random>
#include <vector>

using namespace Saturation;

namespace
{
constexpr double rate = 48000.0;
constexpr int latency = 61;

/** The neutral settings: Tape, no drive, tone 50 %, flat, full mix, 0 dB, compensation on. */
Saturation::ParameterSnapshot neutral()
{
    // The braces set all entries to zero, which leaves delta and bypass off; just the entries with
    // another neutral value follow.
    Saturation::ParameterSnapshot s {};
    s[toneIndex] = 50.0f;
    s[mixIndex] = 100.0f;
    s[compensationIndex] = 1.0f;
    return s;
}

// Takes the snapshot by value, so calls can be nested and the caller's settings stay as they were.
Saturation::ParameterSnapshot with (Saturation::ParameterSnapshot s, int index, float value)
{
    s[(size_t) index] = value;
    return s;
}

// The fixed default seed makes repeated calls return the same signal, which lets separate rigs be
// compared.
std::vector<float> noise (int n, float amplitude, unsigned seed = 1) { return TestSignals::uniformNoise ((size_t) n, amplitude, seed); }
std::vector<float> sine (int n, double hz, float amplitude) { return TestSignals::sine ((size_t) n, hz, amplitude, rate); }

/** An engine with its bus, run on stereo (or mono) signals in host-sized blocks. */
struct Rig
{
    SaturationEngine engine;
    std::unique_ptr<Frame::AnalysisBus> bus = std::make_unique<Frame::AnalysisBus>();

    // Preparing with the settings under test starts the engine settled on them. To see a ramp, a
    // test prepares with one snapshot and runs with another.
    explicit Rig (const Saturation::ParameterSnapshot& s = neutral(), double sampleRate = rate) { engine.prepare (sampleRate, s); }

    /** Processes left (and right when given) in place with the given block size. */
    void run (std::vector<float>& left, std::vector<float>* right, const Saturation::ParameterSnapshot& s,
              int blockSize = 512, bool hostBypass = false)
    {
        TestSupport::inBlocks (left, right, blockSize, [&] (float** channels, int numChannels, int n) {
            engine.process (channels, numChannels, n, s, *bus, hostBypass);
        });
    }

    // Feeds the same signal to both channels and returns the left one. The input is taken by value
    // because run() overwrites its buffers.
    std::vector<float> runStereo (std::vector<float> left, const Saturation::ParameterSnapshot& s, int blockSize = 512, bool hostBypass = false)
    {
        auto right = left;
        run (left, &right, s, blockSize, hostBypass);
        return left;
    }
};

using TestSignals::delayed;
using TestSignals::maxDifference;

float rms (const std::vector<float>& x, size_t from = 0) { return (float) TestSignals::rms (x, from); }

/** Amplitude and phase of the sinusoid at hz in x[from ..], fitted by least squares. */
std::complex<double> sinusoidIn (const std::vector<float>& x, double hz, size_t from)
{
    // n counts from the start of x and not from the first sample used, so fits of two signals
    // share one phase origin and can be divided.
    const auto omega = juce::MathConstants<double>::twoPi * hz / rate;
    double cc = 0, ss = 0, cs = 0, xc = 0, xs = 0;

    for (size_t n = from; n < x.size(); ++n)
    {
        const auto c = std::cos (omega * (double) n), s = std::sin (omega * (double) n);
        cc += c * c; ss += s * s; cs += c * s;
        xc += x[n] * c; xs += x[n] * s;
    }

    // Solves the two normal equations for x = a cos + b sin and returns a - ib, the phasor whose
    // real part, turned by omega n, is x. A pure sine gives -i. The quotient of two results is
    // then a gain and a phase shift.
    const auto det = cc * ss - cs * cs;
    return { (xc * ss - xs * cs) / det, -(xs * cc - xc * cs) / det };
}
}

TEST (SaturationShapers, CurvesMatchTheirReferencePoints)
{
    // Tube is tanh (x + 0.25) with its value at zero, 0.24491866, taken off, divided by the slope
    // there, 0.94001484. Transistor is linear up to 0.7 and then 0.7 + 0.3 tanh ((|x| - 0.7) /
    // 0.3), so -2 gives the argument 1.3 / 0.3. Styles 7 and -1 do not exist and are shaped as
    // tape.
    const struct { int style; float x, y; } cases[] = {
        { tape, 0.5f, std::tanh (0.5f) },
        { tape, -3.0f, std::tanh (-3.0f) },
        { tube, 0.0f, 0.0f },
        { tube, 1.0f, (std::tanh (1.25f) - 0.24491866f) / 0.94001484f },
        { tube, -1.0f, (std::tanh (-0.75f) - 0.24491866f) / 0.94001484f },
        { transformer, 1.0f, 1.0f / std::sqrt (2.0f) },
        { transformer, -3.0f, -3.0f / std::sqrt (10.0f) },
        { transistor, 0.7f, 0.7f },
        { transistor, -0.5f, -0.5f },
        { transistor, 1.0f, 0.7f + 0.3f * std::tanh (1.0f) },
        { transistor, -2.0f, -(0.7f + 0.3f * std::tanh (1.3f / 0.3f)) },
        { 7, 0.5f, std::tanh (0.5f) },
        { -1, 0.5f, std::tanh (0.5f) },
    };

    for (const auto& c : cases)
        EXPECT_NEAR (shapeSample (c.x, c.style), c.y, 1e-6f) << "style " << c.style << " x " << c.x;
}

TEST (SaturationShapers, TapeFollowsTanhToFloatAccuracyOverTheWholeRange)
{
    // Sweeps -20 to 20 in steps of 0.0001 against tanh() in double precision.
    for (int i = -200000; i <= 200000; ++i)
    {
        const auto x = (float) i * 1.0e-4f;
        ASSERT_NEAR (shapeSample (x, tape), std::tanh ((double) x), 5.0e-7) << x;
    }

    EXPECT_EQ (shapeSample (1.0e6f, tape), 1.0f);
    EXPECT_EQ (shapeSample (-1.0e6f, tape), -1.0f);
    // For so small an x the cubic term of tanh is about 3e-16, far below float resolution, so the
    // input itself is the right answer.
    EXPECT_EQ (shapeSample (1.0e-5f, tape), 1.0e-5f);
}

TEST (SaturationShapers, TubeIsAsymmetricWithUnitySlopeAtZero)
{
    EXPECT_NEAR ((shapeSample (1e-3f, tube) - shapeSample (-1e-3f, tube)) / 2e-3f, 1.0f, 1e-3f);
    // A curve symmetric about zero would make this sum 0; for tube it is about -0.48.
    EXPECT_GT (std::abs (shapeSample (2.0f, tube) + shapeSample (-2.0f, tube)), 0.1f);
}

TEST (SaturationTransfer, MatchesTheShapersAtReferencePoints)
{
    const auto g30 = std::pow (10.0f, 30.0f / 20.0f);
    const auto g3 = std::pow (10.0f, 3.0f / 20.0f);
    // Compensation divides by the drive gain, and a drive of 60 dB is held at 30. At 3 dB half of
    // the curve's difference from x is added, and for a negative or NaN drive nothing is. That is
    // why transistor returns 0.9 unchanged at 0 dB, where the curve alone would give about 0.875.
    const struct { float x; int style; float drive; bool comp; float y; } cases[] = {
        { 0.9f, transistor, 0.0f, true, 0.9f },
        { -1.0f, transistor, 0.0f, false, -1.0f },
        { 0.3f, tape, 30.0f, true, std::tanh (g30 * 0.3f) / g30 },
        { -0.8f, tape, 30.0f, true, std::tanh (g30 * -0.8f) / g30 },
        { 0.5f, tape, 30.0f, false, std::tanh (g30 * 0.5f) },
        { 0.5f, tube, 60.0f, false, shapeSample (g30 * 0.5f, tube) },
        { 0.5f, transformer, 3.0f, true, 0.5f + (shapeSample (g3 * 0.5f, transformer) / g3 - 0.5f) * 0.5f },
        { 0.5f, tape, -6.0f, true, 0.5f },
        { 0.5f, tape, std::numeric_limits<float>::quiet_NaN(), true, 0.5f },
    };

    for (const auto& c : cases)
        EXPECT_NEAR (saturationTransfer (c.x, c.style, c.drive, c.comp), c.y, 1e-6f) << c.x << " " << c.style << " " << c.drive;
}

TEST (SaturationTransfer, IsTheIdentityWithoutDriveForEveryStyle)
{
    for (int style = 0; style < numStyles; ++style)
        for (int i = 0; i <= 20; ++i)
        {
            const auto x = (float) i / 10.0f - 1.0f;
            // Compared exactly: without drive the curve's share is zero, so no rounding may
            // remain.
            EXPECT_EQ (saturationTransfer (x, style, 0.0f, true), x);
        }
}

TEST (SaturationEngine, ReportsALatencyOf61SamplesAtEveryRate)
{
    for (auto r : { 8000.0, 44100.0, 48000.0, 96000.0, 192000.0, 384000.0, 768000.0 })
    {
        SaturationEngine engine;
        // Zero until prepare(), which fits an engine that passes audio straight through before
        // then.
        EXPECT_EQ (engine.getLatency(), 0);
        engine.prepare (r, neutral());
        EXPECT_EQ (engine.getLatency(), latency) << r;
    }
}

TEST (SaturationEngine, BadRatesAreGuardedAndClamped)
{
    // Rates that are not finite or lie under 8000 fall back to 48000, while too high ones are held
    // at 384000. 7999 therefore runs at 48000 and not at 8000.
    const struct { double given, used; } cases[] = {
        { 0.0, 48000.0 }, { -1.0, 48000.0 }, { std::numeric_limits<double>::quiet_NaN(), 48000.0 },
        { std::numeric_limits<double>::infinity(), 48000.0 }, { 7999.0, 48000.0 }, { 1.0e6, 384000.0 }, { 22050.0, 22050.0 },
    };

    for (const auto& c : cases)
    {
        Rig rig (neutral(), c.given);
        EXPECT_EQ (rig.engine.getSampleRate(), c.used) << c.given;
        auto out = rig.runStereo (noise (300, 0.5f), neutral());
        for (auto v : out)
            ASSERT_TRUE (std::isfinite (v));
    }
}

TEST (SaturationEngine, NeutralSettingsNullAgainstTheDelayedInputForEveryStyleAndFocus)
{
    const auto input = noise (4000, 0.9f);
    const auto expected = delayed (input, latency);

    for (int style = 0; style < numStyles; ++style)
        for (int focus = 0; focus < numFocusVariants; ++focus)
        {
            auto s = with (with (neutral(), styleIndex, (float) style), focusIndex, (float) focus);
            Rig rig (s);
            const auto out = rig.runStereo (input, s, 333);
            // The match is exact because the engine adds the curve's difference to a delayed copy
            // of the input, and without drive that difference is zero. Blocks of 333 leave a last
            // one of 4 samples.
            EXPECT_EQ (maxDifference (out, expected), 0.0f) << style << " " << focus;
        }
}

TEST (SaturationEngine, BypassSettlesOnTheDelayedInputWithin5ms)
{
    const auto input = noise (4800, 0.7f);
    const auto expected = delayed (input, latency);
    auto driven = with (neutral(), driveDbIndex, 24.0f);

    for (const bool host : { false, true })
    {
        // The engine is prepared with the driven settings and bypassed only from the first block
        // on, so the output has to ramp across.
        Rig rig (driven);
        // Bypass can come from the plug-in's own parameter or from the host flag, and both must
        // end in the same signal.
        auto s = host ? driven : with (driven, bypassIndex, 1.0f);
        const auto out = rig.runStereo (input, s, 480, host);
        // 240 samples are 5 ms at 48 kHz; from there on the delayed input must come out exactly.
        EXPECT_EQ (maxDifference (out, expected, 240), 0.0f) << host;
        EXPECT_GT (maxDifference (out, expected, 0), 1e-3f) << "the ramp starts from the driven signal";
    }
}

TEST (SaturationEngine, BypassClampsTheInputAndZeroesNonFiniteSamples)
{
    auto s = with (neutral(), bypassIndex, 1.0f);
    Rig rig (s);
    std::vector<float> input (400, 100.0f);
    input[100] = std::numeric_limits<float>::quiet_NaN();
    input[101] = -std::numeric_limits<float>::infinity();
    input[102] = -1000.0f;
    const auto out = rig.runStereo (input, s);

    // Output index i + 61 carries input i. The 100.0 samples are limited to 64 and -1000 to -64,
    // while NaN and infinity become 0 instead of a limit.
    EXPECT_EQ (out[100 + latency - 1], 64.0f);
    EXPECT_EQ (out[100 + latency], 0.0f);
    EXPECT_EQ (out[101 + latency], 0.0f);
    EXPECT_EQ (out[102 + latency], -64.0f);
}

TEST (SaturationEngine, NonFiniteInputGivesFiniteOutputAndThenSilenceForSilence)
{
    auto s = with (with (neutral(), driveDbIndex, 30.0f), compensationIndex, 0.0f);
    Rig rig (s);
    auto input = noise (2000, 1.0f);
    // Every seventh sample is broken, and as the index alternates between even and odd, so do NaN
    // and infinity.
    for (size_t i = 0; i < input.size(); i += 7)
        input[i] = i % 2 == 0 ? std::numeric_limits<float>::quiet_NaN() : std::numeric_limits<float>::infinity();

    for (auto v : rig.runStereo (input, s, 100))
        ASSERT_TRUE (std::isfinite (v));

    // The 8 Hz DC blocker and the filters ring out; after a few seconds silence is silence.
    const auto tail = rig.runStereo (std::vector<float> ((size_t) rate * 3, 0.0f), s, 512);
    EXPECT_LT (std::abs (tail.back()), 1e-6f);
    for (auto v : tail)
        ASSERT_TRUE (std::isfinite (v));
}

TEST (SaturationEngine, DeltaWithoutDriveIsSilentAndWithToneCarriesOnlyTheTilt)
{
    const auto input = noise (4000, 0.8f);
    auto s = with (neutral(), deltaIndex, 1.0f);
    Rig rig (s);
    // Delta is the mixed signal minus the dry one, so with nothing added there is nothing to hear.
    EXPECT_LT (rms (rig.runStereo (input, s)), 1e-6f);

    // Tone 50 is the flat middle. Moving it to 100 tilts the signal even at zero drive, and delta
    // lets exactly that change through.
    auto tilted = with (s, toneIndex, 100.0f);
    Rig tiltRig (tilted);
    EXPECT_GT (rms (tiltRig.runStereo (input, tilted), 1000), 0.05f);
}

TEST (SaturationEngine, HalfAmountAt3dBAndFullAmountFrom6dB)
{
    // The added difference at 3 dB is half of what the curve at 3 dB adds at full amount;
    // compare against a full-amount reference built from the same shaper.
    const auto input = sine (24000, 200.0, 0.8f);

    auto differenceAt = [&] (float driveDb)
    {
        auto s = with (with (neutral(), driveDbIndex, driveDb), compensationIndex, 0.0f);
        Rig rig (s);
        const auto out = rig.runStereo (input, s);
        const auto dry = delayed (input, latency);
        std::vector<float> d (out.size());
        // Subtracting the delayed input leaves just what the engine added.
        for (size_t i = 0; i < d.size(); ++i)
            d[i] = out[i] - dry[i];
        return rms (d, 12000);
    };

    const auto g = std::pow (10.0f, 3.0f / 20.0f);
    // Tape without compensation at full amount, the case the engine is expected to reach half of
    // at 3 dB.
    const auto full = [&] (float x) { return std::tanh (g * x) - x; };
    double expectedFull = 0.0;
    for (size_t i = 12000; i < input.size(); ++i)
        expectedFull += (double) full (input[i]) * full (input[i]);
    // The loop covered 12000 samples, which are 50 whole periods of 200 Hz, so the engine's
    // 61-sample delay does not change the level being compared.
    expectedFull = std::sqrt (expectedFull / 12000.0);

    EXPECT_NEAR (differenceAt (3.0f), 0.5 * expectedFull, 0.03 * expectedFull);
    EXPECT_GT (differenceAt (12.0f), differenceAt (6.0f));
}

TEST (SaturationEngine, CompensationKeepsSmallSignalsAtUnityWhileWithoutItTheLevelRises)
{
    // At 24 dB the gain is 15.85, which lifts 0.001 to about 0.016, still on the straight part of
    // tanh. The ratios are therefore close to 1 with compensation and 15.85 without.
    const auto input = sine (24000, 1000.0, 0.001f);
    auto on = with (neutral(), driveDbIndex, 24.0f);
    auto off = with (on, compensationIndex, 0.0f);

    Rig a (on), b (off);
    const auto compensated = rms (a.runStereo (input, on), 12000);
    const auto raw = rms (b.runStereo (input, off), 12000);
    const auto in = rms (input, 12000);

    EXPECT_NEAR (compensated / in, 1.0f, 0.01f);
    EXPECT_NEAR (raw / in, std::pow (10.0f, 24.0f / 20.0f), 0.5f);
}

TEST (SaturationEngine, FocusChangeCrossfadesOver20msAndClearsTheOldVariant)
{
    auto driven = with (neutral(), driveDbIndex, 18.0f);
    Rig rig (driven);
    auto input = sine (4800, 300.0, 0.5f);
    rig.runStereo (input, driven);
    EXPECT_NE (rig.engine.focusDeEmphasisState (0, flat), 0.0f);

    // The qualifier is needed, since the new variable hides the enumerator of the same name within
    // its own initialiser.
    auto high = with (driven, focusIndex, (float) Saturation::high);
    // 480 of the crossfade's 960 samples put both weights near one half.
    rig.runStereo (sine (480, 300.0, 0.5f), high); // 10 ms
    EXPECT_GT (rig.engine.focusWeight (flat), 0.4f);
    EXPECT_LT (rig.engine.focusWeight (flat), 0.6f);

    // 480 + 481 = 961 samples, one more than the fade takes. The old variant's filter state must
    // then be cleared, or it would sound again when that focus is next chosen.
    rig.runStereo (sine (481, 300.0, 0.5f), high); // past 20 ms
    EXPECT_EQ (rig.engine.focusWeight (flat), 0.0f);
    EXPECT_EQ (rig.engine.focusWeight (Saturation::high), 1.0f);
    EXPECT_EQ (rig.engine.focusDeEmphasisState (0, flat), 0.0f);
    EXPECT_NE (rig.engine.focusDeEmphasisState (0, Saturation::high), 0.0f);
}

TEST (SaturationEngine, MonoWritesOnlyTheFirstChannelAndRepeatsItInTheRecords)
{
    Rig rig;
    // Without this flag no records would be queued and the count at the end would be 0.
    rig.bus->editorOpen = 1;
    std::vector<float> left (300, 0.25f);
    rig.run (left, nullptr, neutral());

    // Index 100 is past the latency of 61, so the constant input has arrived.
    EXPECT_EQ (left[100], 0.25f);
    EXPECT_FLOAT_EQ (rig.bus->peaks[0].load(), 0.25f);
    // Peaks 0 and 1 belong to the input channels, 2 and 3 to the output; with one channel the
    // second of each pair stays at zero.
    EXPECT_EQ (rig.bus->peaks[1].load(), 0.0f);
    EXPECT_FLOAT_EQ (rig.bus->peaks[2].load(), 0.25f);
    EXPECT_EQ (rig.bus->peaks[3].load(), 0.0f);

    EXPECT_EQ (TestSupport::drainMonoRecords (*rig.bus), 300);
}

TEST (SaturationEngine, RecordsArePushedOnlyWhileAnEditorIsOpen)
{
    Rig rig;
    rig.runStereo (noise (200, 0.5f), neutral());
    EXPECT_EQ (rig.bus->scope.numReady(), 0);

    rig.bus->editorOpen = 1;
    auto input = noise (1000, 0.5f);
    auto right = input;
    // The right channel is made a scaled, inverted copy, so swapped channels would show.
    for (auto& v : right)
        v *= -0.5f;
    rig.run (input, &right, neutral(), 1000);
    EXPECT_EQ (rig.bus->scope.numReady(), 1000);

    int i = 0;
    rig.bus->scope.drain ([&] (const auto& r)
    {
        // run() works in place, so input and right now hold the output, 61 samples late. Since
        // both pairs of a record equal it, the recorded input is the delayed one, in step with the
        // output.
        EXPECT_EQ (r[0], input[(size_t) i]);
        EXPECT_EQ (r[1], right[(size_t) i]);
        EXPECT_EQ (r[0], r[2]);
        EXPECT_EQ (r[1], r[3]);
        ++i;
    });
}

TEST (SaturationEngine, BlockSizeDoesNotChangeTheResult)
{
    auto s = with (with (with (neutral(), driveDbIndex, 15.0f), styleIndex, (float) tube), toneIndex, 70.0f);
    const auto input = noise (3000, 0.9f);
    Rig reference (s);
    const auto expected = reference.runStereo (input, s, 3000);

    // Covers single samples, odd sizes and both sides of 256. An exact match needs filters, delays
    // and ramps to advance by the sample and not by the call.
    for (const int block : { 1, 7, 256, 257, 1000 })
    {
        Rig rig (s);
        EXPECT_EQ (maxDifference (rig.runStereo (input, s, block), expected), 0.0f) << block;
    }
}

TEST (SaturationEngine, BeforePrepareAudioPassesUnchanged)
{
    SaturationEngine engine;
    auto bus = std::make_unique<Frame::AnalysisBus>();
    auto left = noise (100, 0.5f);
    const auto copy = left;
    float* channels[] = { left.data() };
    // The engine was not prepared, so the samples must stay as they are, without even the
    // 61-sample delay.
    engine.process (channels, 1, 100, neutral(), *bus, false);
    EXPECT_EQ (left, copy);
}

TEST (SaturationEngine, ResetClearsTheDelayAndJumpsToTheSettings)
{
    auto s = with (neutral(), outputDbIndex, -6.0f);
    Rig rig;
    rig.runStereo (noise (1000, 0.5f), neutral());

    rig.engine.reset (s);
    std::vector<float> ones (200, 1.0f);
    const auto out = rig.runStereo (ones, s);
    // Zero shows that the noise from before the reset has left the delay. The next sample is
    // already at 0.501, so the -6 dB gain was not ramped in.
    EXPECT_EQ (out[latency - 1], 0.0f);
    EXPECT_NEAR (out[latency], std::pow (10.0f, -6.0f / 20.0f), 1e-6f);
}

TEST (SaturationEngine, StyleAndDriveOutsideTheirRangesAreClamped)
{
    const auto input = sine (4000, 440.0, 0.7f);
    auto top = with (with (neutral(), styleIndex, 3.0f), driveDbIndex, 30.0f);
    // The engine clamps style 11 to 3 and 99 dB to 30, whereas shapeSample() takes an unknown
    // style as tape.
    auto beyond = with (with (neutral(), styleIndex, 11.0f), driveDbIndex, 99.0f);
    Rig a (top), b (beyond);
    EXPECT_EQ (maxDifference (a.runStereo (input, top), b.runStereo (input, beyond)), 0.0f);
}

TEST (SaturationEngine, TheGlidingPathMatchesTheSteadyPathBitForBit)
{
    // Asking for another style and focus and straight back keeps every weight where it was but
    // leaves the ramps gliding (from 1 to 1, 0 to 0) for 20 ms, so the general loop runs.
    const auto input = noise (3000, 0.9f);

    for (int style = 0; style < numStyles; ++style)
        for (int focus = 0; focus < numFocusVariants; ++focus)
        {
            auto s = with (with (with (neutral(), driveDbIndex, 12.0f), styleIndex, (float) style), focusIndex, (float) focus);
            auto other = with (with (s, styleIndex, (float) ((style + 1) % numStyles)), focusIndex, (float) ((focus + 1) % numFocusVariants));

            Rig steady (s), gliding (s);
            gliding.engine.updateTargets (other, false);
            gliding.engine.updateTargets (s, false);

            // The 20 ms glide is 960 of the 3000 samples, so the change from the general loop back
            // to the steady one is compared too.
            EXPECT_EQ (maxDifference (steady.runStereo (input, s), gliding.runStereo (input, s)), 0.0f) << style << " " << focus;
        }
}

TEST (SaturationEngine, DeltaAtDrive12MatchesTheCurveComputedExactlyAtTheHighRateInLevelAndPhase)
{
    // Tape at 12 dB with compensation: the high rate holds d (x) = tanh (g x) / g - x. Of a sine
    // A sin (wt), what reaches the base rate is d's fundamental, B sin (wt) (a memoryless curve
    // keeps the phase), through the 8 Hz DC blocker, 61 samples late. The delta output must be
    // exactly that, and the mixed output the input plus it.
    constexpr float amplitude = 0.5f;
    const auto g = (double) std::pow (10.0f, 12.0f / 20.0f);
    const auto highRate = 4.0 * rate;
    const auto c = std::exp (-juce::MathConstants<double>::twoPi * 8.0 / highRate);

    // Averages the curve's difference times sin (theta) over one period; twice that mean is the
    // fundamental B. It is negative, as tanh (g x) / g is smaller in size than x.
    constexpr int steps = 1 << 16;
    double b = 0.0;
    for (int k = 0; k < steps; ++k)
    {
        const auto theta = juce::MathConstants<double>::twoPi * k / steps;
        const auto x = amplitude * std::sin (theta);
        b += (std::tanh (g * x) / g - x) * std::sin (theta);
    }
    b *= 2.0 / steps;

    const auto driven = with (neutral(), driveDbIndex, 12.0f);
    const auto delta = with (driven, deltaIndex, 1.0f);
    std::printf ("%8s %12s %12s %14s\n", "Hz", "delta dB", "delta deg", "mixed dB");

    for (const auto hz : { 5000.0, 12500.0, 18000.0 })
    {
        const auto w = juce::MathConstants<double>::twoPi * hz / highRate;
        const auto z = std::polar (1.0, -w);
        // z stands for a delay of one sample at the high rate. The numerator is zero at 0 Hz, and
        // c, about 0.99974, sets the 8 Hz corner.
        const auto dcBlocker = (1.0 - z) / (1.0 - c * z);
        const auto curve = b / amplitude * dcBlocker;

        const auto input = sine (48000, hz, amplitude);
        // Fitting the delayed input puts the 61 samples into the reference, so they cancel in the
        // quotients. Starting at 8000 skips the settling.
        const auto reference = sinusoidIn (delayed (input, latency), hz, 8000);

        Rig deltaRig (delta), mixedRig (driven);
        // Divided by the expected phasor, a perfect result is 1, that is 0 dB and 0 degrees.
        const auto gotDelta = sinusoidIn (deltaRig.runStereo (input, delta), hz, 8000) / (reference * curve);
        const auto gotMixed = sinusoidIn (mixedRig.runStereo (input, driven), hz, 8000) / (reference * (1.0 + curve));

        const auto deltaDb = 20.0 * std::log10 (std::abs (gotDelta));
        const auto deltaDeg = std::arg (gotDelta) * 180.0 / juce::MathConstants<double>::pi;
        const auto mixedDb = 20.0 * std::log10 (std::abs (gotMixed));
        std::printf ("%8.0f %12.4f %12.4f %14.4f\n", hz, deltaDb, deltaDeg, mixedDb);

        EXPECT_LT (std::abs (deltaDb), 0.1) << hz;
        // At 18 kHz one degree is about 0.0074 of a 48 kHz sample, so even a small fraction of a
        // sample in the delay would fail here.
        EXPECT_LT (std::abs (deltaDeg), 1.0) << hz;
        EXPECT_LT (std::abs (mixedDb), 0.1) << hz;
    }
}
