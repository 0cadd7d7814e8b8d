/*
 * Drives the compressor engine with synthetic signals and checks its getters, its published feed
 * and its output against figures worked out by hand. Engines are built fresh inside each test, so
 * no state passes between tests. A value given to the rig's set reaches the engine with the next
 * run, which hands the whole parameter snapshot to each process call. Since run overwrites the
 * vectors it is given, a signal needed again is copied, rebuilt or passed through outputOf, and
 * gainReductionTrace serves where the timing of single samples counts.
 */
#include "EngineRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Pinchwell;
using PinchwellTest::EngineRig;

namespace
{
// A level of 0.5 is -6.02 dBFS, 11.98 dB over a threshold of -18 and so past the knee, where ratio
// 4 takes away 1 - 1/4 of the excess. Tests that compare with this figure without setting
// threshold or ratio rely on the default snapshot holding these values.
constexpr float steadyReduction = 8.98455f; // 0.75 x (20 log10 (0.5) + 18)

/** Output samples of a block run as it comes out of the engine, for comparison. */
std::vector<float> outputOf (EngineRig& rig, std::vector<float> signal, int blockSize = 512)
{
    // The vector came in by value, so the in-place run changes only this copy and the caller can
    // still compare against its own input.
    rig.run (signal, nullptr, blockSize);
    return signal;
}
}

// The decimation is the number of samples in 5 ms: 48000 x 0.005 = 240, while 220.5 at 44.1 kHz
// gives 220. At 100 Hz the half sample becomes 1, so a record spans at least one sample. The
// latency is the same 61 samples at all three rates.
TEST (CompressorEngine, ReportsTheOversamplersWholeLatencyAndA5msHistory)
{
    struct Case
    {
        double rate;
        int decimation;
    };

    for (const auto& c : { Case { 48000.0, 240 }, Case { 44100.0, 220 }, Case { 100.0, 1 } })
    {
        CompressorEngine engine;
        engine.prepare (c.rate);
        EXPECT_EQ (engine.getLatency(), 61) << c.rate;
        EXPECT_EQ (engine.getHistoryDecimation(), c.decimation) << c.rate;
    }
}

TEST (CompressorEngine, FeedforwardStepReachesNinetyPercentAtTheAttackTime)
{
    EngineRig rig;
    rig.settle();

    // Entry i of the trace is the reduction after sample i, because the rig processes one sample
    // per call.
    const auto trace = rig.gainReductionTrace (PinchwellTest::step (48000, 0, 0.5f));
    const auto ninety = 0.9f * steadyReduction;

    // 10 ms = 480 samples after the step, the gain reduction passes 90% of its final value.
    size_t crossing = 0;
    // If the trace stays below the mark, the loop stops at its size, 48000, and the check on the
    // crossing fails instead of reading past the end.
    while (crossing < trace.size() && trace[crossing] < ninety)
        ++crossing;

    // Indices count from 0, so the 480th sample of the step is index 479.
    EXPECT_NEAR ((double) crossing, 479.0, 1.0);
    EXPECT_NEAR (trace[479], ninety, 0.01f);
    EXPECT_NEAR (trace.back(), steadyReduction, 1.0e-3f);
}

// With feedback the detector hears the reduced level: -6.02 - 8.98 = -15.01 dBFS, about 2.995 dB
// over the threshold. The feedback law at ratio 4 multiplies that by 3, which gives 8.98 dB again,
// the same as feedforward.
TEST (CompressorEngine, FeedbackDetectionSettlesOnTheSameReduction)
{
    EngineRig rig;
    rig.set (detectorSourceIndex, feedback);
    rig.settle();

    const auto trace = rig.gainReductionTrace (PinchwellTest::step (48000, 0, 0.5f));
    EXPECT_NEAR (trace.back(), steadyReduction, 2.0e-3f);
}

TEST (CompressorEngine, SwitchingTheDetectorFadesTheTargetOutAndInWithoutAStep)
{
    EngineRig rig;
    // Short times let the envelope follow the fading target closely; a slow release would hold the
    // reduction up and hide the dip.
    rig.set (attackIndex, 1.0f);
    rig.set (releaseIndex, 5.0f);
    rig.settle();
    auto trace = rig.gainReductionTrace (PinchwellTest::step (24000, 0, 0.5f));
    ASSERT_NEAR (trace.back(), steadyReduction, 1.0e-3f);

    rig.set (detectorSourceIndex, feedback);
    trace = rig.gainReductionTrace (PinchwellTest::step (24000, 0, 0.5f));

    // Starting from the settled value makes the very first sample after the switch count as a
    // possible jump too.
    auto lowest = trace[0], largestStep = 0.0f, previous = steadyReduction;
    for (const auto g : trace)
    {
        lowest = std::min (lowest, g);
        largestStep = std::max (largestStep, std::abs (g - previous));
        previous = g;
    }

    EXPECT_LT (lowest, steadyReduction - 1.0f);    // it dipped towards 0 ...
    EXPECT_LT (largestStep, 0.2f);                 // ... gliding, not jumping ...
    EXPECT_NEAR (trace.back(), steadyReduction, 2.0e-3f); // ... and came back
}

