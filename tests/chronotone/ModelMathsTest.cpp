/*
 * Checks the numeric side of the model against results worked out by hand: tempo conversion, guide
 * clean-up, note rebuilding, timing markers, grid alignment and waveform overviews. Small builders
 * make messages, notes, items and records with the fields a test needs and leave the rest at their
 * defaults. The tests then call the model directly, with no host or audio thread. Guide tests fill
 * messages and coverage first and call normalise() before they read the spans derived from them.
 * Marker and alignment tests change a record in place and read its anchors back, with the boundary
 * anchors first and last.
 */
#include "RecordBuilders.h"
#include "chronotone/engine/Render.h"
#include "chronotone/model/RecordMaths.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Chronotone;
using ChronotoneTest::anchor;

namespace
{
constexpr auto notANumber = std::numeric_limits<double>::quiet_NaN();

// Builds a guide message whose velocity follows from its type: 90 for a note-on (type 1) and 0 for
// anything else. Fields not set here keep their defaults.
GuideMessage message (int32_t type, double seconds, int32_t note, int32_t pass = 1, int32_t channel = 1)
{
    GuideMessage m;
    m.type = type;
    m.seconds = seconds;
    m.note = note;
    m.pass = pass;
    m.channel = channel;
    m.velocity = type == 1 ? 90 : 0;
    return m;
}

AnalysedNote analysedNote (int64_t id, double start, double end, float pitch)
{
    AnalysedNote note;
    note.id = id;
    note.start = start;
    note.end = end;
    note.centre = pitch;
    note.confidence = 0.9f;
    return note;
}

// Leaves split and conflict at their defaults; tests that need them set them on the record
// afterwards.
NoteRecord noteRecord (int64_t id, double start, double end, double centre, double offset = 0.0)
{
    NoteRecord note;
    note.id = id;
    note.start = start;
    note.end = end;
    note.centre = centre;
    note.offset = offset;
    return note;
}

/** 120 bpm from 0 s: a quarter lasts 0.5 s. */
std::vector<TempoEntry> steadyTempo() { return { { 0.0, 0.0 }, { 1.0, 2.0 } }; }

// The playback and modification lengths are equal, so output time and source time run at the same
// rate and expected positions need no stretch factor. A test that wants the item elsewhere in the
// song sets playbackStart itself.
TrackItem itemOver (double length)
{
    TrackItem item;
    item.playbackDuration = item.modificationDuration = length;
    item.sampleRate = 48000.0;
    return item;
}
} // namespace

//==============================================================================
TEST (TempoMap, ConvertsAlongItsEntriesAndBeyondThem)
{
    // One entry gives a position but no tempo, so the result is 0 and not the entry's own 2
    // quarters. An empty list gives 0 as well.
    EXPECT_EQ (secondsToQuarters ({ { 1.0, 2.0 } }, 3.0), 0.0);
    EXPECT_EQ (quartersToSeconds ({}, 3.0), 0.0);

    TempoMap map;
    map.tempoEntries = steadyTempo();
    // 3 s lies past the last entry, so the last segment's slope of 2 quarters per second is
    // carried on: 2 + 2 * 2 = 6.
    EXPECT_DOUBLE_EQ (map.secondsToQuarters (3.0), 6.0);
    EXPECT_DOUBLE_EQ (map.quartersToSeconds (6.0), 3.0);
    // Before the first entry the first slope is carried backwards, so positions can be negative.
    EXPECT_DOUBLE_EQ (map.secondsToQuarters (-1.0), -2.0);

    // 120 bpm for 2 s, then 60 bpm.
    map.tempoEntries = { { 0.0, 0.0 }, { 2.0, 4.0 }, { 4.0, 6.0 } };
    // One value is taken from each stretch of the map: halfway through the first segment gives 2,
    // one second into the slower one gives 4 + 1 = 5, and two seconds past the end gives 6 + 2 =
    // 8.
    EXPECT_DOUBLE_EQ (map.secondsToQuarters (1.0), 2.0);
    EXPECT_DOUBLE_EQ (map.secondsToQuarters (3.0), 5.0);
    EXPECT_DOUBLE_EQ (map.secondsToQuarters (6.0), 8.0);
    EXPECT_DOUBLE_EQ (map.quartersToSeconds (5.0), 3.0);

    // A segment of no length divides by 1e-12 instead of 0.
    map.tempoEntries = { { 1.0, 2.0 }, { 1.0, 3.0 } };
    // The value itself is huge and has no musical meaning; what counts is that neither infinity
    // nor NaN reaches later arithmetic.
    EXPECT_TRUE (std::isfinite (map.secondsToQuarters (1.5)));
}

