/*
 * Checks the per-band gain law on its own and then the whole engine, using signals whose correct
 * output can be worked out by hand. The gain tests compare the single-band function with tabulated
 * results, then use it as the reference for the four-lane version. Each engine test builds its own
 * rigs, so no filter or gain state passes from one to another. Values written before prepare are
 * in force from the first sample, while later writes reach the engine with the next process call.
 * Audio results are compared with the input delayed by 4352 samples, and gains are read from the
 * engine, its monitor or the published frames.
 */
#include "EngineRig.h"

#include "effects/compressors/tierglide/BandGain.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <limits>

using namespace TierglideTest;

namespace
{
// Bands count upward in frequency. Index 1, the low mid band, has no name here because these tests
// reach it only in loops.
constexpr int lowBand = 0, highMidBand = 2, highBand = 3;

/** Both channels a sine at hz with a peak amplitude. */
std::function<float (int, size_t)> steadySine (double hz, float amplitude)
{
    // Captured by value, so the returned function stays valid after the call. The rate is fixed at
    // 48 kHz, so a rig at another rate would play a different pitch.
    return [=] (int, size_t i) { return sine (hz, amplitude, i, 48000.0); };
}
}

// The rows cover both sides of each bend in the law, because an error there would not show on the
// straight parts. NaN levels and infinite ratios must come out as 0 dB rather than spread into the
// audio.
TEST (BandGain, ComputesTheThreeModesWithTheirKneesAndLimits)
{
    struct Case
    {
        int mode;
        float level, threshold, ratio, range, window, expected;
    };

    // Two rows without a note: Compress at -27.5 dB is 3.5 dB under the threshold, just outside a
    // knee that reaches 3 dB either side. Compress at 0 dB and 10:1 would cut 24 * 0.9 = 21.6 dB,
    // so the 12 dB range decides the result.
    const Case cases[] {
        { compress, -12.0f, -24.0f, 4.0f, 12.0f, 3.0f, -9.0f },     // 12 dB over at slope 0.75
        { compress, -24.0f, -24.0f, 4.0f, 12.0f, 3.0f, -0.5625f },  // knee middle: 9 / 12 * 0.75
        { compress, -27.5f, -24.0f, 4.0f, 12.0f, 3.0f, 0.0f },
        { compress, 0.0f, -24.0f, 10.0f, 12.0f, 3.0f, -12.0f },     // range
        { expand, -12.0f, -24.0f, 1.5f, 12.0f, 3.0f, 6.0f },        // 12 dB over, 0.5 dB per dB
        { expand, -30.0f, -24.0f, 4.0f, 12.0f, 3.0f, 0.0f },
        { stabilize, -35.0f, -24.0f, 2.0f, 3.0f, 3.0f, 3.0f },      // q = 7.5, 3.75 limited to 3
        { stabilize, -25.0f, -24.0f, 2.0f, 3.0f, 3.0f, 0.0f },      // inside the window
        { stabilize, -18.0f, -24.0f, 2.0f, 6.0f, 3.0f, -1.25f },    // above: e = 3, q = 2.5
        { stabilize, -20.5f, -24.0f, 2.0f, 6.0f, 3.0f, -0.0625f },  // e = 0.5: quadratic
        { compress, -12.0f, -24.0f, 1.0f, 12.0f, 3.0f, 0.0f },      // ratio 1
        { expand, -12.0f, -24.0f, 4.0f, 0.0f, 3.0f, 0.0f },         // range 0
        { compress, std::numeric_limits<float>::quiet_NaN(), -24.0f, 4.0f, 12.0f, 3.0f, 0.0f },
        { compress, -12.0f, -24.0f, std::numeric_limits<float>::infinity(), 12.0f, 3.0f, 0.0f },
    };

    for (const auto& c : cases)
        EXPECT_NEAR (computeBandGain (c.mode, c.level, c.threshold, c.ratio, c.range, c.window), c.expected, 1.0e-5f)
            << c.mode << " at " << c.level;
}

