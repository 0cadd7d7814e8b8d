/*
 * Sends made-up mouse, wheel and key events to a timeline canvas and checks its state and the
 * ordered log of callbacks it makes. A test hands over a View snapshot, works out points from the
 * canvas's own geometry, performs the gesture and compares the log. The fixture's handlers only
 * write that log, so a reported edit leaves the snapshot as it was until a test calls setView
 * again. A drag builds a draft that is reported at the release, while adding, deleting and
 * splitting are reported at once, without a begin and end around them. Points depend on the mode,
 * bounds and range, so those are set first.
 */
#include "CanvasFixture.h"

#include "chronotone/model/RegionSettings.h"

#include <cmath>

using namespace CanvasTest;

namespace
{
const juce::ModifierKeys left { juce::ModifierKeys::leftButtonModifier };
const juce::ModifierKeys leftAlt { juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::altModifier };
// In JUCE commandModifier is Ctrl on Windows and Linux and Cmd on macOS, so the tests follow the
// platform's own multi-select key.
const juce::ModifierKeys leftCtrl { juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::commandModifier };
const juce::ModifierKeys leftShift { juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::shiftModifier };
const juce::ModifierKeys right { juce::ModifierKeys::rightButtonModifier };
const juce::ModifierKeys middle { juce::ModifierKeys::middleButtonModifier };

/** Two notes at 52 and 68: the pitch range fits to 48..72, 24 semitones. */
struct PitchDrag : CanvasFixture
{
    std::shared_ptr<View> view = makeView ({ note (1, 0.5, 1.0, 52.0), note (2, 1.5, 2.0, 68.0) });

    // These checks are EXPECT and not ASSERT because GoogleTest's fatal assertions cannot be used
    // in a constructor. The pixel and cent figures of the first test hold only for a range of
    // exactly 24 semitones.
    PitchDrag()
    {
        canvas.setView (view);
        EXPECT_EQ (canvas.getPitchLow(), 48.0f);
        EXPECT_EQ (canvas.getPitchHigh(), 72.0f);
    }

    float laneHeight() const { return canvas.pitchLaneBounds().getHeight(); }

    /** Pixels for a number of semitones in the current range. */
    float pixelsFor (double semitones) const
    {
        // Reads the range and lane at the time of the call, so it has to run after the setView
        // whose range it should match. With 24 semitones over a 260 px lane, 6 semitones are 65
        // px.
        return (float) (semitones / ((double) canvas.getPitchHigh() - canvas.getPitchLow()) * laneHeight());
    }
};
}

TEST_F (PitchDrag, HalfTheLaneIsAnOctaveInSemitonesOrCentsWithAlt)
{
    // Taken once, before the press, so that all the drags below are measured from the same point.
    const auto start = centreOf (recordNote (0));
    down (start);
    // The press alone opens the draft, before any movement, and also selects the note.
    EXPECT_EQ (canvas.getDraftKind(), TimelineCanvas::pitchDraft);
    EXPECT_EQ (canvas.getSelection(), (std::vector<int64_t> { 1 }));

    struct Case
    {
        float up;
        bool alt;
        double cents;
    };

    // The lane is 260 px high here, as 10 px making 92.3 cents implies: 10 / 260 * 2400. Half the
    // lane is therefore 12 semitones, and one pixel is 9.23 cents, which Alt rounds to 9.
    const auto h = laneHeight();
    const Case cases[] = {
        { h * 0.5f, false, 1200.0 }, { h * 0.25f, false, 600.0 }, { 10.0f, false, 100.0 },   // 92.3 cents rounds to a semitone
        { 10.0f, true, 92.0 },       { 1.0f, true, 9.0 },         { 5.0f, false, 0.0 },     // 46 cents: still 0
        { -h * 0.5f, false, -1200.0 }, { h * 2.0f, false, 1200.0 },                         // stops at an octave
        { -h * 2.0f, true, -1200.0 },
    };

    for (const auto& c : cases)
    {
        // No release comes between the cases, so this also shows that a draft follows the distance
        // from the press and does not add up over successive drags. Screen y grows downwards,
        // hence the minus sign for an upward drag.
        drag (start.translated (0.0f, -c.up), c.alt ? leftAlt : left);
        EXPECT_DOUBLE_EQ (canvas.getDraftCents(), c.cents) << c.up << (c.alt ? " alt" : "");
        EXPECT_DOUBLE_EQ (canvas.draftOffsetCents (recordNote (0)), c.cents);
        EXPECT_DOUBLE_EQ (canvas.draftOffsetCents (recordNote (1)), 0.0);   // not dragged
    }

    // Nothing is reported while dragging; the release reports the last draft as one edit.
    EXPECT_TRUE (log.edits().empty());
    // The loop ended on a draft of -1200, so the draft is brought back to +1200 to give the
    // release a known value to report.
    drag (start.translated (0.0f, -h * 0.5f));
    up (start.translated (0.0f, -h * 0.5f));
    EXPECT_EQ (log.edits(), (std::vector<juce::String> { "begin", "offset 1 1200.000", "end" }));
    EXPECT_EQ (canvas.getDraftKind(), TimelineCanvas::noDraft);
}

