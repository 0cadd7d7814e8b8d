/*
 * Checks how a modification record is edited, first by calling the RecordEdits functions on
 * hand-built records and then by driving a DocumentEngine inside a fake host. The plain functions
 * show the numeric limits, the messages and what a refusal leaves behind. The engine tests put the
 * same kinds of edit behind a region key and watch what the engine adds: a higher revision, a
 * labelled undo step, gestures that fold several edits into one, and the status text of the view.
 * The engine's records are shared state, so the tests touch them under engineMutex and compare
 * copies.
 */
#include "RecordBuilders.h"
#include "FakeHost.h"

#include "chronotone/engine/RecordEdits.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Chronotone;
using ChronotoneTest::anchor;
using ChronotoneTest::FakeHost;

namespace
{
struct EditsTest : ::testing::Test
{
    // A fixture member outlives the local variables of the test body, so JUCE is running before a
    // FakeHost is built and is shut down only after that host is gone.
    juce::ScopedJuceInitialiser_GUI juce;
};

NoteRecord note (int64_t id, double start, double end, double centre = 60.0, double offset = 0.0)
{
    // The analysis id is set equal to the note's own id, and the conflict and split flags keep
    // their defaults, so a test sets those by hand when it needs them.
    NoteRecord n;
    n.id = id;
    n.analysisID = id;
    n.start = start;
    n.end = end;
    n.centre = centre;
    n.offset = offset;
    n.confidence = 0.9f;
    return n;
}

/** Notes, anchors and revision bit for bit (NaN timing bases compare equal). */
void expectSameRecord (const ModificationRecord& a, const ModificationRecord& b)
{
    EXPECT_EQ (a.revision, b.revision);
    // An ASSERT here returns from this helper only, not from the calling test; it keeps the loop
    // below from indexing past the end of the shorter list.
    ASSERT_EQ (a.notes.size(), b.notes.size());

    for (size_t i = 0; i < a.notes.size(); ++i)
    {
        EXPECT_EQ (a.notes[i].id, b.notes[i].id);
        EXPECT_EQ (a.notes[i].start, b.notes[i].start);
        EXPECT_EQ (a.notes[i].end, b.notes[i].end);
        EXPECT_EQ (a.notes[i].offset, b.notes[i].offset);
        EXPECT_EQ (a.notes[i].split, b.notes[i].split);
    }

    ASSERT_EQ (a.anchors.size(), b.anchors.size());

    for (size_t i = 0; i < a.anchors.size(); ++i)
    {
        EXPECT_EQ (a.anchors[i].id, b.anchors[i].id);
        EXPECT_EQ (a.anchors[i].source, b.anchors[i].source);
        EXPECT_EQ (a.anchors[i].modified, b.anchors[i].modified);
        EXPECT_EQ (a.anchors[i].locked, b.anchors[i].locked);
        // NaN is unequal even to itself, so comparing the two values directly would fail for
        // identical records. Only whether each base is NaN is compared.
        EXPECT_EQ (std::isnan (a.anchors[i].timingBase), std::isnan (b.anchors[i].timingBase));
    }

    EXPECT_EQ (a.guide, b.guide);
    EXPECT_EQ (a.conflict, b.conflict);
}

// The engine addresses a region by the integer value of its address, so a key means something only
// while that region object exists. Zero can't be the address of a real region, which leaves it
// free to stand for no region.
uint64_t keyOf (const Prototype::PlaybackRegion& region) { return (uint64_t) reinterpret_cast<uintptr_t> (&region); }

/** A loaded one-second source under one region of track "Lead", a second region on track
    "Guide", and three notes with anchors at 0.25 and 0.5 s in the lead record. */
struct EditRig
{
    FakeHost host;
    // Both regions are created by the host during the edit cycle in the constructor; the rig keeps
    // plain pointers and must not delete them.
    Prototype::PlaybackRegion* lead = nullptr;
    Prototype::PlaybackRegion* guide = nullptr;
    uint64_t key = 0;

