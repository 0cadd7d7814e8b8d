/*
 * Drives the delay engine directly with impulses, noise and square waves and compares echo
 * positions, levels and internal state with figures worked out by hand. A Rig keeps the engine,
 * its bus and the parameter snapshot together, and its state carries over from one run to the
 * next. A changed time is crossfaded in when the engine is simply run on, but taken over at once
 * after engine.reset(), so tests that need exact positions from the first sample reset after
 * editing the snapshot. Audio is processed in place, and meters are read from the bus afterwards.
 */
#include "effects/timebased/delay/DelayEngine.h"
#include "EngineBlocks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <memory>
#include <vector>

using Delay::DelayEngine;

namespace
{
// Sample positions below count on 48 samples per millisecond, so a different rate would invalidate
// the expected numbers.
constexpr double rate = 48000.0;

/** Default parameter values, with the feedback path opened wide so an echo stays one sample sharp. */
Delay::ParameterSnapshot cleanEchoes()
{
    // Whatever is not assigned below stays zero: modulation depth, colour, ducking, routing and
    // bypass are all off. With mix at 100 the dry impulse is absent, so only echoes appear in the
    // output.
    Delay::ParameterSnapshot s {};
    s[Delay::timeLIndex] = 500.0f;
    s[Delay::timeRIndex] = 250.0f;
    s[Delay::divisionLIndex] = 9.0f;
    s[Delay::divisionRIndex] = 6.0f;
    s[Delay::syncIndex] = 0.0f;
    s[Delay::feedbackIndex] = 0.0f;
    s[Delay::highpassIndex] = 20.0f;
    s[Delay::lowpassIndex] = 20000.0f;
    s[Delay::modRateIndex] = 0.3f;
    s[Delay::mixIndex] = 100.0f;
    return s;
}

/** An engine with its bus, fed stereo (or mono) signals in blocks. */
struct Rig
{
    DelayEngine engine;
    std::unique_ptr<Delay::DelayBus> bus = std::make_unique<Delay::DelayBus>();
    Delay::ParameterSnapshot snapshot = cleanEchoes();
    double tempo = 120.0;
    double beatsPerBar = 4.0;
    bool hostBypassed = false;

    // The engine is prepared with the snapshot as it stands before a test edits it; later edits
    // arrive through process() or an explicit reset.
    explicit Rig (double sampleRate = rate) { engine.prepare (sampleRate, snapshot); }

    /** Processes the given channels in blocks of blockSize; inputs = channel count unless told. */
    void run (std::vector<std::vector<float>>& channels, int blockSize = 480, int inputs = -1, int outputs = -1)
    {
        inputs = inputs < 0 ? (int) channels.size() : inputs;
        outputs = outputs < 0 ? (int) channels.size() : outputs;

        TestSupport::inBlocks (channels, blockSize, [&] (float** pointers, int, int n) {
            engine.process (pointers, inputs, outputs, n, snapshot, *bus, hostBypassed, tempo, false, beatsPerBar);
        });
    }

    /** Processes an impulse at sample 0 on every channel and returns the output. */
    std::vector<std::vector<float>> impulse (int length, int numChannels = 2)
    {
        std::vector<std::vector<float>> channels ((size_t) numChannels, std::vector<float> ((size_t) length, 0.0f));
        for (auto& c : channels)
            c[0] = 1.0f;
        run (channels);
        return channels;
    }
};

/** Indices where the signal rises above threshold: where each echo begins. */
std::vector<int> echoOnsets (const std::vector<float>& signal, float threshold = 0.02f)
{
    std::vector<int> indices;
    for (size_t i = 0; i < signal.size(); ++i)
        if (std::abs (signal[i]) > threshold && (i == 0 || std::abs (signal[i - 1]) <= threshold))
            indices.push_back ((int) i);
    return indices;
}

/** Indices of the samples louder than threshold. */
std::vector<int> loudSamples (const std::vector<float>& signal, float threshold)
{
    std::vector<int> indices;
    for (size_t i = 0; i < signal.size(); ++i)
        if (std::abs (signal[i]) > threshold)
            indices.push_back ((int) i);
    return indices;
}
}