//==============================================================================
TEST (GuideRecord, NotesStartingWithin5msOverlap)
{
    struct Case { double second; bool overlapping; };

    // The second note starts 4 ms or 6 ms after the first, one case on each side of the limit.
    for (const auto c : { Case { 1.004, true }, Case { 1.006, false } })
    {
        GuideRecord guide;
        // Messages count only inside a coverage interval of their own pass, so the notes need this
        // one to produce spans at all.
        guide.coverage = { { 0.0, 4.0, 1 } };
        guide.messages = { message (1, 1.0, 60), message (1, c.second, 64), message (0, 2.0, 60), message (0, 2.0, 64) };
        // Derives noteSpans and hasOverlappingNotes from the messages and coverage, so it has to
        // run before either is read.
        guide.normalise();
        EXPECT_EQ (guide.hasOverlappingNotes, c.overlapping) << c.second;
        EXPECT_EQ (guide.noteSpans.size(), 2u);

        // Both sound together in either case; within one pass they overlap for alignment.
        EXPECT_TRUE (guide.hasOverlappingNotesIn (0.0, 4.0));
        // Both notes end at 2.0 s, so a range that starts at 2.5 s holds nothing that could
        // overlap.
        EXPECT_FALSE (guide.hasOverlappingNotesIn (2.5, 4.0));
    }
}

TEST (GuideRecord, CoverageOfOnePassMergesAcrossTinyGaps)
{
    struct Case { double secondStart; size_t intervals; };

    // A gap of 0.05 ms is closed and one of 1 ms is kept, so the merging tolerance lies between
    // the two.
    for (const auto c : { Case { 1.00005, 1 }, Case { 1.001, 2 } })
    {
        GuideRecord guide;
        // The intervals are out of order on purpose. The one of no length must not survive as an
        // entry, and the one of pass 2 must stay separate although pass 1 covers the same time.
        guide.coverage = { { c.secondStart, 2.0, 1 }, { 0.0, 1.0, 1 }, { 0.5, 0.5, 1 }, { 0.2, 0.3, 2 } };
        guide.normalise();
        // The extra interval is that of pass 2. It comes last although it starts at 0.2 s, because
        // the order is by pass first and by start second.
        ASSERT_EQ (guide.coverage.size(), c.intervals + 1) << c.secondStart;
        EXPECT_EQ (guide.coverage[0].start, 0.0);
        EXPECT_EQ (guide.coverage[c.intervals - 1].end, 2.0);
        EXPECT_EQ (guide.coverage.back().pass, 2);
    }
}

TEST (GuideRecord, NoteSpansFollowTheMessagesInsideTheirCoverage)
{
    GuideRecord guide;
    guide.coverage = { { 0.0, 3.0, 1 }, { 1.5, 2.5, 2 } };
    guide.messages = {
        message (1, 0.5, 60),
        message (1, 0.8, 62, 1, 2),
        message (1, 1.0, 60),                 // the same note again ends the first one
        message (2, 1.2, 0, 1, 2),            // all notes off on channel 2
        message (0, 1.4, 60),
        message (1, 2.8, 65),                 // held to the end of its coverage
        message (1, 1.6, 70, 2),
        message (1, 3.5, 71),                 // outside every interval: ignored
    };
    // The message at 1.6 s stands after the one at 2.8 s, so the spans come out right only if the
    // messages are put in time order first.
    guide.normalise();

    // Six note-ons go in and five spans come out, since the one at 3.5 s has no coverage. The
    // spans of both passes share one list ordered by start.
    ASSERT_EQ (guide.noteSpans.size(), 5u);
    const struct { double start, end; int note, pass; } expected[] {
        { 0.5, 1.0, 60, 1 }, { 0.8, 1.2, 62, 1 }, { 1.0, 1.4, 60, 1 }, { 1.6, 2.5, 70, 2 }, { 2.8, 3.0, 65, 1 },
    };

    for (size_t i = 0; i < 5; ++i)
    {
        EXPECT_EQ (guide.noteSpans[i].start, expected[i].start) << i;
        EXPECT_EQ (guide.noteSpans[i].end, expected[i].end) << i;
        EXPECT_EQ (guide.noteSpans[i].note, expected[i].note) << i;
        EXPECT_EQ (guide.noteSpans[i].pass, expected[i].pass) << i;
    }

    int32_t note = 0;
    // At 0.9 s note 60 (0.5 to 1.0) and note 62 (0.8 to 1.2) both sound, and pass 2 has not begun.
    EXPECT_TRUE (guide.noteAt (0.9, note));
    EXPECT_EQ (note, 62) << "the latest started note wins";
    EXPECT_TRUE (guide.noteAt (2.0, note));
    EXPECT_EQ (note, 70) << "the highest pass recorded there wins";
    EXPECT_FALSE (guide.noteAt (2.6, note)) << "pass 1 holds no note between 1.4 and 2.8";
    EXPECT_FALSE (guide.noteAt (3.0, note)) << "coverage ends are exclusive";
    // Before the first coverage there is no pass to ask, so the answer is false just as in a
    // silent stretch.
    EXPECT_FALSE (guide.noteAt (-1.0, note));
}

