/*
 * Checks the whole limiter engine through its audio, its meters and its history queue. Most tests
 * build a rig from a settings snapshot, generate a signal, let the engine overwrite it in place
 * and compare the result with a bound or with the input shifted by the latency. Signals come from
 * fixed seeds or formulas, so two rigs can be fed identical material and compared sample for
 * sample. Tests that move settings during a signal call the engine directly with pointers into it,
 * because settings are read from the snapshot passed with each block.
 */
#include "EngineRig.h"

#include "frame/dsp/Decibels.h"
#include "frame/dsp/LinearRamp.h"

#include <ebur128.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

using namespace CeilmarkTest;

namespace
{
constexpr double rate = 48000.0;

/** True peak of a stereo signal measured independently, with 4x reconstruction. */
double measuredTruePeak (const Stereo& s, double sampleRate)
{
    // The library takes interleaved samples but counts frames, so it gets s.size() and not twice
    // that. The peaks come back as linear values, which the callers convert to decibels.
    auto* st = ebur128_init (2, (unsigned long) sampleRate, EBUR128_MODE_TRUE_PEAK);
    std::vector<float> interleaved (2 * s.size());
    for (size_t i = 0; i < s.size(); ++i)
    {
        interleaved[2 * i] = s.left[i];
        interleaved[2 * i + 1] = s.right[i];
    }
    ebur128_add_frames_float (st, interleaved.data(), s.size());
    double left = 0, right = 0;
    ebur128_true_peak (st, 0, &left);
    ebur128_true_peak (st, 1, &right);
    ebur128_destroy (&st);
    return std::max (left, right);
}

// The largest magnitude over both channels as a linear value, or 0 for an empty range. It sees
// only the samples themselves, so a peak between them needs measuredTruePeak().
float samplePeak (const Stereo& s, size_t from = 0)
{
    float peak = 0.0f;
    for (size_t i = from; i < s.size(); ++i)
        peak = std::max ({ peak, std::abs (s.left[i]), std::abs (s.right[i]) });
    return peak;
}

// Half periods of 50 samples: 0 to 49 are +1, 50 to 99 are -1. The samples sit at full scale, and
// the abrupt steps make the reconstructed waveform overshoot them.
Stereo squareWave (size_t n)
{
    Stereo s (n);
    for (size_t i = 0; i < n; ++i)
        s.left[i] = s.right[i] = (i / 50) % 2 == 0 ? 1.0f : -1.0f;
    return s;
}

/** A sine at a quarter of the rate, sampled 45 degrees off its peaks: samples at 0.707, true peak 1. */
Stereo quarterRateSine (size_t n)
{
    Stereo s (n);
    // The phases run 45, 135, 225 and 315 degrees, so the samples repeat +0.707, +0.707, -0.707,
    // -0.707 and the crests fall midway between equal neighbours.
    for (size_t i = 0; i < n; ++i)
        s.left[i] = s.right[i] = (float) std::sin (juce::MathConstants<double>::halfPi * (double) i + juce::MathConstants<double>::pi / 4.0);
    return s;
}

// Isolated full-scale samples with 3000 samples to recover in between. The right channel follows 7
// samples later with the opposite sign, so the channels ask for reduction at different moments.
Stereo impulses (size_t n)
{
    Stereo s (n);
    for (size_t i = 100; i < n; i += 3000)
    {
        s.left[i] = 1.0f;
        // Within 7 samples of the end the right impulse falls on the left one's index instead of
        // past the buffer.
        s.right[i + 7 < n ? i + 7 : i] = -1.0f;
    }
    return s;
}

// Alternates 4800 samples at a hundredth of the level with 4800 at full scale, starting quiet, so
// each burst hits a limiter that has had time to recover. The fixed seed makes repeated calls
// return the same signal.
Stereo noiseBursts (size_t n)
{
    Stereo s (n);
    std::mt19937 random (7);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    for (size_t i = 0; i < n; ++i)
    {
        const auto on = (i / 4800) % 2 == 1;
        s.left[i] = on ? noise (random) : 0.01f * noise (random);
        s.right[i] = on ? noise (random) : 0.01f * noise (random);
    }
    return s;
}

// At the default amplitude and 0 dB drive this stays well below the ceilings it is used with, so
// the engine has to pass it unchanged. Tests that want limiting or bypass to show pass a higher
// amplitude.
Stereo quietNoise (size_t n, float amplitude = 0.1f)
{
    Stereo s (n);
    std::mt19937 random (3);
    std::uniform_real_distribution<float> noise (-amplitude, amplitude);
    for (size_t i = 0; i < n; ++i)
    {
        s.left[i] = noise (random);
        s.right[i] = noise (random);
    }
    return s;
}

// Holds a generator instead of a finished signal, since processing overwrites the signal and each
// combination of settings needs a fresh one.
struct CeilingCase
{
    const char* name;
    Stereo (*make) (size_t);
};

const CeilingCase ceilingCases[] {
    { "full-scale square", squareWave },
    { "quarter-rate sine at 45 degrees", quarterRateSine },
    { "impulses", impulses },
    { "noise bursts", noiseBursts },
};
}

