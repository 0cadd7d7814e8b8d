/*
 * Feeds generated signals through the engine and compares output samples, frames, peaks and
 * smoothed controls with expected values. Many comparisons are exact: with nothing added, the
 * output must equal the input delayed by the latency, bit for bit. The engine has to be prepared
 * before it processes; its first block takes the settings at once, later blocks glide towards new
 * ones, and a reset restores the first-block behaviour. Tests of changed settings therefore skip
 * the samples in which the glide is still running.
 */
#include "GlintforgeTestSupport.h"

#include "frame/dsp/FastTanh.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <limits>

using namespace Glintforge;
using namespace GlintforgeTest;

namespace
{
constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();
}

TEST (ExciterRanges, EffectiveSourceRangesKeepHalfAnOctaveAndStayBelowNyquistWithLowWinning)
{
    // The low edge is limited first, then the high edge is raised to at least low * sqrt (2): 300
    // and 310 give 300 and 424.26. Air's upper limit is the smaller of 18000 and 0.45 of the rate,
    // so at 8000 Hz it is 3600 and a low of 5000 drops to 3600 / sqrt (2) = 2545.58. NaN opens its
    // edge to the limit of the range.
    const struct { float low, high; bool isAir; double rate; float lowEffective, highEffective; } cases[] = {
        { 300.0f, 310.0f, false, 48000.0, 300.0f, 424.26f },
        { 500.0f, 180.0f, false, 48000.0, 424.26f, 600.0f },
        { 10.0f, 700.0f, false, 48000.0, 20.0f, 600.0f },
        { 40.0f, 180.0f, false, 48000.0, 40.0f, 180.0f },
        { 1000.0f, 18000.0f, true, 8000.0, 1000.0f, 3600.0f },
        { 5000.0f, 5000.0f, true, 8000.0, 2545.58f, 3600.0f },
        { 4000.0f, 18000.0f, true, 32000.0, 4000.0f, 14400.0f },
        { 4000.0f, 18000.0f, true, 48000.0, 4000.0f, 18000.0f },
        { notANumber, notANumber, false, 48000.0, 20.0f, 600.0f },
        { notANumber, notANumber, true, 22050.0, 1000.0f, 9922.5f },
    };

    for (const auto& c : cases)
    {
        const auto [low, high] = effectiveSourceRange (c.low, c.high, c.isAir, c.rate);
        EXPECT_NEAR (low, c.lowEffective, 0.01f) << c.low << " " << c.high << " at " << c.rate;
        EXPECT_NEAR (high, c.highEffective, 0.01f) << c.low << " " << c.high << " at " << c.rate;
        // Slightly below sqrt (2) = 1.41421 to leave room for float rounding.
        EXPECT_GE (high / low, 1.4142f);
    }
}

TEST (ExciterTables, MapFrequenciesCoefficientsAndGains)
{
    ExciterEngine engine;
    engine.prepare (rate);

    EXPECT_EQ (engine.frequencyToIndex (1.0f), 0.0f);
    EXPECT_EQ (engine.frequencyToIndex (0.1f), 0.0f);
    // The index runs from 0 at 1 Hz to 4096 at 0.45 of the rate, 21600 Hz here, and frequencies
    // outside are held at the ends, so a lookup cannot run past the table.
    EXPECT_NEAR (engine.frequencyToIndex (0.45f * 48000.0f), 4096.0f, 0.01f);
    EXPECT_EQ (engine.frequencyToIndex (30000.0f), 4096.0f);

    for (const auto hz : { 18.0f, 200.0f, 1500.0f, 7321.0f, 20000.0f })
    {
        // The one-pole coefficient with a prewarped corner: at 1500 Hz g = tan (pi * 1500 / 48000)
        // = 0.0985, which gives 0.0985 / 1.0985 = 0.0897.
        const auto g = std::tan (juce::MathConstants<double>::pi * hz / rate);
        // The tolerance is mostly relative because the values span a wide range, from about 0.0012
        // at 18 Hz to 0.79 at 20 kHz.
        EXPECT_NEAR (engine.coefficientAt (engine.frequencyToIndex (hz)), g / (g + 1.0), 2e-5 * g / (g + 1.0) + 1e-7) << hz;
    }

    // 0 dB must give exactly 1, since the tests that expect an untouched dry signal compare
    // without a tolerance.
    EXPECT_EQ (engine.gainForDecibels (0.0f), 1.0f);
    EXPECT_NEAR (engine.gainForDecibels (6.0f), std::pow (10.0f, 0.3f), 1e-6f);
    EXPECT_NEAR (engine.gainForDecibels (-24.0f), std::pow (10.0f, -1.2f), 1e-7f);
    EXPECT_NEAR (engine.gainForDecibels (24.0f), std::pow (10.0f, 1.2f), 2e-3f);
    EXPECT_NEAR (engine.gainForDecibels (6.05f), std::pow (10.0f, 6.05f / 20.0f), 1e-4f); // between table steps
}