TEST (CompressorEngine, RatioOneSnapsAndTurnsAutoGainOff)
{
    EngineRig rig;
    rig.set (autoGainIndex, 1.0f);
    rig.set (ratioIndex, 1.0f);
    rig.settle (0.5);
    // An exponential glide only approaches its end, so exact equality here needs the final snap
    // onto 1.
    EXPECT_EQ (rig.engine->getSmoothedRatio(), 1.0f);

    auto loud = PinchwellTest::sine (48000.0, 200.0, 1.0, 0.9f);
    rig.run (loud);

    EXPECT_EQ (rig.engine->getSmoothedRatio(), 1.0f);
    EXPECT_EQ (rig.engine->getGainReductionDb(), 0.0f);
    EXPECT_EQ (rig.engine->getAutoGainDb(), 0.0f);
}

// Threshold -18.02 puts the level 12 dB over, and ratio 2 removes half, 6 dB. Threshold -50 puts
// it 43.98 dB over, and ratio 20 removes 95%, 41.8 dB, of which auto gain may return only 18.
TEST (CompressorEngine, AutoGainGivesBackTheLoudnessCompressionTookUpTo18dB)
{
    struct Case
    {
        float threshold, ratio, expected;
    };

    // A steady -6.02 dBFS: 6 dB and 41.8 dB of steady gain reduction.
    for (const auto& c : { Case { -18.0206f, 2.0f, 6.0f }, Case { -50.0f, 20.0f, 18.0f } })
    {
        EngineRig rig;
        rig.set (autoGainIndex, 1.0f);
        rig.set (thresholdIndex, c.threshold);
        rig.set (ratioIndex, c.ratio);
        auto level = PinchwellTest::step (12000, 0, 0.5f);
        rig.run (level);
        const auto early = rig.engine->getAutoGainDb();

        for (int second = 0; second < 8; ++second)
        {
            // The level is rebuilt for every second, since the previous run left the engine's
            // output in the vector.
            level = PinchwellTest::step (48000, 0, 0.5f);
            rig.run (level);
        }

        // After the first quarter second the gain must still be more than 1 dB short of its end,
        // which shows that it glides there slowly.
        EXPECT_LT (early, rig.engine->getAutoGainDb() - 1.0f);
        EXPECT_NEAR (rig.engine->getAutoGainDb(), c.expected, 0.05f) << rig.engine->getGainReductionDb();
        EXPECT_LE (rig.engine->getAutoGainDb(), 18.0f);
        EXPECT_EQ (rig.feed->autoGainDb.load(), rig.engine->getAutoGainDb());

        // Switched off it glides back to 0 with its 0.5 s coefficient.
        rig.set (autoGainIndex, 0.0f);
        // 24000 samples are 0.5 s, one time constant, so e^-1 of the gain is left: 6 dB falls to
        // about 2.21 and 18 dB to about 6.62.
        level = PinchwellTest::step (24000, 0, 0.5f);
        rig.run (level);
        EXPECT_NEAR (rig.engine->getAutoGainDb(), c.expected * std::exp (-1.0f), 0.05f);
    }
}

TEST (CompressorEngine, SaturationAmountFollowsItsMode)
{
    struct Case
    {
        float mode, expected;
    };

    // 6 dB of steady gain reduction at 50%: "Compression" gives half of it, "Fixed" all, "Off" none.
    for (const auto& c : { Case { saturationCompression, 0.25f }, Case { saturationFixed, 0.5f }, Case { saturationOff, 0.0f } })
    {
        EngineRig rig;
        rig.set (thresholdIndex, -18.0206f);
        rig.set (ratioIndex, 2.0f);
        rig.set (saturationModeIndex, c.mode);
        rig.set (amountIndex, 50.0f);
        auto signal = PinchwellTest::step (48000, 0, 0.5f);
        rig.run (signal);

        // The "Compression" figure depends on this reduction, so the test stops here if it is off.
        ASSERT_NEAR (rig.engine->getGainReductionDb(), 6.0f, 1.0e-3f);
        EXPECT_NEAR (rig.engine->getSaturationAmount(), c.expected, 1.0e-3f) << c.mode;
        // The engine keeps the amount as a fraction and the feed carries percent: 0.25 is
        // published as 25.
        EXPECT_NEAR (rig.feed->saturationPercent.load(), 100.0f * c.expected, 0.2f);
    }
}

