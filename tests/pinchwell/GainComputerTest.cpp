#include "effects/compressors/pinchwell/FastMath.h"
#include "effects/compressors/pinchwell/GainComputer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Pinchwell;

TEST (GainComputer, StaticLawHasA6dBKneeAndTheRatioAbove)
{
    struct Case
    {
        float level, threshold, ratio, expected;
    };

    const Case cases[] {
        { -30.0f, -18.0f, 4.0f, 0.0f },      // far below
        { -21.0f, -18.0f, 4.0f, 0.0f },      // knee start
        { -18.0f, -18.0f, 4.0f, 0.5625f },   // centre of the knee
        { -15.0f, -18.0f, 4.0f, 2.25f },     // knee end: 0.75 x 3
        { -6.0f, -18.0f, 4.0f, 9.0f },       // 12 dB over
        { -6.0f, -18.0f, 1.0f, 0.0f },       // ratio 1
        { 0.0f, -18.0f, 0.5f, 0.0f },        // below 1 acts as 1
        { 40.0f, -60.0f, 20.0f, 60.0f },     // 100 dB over caps at 60, not 95
    };

    for (const auto& c : cases)
        EXPECT_NEAR (computeStaticGainReduction (c.level, c.threshold, c.ratio), c.expected, 1.0e-5f)
            << c.level << " dBFS at " << c.threshold << " / " << c.ratio;

    EXPECT_EQ (computeStaticGainReduction (std::numeric_limits<float>::quiet_NaN(), -18.0f, 4.0f), 0.0f);
}

TEST (GainComputer, FeedbackLawSettlesOnTheStaticCurve)
{
    // At ratio 4 the knee ends at x = 3 / r = 0.75 (2.25, the static law at x = 3); x = 4 gives 12.
    EXPECT_NEAR (computeFeedbackGainReduction (-18.0f + 0.75f, -18.0f, 4.0f), 2.25f, 1.0e-5f);
    EXPECT_NEAR (computeFeedbackGainReduction (-18.0f + 4.0f, -18.0f, 4.0f), 12.0f, 1.0e-5f);
    EXPECT_EQ (computeFeedbackGainReduction (-21.0f, -18.0f, 4.0f), 0.0f);
    EXPECT_EQ (computeFeedbackGainReduction (40.0f, -60.0f, 20.0f), 60.0f);

    // The defining property: g is the static reduction at the input level that, reduced by g,
    // is the measured level.
    for (const auto ratio : { 1.5f, 4.0f, 20.0f })
    {
        for (float measured = -24.0f; measured <= 0.0f; measured += 0.25f)
        {
            const auto g = computeFeedbackGainReduction (measured, -18.0f, ratio);
            EXPECT_NEAR (computeStaticGainReduction (measured + g, -18.0f, ratio), g, 2.0e-4f) << measured << " / " << ratio;
        }
    }
}

TEST (GainComputer, ShapeCurvePassesNinetyPercentAtTheSetTimeForEveryShape)
{
    for (const auto shape : { -100.0, -40.0, 0.0, 25.0, 100.0, 250.0 })
    {
        EXPECT_NEAR (shapeProgress (1.0, shape), 0.9, 1.0e-12) << shape;
        EXPECT_EQ (shapeProgress (0.0, shape), 0.0);
        EXPECT_EQ (shapeProgress (-1.0, shape), 0.0);

        // Rising everywhere, the last 10% decaying beyond the set time.
        auto previous = 0.0;
        for (double t = 0.01; t < 1.5; t += 0.01)
        {
            const auto progress = shapeProgress (t, shape);
            EXPECT_GT (progress, previous) << shape << " at " << t;
            EXPECT_LT (progress, 1.0);
            previous = progress;
        }
    }

    EXPECT_NEAR (shapeProgress (0.5, -100.0), 0.9 * std::pow (0.5, 1.0 / 3.0), 1.0e-12);
    EXPECT_NEAR (shapeProgress (0.5, -100.0), 0.7143, 1.0e-4);
    EXPECT_NEAR (shapeProgress (0.5, 0.0), 0.45, 1.0e-12);
    EXPECT_NEAR (shapeProgress (0.5, 100.0), 0.1125, 1.0e-12);
}

