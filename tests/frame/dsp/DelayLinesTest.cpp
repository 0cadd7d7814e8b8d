/*
 * Checks a multichannel circular delay line: its sizing, its writes, and its linear and
 * third-order Lagrange reads. A line is prepared to a length, samples are stored at a write
 * position shared by all channels, and that position moves only when advance is called. Reads take
 * a distance in samples behind the write position, or behind a position passed in. The test
 * signals are ramps and a cubic, whose value at any whole or fractional place is known, so each
 * read can be checked against a formula.
 */
#include "frame/dsp/DelayLines.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

namespace
{
/** A cubic in the sample index, which third-order Lagrange interpolation reproduces exactly. */
float cubic (double x)
{
    // Evaluated in double and rounded once at the end, which leaves mainly the interpolation's own
    // float rounding for the tolerances to cover.
    return (float) (1.0e-6 * x * x * x - 2.0e-4 * x * x + 0.01 * x - 0.5);
}
}

TEST (DelayLines, LengthsFollowTheRateAndAbsurdRatesFailInsteadOfOverflowing)
{
    using Lines = Frame::DelayLines<2>;
    // The length is seconds times rate plus the extra samples: 0.08 * 48000 + 4 = 3844. The last
    // argument is a minimum: 0.0001 s at 8 kHz needs under one sample, so the result is raised to
    // 32.
    EXPECT_EQ (Lines::lengthFor (0.08, 48000.0, 4, 32), 3844);
    EXPECT_EQ (Lines::lengthFor (0.08, 8000.0, 4, 32), 644);
    EXPECT_EQ (Lines::lengthFor (0.1, 48000.0, 8), 4808);
    EXPECT_EQ (Lines::lengthFor (0.0001, 8000.0, 4, 32), 32);

    // None of these gives a length that fits an int, so each must throw before any conversion to
    // an integer, which would be undefined behaviour.
    for (const auto rate : { std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), 1.0e300 })
        EXPECT_THROW (Lines::lengthFor (0.08, rate, 4, 32), std::length_error) << rate;
}

TEST (DelayLines, AnUnpreparedLineHasNoLengthAndAPreparedOneStartsSilentAtItsStart)
{
    Frame::DelayLines<2> lines;
    EXPECT_FALSE (lines.isAllocated());
    EXPECT_EQ (lines.length(), 0);

    lines.prepare (100);
    ASSERT_TRUE (lines.isAllocated());
    EXPECT_EQ (lines.length(), 100);
    EXPECT_EQ (lines.writeIndex(), 0);

    for (int i = 0; i < 100; ++i)
        EXPECT_EQ (lines.channel (1)[i], 0.0f);
}

TEST (DelayLines, WholeDistancesReadWhatWasWrittenThatManySamplesBeforeAcrossTheWrap)
{
    Frame::DelayLines<2> lines;
    lines.prepare (16);

    // 40 samples through a 16-sample line: the reads wrap twice.
    for (int i = 0; i < 40; ++i)
    {
        // The read comes before this turn's write, so distance 1 is the previous sample. Distance
        // 5 needs five samples written; at i = 5 it finds sample 0.
        if (i >= 5)
        {
            EXPECT_EQ (lines.readLinear (0, 5.0), (float) (i - 5)) << i;
            EXPECT_EQ (lines.readLinear (1, 1.0), -(float) (i - 1)) << i;
        }

        // Both channels are written before the single advance, because they share one write
        // position.
        lines.writeSample (0, (float) i);
        lines.writeSample (1, -(float) i);
        lines.advance();
    }
}

