/*
 * Feeds the doubler's engine synthetic signals and measures what comes out: pitch by zero
 * crossings, delay by correlation lag, width by mid and side energy. A Rig owns one engine, its
 * analysis bus and a parameter snapshot; tests change the snapshot between runs, and the engine
 * keeps its state from one run to the next. Audio is overwritten in place and the meter values are
 * read beside it, so measured and published figures can be compared. Several tests compare two
 * rigs fed alike, which relies on equal input and settings giving equal output.
 */
#include "InstrumentMaterial.h"
#include "effects/timebased/doubler/DoublerEngine.h"

#include "EngineBlocks.h"
#include "Signals.h"
#include "frame/dsp/Decibels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <limits>
#include <memory>
#include <numbers>
#include <vector>

using Doubler::DoublerEngine;

namespace
{
constexpr double rate = 48000.0;

/** An engine with its bus, fed in blocks, collecting the bus's meter records. */
struct Rig
{
    DoublerEngine engine;
    std::unique_ptr<Frame::AnalysisBus> bus = std::make_unique<Frame::AnalysisBus>();
    Doubler::ParameterSnapshot snapshot = Doubler::defaultValues();
    bool hostBypassed = false;
    std::vector<Frame::AnalysisBus::ScopeRecord> records;

    // Writes the settings over the defaults in list order, so a later entry for the same index
    // wins. A change made to the snapshot afterwards reaches the engine with the next block
    // processed.
    explicit Rig (const std::vector<std::pair<int, float>>& settings = {}, double sampleRate = rate)
    {
        for (const auto& [index, value] : settings)
            snapshot[(size_t) index] = value;

        bus->editorOpen = 1;
        engine.prepare (sampleRate, snapshot);
    }

    void set (int index, float value) { snapshot[(size_t) index] = value; }

    /** Processes the channels in blocks; outputs as many as given unless told. */
    void run (std::vector<std::vector<float>>& channels, int blockSize = 512, int inputs = -1, int outputs = -1)
    {
        // A negative count stands for the number of channels given. Mono to stereo needs both
        // numbers: one input, but two buffers to write to.
        inputs = inputs < 0 ? (int) channels.size() : inputs;
        outputs = outputs < 0 ? (int) channels.size() : outputs;

        TestSupport::inBlocks (channels, blockSize, [&] (float** pointers, int, int n) {
            engine.process (pointers, inputs, outputs, n, snapshot, *bus, hostBypassed);
            bus->scope.drain ([this] (const auto& record) { records.push_back (record); });
        });
    }

    /** A mono signal through both lines to two outputs. */
    std::vector<std::vector<float>> runMonoToStereo (const std::vector<float>& signal, int blockSize = 512)
    {
        // The second channel is only there to receive output, since the engine is told of one
        // input. The signal is copied, so the caller's vector stays usable as the dry reference.
        std::vector<std::vector<float>> channels { signal, std::vector<float> (signal.size(), 0.0f) };
        run (channels, blockSize, 1, 2);
        return channels;
    }
};

/** Each voice alone on its own side and heard alone: left is voice A, right voice B. */
std::vector<std::pair<int, float>> voicesApart (float detune, float driftRate, float delayA = 18.0f, float delayB = 27.0f)
{
    // Audition leaves the dry signal out and the hard pans keep the voices from mixing, so each
    // output can be measured as one delay. The mix needs no setting, as it has no bearing under
    // audition.
    return { { Doubler::auditionIndex, 1.0f }, { Doubler::panAIndex, -100.0f }, { Doubler::panBIndex, 100.0f },
                 { Doubler::levelAIndex, 0.0f }, { Doubler::levelBIndex, 0.0f }, { Doubler::toneIndex, 100.0f },
                 { Doubler::detuneIndex, detune }, { Doubler::driftRateIndex, driftRate },
                 { Doubler::delayAIndex, delayA }, { Doubler::delayBIndex, delayB } };
}

/** The largest deviation in cents of a sine's pitch from its frequency, by zero crossings. */
double largestPitchDeviation (const std::vector<float>& out, double hz, double from = 0.2)
{
    // Measuring starts at sample 9600, after both delays have filled. With no measurement at all
    // the result is 0, which meets any upper bound, so a caller expecting drift needs a lower
    // bound too.
    double worst = 0.0;
    for (const auto& [time, measured] : TestMaterial::zeroCrossingFrequency (out, rate, 10, (size_t) (from * rate)))
        worst = std::max (worst, std::abs (TestMaterial::cents (measured, hz)));
    return worst;
}
}