// Indices run in threes, plain, dotted (times 1.5) and triplet (times 2/3), over seven note
// values. From 15 on the length follows the bar: index 15 is 3.5 beats when a bar has 3.5, and
// index 19 is 2 * 4 * 1.5 = 12. Indices out of range are clamped, -5 to 0 and 99 to 20.
TEST (DelayDivisions, LengthsInQuarterNotes)
{
    const struct { int index; double beatsPerBar, beats; } cases[] = {
        { 0, 4.0, 0.125 },        { 1, 4.0, 0.1875 },  { 2, 4.0, 0.125 * 2.0 / 3.0 },
        { 3, 4.0, 0.25 },         { 6, 4.0, 0.5 },     { 9, 4.0, 1.0 },
        { 10, 4.0, 1.5 },         { 11, 4.0, 2.0 / 3.0 }, { 12, 4.0, 2.0 },
        { 15, 4.0, 4.0 },         { 15, 3.5, 3.5 },    { 18, 4.0, 8.0 },
        { 19, 4.0, 12.0 },        { 20, 4.0, 16.0 / 3.0 },
        { -5, 4.0, 0.125 },       { 99, 4.0, 16.0 / 3.0 },
    };

    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ (Delay::divisionToBeats (c.index, c.beatsPerBar), c.beats) << "index " << c.index;

    EXPECT_EQ (Delay::divisionNames.size(), 21u);
    EXPECT_EQ (Delay::divisionNames[9], "1/4");
    EXPECT_EQ (Delay::divisionNames[10], "1/4 dotted");
    EXPECT_EQ (Delay::divisionNames[20], "2 bars triplet");
}

// The expected lengths are 30 s plus 20 ms plus 4 samples: at 44100 Hz that is 1323000 + 882 + 4 =
// 1323886. The fade is 30 ms, 1323 samples at that rate. A NaN or zero rate becomes 48000 Hz, and
// 1 MHz is limited to 384 kHz.
TEST (DelayEngineLines, PrepareSizesThirtySecondLinesForTheGuardedRate)
{
    const struct { double rate, expectedRate; int lineLength, fadeLength; } cases[] = {
        { 48000.0, 48000.0, 1440964, 1440 },
        { 44100.0, 44100.0, 1323886, 1323 },
        { std::numeric_limits<double>::quiet_NaN(), 48000.0, 1440964, 1440 },
        { 0.0, 48000.0, 1440964, 1440 },
        { 1.0e6, 384000.0, 11527684, 11520 },
    };

    for (const auto& c : cases)
    {
        DelayEngine engine;
        engine.prepare (c.rate, cleanEchoes());
        EXPECT_EQ (engine.getSampleRate(), c.expectedRate) << c.rate;
        EXPECT_EQ (engine.getLineLength(), c.lineLength) << c.rate;
        EXPECT_EQ (engine.getFadeLength(), c.fadeLength) << c.rate;
    }
}

// The snapshot asks for a fully wet mix, so any processing would change these constant signals;
// equality shows that process() returns early when prepare() has not run.
TEST (DelayEngineLines, UnpreparedEngineLeavesAudioUntouched)
{
    DelayEngine engine;
    Delay::DelayBus bus;
    std::vector<float> left (64, 0.5f), right (64, -0.5f);
    float* pointers[2] { left.data(), right.data() };
    engine.process (pointers, 2, 2, 64, cleanEchoes(), bus, false, 120.0, false, 4.0);
    EXPECT_EQ (left, std::vector<float> (64, 0.5f));
    EXPECT_EQ (right, std::vector<float> (64, -0.5f));
}

// Delay in samples is ms * 48, for example 1234.5 * 48 = 59256. The single onset also proves that
// no dry impulse leaks through at index 0.
TEST (DelayEngineEchoes, FreeTimesPlaceTheEchoOnTheExactSample)
{
    const struct { float ms; int sample; } cases[] = {
        { 1.0f, 48 }, { 10.0f, 480 }, { 90.0f, 4320 }, { 250.0f, 12000 }, { 1234.5f, 59256 }, { 2000.0f, 96000 },
    };

    for (const auto& c : cases)
    {
        Rig rig;
        rig.snapshot[Delay::timeLIndex] = c.ms;
        rig.snapshot[Delay::timeRIndex] = c.ms;
        // Without the reset the new times would fade in over 30 ms from the prepared 500 and 250
        // ms, and the impulse could sound at two places.
        rig.engine.reset (rig.snapshot);
        const auto out = rig.impulse (c.sample + 200);

        for (const auto& channel : out)
        {
            const auto loud = echoOnsets (channel);
            ASSERT_EQ (loud.size(), 1u) << c.ms << " ms";
            EXPECT_EQ (loud[0], c.sample) << c.ms << " ms";
            EXPECT_GT (channel[(size_t) c.sample], 0.9f);
        }
    }
}