// The lanes differ only in their range, including a range of 0, so a lane that picked up its
// neighbour's limit would show up as a mismatch.
TEST (BandGain, FourBandsAtOnceMatchOneAtATimeAndTheLaneMathIsAccurate)
{
    for (int mode = 0; mode < 3; ++mode)
        for (float level = -80.0f; level <= 6.0f; level += 0.37f)
            for (const auto ratio : { 1.0f, 1.3f, 4.0f, 10.0f })
            {
                // The temporary array behind load lives until the end of its statement, which is
                // long enough for the four values to be read.
                alignas (16) float lanes[4];
                const Float4 ranges = Float4::load (std::array<float, 4> { 0.0f, 2.0f, 6.0f, 12.0f }.data());
                computeBandGains (Float4 ((float) mode), Float4 (level), Float4 (-24.0f), Float4 (ratio), ranges, Float4 (3.0f)).store (lanes);

                for (int b = 0; b < 4; ++b)
                {
                    const auto range = std::array<float, 4> { 0.0f, 2.0f, 6.0f, 12.0f }[(size_t) b];
                    ASSERT_NEAR (lanes[b], computeBandGain (mode, level, -24.0f, ratio, range, 3.0f), 1.0e-5f) << mode << " " << level;
                }
            }

    alignas (16) float out[4];

    // The tolerance is relative for large logarithms and absolute near x = 1, where the logarithm
    // passes through 0 and a relative bound could not be met. At 1e-24 the logarithm is about
    // -79.7, which allows an error of about 1.6e-4.
    for (float x = 1.0e-24f; x < 1.0e6f; x *= 1.9f)
    {
        log2 (Float4 (x)).store (out);
        ASSERT_NEAR (out[0], std::log2 (x), 2.0e-6f * std::max (1.0f, std::abs (std::log2 (x)))) << x;
    }

    for (float y = -40.0f; y <= 40.0f; y += 0.173f)
    {
        exp2 (Float4 (y)).store (out);
        ASSERT_NEAR (out[0], std::exp2 (y), 3.0e-7f * std::exp2 (y)) << y;
    }

    // Exponent 0 has to give exactly 1, not just a value within the tolerance above, so that a
    // gain of 0 dB can mean no change at all.
    exp2 (Float4 (0.0f)).store (out);
    EXPECT_EQ (out[0], 1.0f);
}

TEST (MultibandEngine, DefaultsPassTheInputDelayedByTheReportedLatency)
{
    EngineRig rig;
    EXPECT_EQ (rig.engine->getLatency(), 4352);
    EXPECT_EQ (rig.monitor->latency.load(), 4352);
    EXPECT_EQ (rig.monitor->firLength.load(), 8193);

    std::vector<float> impulse (10000, 0.0f);
    impulse[100] = 1.0f;
    // Blocks of 333 do not divide 10000, so the last one holds only 10 samples and the impulse
    // leaves in the middle of a block. This catches a delay that depends on block boundaries.
    const auto [left, right] = rig.run (impulse, impulse, 333);

    for (size_t i = 0; i < left.size(); ++i)
    {
        ASSERT_NEAR (left[i], i == 100 + 4352 ? 1.0f : 0.0f, 2.0e-6f) << i;
        ASSERT_NEAR (right[i], left[i], 1.0e-6f) << i;
    }
}

TEST (MultibandEngine, CompressSettlesAtTheStaticLawNotAtTheRange)
{
    // The rig has already prepared itself with the defaults. The second prepare below starts the
    // engine again with the edited band.
    EngineRig rig;
    rig.band (highBand, thresholdRow) = -24.0f;
    rig.band (highBand, ratioRow) = 4.0f;
    rig.band (highBand, rangeRow) = 12.0f;
    rig.prepare();

    // A -12 dBFS peak sine at 12 kHz lies in the high band: 12 dB over, slope 0.75.
    rig.runSignal (1.5, steadySine (12000.0, 0.25f));
    const auto gain = rig.engine->bandGainDb (highBand);
    std::printf ("  Compress -24 / 4:1 / 12 dB on a -12 dBFS sine settles at %.3f dB\n", gain);
    // An amplitude of 0.25 is -12.04 dB, so the exact law gives about -8.97 dB. The narrow
    // tolerance also shows that the peak is what counts: the RMS level of this sine, about -15 dB,
    // would give only about -6.7 dB. Stopping at the range would give -12 dB.
    EXPECT_NEAR (gain, -9.0f, 0.15f);
    EXPECT_EQ (rig.engine->bandGainDb (lowBand), 0.0f);
    EXPECT_NEAR (rig.monitor->bandGainDb[highBand].load(), gain, 0.05f);
}