TEST (DelayLines, BlockWritesWrapAndReadsFromAnotherPositionMeasureFromIt)
{
    Frame::DelayLines<1> lines;
    lines.prepare (8);
    // Starting at slot 6 of 8 makes the five-sample block fill slots 6, 7, 0, 1 and 2.
    lines.advance (6);

    const float block[] { 1.0f, 2.0f, 3.0f, 4.0f, 5.0f };
    // writeBlock leaves the write position where it was; the caller advances by the block's
    // length, here from 6 to (6 + 5) mod 8 = 3.
    lines.writeBlock (0, block, 5);
    EXPECT_EQ (lines.channel (0)[6], 1.0f);
    EXPECT_EQ (lines.channel (0)[7], 2.0f);
    EXPECT_EQ (lines.channel (0)[0], 3.0f);
    EXPECT_EQ (lines.channel (0)[2], 5.0f);

    // From the position after the block, one sample back is its last sample.
    lines.advance (5);
    EXPECT_EQ (lines.writeIndex(), 3);
    EXPECT_EQ (lines.readLinear (0, 1.0), 5.0f);
    EXPECT_EQ (lines.readLinear (0, 2.5, 1), 1.5f); // halfway between slot 7 (2) and slot 6 (1)
    // 1 - 3 is -2, which wraps to slot 6.
    EXPECT_EQ (lines.indexBehind (1, 3), 6);

    // rewind moves only the write position and keeps the samples; clear is what zeroes them.
    lines.rewind();
    EXPECT_EQ (lines.writeIndex(), 0);
    EXPECT_EQ (lines.channel (0)[0], 3.0f);

    lines.clear();
    EXPECT_EQ (lines.channel (0)[0], 0.0f);
}

TEST (DelayLines, FractionalReadsInterpolateLinearlyAndCubicsExactlyThroughLagrange)
{
    Frame::DelayLines<1> lines;
    lines.prepare (64);

    // 100 samples of a cubic, so the reads straddle the wrap.
    for (int i = 0; i < 100; ++i)
    {
        lines.writeSample (0, cubic (i));
        lines.advance();
    }

    // The newest sample (index 99) sits one sample behind the write position.
    for (const auto distance : { 1.0, 1.25, 2.5, 7.75, 30.125, 60.0 })
    {
        const auto at = 100.0 - distance;
        const auto n = std::floor (at);
        // Distance 1.25 falls at 98.75, so the expected value lies three quarters of the way from
        // sample 98 to sample 99.
        const auto linear = cubic (n) + (float) (at - n) * (cubic (n + 1.0) - cubic (n));
        EXPECT_NEAR (lines.readLinear (0, distance), linear, 1.0e-6f) << distance;
    }

    // The distances start at 2 because a four-point read also takes a neighbour newer than its
    // place, and the slot at the write position holds an old sample here.
    for (const auto distance : { 2.0, 2.25, 3.5, 17.8, 40.0625, 60.5 })
        EXPECT_NEAR (lines.readLagrange (0, distance), cubic (100.0 - distance), 2.0e-6f) << distance;
}

TEST (DelayLines, LagrangeReadsOfAllChannelsShareTheirWeightsAndWrapAlike)
{
    Frame::DelayLines<2> lines;
    lines.prepare (32);

    // Each distance read at every write position, so some reads straddle the wrap.
    for (int i = 0; i < 80; ++i)
    {
        // Written before the reads but not yet advanced over, so sample i sits at distance 0 and
        // serves as the newer neighbour of a read at distance 1.5.
        lines.writeSample (0, cubic (i));
        lines.writeSample (1, -2.0f * cubic (i));

        // The longest read, 28.9, lies between distances 28 and 29 and reaches out to 30, so the
        // oldest sample it needs, number 0, exists from i = 30 on.
        if (i >= 30)
            for (const auto distance : { 1.0, 1.5, 7.25, 28.0, 28.9 })
            {
                const auto both = lines.readLagrangeAll (distance, lines.writeIndex());
                EXPECT_NEAR (both[0], lines.readLagrange (0, distance, lines.writeIndex()), 1.0e-6f) << i << " " << distance;
                // Channel 1 carries -2 times channel 0, so swapped or mixed channels would show.
                EXPECT_NEAR (both[1], -2.0f * both[0], 2.0e-6f) << i << " " << distance;
                EXPECT_NEAR (both[0], cubic (i - distance), 2.0e-6f) << i << " " << distance;
            }

        lines.advance();
    }
}