TEST_F (PitchDrag, NotesBeyondAnOctaveKeepTheirWiderRange)
{
    struct Case
    {
        // The stored offset in cents, the upward drag in semitones and the expected draft in
        // cents. For example 1500 + 3000 = 4500 stops at 3600, while 1500 - 4000 = -2500 stops at
        // -1200, because the downward side keeps the normal octave limit.
        double offset, up, cents;
    };

    // In semitones of drag: an offset beyond ±1200 opens ±3600 on its own side only.
    const Case cases[] = {
        { 1500.0, 30.0, 3600.0 }, { 1500.0, 20.0, 3500.0 }, { 1500.0, -40.0, -1200.0 }, { 0.0, 30.0, 1200.0 },
        { -1500.0, -30.0, -3600.0 }, { -1500.0, 40.0, 1200.0 }, { 3600.0, 5.0, 3600.0 },
    };

    int item = 0;

    for (const auto& c : cases)
    {
        auto v = makeView ({ note (1, 0.5, 1.0, 60.0, c.offset) });
        // A new modification ID makes the canvas see another item in every round, so no draft or
        // selection of the round before takes part.
        v->selectedItem.modificationID = "item" + juce::String (++item);
        canvas.setView (v);
        const auto start = centreOf (recordNote (0));
        down (start);
        // The range is fitted to different notes than in the fixture, so the distance comes from
        // the current range and not from fixed pixels.
        drag (start.translated (0.0f, -pixelsFor (c.up)));
        EXPECT_DOUBLE_EQ (canvas.getDraftCents(), c.cents) << c.offset << " " << c.up;
        // Drops the selection notice of the press and proves that the edit below is reported by
        // the release alone.
        log.calls.clear();
        // Released back at the starting point on purpose: the report still carries the last draft,
        // so the position of the release itself does not count.
        up (start);

        // The last case starts at the 3600 limit and is dragged further up. The clamped result
        // equals the stored offset, so there is no change and not even a begin or end.
        if (c.cents == c.offset)
            EXPECT_TRUE (log.edits().empty());
        else
            EXPECT_EQ (log.edits(), (std::vector<juce::String> { "begin", "offset 1 " + juce::String (c.cents, 3), "end" }));
    }
}

