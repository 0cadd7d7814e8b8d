/*
 * Checks how a list of time anchors is accepted or refused, and how an accepted list maps source
 * time to output time and back. The lists carry ids 1 and 2 as their locked ends, go to setAnchors
 * with limits, and are judged by the returned flag, the error text and what the map then holds. A
 * map without anchors maps one to one. The last test goes through buildWarpMap, which supplies the
 * two end anchors when a record has none.
 */
#include "RecordBuilders.h"
#include "chronotone/model/RecordMaths.h"
#include "chronotone/model/WarpMap.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Chronotone;
using ChronotoneTest::anchor;

namespace
{
/** Locked boundaries at 0 and 10 s around the given inner anchors. */
std::vector<AnchorRecord> bounded (std::vector<AnchorRecord> inner, double end = 10.0)
{
    // Ids 1 and 2 belong to the ends, so inner anchors count from 3; the row with an inner id 2
    // clashes with the last anchor on purpose.
    std::vector<AnchorRecord> list { anchor (1, 0.0, 0.0, true) };
    list.insert (list.end(), inner.begin(), inner.end());
    list.push_back (anchor (2, end, end, true));
    return list;
}
} // namespace

TEST (WarpMap, ValidationAnswersWithItsFiveMessages)
{
    const auto nan = std::numeric_limits<double>::quiet_NaN();
    const double oneSample = 1.0 / 48000.0;

    struct Case
    {
        const char* what;
        std::vector<AnchorRecord> anchors;
        WarpMap::Limits limits;
        const char* error;
    };

    // The near-limit rows pin the tolerance: a ratio of 8 + 1e-13 passes and 8 + 2e-12 is refused,
    // while a gap 2e-12 s short of 1/48000 s is refused and the exact gap passes.
    const Case cases[] {
        { "valid", bounded ({ anchor (3, 5.0, 6.0) }), {}, "" },
        { "zero rate", bounded ({}), { 0.0, 0.125, 8.0 }, "Invalid warp limits" },
        { "minimum above maximum", bounded ({}), { 48000.0, 9.0, 8.0 }, "Invalid warp limits" },
        { "non-finite limit", bounded ({}), { 48000.0, nan, 8.0 }, "Invalid warp limits" },
        { "one anchor", { anchor (1, 0.0, 0.0, true) }, {}, "Two explicit locked boundary anchors are required" },
        { "unlocked last", { anchor (1, 0.0, 0.0, true), anchor (2, 1.0, 1.0) }, {}, "Two explicit locked boundary anchors are required" },
        { "non-finite time", bounded ({ anchor (3, nan, 6.0) }), {}, "Warp anchors need finite times and unique IDs" },
        { "duplicate id", bounded ({ anchor (3, 4.0, 4.0), anchor (3, 5.0, 5.0) }), {}, "Warp anchors need finite times and unique IDs" },
        { "duplicate boundary id", bounded ({ anchor (2, 4.0, 4.0) }), {}, "Warp anchors need finite times and unique IDs" },
        { "out of order", bounded ({ anchor (3, 5.0, 5.0), anchor (4, 4.0, 4.0) }), {}, "Anchors must remain ordered and at least one sample apart" },
        { "under a sample apart", bounded ({ anchor (3, 5.0, 5.0), anchor (4, 5.0 + oneSample - 2.0e-12, 5.0 + 0.01) }), {},
          "Anchors must remain ordered and at least one sample apart" },
        { "exactly a sample apart", bounded ({ anchor (3, 5.0, 5.0), anchor (4, 5.0 + oneSample, 5.0 + oneSample) }), {}, "" },
        { "ratio 8 + 2e-12", { anchor (1, 0.0, 0.0, true), anchor (2, 1.0, 8.0 + 2.0e-12, true) }, {}, "Anchor move exceeds supported stretch ratio" },
        { "ratio 8 + 1e-13", { anchor (1, 0.0, 0.0, true), anchor (2, 1.0, 8.0 + 1.0e-13, true) }, {}, "" },
        { "ratio 1/8 - 2e-12", { anchor (1, 0.0, 0.0, true), anchor (2, 1.0, 0.125 - 2.0e-12, true) }, {}, "Anchor move exceeds supported stretch ratio" },
    };

    for (const auto& c : cases)
    {
        // A new map for each row, so a refusal has to leave zero anchors.
        WarpMap map;
        // The leftover text proves that an accepted list clears the error.
        juce::String error ("stale");
        const auto accepted = map.setAnchors (c.anchors, c.limits, error);
        EXPECT_EQ (error, c.error) << c.what;
        EXPECT_EQ (accepted, error.isEmpty()) << c.what;
        EXPECT_EQ (map.getAnchors().size(), accepted ? c.anchors.size() : 0u) << c.what << ": a refusal keeps the previous content";
    }
}