TEST (GuideRecord, ErasingARangeRestartsAHeldNoteAfterIt)
{
    GuideRecord guide;
    guide.coverage = { { 0.0, 5.0, 1 } };
    guide.messages = { message (1, 1.5, 60), message (1, 2.2, 67), message (0, 2.4, 67), message (0, 4.0, 60) };
    guide.normalise();
    // Cuts the coverage into 0 to 2 s and 3 to 5 s. Note 60 sounds from 1.5 to 4 s and so loses
    // its middle, while note 67 lies wholly inside the range and goes altogether.
    guide.eraseRange (2.0, 3.0);

    ASSERT_EQ (guide.coverage.size(), 2u);
    EXPECT_EQ (guide.coverage[0].end, 2.0);
    EXPECT_EQ (guide.coverage[1].start, 3.0);

    ASSERT_EQ (guide.noteSpans.size(), 2u);
    EXPECT_EQ (guide.noteSpans[0].start, 1.5);
    EXPECT_EQ (guide.noteSpans[0].end, 2.0);
    EXPECT_EQ (guide.noteSpans[1].start, 3.0);
    EXPECT_EQ (guide.noteSpans[1].end, 4.0);
    EXPECT_EQ (guide.noteSpans[1].note, 60);

    // The exact comparison with 3.0 works because the restarting message is placed on the end of
    // the erased range itself and not on a computed time.
    const auto restart = std::find_if (guide.messages.begin(), guide.messages.end(), [] (const GuideMessage& m) { return m.seconds == 3.0; });
    ASSERT_NE (restart, guide.messages.end());
    EXPECT_EQ (restart->type, 1);
    // The restart is a new message and not a copy of the old note-on: message() gives 90, the new
    // one has 100 and is not marked as known.
    EXPECT_EQ (restart->velocity, 100);
    EXPECT_FALSE (restart->known);
    // The note-off of 67 must go together with its note-on, or it would be left without a partner.
    EXPECT_TRUE (std::none_of (guide.messages.begin(), guide.messages.end(), [] (const GuideMessage& m) { return m.note == 67; }));
}

//==============================================================================
TEST (NoteRebuild, ANoteInheritsItsIdOnlyAboveSixtyPercentOverlap)
{
    struct Case { double overlap; double pitch; bool inherits; };
    // Both limits are exclusive: an overlap of exactly 0.6 is too little, and a pitch exactly 1.0
    // away is too far.
    const Case cases[] { { 0.6, 60.0, false }, { 0.61, 60.0, true }, { 1.0, 60.9, true }, { 1.0, 61.0, false } };

    for (const auto& c : cases)
    {
        Analysis analysis;
        // The current note covers 0 to 1 s and this one is also 1 s long, so shifting it back by
        // the overlap makes the shared time equal to c.overlap. With 0.61 it runs from 0.39 to
        // 1.39 s.
        analysis.notes = { analysedNote (1, 1.0 - c.overlap, 2.0 - c.overlap, (float) c.pitch) };
        const std::vector<NoteRecord> current { noteRecord (77, 0.0, 1.0, 60.0, 50.0) };
        int64_t counter = 1000;
        const auto notes = rebuildNotesFromAnalysis (analysis, current, counter, false);

        ASSERT_EQ (notes.size(), 1u);
        EXPECT_EQ (notes[0].id, c.inherits ? 77 : 1000) << c.overlap << " " << c.pitch;
        EXPECT_EQ (notes[0].offset, c.inherits ? 50.0 : 0.0);
        // The counter holds the next free id. It is used as it stands and then raised, so it moves
        // only when a note gets a new id.
        EXPECT_EQ (counter, c.inherits ? 1000 : 1001);
        EXPECT_EQ (notes[0].analysisID, 1);
        // An inherited note takes its pitch from the new analysis; its id and offset are what it
        // keeps from the old record.
        EXPECT_FLOAT_EQ ((float) notes[0].centre, (float) c.pitch);
    }
}

