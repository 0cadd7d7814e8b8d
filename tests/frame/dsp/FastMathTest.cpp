/*
 * Bounds the error of the fast tanh, sine, cosine, tangent and power-of-two approximations by
 * dense sweeps against the standard library. Each sweep keeps the worst error it meets, and exact
 * checks then pin the points where callers may rely on whole values. Inputs far outside the normal
 * range must saturate, while NaN must come through as NaN.
 */
#include "frame/dsp/FastMath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

namespace FastMath = Frame::FastMath;

TEST (FastMath, TanhStaysWithinAMillionthAndSaturatesToOne)
{
    double worst = 0.0;

    // The library gets the same float-rounded argument, so only the approximation's error is
    // measured.
    for (double x = -12.0; x <= 12.0; x += 0.00037)
        worst = std::max (worst, std::abs ((double) FastMath::tanh ((float) x) - std::tanh ((double) (float) x)));

    EXPECT_LT (worst, 1.0e-6);
    EXPECT_EQ (FastMath::tanh (0.0f), 0.0f);
    EXPECT_NEAR (FastMath::tanh (100.0f), 1.0f, 1.0e-6f);
    EXPECT_NEAR (FastMath::tanh (-1.0e30f), -1.0f, 1.0e-6f);
    EXPECT_TRUE (std::isnan (FastMath::tanh (std::numeric_limits<float>::quiet_NaN())));
}

TEST (FastMath, SinesOfTurnsAndTangentsOfSmallAnglesMatchTheLibrary)
{
    double worstSine = 0.0, worstCosine = 0.0, worstTangent = 0.0;

    for (double turns = -3.0; turns <= 3.0; turns += 0.000113)
    {
        // The argument counts turns, not radians: 0.25 is the top of the sine.
        worstSine = std::max (worstSine, std::abs (FastMath::sinTurns (turns) - std::sin (2.0 * std::numbers::pi * turns)));
        worstCosine = std::max (worstCosine, std::abs (FastMath::cosTurns (turns) - std::cos (2.0 * std::numbers::pi * turns)));
    }

    // The error is relative here, since the tangent goes to 0 with the angle and an absolute bound
    // would say little about small angles.
    for (double x = -std::numbers::pi / 4.0; x <= std::numbers::pi / 4.0; x += 0.0001)
        worstTangent = std::max (worstTangent, std::abs (FastMath::tanWithinQuarterPi ((float) x) / std::tan ((double) (float) x) - 1.0));

    EXPECT_LT (worstSine, 2.0e-7);
    EXPECT_LT (worstCosine, 2.0e-7);
    EXPECT_LT (worstTangent, 4.0e-7);

    // Long-running phases lose nothing: a million and a quarter turns is still a quarter turn.
    EXPECT_NEAR (FastMath::sinTurns (1.0e6 + 0.25), 1.0f, 1.0e-6f);
}

TEST (FastMath, PowersOfTwoHoldTheirRelativeAccuracyAndSaturate)
{
    double worst = 0.0;

    for (double x = -20.0; x <= 20.0; x += 0.00071)
        worst = std::max (worst, std::abs (FastMath::exp2 ((float) x) / std::exp2 ((double) (float) x) - 1.0));

    EXPECT_LT (worst, 3.0e-7);
    // Whole exponents must come out exactly, without the tolerance of the sweep.
    EXPECT_EQ (FastMath::exp2 (0.0f), 1.0f);
    EXPECT_EQ (FastMath::exp2 (3.0f), 8.0f);
    EXPECT_EQ (FastMath::exp2 (-2.0f), 0.25f);
    // 2^500 does not fit a float; the exponent is held at 126, so the result stays finite.
    EXPECT_FLOAT_EQ (FastMath::exp2 (500.0f), std::exp2 (126.0f));
    EXPECT_TRUE (std::isnan (FastMath::exp2 (std::numeric_limits<float>::quiet_NaN())));
    EXPECT_EQ (FastMath::limit (5.0f, 0.0f, 1.0f), 1.0f);
    EXPECT_EQ (FastMath::limit (-5.0f, 0.0f, 1.0f), 0.0f);
}