TEST_F (CanvasFixture, DraggingSeveralSelectedNotesIsOneEditOfEach)
{
    auto v = makeView ({ note (1, 0.5, 1.0, 60.0, 0.0), note (2, 1.5, 2.0, 62.0, 1000.0), note (3, 2.5, 3.0, 64.0, -1500.0) });
    canvas.setView (v);

    // Ctrl-clicks build the selection in click order; Ctrl on a selected note drops it.
    for (const int i : { 2, 0, 1, 2, 2 })
    {
        // The loop holds indices, while the selection holds IDs one higher. It grows as 3, then 3
        // 1, then 3 1 2, loses 3 on the fourth click, and gets it back at the end on the fifth,
        // giving 1 2 3.
        down (centreOf (recordNote ((size_t) i)), leftCtrl);
        up (centreOf (recordNote ((size_t) i)));
    }

    EXPECT_EQ (canvas.getSelection(), (std::vector<int64_t> { 1, 2, 3 }));
    EXPECT_EQ (canvas.getDraftKind(), TimelineCanvas::noDraft);   // Ctrl-clicks start no drag

    // A plain click on a selected note keeps the selection and drags all of them by the
    // difference the dragged note can take.
    const auto start = centreOf (recordNote (0));
    // This fixture does not pin the pitch range, so six semitones are converted with whatever
    // range the three notes produced.
    const auto sixSemitones = (float) (6.0 / ((double) canvas.getPitchHigh() - canvas.getPitchLow()) * canvas.pitchLaneBounds().getHeight());
    log.calls.clear();
    down (start);
    EXPECT_EQ (canvas.getSelection(), (std::vector<int64_t> { 1, 2, 3 }));
    // The 3 px sideways have no effect on a pitch drag. All three notes move by +600 cents and are
    // clamped one by one: 0 becomes 600, 1000 stops at 1200, and -1500 becomes -900, which its
    // wider lower range allows.
    drag (start.translated (3.0f, -sixSemitones));
    EXPECT_DOUBLE_EQ (canvas.draftOffsetCents (recordNote (0)), 600.0);
    EXPECT_DOUBLE_EQ (canvas.draftOffsetCents (recordNote (1)), 1200.0);   // 1600 clamped
    EXPECT_DOUBLE_EQ (canvas.draftOffsetCents (recordNote (2)), -900.0);
    up (start.translated (3.0f, -sixSemitones));

    EXPECT_EQ (log.edits(), (std::vector<juce::String> { "begin", "offset 1 600.000", "offset 2 1200.000", "offset 3 -900.000", "end" }));
    EXPECT_EQ (log.count ("begin"), 1);
    EXPECT_EQ (log.count ("offset"), 3);
    EXPECT_EQ (log.count ("end"), 1);
}

TEST_F (PitchDrag, ClicksWithoutAMoveAndEscapedDraftsReportNothing)
{
    const auto start = centreOf (recordNote (0));

    // A click, and a drag that stays under half a semitone.
    down (start);
    up (start);
    down (start);
    // 40 cents round to 0 semitones, so the draft equals the stored offset and the release has
    // nothing to report.
    drag (start.translated (0.0f, -pixelsFor (0.4)));
    up (start.translated (0.0f, -pixelsFor (0.4)));
    EXPECT_TRUE (log.edits().empty());
    // One notice for each of the two clicks, although the second one leaves the selection as it
    // was.
    EXPECT_EQ (log.count ("selection"), 2);

    // Escape ends the draft: the display returns to the stored offset and the release reports nothing.
    down (start);
    drag (start.translated (0.0f, -pixelsFor (5.0)));
    EXPECT_DOUBLE_EQ (canvas.draftOffsetCents (recordNote (0)), 500.0);
    EXPECT_TRUE (canvas.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_EQ (canvas.getDraftKind(), TimelineCanvas::noDraft);
    EXPECT_DOUBLE_EQ (canvas.draftOffsetCents (recordNote (0)), 0.0);
    // The button is still down after Escape, so more drag events arrive. They must not revive the
    // draft, or the release would report an edit the user had cancelled.
    drag (start.translated (0.0f, -pixelsFor (7.0)));
    up (start.translated (0.0f, -pixelsFor (7.0)));
    EXPECT_TRUE (log.edits().empty());

    // Without a draft Escape is not the canvas's.
    EXPECT_FALSE (canvas.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));

    // A mode change and another item end a draft as well.
    down (start);
    drag (start.translated (0.0f, -pixelsFor (5.0)));
    // The draft ends with the mode change itself, so the release that follows finds nothing to
    // report even though the drag had reached 500 cents.
    canvas.setMode (TimelineCanvas::timingMode);
    up (start);
    canvas.setMode (TimelineCanvas::pitchMode);
    down (start);
    drag (start.translated (0.0f, -pixelsFor (5.0)));
    auto other = copyOf (view);
    // Only the modification ID differs. The notes and their IDs are the same, so it is the change
    // of item that ends the draft and not a missing note.
    other->selectedItem.modificationID = "other";
    canvas.setView (other);
    up (start);
    EXPECT_TRUE (log.edits().empty());
}

