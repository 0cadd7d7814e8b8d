/*
 * Checks the pieces that line up and blend a dry and a processed signal: a per-channel latency
 * delay, a dry/wet mix and a bypass fade. The delay holds the dry input back by the engine's
 * latency, so that it meets the processed signal sample for sample. The fade then yields one
 * amount per sample, 0 for processed and 1 for dry, and apply blends the two with it. Both fade
 * and delay are prepared first, then given a state, then run per sample. At either end of a blend
 * the output must equal one input exactly, not just closely.
 */
#include "Material.h"

#include "frame/dsp/DryWet.h"
#include "Signals.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <limits>

#include <gtest/gtest.h>

namespace
{
    // The literal sample counts below rest on this rate: a 5 ms fade is 240 samples.
    constexpr double fs = 48000.0;

    std::vector<float> noise (size_t count, int seed, float level = 1.0f) { return TestSignals::randomNoise (count, seed, level); }

    float delayedAt (const std::vector<float>& x, size_t i, int latency)
    {
        // The reference delay: silence until the latency has passed, then the input shifted by it.
        return i >= (size_t) latency ? x[i - (size_t) latency] : 0.0f;
    }
}

TEST (DryDelay, DelaysEachChannelByExactlyTheLatency)
{
    const auto left = noise (3000, 1), right = noise (3000, 2);

    for (const auto latency : { 0, 1, 61, 512, 673, 1024 })
    {
        Frame::DryDelay delay;
        delay.prepare (2, 1024);
        delay.setLatency (latency);
        ASSERT_EQ (delay.getLatency(), latency);

        // Left a sample at a time, right in uneven blocks in place: the same lines either way.
        auto rightOut = right;
        for (size_t start = 0; start < right.size();)
        {
            // Blocks run from 1 to 333 samples and are cut at the end: start 0 gives 1, start 1
            // gives 2, start 3 gives 4, and start 511 gives 179.
            const auto count = std::min<size_t> (right.size() - start, 1 + start % 333);
            delay.process (1, rightOut.data() + start, rightOut.data() + start, (int) count);
            start += count;
        }

        // The right channel has already run through all its samples when the left one starts, so
        // each channel must keep its own position in the line.
        for (size_t i = 0; i < left.size(); ++i)
        {
            ASSERT_EQ (delay.process (0, left[i]), delayedAt (left, i, latency)) << latency << " at " << i;
            ASSERT_EQ (rightOut[i], delayedAt (right, i, latency)) << latency << " at " << i;
        }

        delay.reset();
        // With any latency above 0 the first output after a reset must be silence; with latency 0
        // the input itself comes straight through.
        EXPECT_EQ (delay.process (0, 1.0f), latency == 0 ? 1.0f : 0.0f) << "reset silences the line";
    }
}

TEST (DryDelay, LatencyIsLimitedToThePreparedMaximum)
{
    Frame::DryDelay delay;
    delay.prepare (1, 100);
    delay.setLatency (5000);
    // The limit may lie somewhat above the maximum that was asked for, so only a range is pinned.
    // Negative latencies become 0.
    EXPECT_GE (delay.getLatency(), 100);
    EXPECT_LT (delay.getLatency(), 256);
    delay.setLatency (-3);
    EXPECT_EQ (delay.getLatency(), 0);
    EXPECT_EQ (delay.getNumChannels(), 1);
}

TEST (DryWetBlend, BothEndsAreExactNulls)
{
    // The range from the smallest denormal to 1e30 rules out blends such as dry + mix * (wet -
    // dry): with dry 1e30 and wet 1 the difference rounds to -1e30 and the sum gives 0 instead of
    // 1.
    const float values[] = { 0.0f, 1.0f, -0.7f, 3.0e-38f, 1.0e-45f, 32.0f, -1.0e6f, 123.456f, 1.0e30f };

    for (const auto dry : values)
        for (const auto wet : values)
        {
            EXPECT_EQ (Frame::mixDryWet (dry, wet, 0.0f), dry) << dry << " " << wet;
            EXPECT_EQ (Frame::mixDryWet (dry, wet, 1.0f), wet) << dry << " " << wet;
            // apply takes the processed value first while mixDryWet takes the dry one first, and
            // an amount of 0 means processed here but dry there.
            EXPECT_EQ (Frame::BypassFade::apply (wet, dry, 0.0f), wet) << dry << " " << wet;
            EXPECT_EQ (Frame::BypassFade::apply (wet, dry, 1.0f), dry) << dry << " " << wet;
        }

    // A processed path that has blown up cannot leak into a finished bypass.
    EXPECT_EQ (Frame::BypassFade::apply (std::numeric_limits<float>::quiet_NaN(), 0.25f, 1.0f), 0.25f);
    // Zero times infinity is NaN, so a plain weighted sum would fail here; at amount 1 the dry
    // value has to be returned without the processed one entering it.
    EXPECT_EQ (Frame::BypassFade::apply (std::numeric_limits<float>::infinity(), -0.5f, 1.0f), -0.5f);
}