    EditRig()
    {
        // The source and both regions arrive in one edit cycle, so the engine sees the finished
        // arrangement in a single sync instead of half-built states.
        host.edit ([&]
        {
            auto& source = host.addSource ("s", ChronotoneTest::sine (1, 48000, 48000.0, 220.0), 48000.0);
            lead = &host.addRegion (host.addModification (source, "m"), &host.addTrack ("Lead"), 0.0, 1.0);
            guide = &host.addRegion (host.addModification (source, "g"), &host.addTrack ("Guide"), 0.0, 1.0);
        });
        // A constructor can't use ASSERT, hence EXPECT. The load has to finish before the notes
        // are written: a load that ends on a record with notes requests an analysis, and an
        // analysis replaces the notes.
        EXPECT_TRUE (host.settle());
        key = keyOf (*lead);

        auto& body = host.body();
        const std::lock_guard lock (body.engineMutex);
        auto& record = body.modifications["m"].record;
        // Notes 1, 2 and 3 touch end to start, so neighbours can be merged while 1 and 3 alone
        // can't. The anchors are the two locked boundaries at the source's ends, 0 and 1 s, with
        // two unlocked ones between them.
        record.notes = { note (1, 0.1, 0.3), note (2, 0.3, 0.6), note (3, 0.6, 0.9) };
        record.anchors = { anchor (firstBoundaryAnchorId, 0.0, 0.0, true), anchor (10, 0.25, 0.25), anchor (11, 0.5, 0.5),
                           anchor (secondBoundaryAnchorId, 1.0, 1.0, true) };
    }

    DocumentEngine& engine() { return host.engine(); }

    // Returns a copy taken under the lock, so a test can hold the state from before an edit
    // against the state after it. Looking up an unknown id with [] would add an empty modification
    // rather than fail.
    ModificationRecord record (const juce::String& id = "m")
    {
        const std::lock_guard lock (host.body().engineMutex);
        return host.body().modifications[id].record;
    }

    // A copy as well, with the oldest step at the front and the newest at the back.
    std::vector<UndoEntry> undoStack()
    {
        const std::lock_guard lock (host.body().engineMutex);
        return host.body().undoStack;
    }
};
} // namespace

//==============================================================================
TEST (RecordEdits, SplittingNeedsFiveMillisecondsOnBothSides)
{
    ModificationRecord record;
    record.notes = { note (1, 1.0, 2.0, 60.0, 30.0) };
    // The counter is passed by reference: a successful split gives its value to the right half and
    // advances it, here from 500 to 501. The three refusals before that must not use up an id.
    int64_t next = 500;

    EXPECT_FALSE (RecordEdits::splitNote (record, 1, 1.004, next));
    EXPECT_FALSE (RecordEdits::splitNote (record, 1, 1.996, next));
    EXPECT_FALSE (RecordEdits::splitNote (record, 2, 1.5, next)) << "no such note";
    // Exactly 5 ms is allowed, but in doubles 1.005 - 1.0 comes out slightly below 0.005, while
    // 1.0 + 0.005 gives 1.005 again. How the limit is compared therefore decides whether this line
    // passes.
    ASSERT_TRUE (RecordEdits::splitNote (record, 1, 1.005, next));

    ASSERT_EQ (record.notes.size(), 2u);
    // The left half keeps the old id, so whatever refers to note 1 still finds the part that
    // begins where the note began.
    EXPECT_EQ (record.notes[0].id, 1);
    EXPECT_EQ (record.notes[0].start, 1.0);
    EXPECT_EQ (record.notes[0].end, 1.005);
    EXPECT_EQ (record.notes[1].id, 500);
    EXPECT_EQ (record.notes[1].start, 1.005);
    EXPECT_EQ (record.notes[1].end, 2.0);
    EXPECT_TRUE (record.notes[0].split && record.notes[1].split);
    EXPECT_EQ (record.notes[1].offset, 30.0) << "both halves keep the pitch edit";
    EXPECT_EQ (next, 501);

    record.notes[0].conflict = true;
    EXPECT_FALSE (RecordEdits::splitNote (record, 1, 1.002, next)) << "a note in conflict is not edited";
}

