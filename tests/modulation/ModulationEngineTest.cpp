/*
 * Feeds chords, voice tones, sines and impulses through the modulation engine and checks the
 * output against results known beforehand: exact dry samples, predicted notches, measured sweep
 * depths and rates, tail lengths. Rig keeps the engine together with its bus, a parameter snapshot
 * and a transport and passes them into each block, so a test changes them between runs. Audio is
 * processed in place, and the bus's records are collected after each block. Settings that must
 * hold from the first sample go into Rig's constructor or are followed by an engine reset.
 */
#include "InstrumentMaterial.h"
#include "effects/timebased/modulation/ModulationEngine.h"

#include "frame/dsp/Decibels.h"
#include "Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <array>
#include <limits>
#include <memory>
#include <vector>

using Modulation::ModulationEngine;

namespace
{
constexpr double rate = 48000.0;

/** An engine with its bus, fed one or two channels in blocks, recording the bus's records. */
struct Rig
{
    ModulationEngine engine;
    std::unique_ptr<Modulation::ModulationBus> bus = std::make_unique<Modulation::ModulationBus>();
    Modulation::ParameterSnapshot snapshot = Modulation::defaultValues();
    Frame::TransportInfo transport;
    bool hostBypassed = false;
    // Holds one record per processed sample while bus->editorOpen is 1. Fields 0 and 1 are the
    // left and right output, 4 and 5 the left and right LFO.
    std::vector<Modulation::ModulationBus::ScopeRecord> records;

    explicit Rig (double sampleRate = rate, std::initializer_list<std::pair<int, float>> settings = {})
    {
        for (const auto& [index, value] : settings)
            snapshot[(size_t) index] = value;

        // The settings are in the snapshot before prepare, so the engine starts on them instead of
        // moving there: with -6 dB given here, even sample 0 comes out at that gain.
        engine.prepare (sampleRate, snapshot);
    }

    void set (int index, float value) { snapshot[(size_t) index] = value; }

    /** Processes the channels in blocks (one empty block for empty channels); each block sees
        the transport as it stands. */
    void run (std::vector<std::vector<float>>& channels, int blockSize = 480)
    {
        // The first channel sets the length, so the others must be at least as long.
        const auto total = (int) channels[0].size();

        // The check for start == 0 lets an empty signal through as one block of zero samples. 1000
        // samples in blocks of 480 give 480, 480 and 40.
        for (int start = 0; start == 0 || start < total; start += blockSize)
        {
            const auto n = std::min (blockSize, total - start);
            std::vector<float*> pointers;
            for (auto& channel : channels)
                pointers.push_back (channel.data() + start);

            engine.process (pointers.data(), (int) channels.size(), n, snapshot, *bus, hostBypassed, transport);
            bus->scope.drain ([this] (const auto& record) { records.push_back (record); });
        }
    }

    /** One channel through the engine, returned. */
    std::vector<float> runMono (std::vector<float> signal, int blockSize = 480)
    {
        std::vector<std::vector<float>> channels { std::move (signal) };
        run (channels, blockSize);
        return channels[0];
    }
};

std::vector<std::vector<float>> stereo (const std::vector<float>& left, const std::vector<float>& right) { return { left, right }; }

/** The output level of a steady sine after the engine settles, relative to its input level. */
double sineGainDb (Rig& rig, double hz)
{
    auto out = rig.runMono (TestMaterial::sine (rate, 0.12, hz, 0.25f));
    double sum = 0.0;
    // Only the second half is measured, once the start-up has died away. Dividing by the input's
    // mean square, 0.25 * 0.25 / 2 = 0.03125, makes an unchanged level read 0 dB.
    const auto from = out.size() / 2;
    for (auto i = from; i < out.size(); ++i)
        sum += (double) out[i] * out[i];
    return 10.0 * std::log10 (sum / (double) (out.size() - from) / (0.25 * 0.25 * 0.5));
}
}