TEST (ShapedEnvelope, AStepReachesNinetyPercentAtTheSetTimeWhateverTheShape)
{
    struct Case
    {
        float shape;
        double halfway;  // after 240 of the 480 samples of 10 ms
    };

    for (const auto& c : { Case { -100.0f, 7.143 }, Case { 0.0f, 4.5 }, Case { 100.0f, 1.125 } })
    {
        ShapedEnvelope envelope;
        float out = 0.0f;

        for (int i = 0; i < 240; ++i)
            out = envelope.process (10.0f, 10.0f, c.shape, 48000.0);

        EXPECT_NEAR (out, c.halfway, 2.0e-3) << c.shape;

        for (int i = 240; i < 480; ++i)
            out = envelope.process (10.0f, 10.0f, c.shape, 48000.0);

        EXPECT_NEAR (out, 9.0, 2.0e-3) << c.shape;

        // Release follows the same curve down: 90% of the way back in the set time.
        ShapedEnvelope settled;
        for (int i = 0; i < 48000; ++i)
            settled.process (10.0f, 10.0f, 0.0f, 48000.0);

        for (int i = 0; i < 480; ++i)
            out = settled.process (0.0f, 10.0f, c.shape, 48000.0);

        EXPECT_NEAR (out, 1.0, 2.0e-3) << c.shape;
    }
}

TEST (ShapedEnvelope, LimitsTimeAndTargetAndSnapsWithinTolerance)
{
    // A time of 0 ms moves as 0.01 ms does.
    ShapedEnvelope zero, hundredth;
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ (zero.process (10.0f, 0.0f, 0.0f, 48000.0), hundredth.process (10.0f, 0.01f, 0.0f, 48000.0));

    // A target of 80 dB is followed to 60.
    ShapedEnvelope high;
    float out = 0.0f;
    for (int i = 0; i < 48000; ++i)
        out = high.process (80.0f, 1.0f, 0.0f, 48000.0);
    EXPECT_EQ (out, 60.0f);

    // Within 0.0001 dB the follower snaps to the target and rests there.
    ShapedEnvelope near;
    for (int i = 0; i < 48000; ++i)
        near.process (5.0f, 1.0f, 0.0f, 48000.0);
    EXPECT_EQ (near.getCurrent(), 5.0);
    EXPECT_EQ (near.process (5.00005f, 1.0f, 0.0f, 48000.0), 5.00005f);
    EXPECT_EQ (near.process (5.00005f, 1.0f, 0.0f, 48000.0), 5.00005f);

    near.reset();
    EXPECT_EQ (near.getCurrent(), 0.0);
}

TEST (ShapedEnvelope, ATargetThatMovesDuringAMovementIsFollowedWithoutAJump)
{
    ShapedEnvelope envelope;
    float previous = 0.0f, largestStep = 0.0f;

    for (int i = 0; i < 4800; ++i)
    {
        // The target runs away for 5 ms, then falls back part of the way.
        const auto target = i < 240 ? 4.0f + 0.05f * (float) i : 10.0f;
        const auto out = envelope.process (target, 10.0f, 0.0f, 48000.0);
        largestStep = std::max (largestStep, std::abs (out - previous));
        previous = out;
    }

    EXPECT_NEAR (previous, 10.0f, 1.0e-3f);
    EXPECT_LT (largestStep, 0.1f);
}

TEST (FastMath, StaysWithinAFewPartsIn10PowerSevenAndIsExactWhereItMatters)
{
    using namespace Pinchwell;

    for (float x = 1.0e-10f; x < 40.0f; x *= 1.37f)
        EXPECT_NEAR (FastMath::log2 (x), std::log2 (x), 2.0e-6f * std::max (1.0f, std::abs (std::log2 (x)))) << x;

    for (float y = -60.0f; y <= 60.0f; y += 0.173f)
        EXPECT_NEAR (FastMath::exp2 (y), std::exp2 (y), 3.0e-7f * std::exp2 (y)) << y;

    for (float x = -12.0f; x <= 12.0f; x += 0.0137f)
        EXPECT_NEAR (FastMath::tanh (x), std::tanh (x), 3.0e-7f) << x;

    // 0 dB is unity and unity is 0 dB, so a compressor at rest passes its input untouched.
    EXPECT_EQ (FastMath::dbToGain (0.0f), 1.0f);
    EXPECT_EQ (FastMath::gainToDb (1.0f), 0.0f);
    EXPECT_EQ (FastMath::exp2 (-3.0f), 0.125f);
    EXPECT_EQ (FastMath::tanh (0.0f), 0.0f);
    EXPECT_EQ (FastMath::tanh (100.0f), 1.0f);
    EXPECT_EQ (FastMath::exp2 (std::numeric_limits<float>::quiet_NaN()), std::exp2 (-126.0f));
}
