/*
 * Checks a ducker that turns a key signal's level into a gain reduction. Each sample's key drives
 * an envelope with separate attack and release; the envelope, relative to a full-depth level and
 * scaled by an amount, gives a depth in dB, and that depth gives the gain. An inline version of
 * the same loop serves as reference: envelope and depth must match it exactly, and the gain within
 * a few float steps. Further tests cover held, released and quiet keys with the default settings.
 */
#include "Material.h"

#include "frame/dsp/Ducker.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstring>

#include <gtest/gtest.h>

namespace
{
    constexpr double fs = 48000.0;

    /** The ducking loop as an engine writes it inline: the envelope, the depth and the gain law. */
    struct InlineDucker
    {
        float attack, release, fullDepth;
        bool exponentialLaw;
        float envelope = 0.0f, depth = 0.0f;

        float process (float left, float right, float amount)
        {
            const auto p = std::max (std::abs (left), std::abs (right));
            // A one-pole follower: the distance to the peak shrinks by the coefficient every
            // sample. The attack coefficient applies while the peak is above the envelope, the
            // release one otherwise.
            envelope = (envelope - p) * (p > envelope ? attack : release) + p;
            // The depth is linear in the envelope's amplitude, not in its dB value: at full
            // amount, half the full-depth level takes off 9 dB, and anything above that level
            // stays at 18.
            depth = amount * 18.0f * std::clamp (envelope / fullDepth, 0.0f, 1.0f);

            // Written as a negation so that a NaN depth also gives a gain of 1.
            if (! (depth > 0.0f))
                return 1.0f;

            // The constant is ln (10) / 20, so both branches compute 10^(-depth / 20) and differ
            // only in rounding. That is why the cases carry their own allowed distance.
            return exponentialLaw ? std::exp (-depth * 0.11512925464970229f) : juce::Decibels::decibelsToGain (-depth);
        }
    };

    int ulpDistance (float a, float b)
    {
        // For floats of the same sign, the bit patterns read as integers are in numeric order, so
        // their difference counts the representable steps between them. The gains compared here
        // are all positive.
        int ia, ib;
        std::memcpy (&ia, &a, sizeof a);
        std::memcpy (&ib, &b, sizeof b);
        return std::abs (ia - ib);
    }
}

TEST (Ducker, ReproducesTheReverbAndDelayDuckersFromTheirSettings)
{
    const struct { const char* engine; Frame::DuckerSettings settings; InlineDucker reference; int gainUlps; } cases[] = {
        { "reverb", { 0.01, 0.3, 18.0f, 0.12589253f },
          { (float) std::exp (-1.0 / (0.01 * fs)), (float) std::exp (-1.0 / (0.3 * fs)), 0.12589253f, true }, 0 },
        { "delay", { 0.01, 0.25, 18.0f, std::pow (10.0f, -0.9f) },
          { (float) std::exp (-1.0 / (fs * 0.01)), (float) std::exp (-1.0 / (fs * 0.25)), std::pow (10.0f, -0.9f), false }, 3 },
    };

    const auto loop = DspTest::drumLoop (fs, 4.0);

    // Copied by value because the reference keeps its envelope as it runs, while the table is
    // const.
    for (auto c : cases)
    {
        Frame::Ducker ducker;
        ducker.prepare (fs, c.settings);
        auto worst = 0;

        for (size_t i = 0; i < loop.left.size(); ++i)
        {
            // The amount glides as a ramp would, through 0 and up to full.
            const auto amount = std::clamp ((float) i / (float) fs - 0.5f, 0.0f, 1.0f);
            const auto expected = c.reference.process (loop.left[i], loop.right[i], amount);
            const auto gain = ducker.process (Frame::Ducker::keyOf (loop.left[i], loop.right[i]), amount);

            // State is compared before the gain, so a mismatch points to the envelope or the depth
            // and not to the final power function.
            ASSERT_EQ (ducker.getEnvelope(), c.reference.envelope) << c.engine << " at " << i;
            ASSERT_EQ (ducker.getDepthDb(), c.reference.depth) << c.engine << " at " << i;
            worst = std::max (worst, ulpDistance (gain, expected));
        }

        std::printf ("%s ducker on a drum loop: gain within %d ulp of the engine's own\n", c.engine, worst);
        EXPECT_LE (worst, c.gainUlps) << c.engine;
    }
}

TEST (Ducker, LoudInputTakesTheFullDepthOffAndSilenceReleasesIt)
{
    Frame::Ducker ducker;
    ducker.prepare (fs, {});

    // A steady -12 dBFS key holds the envelope above -18 dBFS.
    float gain = 1.0f;
    for (int i = 0; i < 48000; ++i)
        gain = ducker.process (0.25f, 1.0f);

    EXPECT_FLOAT_EQ (ducker.getDepthDb(), 18.0f);
    EXPECT_NEAR (gain, std::pow (10.0f, -0.9f), 1e-6f);

    // Half the amount halves the depth; silence lets it go with the release.
    ducker.process (0.25f, 0.5f);
    // The amount acts on the current sample's depth and leaves the envelope alone: 0.5 * 18 = 9 dB
    // at once.
    EXPECT_FLOAT_EQ (ducker.getDepthDb(), 9.0f);

    for (int i = 0; i < 48000; ++i)
        gain = ducker.process (0.0f, 1.0f);
    // One second of release takes the envelope from 0.25 to 0.25 * exp (-1 / 0.3) = 0.0089, which
    // is 0.071 of the full-depth level and so about 1.28 dB.
    EXPECT_NEAR (ducker.getDepthDb(), 18.0 * 0.25 * std::exp (-1.0 / 0.3) / 0.12589253, 0.01);
    EXPECT_GT (gain, std::pow (10.0f, -1.3f / 20.0f));

    // Some depth is still left at this point, so an exact gain of 1 on the next silent sample
    // proves that reset cleared the envelope.
    ducker.reset();
    EXPECT_EQ (ducker.process (0.0f, 1.0f), 1.0f);
    EXPECT_EQ (ducker.getDepthDb(), 0.0f);
}

TEST (Ducker, QuietPassagesDuckInProportionToTheirLevel)
{
    Frame::Ducker ducker;
    ducker.prepare (fs, {});
    const auto voice = DspTest::voiceTone (fs, 2.0, 0.05f); // peaks near -26 dBFS
    float deepest = 0.0f;

    for (auto s : voice)
    {
        ducker.process (std::abs (s), 1.0f);
        deepest = std::max (deepest, ducker.getDepthDb());
    }

    std::printf ("ducker on a voice peaking at -26 dBFS: deepest %.2f dB of 18\n", deepest);
    EXPECT_GT (deepest, 0.5f);
    // The envelope cannot rise above the peak of its key, so the depth is bounded by 18 * 0.05 /
    // 0.1259, about 7.15 dB.
    EXPECT_LT (deepest, 18.0f * 0.05f / 0.12589253f + 0.01f);
}