TEST (DoublerEngine, LinesFollowTheRateAndAnUnpreparedEngineLeavesAudioAlone)
{
    DoublerEngine unprepared;
    auto signal = TestMaterial::voiceTone (rate, 0.02);
    const auto original = signal;
    float* pointers[1] { signal.data() };
    auto bus = std::make_unique<Frame::AnalysisBus>();
    unprepared.process (pointers, 1, 1, (int) signal.size(), Doubler::defaultValues(), *bus, false);
    EXPECT_EQ (signal, original);

    // The lengths are a tenth of a second plus 8 samples: 4800 + 8, 4410 + 8 and 800 + 8.
    for (const auto& [sampleRate, length] : { std::pair { 48000.0, 4808 }, std::pair { 44100.0, 4418 }, std::pair { 8000.0, 808 } })
    {
        DoublerEngine engine;
        engine.prepare (sampleRate, Doubler::defaultValues());
        EXPECT_EQ (engine.getLineLength(), length) << sampleRate;
    }
}

TEST (DoublerEngine, DriftDepthsFollowTheDetuneTheRateAndTheRoomTheDelayLeaves)
{
    // Defaults: voice A swings 0.918 ms deep, 0.826 ms at its peak, for at most 4 cents.
    const auto depth = DoublerEngine::driftDepthSeconds (0, 18.0, 4.0f, 0.4f);
    // Pitch bends by the slope of the delay: 4 cents allow a slope of 1 - 2^(-4/1200) = 0.00231,
    // which at 0.4 Hz takes a depth of 0.00231 / (2 pi * 0.4) = 0.918 ms.
    EXPECT_NEAR (depth * 1000.0, 0.918, 0.0005);
    const auto& a = DoublerEngine::driftShapes[0];
    // The excursion peaks at 1 + amplitude, while the division by 1 + amplitude * ratio holds the
    // steepest slope to the detune. For voice A the quotient is 0.9, and 0.918 * 0.9 = 0.826 ms.
    EXPECT_NEAR (depth * 1000.0 * (1.0 + a.amplitude) / (1.0 + a.amplitude * a.ratio), 0.826, 0.0005);
    EXPECT_NEAR (DoublerEngine::largestDeviationCents (0, 18.0, 4.0f, 0.4f), 4.0, 0.001);

    // 5 ms and 15 cents: the room (4.45 ms) holds the pitch depth at 0.4 Hz (3.43 ms), not at 0.05 Hz.
    EXPECT_NEAR (DoublerEngine::driftDepthSeconds (0, 5.0, 15.0f, 0.4f) * 1000.0, 3.43, 0.005);
    EXPECT_NEAR (DoublerEngine::largestDeviationCents (0, 5.0, 15.0f, 0.4f), 15.0, 0.001);
    // At 15 cents the slope is 0.00863, which at 0.05 Hz would take 27.5 ms of depth. Only 4.45 ms
    // fit, so the reachable deviation shrinks in proportion: 15 * 4.45 / 27.5 = 2.4 cents.
    EXPECT_NEAR (DoublerEngine::driftDepthSeconds (0, 5.0, 15.0f, 0.05f) * 1000.0, 4.45, 0.005);
    EXPECT_NEAR (DoublerEngine::largestDeviationCents (0, 5.0, 15.0f, 0.05f), 2.4, 0.05);

    EXPECT_EQ (DoublerEngine::driftDepthSeconds (1, 27.0, 0.0f, 0.4f), 0.0);
}