TEST (ModulationEngine, LinesAreSizedForTheGuardedRateAndEmptyUntilPrepared)
{
    ModulationEngine unprepared;
    EXPECT_FALSE (unprepared.isPrepared());

    // Before preparation the engine leaves the audio untouched.
    auto signal = TestMaterial::guitarChord (rate, 0.05);
    auto original = signal;
    float* pointers[1] { signal.data() };
    auto bus = std::make_unique<Modulation::ModulationBus>();
    unprepared.process (pointers, 1, (int) signal.size(), Modulation::defaultValues(), *bus, false, {});
    EXPECT_EQ (signal, original);

    // The lengths are 80 ms plus 4 samples: 48000 * 0.08 + 4 = 3844 and 8000 * 0.08 + 4 = 644. A
    // rate of 4000 or NaN is not moved to the nearest usable one but replaced by 48000.
    const struct { double requested, used; int length; } cases[] {
        { 48000.0, 48000.0, 3844 }, { 8000.0, 8000.0, 644 }, { 44100.0, 44100.0, 3532 },
        { 4000.0, 48000.0, 3844 }, { std::numeric_limits<double>::quiet_NaN(), 48000.0, 3844 },
    };

    for (const auto& c : cases)
    {
        ModulationEngine engine;
        engine.prepare (c.requested, Modulation::defaultValues());
        EXPECT_EQ (engine.getSampleRate(), c.used) << c.requested;
        EXPECT_EQ (engine.getLineLength(), c.length) << c.requested;
    }
}

TEST (ModulationEngine, DefaultsPassTheGuardedInputExactlyAndTheOutputGainAppliesToTheMix)
{
    Rig rig;
    const auto chord = TestMaterial::guitarChord (rate, 1.0);
    auto channels = stereo (chord, TestMaterial::voiceTone (rate, 1.0));
    // Kept because run() overwrites the channels. The comparison is exact, so the dry path may not
    // even round.
    const auto input = channels;
    rig.run (channels, 333);
    EXPECT_EQ (channels, input);

    Rig quieter (rate, { { Modulation::outputDbIndex, -6.0f } });
    auto out = quieter.runMono (chord);
    const auto gain = Frame::dbToGain (-6.0f);

    for (size_t i = 0; i < out.size(); ++i)
        ASSERT_NEAR (out[i], chord[i] * gain, 1.0e-7f) << i;
}

TEST (ModulationEngine, NonFiniteAndHugeInputsAreGuardedAndSilenceFollowsThem)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();

    // Dry: a non-finite sample reads as 0 and a huge one as 32.
    Rig dry;
    // Infinity counts as broken, not as huge: it becomes 0 like NaN, while finite values are
    // limited to 32 with their sign kept.
    auto guarded = dry.runMono ({ nan, inf, -inf, 100.0f, -100.0f, 0.5f });
    EXPECT_EQ (guarded, (std::vector<float> { 0.0f, 0.0f, 0.0f, 32.0f, -32.0f, 0.5f }));

    // Every algorithm at its most: a burst of garbage, then silence that stays silent.
    for (int algorithm = 0; algorithm < 4; ++algorithm)
    {
        Rig rig (rate, { { Modulation::algorithmIndex, (float) algorithm }, { Modulation::depthIndex, 100.0f },
                         { Modulation::mixIndex, 100.0f }, { Modulation::outputDbIndex, 12.0f },
                         { Modulation::flangerFeedbackIndex, -90.0f }, { Modulation::phaserFeedbackIndex, 90.0f },
                         { Modulation::flangerCenterMsIndex, 0.1f }, { Modulation::phaserCenterHzIndex, 80.0f } });
        std::vector<float> signal ((size_t) rate * 12, 0.0f);
        // About 42 ms of NaN, infinity and 1e30 in turn. A NaN that got into a feedback loop would
        // never leave it, so the whole 12 s are checked for finite values.
        for (size_t i = 0; i < 2000; ++i)
            signal[i] = i % 3 == 0 ? nan : (i % 3 == 1 ? inf : 1.0e30f);

        const auto out = rig.runMono (signal, 512);

        for (const auto v : out)
            ASSERT_TRUE (std::isfinite (v)) << algorithm;

        // Past the phaser's longest tail (11.5 s at these settings) nothing is left.
        EXPECT_LT (TestSignals::maxDifference (out, std::vector<float> (out.size(), 0.0f), out.size() - 4800), 1.0e-5) << algorithm;
    }
}