TEST (NoteRebuild, SuspendedEditsAndSplitNotes)
{
    Analysis analysis;
    analysis.notes = { analysedNote (1, 0.0, 1.0, 60.0f), analysedNote (2, 1.0, 2.0, 62.0f), analysedNote (3, 3.0, 4.0, 64.0f) };

    std::vector<NoteRecord> current { noteRecord (10, 0.0, 1.0, 60.0, 30.0), noteRecord (11, 1.0, 1.5, 62.0), noteRecord (12, 1.5, 2.0, 62.0, 20.0),
                                      noteRecord (13, 5.0, 6.0, 50.0) };
    // Notes 11 and 12 are the halves of a note from 1 to 2 s. Note 13 is a split note at a time
    // where the analysis finds nothing.
    current[1].split = current[2].split = current[3].split = true;

    // Suspended: an inherited offset is flagged, split notes are not carried over.
    int64_t counter = 500;
    const auto suspended = rebuildNotesFromAnalysis (analysis, current, counter, true);
    // One note for each analysed note. The first inherits the offset of 30 and is flagged; the
    // third matches nothing, so it has no offset to be in conflict about.
    ASSERT_EQ (suspended.size(), 3u);
    EXPECT_TRUE (suspended[0].conflict);
    EXPECT_FALSE (suspended[2].conflict);

    // Not suspended: the two halves of the split note replace the analysed note they overlap.
    counter = 500;
    const auto notes = rebuildNotesFromAnalysis (analysis, current, counter, false);
    // Five notes remain: note 10, the two halves, analysed note 3 and the unmatched split note 13,
    // in order of their starts.
    ASSERT_EQ (notes.size(), 5u);
    EXPECT_EQ (notes[0].id, 10);
    EXPECT_EQ (notes[1].id, 11);
    // Half 11 overlaps only half of analysed note 2, but all of itself. The share must therefore
    // not be taken of the analysed note, or 0.5 would fall short of the 60 percent.
    EXPECT_EQ (notes[1].analysisID, 2) << "the split half matches analysed note 2 fully";
    EXPECT_EQ (notes[2].id, 12);
    EXPECT_EQ (notes[2].offset, 20.0);
    EXPECT_EQ (notes[3].start, 3.0);
    EXPECT_EQ (notes[4].id, 13);
    EXPECT_TRUE (notes[4].conflict) << "a split note without a match is flagged";
    EXPECT_FALSE (notes[1].conflict);
}