TEST (DoublerEngine, VoicePitchesMeasuredOnASineStayWithinTheDetune)
{
    // Zero crossings of a 1 kHz sine through each voice, against what the engine publishes.
    const struct { float detune, rate, delayA; double seconds, reachesAtLeast; } cases[] {
        { 4.0f, 0.4f, 18.0f, 30.0, 3.5 },
        { 15.0f, 0.4f, 5.0f, 30.0, 13.0 },
        { 15.0f, 0.05f, 5.0f, 45.0, 1.8 },
        { 0.0f, 0.4f, 18.0f, 2.0, 0.0 },
    };

    // The lengths follow the drift: 30 s hold 12 cycles at 0.4 Hz, 45 s hold 2.25 at 0.05 Hz. The
    // required reach sits a little under what the settings allow, for instance 1.8 of 2.4 cents.
    for (const auto& c : cases)
    {
        Rig rig (voicesApart (c.detune, c.rate, c.delayA));
        const auto sine = TestMaterial::sine (rate, c.seconds, 1000.0, 0.5f);
        const auto out = rig.runMonoToStereo (sine);

        const auto measuredA = largestPitchDeviation (out[0], 1000.0);
        const auto measuredB = largestPitchDeviation (out[1], 1000.0);
        double publishedA = 0.0;
        // Element 0 of a record is voice A's pitch offset in cents; the sign is dropped because
        // the measurement keeps only magnitudes.
        for (const auto& r : rig.records)
            publishedA = std::max (publishedA, (double) std::abs (r[0]));

        const auto bound = DoublerEngine::largestDeviationCents (0, c.delayA, c.detune, c.rate);
        std::printf ("doubler voice A at %.0f ms, %.0f cents, %.2f Hz over %.0f s: %.2f cents measured by zero crossings, "
                     "%.2f published, %.2f reachable (voice B %.2f measured)\n",
                     c.delayA, c.detune, c.rate, c.seconds, measuredA, publishedA, bound, measuredB);

        EXPECT_LE (measuredA, c.detune + 0.15) << c.detune;
        EXPECT_LE (measuredB, c.detune + 0.15) << c.detune;
        // Tighter than the detune where the delay leaves little room: 2.4 cents against 15 in the
        // third case. The extra 0.15 cents allow for measuring error.
        EXPECT_LE (measuredA, bound + 0.15) << c.detune;
        EXPECT_GE (measuredA, c.reachesAtLeast) << c.detune;
        EXPECT_NEAR (publishedA, measuredA, 0.25) << c.detune;
    }
}

TEST (DoublerEngine, VoiceDelaysMeasuredOnAVoiceSitAroundTheirSettings)
{
    Rig rig (voicesApart (4.0f, 0.4f));
    const auto voice = TestMaterial::voiceTone (rate, 6.0, 150.0);
    const auto out = rig.runMonoToStereo (voice);

    for (int side = 0; side < 2; ++side)
    {
        const auto setMs = side == 0 ? 18.0 : 27.0;
        double low = 1.0e9, high = 0.0;

        // Each window is 50 ms, a fiftieth of a drift cycle at 0.4 Hz, so the delay hardly moves
        // within one. The spread over all windows then shows the swing, which the last check
        // needs: a still voice would pass the other two.
        for (size_t start = 9600; start + 2400 < voice.size(); start += 2400)
        {
            // The search covers 2 ms either side of the setting, lags 768 to 960 for voice A and
            // 1200 to 1392 for voice B. At 48 samples per millisecond, the division turns the lag
            // back into time.
            const auto lag = TestMaterial::correlationLag (voice, out[(size_t) side], start, 2400,
                                                           (int) ((setMs - 2.0) * 48.0), (int) ((setMs + 2.0) * 48.0)) / 48.0;
            low = std::min (low, lag);
            high = std::max (high, lag);
        }

        std::printf ("doubler voice %c on a voice-like tone: delay %.2f .. %.2f ms measured (%.0f ms set, at most +-%.2f ms drift)\n",
                     side == 0 ? 'A' : 'B', low, high, setMs,
                     1000.0 * DoublerEngine::driftDepthSeconds (side, setMs, 4.0f, 0.4f));
        EXPECT_GT (low, setMs - 1.0);
        EXPECT_LT (high, setMs + 1.0);
        EXPECT_GT (high - low, 0.3);
    }
}