TEST (ModulationEngine, BypassReachesTheGuardedInputWithinFiveMilliseconds)
{
    for (const auto hostBypass : { false, true })
    {
        Rig rig (rate, { { Modulation::algorithmIndex, 1.0f }, { Modulation::mixIndex, 100.0f }, { Modulation::depthIndex, 80.0f } });
        const auto chord = TestMaterial::guitarChord (rate, 0.2);
        rig.runMono (std::vector<float> (chord.begin(), chord.begin() + 4800));

        if (hostBypass)
            rig.hostBypassed = true;
        else
            rig.set (Modulation::bypassIndex, 1.0f);

        const auto rest = std::vector<float> (chord.begin() + 4800, chord.end());
        const auto out = rig.runMono (rest);

        // 5 ms are 240 samples. Sample 200 is still inside the fade and differs from the input;
        // from index 239, the fade's last step, the output must equal the input exactly.
        EXPECT_NE (out[200], rest[200]) << hostBypass;
        for (size_t i = 239; i < out.size(); ++i)
            ASSERT_EQ (out[i], rest[i]) << hostBypass << " at " << i;
    }
}

TEST (ModulationEngine, AChangeOfAlgorithmCrossfadesBothOutputsLinearlyOverTwentyMilliseconds)
{
    const std::initializer_list<std::pair<int, float>> wet { { Modulation::mixIndex, 100.0f }, { Modulation::depthIndex, 60.0f } };
    Rig chorus (rate, wet), tremolo (rate, wet), switching (rate, wet);
    tremolo.set (Modulation::algorithmIndex, 3.0f);
    // The reset puts the tremolo in place at once; without it this rig would begin with a
    // crossfade from the chorus.
    tremolo.engine.reset (tremolo.snapshot);

    const auto voice = TestMaterial::voiceTone (rate, 0.2);
    const auto head = std::vector<float> (voice.begin(), voice.begin() + 4800);
    const auto tail = std::vector<float> (voice.begin() + 4800, voice.end());

    // All three hear the same first 4800 samples, so their delay lines, filters and LFOs agree
    // when one of them switches.
    for (auto* rig : { &chorus, &tremolo, &switching })
        rig->runMono (head);

    switching.set (Modulation::algorithmIndex, 3.0f);
    const auto a = chorus.runMono (tail);
    const auto b = tremolo.runMono (tail);
    const auto mixed = switching.runMono (tail);

    // All four algorithms run all the time, so the blend is a plain linear crossfade.
    for (size_t i = 0; i < 1200; ++i)
    {
        // 20 ms are 960 samples: the first sample already has a weight of 1/960, index 479 has
        // 0.5, and index 959 is all tremolo. The 240 samples after it show that the blend stays
        // there.
        const auto w = std::min (1.0f, (float) (i + 1) / 960.0f);
        ASSERT_NEAR (mixed[i], a[i] * (1.0f - w) + b[i] * w, 1.0e-5f) << i;
    }
}

TEST (ModulationEngine, TremoloFollowsItsDepthRateAndWaveOnAChordAndAVoiceAndNeverBoosts)
{
    const struct { const char* material; std::vector<float> signal; float depth, wave; } cases[] {
        { "guitar chord", TestMaterial::guitarChord (rate, 4.0), 100.0f, 0.0f },
        { "guitar chord", TestMaterial::guitarChord (rate, 4.0), 50.0f, 0.0f },
        { "voice", TestMaterial::voiceTone (rate, 4.0), 80.0f, 0.0f },
        { "voice", TestMaterial::voiceTone (rate, 4.0), 80.0f, 1.0f },
    };

    for (const auto& c : cases)
    {
        Rig rig (rate, { { Modulation::algorithmIndex, 3.0f }, { Modulation::mixIndex, 100.0f }, { Modulation::depthIndex, c.depth },
                         { Modulation::rateHzIndex, 4.0f }, { Modulation::stereoDegIndex, 0.0f }, { Modulation::waveIndex, c.wave } });
        const auto out = rig.runMono (c.signal);

        for (size_t i = 0; i < out.size(); ++i)
            ASSERT_LE (std::abs (out[i]), std::abs (c.signal[i]) * (1.0f + 1.0e-6f)) << i;

        // The gain curve over 2 ms windows: its depth and rate as a listener hears them.
        const auto curve = TestMaterial::gainCurve (c.signal, out, 96);
        // The curve has one value per 96 samples, 500 a second; the first ten, 20 ms, are skipped
        // as start-up. A depth of 80 % should give a low of 0.2 against a high of 1.
        const auto [low, high] = std::minmax_element (curve.begin() + 10, curve.end());
        const auto measuredDepth = 100.0 * (1.0 - *low / *high);
        const auto measuredRate = TestMaterial::cyclesPerSecond (curve, rate / 96.0);
        std::printf ("tremolo (%s) on a %s: depth %.0f %% set, %.1f %% measured (gain %.3f .. %.3f); rate 4 Hz set, %.3f Hz measured\n",
                     c.wave > 0.5f ? "triangle" : "sine", c.material, c.depth, measuredDepth, *low, *high, measuredRate);

        EXPECT_NEAR (measuredDepth, c.depth, 2.0) << c.material;
        EXPECT_NEAR (*high, 1.0, 0.005) << c.material;
        EXPECT_NEAR (measuredRate, 4.0, 0.02) << c.material;
    }
}