TEST (LimiterEngine, LatencyIsFixedByTheRate)
{
    // The values fit 12 ms of samples, rounded up, plus 97: 530 + 97 = 627, 576 + 97 = 673 and
    // 1152 + 97 = 1249. No setting enters, so the host's delay compensation stays valid while
    // parameters move.
    EXPECT_EQ (Ceilmark::LimiterEngine::latencyFor (44100.0), 627);
    EXPECT_EQ (Ceilmark::LimiterEngine::latencyFor (48000.0), 673);
    EXPECT_EQ (Ceilmark::LimiterEngine::latencyFor (96000.0), 1249);
    EXPECT_EQ (EngineRig().latency(), 673);
}

TEST (LimiterEngine, CeilingHoldsForEveryDriveOnHardMaterial)
{
    for (const auto& c : ceilingCases)
    {
        // Four signals, four drives and three ceilings give 48 combinations, each with its own rig
        // so that no gain or delay content carries over.
        for (float drive : { 0.0f, 6.0f, 12.0f, 24.0f })
        {
            for (float ceilingDb : { -1.0f, -6.0f, 0.0f })
            {
                SCOPED_TRACE (juce::String (c.name) + ", drive " + juce::String (drive) + " dB, ceiling " + juce::String (ceilingDb));
                auto s = defaultSnapshot();
                s[Ceilmark::driveIndex] = drive;
                s[Ceilmark::ceilingIndex] = ceilingDb;
                EngineRig rig (rate, 2, s);

                auto signal = c.make (48000);
                rig.process (signal, 480);

                // Samples must stay 0.15 dB below the ceiling, with a small factor for float
                // rounding, and the true peak may exceed the ceiling by at most 0.1 dB. For -1 dB
                // that means samples up to about 0.876 and a true peak up to -0.9 dB. The whole
                // output is checked, including the first onset.
                EXPECT_LE (samplePeak (signal), gainOf (ceilingDb - 0.15f) * 1.00001f);
                EXPECT_LE (decibels (measuredTruePeak (signal, rate)), ceilingDb + 0.1f);
            }
        }
    }
}

TEST (LimiterEngine, CeilingHoldsAtOtherRatesAndLookaheadExtremes)
{
    for (double sampleRate : { 44100.0, 96000.0 })
    {
        for (float lookahead : { 0.5f, 10.0f })
        {
            for (const auto& c : ceilingCases)
            {
                SCOPED_TRACE (juce::String (c.name) + ", " + juce::String (sampleRate) + " Hz, lookahead " + juce::String (lookahead));
                auto s = defaultSnapshot();
                s[Ceilmark::driveIndex] = 18.0f;
                s[Ceilmark::lookaheadIndex] = lookahead;
                // A 10 ms release lets the gain climb back quickly between peaks, so the next peak
                // meets a limiter that has partly let go.
                s[Ceilmark::releaseIndex] = 10.0f;
                EngineRig rig (sampleRate, 2, s);

                auto signal = c.make (48000);
                rig.process (signal, 256);

                // The default ceiling is -1 dB, so -1.15 and -0.9 are the same margins as in the
                // test above.
                EXPECT_LE (samplePeak (signal), gainOf (-1.15) * 1.00001f);
                EXPECT_LE (decibels (measuredTruePeak (signal, sampleRate)), -0.9f);
            }
        }
    }
}