TEST (RecordEdits, MergingTakesConsecutiveNotesOnly)
{
    ModificationRecord record;
    // Notes 3, 4 and 5 follow each other without a gap and last 1.0, 0.5 and 2.0 s. Their unequal
    // lengths make a weighted mean differ from a plain one.
    record.notes = { note (3, 0.0, 1.0, 60.0, 100.0), note (4, 1.0, 1.5, 62.0, 0.0), note (5, 1.5, 3.5, 61.0, -50.0), note (6, 4.0, 5.0) };

    EXPECT_FALSE (RecordEdits::mergeNotes (record, { 3, 5 })) << "not adjacent";
    EXPECT_FALSE (RecordEdits::mergeNotes (record, { 3 }));

    // The conflict is set on a copy, so the merge that should succeed below still starts from the
    // untouched record.
    auto withConflict = record;
    withConflict.notes[1].conflict = true;
    EXPECT_FALSE (RecordEdits::mergeNotes (withConflict, { 3, 4, 5 }));

    // The ids come out of order on purpose: the result follows the notes' order in time, not the
    // order of the request, and takes the id of the earliest note.
    ASSERT_TRUE (RecordEdits::mergeNotes (record, { 5, 3, 4 }));
    ASSERT_EQ (record.notes.size(), 2u);
    const auto& merged = record.notes[0];
    EXPECT_EQ (merged.id, 3);
    EXPECT_EQ (merged.start, 0.0);
    EXPECT_EQ (merged.end, 3.5);
    // Centre and offset are averaged by duration. The centres give (60 + 31 + 122) / 3.5, about
    // 60.857, and the offsets give 100 * 1.0 + 0 * 0.5 - 50 * 2.0 = 0.
    EXPECT_NEAR (merged.centre, (60.0 * 1.0 + 62.0 * 0.5 + 61.0 * 2.0) / 3.5, 1.0e-12);
    EXPECT_NEAR (merged.offset, (100.0 - 100.0) / 3.5, 1.0e-12);
    EXPECT_TRUE (merged.split);
    EXPECT_EQ (record.notes[1].id, 6);
}

TEST (RecordEdits, AnchorsAddedNearExistingOnesAndAtTheEnds)
{
    ModificationRecord record;
    record.anchors = { anchor (firstBoundaryAnchorId, 0.0, 0.0, true), anchor (10, 1.0, 1.1, true), anchor (11, 2.0, 2.0),
                       anchor (secondBoundaryAnchorId, 4.0, 4.0, true) };
    int64_t next = 100;
    juce::String message;
    // One sample at 48 kHz. A new anchor closer than this to an existing one in source time is
    // treated as that anchor, so offsets of 0.9 of a sample stay inside the limit.
    const auto sample = 1.0 / 48000.0;

    const auto before = record;
    EXPECT_FALSE (RecordEdits::addAnchor (record, 1.0 + 0.9 * sample, 1.3, 4.0, 48000.0, next, message)) << "a locked one is near";
    expectSameRecord (record, before);

    // The source time falls on anchor 11, which is unlocked, so its modified time and timing base
    // become 2.2. No anchor is inserted and the id counter stays at 100.
    ASSERT_TRUE (RecordEdits::addAnchor (record, 2.0 - 0.9 * sample, 2.2, 4.0, 48000.0, next, message));
    ASSERT_EQ (record.anchors.size(), 4u) << "the unlocked one moves instead";
    EXPECT_EQ (record.anchors[2].modified, 2.2);
    EXPECT_EQ (record.anchors[2].timingBase, 2.2);
    EXPECT_EQ (next, 100);

    EXPECT_FALSE (RecordEdits::addAnchor (record, 4.0, 4.0, 4.0, 48000.0, next, message)) << "the source's end";
    EXPECT_FALSE (RecordEdits::addAnchor (record, 0.0, 0.0, 4.0, 48000.0, next, message)) << "the source's start";

    // A text is put in first to show that a successful edit clears the message instead of leaving
    // an old refusal on display.
    message = "earlier message";
    ASSERT_TRUE (RecordEdits::addAnchor (record, 3.0, 3.05, 4.0, 48000.0, next, message));
    EXPECT_EQ (record.anchors[3].id, 100);
    EXPECT_EQ (record.anchors[3].source, 3.0);
    EXPECT_TRUE (message.isEmpty());

    // A move the warp map refuses: past the next anchor.
    EXPECT_FALSE (RecordEdits::addAnchor (record, 1.5, 2.5, 4.0, 48000.0, next, message));
    // Source time 1.5 would land at 2.5, while the later source time 2.0 already sits at 2.2, so
    // the two would swap places in modified time.
    EXPECT_EQ (message, "Anchors must remain ordered and at least one sample apart");

    // A record without anchors gets its boundaries with the first one.
    ModificationRecord fresh;
    ASSERT_TRUE (RecordEdits::addAnchor (fresh, 1.0, 1.02, 4.0, 48000.0, next, message));
    ASSERT_EQ (fresh.anchors.size(), 3u);
    EXPECT_EQ (fresh.anchors[0].id, firstBoundaryAnchorId);
    EXPECT_EQ (fresh.anchors[2].id, secondBoundaryAnchorId);
}