TEST (ModulationEngine, ChorusDelaySweepsAroundItsCenterAtTheRate)
{
    // Chorus only (mix 100), center 15 ms, depth 30 %: the wet tap swings 15 +- 2.4 ms at 0.5 Hz.
    Rig rig (rate, { { Modulation::mixIndex, 100.0f } });
    const auto chord = TestMaterial::guitarChord (rate, 6.0, 1.0);
    const auto out = rig.runMono (chord);

    std::vector<double> delaysMs;
    const size_t window = 1200;

    // Each 25 ms window of the output is matched against the input at delays of 400 to 1000
    // samples, 8.3 to 20.8 ms, which leaves room around the expected 12.6 to 17.4 ms. Starting at
    // 4800 leaves enough input to look back to, and steps of 480 samples give 100 delay values a
    // second.
    for (size_t start = 4800; start + window < out.size(); start += 480)
        delaysMs.push_back (TestMaterial::correlationLag (chord, out, start, window, 400, 1000) / rate * 1000.0);

    const auto [low, high] = std::minmax_element (delaysMs.begin(), delaysMs.end());
    const auto measuredRate = TestMaterial::cyclesPerSecond (delaysMs, rate / 480.0);
    std::printf ("chorus on a guitar chord: delay %.2f .. %.2f ms measured (15 +- 2.4 set), sweep %.3f Hz (0.5 set)\n",
                 *low, *high, measuredRate);

    EXPECT_NEAR (*low, 12.6, 0.15);
    EXPECT_NEAR (*high, 17.4, 0.15);
    EXPECT_NEAR (measuredRate, 0.5, 0.02);
}

TEST (ModulationEngine, PhaserNotchesFallWhereSixAllpassStagesCancelTheDryPath)
{
    // Depth 0 holds the break frequency at the center; mix 50 sums dry and allpassed halves, which
    // cancel where the six stages turn the phase by 180 or 540 degrees.
    for (const auto center : { 400.0f, 800.0f, 1600.0f })
    {
        // A stage turns the phase by twice an arctangent, so six reach k half turns where that
        // arctangent is k * pi / 12; an odd k cancels the dry path. The tangents account for the
        // frequency warping of the digital filter. For an 800 Hz center, k = 1, 3 and 5 give about
        // 215, 800 and 2951 Hz.
        const auto predicted = [center] (int k)
        {
            return rate / Frame::pi * std::atan (std::tan (Frame::pi * center / rate) * std::tan (k * Frame::pi / 12.0));
        };

        // A scan of steady sines, refined around each minimum.
        std::vector<double> frequencies, levels;
        // Steps of 2 % explain the 2.5 % tolerance below: a notch is found only to the nearest
        // frequency of this grid.
        for (double hz = 40.0; hz < 16000.0; hz *= 1.02)
        {
            Rig rig (rate, { { Modulation::algorithmIndex, 2.0f }, { Modulation::depthIndex, 0.0f }, { Modulation::mixIndex, 50.0f },
                             { Modulation::phaserCenterHzIndex, center } });
            frequencies.push_back (hz);
            levels.push_back (sineGainDb (rig, hz));
        }

        std::vector<double> notches;
        // A notch is a local minimum below -20 dB, which leaves out shallow ripples. The strict
        // comparison on the left and the loose one on the right count two equal neighbours once.
        for (size_t i = 1; i + 1 < levels.size(); ++i)
            if (levels[i] < levels[i - 1] && levels[i] <= levels[i + 1] && levels[i] < -20.0)
                notches.push_back (frequencies[i]);

        ASSERT_EQ (notches.size(), 3u) << center;

        for (size_t n = 0; n < notches.size(); ++n)
        {
            const auto expected = predicted (1 + 2 * (int) n);
            std::printf ("phaser at %.0f Hz: notch %zu at %.0f Hz measured, %.0f Hz for six stages\n", center, n + 1, notches[n], expected);
            EXPECT_NEAR (notches[n] / expected, 1.0, 0.025) << center << " notch " << n;
        }
    }
}