TEST (LimiterEngine, CeilingHoldsWhileTheDriveIsAutomated)
{
    EngineRig rig;
    auto signal = noiseBursts (96000);
    const float drives[] { 0.0f, 24.0f, 3.0f, 18.0f, 24.0f, 0.0f };

    // The drive jumps every 1200 samples, 25 ms at 48 kHz. The first loud burst starts at sample
    // 4800, which is slice 4, just where the drive steps from 18 to 24 dB.
    for (size_t offset = 0, k = 0; offset < signal.size(); offset += 1200, ++k)
    {
        rig.snapshot[Ceilmark::driveIndex] = drives[k % std::size (drives)];
        float* pointers[] { signal.left.data() + offset, signal.right.data() + offset };
        rig.engine->process (pointers, 2, 1200, rig.snapshot, false, *rig.bus,
                             { *rig.input, *rig.output, rig.gainReductionDb, rig.ceilingDb, *rig.history }, 0);
    }

    EXPECT_LE (samplePeak (signal), gainOf (-1.15) * 1.00001f);
    EXPECT_LE (decibels (measuredTruePeak (signal, rate)), -0.9f);
}

TEST (LimiterEngine, QuietSignalComesOutAsTheInputDelayedByTheLatency)
{
    for (double sampleRate : { 44100.0, 48000.0, 96000.0 })
    {
        auto s = defaultSnapshot();
        s[Ceilmark::ceilingIndex] = 0.0f;
        EngineRig rig (sampleRate, 2, s);
        // Noise of 0.1 against a 0 dB ceiling needs no reduction at any of the three rates.
        const auto input = quietNoise (20000);
        auto output = input;
        rig.process (output, 333);

        const auto d = (size_t) rig.latency();
        // Until the latency has passed, the output has to be exact silence and not the start of
        // the signal.
        for (size_t i = 0; i < d; ++i)
            ASSERT_EQ (output.left[i], 0.0f);

        for (size_t i = d; i < input.size(); ++i)
        {
            // Exact equality is intended: an idle limiter must apply a gain of exactly 1, and even
            // a rounding error in the delayed path fails here.
            ASSERT_EQ (output.left[i], input.left[i - d]) << "at " << i;
            ASSERT_EQ (output.right[i], input.right[i - d]) << "at " << i;
        }
    }
}

TEST (LimiterEngine, BypassFadesToTheAlignedConditionedInputWithinFiveMs)
{
    auto s = defaultSnapshot();
    s[Ceilmark::driveIndex] = 12.0f;
    EngineRig rig (rate, 2, s);
    auto input = noiseBursts (48000);
    // Both bad samples enter before the switch but leave after it: 23800 + 673 = 24473 is index
    // 473 of the second half, past the fade. They show that the dry path delays the conditioned
    // input and not the raw one.
    input.left[23800] = std::numeric_limits<float>::quiet_NaN();
    input.left[23801] = 9.0f;

    // The first half limits; bypass is switched on for the second half.
    auto output = input;
    Stereo first (24000), second (24000);
    std::copy (output.left.begin(), output.left.begin() + 24000, first.left.begin());
    std::copy (output.right.begin(), output.right.begin() + 24000, first.right.begin());
    std::copy (output.left.begin() + 24000, output.left.end(), second.left.begin());
    std::copy (output.right.begin() + 24000, output.right.end(), second.right.begin());
    // The same rig takes both halves in order, so the second half starts with the delay lines and
    // gain left by the first.
    rig.process (first, 24000);
    rig.snapshot[Ceilmark::bypassIndex] = 1.0f;
    rig.process (second, 24000);

    // 240 samples later the output is the conditioned input, 673 samples back.
    const auto d = (size_t) rig.latency();
    for (size_t i = 240; i < second.size(); ++i)
    {
        // Indexes the full input, because the first 673 samples of the second half still come from
        // the first half. The 12 dB drive is absent from the expected value, since bypass skips
        // it.
        const auto source = input.left[24000 + i - d];
        const auto expected = std::isfinite (source) ? std::clamp (source, -4.0f, 4.0f) : 0.0f;
        ASSERT_EQ (second.left[i], expected) << "at " << i;
    }

    EXPECT_EQ (second.left[23800 + d - 24000], 0.0f);
    EXPECT_EQ (second.left[23801 + d - 24000], 4.0f);
}