TEST (DoublerEngine, DefaultsWidenAMonoVoiceAndKeepPublishedOffsetsWithinTheDetune)
{
    // The stereo image of a mono voice: at the defaults (30 % voices) and the voices alone.
    const auto voice = TestMaterial::voiceTone (rate, 4.0);
    double widthAtDefaults = 0.0;

    // The order counts: the pass at the defaults stores its side level, and the pass with the
    // voices alone is judged against it.
    for (const auto audition : { 0.0f, 1.0f })
    {
        Rig rig ({ { Doubler::auditionIndex, audition } });
        const auto out = rig.runMonoToStereo (voice);

        const auto correlation = TestMaterial::correlation (out[0], out[1], 9600);
        double mid = 0.0, side = 0.0;
        for (size_t i = 9600; i < voice.size(); ++i)
        {
            // Mid is (L + R) / 2 and side (L - R) / 2, so their squares carry the factor 0.25. In
            // the ratio below, fewer decibels mean a wider image.
            mid += 0.25 * std::pow ((double) out[0][i] + out[1][i], 2.0);
            side += 0.25 * std::pow ((double) out[0][i] - out[1][i], 2.0);
        }

        const auto sideBelowMid = 10.0 * std::log10 (mid / side);
        std::printf ("doubler on a mono voice-like tone, %s: L/R correlation %.3f (published %.3f for the last 100 ms), "
                     "side %.1f dB below mid\n",
                     audition > 0.5f ? "voices alone" : "defaults", correlation, rig.bus->values[2].load(), sideBelowMid);

        // Four seconds are 192000 samples, or 40 whole spans of 4800, so the last published span
        // is exactly the final tenth of a second.
        EXPECT_NEAR (rig.bus->values[2].load(), TestMaterial::correlation (out[0], out[1], voice.size() - 4800), 1.0e-5);

        if (audition > 0.5f)
        {
            EXPECT_LT (correlation, 0.6);
            EXPECT_LT (sideBelowMid, widthAtDefaults - 10.0);
        }
        else
        {
            EXPECT_LT (correlation, 0.999);
            widthAtDefaults = sideBelowMid;

            // Keeps the loop below from passing on an empty list.
            ASSERT_GT (rig.records.size(), 700u);
            for (const auto& r : rig.records)
            {
                ASSERT_LE (std::abs (r[0]), 4.001f);
                ASSERT_LE (std::abs (r[1]), 4.001f);
                ASSERT_NEAR (r[2], 18.0f, 0.83f);
                ASSERT_NEAR (r[3], 27.0f, 1.0f);
            }
        }
    }
}

TEST (DoublerEngine, WithoutDetuneBothVoicesAreStaticDelays)
{
    Rig rig (voicesApart (0.0f, 0.4f));
    std::vector<float> impulse (4800, 0.0f);
    // 18 ms are 864 samples and 27 ms 1296, so the pulse is due at 964 on the left and 1396 on the
    // right. The sample before each must still be silent.
    impulse[100] = 1.0f;
    const auto out = rig.runMonoToStereo (impulse);

    // 18 and 27 ms are whole samples: each voice's impulse starts exactly there (through the tone filter).
    EXPECT_NEAR (out[0][100 + 863], 0.0f, 1.0e-9f);
    EXPECT_GT (out[0][100 + 864], 0.4f);
    EXPECT_NEAR (out[1][100 + 1295], 0.0f, 1.0e-9f);
    EXPECT_GT (out[1][100 + 1296], 0.4f);

    for (const auto& r : rig.records)
    {
        ASSERT_EQ (r[0], 0.0f);
        ASSERT_EQ (r[1], 0.0f);
    }
}

