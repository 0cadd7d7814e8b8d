/*
 * Holds the input guard to exact results: a finite sample is clamped to plus or minus the limit,
 * while a NaN or an infinity becomes zero rather than the limit. One table drives the guard
 * object, the free function and both block forms, so the four have to agree. Negative zero gets
 * its own test, because an equality check cannot tell it from zero.
 */
#include "frame/dsp/InputGuard.h"

#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

TEST (InputGuard, NonFiniteSamplesReadAsZeroAndOthersAreLimited)
{
    constexpr auto infinity = std::numeric_limits<float>::infinity();
    constexpr auto notANumber = std::numeric_limits<float>::quiet_NaN();
    constexpr auto denormal = std::numeric_limits<float>::denorm_min();

    const struct { float in, limit, out; } cases[] = {
        { 0.5f, 32.0f, 0.5f },
        { -0.5f, 32.0f, -0.5f },
        { 100.0f, 32.0f, 32.0f },
        { -100.0f, 32.0f, -32.0f },
        { 64.0f, 64.0f, 64.0f },
        { 4.000001f, 4.0f, 4.0f },
        { std::numeric_limits<float>::max(), 1.0e6f, 1.0e6f },
        { notANumber, 32.0f, 0.0f },
        { -notANumber, 32.0f, 0.0f },
        { infinity, 32.0f, 0.0f },
        { -infinity, 32.0f, 0.0f },
        { denormal, 32.0f, denormal },
    };

    for (const auto& c : cases)
    {
        const Frame::InputGuard guard { c.limit };
        EXPECT_EQ (guard (c.in), c.out) << c.in << " within " << c.limit;
        EXPECT_EQ (Frame::guardSample (c.in, c.limit), c.out) << c.in << " within " << c.limit;

        std::vector<float> block (5, c.in), copy (5);
        // The copying call comes first because the in-place call below overwrites block, its
        // source.
        guard.process (block.data(), copy.data(), 5);
        guard.process (block.data(), 5);
        // No expected output is NaN, so an exact comparison works for the NaN rows too.
        EXPECT_EQ (block, std::vector<float> (5, c.out));
        EXPECT_EQ (copy, block);
    }

    EXPECT_EQ (Frame::finiteOrZero (notANumber), 0.0f);
    EXPECT_EQ (Frame::finiteOrZero (-infinity), 0.0f);
    EXPECT_EQ (Frame::finiteOrZero (std::numeric_limits<float>::max()), std::numeric_limits<float>::max());
}

TEST (InputGuard, NegativeZeroKeepsItsSign)
{
    // A guarded silent input stays bit-identical, so exact-null tests see the input itself.
    EXPECT_TRUE (std::signbit (Frame::guardSample (-0.0f, 32.0f)));
}