TEST_F (PitchDrag, ClicksOnEmptySpaceClearTheSelectionUnlessCtrlIsHeld)
{
    down (centreOf (recordNote (0)));
    up (centreOf (recordNote (0)));
    const juce::Point<float> empty (900.0f, 60.0f);
    // A precondition: if a note lay under this point, the clicks below would test selecting
    // instead of clearing.
    ASSERT_EQ (canvas.noteAt (empty), nullptr);

    down (empty, leftCtrl);
    EXPECT_EQ (canvas.getSelection(), (std::vector<int64_t> { 1 }));
    down (empty);
    EXPECT_TRUE (canvas.getSelection().empty());

    // A right click in pitch mode does nothing.
    down (centreOf (recordNote (1)), right);
    EXPECT_TRUE (canvas.getSelection().empty());
    EXPECT_EQ (canvas.getDraftKind(), TimelineCanvas::noDraft);

    // A double click makes the note under it the whole selection.
    down (centreOf (recordNote (0)), leftCtrl);
    down (centreOf (recordNote (1)), leftCtrl);
    canvas.mouseDoubleClick (event (centreOf (recordNote (1)), left, 2));
    EXPECT_EQ (canvas.getSelection(), (std::vector<int64_t> { 2 }));
}

namespace
{
/** Timing mode on a plot 1000 px wide at x 16 showing 0..4 s: anchor 7 locked at 1 s, anchor 8 at 2 s. */
struct TimingGestures : CanvasFixture
{
    // Playback starts at 0 here, unlike makeView's default of 10, and both anchors have equal
    // source and output times, so the audio is not shifted between them.
    std::shared_ptr<View> view = makeView ({}, { anchor (7, 1.0, 1.0, true), anchor (8, 2.0, 2.0) }, 4.0, 0.0);

    TimingGestures()
    {
        canvas.setMode (TimelineCanvas::timingMode);
        // Timing mode leaves 32 px beside the plot where pitch mode leaves 82, so a narrower
        // canvas gives the same 1000 px. With four seconds visible, one second is 250 px.
        canvas.setBounds (0, 0, 1032, 400);
        canvas.setView (view);
        canvas.setVisibleRange (0.0, 4.0);
    }

    juce::Point<float> at (double t) const { return { canvas.timeToX (t), 200.0f }; }
};
}

TEST_F (TimingGestures, LockedAnchorsAreSelectedButNeitherDeletedNorDragged)
{
    // A right click on a locked anchor does not even select it, so the whole log is checked here
    // and not just the edits.
    down (at (1.0), right);
    EXPECT_TRUE (log.calls.empty());

    down (at (1.0));
    EXPECT_EQ (canvas.getSelectedAnchorId(), 7);
    EXPECT_EQ (canvas.getDraftKind(), TimelineCanvas::noDraft);
    drag (at (1.5));
    up (at (1.5));
    EXPECT_TRUE (log.edits().empty());
    EXPECT_EQ (log.calls, (std::vector<juce::String> { "selection" }));

    // An unlocked anchor is deleted by a right click and unselected.
    down (at (2.0));
    EXPECT_EQ (canvas.getSelectedAnchorId(), 8);
    up (at (2.0));
    // 5 px to the side, or 20 ms at this zoom, still hits the anchor, so a click need not be
    // exact.
    down (at (2.0) + juce::Point<float> (5.0f, 0.0f), right);
    // An ID of 0 stands for no selected anchor.
    EXPECT_EQ (canvas.getSelectedAnchorId(), 0);
    EXPECT_EQ (log.edits(), (std::vector<juce::String> { "delete 8" }));
}