TEST (WarpMap, ARefusalKeepsTheInstalledAnchors)
{
    WarpMap map;
    juce::String error;
    ASSERT_TRUE (map.setAnchors (bounded ({ anchor (3, 5.0, 6.0) }), {}, error));
    // The first segment's ratio is 90 / 5 = 18, above 8. That message is expected even though the
    // output then falls from 90 back to 10 in the second segment.
    EXPECT_FALSE (map.setAnchors (bounded ({ anchor (3, 5.0, 90.0) }), {}, error));
    EXPECT_EQ (error, "Anchor move exceeds supported stretch ratio");
    EXPECT_DOUBLE_EQ (map.sourceToOutput (5.0), 6.0);
}

TEST (WarpMap, MapsBothWaysAndKeepsSlopeOneOutside)
{
    WarpMap map;
    juce::String error;
    // Source 1 to 3 s becomes output 2 to 3 s, a ratio of 0.5, and source 3 to 5 s becomes 3 to 7
    // s, a ratio of 2. The offset is +1 s before the first anchor and +2 s after the last.
    ASSERT_TRUE (map.setAnchors ({ anchor (1, 1.0, 2.0, true), anchor (3, 3.0, 3.0), anchor (2, 5.0, 7.0, true) }, {}, error));

    struct Case { double source, output, stretch; };
    const Case cases[] {
        { 0.0, 1.0, 1.0 },      // before the first anchor: its offset, slope 1
        { 1.0, 2.0, 0.5 },      // at the first anchor: the first segment's ratio
        { 2.0, 2.5, 0.5 },
        { 3.0, 3.0, 2.0 },      // at an inner anchor the segment to its right counts
        { 4.0, 5.0, 2.0 },
        { 5.0, 7.0, 1.0 },      // at the last anchor: 1
        { 8.0, 10.0, 1.0 },     // after it: its offset, slope 1
    };

    for (const auto& c : cases)
    {
        EXPECT_DOUBLE_EQ (map.sourceToOutput (c.source), c.output) << c.source;
        EXPECT_DOUBLE_EQ (map.outputToSource (c.output), c.source) << c.source;
        EXPECT_DOUBLE_EQ (map.localStretchAt (c.source), c.stretch) << c.source;
    }

    const auto nan = std::numeric_limits<double>::quiet_NaN();
    // Non-finite times give fixed answers, 0 for a time and 1 for a stretch, so no NaN travels on
    // into later sums.
    EXPECT_EQ (map.sourceToOutput (nan), 0.0);
    EXPECT_EQ (map.outputToSource (std::numeric_limits<double>::infinity()), 0.0);
    EXPECT_EQ (map.localStretchAt (nan), 1.0);

    const WarpMap identity;
    EXPECT_EQ (identity.sourceToOutput (3.25), 3.25);
    EXPECT_EQ (identity.outputToSource (3.25), 3.25);
    EXPECT_EQ (identity.localStretchAt (3.25), 1.0);
}

TEST (WarpMap, ARecordWithoutAnchorsGetsTheTwoBoundaryAnchors)
{
    ModificationRecord record;
    juce::String error;
    const auto map = buildWarpMap (record, 12.5, 44100.0, error);

    EXPECT_TRUE (error.isEmpty());
    ASSERT_EQ (map.getAnchors().size(), 2u);
    // The generated ids are 2^62 and 2^62 + 1.
    EXPECT_EQ (map.getAnchors()[0].id, int64_t (4611686018427387904));
    EXPECT_EQ (map.getAnchors()[1].id, int64_t (4611686018427387905));
    EXPECT_EQ (map.getAnchors()[1].source, 12.5);
    EXPECT_TRUE (map.getAnchors()[0].locked && map.getAnchors()[1].locked);
    // NaN is unequal to itself, so an equality check could not pass here.
    EXPECT_TRUE (std::isnan (map.getAnchors()[0].timingBase));
    EXPECT_EQ (map.getLimits().sampleRate, 44100.0);

    for (const auto t : { 0.0, 3.0, 12.4 })
    {
        EXPECT_EQ (map.sourceToOutput (t), t);
        EXPECT_EQ (map.localStretchAt (t), 1.0);
    }

    // A record's own anchors are validated like any other list.
    record.anchors = { anchor (1, 0.0, 0.0, true), anchor (2, 1.0, 1.0, false) };
    // The unlocked second anchor gets the record refused. The map comes back empty, so it is the
    // error text that tells a refusal from a plain result.
    const auto refused = buildWarpMap (record, 12.5, 44100.0, error);
    EXPECT_EQ (error, "Two explicit locked boundary anchors are required");
    EXPECT_TRUE (refused.isEmpty());
}
