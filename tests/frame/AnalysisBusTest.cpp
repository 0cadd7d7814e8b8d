/*
 * Tests a bus of peaks, values, a sample rate and a ring of scope records, then the ring template
 * by itself. Each test builds its own bus or ring on the heap, writes through free functions such
 * as mergePeak and pushScopeRecord, and reads back through takePeak, drain or the fields. Order
 * matters inside a test, because taking a peak and draining a ring both empty what they read.
 */
#include "frame/AnalysisBus.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

namespace
{
std::unique_ptr<Frame::AnalysisBus> makeBus()
{
    return std::make_unique<Frame::AnalysisBus>();
}
}

TEST (AnalysisBus, MergeKeepsTheLargestPeakAndIgnoresNaN)
{
    auto bus = makeBus();
    Frame::mergePeaks (*bus, { 0.5f, 0.1f, 0.0f, 0.3f });
    // Against the first call, slot 0 gets a smaller value, slot 1 a larger one, slot 2 a NaN and
    // slot 3 an equal one.
    Frame::mergePeaks (*bus, { 0.2f, 0.7f, std::numeric_limits<float>::quiet_NaN(), 0.3f });

    EXPECT_FLOAT_EQ (bus->peaks[0].load(), 0.5f);
    EXPECT_FLOAT_EQ (bus->peaks[1].load(), 0.7f);
    EXPECT_FLOAT_EQ (bus->peaks[2].load(), 0.0f);
    EXPECT_FLOAT_EQ (bus->peaks[3].load(), 0.3f);
}

TEST (AnalysisBus, TakingAPeakLeavesZeroSoEachPeakIsSeenOnce)
{
    auto bus = makeBus();
    Frame::mergePeak (bus->peaks[0], 0.9f);

    EXPECT_FLOAT_EQ (Frame::takePeak (*bus, 0), 0.9f);
    EXPECT_FLOAT_EQ (Frame::takePeak (*bus, 0), 0.0f);

    // 0.25 is below the 0.9 already taken, so it can only show if the take really reset the slot.
    Frame::mergePeak (bus->peaks[0], 0.25f);
    EXPECT_FLOAT_EQ (Frame::takePeak (*bus, 0), 0.25f);
}

TEST (AnalysisBus, PrepareRepublishesRateAndClearsValuesAndPeaks)
{
    auto bus = makeBus();
    Frame::mergePeaks (*bus, { 1.0f, 1.0f, 1.0f, 1.0f });
    bus->values[1].store (3.0f);

    Frame::publishPrepared (*bus, 96000.0);

    EXPECT_FLOAT_EQ (bus->sampleRate.load(), 96000.0f);
    for (int i = 0; i < 4; ++i)
        EXPECT_FLOAT_EQ (Frame::takePeak (*bus, i), 0.0f);
    EXPECT_FLOAT_EQ (bus->values[1].load(), 0.0f);
}

TEST (AnalysisBus, ScopeRecordsArePushedOnlyWhileAnEditorIsOpen)
{
    auto bus = makeBus();
    Frame::pushScopeRecord (*bus, { 1, 2, 3, 4 });
    EXPECT_EQ (bus->scope.numReady(), 0);

    bus->editorOpen.store (1);
    Frame::pushScopeRecord (*bus, { 1, 2, 3, 4 });
    EXPECT_EQ (bus->scope.numReady(), 1);

    // Closing the editor stops new records but leaves the queued one in place, so the count stays
    // at 1.
    bus->editorOpen.store (0);
    Frame::pushScopeRecord (*bus, { 5, 6, 7, 8 });
    EXPECT_EQ (bus->scope.numReady(), 1);
}

TEST (AnalysisBus, AFullScopeRingDropsTheNewestRecordsAndKeepsTheOldest)
{
    auto bus = makeBus();
    bus->editorOpen.store (1);

    for (int i = 0; i < Frame::AnalysisBus::scopeCapacity + 10; ++i)
        Frame::pushScopeRecord (*bus, { (float) i, 0, 0, 0 });

    // One slot stays free, so the ring holds records 0 to scopeCapacity - 2 and the last 11 pushes
    // are dropped.
    EXPECT_EQ (bus->scope.numReady(), Frame::AnalysisBus::scopeCapacity - 1);

    std::vector<float> firsts;
    const auto drained = bus->scope.drain ([&] (const auto& r) { firsts.push_back (r[0]); });

    ASSERT_EQ (drained, Frame::AnalysisBus::scopeCapacity - 1);
    EXPECT_EQ (firsts.front(), 0.0f);
    EXPECT_EQ (firsts.back(), (float) (Frame::AnalysisBus::scopeCapacity - 2));

    // The ring wraps cleanly once drained.
    Frame::pushScopeRecord (*bus, { 42, 0, 0, 0 });
    bus->scope.drain ([&] (const auto& r) { EXPECT_EQ (r[0], 42.0f); });
}

TEST (AnalysisBus, BlockPushesWriteInOrderAcrossTheWrapAndDropWhatDoesNotFit)
{
    auto ring = std::make_unique<Frame::RecordRing<2, 8>>();
    // Record i gets base + i, so the values read back show both the order and which records were
    // dropped.
    const auto fill = [] (int base) { return [base] (int i, auto& r) { r = { (float) (base + i), 0.0f }; }; };

    EXPECT_EQ (ring->pushBlock (5, fill (0)), 5);
    ring->drain ([] (const auto&) {});
    // The start now sits at slot 5, so seven records take slots 5 to 7 and then 0 to 3, and the
    // last three find no room.
    EXPECT_EQ (ring->pushBlock (10, fill (100)), 7);

    std::vector<float> seen;
    ring->drain ([&] (const auto& r) { seen.push_back (r[0]); });
    EXPECT_EQ (seen, (std::vector<float> { 100, 101, 102, 103, 104, 105, 106 }));
}