TEST (RecordEdits, LockingUnlockingMovingAndDeletingAnchors)
{
    ModificationRecord record;
    record.anchors = { anchor (firstBoundaryAnchorId, 0.0, 0.0, true), anchor (10, 1.0, 1.1), anchor (secondBoundaryAnchorId, 4.0, 4.0, true) };
    juce::String message;

    // A lock request that would change nothing counts as refused, which keeps a caller from
    // recording an empty step.
    EXPECT_FALSE (RecordEdits::setAnchorLocked (record, 10, false)) << "already unlocked";
    EXPECT_FALSE (RecordEdits::setAnchorLocked (record, firstBoundaryAnchorId, false)) << "boundaries never change";
    ASSERT_TRUE (RecordEdits::setAnchorLocked (record, 10, true));
    EXPECT_FALSE (RecordEdits::moveAnchor (record, 10, 1.2, 48000.0, message)) << "locked";
    EXPECT_FALSE (RecordEdits::deleteAnchor (record, 10)) << "locked";

    // The time is written directly because moveAnchor refuses a locked anchor. That leaves
    // modified and timingBase apart, so the unlock has something to bring together.
    record.anchors[1].modified = 1.15;
    ASSERT_TRUE (RecordEdits::setAnchorLocked (record, 10, false));
    EXPECT_EQ (record.anchors[1].timingBase, 1.15) << "unlocking makes the moved time the timing base";

    message = "stale";
    ASSERT_TRUE (RecordEdits::moveAnchor (record, 10, 1.3, 48000.0, message));
    EXPECT_EQ (record.anchors[1].modified, 1.3);
    EXPECT_EQ (record.anchors[1].timingBase, 1.3);
    EXPECT_TRUE (message.isEmpty());

    EXPECT_FALSE (RecordEdits::moveAnchor (record, 10, 9.0, 48000.0, message));
    // The target 9.0 also lies past the boundary at 4.0, but the stretch is what gets reported:
    // the one source second before the anchor would have to last nine.
    EXPECT_EQ (message, "Anchor move exceeds supported stretch ratio");
    // A refused move leaves the anchor where the last accepted one put it.
    EXPECT_EQ (record.anchors[1].modified, 1.3);

    ASSERT_TRUE (RecordEdits::deleteAnchor (record, 10));
    EXPECT_EQ (record.anchors.size(), 2u);
}

TEST (RecordEdits, SelectingAGuideAndResettingNotes)
{
    ModificationRecord record;
    TrackItem guide;
    guide.modificationID = "g";
    guide.playbackStart = 2.0;
    guide.modificationStart = 0.5;

    // A guide binding is made of the modification id and both start times, so a change in any of
    // these is a new binding even when the id stays the same.
    ASSERT_TRUE (RecordEdits::selectGuide (record, &guide));
    EXPECT_EQ (record.guide, "g");
    EXPECT_TRUE (record.guideBindingKnown);
    EXPECT_EQ (record.guidePlaybackStart, 2.0);
    EXPECT_EQ (record.guideSourceStart, 0.5);
    EXPECT_FALSE (RecordEdits::selectGuide (record, &guide)) << "the same binding";
    guide.playbackStart = 3.0;
    EXPECT_TRUE (RecordEdits::selectGuide (record, &guide)) << "the guide moved";
    EXPECT_TRUE (RecordEdits::selectGuide (record, nullptr));
    EXPECT_TRUE (record.guide.isEmpty());
    EXPECT_TRUE (RecordEdits::selectGuide (record, nullptr)) << "no guide always counts";

    record.notes = { note (1, 0.0, 1.0, 60.0, 50.0), note (2, 1.0, 2.0), note (3, 2.0, 3.0) };
    // Being split counts as an edit by itself: this note has no offset, yet the reset has to clear
    // its flag.
    record.notes[2].split = true;
    int64_t next = 10;
    EXPECT_FALSE (RecordEdits::resetNoteEdits (record, { 2 }, nullptr, next)) << "nothing to reset";
    // An empty id list means the whole record. The call above names note 2, which has neither
    // offset nor split flag, and so finds nothing to do.
    ASSERT_TRUE (RecordEdits::resetNoteEdits (record, {}, nullptr, next));
    EXPECT_EQ (record.notes[0].offset, 0.0);
    EXPECT_FALSE (record.notes[2].split);
}