// The gains are compared exactly. At a ratio of 1.00001 the Compress slope is about 0.00001, so a
// level 10 dB over would still leave a cut of 0.0001 dB, and even that fails. One loud and one
// quiet tone put bands at very different levels.
TEST (MultibandEngine, ARatioOfOneHoldsEveryModeAtZeroDecibels)
{
    for (const auto mode : { compress, expand, stabilize })
    {
        for (const auto ratio : { 1.0f, 1.00001f })
        {
            EngineRig rig;

            for (int b = 0; b < numBands; ++b)
            {
                rig.band (b, modeRow) = (float) mode;
                rig.band (b, ratioRow) = ratio;
                rig.band (b, rangeRow) = 12.0f;
            }

            rig.prepare();
            rig.runSignal (0.5, [] (int, size_t i) { return sine (80.0, 0.5f, i, 48000.0) + sine (3000.0, 0.01f, i, 48000.0); });

            for (int b = 0; b < numBands; ++b)
                EXPECT_EQ (rig.engine->bandGainDb (b), 0.0f) << mode << " " << ratio << " band " << b;
        }
    }
}

// Runs one sample per call so that the gain can be read after every sample and a jump across 0 dB
// cannot hide inside a block.
TEST (MultibandEngine, AModeChangeWaitsUntilTheGainIsBackAtZero)
{
    EngineRig rig;
    rig.band (highBand, ratioRow) = 4.0f;
    rig.band (highBand, rangeRow) = 12.0f;
    rig.band (highBand, releaseRow) = 50.0f;
    rig.prepare();
    rig.runSignal (1.0, steadySine (12000.0, 0.25f));
    // Without a real cut in place here, the checks on the way back to 0 dB would prove nothing.
    ASSERT_LT (rig.engine->bandGainDb (highBand), -8.0f);

    // Expand would raise this band by 12 dB; the cut first returns to 0 dB.
    rig.band (highBand, modeRow) = expand;
    std::vector<float> gains;
    std::array<float, 1> l {}, r {};

    // The index starts again at 0, but the first second held exactly 12000 cycles of the sine, so
    // the tone continues without a click that could disturb the gain.
    for (size_t i = 0; i < 48000; ++i)
    {
        l[0] = r[0] = sine (12000.0, 0.25f, i, 48000.0);
        float* channels[2] { l.data(), r.data() };
        rig.process (channels, 2, 1);
        gains.push_back (rig.engine->bandGainDb (highBand));
    }

    // The size of the list stands for "no boost found" until the loop replaces it with the first
    // index whose gain is above 0.
    size_t firstBoost = gains.size();

    for (size_t i = 1; i < gains.size(); ++i)
    {
        // A step straight from a cut of 0.001 dB or more into a boost means that the new mode took
        // over too early.
        ASSERT_FALSE (gains[i - 1] <= -0.001f && gains[i] > 0.0f) << i;

        if (gains[i] > 0.0f && firstBoost == gains.size())
            firstBoost = i;
    }

    // This also guards the index below. The search starts at 1, so a boost that was found has a
    // sample before it.
    ASSERT_LT (firstBoost, gains.size());
    EXPECT_GT (std::abs (gains[firstBoost - 1]), 0.0f - 1.0e-9f);
    EXPECT_LT (std::abs (gains[firstBoost - 1]), 0.001f);
    // Expand at ratio 4 adds 3 dB for each dB over the threshold, so 4 dB over is enough to reach
    // the 12 dB range.
    EXPECT_NEAR (gains.back(), 12.0f, 0.01f);
    std::printf ("  Compress -> Expand: the cut is back at 0 dB after %.1f ms, then the band rises to %.2f dB\n",
                 (double) firstBoost / 48.0, gains.back());
}