TEST (ModulationEngine, PhaserSweepsTwoOctavesEitherSideAndStaysBelowFourTenthsOfTheRate)
{
    Rig full (rate, { { Modulation::algorithmIndex, 2.0f }, { Modulation::depthIndex, 100.0f }, { Modulation::mixIndex, 100.0f },
                      { Modulation::rateHzIndex, 1.0f } });
    float low = 1.0e9f, high = 0.0f;

    // 100 blocks of 480 samples are one second, a whole LFO cycle at 1 Hz, read every 10 ms. Full
    // depth should reach from 800 / 4 to 800 * 4 Hz.
    for (int block = 0; block < 100; ++block)
    {
        full.runMono (std::vector<float> (480, 0.1f));
        low = std::min (low, full.engine.getPhaserFrequency (0));
        high = std::max (high, full.engine.getPhaserFrequency (0));
    }

    std::printf ("phaser break frequency at full depth: %.0f .. %.0f Hz (800 Hz center)\n", low, high);
    EXPECT_NEAR (low, 200.0f, 2.0f);
    EXPECT_NEAR (high, 3200.0f, 30.0f);

    Rig slow (8000.0, { { Modulation::algorithmIndex, 2.0f }, { Modulation::depthIndex, 0.0f }, { Modulation::mixIndex, 100.0f } });
    // 4000 Hz is asked for, but the frequency is held at 0.4 * 8000 = 3200. The run of 0.1 s gives
    // a center changed after prepare time to arrive.
    slow.set (Modulation::phaserCenterHzIndex, 4000.0f);
    slow.runMono (std::vector<float> (800, 0.1f));
    EXPECT_NEAR (slow.engine.getPhaserFrequency (0), 3200.0f, 0.01f);
}

TEST (ModulationEngine, TheShortestFlangerStillReadsAtLeastOneSampleBack)
{
    for (const auto sampleRate : { 8000.0, 48000.0 })
    {
        // 0.1 ms is 4.8 samples at 48 kHz but only 0.8 at 8 kHz, so at the low rate the engine has
        // to keep the delay from getting too short.
        Rig rig (sampleRate, { { Modulation::algorithmIndex, 1.0f }, { Modulation::flangerCenterMsIndex, 0.1f },
                               { Modulation::depthIndex, 100.0f }, { Modulation::mixIndex, 100.0f } });

        // An impulse: the wet path never answers in the sample it arrives, but soon after.
        std::vector<float> impulse (4000, 0.0f);
        impulse[0] = 1.0f;
        const auto out = rig.runMono (impulse);
        // Exactly 0 at full mix: a line read at the sample just written would let the impulse
        // straight through.
        EXPECT_EQ (out[0], 0.0f) << sampleRate;
        float early = 0.0f;
        for (size_t i = 1; i < 16; ++i)
            early += std::abs (out[i]);
        EXPECT_GT (early, 0.5f) << sampleRate;
        EXPECT_GE (rig.engine.getFlangerDelayMs (0) * sampleRate * 0.001, 0.5) << sampleRate;
    }
}