//==============================================================================
TEST_F (EditsTest, EveryEditPushesItsLabel)
{
    EditRig rig;
    auto& engine = rig.engine();
    const auto k = rig.key;

    struct Case
    {
        const char* label;
        std::function<bool()> edit;
    };

    // The order matters, since each case works on what the one before left. The split at 0.45
    // leaves note 2 as 0.3 to 0.45, which still touches note 1 and can be merged with it; the
    // merged note then gives the reset something to clear. Anchor 10 is moved before it is locked,
    // and the guide is bound before it is removed with key 0.
    const Case cases[] {
        { "Move note pitch", [&] { return engine.setNoteOffset (k, 1, 50.0, true); } },
        { "Split note", [&] { return engine.splitNote (k, 2, 0.45); } },
        { "Merge notes", [&] { return engine.mergeNotes (k, { 1, 2 }); } },
        { "Reset note edits", [&] { return engine.resetNoteEdits (k, {}); } },
        { "Add timing anchor", [&] { return engine.addAnchor (k, 0.75, 0.76); } },
        { "Move timing anchor", [&] { return engine.moveAnchor (k, 10, 0.27, true); } },
        { "Lock timing anchor", [&] { return engine.setAnchorLocked (k, 10, true); } },
        { "Lock timing anchor", [&] { return engine.setAnchorLocked (k, 10, false); } },
        { "Delete timing anchor", [&] { return engine.deleteAnchor (k, 11); } },
        { "Select audio Guide", [&] { engine.setGuideTrack (k, keyOf (*rig.guide)); return true; } },
        { "Select audio Guide", [&] { engine.setGuideTrack (k, 0); return true; } },
    };

    for (const auto& c : cases)
    {
        const auto revision = rig.record().revision;
        // ASSERT ends the test at the first failing edit, because the later cases build on its
        // result.
        ASSERT_TRUE (c.edit()) << c.label;
        const auto stack = rig.undoStack();
        ASSERT_FALSE (stack.empty());
        EXPECT_EQ (stack.back().label, c.label);
        EXPECT_EQ (stack.back().modificationID, "m");
        EXPECT_GT (rig.record().revision, revision) << c.label << ": every edit re-prepares the region";
    }

    // Eleven edits give eleven steps, well under the history's limit of 64, so none has been
    // dropped.
    EXPECT_EQ (rig.undoStack().size(), std::size (cases));
    EXPECT_EQ (rig.record().guide, "") << "the last step bound no guide";

    // Resetting conflicting edits, once the source changed under them.
    {
        const std::lock_guard lock (rig.host.body().engineMutex);
        rig.host.body().modifications["m"].record.conflict = true;
    }

    ASSERT_TRUE (engine.resetForSource (k));
    EXPECT_EQ (rig.undoStack().back().label, "Reset conflicting source edits");
    EXPECT_FALSE (rig.record().conflict);
    EXPECT_TRUE (rig.record().notes.empty());
    EXPECT_FALSE (engine.resetForSource (k)) << "no conflict, nothing to reset";
}