//==============================================================================
TEST (TimingMarkers, AnalysisMarkersBecomeAnchorsOnce)
{
    Analysis analysis;
    // At 48 kHz a sample lasts about 21 microseconds, so the marker 1 microsecond before the end
    // counts as lying on it.
    analysis.markers = { { 0.0, 1.0f }, { 0.5, 0.4f }, { 1.2, 0.8f }, { 2.0 - 1.0e-6, 0.5f }, { 3.0, 1.0f } };

    ModificationRecord record;
    int64_t counter = 1000000;
    record.initialiseTimingMarkers (2.0, 48000.0, counter, &analysis);

    ASSERT_EQ (record.anchors.size(), 4u) << "markers at 0, within a sample of the end or beyond it are left out";
    EXPECT_EQ (record.anchors[0].id, firstBoundaryAnchorId);
    EXPECT_EQ (record.anchors[1].id, 1000000);
    EXPECT_EQ (record.anchors[1].source, 0.5);
    EXPECT_EQ (record.anchors[1].modified, 0.5);
    EXPECT_FALSE (record.anchors[1].locked);
    // NaN means that no alignment has stored a base yet, which differs from a base at 0 s.
    EXPECT_TRUE (std::isnan (record.anchors[1].timingBase));
    EXPECT_EQ (record.anchors[2].id, 1000001);
    EXPECT_EQ (record.anchors[3].id, secondBoundaryAnchorId);
    EXPECT_TRUE (record.timingMarkersInitialized);
    EXPECT_EQ (record.timingDetectionVersion, 1);

    // Initialised by this detection: a second analysis changes nothing.
    analysis.markers.push_back ({ 1.7, 1.0f });
    record.initialiseTimingMarkers (2.0, 48000.0, counter, &analysis);
    EXPECT_EQ (record.anchors.size(), 4u);

    // Without an analysis the notes' starts are used; a record in conflict is left alone.
    ModificationRecord fromNotes;
    fromNotes.notes = { noteRecord (1, 0.25, 0.5, 60.0), noteRecord (2, 0.75, 1.0, 60.0) };
    fromNotes.notes[1].conflict = true;
    fromNotes.initialiseTimingMarkers (2.0, 48000.0, counter, nullptr);
    // The note in conflict gives no anchor, which leaves one between the two boundaries.
    ASSERT_EQ (fromNotes.anchors.size(), 3u);
    EXPECT_EQ (fromNotes.anchors[1].source, 0.25);
    // The version stays at 0 because these markers come from notes and not from a detection.
    EXPECT_EQ (fromNotes.timingDetectionVersion, 0);

    ModificationRecord inConflict;
    inConflict.conflict = true;
    inConflict.initialiseTimingMarkers (2.0, 48000.0, counter, &analysis);
    EXPECT_TRUE (inConflict.anchors.empty());
    EXPECT_FALSE (inConflict.timingMarkersInitialized);
}

TEST (TimingMarkers, ANewDetectionKeepsMovedAnchorsAndRedetectsTheOthers)
{
    ModificationRecord record;
    // The record counts as initialised but carries no detection version, so the analysis below is
    // treated as newer and may change the anchors.
    record.timingMarkersInitialized = true;
    record.notes = { noteRecord (1, 0.5, 0.7, 60.0), noteRecord (2, 1.0, 1.2, 60.0), noteRecord (3, 1.5, 1.7, 60.0) };
    record.anchors = { anchor (firstBoundaryAnchorId, 0.0, 0.0, true), anchor (10, 0.5, 0.5), anchor (11, 1.0, 1.05),
                       anchor (secondBoundaryAnchorId, 2.0, 2.0, true) };

    Analysis analysis;
    analysis.markers = { { 0.52, 1.0f }, { 1.02, 1.0f }, { 1.45, 1.0f } };
    int64_t counter = 2000;
    record.initialiseTimingMarkers (2.0, 48000.0, counter, &analysis);

    // The unmoved anchor at 0.5 gives way to the new marker; the moved one at 1.0 stays and its
    // marker is added beside it; the marker near the anchorless note at 1.5 is left out.
    ASSERT_EQ (record.anchors.size(), 5u);
    EXPECT_EQ (record.anchors[1].source, 0.52);
    EXPECT_EQ (record.anchors[2].id, 11);
    EXPECT_EQ (record.anchors[3].source, 1.02);
    // The new anchor is placed on the existing timing curve: between 1.0 to 1.05 and 2.0 to 2.0
    // the slope is 0.95, so 1.02 lands on 1.069 and the curve is not bent.
    EXPECT_NEAR (record.anchors[3].modified, 1.05 + 0.02 * 0.95 / 1.0, 1.0e-12);
    EXPECT_EQ (record.timingDetectionVersion, 1);
}

//==============================================================================
namespace
{
// Leaves alignReference at its default, with which the grid alignment runs. Anchor 5 is the one
// anchor that is free to move, since the boundaries are locked.
ModificationRecord gridRecord (float grid, float strength = 100.0f, float swing = 0.0f)
{
    ModificationRecord record;
    record.settings[RegionRow::alignGrid] = grid;
    record.settings[RegionRow::alignStrength] = strength;
    record.settings[RegionRow::alignSwing] = swing;
    record.anchors = { anchor (firstBoundaryAnchorId, 0.0, 0.0, true), anchor (5, 1.07, 1.07), anchor (secondBoundaryAnchorId, 4.0, 4.0, true) };
    return record;
}
} // namespace