TEST (BypassFade, FollowsTheEnginesBypassArithmeticSampleForSample)
{
    // Saturation and Ceilmark: a 5 ms JUCE ramp b and processed (1 - b) + b dry.
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> reference;
    reference.reset ((int) std::floor (0.005 * fs));
    reference.setCurrentAndTargetValue (0.0f);

    Frame::BypassFade fade;
    fade.prepare (fs);
    fade.reset (false);
    EXPECT_EQ (fade.getLength(), 240);

    const auto processed = noise (2000, 4), dry = noise (2000, 5);
    // Each entry lasts 250 samples, longer than the 240-sample ramp, so every change finishes
    // within its block. Repeated entries set the same target again, which must not start a new
    // ramp.
    const bool bypassOn[] = { true, true, false, true, true, true, false, false };

    for (size_t block = 0; block < std::size (bypassOn); ++block)
    {
        reference.setTargetValue (bypassOn[block] ? 1.0f : 0.0f);
        fade.setBypassed (bypassOn[block]);

        for (size_t i = block * 250; i < block * 250 + 250; ++i)
        {
            const auto b = reference.getNextValue();
            // Both ramps step exactly once per sample; a second call to next within a sample would
            // put the fade ahead of its reference.
            const auto amount = fade.next();
            ASSERT_EQ (amount, b) << i;
            ASSERT_EQ (Frame::BypassFade::apply (processed[i], dry[i], amount), processed[i] * (1.0f - b) + b * dry[i]) << i;
        }
    }
}

TEST (BypassFade, AtRestTheOutputIsTheDelayedInputExactly)
{
    // A toy engine with a 61-sample latency: its processed path shapes the delayed input.
    constexpr int latency = 61;
    Frame::DryDelay dryDelay;
    dryDelay.prepare (1, latency);
    dryDelay.setLatency (latency);
    Frame::BypassFade fade;
    fade.prepare (fs);
    fade.reset (false);
    EXPECT_TRUE (fade.isProcessing());

    const auto voice = DspTest::voiceTone (fs, 1.0);
    std::vector<float> out (voice.size());
    float previousDry = 0.0f, previousProcessed = 0.0f;
    float fadeStep = 0.0f, switchStep = 0.0f;

    for (size_t i = 0; i < voice.size(); ++i)
    {
        if (i == 12000)
            fade.setBypassed (true);

        const auto dry = dryDelay.process (0, voice[i]);
        // The shaping has no memory and works on the delayed input, so the two paths stay aligned
        // in time and differ only in waveform.
        const auto processed = std::tanh (4.0f * dry) * 0.5f;
        out[i] = Frame::BypassFade::apply (processed, dry, fade.next());

        // What the switch adds to the step either path makes by itself.
        if (i >= 12000 && i < 12240)
        {
            // A blend moves by a weighted mean of the two paths' own steps plus the change of the
            // weight. Taking off the larger own step leaves at most what the fade itself
            // contributes.
            const auto ownStep = std::max (std::abs (dry - previousDry), std::abs (processed - previousProcessed));
            fadeStep = std::max (fadeStep, std::abs (out[i] - out[i - 1]) - ownStep);
            switchStep = std::max (switchStep, std::abs (processed - dry));
        }

        previousDry = dry;
        previousProcessed = processed;
    }

    EXPECT_TRUE (fade.isBypassed());
    EXPECT_FALSE (fade.isFading());

    // The fade starts at sample 12000, so its 240th step falls on 12000 + 239. From that sample on
    // the amount is 1 and the match must be exact.
    for (size_t i = 12000 + 239; i < out.size(); ++i)
        ASSERT_EQ (out[i], delayedAt (voice, i, latency)) << i;

    std::printf ("bypass fade on a voice: adds at most %.5f to a sample step; an instant switch could add %.4f\n",
                 fadeStep, switchStep);
    // The amount moves by 1/240 per sample, so the fade can add only about that share of the gap
    // between the paths; the small constant covers rounding.
    EXPECT_LE (fadeStep, switchStep / 240.0f + 1.0e-6f);
}

TEST (BypassFade, ATurnDuringTheFadeReversesFromWhereItIs)
{
    Frame::BypassFade fade;
    fade.prepare (fs);
    // reset places the fade at its end at once, without a ramp.
    fade.reset (true);
    EXPECT_TRUE (fade.isBypassed());

    fade.setBypassed (false);
    for (int i = 0; i < 120; ++i)
        fade.next();
    // 120 of 240 steps down from 1 reach the middle.
    EXPECT_NEAR (fade.getAmount(), 0.5f, 1e-5f);

    fade.setBypassed (true);
    // The new ramp starts from the current amount; one that began again at 0 would give a value
    // far below 0.5.
    EXPECT_GT (fade.next(), 0.5f);
    for (int i = 0; i < 240; ++i)
        fade.next();
    EXPECT_TRUE (fade.isBypassed());
}
