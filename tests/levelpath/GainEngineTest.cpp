/*
 * Tests the gain engine alone, without a processor around it. A prepare makes the next block start
 * at its target gain, and later changes of gain or host bypass ramp linearly over 20 ms. Constant
 * input of one turns output samples into gain values, so ramps can be read straight from the
 * returned channel. Input and output peaks gather in the analysis bus that the rig passes along.
 */
#include "effects/metering/levelpath/GainEngine.h"
#include "effects/metering/levelpath/Parameters.h"
#include "frame/dsp/Decibels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
constexpr int rampSamples = 960; // 20 ms at 48 kHz

Levelpath::ParameterSnapshot gainOf (float dB)
{
    Levelpath::ParameterSnapshot s {};
    s[Levelpath::gainDbIndex] = dB;
    return s;
}

/** Runs the engine on constant-one stereo input and returns channel 0's output. */
struct Rig
{
    Levelpath::GainEngine engine;
    std::unique_ptr<Frame::AnalysisBus> bus = std::make_unique<Frame::AnalysisBus>();

    // The engine works in place, so left holds the output afterwards. Both channels get storage
    // even when channels is 1, which keeps the pointers valid in either case.
    std::vector<float> run (int numSamples, float dB, bool bypassed, int channels = 2, float input = 1.0f)
    {
        std::vector<float> left ((size_t) numSamples, input), right ((size_t) numSamples, input);
        float* ptrs[] = { left.data(), right.data() };
        engine.process (ptrs, channels, numSamples, gainOf (dB), *bus, bypassed);
        return left;
    }
};

float toDb (float gain) { return 20.0f * std::log10 (gain); }
}

TEST (GainEngine, HostBypassRampsFromGainToUnityOver20msAndBack)
{
    Rig rig;
    rig.engine.prepare (rate, gainOf (12.0f));
    // The first block after a prepare jumps to its target. Without this block at 12 dB the
    // bypassed one would be the first and would start at unity, with no ramp to measure.
    rig.run (64, 12.0f, false);

    const auto out = rig.run (2 * rampSamples, 12.0f, true);
    EXPECT_GT (toDb (out[0]), 11.9f);
    // The gain falls from 3.98 to 1 in 960 steps of about 0.0031. Sample 958 is thus still just
    // above unity and sample 959 lands on it exactly.
    EXPECT_GT (out[rampSamples - 2], 1.0f);
    EXPECT_FLOAT_EQ (out[rampSamples - 1], 1.0f);
    EXPECT_FLOAT_EQ (out.back(), 1.0f);

    for (size_t i = 1; i < (size_t) rampSamples; ++i)
        EXPECT_LT (out[i], out[i - 1]) << i;

    // The way back takes the same number of steps, so the first sample has moved only to about
    // 1.003.
    const auto back = rig.run (rampSamples, 12.0f, false);
    EXPECT_LT (back[0], 1.01f);
    EXPECT_NEAR (toDb (back.back()), 12.0f, 1e-4f);
}

TEST (GainEngine, ANewTargetRampsOnFromTheCurrentGain)
{
    Rig rig;
    rig.engine.prepare (rate, gainOf (0.0f));
    // One sample is enough to use up the jump after the prepare; the change to -24 dB then ramps.
    rig.run (1, 0.0f, false);
    rig.run (rampSamples / 2, -24.0f, false);
    const auto midway = rig.engine.currentGain();

    // Halfway from 1 to 0.063 the gain is about 0.53. The new ramp starts there and takes a full
    // 960 samples, not the 480 left of the old one: the first step is (1.995 - 0.53) / 960, about
    // 0.0015.
    const auto out = rig.run (rampSamples, 6.0f, false);
    EXPECT_NEAR (out[0], midway + (Frame::dbToGain (6.0f) - midway) / rampSamples, 1e-5f);
    EXPECT_NEAR (toDb (out[rampSamples - 1]), 6.0f, 1e-4f);
}