TEST_F (TimingGestures, AnAnchorDragIsOneMoveWithinTheItem)
{
    struct Case
    {
        double to, expected;
    };

    // The draft is held within the item's 0 to 4 s: 4.3 stops at 4.0 and -0.3 at 0.0. Neighbouring
    // anchors do not stop it, as the last case passes the locked anchor at 1 s.
    const Case cases[] = { { 2.5, 2.5 }, { 4.3, 4.0 }, { -0.3, 0.0 } };

    for (const auto& c : cases)
    {
        log.calls.clear();
        // The anchor is at 2 s again in every round, because the logged move never reaches the
        // snapshot.
        down (at (2.0));
        EXPECT_EQ (canvas.getDraftKind(), TimelineCanvas::anchorDraft);
        drag (at (c.to));
        EXPECT_NEAR (canvas.getDraftAnchorTime(), c.expected, 1e-6);
        up (at (c.to));
        ASSERT_EQ (log.edits().size(), 3u) << c.to;
        EXPECT_EQ (log.edits()[0], "begin");
        EXPECT_TRUE (log.edits()[1].startsWith ("move 8 "));
        // The log prints four decimals, so the comparison cannot be tighter than 1e-4.
        EXPECT_NEAR (log.edits()[1].fromLastOccurrenceOf (" ", false, false).getDoubleValue(), c.expected, 1e-4);
        EXPECT_EQ (log.edits()[2], "end");
    }

    // A click on the anchor without a move reports nothing.
    log.calls.clear();
    down (at (2.0));
    up (at (2.0));
    EXPECT_TRUE (log.edits().empty());
}

TEST_F (TimingGestures, ClicksElsewhereAddAnchorsOnTheGridLessTheOffset)
{
    down (at (3.0));
    up (at (3.0));
    ASSERT_EQ (log.edits().size(), 1u);
    EXPECT_EQ (log.edits()[0], "add 3.0000 3.0000");
    // The new anchor is only requested, and nothing is selected until a later click on it.
    EXPECT_EQ (canvas.getSelectedAnchorId(), 0);

    // Snapped to 1/8 at 120 bpm with 50 % swing, then less a 100 ms fixed offset.
    auto snapped = copyOf (view);
    // Two entries pairing seconds with quarter notes: 2 quarters in 1 s are 120 bpm, so an eighth
    // lasts 0.25 s.
    snapped->tempoEntries = { { 0.0, 0.0 }, { 1.0, 2.0 } };
    snapped->record.settings[RegionRow::alignGrid] = 2.0f;
    snapped->record.settings[RegionRow::alignSwing] = 50.0f;
    snapped->record.settings[RegionRow::alignOffset] = 100.0f;
    canvas.setView (snapped);
    canvas.setSnapToGrid (true);
    log.calls.clear();
    // The swung off-beat eighth lies at 0.375 s, half a step after 0.25 s. It is the grid position
    // nearest to 0.3 s, and less the 0.1 s offset it gives 0.275 s. The press alone reports the
    // new anchor.
    down (at (0.3));
    EXPECT_EQ (log.edits(), (std::vector<juce::String> { "add 0.2750 0.2750" }));

    // A double click, or a click outside the plot, adds nothing.
    log.calls.clear();
    // A double click also delivers a press with a click count of 2, which must not add another
    // anchor on top of the one from the first press.
    canvas.mouseDown (event (at (3.3), left, 2));
    down ({ canvas.timeToX (3.3), 10.0f });
    EXPECT_TRUE (log.edits().empty());
}