TEST (ModulationEngine, FlangerFeedbackStaysBoundedAtNinetyPercentEitherSign)
{
    // A plain loop with a gain of 0.9 can raise a resonant tone up to tenfold, 1 / (1 - 0.9),
    // which would take a peak of 0.5 to 5; the chord has to stay below 2. The sign decides which
    // frequencies resonate, so both are tried.
    for (const auto feedback : { 90.0f, -90.0f })
    {
        Rig rig (rate, { { Modulation::algorithmIndex, 1.0f }, { Modulation::flangerFeedbackIndex, feedback },
                         { Modulation::depthIndex, 100.0f }, { Modulation::mixIndex, 100.0f }, { Modulation::flangerCenterMsIndex, 10.0f } });
        const auto out = rig.runMono (TestMaterial::guitarChord (rate, 2.0));
        float peak = 0.0f;
        for (auto v : out)
            peak = std::max (peak, std::abs (v));

        std::printf ("flanger at %+.0f %% feedback on a chord peaking at 0.5: output peak %.3f\n", feedback, peak);
        EXPECT_LT (peak, 2.0f);
    }
}

TEST (ModulationEngine, LfoShapesAreSineTriangleAndTheMorphBetween)
{
    // Phases count in cycles and wrap: 1.25 equals 0.25, and -0.25 equals 0.75. A wave value of
    // 0.5 gives the mean of both shapes, at phase 0.125 (0.7071 + 0.5) / 2 = 0.6036.
    const struct { double phase; float sine, triangle; } cases[] {
        { 0.0, 0.0f, 0.0f }, { 0.125, 0.70710678f, 0.5f }, { 0.25, 1.0f, 1.0f }, { 0.5, 0.0f, 0.0f },
        { 0.75, -1.0f, -1.0f }, { 1.25, 1.0f, 1.0f }, { -0.25, -1.0f, -1.0f },
    };

    for (const auto& c : cases)
    {
        EXPECT_NEAR (ModulationEngine::lfoShape (c.phase, 0.0f), c.sine, 2.0e-7f) << c.phase;
        EXPECT_NEAR (ModulationEngine::lfoShape (c.phase, 1.0f), c.triangle, 1.0e-7f) << c.phase;
        EXPECT_NEAR (ModulationEngine::lfoShape (c.phase, 0.5f), 0.5f * (c.sine + c.triangle), 2.0e-7f) << c.phase;
    }
}

TEST (ModulationEngine, StereoOffsetSetsTheRightLfosPhase)
{
    for (const auto waveValue : { 0.0f, 1.0f })
    {
        for (const auto degrees : { 0.0f, 180.0f })
        {
            Rig rig (rate, { { Modulation::waveIndex, waveValue }, { Modulation::stereoDegIndex, degrees }, { Modulation::rateHzIndex, 3.0f } });
            rig.bus->editorOpen = 1;
            auto channels = stereo (std::vector<float> (4800, 0.1f), std::vector<float> (4800, 0.1f));
            rig.run (channels);
            ASSERT_EQ (rig.records.size(), 4800u);

            // Half a cycle turns both the sine and the triangle upside down, so at 180 degrees the
            // right value is minus the left one; the tolerance covers rounding.
            for (const auto& r : rig.records)
                ASSERT_NEAR (r[5], degrees == 0.0f ? r[4] : -r[4], 3.0e-7f) << waveValue << " " << degrees;
        }
    }
}

TEST (ModulationEngine, MonoProcessingRecordsTheLeftValuesInTheRightFields)
{
    Rig rig (rate, { { Modulation::mixIndex, 50.0f } });
    rig.bus->editorOpen = 1;
    const auto out = rig.runMono (TestMaterial::voiceTone (rate, 0.05));

    ASSERT_EQ (rig.records.size(), out.size());
    for (size_t i = 0; i < out.size(); ++i)
    {
        const auto& r = rig.records[i];
        ASSERT_EQ (r[0], out[i]);
        ASSERT_EQ (r[1], r[0]);
        ASSERT_EQ (r[3], r[2]);
        ASSERT_EQ (r[5], r[4]);
    }

    // The records copy left into right, but the peaks do not: peaks[1] stays 0 for a mono signal.
    EXPECT_EQ (rig.bus->peaks[1].load(), 0.0f);
    EXPECT_GT (rig.bus->peaks[2].load(), 0.0f);
}