TEST (ExciterTables, FourLaneTanhMatchesTheScalarOneBitForBit)
{
   #if FRAME_SIMD_X86
    // Covers -12 to just under 12 in steps of 0.0001, four neighbouring values per pass.
    for (int i = -120000; i < 120000; i += 4)
    {
        // The aligned load and store below require addresses on 16-byte boundaries.
        alignas (16) float in[4], out[4];
        for (int q = 0; q < 4; ++q)
            in[q] = (float) (i + q) * 1.0e-4f;

        _mm_store_ps (out, Frame::tanhApprox (_mm_load_ps (in)));

        // Equality without a tolerance, so the scalar and four-lane forms can replace each other
        // without changing a sample.
        for (int q = 0; q < 4; ++q)
            ASSERT_EQ (out[q], Frame::tanhApprox (in[q])) << in[q];
    }
   #else
    GTEST_SKIP() << "no SSE2";
   #endif
}

TEST (ExciterEngine, ReportsALatencyOf61AtEveryRateAndLimitsTheRate)
{
    // Rates are held between 8000 and 384000, and NaN falls back to 48000. The latency stays 61
    // samples whatever the rate, so its duration shrinks as the rate rises.
    const struct { double given, used; } cases[] = {
        { 44100.0, 44100.0 }, { 48000.0, 48000.0 }, { 96000.0, 96000.0 }, { 4000.0, 8000.0 }, { 1.0e6, 384000.0 }, { (double) notANumber, 48000.0 },
    };

    for (const auto& c : cases)
    {
        ExciterEngine engine;
        EXPECT_EQ (engine.getLatency(), 0);
        engine.prepare (c.given);
        EXPECT_EQ (engine.getLatency(), latency) << c.given;
        EXPECT_EQ (engine.getSampleRate(), c.used) << c.given;
    }
}

TEST (ExciterEngine, AmountZeroInBothSectionsIsTheInputDelayedBy61SampleForSample)
{
    const auto input = noise (6000, 0.9f);
    const auto expected = delayed (input, latency);

    // Drive, style and tone are set away from neutral on purpose: at amount 0 none of them may
    // reach the output, not even as rounding noise.
    for (const auto drive : { 0.0f, 6.0f, 24.0f })
    {
        auto s = excited (0.0f, 0.0f, drive);
        s.sections[bottom].style = 1.0f;
        s.sections[air].tone = 100.0f;

        Rig rig;
        EXPECT_EQ (maxDifference (rig.runStereo (input, s, 333), expected), 0.0f) << drive;

        Rig mono;
        auto left = input;
        // A null right channel runs the engine in mono, in place on the left buffer.
        mono.run (left, nullptr, s, 1000);
        EXPECT_EQ (left, expected) << drive;
    }
}

TEST (ExciterEngine, DriveZeroAndDisabledSectionsAddExactlyNothingOnceSettled)
{
    const auto input = noise (24000, 0.9f);
    const auto expected = delayed (input, latency);

    auto driveZero = excited (60.0f, 60.0f, 0.0f);
    auto disabled = excited (60.0f, 60.0f, 12.0f);
    disabled.sections[bottom].enable = 0.0f;
    disabled.sections[air].enable = 0.0f;

    for (const auto* s : { &driveZero, &disabled })
    {
        Rig rig;
        rig.runStereo (input, excited (60.0f, 60.0f, 12.0f));  // audible first, so both must settle
        // Frames are switched on after the audible pass, so frame i belongs to sample i of the
        // second pass.
        rig.bus->editorOpen = true;
        const auto out = rig.runStereo (input, *s);

        // The slow (20 ms) drive amount snaps onto 0 after about 12.6k samples, the fast amount
        // after about 3.2k.
        EXPECT_EQ (maxDifference (out, expected, 14000), 0.0f);

        const auto frames = rig.frames();
        for (size_t i = 14000; i < frames.size(); ++i)
        {
            ASSERT_EQ (frames[i][bottomAddedLeft], 0.0f) << i;
            ASSERT_EQ (frames[i][airAddedRight], 0.0f) << i;
        }
    }
}