TEST_F (TimingGestures, AddedAnchorsKeepTheAudioInPlaceUnderAWarp)
{
    auto warped = makeView ({}, { anchor (1, 0.0, 0.0, true), anchor (2, 2.0, 2.5), anchor (3, 4.0, 4.0, true) }, 4.0, 0.0);
    canvas.setView (warped);
    // Without a warp map the source and output times would not differ and the test would prove
    // nothing.
    ASSERT_FALSE (canvas.getWarpMap().isEmpty());
    down (at (1.25));
    // Output 1.25 s plays source 1.0 s (the first segment is stretched by 1.25).
    EXPECT_EQ (log.edits(), (std::vector<juce::String> { "add 1.0000 1.2500" }));
    // The cursor time is a source time, so the press at output 1.25 s leaves it at 1.0.
    EXPECT_NEAR (canvas.getCursorTime(), 1.0, 1e-9);
}

TEST_F (TimingGestures, ProposalsAreSelectedUnlessTheReferenceIsTheGrid)
{
    AlignmentProposal p;
    // Target and reference are 0.1 s apart, which is 25 px, so the click at 3.1 s below is aimed
    // at the reference position.
    p.targetTime = 3.0;
    p.referenceTime = 3.1;
    p.status = ProposalStatus::ready;
    auto withPreview = copyOf (view);
    withPreview->preview.proposals = { p };
    withPreview->record.settings[RegionRow::alignReference] = 1.0f;   // MIDI guide
    canvas.setView (withPreview);

    down (at (3.1));
    EXPECT_EQ (canvas.getSelectedProposal(), 0);
    EXPECT_EQ (log.edits(), (std::vector<juce::String> { "proposal 0" }));
    // The proposal is reported first and the selection notice follows it.
    EXPECT_EQ (log.calls.back(), "selection");

    // A click on an anchor drops the proposal selection; one on nothing adds an anchor.
    down (at (2.0));
    // Proposals are counted from 0, so -1 is what means none.
    EXPECT_EQ (canvas.getSelectedProposal(), -1);
    up (at (2.0));

    auto grid = copyOf (withPreview);
    grid->record.settings[RegionRow::alignReference] = 2.0f;
    canvas.setView (grid);
    log.calls.clear();
    // The proposal is still in the snapshot, but with the grid as reference it does not take the
    // click, which adds an anchor like a click on empty space.
    down (at (3.0));
    ASSERT_EQ (log.edits().size(), 1u);
    EXPECT_TRUE (log.edits()[0].startsWith ("add 3.0000"));
}

TEST_F (CanvasFixture, WheelZoomsAroundTheMouseAndShiftPans)
{
    canvas.setView (makeView ({}, {}, 20.0));
    canvas.setVisibleRange (5.0, 9.0);
    const juce::Point<float> p (366.0f, 100.0f);
    // Read before zooming, since the same pixel must show the same time afterwards.
    const auto under = canvas.xToTime (p.x);

    canvas.mouseWheelMove (event (p, {}), { 0.0f, 0.5f, false, false, false });
    // The zoom is exponential, exp (1.4 * delta), so half a unit shrinks the span from 4 s to
    // about 1.99 s and the opposite half unit restores it exactly.
    EXPECT_NEAR (canvas.getVisibleSpan(), 4.0 / std::exp (0.7), 1e-9);
    EXPECT_NEAR (canvas.xToTime (p.x), under, 1e-9);

    canvas.mouseWheelMove (event (p, {}), { 0.0f, -0.5f, false, false, false });
    EXPECT_NEAR (canvas.getVisibleSpan(), 4.0, 1e-9);

    // Shift pans by a quarter span per wheel unit; so does a mostly horizontal wheel.
    const auto start = canvas.getVisibleStart();
    canvas.mouseWheelMove (event (p, juce::ModifierKeys::shiftModifier), { 0.0f, 1.0f, false, false, false });
    EXPECT_NEAR (canvas.getVisibleStart(), start - 1.0, 1e-9);
    EXPECT_NEAR (canvas.getVisibleSpan(), 4.0, 1e-9);
    // Both deltas are added: -1.0 + 0.2 is -0.8 units, and at a quarter of the 4 s span per unit
    // the range moves 0.8 s later.
    canvas.mouseWheelMove (event (p, {}), { -1.0f, 0.2f, false, false, false });
    EXPECT_NEAR (canvas.getVisibleStart(), start - 1.0 + 0.8, 1e-6);   // the deltas are floats

    // Non-finite deltas change nothing.
    const auto before = canvas.getVisibleStart();
    // One bad value for the zoom path and one for the pan path. The start is then compared
    // exactly, because the range must not be written at all.
    canvas.mouseWheelMove (event (p, {}), { 0.0f, NAN, false, false, false });
    canvas.mouseWheelMove (event (p, juce::ModifierKeys::shiftModifier), { INFINITY, 0.0f, false, false, false });
    EXPECT_EQ (canvas.getVisibleStart(), before);
    EXPECT_NEAR (canvas.getVisibleSpan(), 4.0, 1e-9);
}