TEST (LimiterEngine, HostBypassFadesLikeTheBypassParameter)
{
    EngineRig rig;
    // A level of 0.9 lies above the default ceiling, about 0.891, so the limiter would change the
    // signal if host bypass did not take over.
    auto signal = quietNoise (4000, 0.9f);
    const auto input = signal;
    rig.process (signal, 4000, 2, true);

    const auto d = (size_t) rig.latency();
    // Starts 240 samples after the first input sample emerges, well after the 5 ms fade that began
    // with the first block.
    for (size_t i = d + 240; i < signal.size(); ++i)
        ASSERT_EQ (signal.left[i], input.left[i - d]);
}

TEST (LimiterEngine, NonFiniteInputIsSilenceAndDoesNotDisturbTheLimiting)
{
    auto s = defaultSnapshot();
    s[Ceilmark::driveIndex] = 12.0f;
    EngineRig clean (rate, 2, s), dirty (rate, 2, s);

    auto a = noiseBursts (20000);
    auto b = a;
    // Sample 5000 lies inside a loud burst, so the limiter is working when the bad values arrive.
    // The clean copy has zeros in the same places, and exact equality afterwards shows that
    // neither the detectors nor the gain saw anything else.
    b.left[5000] = std::numeric_limits<float>::quiet_NaN();
    b.right[5001] = std::numeric_limits<float>::infinity();
    a.left[5000] = 0.0f;
    a.right[5001] = 0.0f;
    clean.process (a);
    dirty.process (b);

    for (size_t i = 0; i < a.size(); ++i)
    {
        ASSERT_TRUE (std::isfinite (b.left[i]));
        ASSERT_EQ (a.left[i], b.left[i]);
        ASSERT_EQ (a.right[i], b.right[i]);
    }
}

TEST (LimiterEngine, DeltaIsSilentWhenNothingIsLimitedAndTheRemovedPartOtherwise)
{
    auto s = defaultSnapshot();
    s[Ceilmark::deltaIndex] = 1.0f;
    s[Ceilmark::ceilingIndex] = 0.0f;

    {
        EngineRig rig (rate, 2, s);
        auto quiet = quietNoise (10000);
        rig.process (quiet);
        // With nothing limited, the delayed input and the output cancel exactly, so the difference
        // is zero and not merely small.
        EXPECT_EQ (samplePeak (quiet), 0.0f);
    }

    s[Ceilmark::driveIndex] = 12.0f;
    auto normalSnapshot = s;
    normalSnapshot[Ceilmark::deltaIndex] = 0.0f;
    // Delta replaces the output, so a second rig that differs only in that setting supplies the
    // normal output needed for the formula.
    EngineRig deltaRig (rate, 2, s), normalRig (rate, 2, normalSnapshot);
    const auto input = noiseBursts (20000);
    auto delta = input, normal = input;
    deltaRig.process (delta);
    normalRig.process (normal);

    const auto d = (size_t) deltaRig.latency();
    const auto driveGain = gainOf (12.0);
    // Guards the loop below against passing on silence.
    EXPECT_GT (samplePeak (delta), 0.01f);
    for (size_t i = d; i < input.size(); ++i)
    {
        const auto driven = input.left[i - d] * driveGain;
        // Delta is the part taken away, brought back to input level and scaled by 0.2. A sample of
        // 1.0 driven to 3.98 and held at 0.98 gives 0.2 * 3.00 / 3.98, about 0.15. The small
        // tolerance covers the different order of float operations.
        ASSERT_NEAR (delta.left[i], 0.2f * (driven - normal.left[i]) / driveGain, 1e-5f) << "at " << i;
    }
}

TEST (LimiterEngine, MonoLimitsLikeDualMonoStereo)
{
    auto s = defaultSnapshot();
    s[Ceilmark::driveIndex] = 9.0f;
    EngineRig mono (rate, 1, s), stereo (rate, 2, s);
    auto m = noiseBursts (20000);
    // Equal channels make the linked stereo detection see the same peak as the mono one, so the
    // gains have to agree bit for bit.
    m.right = m.left;
    auto st = m;
    mono.process (m, 512, 1);
    stereo.process (st, 512, 2);

    for (size_t i = 0; i < m.size(); ++i)
        ASSERT_EQ (m.left[i], st.left[i]);
}