TEST (ExciterEngine, BypassIsTheAlignedDryExactlyWhateverMixOutputAndAudition)
{
    auto input = noise (12000, 1.5f);
    // These three samples test the input cleaning, which applies in bypass too: values beyond 32
    // are held at 32, and NaN or infinity becomes 0.
    input[9000] = 40.0f;
    input[9001] = notANumber;
    input[9002] = -std::numeric_limits<float>::infinity();
    auto dry = input;
    dry[9000] = 32.0f;
    dry[9001] = dry[9002] = 0.0f;
    const auto expected = delayed (dry, latency);

    auto s = excited (80.0f, 70.0f, 18.0f);
    s.mix = 30.0f;
    s.output = -12.0f;
    s.sections[bottom].audition = 1.0f;

    Rig rig;
    // An active pass first, so the bypass has to fade in over running sections rather than be
    // taken at once by a first block.
    rig.runStereo (input, s);
    s.bypass = true;
    const auto out = rig.runStereo (input, s);

    // The fast (5 ms) bypass snaps onto 1 within 3.3k samples.
    EXPECT_EQ (maxDifference (out, expected, 4000), 0.0f);
    EXPECT_EQ (out[9000 + latency], 32.0f);
    EXPECT_EQ (out[9001 + latency], 0.0f);
    EXPECT_EQ (rig.engine.currentBypass(), 1.0f);
}

TEST (ExciterEngine, NonFiniteAndHugeInputComeOutFiniteInEveryMode)
{
    auto input = noise (4000, 0.7f);
    // Every seventh sample is spoilt, and i % 3 rotates the kind: 0 gets NaN, 7 infinity, 14 a
    // huge finite value. The clean samples between them would reveal a filter state that stayed
    // NaN.
    for (size_t i = 0; i < input.size(); i += 7)
        input[i] = i % 3 == 0 ? notANumber : (i % 3 == 1 ? std::numeric_limits<float>::infinity() : 1.0e30f);

    auto auditioned = excited (100.0f, 100.0f, 24.0f);
    auditioned.sections[air].audition = 1.0f;
    auditioned.output = 12.0f;

    for (const auto& s : { excited (100.0f, 100.0f, 24.0f), auditioned })
    {
        Rig rig;
        for (auto v : rig.runStereo (input, s, 97))
            ASSERT_TRUE (std::isfinite (v));
        // The input is held at 32 and 12 dB of output gain is just under 4; the further factor of
        // 10 leaves room for the additions.
        EXPECT_LE (rig.bus->peaks[2].load(), 32.0f * 4.0f * 10.0f);
    }
}

TEST (ExciterEngine, AuditionOutputsOnlyTheAuditionedAdditionAndMixZeroOnlyTheDry)
{
    const auto input = sine (12000, 90.0, 0.8f);
    // Both sections are active but just the bottom one is auditioned, so an air addition leaking
    // into the output would break the equality below.
    auto s = excited (70.0f, 70.0f, 12.0f);
    s.sections[bottom].audition = 1.0f;
    s.output = -6.0f;
    s.mix = 0.0f; // ignored while auditioning

    Rig rig;
    rig.bus->editorOpen = true;
    const auto out = rig.runStereo (input, s);
    const auto frames = rig.frames();
    // Taken from the engine's own table, because a separately computed power could differ in the
    // last bit and fail the exact comparisons.
    const auto gain = rig.engine.gainForDecibels (-6.0f);

    ASSERT_EQ (frames.size(), input.size());
    for (size_t i = 0; i < frames.size(); ++i)
    {
        ASSERT_EQ (frames[i][outputLeft], out[i]);
        // The addition in the frame is measured before Mix and Output, so only the output gain
        // stands between it and the output.
        ASSERT_EQ (out[i], frames[i][bottomAddedLeft] * gain) << i;
    }
    // Without this check, silence on both sides would satisfy the loop above.
    EXPECT_GT (rms (out), 1e-3);

    auto dryOnly = excited (70.0f, 70.0f, 12.0f);
    dryOnly.mix = 0.0f;
    dryOnly.output = -6.0f;
    Rig other;
    const auto mixed = other.runStereo (input, dryOnly);
    const auto expected = delayed (input, latency);
    for (size_t i = 0; i < input.size(); ++i)
        ASSERT_EQ (mixed[i], expected[i] * gain) << i;
}