TEST (DoublerEngine, AMonoOutputSumsBothChannelsEqualPowerAndCorrelatesFully)
{
    const std::vector<std::pair<int, float>> wetOnly { { Doubler::auditionIndex, 1.0f } };
    // Each layout needs a rig of its own, because a run moves the drift on. Both start from the
    // same phases, so their outputs can be compared sample by sample.
    Rig stereoRig (wetOnly), monoRig (wetOnly);
    const auto chord = TestMaterial::guitarChord (rate, 1.0);
    const auto stereoOut = stereoRig.runMonoToStereo (chord);

    std::vector<std::vector<float>> mono { chord };
    monoRig.run (mono, 512, 1, 1);

    for (size_t i = 0; i < chord.size(); ++i)
        ASSERT_NEAR (mono[0][i], 0.70710678f * (stereoOut[0][i] + stereoOut[1][i]), 1.0e-6f) << i;

    EXPECT_FLOAT_EQ (monoRig.bus->values[2].load(), 1.0f);
}

TEST (DoublerEngine, ADelayChangeCrossfadesTheTwoTapsOverTwentyMilliseconds)
{
    Rig rig (voicesApart (0.0f, 0.4f));
    const auto chord = TestMaterial::guitarChord (rate, 1.0);
    const std::vector<float> head (chord.begin(), chord.begin() + 24000), tail (chord.begin() + 24000, chord.end());
    rig.runMonoToStereo (head);

    Rig at30 (voicesApart (0.0f, 0.4f, 30.0f));
    at30.runMonoToStereo (head);

    rig.set (Doubler::delayAIndex, 30.0f);
    auto out = rig.runMonoToStereo (std::vector<float> (tail.begin(), tail.begin() + 480));
    // 480 samples are half of the 960 that make 20 ms, so the fade stands at 0.5. The old delay
    // stays current until the fade reaches 1, when 30 takes its place.
    EXPECT_NEAR (rig.engine.getVoice (0).fade, 0.5, 1.0e-9);
    EXPECT_EQ (rig.engine.getVoice (0).currentDelay, 18.0);

    out = rig.runMonoToStereo (std::vector<float> (tail.begin() + 480, tail.begin() + 960));
    EXPECT_EQ (rig.engine.getVoice (0).fade, 1.0);
    EXPECT_EQ (rig.engine.getVoice (0).currentDelay, 30.0);

    // Once the crossfade is over the voice sounds as one that always sat at 30 ms.
    const auto after = rig.runMonoToStereo (std::vector<float> (tail.begin() + 960, tail.end()));
    const auto reference = at30.runMonoToStereo (tail);
    // The reference ran the whole tail while this rig spent 960 samples on the fade, hence the
    // offset. Skipping 2400 more gives the tone filter time to forget the old tap.
    for (size_t i = 2400; i < after[0].size(); ++i)
        ASSERT_NEAR (after[0][i], reference[0][i + 960], 1.0e-5f) << i;
}