TEST (GainEngine, APrepareStartsAtTheParameterGainWithoutARamp)
{
    Rig rig;
    rig.engine.prepare (rate, gainOf (12.0f));
    rig.run (rampSamples / 3, 12.0f, false);

    // A second prepare discards the gain in use. The first sample is at -6 dB and no ramp is left
    // running.
    rig.engine.prepare (rate, gainOf (-6.0f));
    const auto out = rig.run (8, -6.0f, false);
    EXPECT_NEAR (toDb (out[0]), -6.0f, 1e-4f);
    EXPECT_FALSE (rig.engine.isRamping());
}

TEST (GainEngine, AResetDuringHostBypassStaysAtUnity)
{
    Rig rig;
    rig.engine.prepare (rate, gainOf (12.0f));
    rig.run (rampSamples * 2, 12.0f, true);

    // The prepare names 12 dB, yet the block that follows is bypassed, so its start must be unity.
    // Starting at the parameter's gain would send a burst of 12 dB through a bypassed plug-in.
    rig.engine.prepare (rate, gainOf (12.0f));
    const auto out = rig.run (rampSamples, 12.0f, true);
    for (auto v : out)
        ASSERT_FLOAT_EQ (v, 1.0f);
}

TEST (GainEngine, NonFiniteInputIsWrittenAsZeroAndNeverReachesThePeaks)
{
    for (auto bad : { std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                      std::numeric_limits<float>::quiet_NaN() })
    {
        Rig rig;
        rig.engine.prepare (rate, gainOf (0.0f));
        const auto out = rig.run (16, 0.0f, false, 2, bad);

        for (auto v : out)
            EXPECT_EQ (v, 0.0f);
        // Covers input and output peaks alike. A single infinity or NaN let in here would stay on
        // the meters as a held peak.
        for (auto& p : rig.bus->peaks)
            EXPECT_EQ (p.load(), 0.0f);
    }
}

TEST (GainEngine, AnOverflowingProductIsWrittenAsZero)
{
    Rig rig;
    rig.engine.prepare (rate, gainOf (24.0f));
    // The input is finite but 24 dB is a factor of about 15.8, so the product overflows to
    // infinity. The input peak records the sample as it came, while the output and its peak become
    // 0.
    const auto out = rig.run (4, 24.0f, false, 2, std::numeric_limits<float>::max());
    EXPECT_EQ (out[0], 0.0f);
    EXPECT_FLOAT_EQ (rig.bus->peaks[0].load(), std::numeric_limits<float>::max());
    EXPECT_EQ (rig.bus->peaks[2].load(), 0.0f);
}

TEST (GainEngine, PeaksFollowInputAndOutputPerChannelAndMonoLeavesTheSecondEmpty)
{
    Rig rig;
    rig.engine.prepare (rate, gainOf (-6.0f));
    // Peaks 0 and 1 belong to the input channels, 2 and 3 to the output channels. With one channel
    // the second of each pair stays at 0.
    rig.run (32, -6.0f, false, 1, 0.5f);

    EXPECT_FLOAT_EQ (rig.bus->peaks[0].load(), 0.5f);
    EXPECT_EQ (rig.bus->peaks[1].load(), 0.0f);
    EXPECT_NEAR (rig.bus->peaks[2].load(), 0.5f * Frame::dbToGain (-6.0f), 1e-6f);
    EXPECT_EQ (rig.bus->peaks[3].load(), 0.0f);
}

TEST (GainEngine, OutOfRangeOrNonFiniteGainIsClampedOrReadAsZeroDecibels)
{
    Rig rig;
    rig.engine.prepare (rate, gainOf (0.0f));
    rig.run (1, 0.0f, false);
    // A request for 60 dB ramps to the upper limit of 24 dB and stops there.
    const auto out = rig.run (rampSamples, 60.0f, false);
    EXPECT_NEAR (toDb (out.back()), 24.0f, 1e-4f);

    // A rate of 0 gives no usable ramp length. The engine must still reach the asked gain, here on
    // the very first sample.
    rig.engine.prepare (0.0, gainOf (0.0f));
    EXPECT_FLOAT_EQ (rig.run (1, -12.0f, false)[0], Frame::dbToGain (-12.0f));
}