TEST (GridAlignment, AnchorsMoveToTheNearestPointOfEachGrid)
{
    // 120 bpm: a quarter is 0.5 s; the anchor sits at 1.07 s = 2.14 quarters.
    const double nearest[] { 1.0, 1.0, 1.0, 1.0, 1.125, 1.0 + 1.0 / 12.0, 1.0625, 1.0 + 1.0 / 12.0 };

    // Grid 4 has points at every quarter of a quarter, and 2.25 is nearer to 2.14 than 2.0 is, so
    // the target is 1.125 s. Grid 6 halves that step and reaches 2.125 quarters, which is 1.0625
    // s.
    for (int grid = 0; grid < 8; ++grid)
    {
        auto record = gridRecord ((float) grid);
        juce::String status;
        // Starts as true so that the check below proves the call sets it.
        bool limited = true;
        alignMarkersToGrid (record, itemOver (4.0), steadyTempo(), status, limited);
        EXPECT_TRUE (status.isEmpty()) << grid << ": " << status;
        EXPECT_FALSE (limited);
        EXPECT_NEAR (record.anchors[1].modified, nearest[grid], 1.0e-12) << grid;
        EXPECT_EQ (record.anchors[1].timingBase, 1.07) << "the base is kept for the next alignment";
    }
}

TEST (GridAlignment, SwingStrengthAndOffset)
{
    juce::String status;
    bool limited = false;

    // 1/8 triplet (a third of a quarter), 50 % swing: odd points a sixth of a quarter late.
    auto swung = gridRecord (3.0f, 100.0f, 50.0f);
    swung.anchors[1] = anchor (5, 0.25, 0.25);   // half a quarter: nearest to point 1 at (1/3 + 1/6) quarter
    alignMarkersToGrid (swung, itemOver (4.0), steadyTempo(), status, limited);
    EXPECT_NEAR (swung.anchors[1].modified, 0.25, 1.0e-12);

    // A fresh anchor replaces the aligned one, whose stored timing base would otherwise be the
    // starting point. 0.27 s is 0.54 of a quarter, and the swung point at 0.5 is nearest.
    swung.anchors[1] = anchor (5, 0.27, 0.27);
    alignMarkersToGrid (swung, itemOver (4.0), steadyTempo(), status, limited);
    EXPECT_NEAR (swung.anchors[1].modified, 0.25, 1.0e-12);

    auto straight = gridRecord (3.0f);
    straight.anchors[1] = anchor (5, 0.27, 0.27);
    alignMarkersToGrid (straight, itemOver (4.0), steadyTempo(), status, limited);
    // Without swing the points lie at 1/3 and 2/3 of a quarter. 0.54 is nearer to 2/3, which is
    // 1/3 s.
    EXPECT_NEAR (straight.anchors[1].modified, 1.0 / 3.0, 1.0e-12);

    auto half = gridRecord (2.0f, 50.0f);
    alignMarkersToGrid (half, itemOver (4.0), steadyTempo(), status, limited);
    // Half strength goes half of the way from 1.07 to 1.0.
    EXPECT_NEAR (half.anchors[1].modified, 1.035, 1.0e-12);

    // Strength 0 puts a moved anchor back on its timing base.
    auto back = gridRecord (2.0f, 0.0f);
    back.anchors[1] = anchor (5, 1.07, 1.2, false, 1.07);
    alignMarkersToGrid (back, itemOver (4.0), steadyTempo(), status, limited);
    EXPECT_DOUBLE_EQ (back.anchors[1].modified, 1.07);

    // A fixed offset of +20 ms: the grid is met by the delayed audio.
    auto offset = gridRecord (2.0f);
    offset.settings[RegionRow::alignOffset] = 20.0f;
    alignMarkersToGrid (offset, itemOver (4.0), steadyTempo(), status, limited);
    // The anchor is heard at 1.09 s and the nearest eighth is at 1.0 s, so it must sit 20 ms
    // before that.
    EXPECT_NEAR (offset.anchors[1].modified, 0.98, 1.0e-9);

    // The item places the region in the song: the grid is the song's.
    auto placed = gridRecord (2.0f);
    auto item = itemOver (4.0);
    item.playbackStart = 0.1;
    alignMarkersToGrid (placed, item, steadyTempo(), status, limited);
    // In the song the anchor is at 1.17 s, or 2.34 quarters. The nearest eighth is 2.5 quarters,
    // or 1.25 s, and taking off the item's start gives 1.15.
    EXPECT_NEAR (placed.anchors[1].modified, 1.15, 1.0e-12);
}