TEST (ExciterEngine, FramesCarryTheAlignedInputOutputAndAdditionsAndMonoRepeatsThemOnTheRight)
{
    const auto input = sine (3000, 440.0, 0.5f);
    Rig rig;
    rig.runStereo (input, excited());
    // The open flag is still down, so a whole pass has queued nothing.
    EXPECT_EQ (rig.bus->frames.numReady(), 0);

    rig.bus->editorOpen = true;
    auto left = input;
    rig.run (left, nullptr, excited());
    const auto frames = rig.frames();
    ASSERT_EQ (frames.size(), input.size());

    for (size_t i = 0; i < frames.size(); ++i)
    {
        // Frame fields come in left and right pairs, so in mono each even field must equal the odd
        // one after it.
        for (int f = 0; f < numFrameFields; f += 2)
            ASSERT_EQ (frames[i][(size_t) f], frames[i][(size_t) f + 1]) << i;

        ASSERT_EQ (frames[i][outputLeft], left[i]);
    }

    // The input is delayed to line up with the output: frame 1000 holds input sample 1000 - 61 =
    // 939.
    EXPECT_EQ (frames[1000][inputLeft], input[1000 - latency]);
    EXPECT_GT (rig.bus->peaks[0].load(), 0.0f);
    EXPECT_GT (rig.bus->peaks[1].load(), 0.0f);
    EXPECT_GT (rig.bus->peaks[2].load(), 0.4f);
    EXPECT_EQ (rig.bus->sampleRate.load(), 48000.0f);
}

TEST (ExciterEngine, TheFirstBlockTakesItsSettingsAtOnceAndLaterChangesFollowTheirTimeConstants)
{
    Rig rig;
    auto s = excited (40.0f, 40.0f, 6.0f);
    rig.runStereo (noise (100, 0.5f), s, 100);
    // The drive amount is the drive over its 24 dB range, 6 / 24 = 0.25, and it is exact because
    // the first block does not glide.
    EXPECT_EQ (rig.engine.currentControl (bottom).driveAmount, 0.25f);
    EXPECT_EQ (rig.engine.currentControl (air).amount, 0.4f);

    // Drive 6 -> 18 dB (20 ms), amount 40 -> 80 % (5 ms): one time constant later 1 - 1/e of the way.
    auto t = excited (80.0f, 80.0f, 18.0f);
    // 240 samples are 5 ms at 48 kHz, one time constant of the amount: 0.4 + 0.4 * 0.632 = 0.653.
    rig.runStereo (noise (240, 0.5f), t, 240);
    EXPECT_NEAR (rig.engine.currentControl (bottom).amount, 0.4f + 0.4f * (1.0f - std::exp (-1.0f)), 0.002f);
    // Together with the 240 samples before, this makes 960, or 20 ms, one time constant of the
    // drive: 0.25 + 0.5 * 0.632 = 0.566.
    rig.runStereo (noise (720, 0.5f), t, 720);
    EXPECT_NEAR (rig.engine.currentControl (bottom).driveAmount, 0.25f + 0.5f * (1.0f - std::exp (-1.0f)), 0.002f);

    // Half a second is long enough for both controls to snap onto their targets, which permits
    // exact comparison.
    rig.runStereo (noise (24000, 0.5f), t);
    EXPECT_EQ (rig.engine.currentControl (bottom).driveAmount, 0.75f);
    EXPECT_EQ (rig.engine.currentControl (air).amount, 0.8f);

    // After the reset ten samples suffice to reach 0.25 exactly; a glide from 0.75 would barely
    // have moved.
    rig.engine.reset();
    rig.runStereo (noise (10, 0.5f), s, 10);
    EXPECT_EQ (rig.engine.currentControl (air).driveAmount, 0.25f);
}