TEST (ModulationEngine, SyncFollowsTheHostsBarGridAndHoldsWhileStopped)
{
    // Division 2 is one beat per cycle, so 120 BPM gives 2 Hz and the position 10.25 a phase of
    // 0.25.
    Rig rig (rate, { { Modulation::syncIndex, 1.0f }, { Modulation::divisionIndex, 2.0f } });
    rig.transport = { .bpm = 120.0, .ppqPosition = 10.25, .bpmValid = true, .ppqValid = true, .isPlaying = true };

    // A block of zero samples shows where the block starts.
    rig.runMono ({});
    EXPECT_NEAR (rig.engine.getLfoPhase(), 0.25, 1.0e-12);
    EXPECT_FLOAT_EQ (rig.bus->lfoRateHz.load(), 2.0f);
    EXPECT_EQ (rig.bus->syncStatus.load(), Modulation::positionSync);

    // One cycle per half second: 6000 samples are a quarter cycle.
    rig.runMono (std::vector<float> (6000, 0.0f), 6000);
    EXPECT_NEAR (rig.engine.getLfoPhase(), 0.5, 1.0e-9);

    // Stopped at the same position: the phase stays where the position puts it.
    rig.transport.isPlaying = false;
    // Ten blocks in a row get the same position and end at 0.25, so the phase does not creep on
    // while the host stands still.
    rig.runMono (std::vector<float> (4800, 0.0f));
    EXPECT_NEAR (rig.engine.getLfoPhase(), 0.25, 1.0e-12);
    EXPECT_EQ (rig.bus->syncStatus.load(), Modulation::positionSync);
}

TEST (ModulationEngine, SyncStatusAndRateFollowWhatTheHostGives)
{
    // Without a position the phase runs on from 0: at 90 BPM, 1.5 Hz for 0.125 s makes 0.1875.
    // Cases that leave bpmValid unset fall back to 120 BPM whatever bpm holds, so 1200 gives the
    // same 2 Hz as an empty transport.
    const struct
    {
        Frame::TransportInfo transport;
        int status;
        float rateHz;
        double phaseAfter; // after 6000 samples from phase 0
    } cases[] {
        { { .bpm = 90.0, .bpmValid = true }, Modulation::tempoOnly, 1.5f, 0.1875 },
        { {}, Modulation::tempoFallback, 2.0f, 0.25 },
        { { .bpm = 1200.0 }, Modulation::tempoFallback, 2.0f, 0.25 }, // what the reader leaves of 1200 BPM
        { { .bpm = 120.0, .quarterNotesPerBar = 3.0, .bpmValid = true }, Modulation::tempoOnly, 2.0f, 0.25 },
    };

    for (const auto& c : cases)
    {
        Rig rig (rate, { { Modulation::syncIndex, 1.0f } });
        rig.transport = c.transport;
        rig.runMono (std::vector<float> (6000, 0.0f), 6000);
        EXPECT_EQ (rig.bus->syncStatus.load(), c.status) << c.transport.bpm;
        EXPECT_FLOAT_EQ (rig.bus->lfoRateHz.load(), c.rateHz) << c.transport.bpm;
        EXPECT_NEAR (rig.engine.getLfoPhase(), c.phaseAfter, 1.0e-9) << c.transport.bpm;
    }

    // Free running reports the ramped rate and status 0.
    Rig free (rate, { { Modulation::rateHzIndex, 3.25f } });
    free.runMono (std::vector<float> (480, 0.0f));
    EXPECT_EQ (free.bus->syncStatus.load(), Modulation::freeRunning);
    EXPECT_FLOAT_EQ (free.bus->lfoRateHz.load(), 3.25f);

    // A bar-long division follows the host's bar: 1 bar of 3/4 at 120 BPM is 1.5 s.
    EXPECT_EQ (Modulation::beatsPerCycle (4, 3.0), 3.0);
    EXPECT_EQ (Modulation::beatsPerCycle (7, 4.0), 32.0);
    EXPECT_EQ (Modulation::beatsPerCycle (5, 100.0), 64.0);
    EXPECT_EQ (Modulation::beatsPerCycle (0, std::numeric_limits<double>::quiet_NaN()), 0.25);
}