// At 120 BPM a beat is 24000 samples, so the quarter triplet lands at 24000 * 2 / 3 = 16000 and a
// bar of three beats at 72000.
TEST (DelayEngineEchoes, SyncedDivisionsAt120BpmPlaceTheEchoOnTheExactSample)
{
    const struct { int division; double beatsPerBar; int sample; } cases[] = {
        { 0, 4.0, 3000 },   { 3, 4.0, 6000 },  { 6, 4.0, 12000 },  { 7, 4.0, 18000 },
        { 9, 4.0, 24000 },  { 10, 4.0, 36000 }, { 11, 4.0, 16000 }, { 12, 4.0, 48000 },
        { 15, 4.0, 96000 }, { 15, 3.0, 72000 }, { 18, 4.0, 192000 },
    };

    for (const auto& c : cases)
    {
        Rig rig;
        rig.snapshot[Delay::syncIndex] = 1.0f;
        rig.snapshot[Delay::divisionLIndex] = (float) c.division;
        rig.snapshot[Delay::divisionRIndex] = (float) c.division;
        rig.beatsPerBar = c.beatsPerBar;
        rig.engine.reset (rig.snapshot);
        const auto out = rig.impulse (c.sample + 200);

        for (const auto& channel : out)
        {
            const auto loud = echoOnsets (channel);
            ASSERT_EQ (loud.size(), 1u) << "division " << c.division;
            EXPECT_EQ (loud[0], c.sample) << "division " << c.division;
        }
    }
}

TEST (DelayEngineEchoes, FeedbackRepeatsAtEveryMultipleOfTheTime)
{
    Rig rig;
    rig.snapshot[Delay::timeLIndex] = 100.0f;
    rig.snapshot[Delay::timeRIndex] = 100.0f;
    rig.snapshot[Delay::feedbackIndex] = 50.0f;
    rig.engine.reset (rig.snapshot);
    // The extra 100 samples take in the fourth echo at 19200 and stop before a fifth.
    const auto out = rig.impulse (4 * 4800 + 100);

    EXPECT_EQ (echoOnsets (out[0]), (std::vector<int> { 4800, 9600, 14400, 19200 }));
    // Each pass through the feedback filters costs the same as the first.
    EXPECT_NEAR (out[0][9600] / out[0][4800], 0.5f * out[0][4800], 0.01f);
}

// The bus carries both the time asked for and the time used. Only the left line passes the limit:
// 36 s is cut to 30 s, or 1440000 samples, while the right keeps its 24 s, or 1152000.
TEST (DelayEngineEchoes, TimesAboveThirtySecondsAreCapped)
{
    Rig rig;
    rig.snapshot[Delay::syncIndex] = 1.0f;
    rig.snapshot[Delay::divisionLIndex] = 19.0f; // dotted 2 bars: 12 beats, 36 s at 20 BPM
    rig.snapshot[Delay::divisionRIndex] = 18.0f; // 2 bars: 24 s
    rig.tempo = 20.0;
    rig.engine.reset (rig.snapshot);
    const auto out = rig.impulse (1440000 + 200);

    EXPECT_FLOAT_EQ (rig.bus->requestedMs[0].load(), 36000.0f);
    EXPECT_FLOAT_EQ (rig.bus->timeMs[0].load(), 30000.0f);
    EXPECT_FLOAT_EQ (rig.bus->requestedMs[1].load(), 24000.0f);
    EXPECT_FLOAT_EQ (rig.bus->timeMs[1].load(), 24000.0f);
    EXPECT_EQ (echoOnsets (out[0]), (std::vector<int> { 1440000 }));
    EXPECT_EQ (echoOnsets (out[1]), (std::vector<int> { 1152000 }));
}

TEST (DelayEngineCrossfade, TimeChangeBlendsOldAndNewTapLinearlyOver30Ms)
{
    // Reference echo height through the feedback filters.
    Rig reference;
    // The echo peak is below 1 because of the filters, so the blend is checked against a measured
    // height.
    const auto echo = reference.impulse (24100)[0][24000];

    // 500 ms, then 490 ms from sample 23280: the crossfade runs to sample 24720, so the new tap's
    // echo (23520) sounds at 240 / 1440 and the old one's (24000) at 720 / 1440.
    Rig rig;
    // 23280 samples is 720 short of the 500 ms echo, which leaves the impulse in the line, still
    // unheard on the left, when the time changes.
    std::vector<std::vector<float>> first (2, std::vector<float> (23280, 0.0f));
    first[0][0] = first[1][0] = 1.0f;
    rig.run (first);

    rig.snapshot[Delay::timeLIndex] = 490.0f;
    std::vector<std::vector<float>> second (2, std::vector<float> (4000, 0.0f));
    rig.run (second, 240);

    // Index 240 is the new tap's echo, 23280 + 240 = 23520, at a weight of 1/6. Index 720 is the
    // old tap's at 24000, where both weights are one half.
    EXPECT_NEAR (second[0][240], echo * 240.0f / 1440.0f, 1.0e-3f);
    EXPECT_NEAR (second[0][720], echo * 720.0f / 1440.0f, 1.0e-3f);
    EXPECT_EQ (echoOnsets (second[0]), (std::vector<int> { 240, 720 }));
    EXPECT_EQ (rig.engine.getDelayTime (0).fadeCountdown, 0);
    // Once a fade has finished, the previous delay equals the current one.
    EXPECT_DOUBLE_EQ (rig.engine.getDelayTime (0).previousDelay, 23520.0);
    // The right time is 250 ms, so its echo already sounded in the first run, and its unchanged
    // setting starts no fade.
    EXPECT_EQ (echoOnsets (second[1]), (std::vector<int> {}));
}