TEST (LimiterEngine, LookaheadChangeRampsWithoutMovingTheLatency)
{
    EngineRig rig;
    // Set after the rig is built, so the engine meets it as a change while running. If the ramp
    // shifted the audio delay instead of just the gain's timing, some sample of the unlimited
    // noise would differ from its delayed original.
    rig.snapshot[Ceilmark::lookaheadIndex] = 10.0f;
    auto signal = quietNoise (4800);
    const auto input = signal;
    rig.process (signal);

    EXPECT_EQ (rig.latency(), 673);
    for (size_t i = 673; i < signal.size(); ++i)
        ASSERT_EQ (signal.left[i], input.left[i - 673]);
}

TEST (LimiterEngine, PublishesGainReductionCeilingAndOneHistoryRecordPer5ms)
{
    auto s = defaultSnapshot();
    s[Ceilmark::driveIndex] = 12.0f;
    EngineRig rig (rate, 2, s);
    auto signal = squareWave (4800);
    rig.process (signal, 4800);

    EXPECT_EQ (rig.history->numReady(), 0) << "no records while the editor is closed";
    // The driven square peaks at +12 dB and has to come down to at least 1 dB below full scale, a
    // reduction of about 13 dB.
    EXPECT_GT (rig.gainReductionDb.load(), 11.0f);
    EXPECT_FLOAT_EQ (rig.ceilingDb.load(), -1.0f);

    rig.bus->editorOpen = 1;
    // Generated again because the first pass overwrote it with limited audio. At 240 samples per
    // record, 4800 samples give 20.
    signal = squareWave (4800);
    rig.process (signal, 4800);
    EXPECT_EQ (rig.history->numReady(), 20);

    int n = 0;
    rig.history->drain ([&n] (const Ceilmark::LimiterHistoryRecord& r)
    {
        // Leaves the first record unchecked and tests the other 19. Each spans 240 samples, more
        // than two periods of the square, so it contains both the positive and the negative
        // extreme, about 3.98 either way.
        if (n++ > 0)
        {
            EXPECT_NEAR (r[Ceilmark::drivenMaxField], gainOf (12.0), 1e-4f);
            EXPECT_NEAR (r[Ceilmark::drivenMinField], -gainOf (12.0), 1e-4f);
            EXPECT_LE (r[Ceilmark::outputMaxField], gainOf (-1.15));
            EXPECT_GT (r[Ceilmark::gainReductionMaxField], 11.0f);
        }
    });
}

TEST (LimiterEngine, InputBeyondFourIsLimitedBeforeAnythingElse)
{
    auto s = defaultSnapshot();
    // Bypass keeps the drive and the limiter's gain out of the result, so what remains is the
    // clamp at the input. The last sample lies far beyond latency plus fade, 673 + 240 = 913.
    s[Ceilmark::bypassIndex] = 1.0f;
    EngineRig rig (rate, 2, s);
    Stereo signal (2000);
    std::fill (signal.left.begin(), signal.left.end(), 100.0f);
    std::fill (signal.right.begin(), signal.right.end(), -100.0f);
    rig.process (signal);

    EXPECT_EQ (signal.left[1999], 4.0f);
    EXPECT_EQ (signal.right[1999], -4.0f);
}

TEST (LimiterEngine, MetersMeasureInputBeforeTheDriveAndTheNormalOutput)
{
    auto s = defaultSnapshot();
    s[Ceilmark::driveIndex] = 12.0f;
    EngineRig rig (rate, 2, s);
    // Four seconds fill the 3 s short-term window completely.
    Stereo signal (48000 * 4);
    for (size_t i = 0; i < signal.size(); ++i)
        signal.left[i] = signal.right[i] = 0.1f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 997.0 * (double) i / rate);
    rig.process (signal);

    // A 997 Hz sine at -20 dBFS in both channels reads -20 LUFS.
    EXPECT_NEAR (rig.input->shortTerm.load(), -20.0f, 0.1f);
    EXPECT_NEAR (rig.input->integrated.load(), -20.0f, 0.1f);
    // The output is louder by the 12 dB drive, -20 + 12 = -8. Its peak of about 0.4 stays below
    // the ceiling, so no limiting disturbs the reading.
    EXPECT_NEAR (rig.output->shortTerm.load(), -8.0f, 0.2f);
    EXPECT_LE (rig.output->truePeakDb.load(), -1.0f + 0.1f);

    // The meters notice the changed counter when the next block is processed. Those 480 samples
    // are too short for a new reading, so NaN, the mark for no value, remains.
    rig.resetCounter = 1;
    Stereo more (480);
    rig.process (more);
    EXPECT_TRUE (std::isnan (rig.input->shortTerm.load()));
    EXPECT_TRUE (std::isnan (rig.output->integrated.load()));
}