TEST_F (EditsTest, RefusedEditsLeaveTheRecordAndTheHistoryAlone)
{
    EditRig rig;
    auto& engine = rig.engine();
    const auto k = rig.key;
    // Kept only for the last line of the test, which shows that accepted edits do change the
    // revision and that the comparisons in the loop therefore prove something.
    const auto before = rig.record();

    EXPECT_TRUE (engine.setNoteOffset (k, 1, 3600.0, true)) << "3600 cents is the limit";
    EXPECT_TRUE (engine.setNoteOffset (k, 1, -3600.0, true));
    // The state to return to is taken after both accepted edits, when note 1 stands at -3600
    // cents. The case with the same offset depends on that.
    const auto afterAccepted = rig.record();
    const auto steps = rig.undoStack().size();

    // None of these may change anything, so they don't depend on each other's order. The split at
    // 0.304 is 4 ms into note 2, the first anchor is half a sample from the locked boundary at 0,
    // and anchor 10 is already unlocked.
    const std::pair<const char*, std::function<bool()>> refusals[] {
        { "more than 3600 cents", [&] { return engine.setNoteOffset (k, 1, 3600.001, true); } },
        { "cents not a number", [&] { return engine.setNoteOffset (k, 1, std::numeric_limits<double>::quiet_NaN(), true); } },
        { "the same offset", [&] { return engine.setNoteOffset (k, 1, -3600.0, true); } },
        { "split 4 ms in", [&] { return engine.splitNote (k, 2, 0.304); } },
        { "merge one note", [&] { return engine.mergeNotes (k, { 1 }); } },
        { "merge across a gap", [&] { return engine.mergeNotes (k, { 1, 3 }); } },
        { "an anchor by a locked one", [&] { return engine.addAnchor (k, 0.5 / 48000.0, 0.01); } },
        { "an anchor at infinity", [&] { return engine.addAnchor (k, 0.4, std::numeric_limits<double>::infinity()); } },
        { "a boundary moved", [&] { return engine.moveAnchor (k, firstBoundaryAnchorId, 0.1, true); } },
        { "an unknown anchor", [&] { return engine.deleteAnchor (k, 999); } },
        { "locked twice", [&] { return engine.setAnchorLocked (k, 10, false); } },
        { "an unknown region", [&] { return engine.setNoteOffset (12345, 1, 10.0, true); } },
    };

    for (const auto& [what, edit] : refusals)
    {
        EXPECT_FALSE (edit()) << what;
        expectSameRecord (rig.record(), afterAccepted);
        EXPECT_EQ (rig.undoStack().size(), steps) << what;
    }

    EXPECT_NE (before.revision, afterAccepted.revision);
}

TEST_F (EditsTest, UndoAndRedoKeep64StepsAndANewEditClearsRedo)
{
    EditRig rig;
    auto& engine = rig.engine();
    const auto k = rig.key;

    // One edit more than the history holds. Edit i takes note 1 from i - 1 to i cents, so the
    // dropped step is the one from 0 to 1.
    for (int i = 1; i <= 65; ++i)
        ASSERT_TRUE (engine.setNoteOffset (k, 1, i, true));

    auto stack = rig.undoStack();
    ASSERT_EQ (stack.size(), 64u);
    EXPECT_EQ (stack.front().recordBefore.notes[0].offset, 1.0) << "the first step was dropped";
    EXPECT_EQ (stack.back().recordAfter.notes[0].offset, 65.0);

    // Two steps back lead from 65 to 63, and the single redo below leads forward to 64.
    engine.undo();
    engine.undo();
    EXPECT_EQ (rig.record().notes[0].offset, 63.0);
    EXPECT_TRUE (engine.getView (k)->canRedo);

    engine.redo();
    EXPECT_EQ (rig.record().notes[0].offset, 64.0);

    const auto revision = rig.record().revision;
    // This edit touches another note, so the offset of note 1 shows whether the redo below brings
    // back the cleared step to 65.
    ASSERT_TRUE (engine.setNoteOffset (k, 2, 10.0, true));
    EXPECT_GT (rig.record().revision, revision);
    EXPECT_FALSE (engine.getView (k)->canRedo) << "a new edit clears the redo steps";

    engine.redo();
    EXPECT_EQ (rig.record().notes[0].offset, 64.0) << "nothing to redo";

    // Undo far enough and the history runs out; the record stays where it got to.
    for (int i = 0; i < 70; ++i)
        engine.undo();

    // The history again holds 64 steps, 63 for note 1 and one for note 2. Undoing them ends at 1.0
    // and not 0.0, as the step that led to 1.0 is gone.
    EXPECT_EQ (rig.record().notes[0].offset, 1.0);
    EXPECT_FALSE (engine.getView (k)->canUndo);
}