// A running fade is never redirected: the new time waits in pendingDelay until the countdown
// reaches zero. Redirecting it midway would make the old tap jump.
TEST (DelayEngineCrossfade, ChangeDuringACrossfadeStartsWhenItEnds)
{
    Rig rig;
    std::vector<std::vector<float>> block (2, std::vector<float> (480, 0.0f));
    rig.run (block);

    rig.snapshot[Delay::timeLIndex] = 250.0f;
    rig.run (block);
    EXPECT_DOUBLE_EQ (rig.engine.getDelayTime (0).previousDelay, 24000.0);
    EXPECT_DOUBLE_EQ (rig.engine.getDelayTime (0).currentDelay, 12000.0);
    EXPECT_EQ (rig.engine.getDelayTime (0).fadeCountdown, 1440 - 480);

    rig.snapshot[Delay::timeLIndex] = 100.0f;
    // Here 960 - 480 = 480 samples of the first fade are left, so the two taps stay as they were
    // and 4800 is only pending.
    rig.run (block);
    EXPECT_DOUBLE_EQ (rig.engine.getDelayTime (0).currentDelay, 12000.0);
    EXPECT_DOUBLE_EQ (rig.engine.getDelayTime (0).pendingDelay, 4800.0);

    std::vector<std::vector<float>> rest (2, std::vector<float> (480, 0.0f));
    rig.run (rest);
    EXPECT_DOUBLE_EQ (rig.engine.getDelayTime (0).previousDelay, 12000.0);
    EXPECT_DOUBLE_EQ (rig.engine.getDelayTime (0).currentDelay, 4800.0);
    // The first fade ends with the last sample of this block, and the waiting time starts the next
    // one at once, hence a full countdown and not 0.
    EXPECT_EQ (rig.engine.getDelayTime (0).fadeCountdown, 1440);
}

// After a reset there is no old echo to blend from, so the first block takes the time over
// directly: 250 ms gives 12000 for both taps, with no countdown.
TEST (DelayEngineCrossfade, FirstBlockAfterResetSetsTimesDirectly)
{
    Rig rig;
    std::vector<std::vector<float>> block (2, std::vector<float> (480, 0.0f));
    rig.run (block);

    rig.snapshot[Delay::timeLIndex] = 250.0f;
    rig.engine.reset (rig.snapshot);
    rig.run (block);

    EXPECT_EQ (rig.engine.getDelayTime (0).fadeCountdown, 0);
    EXPECT_DOUBLE_EQ (rig.engine.getDelayTime (0).previousDelay, 12000.0);
    EXPECT_DOUBLE_EQ (rig.engine.getDelayTime (0).currentDelay, 12000.0);
}

// The lines feed each other in this routing, so the delays add up alternately: 4800, + 2400 =
// 7200, + 4800 = 12000, + 2400 = 14400. The next, at 19200, lies beyond the buffer.
TEST (DelayEngineRouting, PingPongFromAMonoSourceStartsLeftThenAlternates)
{
    Rig rig;
    rig.snapshot[Delay::timeLIndex] = 100.0f;
    rig.snapshot[Delay::timeRIndex] = 50.0f;
    rig.snapshot[Delay::feedbackIndex] = 80.0f;
    rig.snapshot[Delay::routingIndex] = 1.0f;
    rig.engine.reset (rig.snapshot);

    std::vector<std::vector<float>> channels (2, std::vector<float> (16000, 0.0f));
    channels[0][0] = 1.0f;
    rig.run (channels, 480, 1, 2);

    // Left after 100 ms, right 50 ms later, left again 100 ms after that.
    EXPECT_EQ (echoOnsets (channels[0]), (std::vector<int> { 4800, 12000 }));
    EXPECT_EQ (echoOnsets (channels[1]), (std::vector<int> { 7200, 14400 }));
}