TEST (MultibandEngine, StabilizeRaisesAQuietBandOnlyAfterTheWarmUpAndNeverOnSilence)
{
    EngineRig rig;
    rig.band (highBand, modeRow) = stabilize;
    rig.band (highBand, thresholdRow) = -24.0f;
    rig.band (highBand, windowRow) = 3.0f;
    rig.band (highBand, ratioRow) = 2.0f;
    rig.band (highBand, rangeRow) = 3.0f;
    rig.prepare();

    // A band whose mean square sits at -35 dB: 11 dB below the target, 8 beyond the window.
    const auto amplitude = (float) (std::pow (10.0, -35.0 / 20.0) * std::sqrt (2.0));
    // The latency plus 100 ms at 48 kHz, 9152 samples or exactly 143 blocks of 64.
    const auto warmUp = (size_t) (4352 + 4800);
    std::vector<float> gains;
    std::array<float, 64> l {}, r {};

    for (size_t start = 0; start < 96000; start += 64)
    {
        for (size_t i = 0; i < 64; ++i)
            l[i] = r[i] = sine (12000.0, amplitude, start + i, 48000.0);

        float* channels[2] { l.data(), r.data() };
        rig.process (channels, 2, 64);
        gains.push_back (rig.engine->bandGainDb (highBand));
    }

    // Each stored gain is the one after its block, so only blocks that end before the warm-up does
    // are held to exactly 0. The last one checked ends at sample 9088.
    for (size_t block = 0; (block + 1) * 64 < warmUp; ++block)
        ASSERT_EQ (gains[block], 0.0f) << block;

    std::printf ("  Stabilize at a -35 dB band: 0 dB until %zu samples, then +%.3f dB after 2 s\n", warmUp, gains.back());
    // Block 218 lies 100 ms past the warm-up, so the boost must be well under way by then. The law
    // asks for 3.75 dB, which the range limits to the 3 dB expected at the end.
    EXPECT_GT (gains[(warmUp + 4800) / 64], 0.5f);
    EXPECT_NEAR (gains.back(), 3.0f, 1.0e-3f);

    // Silence is as far below the target as a level can be, so a law that looked only at the
    // distance would raise it by the full 3 dB.
    EngineRig silent;
    silent.values = rig.values;
    silent.prepare();
    silent.runSignal (2.0, [] (int, size_t) { return 0.0f; });
    EXPECT_EQ (silent.engine->bandGainDb (highBand), 0.0f);
}

TEST (MultibandEngine, MixSoloAndOutputWorkOnTheAlignedDrySignal)
{
    // The two tones fall in the low and high mid bands, so soloing one or both has a result that
    // can be written down without filtering.
    const auto two = [] (int, size_t i) { return sine (100.0, 0.3f, i, 48000.0) + sine (3000.0, 0.3f, i, 48000.0); };
    const auto delayedLow = [] (size_t i) { return i >= 4352 ? sine (100.0, 0.3f, i - 4352, 48000.0) : 0.0f; };
    const auto delayedBoth = [&] (size_t i) { return i >= 4352 ? two (0, i - 4352) : 0.0f; };

    struct Case
    {
        const char* name;
        float mix, output;
        bool soloLow, soloHighMid;
        std::function<float (size_t)> expected;
    };

    // The factor 0.50118723 is 10^(-6/20). The second row shows that a solo is heard even when the
    // mix is fully dry, and the third that two soloed bands add up to the whole signal again.
    const Case cases[] {
        { "mix 0 with -6 dB output", 0.0f, -6.0f, false, false, [&] (size_t i) { return delayedBoth (i) * 0.50118723f; } },
        { "solo low at mix 0", 0.0f, 0.0f, true, false, delayedLow },
        { "solo low and high mid", 100.0f, 0.0f, true, true, delayedBoth },
    };

    for (const auto& c : cases)
    {
        EngineRig rig;
        rig.values[mixIndex] = c.mix;
        rig.values[outputIndex] = c.output;
        rig.prepare();
        // The solos are set after prepare, so they arrive as changes to a running engine. The
        // comparison starts 100 ms after the latency to leave the start out of the measurement.
        rig.band (lowBand, soloRow) = c.soloLow ? 1.0f : 0.0f;
        rig.band (highMidBand, soloRow) = c.soloHighMid ? 1.0f : 0.0f;
        const auto [left, right] = rig.runSignal (0.5, two);

        double error = 0.0, reference = 0.0;

        for (size_t i = 4352 + 4800; i < left.size(); ++i)
        {
            const auto e = c.expected (i);
            error += (left[i] - e) * (left[i] - e);
            reference += e * e;
        }

        // The floor keeps the logarithm finite if the output matches exactly. A limit of -60 dB
        // allows the error a millionth of the expected energy.
        const auto errorDb = 10.0 * std::log10 (std::max (error, 1.0e-30) / reference);
        std::printf ("  %s: error %.1f dB below the expected output\n", c.name, -errorDb);
        EXPECT_LT (errorDb, -60.0) << c.name;
    }
}