TEST (CompressorEngine, BypassRampLandsExactlyOnDryAfter54ms)
{
    EngineRig rig;
    rig.settle (0.1);
    rig.set (bypassIndex, 1.0f);

    // Counts one-sample blocks until the mix equals the value exactly, which works because the
    // ramp lands on its end. One time constant is 240 samples, and 10.82 of them make 2597.
    const auto timeToReach = [&rig] (float value)
    {
        for (int i = 1; i < 48000; ++i)
        {
            std::vector<float> one { 0.1f };
            rig.run (one, nullptr, 1);

            if (rig.engine->getBypassMix() == value)
                return i;
        }

        // A ramp that has not landed within a second gives -1, far outside the tolerance.
        return -1;
    };

    // 0.99998 is passed after ln (50000) time constants of 5 ms: 54.1 ms.
    EXPECT_NEAR (timeToReach (1.0f), 2597, 4);
    rig.set (bypassIndex, 0.0f);
    EXPECT_NEAR (timeToReach (0.0f), 2597, 4);

    // The host's bypass moves it the same way.
    rig.hostBypassed = true;
    // The bypass parameter is still 0 here, so the host's flag alone moves the mix.
    EXPECT_NEAR (timeToReach (1.0f), 2597, 4);
}

TEST (CompressorEngine, BypassedOutputIsTheInputDelayedByExactlyTheLatency)
{
    EngineRig rig;
    rig.set (bypassIndex, 1.0f);
    rig.set (thresholdIndex, -40.0f);
    rig.set (saturationModeIndex, saturationOff);

    juce::Random random (3);
    std::vector<float> input (48000);
    for (auto& s : input)
        s = random.nextFloat() - 0.5f;

    // Blocks of 333 do not divide the 48000 samples, so the last block is a short one.
    auto output = outputOf (rig, input, 333);
    const auto latency = rig.engine->getLatency();

    // 4800 samples are 100 ms, well past the 2597 of the bypass ramp. From there the output must
    // equal the input bit for bit, with no trace of the gain path.
    for (size_t i = 4800; i < input.size(); ++i)
        ASSERT_EQ (output[i], input[i - (size_t) latency]) << i;

    // The control path runs on while bypassed; only the published meters hide it.
    EXPECT_GT (rig.engine->getGainReductionDb(), 5.0f);
    EXPECT_EQ (rig.feed->gainReductionDb.load(), 0.0f);
    EXPECT_EQ (rig.feed->saturationPercent.load(), 0.0f);
}

TEST (CompressorEngine, CleanPathIsTheDelayedInputTimesGainAndMakeup)
{
    // Below the knee there is no gain reduction: the output is the input, delayed and made up.
    EngineRig rig;
    rig.set (makeupIndex, 6.0f);
    rig.set (saturationModeIndex, saturationFixed);
    rig.set (amountIndex, 0.0f);

    // A peak of 0.05 is -26 dBFS, below the knee's start 3 dB under the threshold at -21, so the
    // gain stays at unity.
    auto input = PinchwellTest::sine (48000.0, 440.0, 1.0, 0.05f);
    auto output = outputOf (rig, input);
    const auto makeup = std::pow (10.0f, 6.0f * 0.05f);

    // Once the makeup has glided onto its value.
    for (size_t i = 24000; i < input.size(); ++i)
        ASSERT_NEAR (output[i], input[i - 61] * makeup, 1.0e-7f) << i;
}