TEST_F (CanvasFixture, PanDragsMoveTheRangeAndReportNothing)
{
    canvas.setView (makeView ({ note (1, 5.0, 6.0, 60.0) }, {}, 20.0));
    canvas.setVisibleRange (5.0, 10.0);

    for (const auto& mods : { leftShift, middle })
    {
        // The first round leaves the range at 6 to 11 s, so it is set back before the second.
        canvas.setVisibleRange (5.0, 10.0);
        down ({ 500.0f, 100.0f }, mods);
        EXPECT_EQ (canvas.getDraftKind(), TimelineCanvas::panDraft);
        drag ({ 300.0f, 100.0f }, mods);   // 200 px of 1000 to the left: one second later
        EXPECT_NEAR (canvas.getVisibleStart(), 6.0, 1e-9);
        EXPECT_NEAR (canvas.getVisibleEnd(), 11.0, 1e-9);
        up ({ 300.0f, 100.0f });
    }

    EXPECT_TRUE (log.edits().empty());
    // The edits leave out selection notices, so the selection itself is checked as well.
    EXPECT_TRUE (canvas.getSelection().empty());
}

TEST_F (CanvasFixture, KeysZoomPanFitAndSplitAtTheCursor)
{
    auto v = makeView ({ note (1, 1.0, 2.0, 60.0), note (2, 2.5, 3.0, 62.0) }, {}, 8.0);
    canvas.setView (v);
    canvas.setVisibleRange (2.0, 4.0);

    EXPECT_TRUE (canvas.keyPressed (juce::KeyPress ('+', {}, '+')));
    EXPECT_NEAR (canvas.getVisibleSpan(), 2.0 / 1.3, 1e-9);
    EXPECT_TRUE (canvas.keyPressed (juce::KeyPress ('-', {}, '-')));
    EXPECT_NEAR (canvas.getVisibleSpan(), 2.0, 1e-9);
    EXPECT_TRUE (canvas.keyPressed (juce::KeyPress (juce::KeyPress::rightKey)));
    // An arrow key moves the range by a tenth of the span, here 0.2 s of 2 s.
    EXPECT_NEAR (canvas.getVisibleStart(), 2.2, 1e-9);
    EXPECT_TRUE (canvas.keyPressed (juce::KeyPress (juce::KeyPress::leftKey)));
    EXPECT_NEAR (canvas.getVisibleStart(), 2.0, 1e-9);
    // Keys with Ctrl, Cmd or Alt are refused, which leaves such shortcuts to other components.
    EXPECT_FALSE (canvas.keyPressed (juce::KeyPress ('=', juce::ModifierKeys::commandModifier, '=')));
    EXPECT_FALSE (canvas.keyPressed (juce::KeyPress ('f', juce::ModifierKeys::altModifier, 'f')));
    EXPECT_TRUE (canvas.keyPressed (juce::KeyPress ('f', {}, 'f')));
    // Fitting shows the 8 s item with 0.2 s on either side. The range is counted from the item's
    // own start, not in host time, where playback begins at 10 s.
    EXPECT_NEAR (canvas.getVisibleStart(), -0.2, 1e-9);
    EXPECT_NEAR (canvas.getVisibleEnd(), 8.2, 1e-9);

    // S splits the one selected note at the source time under the mouse.
    EXPECT_FALSE (canvas.keyPressed (juce::KeyPress ('s', {}, 's')));   // nothing selected
    down (centreOf (recordNote (0)));
    up (centreOf (recordNote (0)));
    // The press above was at the note's centre, 1.5 s, so the mouse is moved to give the split a
    // different time to use.
    canvas.mouseMove (event ({ canvas.timeToX (1.25), 100.0f }, {}));
    EXPECT_NEAR (canvas.getCursorTime(), 1.25, 1e-6);
    log.calls.clear();
    EXPECT_TRUE (canvas.keyPressed (juce::KeyPress ('S', {}, 'S')));
    ASSERT_EQ (log.edits().size(), 1u);
    // Only a prefix is compared, because the time passes through a float pixel position and may
    // print as slightly less than 1.25.
    EXPECT_TRUE (log.edits()[0].startsWith ("split 1 1.2"));

    // Not with two selected notes, nor in timing mode.
    down (centreOf (recordNote (1)), leftCtrl);
    EXPECT_FALSE (canvas.keyPressed (juce::KeyPress ('s', {}, 's')));
    // Clears the pair first, since a plain click on a note that is already selected would keep
    // both.
    down ({ canvas.timeToX (6.0), 100.0f });
    down (centreOf (recordNote (1)));
    EXPECT_EQ (canvas.getSelection(), (std::vector<int64_t> { 2 }));
    canvas.setMode (TimelineCanvas::timingMode);
    EXPECT_FALSE (canvas.keyPressed (juce::KeyPress ('s', {}, 's')));
    canvas.setMode (TimelineCanvas::pitchMode);
    EXPECT_FALSE (canvas.keyPressed (juce::KeyPress ('x', {}, 'x')));
}