// Same settings as the ping-pong case but with separate loops: the single input feeds both lines,
// and each repeats at multiples of its own time.
TEST (DelayEngineRouting, StereoRoutingEchoesEachChannelAtItsOwnTime)
{
    Rig rig;
    rig.snapshot[Delay::timeLIndex] = 100.0f;
    rig.snapshot[Delay::timeRIndex] = 50.0f;
    rig.snapshot[Delay::feedbackIndex] = 80.0f;
    rig.engine.reset (rig.snapshot);

    std::vector<std::vector<float>> channels (2, std::vector<float> (10000, 0.0f));
    channels[0][0] = 1.0f;
    rig.run (channels, 480, 1, 2);

    EXPECT_EQ (echoOnsets (channels[0]), (std::vector<int> { 4800, 9600 }));
    EXPECT_EQ (echoOnsets (channels[1]), (std::vector<int> { 2400, 4800, 7200, 9600 }));
}

// One output carries both echoes, the right line's at 12000 and the left's at 24000, each at half
// its height: 0.5 * 0.92 = 0.46.
TEST (DelayEngineRouting, MonoOutputAveragesBothLines)
{
    Rig rig;
    std::vector<std::vector<float>> channels (1, std::vector<float> (24100, 0.0f));
    channels[0][0] = 1.0f;
    rig.run (channels);

    EXPECT_EQ (echoOnsets (channels[0]), (std::vector<int> { 12000, 24000 }));
    EXPECT_NEAR (channels[0][12000], 0.5f * 0.92f, 0.02f);
}

TEST (DelayEngineBypass, BypassReachesTheDryInputIn5MsAndClearsTheEchoes)
{
    Rig rig;
    rig.snapshot[Delay::mixIndex] = 50.0f;
    rig.snapshot[Delay::feedbackIndex] = 90.0f;
    rig.engine.reset (rig.snapshot);

    std::vector<std::vector<float>> noise (2, std::vector<float> (48000));
    juce::Random random (3);
    for (auto& c : noise)
        for (auto& s : c)
            s = random.nextFloat() - 0.5f;
    auto processed = noise;
    rig.run (processed);

    rig.hostBypassed = true;
    auto bypassed = noise;
    rig.run (bypassed);

    // 5 ms is 240 samples; from there on the output must match the input bit for bit, not just
    // closely.
    for (size_t i = 240; i < noise[0].size(); ++i)
        ASSERT_EQ (bypassed[0][i], noise[0][i]) << i;

    EXPECT_TRUE (rig.engine.isWetCleared());

    // With 90 % feedback, echoes of the noise would still be heard now if bypass had merely hidden
    // them. Silence in must therefore give exact zeros.
    rig.hostBypassed = false;
    std::vector<std::vector<float>> silence (2, std::vector<float> (48000, 0.0f));
    rig.run (silence);
    EXPECT_EQ (loudSamples (silence[0], 0.0f), (std::vector<int> {}));
    EXPECT_EQ (loudSamples (silence[1], 0.0f), (std::vector<int> {}));
}

// Resetting with bypass already on starts at the dry signal without a ramp. The mix is fully wet,
// so a wet start would leave zeros before the first echo; here all 30000 samples are non-zero.
TEST (DelayEngineBypass, BypassParameterActsLikeTheHostBypass)
{
    Rig rig;
    rig.snapshot[Delay::bypassIndex] = 1.0f;
    rig.engine.reset (rig.snapshot);
    std::vector<std::vector<float>> channels (2, std::vector<float> (30000, 0.25f));
    rig.run (channels);

    for (const auto& c : channels)
        EXPECT_EQ (loudSamples (c, 0.0f).size(), c.size());
    EXPECT_EQ (channels[0][29999], 0.25f);
    EXPECT_TRUE (rig.engine.isWetCleared());
}

TEST (DelayEngineGuards, BadInputSamplesAreSilencedOrLimited)
{
    Rig rig;
    rig.snapshot[Delay::mixIndex] = 0.0f;
    rig.engine.reset (rig.snapshot);

    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<std::vector<float>> channels { { nan, inf, -inf, 100.0f, -100.0f, 0.5f },
                                               { 0.5f, nan, 1.0e30f, -1.0e30f, 3.0f, nan } };
    rig.run (channels);

    EXPECT_EQ (channels[0], (std::vector<float> { 0.0f, 0.0f, 0.0f, 32.0f, -32.0f, 0.5f }));
    EXPECT_EQ (channels[1], (std::vector<float> { 0.5f, 0.0f, 32.0f, -32.0f, 3.0f, 0.0f }));
}