TEST (CompressorEngine, NonFiniteAndHugeSamplesAreGuarded)
{
    EngineRig rig;
    rig.set (bypassIndex, 1.0f);
    // 0.1 s outlasts the 54 ms ramp, so what follows comes out purely dry and shows how each input
    // sample was guarded.
    rig.settle (0.1);

    std::vector<float> input (1000, 0.25f);
    input[10] = std::numeric_limits<float>::quiet_NaN();
    input[20] = std::numeric_limits<float>::infinity();
    input[30] = -std::numeric_limits<float>::infinity();
    input[40] = 100.0f;
    input[50] = -100.0f;

    auto output = outputOf (rig, input, 100);

    for (const auto s : output)
        ASSERT_TRUE (std::isfinite (s) && std::abs (s) <= 32.0f);

    // Non-finite samples turn into 0, while finite ones beyond the limit are clamped to 32 with
    // their sign kept. Each appears 61 samples after it went in.
    EXPECT_EQ (output[10 + 61], 0.0f);
    EXPECT_EQ (output[20 + 61], 0.0f);
    EXPECT_EQ (output[30 + 61], 0.0f);
    EXPECT_EQ (output[40 + 61], 32.0f);
    EXPECT_EQ (output[50 + 61], -32.0f);

    // Processed, a huge input gives a huge but finite output, never beyond the limit.
    EngineRig wild;
    wild.set (makeupIndex, 24.0f);
    // Ratio 1 leaves no gain reduction to tame the level, while 24 dB of makeup multiplies it by
    // about 15.8.
    wild.set (ratioIndex, 1.0f);
    wild.set (saturationModeIndex, saturationFixed);
    wild.set (amountIndex, 100.0f);
    std::vector<float> huge (4000, 100.0f);
    huge[7] = std::numeric_limits<float>::quiet_NaN();
    wild.run (huge);

    for (const auto s : huge)
        ASSERT_TRUE (std::isfinite (s) && std::abs (s) <= 32.0f);
}

TEST (CompressorEngine, NonFiniteParametersReadAsTheirDefaults)
{
    auto input = PinchwellTest::sine (48000.0, 300.0, 0.5, 0.7f);

    EngineRig reference;
    const auto expected = outputOf (reference, input);

    EngineRig broken;
    broken.set (thresholdIndex, std::numeric_limits<float>::quiet_NaN());
    broken.set (ratioIndex, std::numeric_limits<float>::infinity());
    broken.set (detectorSourceIndex, std::numeric_limits<float>::quiet_NaN());
    broken.set (attackIndex, -std::numeric_limits<float>::infinity());
    const auto got = outputOf (broken, input);

    // Exact comparison also catches a stray NaN in the output, because NaN equals nothing, itself
    // included.
    EXPECT_EQ (got, expected);
}

TEST (CompressorEngine, OutputDoesNotDependOnHowTheBlockIsCut)
{
    // 1000 samples run as chunks of 256, 256, 256 and 232; one-sample and odd blocks agree.
    EngineRig reference;
    reference.set (saturationModeIndex, saturationFixed);
    reference.set (amountIndex, 80.0f);
    auto input = PinchwellTest::sine (48000.0, 1234.0, 0.25, 0.9f);
    const auto expected = outputOf (reference, input, 1000);

    // A block of 256 is exactly one chunk, and 999 moves the block edges one sample further each
    // time against the reference's 1000.
    for (const auto blockSize : { 1, 7, 256, 999 })
    {
        // Each size needs a new engine, since envelopes, smoothers and delay lines carry over from
        // one run to the next.
        EngineRig rig;
        rig.set (saturationModeIndex, saturationFixed);
        rig.set (amountIndex, 80.0f);
        EXPECT_EQ (outputOf (rig, input, blockSize), expected) << blockSize;
    }
}

TEST (CompressorEngine, SkippingTheRestingSaturationChangesNothing)
{
    // Saturation switched on and off while compressing noise: the engine that skips the idle
    // oversampling and catches up matches the one that always runs it, bit for bit.
    EngineRig skipping, plain;
    plain.engine->setIdleSkipping (false);

    juce::Random random (7);
    for (int part = 0; part < 12; ++part)
    {
        std::vector<float> left (24000), right (24000);
        for (size_t i = 0; i < left.size(); ++i)
        {
            left[i] = 0.8f * (random.nextFloat() - 0.5f);
            right[i] = 0.6f * (random.nextFloat() - 0.5f);
        }

        // Both engines must hear the same noise, so the copies are taken before the first run
        // overwrites the originals.
        auto left2 = left, right2 = right;
        // Saturation is on in parts 1, 4, 7 and 10 only. The style changes with every part, also
        // while saturation is off, so the skipping engine has to keep its style weights moving at
        // rest.
        const auto mode = part % 3 == 1 ? (float) saturationFixed : (float) saturationOff;
        skipping.set (saturationModeIndex, mode);
        plain.set (saturationModeIndex, mode);
        skipping.set (saturationStyleIndex, (float) (part % 3));
        plain.set (saturationStyleIndex, (float) (part % 3));

        // A block of 300 runs as chunks of 256 and 44, so idle skipping is also tried on chunks of
        // unequal length.
        skipping.run (left, &right, 300);
        plain.run (left2, &right2, 300);
        ASSERT_EQ (left, left2) << part;
        ASSERT_EQ (right, right2) << part;
        EXPECT_EQ (skipping.engine->getStyleWeights(), plain.engine->getStyleWeights());
    }

    // Without this count the test would also pass if nothing had been skipped. Eight of the twelve
    // parts have saturation off, at 160 chunks each, so 100 leaves ample room for the fades.
    EXPECT_GT (skipping.engine->getSkippedChunks(), 100);
    EXPECT_EQ (plain.engine->getSkippedChunks(), 0);
}