TEST (ExciterEngine, A1000SampleBlockRunsAsSubBlocksWithContinuousStates)
{
    auto s = excited (60.0f, 45.0f, 15.0f);
    s.sections[air].style = 1.0f;
    s.mix = 80.0f;
    const auto input = noise (5000, 0.8f);

    Rig reference;
    const auto expected = reference.runStereo (input, s, 1000);

    // Block edges must not show in the output, so filter and delay states have to carry over from
    // call to call. The settings stay constant within each rig, which keeps smoothing out of the
    // comparison. Note that 1000 = 3 * 256 + 232.
    for (const int block : { 1, 232, 256, 777 })
    {
        Rig rig;
        EXPECT_EQ (maxDifference (rig.runStereo (input, s, block), expected), 0.0f) << block;
    }
}

TEST (ExciterEngine, NonFiniteSettingsReadAsTheirSafeValues)
{
    ExciterSettings bad = excited (50.0f, 50.0f, 12.0f);
    bad.sections[bottom].drive = notANumber;  // 0 dB: no residual
    bad.sections[air].amount = notANumber;    // 0 %
    bad.sections[bottom].tone = notANumber;
    bad.sections[air].low = notANumber;
    bad.sections[air].high = notANumber;
    bad.mix = notANumber;                     // 100 %
    bad.output = notANumber;                  // 0 dB

    Rig rig;
    const auto input = noise (6000, 0.8f);
    const auto out = rig.runStereo (input, bad);
    // Both sections are silenced, bottom by its drive and air by its amount, so the result is the
    // plain delayed input. It holds from the first sample because the first block takes its
    // settings at once.
    EXPECT_EQ (maxDifference (out, delayed (input, latency)), 0.0f);
    EXPECT_EQ (rig.engine.currentControl (bottom).driveAmount, 0.0f);
    EXPECT_EQ (rig.engine.currentControl (air).amount, 0.0f);
    EXPECT_EQ (rig.engine.currentMix(), 1.0f);
    EXPECT_EQ (rig.engine.currentControl (air).lowIndex, rig.engine.frequencyToIndex (1000.0f));
    // At 48 kHz 0.45 of the rate is 21600, so the 18000 Hz limit applies.
    EXPECT_EQ (rig.engine.currentControl (air).highIndex, rig.engine.frequencyToIndex (18000.0f));
}

TEST (ExciterEngine, BeforePrepareTheBufferIsUntouchedAndNothingIsPublished)
{
    // Deliberately left unprepared: process must return without delaying, clearing or reporting
    // anything, although the open flag asks for frames.
    ExciterEngine engine;
    auto bus = std::make_unique<ExciterBus>();
    bus->editorOpen = true;
    auto left = noise (300, 0.5f);
    const auto copy = left;
    float* channels[] = { left.data() };
    engine.process (channels, 1, 300, excited(), *bus);
    EXPECT_EQ (left, copy);
    EXPECT_EQ (bus->frames.numReady(), 0);
    EXPECT_EQ (bus->peaks[2].load(), 0.0f);
}

TEST (ExciterEngine, TheToneCornerOfAirStopsAt0Point43OfTheRate)
{
    // At this low rate the corner limit of 0.43 * 8000 = 3440 Hz lies below the source limit of
    // 0.45 * 8000 = 3600 Hz, so the two can be told apart.
    Rig rig (8000.0);
    auto s = excited (50.0f, 50.0f, 12.0f);
    s.sections[air].tone = 100.0f;
    rig.runStereo (noise (100, 0.5f), s, 100);
    EXPECT_NEAR (rig.engine.currentControl (air).toneIndex, rig.engine.frequencyToIndex (3440.0f), 1e-3f);

    const auto [low, high] = effectiveSourceRange (1000.0f, 18000.0f, true, 8000.0);
    EXPECT_EQ (rig.engine.currentControl (air).highIndex, rig.engine.frequencyToIndex (high));
    EXPECT_EQ (low, 1000.0f);
}