TEST (DoublerEngine, AuditionPlaysTheVoicesAloneAndBypassReachesTheDryInput)
{
    Rig dryMix ({ { Doubler::mixIndex, 0.0f }, { Doubler::auditionIndex, 1.0f } });
    Rig fullMix ({ { Doubler::mixIndex, 100.0f }, { Doubler::auditionIndex, 1.0f } });
    const auto voice = TestMaterial::voiceTone (rate, 0.5);
    // The mixes sit at opposite ends, so output equal to the last bit shows that audition takes
    // the mix out of play.
    EXPECT_EQ (dryMix.runMonoToStereo (voice), fullMix.runMonoToStereo (voice));

    for (const auto host : { false, true })
    {
        Rig rig;
        rig.runMonoToStereo (std::vector<float> (voice.begin(), voice.begin() + 4800));

        if (host)
            rig.hostBypassed = true;
        else
            rig.set (Doubler::bypassIndex, 1.0f);

        const std::vector<float> rest (voice.begin() + 4800, voice.end());
        const auto out = rig.runMonoToStereo (rest);
        // From 240 samples on, 5 ms after the switch, the output must equal the input exactly; a
        // gain merely close to one would fail. The mono input is due on both outputs.
        for (size_t i = 240; i < rest.size(); ++i)
        {
            ASSERT_EQ (out[0][i], rest[i]) << host << " " << i;
            ASSERT_EQ (out[1][i], rest[i]) << host << " " << i;
        }
    }
}

TEST (DoublerEngine, NonFiniteAndHugeInputsLeaveFiniteOutputAndTheVoicesRecover)
{
    Rig rig ({ { Doubler::mixIndex, 100.0f }, { Doubler::outputDbIndex, 12.0f } });
    std::vector<float> signal ((size_t) rate, 0.0f);
    // NaN, infinity and two values near the largest float, about 3.4e38, take turns. The output
    // gain of 12 dB, a factor of about 4, would alone push 3.0e38 out of range.
    for (size_t i = 0; i < 500; ++i)
        signal[i] = i % 4 == 0 ? std::numeric_limits<float>::quiet_NaN() : (i % 4 == 1 ? std::numeric_limits<float>::infinity() : 3.0e38f);

    const auto sine = TestMaterial::sine (rate, 1.0, 440.0, 0.25f);
    std::copy (sine.begin() + 24000, sine.end(), signal.begin() + 24000);
    const auto out = rig.runMonoToStereo (signal);

    // This has to come before the peaks below: std::max (quiet, NaN) returns quiet, so a NaN would
    // go unnoticed there.
    for (const auto& channel : out)
        for (const auto v : channel)
            ASSERT_TRUE (std::isfinite (v));

    // Silence follows the garbage once it has left the lines, and the voices then sound again.
    float quiet = 0.0f, loud = 0.0f;
    // The garbage ends at sample 500 and a line holds 4808 samples, so by 12000 it has left. The
    // sine only starts at 24000.
    for (size_t i = 12000; i < 24000; ++i)
        quiet = std::max (quiet, std::abs (out[0][i]));
    for (size_t i = 36000; i < out[0].size(); ++i)
        loud = std::max (loud, std::abs (out[0][i]));

    EXPECT_EQ (quiet, 0.0f) << quiet;
    EXPECT_GT (loud, 0.1f);
    EXPECT_TRUE (std::isfinite (rig.bus->values[2].load()));
}

TEST (DoublerEngine, BlockSizesChangeNoSample)
{
    const auto voice = TestMaterial::voiceTone (rate, 0.6);
    std::vector<std::vector<float>> reference;

    for (const auto blockSize : { 1, 7, 64, 333, 512 })
    {
        Rig rig ({ { Doubler::detuneIndex, 15.0f }, { Doubler::driftRateIndex, 2.0f }, { Doubler::delayAIndex, 5.0f } });
        std::vector<std::vector<float>> channels { voice, voice };
        // Half the size plus one varies the split: 4 for 7, 257 for 512. The whole signal is run
        // either way, so the settings change at the same sample for every block size, which the
        // comparison needs.
        rig.run (channels, blockSize / 2 + 1);
        rig.set (Doubler::delayAIndex, 60.0f);
        rig.set (Doubler::toneIndex, 10.0f);
        rig.set (Doubler::panBIndex, -30.0f);
        std::vector<std::vector<float>> more { voice, voice };
        rig.run (more, blockSize);
        channels[0].insert (channels[0].end(), more[0].begin(), more[0].end());

        if (reference.empty())
            reference = channels;
        else
            ASSERT_EQ (channels[0], reference[0]) << blockSize;
    }
}