TEST (CompressorEngine, StyleChangeCrossfadesOver5msTimeConstants)
{
    EngineRig rig;
    rig.set (saturationModeIndex, saturationFixed);
    rig.set (amountIndex, 100.0f);
    auto tone = PinchwellTest::sine (48000.0, 200.0, 0.1, 0.5f);
    rig.run (tone);
    ASSERT_EQ (rig.engine->getStyleWeights()[transformer], 1.0f);

    rig.set (saturationStyleIndex, tape);
    // 5 ms are 240 samples, one time constant: the new style has reached 63% and the old one has
    // fallen to 37%.
    tone = PinchwellTest::sine (48000.0, 200.0, 0.005, 0.5f);
    rig.run (tone);

    const auto weights = rig.engine->getStyleWeights();
    EXPECT_NEAR (weights[tape], 1.0f - std::exp (-1.0f), 0.01f);
    EXPECT_NEAR (weights[transformer], std::exp (-1.0f), 0.01f);
    // Only the two styles involved share the weight; the third stays at exactly 0 during the fade.
    EXPECT_EQ (weights[tube], 0.0f);

    tone = PinchwellTest::sine (48000.0, 200.0, 0.1, 0.5f);
    rig.run (tone);
    EXPECT_EQ (rig.engine->getStyleWeights()[tape], 1.0f);
}

TEST (CompressorEngine, SidechainDetectsOnlyTheSidechain)
{
    // A loud main with a silent sidechain is not compressed, and the main never stands in.
    EngineRig silent;
    silent.set (detectorSourceIndex, sidechain);
    auto main = PinchwellTest::sine (48000.0, 100.0, 0.5, 0.9f);
    std::vector<float> quiet (main.size(), 0.0f);
    // The sidechain is present but silent here, two channels of zeros, whereas the next case
    // passes no sidechain channels at all.
    silent.run (main, nullptr, 512, &quiet);
    EXPECT_EQ (silent.engine->getGainReductionDb(), 0.0f);
    EXPECT_EQ (silent.feed->sidechainPeak.load(), 0.0f);

    // Without sidechain channels it is the same.
    EngineRig absent;
    absent.set (detectorSourceIndex, sidechain);
    // The tone is made anew because the run above replaced it with processed audio.
    main = PinchwellTest::sine (48000.0, 100.0, 0.5, 0.9f);
    absent.run (main);
    EXPECT_EQ (absent.engine->getGainReductionDb(), 0.0f);

    // A loud sidechain compresses a quiet main.
    EngineRig keyed;
    keyed.set (detectorSourceIndex, sidechain);
    auto soft = PinchwellTest::sine (48000.0, 100.0, 0.5, 0.01f);
    // The main's peak of 0.01 is -40 dBFS, far below the knee, so the reduction can only come from
    // this key at the usual 0.5.
    auto key = PinchwellTest::step (soft.size(), 0, 0.5f);
    keyed.run (soft, nullptr, 512, &key);
    EXPECT_NEAR (keyed.engine->getGainReductionDb(), steadyReduction, 1.0e-3f);
    EXPECT_EQ (keyed.feed->sidechainPeak.load(), 0.5f);

    // Outside sidechain mode the peak reads 0.
    keyed.set (detectorSourceIndex, feedforward);
    // The main now holds its own earlier output, which does no harm: only the published sidechain
    // peak is checked.
    keyed.run (soft, nullptr, 512, &key);
    EXPECT_EQ (keyed.feed->sidechainPeak.load(), 0.0f);
}