TEST (LimiterEngine, CeilingHoldsWhenItFallsAsFastAsItCanOverQuietMaterial)
{
    // Quiet enough at first that the estimates need not be computed for a 0 dBTP ceiling, then
    // the ceiling falls to -12 dBTP over one block: what was left out must not let peaks through.
    for (const double sampleRate : { 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE (sampleRate);
        auto s = defaultSnapshot();
        s[Ceilmark::ceilingIndex] = 0.0f;
        EngineRig rig (sampleRate, 2, s);
        auto signal = quarterRateSine ((size_t) sampleRate);

        // At 0.3 the samples reach 0.212, already below the final ceiling of 0.251, while the true
        // peak of 0.3 lies above it. Only the estimates between samples can trigger the limiting
        // here, which is why leaving them out too long would show.
        for (auto* channel : { &signal.left, &signal.right })
            for (auto& x : *channel)
                x *= 0.3f;

        const auto block = 64;
        const auto fall = (size_t) (0.1 * sampleRate);

        for (size_t offset = 0; offset < signal.size(); offset += block)
        {
            // The setting changes at the first block that starts at or after the fall. At 44.1 kHz
            // that is offset 4416 for a fall at 4410, a delay the sweep below covers.
            rig.snapshot[Ceilmark::ceilingIndex] = offset < fall ? 0.0f : -12.0f;
            float* pointers[] { signal.left.data() + offset, signal.right.data() + offset };
            // The last block is cut to what remains, for example 4 samples at 44.1 kHz.
            rig.engine->process (pointers, 2, (int) std::min ((size_t) block, signal.size() - offset), rig.snapshot, false, *rig.bus,
                                 { *rig.input, *rig.output, rig.gainReductionDb, rig.ceilingDb, *rig.history }, 0);
        }

        // From when the fallen ceiling's first sample leaves the limiter on.
        Stereo after (signal.size() - fall - (size_t) rig.latency());
        std::copy (signal.left.begin() + (std::ptrdiff_t) (fall + (size_t) rig.latency()), signal.left.end(), after.left.begin());
        std::copy (signal.right.begin() + (std::ptrdiff_t) (fall + (size_t) rig.latency()), signal.right.end(), after.right.begin());
        // The ceiling takes 20 ms to reach -12 dB, so the output of that time is left out before
        // the final bound applies.
        const auto sweep = (size_t) (0.02 * sampleRate);
        Stereo settled (after.size() - sweep);
        std::copy (after.left.begin() + (std::ptrdiff_t) sweep, after.left.end(), settled.left.begin());
        std::copy (after.right.begin() + (std::ptrdiff_t) sweep, after.right.end(), settled.right.begin());

        EXPECT_LE (decibels (measuredTruePeak (settled, sampleRate)), -11.9f);
        EXPECT_LE (samplePeak (settled), gainOf (-12.15) * 1.00001f);
    }
}

TEST (LimiterEngine, OutputDoesNotDependOnTheBlockSizeWhileSettingsMove)
{
    // Settings change every 480 samples, so each block size below applies them on the same
    // samples. Quiet stretches, where the limiter has nothing to do and takes its short ways,
    // alternate with loud ones that it limits hard.
    const auto settingsAt = [] (int slice)
    {
        // The periods differ so that settings meet in many combinations over the 200 slices. Slice
        // 51 gives drive 18 dB, ceiling 0 dB, lookahead 0.5 ms, release 460 ms, adaptive and delta
        // on and bypass off. Delta is on in slices 51 to 67, 119 to 135 and from 187, bypass in 92
        // to 114.
        auto s = defaultSnapshot();
        s[Ceilmark::driveIndex] = (float) (slice % 4) * 6.0f;
        s[Ceilmark::ceilingIndex] = slice % 7 == 3 ? -9.0f : (slice % 5 == 1 ? 0.0f : -1.0f);
        s[Ceilmark::lookaheadIndex] = 0.5f + (float) (slice % 3) * 4.5f;
        s[Ceilmark::releaseIndex] = 10.0f + (float) (slice % 6) * 150.0f;
        s[Ceilmark::adaptiveIndex] = (float) ((slice / 9) % 2);
        s[Ceilmark::deltaIndex] = (slice / 17) % 4 == 3 ? 1.0f : 0.0f;
        s[Ceilmark::bypassIndex] = (slice / 23) % 5 == 4 ? 1.0f : 0.0f;
        return s;
    };

    Stereo input (96000);
    std::mt19937 random (11);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    for (size_t i = 0; i < input.size(); ++i)
    {
        const auto level = (i / 9600) % 3 == 1 ? 0.9f : 0.05f;
        input.left[i] = level * noise (random);
        input.right[i] = level * noise (random);
    }

    const auto run = [&] (int blockSize, int channels)
    {
        // Each run starts a new rig on the settings of slice 0 and works on its own copy of the
        // input, so runs share no state.
        EngineRig rig (rate, channels, settingsAt (0));
        auto signal = input;

        for (int offset = 0; offset < (int) signal.size(); offset += blockSize)
        {
            rig.snapshot = settingsAt (offset / 480);
            float* pointers[] { signal.left.data() + offset, signal.right.data() + offset };
            rig.engine->process (pointers, channels, blockSize, rig.snapshot, false, *rig.bus,
                                 { *rig.input, *rig.output, rig.gainReductionDb, rig.ceilingDb, *rig.history }, 0);
        }

        return signal;
    };

    for (const auto channels : { 2, 1 })
    {
        const auto reference = run (480, channels);

        // Each of these sizes divides both 480 and 96000, so no block straddles a change of
        // settings and none runs past the end. A new size has to do the same.
        for (const auto blockSize : { 1, 32, 96, 160 })
        {
            const auto other = run (blockSize, channels);
            EXPECT_EQ (other.left, reference.left) << blockSize << " samples, " << channels << " channels";
            EXPECT_EQ (other.right, reference.right) << blockSize << " samples, " << channels << " channels";
        }
    }
}

TEST (LimiterEngine, QuietLevelLiesBelowEveryCeilingTheRampCanReachInTime)
{
    // The ceiling at its fastest fall: a ramp from the top of the range to the bottom, taken at
    // several points on its way.
    for (const double sampleRate : { 8000.0, 44100.0, 48000.0, 96000.0, 384000.0 })
    {
        const auto rampLength = (int) std::floor (0.02 * sampleRate);

        // For each stage, the reach is its delay minus its detector's latency: the number of
        // samples during which the ceiling can still fall before a decision made now takes effect.
        for (const auto reach : { Ceilmark::LimiterEngine::stageOneDelay (sampleRate) - Ceilmark::LimiterEngine::stageOneDetectorLatency,
                                  Ceilmark::LimiterEngine::stageTwoDelay (sampleRate) - Ceilmark::LimiterEngine::stageTwoDetectorLatency })
        {
            // The last start lets the ramp hit the bottom halfway through the reach. The level
            // then has to allow for the ceiling stopping at -12 dB; assuming a further fall would
            // put it too low for the second check.
            for (const auto start : { 0, rampLength / 4, rampLength / 2, rampLength - reach / 2 })
            {
                Frame::LinearRamp<float> ceiling;
                ceiling.setLength (rampLength);
                ceiling.reset (0.0f);
                ceiling.setTarget (-12.0f);

                for (int i = 0; i < start; ++i)
                    ceiling.next();

                const auto now = ceiling.getCurrent();
                // At 48 kHz the ramp is 960 samples long and falls 0.0125 dB per sample, so from
                // the top a reach of r samples ends at -0.0125 * r dB.
                const auto level = Ceilmark::LimiterEngine::quietLevel (Frame::dbToGainFast (now), now, reach, rampLength, 1.0f);

                for (int i = 0; i < reach; ++i)
                    ceiling.next();

                const auto reached = Frame::dbToGainFast (ceiling.getCurrent());
                // A level at or above the reached ceiling would let a needed estimate be skipped,
                // while one far below it would skip too little to be of use. The window is 1
                // percent wide.
                EXPECT_LT (level, reached) << sampleRate << " Hz, " << reach << " samples from " << now << " dB";
                EXPECT_GT (level, 0.99f * reached) << "and only just below it";
            }
        }
    }
}