TEST (DelayEngineGuards, NonFiniteParametersTakeTheirFallbacks)
{
    Rig rig;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // A single NaN value per parameter reaches every guard at once. A reported time of 1 ms also
    // shows that sync fell back to off, since a division would give a longer time at 120 BPM.
    rig.snapshot.fill (nan);
    rig.engine.reset (rig.snapshot);

    std::vector<std::vector<float>> channels (2, std::vector<float> (4800, 0.0f));
    channels[0][0] = channels[1][0] = 1.0f;
    rig.run (channels);

    for (const auto& c : channels)
        for (auto s : c)
            ASSERT_TRUE (std::isfinite (s));

    // Free time falls back to 1 ms; mix to 0 (dry only).
    EXPECT_FLOAT_EQ (rig.bus->timeMs[0].load(), 1.0f);
    EXPECT_EQ (channels[0][0], 1.0f);
}

// A 5 Hz cycle lasts 9600 samples, so at 4800 the left phase is 0.5 and its sine 0, while the
// right phase is 0.75 and its sine -1: 4800 - 48 = 4752.
TEST (DelayEngineModulation, ChannelTwoRunsAQuarterCycleAheadOfChannelOne)
{
    // 5 Hz, 1 ms (48 samples): half a cycle has passed when a 100 ms echo is due, so channel 1
    // reads at its centre while channel 2 sits at its trough, 48 samples early.
    Rig rig;
    rig.snapshot[Delay::timeLIndex] = 100.0f;
    rig.snapshot[Delay::timeRIndex] = 100.0f;
    rig.snapshot[Delay::modRateIndex] = 5.0f;
    rig.snapshot[Delay::modDepthIndex] = 1.0f;
    rig.engine.reset (rig.snapshot);
    const auto out = rig.impulse (5000);

    // Compares magnitudes, so a negative peak would be found as well.
    const auto loudest = [] (const std::vector<float>& c)
    { return (int) std::distance (c.begin(), std::max_element (c.begin(), c.end(), [] (float a, float b) { return std::abs (a) < std::abs (b); })); };

    EXPECT_NEAR (loudest (out[0]), 4800, 1);
    EXPECT_NEAR (loudest (out[1]), 4752, 1);
}

// A 1 ms delay is 48 samples, but 10 ms of depth swings by 480, so an unguarded read position
// would run past the write position. The bound is generous: 95 % feedback alone builds 0.3 up to
// 0.3 / 0.05 = 6.
TEST (DelayEngineGuards, DeepModulationOnAShortTimeStaysInsideTheLine)
{
    Rig rig;
    rig.snapshot[Delay::timeLIndex] = 1.0f;
    rig.snapshot[Delay::timeRIndex] = 1.0f;
    rig.snapshot[Delay::modDepthIndex] = 10.0f;
    rig.snapshot[Delay::modRateIndex] = 5.0f;
    rig.snapshot[Delay::feedbackIndex] = 95.0f;
    rig.engine.reset (rig.snapshot);

    std::vector<std::vector<float>> channels (2, std::vector<float> (48000, 0.3f));
    rig.run (channels);

    for (const auto& c : channels)
        for (auto s : c)
            ASSERT_TRUE (std::isfinite (s) && std::abs (s) < 100.0f);
}

TEST (DelayEngineFeedback, LowpassCornerIsKeptAboveTheHighpassAndBelowNyquist)
{
    const struct { double rate; float highpass, lowpass, expected; } cases[] = {
        { 48000.0, 2000.0f, 1000.0f, 2200.0f },
        { 48000.0, 150.0f, 8000.0f, 8000.0f },
        { 8000.0, 20.0f, 20000.0f, 3600.0f },
    };

    for (const auto& c : cases)
    {
        auto s = cleanEchoes();
        s[Delay::highpassIndex] = c.highpass;
        s[Delay::lowpassIndex] = c.lowpass;
        DelayEngine engine;
        engine.prepare (c.rate, s);
        EXPECT_NEAR (engine.getLowpassHz(), c.expected, 0.01f) << c.highpass << " / " << c.lowpass;
    }
}