TEST (DoublerEngine, APreparationAtAnotherRateRetunesTheToneFilter)
{
    // Voice A alone, a static 18 ms delay (whole samples at 48 and 96 kHz), "tone" at its 50 %:
    // a 10 kHz sine comes out through the tone's one-pole only.
    auto settings = voicesApart (0.0f, 0.4f);
    // Comes after the 100 % set by voicesApart, and the Rig applies entries in order, so 50 %
    // wins.
    settings.push_back ({ Doubler::toneIndex, 50.0f });

    /** The voice's steady response to a 10 kHz sine at the engine's rate, in dB against its level. */
    const auto response = [] (Rig& rig, double fs)
    {
        const auto out = rig.runMonoToStereo (TestMaterial::sine (fs, 0.3, 10000.0, 0.5f));
        // A sine of amplitude 0.5 has an RMS of 0.5 * sqrt (0.5); the other 0.5 is the gain of a
        // lone voice. Dividing by both leaves the filter's own response, taken after 0.1 s of
        // settling.
        return TestSignals::decibels (TestSignals::rms (out[0], (size_t) (0.1 * fs)) / (0.5 * 0.5 * std::sqrt (0.5)));
    };

    struct Case
    {
        double from, to;
    };

    for (const auto& c : { Case { 44100.0, 96000.0 }, Case { 96000.0, 48000.0 } })
    {
        Rig fresh (settings, c.to), reused (settings, c.from);
        // Run only to leave the old rate's state in the engine, so the result is dropped. At 44.1
        // kHz it would not compare anyway, as 18 ms are 793.8 samples there.
        response (reused, c.from);
        reused.engine.prepare (c.to, reused.snapshot);

        const auto cutoff = DoublerEngine::toneCutoffHz (50.0f, c.to);
        const auto alpha = 1.0 - std::exp (-2.0 * std::numbers::pi * cutoff / c.to);
        const auto w = 2.0 * std::numbers::pi * 10000.0 / c.to;
        // Magnitude of the one-pole y += alpha * (x - y) at the angle w, which is 1.309 at 48 kHz.
        // At w = 0 it is 1, so the lowest tones pass at full level.
        const auto onePole = TestSignals::decibels (alpha / std::abs (1.0 - (1.0 - alpha) * std::polar (1.0, -w)));
        const auto again = response (reused, c.to), first = response (fresh, c.to);

        std::printf ("doubler voice at 10 kHz after %.1f -> %.0f kHz: %.2f dB (a fresh instance %.2f dB, the tone's one-pole %.2f dB)\n",
                     c.from / 1000.0, c.to / 1000.0, again, first, onePole);
        EXPECT_NEAR (first, onePole, 0.05) << c.to;
        EXPECT_NEAR (again, first, 1.0e-6) << c.from << " -> " << c.to;
    }
}

