/*
 * Checks that a ring of eight frame slots accepts seven frames, refuses further ones until a drain
 * makes room, and hands frames back oldest first, with an optional limit on each drain.
 */
#include "frame/DisplayFrameRing.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace
{
struct TestFrame
{
    float rows[3][512];
    std::int64_t position;
};
} // namespace

TEST (DisplayFrameRing, KeepsOneSlotFreeDropsNewFramesAndDrainsOldestFirst)
{
    auto ring = std::make_unique<Frame::DisplayFrameRing<TestFrame, 8>>();
    int pushed = 0;

    // Frame i carries its number in the last cell as well as in position, so a partly copied frame
    // would show.
    for (std::int64_t i = 0; i < 10; ++i)
        pushed += ring->pushWith ([i] (TestFrame& f) { f.position = i; f.rows[2][511] = (float) i; }) ? 1 : 0;

    EXPECT_EQ (pushed, 7);
    EXPECT_EQ (ring->numReady(), 7);

    std::vector<std::int64_t> seen;
    // The limit of 3 leaves four frames for the next drain.
    EXPECT_EQ (ring->drain ([&] (const TestFrame& f) { seen.push_back (f.position); EXPECT_EQ (f.rows[2][511], (float) f.position); }, 3), 3);
    EXPECT_EQ (ring->drain ([&] (const TestFrame& f) { seen.push_back (f.position); }), 4);
    EXPECT_EQ (seen, (std::vector<std::int64_t> { 0, 1, 2, 3, 4, 5, 6 }));

    TestFrame whole {};
    whole.position = 42;
    EXPECT_TRUE (ring->push (whole));
    EXPECT_EQ (ring->drain ([&] (const TestFrame& f) { EXPECT_EQ (f.position, 42); }), 1);
    EXPECT_EQ (ring->numReady(), 0);
}