TEST (CompressorEngine, DetectorHighPassIgnoresBassInTheDetectorOnly)
{
    struct Case
    {
        bool highPass;
        float minimum, maximum;
    };

    // A 30 Hz tone at -6 dBFS: heard in full without the filter, two poles at 80 Hz take 17 dB off.
    for (const auto& c : { Case { false, 8.0f, 9.0f }, Case { true, 0.0f, 0.3f } })
    {
        EngineRig rig;
        rig.set (detectorHpfIndex, c.highPass ? 1.0f : 0.0f);
        auto bass = PinchwellTest::sine (48000.0, 30.0, 1.0, 0.5f);
        rig.run (bass);

        auto largest = 0.0f;
        // The first second held 30 whole cycles, so restarting at phase 0 continues the wave
        // without a click that the high-pass would let through. At 17 dB down the tone reaches the
        // detector at about -23 dBFS, under the knee.
        bass = PinchwellTest::sine (48000.0, 30.0, 0.2, 0.5f);
        for (const auto g : rig.gainReductionTrace (bass))
            largest = std::max (largest, g);

        EXPECT_GE (largest, c.minimum) << c.highPass;
        EXPECT_LE (largest, c.maximum) << c.highPass;
    }
}

TEST (CompressorEngine, HistoryRecordsSpanBothChannelsAndAFullFifoDrops)
{
    EngineRig rig;
    // 240 samples are 5 ms at 48 kHz, exactly one history record.
    std::vector<float> left (240, 0.0f), right (240, 0.0f);
    // The maximum lies in one channel and the minimum in the other, so a record built from a
    // single channel would fail. At 0.07, -23 dBFS, the peak stays under the knee and the recorded
    // reduction is 0.
    left[100] = 0.07f;
    right[120] = -0.04f;
    rig.run (left, &right);

    ASSERT_EQ (rig.feed->history.numReady(), 1);
    EditorFeed::HistoryRecord record {};
    rig.feed->history.drain ([&record] (const EditorFeed::HistoryRecord& r) { record = r; });
    EXPECT_EQ (record[EditorFeed::inputMaximum], 0.07f);
    EXPECT_EQ (record[EditorFeed::inputMinimum], -0.04f);
    EXPECT_EQ (record[EditorFeed::gainReduction], 0.0f);

    // Without a reader the FIFO fills to 1023 records; the audio goes on the same.
    EngineRig unread, reference;
    // 6 s make 288000 / 240 = 1200 records, more than the FIFO holds.
    auto signal = PinchwellTest::sine (48000.0, 500.0, 6.0, 0.8f);
    auto copy = signal;
    unread.run (signal);
    reference.run (copy);
    EXPECT_EQ (unread.feed->history.numReady(), 1023);
    EXPECT_EQ (signal, copy);
}

TEST (CompressorEngine, HistoryRecordsCarryTheLargestReductionOf5ms)
{
    EngineRig rig;
    auto loud = PinchwellTest::step (48000, 0, 0.5f);
    rig.run (loud);

    float last = 0.0f;
    // One second makes 200 records, which fit the FIFO, so the last one drained is from the end of
    // the step, when the reduction has settled.
    rig.feed->history.drain ([&last] (const EditorFeed::HistoryRecord& r) { last = r[EditorFeed::gainReduction]; });
    EXPECT_NEAR (last, steadyReduction, 1.0e-3f);
    EXPECT_NEAR (rig.feed->gainReductionDb.load(), steadyReduction, 1.0e-3f);
}

TEST (CompressorEngine, ResetReturnsToRest)
{
    EngineRig rig;
    rig.set (autoGainIndex, 1.0f);
    rig.set (saturationModeIndex, saturationFixed);
    auto loud = PinchwellTest::sine (48000.0, 100.0, 1.0, 0.9f);
    rig.run (loud);
    // The engine must really be compressing first, otherwise the zeros after the reset would prove
    // nothing.
    ASSERT_GT (rig.engine->getGainReductionDb(), 1.0f);

    rig.engine->reset();
    EXPECT_EQ (rig.engine->getGainReductionDb(), 0.0f);
    EXPECT_EQ (rig.engine->getAutoGainDb(), 0.0f);
    EXPECT_EQ (rig.engine->getSaturationAmount(), 0.0f);

    // The first latency samples after a reset are silence from fresh records.
    rig.set (saturationModeIndex, saturationOff);
    std::vector<float> ones (200, 0.3f);
    rig.run (ones);

    // A delay line that still held the loud sine would show up in these 61 samples; index 61 is
    // where the first new input sample comes out.
    for (int i = 0; i < 61; ++i)
        ASSERT_EQ (ones[(size_t) i], 0.0f) << i;
    EXPECT_NE (ones[61], 0.0f);
}