// Three channels and none are both unsupported, and the engine must return without writing rather
// than process the first two.
TEST (MultibandEngine, LeavesBuffersOfOtherChannelCountsUntouched)
{
    EngineRig rig;
    std::vector<float> a (512, 0.3f), b (512, -0.2f), c (512, 0.1f);
    float* channels[3] { a.data(), b.data(), c.data() };
    rig.process (channels, 3, 512);
    EXPECT_EQ (a, std::vector<float> (512, 0.3f));
    EXPECT_EQ (b, std::vector<float> (512, -0.2f));
    EXPECT_EQ (c, std::vector<float> (512, 0.1f));
    rig.process (channels, 0, 512);
    EXPECT_EQ (a, std::vector<float> (512, 0.3f));
}

TEST (MultibandEngine, MonoRunsTheLeftChannelAndWritesOnlyIt)
{
    EngineRig rig;
    std::vector<float> x (9000);

    for (size_t i = 0; i < x.size(); ++i)
        x[i] = sine (440.0, 0.5f, i, 48000.0);

    auto y = x;
    // The array holds a single pointer, so an engine that touched a second channel would read past
    // its end. All 9000 samples go through in one call, about twice the latency.
    float* channels[1] { y.data() };
    rig.process (channels, 1, (int) y.size());

    for (size_t i = 4352; i < x.size(); ++i)
        ASSERT_NEAR (y[i], x[i - 4352], 2.0e-6f) << i;

    AnalysisFrame frame;
    ASSERT_TRUE (popAnalysisFrame (*rig.monitor, frame));
    // For mono input the frame must carry the same samples on both sides, so a display never shows
    // an empty or stale right channel.
    EXPECT_EQ (std::vector<float> (frame.inputLeft, frame.inputLeft + 256), std::vector<float> (frame.inputRight, frame.inputRight + 256));
}

TEST (MultibandEngine, BadInputAndParametersGiveFiniteOutputAndDefaults)
{
    EngineRig rig;

    for (auto& v : rig.values)
        v = std::numeric_limits<float>::quiet_NaN();

    rig.prepare();
    // Bad samples recur throughout the run, with infinity on the left and NaN on the right, so one
    // that got into a filter's history would spoil the output that follows.
    const auto [left, right] = rig.runSignal (0.3, [] (int c, size_t i) {
        if (i % 97 == 5)
            return c == 0 ? std::numeric_limits<float>::infinity() : std::numeric_limits<float>::quiet_NaN();
        if (i % 101 == 7)
            return 1.0e30f;
        return sine (440.0, 0.5f, i, 48000.0);
    });

    for (size_t i = 0; i < left.size(); ++i)
    {
        ASSERT_TRUE (std::isfinite (left[i]) && std::isfinite (right[i])) << i;
        ASSERT_LE (std::abs (left[i]), 1.0e6f * 1.001f) << i;
    }

    // The defaults: the delayed input, with bad samples read as 0 and huge ones limited (whose
    // rounding in the split, a part in 10^7, reaches their neighbours).
    EXPECT_NEAR (left[4352 + 6], sine (440.0, 0.5f, 6, 48000.0), 0.2f);
    EXPECT_NEAR (left[4352 + 5], 0.0f, 0.2f);
    EXPECT_NEAR (left[4352 + 7], 1.0e6f, 10.0f);
    EXPECT_EQ (rig.engine->getSampleRate(), 48000.0);

    // Non-finite and extreme rates are limited.
    for (const auto& [rate, expected] : { std::pair { std::numeric_limits<double>::quiet_NaN(), 48000.0 }, std::pair { 1000.0, 8000.0 },
                                         std::pair { 1.0e7, 384000.0 } })
    {
        // Only the engine limits the rate, and the rig keeps the raw one. No signal is run here
        // because its length would be computed from that raw rate.
        EngineRig limited (rate);
        EXPECT_EQ (limited.engine->getSampleRate(), expected) << rate;
    }
}