TEST_F (EditsTest, AGestureIsOneStep)
{
    EditRig rig;
    auto& engine = rig.engine();
    const auto k = rig.key;

    // Opening a gesture holds back the undo steps, even of edits that ask to be committed; closing
    // it pushes one step from the record at the start to the record at the end.
    engine.beginEdit (k, "Move note pitch");

    for (int i = 1; i <= 5; ++i)
        ASSERT_TRUE (engine.setNoteOffset (k, 1, 10.0 * i, true));

    EXPECT_TRUE (rig.undoStack().empty()) << "nothing is pushed while the gesture is open";
    engine.endEdit();

    auto stack = rig.undoStack();
    ASSERT_EQ (stack.size(), 1u);
    EXPECT_EQ (stack[0].label, "Move note pitch");
    EXPECT_EQ (stack[0].recordBefore.notes[0].offset, 0.0);
    EXPECT_EQ (stack[0].recordAfter.notes[0].offset, 50.0);

    // A gesture that changes nothing pushes nothing; a drag without one pushes only its commit.
    engine.beginEdit (k, "Move timing anchor");
    engine.endEdit();
    // With false the move changes the record without an undo step, as during a drag; with true it
    // is committed.
    ASSERT_TRUE (engine.moveAnchor (k, 10, 0.26, false));
    ASSERT_TRUE (engine.moveAnchor (k, 10, 0.27, true));
    EXPECT_EQ (rig.undoStack().size(), 2u);

    engine.undo();
    // The committed step starts from where the drag had left the anchor, so undo returns to 0.26
    // and not to the 0.25 from before the drag.
    EXPECT_EQ (rig.record().anchors[1].modified, 0.26);
}

TEST_F (EditsTest, AGuideOnTheSameTrackIsRefusedWithAMessage)
{
    FakeHost host;
    Prototype::PlaybackRegion *a = nullptr, *b = nullptr;
    host.edit ([&]
    {
        // The last argument withholds sample access, so nothing loads and no loading text competes
        // with the message under test.
        auto& source = host.addSource ("s", ChronotoneTest::sine (1, 4800, 48000.0, 220.0), 48000.0, {}, false);
        auto& track = host.addTrack ("Lead");
        a = &host.addRegion (host.addModification (source, "a"), &track, 0.0, 0.05);
        b = &host.addRegion (host.addModification (source, "b"), &track, 1.0, 0.05);
    });

    const auto revision = host.engine().getView (keyOf (*a))->record.revision;
    // setGuideTrack returns nothing, so a refusal shows only in the view's status and in the
    // unchanged record.
    host.engine().setGuideTrack (keyOf (*a), keyOf (*b));
    const auto view = host.engine().getView (keyOf (*a));
    EXPECT_EQ (view->status, "Choose a different track as the timing reference");
    EXPECT_EQ (view->record.revision, revision);
    EXPECT_TRUE (view->record.guide.isEmpty());
    EXPECT_FALSE (view->canUndo);
}

TEST_F (EditsTest, TheViewsStatusFollowsItsPrecedence)
{
    EditRig rig;
    auto& engine = rig.engine();
    auto& body = rig.host.body();
    const auto statusNow = [&] { return engine.getView (rig.key)->status; };

    {
        const std::lock_guard lock (body.engineMutex);
        body.sources["s"].status = "Source text";
        // A region text outranks the source's, so one left over from the load would hide the text
        // checked here.
        body.modifications["m"].status.clear();
    }
    EXPECT_EQ (statusNow(), "Source text");

    // Applies one change under the lock and lets go of it before the view is asked for. Each
    // change leaves the lower-ranking causes in place, so a new text proves that it wins over
    // them.
    const auto set = [&] (auto change)
    {
        const std::lock_guard lock (body.engineMutex);
        change();
    };

    set ([&] { body.modifications["m"].status = "Region text"; });
    EXPECT_EQ (statusNow(), "Region text");
    set ([&] { body.modifications["m"].previewPending = true; });
    EXPECT_EQ (statusNow(), "Preparing alignment preview");
    set ([&] { body.modifications["m"].record.conflict = true; });
    EXPECT_EQ (statusNow(), "Source changed: review/reset conflicting edits");
    set ([&] { body.engineMessage = "Document text"; });
    EXPECT_EQ (statusNow(), "Document text");

    // An unknown region describes the first item.
    EXPECT_EQ (engine.getView (12345)->selectedItem.region, rig.lead);
}