TEST_F (CanvasFixture, WithoutASnapshotGesturesDoNothing)
{
    // No setView is called in this test, so these gestures meet a canvas that has never had a
    // snapshot.
    for (const auto mode : { TimelineCanvas::pitchMode, TimelineCanvas::timingMode })
    {
        canvas.setMode (mode);

        for (const auto& mods : { left, right, middle, leftShift, leftCtrl })
        {
            down ({ 300.0f, 100.0f }, mods);
            drag ({ 200.0f, 50.0f }, mods);
            up ({ 200.0f, 50.0f });
        }

        canvas.mouseDoubleClick (event ({ 300.0f, 100.0f }, left, 2));
        canvas.mouseMove (event ({ 300.0f, 100.0f }, {}));
        EXPECT_FALSE (canvas.keyPressed (juce::KeyPress ('s', {}, 's')));
    }

    EXPECT_TRUE (log.calls.empty());
    EXPECT_EQ (canvas.getDraftKind(), TimelineCanvas::noDraft);
}

TEST_F (PitchDrag, ASnapshotArrivingDuringTheReportIsSafe)
{
    // The editor refreshes when the edit ends; a refresh that removes the notes must not upset
    // the canvas in the middle of its report.
    auto empty = copyOf (view);
    empty->record.notes.clear();
    // Replaces the fixture's handler, so it has to log the end itself. Its setView runs inside the
    // canvas's own mouseUp, while the release is still being handled.
    canvas.onEndEdit = [this, empty]
    {
        log.calls.push_back ("end");
        canvas.setView (empty);
    };
    down (centreOf (recordNote (0)), leftCtrl);
    down (centreOf (recordNote (1)), leftCtrl);
    const auto start = centreOf (recordNote (1));
    // Note 2 is already selected, so the plain press keeps both notes, and the drag of two
    // semitones gives each of them 200 cents.
    down (start);
    drag (start.translated (0.0f, -pixelsFor (2.0)));
    up (start);
    EXPECT_EQ (log.edits(), (std::vector<juce::String> { "begin", "offset 1 200.000", "offset 2 200.000", "end" }));
    // The new snapshot has no notes, so the IDs that were selected are dropped along with them.
    EXPECT_TRUE (canvas.getSelection().empty());
    EXPECT_EQ (canvas.getDraftKind(), TimelineCanvas::noDraft);
}