TEST (MultibandEngine, TheFrameRingHoldsAtMost127Frames)
{
    auto monitor = std::make_unique<MonitorState>();
    AnalysisFrame frame {};

    for (int i = 0; i < 127; ++i)
    {
        frame.inputPeak = (float) i;
        ASSERT_TRUE (pushAnalysisFrame (*monitor, frame)) << i;
    }

    // A full ring refuses the new frame and keeps the old ones, so the next pop still returns
    // frame 0.
    EXPECT_FALSE (pushAnalysisFrame (*monitor, frame));
    AnalysisFrame out;
    ASSERT_TRUE (popAnalysisFrame (*monitor, out));
    EXPECT_EQ (out.inputPeak, 0.0f);
    EXPECT_TRUE (pushAnalysisFrame (*monitor, frame));

    // 126 of the first frames plus the one pushed after the pop make 127 successful pops before
    // the ring is empty.
    for (int i = 1; i < 128; ++i)
        ASSERT_TRUE (popAnalysisFrame (*monitor, out)) << i;

    EXPECT_FALSE (popAnalysisFrame (*monitor, out));
}

TEST (MultibandEngine, PublishesAFrameEvery256SamplesWithItsGainsAndPeaks)
{
    EngineRig rig;
    rig.band (highBand, ratioRow) = 4.0f;
    rig.band (highBand, rangeRow) = 12.0f;
    rig.prepare();
    // Set after prepare and before any audio, so every frame published below must carry it.
    rig.monitor->generation.store (7);
    rig.runSignal (0.5, steadySine (12000.0, 0.25f));

    AnalysisFrame frame;
    int frames = 0;
    float lastGain = 0.0f;

    // The checks after the loop read the last frame popped, which relies on the final, failing pop
    // leaving it unchanged.
    while (popAnalysisFrame (*rig.monitor, frame))
    {
        ++frames;
        EXPECT_EQ (frame.generation, 7);
        lastGain = frame.bandGainDb[highBand];
    }

    // 24000 samples make 93 whole frames, and the remaining 192 samples publish none. That is
    // below the ring's 127, so nothing is lost by draining it only at the end.
    EXPECT_EQ (frames, 24000 / 256);
    EXPECT_NEAR (lastGain, rig.monitor->bandGainDb[highBand].load(), 1.0e-6f);
    EXPECT_NEAR (frame.inputPeak, 0.25f, 0.001f);
    EXPECT_EQ (frame.crossoverHz[2], 6000.0f);
    EXPECT_NEAR (rig.monitor->inputPeak.load(), 0.25f, 0.001f);
    EXPECT_NEAR (rig.monitor->response[0][0].load(), 1.0f, 0.01f);
}

TEST (MultibandEngine, ARefusedDesignerThreadLeavesADelayedPassThroughWithTheSameLatency)
{
    // Not prepared by the constructor, because the launcher has to be replaced before the first
    // prepare uses it.
    EngineRig rig (48000.0, false);
    rig.engine->getDesigner().launcher = [] (CrossoverDesigner&) -> std::thread {
        throw std::system_error (std::make_error_code (std::errc::resource_unavailable_try_again));
    };
    // These settings would plainly change the sound, so the exact comparison below shows that the
    // pass-through ignores gains and output level while it keeps the timing.
    rig.band (highBand, ratioRow) = 10.0f;
    rig.band (highBand, rangeRow) = 12.0f;
    rig.values[outputIndex] = -12.0f;
    rig.prepare();

    EXPECT_FALSE (rig.engine->hasDesigner());
    EXPECT_TRUE (rig.monitor->designerMissing.load());
    EXPECT_EQ (rig.engine->getLatency(), 4352);

    const auto [left, right] = rig.runSignal (0.3, steadySine (12000.0, 0.25f));

    for (size_t i = 4352; i < left.size(); ++i)
        ASSERT_EQ (left[i], sine (12000.0, 0.25f, i - 4352, 48000.0)) << i;

    // A later preparation that gets its thread works again.
    rig.engine->getDesigner().launcher = &CrossoverDesigner::launchThread;
    rig.prepare();
    EXPECT_TRUE (rig.engine->hasDesigner());
    EXPECT_FALSE (rig.monitor->designerMissing.load());
}