TEST (ModulationEngine, TailsFollowEachAlgorithmsLongestPath)
{
    using namespace Modulation;
    auto flangerAtMost = defaultValues();
    flangerAtMost[algorithmIndex] = 1.0f;
    flangerAtMost[flangerCenterMsIndex] = 10.0f;
    flangerAtMost[depthIndex] = 100.0f;
    flangerAtMost[flangerFeedbackIndex] = 90.0f;
    flangerAtMost[mixIndex] = 100.0f;

    auto phaserAtMost = defaultValues();
    phaserAtMost[algorithmIndex] = 2.0f;
    phaserAtMost[phaserCenterHzIndex] = 80.0f;
    phaserAtMost[depthIndex] = 100.0f;
    phaserAtMost[phaserFeedbackIndex] = -90.0f;
    phaserAtMost[mixIndex] = 100.0f;

    // Built from the preset whose own tail is 0.1139 s, so the expected 0.02 s shows that bypass
    // leaves only the shortest tail in the table.
    auto bypassed = modulationPresetValues (3);
    bypassed[bypassIndex] = 1.0f;

    // Each expected tail to the digits it is known to, so within half a unit of its last digit.
    const struct { const char* name; ParameterSnapshot values; double seconds, within; } cases[] {
        { "defaults", defaultValues(), 0.02, 1.0e-12 },
        { "Gentle Chorus", modulationPresetValues (2), 0.0374, 0.00005 },
        { "Jet Flange", modulationPresetValues (3), 0.1139, 0.00005 },
        { "Slow Phaser", modulationPresetValues (4), 0.1513, 0.00005 },
        { "Tempo Tremolo", modulationPresetValues (5), 0.02, 1.0e-12 },
        { "flanger 10 ms, 100 %, 90 %", flangerAtMost, 1.37, 0.005 },
        { "phaser 80 Hz, 100 %, -90 %", phaserAtMost, 11.51, 0.005 },
        { "bypassed", bypassed, 0.02, 1.0e-12 },
    };

    for (const auto& c : cases)
        EXPECT_NEAR (ModulationEngine::tailSeconds (c.values), c.seconds, c.within) << c.name;
}

TEST (ModulationEngine, BlockSizesChangeNoSampleWhateverTheFeedbackAndDelay)
{
    using namespace Modulation;
    // 0.1 ms is under five samples, shorter than all the block sizes below but the first, so
    // fed-back samples have to be read in the same block that wrote them. Reading the line a whole
    // block at a time would change the result.
    auto shortestFlanger = modulationPresetValues (3);
    shortestFlanger[flangerCenterMsIndex] = 0.1f;
    shortestFlanger[flangerFeedbackIndex] = -90.0f;
    shortestFlanger[depthIndex] = 100.0f;

    auto phaserFeedback = modulationPresetValues (4);
    phaserFeedback[phaserFeedbackIndex] = 90.0f;
    phaserFeedback[depthIndex] = 100.0f;

    auto shortestChorus = modulationPresetValues (2);
    shortestChorus[chorusCenterMsIndex] = 5.0f;
    shortestChorus[depthIndex] = 100.0f;
    shortestChorus[rateHzIndex] = 10.0f;

    const struct { const char* name; ParameterSnapshot values; } cases[] {
        { "Jet Flange", modulationPresetValues (3) }, { "flanger at 0.1 ms, -90 %", shortestFlanger },
        { "phaser at 90 %", phaserFeedback }, { "chorus at 5 ms, full depth", shortestChorus },
    };

    const auto chord = TestMaterial::guitarChord (rate, 0.5);
    const auto voice = TestMaterial::voiceTone (rate, 0.5);

    for (const auto& c : cases)
    {
        std::vector<std::vector<float>> reference;

        for (const auto blockSize : { 1, 7, 64, 333, 512 })
        {
            Rig rig;
            rig.snapshot = c.values;
            // The rig was prepared with the defaults, so the reset puts the case's values in
            // place; otherwise the first samples would hold the move from the defaults.
            rig.engine.reset (rig.snapshot);
            auto channels = stereo (chord, voice);
            rig.run (channels, blockSize);

            // Blocks of one sample come first and set the reference, which the larger sizes must
            // match exactly.
            if (reference.empty())
                reference = channels;
            else
                ASSERT_EQ (channels, reference) << c.name << ", blocks of " << blockSize;
        }
    }
}