TEST (DoublerEngine, CorrelationReadsEachTenthOfASecondWhateverTheHostBlockSize)
{
    // The published correlation after every host block, from 0.5 s on, must be that of the last
    // whole 100 ms of the output, at every block size. Uncorrelated noise and a sine against its
    // cosine have no correlation of their own (the voices add a little to the tone's); a voice
    // through both lines shows what the voices make of a mono source; silence reads 0.
    constexpr size_t span = 4800;
    constexpr double seconds = 3.0;
    const auto count = (size_t) (rate * seconds);
    // Uniform noise between -A and A has an RMS of A / sqrt (3), so this A gives 0.1.
    const auto amplitude = 0.1f * std::sqrt (3.0f); // -20 dBFS

    std::vector<float> cosine (count);
    for (size_t i = 0; i < count; ++i)
        cosine[i] = 0.5f * (float) std::cos (2.0 * std::numbers::pi * 440.0 * (double) i / rate);

    const auto voice = TestMaterial::voiceTone (rate, seconds);

    // Two voices after a second of digital silence, with a NaN and an infinity in them.
    auto lateLeft = voice, lateRight = TestMaterial::voiceTone (rate, seconds, 190.0);
    std::fill_n (lateLeft.begin(), (long) rate, 0.0f);
    std::fill_n (lateRight.begin(), (long) rate, 0.0f);
    lateLeft[(size_t) (2.0 * rate)] = std::numeric_limits<float>::quiet_NaN();
    lateRight[(size_t) (2.2 * rate)] = std::numeric_limits<float>::infinity();

    struct Signal
    {
        const char* name;
        std::vector<float> left, right;
        float within; // the largest magnitude a reading may have
    };

    // Chance alone correlates 4800 independent pairs by about 1 / sqrt (4800) = 0.014, and 0.06
    // leaves four times that. At 440 Hz a span holds 44 whole cycles, over which a sine and its
    // cosine cancel.
    const Signal signals[] {
        { "uncorrelated noise", TestSignals::uniformNoise (count, amplitude, 41), TestSignals::uniformNoise (count, amplitude, 42), 0.06f },
        { "440 Hz sine / cosine", TestSignals::sine (count, 440.0, 0.5f, rate), cosine, 0.3f },
        { "voice-like tone, mono", voice, voice, 1.0f },
        { "two voices after 1 s", lateLeft, lateRight, 1.0f },
    };

    std::printf ("%-22s %6s %9s %9s %12s\n", "correlation after 0.5 s", "block", "lowest", "highest", "off its span");

    for (const auto& s : signals)
    {
        for (const int blockSize : { 32, 256, 1024, 8192 })
        {
            SCOPED_TRACE (std::string (s.name) + ", blocks of " + std::to_string (blockSize));
            Rig rig;
            std::vector<std::vector<float>> channels { s.left, s.right };
            std::vector<std::pair<size_t, float>> readings; // samples processed, reading

            // Calls the engine directly because a reading is wanted after each block. The pointers
            // lead into channels itself, so their distance from its start gives the block's
            // position.
            TestSupport::inBlocks (channels, blockSize, [&] (float** pointers, int, int n) {
                rig.engine.process (pointers, 2, 2, n, rig.snapshot, *rig.bus, false);
                const auto processed = (size_t) (pointers[0] - channels[0].data()) + (size_t) n;
                readings.emplace_back (processed, rig.bus->values[2].load());
            });

            auto lowest = std::numeric_limits<float>::infinity(), highest = -lowest;
            int offSpan = 0, taken = 0;

            for (const auto& [processed, reading] : readings)
            {
                if (processed < (size_t) (0.5 * rate))
                    continue;

                ++taken;
                lowest = std::min (lowest, reading);
                highest = std::max (highest, reading);

                // Integer division finds the end of the last whole span: 24576 samples processed
                // give 5 * 4800 = 24000, so the reading belongs to samples 19200 to 23999. The
                // vectors already hold output there, as the engine writes over its input.
                const auto last = processed / span * span;
                const auto expected = TestMaterial::correlation (channels[0], channels[1], last - span, last);
                // A NaN reading counts as off its span too, since its comparison with the
                // tolerance is false.
                offSpan += std::abs (reading - expected) <= 1.0e-5 ? 0 : 1;
            }

            std::printf ("%-22s %6d %9.3f %9.3f %7d of %3d\n", s.name, blockSize, lowest, highest, offSpan, taken);
            EXPECT_EQ (offSpan, 0);
            EXPECT_GE (lowest, -s.within);
            EXPECT_LE (highest, s.within);
        }
    }
}