// The input of 30 stays inside the input limit of 32 and drives the loop hard. The lower bound of
// 0.09 matters as much as the upper: it shows that the signal reaches the limit, not that the wet
// path is silent.
TEST (DelayEngineFeedback, FullColorLimitsTheWetTapToATenth)
{
    Rig rig;
    rig.snapshot[Delay::colorIndex] = 100.0f;
    rig.snapshot[Delay::feedbackIndex] = 95.0f;
    rig.snapshot[Delay::timeLIndex] = 5.0f;
    rig.snapshot[Delay::timeRIndex] = 7.0f;
    rig.engine.reset (rig.snapshot);

    std::vector<std::vector<float>> channels (2, std::vector<float> (48000));
    for (size_t i = 0; i < channels[0].size(); ++i)
        channels[0][i] = channels[1][i] = (i / 100) % 2 == 0 ? 30.0f : -30.0f;

    float largest = 0.0f;
    for (int b = 0; b < 10; ++b)
    {
        auto block = channels;
        rig.run (block);
        // The bus peak is read after each one-second run, and the largest is kept across all ten.
        largest = std::max (largest, rig.bus->returnPeak.load());
    }

    EXPECT_GT (largest, 0.09f);
    EXPECT_LE (largest, 0.1f);
}

TEST (DelayEngineDucking, LoudInputDucksTheWetSignalBy18Db)
{
    // A steady -12 dBFS square wave keeps the envelope above -18 dBFS.
    std::vector<std::vector<float>> square (2, std::vector<float> (48000));
    for (size_t i = 0; i < square[0].size(); ++i)
        square[0][i] = square[1][i] = (i / 100) % 2 == 0 ? 0.25f : -0.25f;

    // The rig comes from the caller so that its bus can be read, and its engine run on, after the
    // lambda returns.
    const auto run = [&] (float duck, Rig& rig)
    {
        rig.snapshot[Delay::duckIndex] = duck;
        rig.snapshot[Delay::timeLIndex] = 10.0f;
        rig.snapshot[Delay::timeRIndex] = 10.0f;
        rig.engine.reset (rig.snapshot);
        auto out = square;
        rig.run (out);
        return out;
    };

    Rig plain, ducked;
    const auto open = run (0.0f, plain);
    const auto reduced = run (100.0f, ducked);

    EXPECT_NEAR (ducked.bus->duckDb.load(), 18.0f, 1.0e-3f);
    EXPECT_FLOAT_EQ (plain.bus->duckDb.load(), 0.0f);
    // Guards the division below against a reference sample near zero.
    ASSERT_GT (std::abs (open[0].back()), 0.1f);
    // Both runs have the same input and timing, so the ratio of their last samples is the ducking
    // gain alone: -18 dB is 10^(-18/20) = 10^-0.9, about 0.126.
    EXPECT_NEAR (reduced[0].back() / open[0].back(), std::pow (10.0f, -0.9f), 1.0e-4f);

    // Silence releases it with a 250 ms time constant.
    std::vector<std::vector<float>> silence (2, std::vector<float> (48000, 0.0f));
    ducked.run (silence);
    // One second is four time constants, after which about e^-4 = 0.018 is left; even 18 dB scaled
    // by that is only about 0.33 dB.
    EXPECT_LT (ducked.bus->duckDb.load(), 1.0f);
}

TEST (DelayEngineMeters, PublishesOneRecordEvery240SamplesWhileAnEditorIsOpen)
{
    Rig rig;
    std::vector<std::vector<float>> closed (2, std::vector<float> (2400, 0.5f));
    rig.run (closed);
    // With no editor open nothing is queued, so a later opening does not start with stale records.
    EXPECT_EQ (rig.bus->scope.numReady(), 0);

    rig.bus->editorOpen = 1;
    std::vector<std::vector<float>> open (2, std::vector<float> (2400, 0.5f));
    rig.run (open);
    // 2400 / 240 = 10, all from the second run.
    EXPECT_EQ (rig.bus->scope.numReady(), 10);

    std::vector<std::array<float, 4>> records;
    rig.bus->scope.drain ([&] (const auto& r) { records.push_back (r); });
    EXPECT_FLOAT_EQ (records.back()[2], 0.5f);
    // Element 2 holds the input level and element 3 the output level. The output is still 0
    // because only 4800 samples have run and the shorter delay is 12000, with no dry signal in the
    // mix.
    EXPECT_EQ (records.back()[3], 0.0f);
    EXPECT_FLOAT_EQ (rig.bus->peaks[0].load(), 0.5f);
    EXPECT_FLOAT_EQ (rig.bus->peaks[1].load(), 0.5f);
    // 4800 samples are 0.1 s, so this clock also counted the run made while the editor was closed.
    EXPECT_GT (rig.bus->dspSeconds.load(), 0.099f);
}