TEST (GridAlignment, RefusalsLeaveTheAnchorsAlone)
{
    juce::String status;
    bool limited = false;

    auto noTempo = gridRecord (2.0f);
    alignMarkersToGrid (noTempo, itemOver (4.0), { { 0.0, 0.0 } }, status, limited);
    EXPECT_EQ (status, "Host tempo map unavailable; grid alignment unchanged");
    EXPECT_EQ (noTempo.anchors[1].modified, 1.07);

    auto farAway = gridRecord (2.0f);
    // Two valid entries with an absurd slope of 1e18 quarters per second: a tempo exists, but the
    // position is too large to count grid points.
    alignMarkersToGrid (farAway, itemOver (4.0), { { 0.0, 0.0 }, { 1.0e-9, 1.0e9 } }, status, limited);
    EXPECT_EQ (status, "Host grid position out of range");
    EXPECT_EQ (farAway.anchors[1].modified, 1.07);

    // Locked neighbours 0.1 s apart in the output but 1 s in the source: the anchor between them
    // has less than an eighth of its source spacing.
    auto squeezed = gridRecord (2.0f);
    // The middle anchor is 1 s of source away from each neighbour and would need 0.125 s on both
    // sides, while there is 0.1 s in all. No position fits, so the call refuses and does not
    // choose a compromise.
    squeezed.anchors = { anchor (firstBoundaryAnchorId, 0.0, 0.0, true), anchor (4, 1.0, 1.0, true), anchor (5, 2.0, 1.05),
                         anchor (6, 3.0, 1.1, true), anchor (secondBoundaryAnchorId, 4.0, 2.0, true) };
    auto before = squeezed.anchors;
    alignMarkersToGrid (squeezed, itemOver (4.0), steadyTempo(), status, limited);
    EXPECT_EQ (status, "Grid alignment conflicts with locked markers");
    EXPECT_EQ (squeezed.anchors[2].modified, before[2].modified);

    // Other references, conflicts and anchorless records are not aligned at all.
    auto other = gridRecord (2.0f);
    other.settings[RegionRow::alignReference] = 1.0f;
    alignMarkersToGrid (other, itemOver (4.0), steadyTempo(), status, limited);
    // The previous call left a message in status, so an empty text also shows that it is cleared.
    EXPECT_TRUE (status.isEmpty());
    EXPECT_EQ (other.anchors[1].modified, 1.07);
}

TEST (GridAlignment, AStretchLimitHoldsATargetBack)
{
    // The anchor at 0.2 s would go to 0 s (strength 100, quarters), which squeezes its segment
    // below an eighth: it stops at an eighth of its source spacing instead.
    auto record = gridRecord (0.0f);
    record.anchors[1] = anchor (5, 0.2, 0.2);
    juce::String status;
    bool limited = false;
    alignMarkersToGrid (record, itemOver (4.0), steadyTempo(), status, limited);
    // Holding a target back is not a refusal: the status stays empty and limited alone reports it.
    EXPECT_TRUE (status.isEmpty()) << status;
    EXPECT_TRUE (limited);
    EXPECT_NEAR (record.anchors[1].modified, 0.2 * 0.125, 1.0e-12);
}

//==============================================================================
TEST (Overviews, MinimaAndMaximaAroundZero)
{
    Render render;
    render.buildOverview();
    EXPECT_EQ (render.overview.size(), 0) << "a render without frames keeps no overview";

    render.samples.setSize (1, 4);
    const float values[] { 0.5f, 0.25f, -0.5f, -0.25f };
    render.samples.copyFrom (0, 0, values, 4);
    render.buildOverview();
    ASSERT_EQ (render.overview.size(), 4);
    // Each point's range includes zero, so a positive sample has a minimum of 0 and a negative one
    // a maximum of 0.
    EXPECT_EQ (render.overview.minimum[0][0], 0.0f);
    EXPECT_EQ (render.overview.maximum[0][0], 0.5f);
    EXPECT_EQ (render.overview.minimum[1][2], -0.5f) << "the second overview channel reads the last audio channel";
    EXPECT_EQ (render.overview.maximum[1][2], 0.0f);

    Source empty;
    empty.buildOverview();
    EXPECT_EQ (empty.overview.size(), 1) << "a source keeps at least one point";
}