// Results are compared for exact equality, which holds only if ramps, fades, filters and meter
// intervals advance by samples and carry their state across process() calls. A NaN in the output
// would fail too, as it never equals itself.
TEST (DelayEngineBlocks, OutputMetersAndRecordsDoNotDependOnTheBlockSizeWhileEverySettingMoves)
{
    // Settings change every 960 samples, so every block size below applies them on the same
    // samples: feedback, filters, colour, modulation, ducking, routing, times and the bypass all
    // move, ramp and crossfade, and non-finite samples arrive now and then.
    const auto settingsAt = [] (int slice)
    {
        // The differing divisors make the settings change at different slices, so their ramps
        // overlap in many combinations. The bypass is on for slices 39 to 51 and again from 91,
        // and the left time changes every 9 slices, 8640 samples, well beyond a 1440-sample fade.
        auto s = cleanEchoes();
        s[Delay::feedbackIndex] = (float) (slice % 5) * 20.0f;
        s[Delay::highpassIndex] = 20.0f + (float) (slice % 3) * 400.0f;
        s[Delay::lowpassIndex] = 1000.0f + (float) (slice % 4) * 5000.0f;
        s[Delay::colorIndex] = (slice / 7) % 2 == 0 ? 0.0f : 60.0f;
        s[Delay::modDepthIndex] = (slice / 5) % 3 == 1 ? 4.0f : 0.0f;
        s[Delay::duckIndex] = (slice / 6) % 2 == 0 ? 0.0f : 80.0f;
        s[Delay::routingIndex] = (float) ((slice / 4) % 2);
        s[Delay::mixIndex] = 30.0f + (float) (slice % 3) * 30.0f;
        s[Delay::timeLIndex] = (slice / 9) % 2 == 0 ? 3.0f : 61.7f;
        s[Delay::timeRIndex] = (slice / 11) % 2 == 0 ? 2.0f : 40.3f;
        s[Delay::bypassIndex] = (slice / 13) % 4 == 3 ? 1.0f : 0.0f;
        return s;
    };

    std::vector<std::vector<float>> input (2, std::vector<float> (96000));
    juce::Random random (5);
    for (auto& c : input)
        for (size_t i = 0; i < c.size(); ++i)
            c[i] = i % 9973 == 17 ? std::numeric_limits<float>::quiet_NaN()
                                  : (random.nextFloat() - 0.5f) * ((i / 7000) % 2 == 0 ? 1.0f : 0.05f);

    struct Result
    {
        std::vector<std::vector<float>> output;
        std::vector<std::array<float, 4>> records;
        float duckDb, returnPeak;
    };

    const auto run = [&] (int blockSize, int inputs, int outputs)
    {
        Rig rig;
        // Must be set before processing, or no records would be published and their comparison
        // would pass on empty lists.
        rig.bus->editorOpen = 1;
        rig.snapshot = settingsAt (0);
        rig.engine.reset (rig.snapshot);
        auto channels = input;
        channels.resize ((size_t) std::max (inputs, outputs));

        for (int start = 0; start < (int) channels[0].size(); start += blockSize)
        {
            // Integer division keeps one setting for a whole 960-sample slice. This works only for
            // block sizes that divide 960, which those used here do; a size such as 100 would
            // straddle a change and apply it late.
            rig.snapshot = settingsAt (start / 960);
            float* pointers[2] { channels[0].data() + start, channels.size() > 1 ? channels[1].data() + start : nullptr };
            rig.engine.process (pointers, inputs, outputs, blockSize, rig.snapshot, *rig.bus, false, 120.0, false, 4.0);
        }

        Result r { channels, {}, rig.bus->duckDb.load(), rig.bus->returnPeak.load() };
        rig.bus->scope.drain ([&] (const auto& record) { r.records.push_back (record); });
        return r;
    };

    for (const auto& [inputs, outputs] : { std::pair { 2, 2 }, std::pair { 1, 2 }, std::pair { 1, 1 } })
    {
        // The largest block serves as the reference: settings change exactly at its boundaries,
        // while the smaller ones split each slice into up to 960 calls.
        const auto reference = run (960, inputs, outputs);

        for (const auto blockSize : { 1, 32, 96, 480 })
        {
            const auto other = run (blockSize, inputs, outputs);
            EXPECT_EQ (other.output, reference.output) << blockSize << " " << inputs << " in " << outputs << " out";
            EXPECT_EQ (other.records, reference.records) << blockSize;
            EXPECT_EQ (other.duckDb, reference.duckDb) << blockSize;
        }
    }
}
