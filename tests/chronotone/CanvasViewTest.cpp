#include "CanvasFixture.h"

#include "chronotone/model/RegionSettings.h"

#include <cmath>

using namespace CanvasTest;

namespace
{
struct GeometryCase
{
    int width, height, mode;
    juce::Rectangle<float> plot, pitchLane, midiLane;
};
}

TEST_F (CanvasFixture, PlotAndLanesFollowTheSizeAndMode)
{
    const GeometryCase cases[] = {
        // Left margin 66 / 16, plot top 36, plot height H - 68, bottom band min(0.25 PH, 62).
        { 1082, 400, 0, { 66, 36, 1000, 332 }, { 66, 36, 1000, 260 }, { 66, 306, 1000, 62 } },
        { 1082, 400, 2, { 16, 36, 1050, 332 }, { 16, 36, 1050, 260 }, { 16, 306, 1050, 62 } },
        { 1000, 200, 0, { 66, 36, 918, 132 }, { 66, 36, 918, 89 }, { 66, 135, 918, 33 } },
        // Too small to draw in: one pixel of plot, the lanes collapse below the plot top.
        { 40, 40, 0, { 66, 36, 1, 1 }, { 66, 26.75f, 1, 0 }, { 66, 36.75f, 1, 0.25f } },
    };

    for (const auto& c : cases)
    {
        canvas.setBounds (0, 0, c.width, c.height);
        canvas.setMode (c.mode);
        EXPECT_EQ (canvas.plotBounds(), c.plot) << c.width << "x" << c.height << " mode " << c.mode;
        EXPECT_EQ (canvas.pitchLaneBounds(), c.pitchLane) << c.width << "x" << c.height << " mode " << c.mode;
        EXPECT_EQ (canvas.midiLaneBounds(), c.midiLane) << c.width << "x" << c.height << " mode " << c.mode;

        // Every mapping stays finite, however small the canvas.
        EXPECT_TRUE (std::isfinite (canvas.xToTime (100.0f)));
        EXPECT_TRUE (std::isfinite (canvas.yToPitch (100.0f)));
        EXPECT_TRUE (std::isfinite (canvas.pitchToY (60.0)));
    }
}

TEST_F (CanvasFixture, TimeAndPitchMapToPixelsAndBack)
{
    canvas.setView (makeView());
    canvas.setVisibleRange (1.0, 3.0);
    EXPECT_FLOAT_EQ (canvas.timeToX (1.0), 66.0f);
    EXPECT_FLOAT_EQ (canvas.timeToX (3.0), 1066.0f);
    EXPECT_FLOAT_EQ (canvas.pitchToY (canvas.getPitchLow()), canvas.pitchLaneBounds().getBottom());
    EXPECT_FLOAT_EQ (canvas.pitchToY (canvas.getPitchHigh()), canvas.pitchLaneBounds().getY());

    for (const auto t : { 0.5, 1.25, 2.0, 3.7 })
        EXPECT_NEAR (canvas.xToTime (canvas.timeToX (t)), t, 1e-5);

    for (const auto p : { 40.0, 55.5, 61.0, 80.0 })
        EXPECT_NEAR (canvas.yToPitch (canvas.pitchToY (p)), p, 1e-4);

    // Source and host times of the item (at host 10 s, half speed).
    auto v = makeView();
    v->selectedItem.playbackDuration = 8.0;
    canvas.setView (v);
    EXPECT_DOUBLE_EQ (canvas.playbackTimeOf (1.0), 12.0);
    EXPECT_DOUBLE_EQ (canvas.sourceTimeOf (12.0), 1.0);
    EXPECT_DOUBLE_EQ (canvas.timeRatio(), 0.5);
}

TEST_F (CanvasFixture, VisibleRangeStaysBetween25MillisecondsAndTheItemWithMargins)
{
    canvas.setView (makeView ({}, {}, 4.0));   // item length 4 s: spans 0.025 .. 4.8, starts from -0.4, ends up to 4.4

    struct Case
    {
        double a, b, start, end;
    };

    const Case cases[] = {
        { 1.0, 1.01, 1.0, 1.025 },     // too short: 25 ms
        { 0.0, 100.0, -0.4, 4.4 },     // too long: 1.2 x length, placed at -10 %
        { -5.0, -4.0, -0.4, 0.6 },     // too far left
        { 10.0, 11.0, 3.4, 4.4 },      // too far right: ends at 110 %
        { 1.0, 2.0, 1.0, 2.0 },
    };

    for (const auto& c : cases)
    {
        canvas.setVisibleRange (c.a, c.b);
        EXPECT_NEAR (canvas.getVisibleStart(), c.start, 1e-9) << c.a << ".." << c.b;
        EXPECT_NEAR (canvas.getVisibleEnd(), c.end, 1e-9) << c.a << ".." << c.b;
    }

    // Empty, reversed or non-finite ranges change nothing.
    canvas.setVisibleRange (1.0, 2.0);

    for (const auto& [a, b] : std::vector<std::pair<double, double>> { { 2.0, 2.0 }, { 3.0, 1.0 }, { NAN, 1.0 }, { 0.0, INFINITY } })
    {
        canvas.setVisibleRange (a, b);
        EXPECT_EQ (canvas.getVisibleStart(), 1.0);
        EXPECT_EQ (canvas.getVisibleEnd(), 2.0);
    }

    // Zooming in and out stops at the limits.
    for (int i = 0; i < 40; ++i)
        canvas.zoomAround (1.5, NAN);

    EXPECT_NEAR (canvas.getVisibleSpan(), 0.025, 1e-12);

    for (int i = 0; i < 40; ++i)
        canvas.zoomAround (2.0 / 3.0, NAN);

    EXPECT_NEAR (canvas.getVisibleSpan(), 4.8, 1e-9);

    // Zooming keeps the anchor time at its pixel; bad factors do nothing.
    canvas.setVisibleRange (0.0, 4.0);
    const auto x = canvas.timeToX (1.3);
    canvas.zoomAround (2.0, 1.3);
    EXPECT_NEAR (canvas.getVisibleSpan(), 2.0, 1e-9);
    EXPECT_NEAR (canvas.timeToX (1.3), x, 1e-3);

    for (const auto factor : { 0.0, -1.0, (double) NAN, (double) INFINITY })
    {
        canvas.zoomAround (factor, 1.0);
        EXPECT_NEAR (canvas.getVisibleSpan(), 2.0, 1e-9);
    }
}

TEST_F (CanvasFixture, FitShowsTheItemWithAMargin)
{
    auto v = makeView ({}, {}, 4.0);
    v->selectedItem.modificationStart = 1.0;   // source 1..5 s
    canvas.setView (v);
    EXPECT_NEAR (canvas.getVisibleStart(), 0.9, 1e-9);   // margin max(40 ms, 2.5 %)
    EXPECT_NEAR (canvas.getVisibleEnd(), 5.1, 1e-9);

    canvas.setVisibleRange (2.0, 2.5);
    canvas.fitToItem();
    EXPECT_NEAR (canvas.getVisibleStart(), 0.9, 1e-9);
    EXPECT_NEAR (canvas.getVisibleEnd(), 5.1, 1e-9);

    // A short item gets the 40 ms margin; no View shows 0..5 s.
    auto shortItem = makeView ({}, {}, 0.5);
    shortItem->selectedItem.modificationID = "short";
    canvas.setView (shortItem);
    EXPECT_NEAR (canvas.getVisibleStart(), -0.04, 1e-9);
    EXPECT_NEAR (canvas.getVisibleEnd(), 0.54, 1e-9);
    canvas.setView (nullptr);
    EXPECT_EQ (canvas.getVisibleStart(), 0.0);
    EXPECT_EQ (canvas.getVisibleEnd(), 5.0);
    EXPECT_EQ (canvas.itemLength(), 5.0);
}

TEST_F (CanvasFixture, PitchRangeFitsTheNotesInView)
{
    struct Case
    {
        std::vector<NoteRecord> notes;
        float low, high;
    };

    const std::vector<Case> cases = {
        { { note (1, 0.5, 1.0, 50.0), note (2, 1.0, 1.5, 74.0) }, 46.0f, 78.0f },   // two octaves: 62 -/+ 16
        { { note (1, 0.5, 1.0, 60.0) }, 54.0f, 66.0f },                              // one note: 12 semitones at least
        { {}, 48.0f, 76.0f },                                                        // nothing to fit
        { { note (1, 0.5, 1.0, 60.0, 250.0) }, 55.0f, 68.0f },                       // the offset pitch counts too
    };

    int item = 0;

    for (const auto& c : cases)
    {
        auto v = makeView (c.notes);
        v->selectedItem.modificationID = "mod" + juce::String (++item);   // a new item refits
        canvas.setView (v);
        EXPECT_EQ (canvas.getPitchLow(), c.low) << item;
        EXPECT_EQ (canvas.getPitchHigh(), c.high) << item;
    }

    // Later Views of the same item keep the range without notes, only widen it with them,
    // and refit when notes first appear.
    auto v = makeView ({ note (1, 0.5, 1.0, 60.0) });
    canvas.setView (v);
    auto empty = copyOf (v);
    empty->record.notes.clear();
    canvas.setView (empty);
    EXPECT_EQ (canvas.getPitchLow(), 54.0f);
    EXPECT_EQ (canvas.getPitchHigh(), 66.0f);

    auto wider = copyOf (v);
    wider->record.notes.push_back (note (2, 1.0, 1.5, 30.0));
    wider->record.notes.push_back (note (3, 1.5, 2.0, 70.0));
    canvas.setView (wider);
    // 70 is not the end: notes 30..70 give 26..74; narrower fits do not shrink it again.
    EXPECT_EQ (canvas.getPitchLow(), 26.0f);
    EXPECT_EQ (canvas.getPitchHigh(), 74.0f);
    canvas.setView (v);
    EXPECT_EQ (canvas.getPitchLow(), 26.0f);
    EXPECT_EQ (canvas.getPitchHigh(), 74.0f);

    canvas.setView (empty);
    auto appeared = copyOf (empty);
    appeared->record.notes = { note (1, 0.5, 1.0, 72.0) };
    canvas.setView (appeared);
    EXPECT_EQ (canvas.getPitchLow(), 66.0f);
    EXPECT_EQ (canvas.getPitchHigh(), 78.0f);

    // Guide notes in view count; those outside the visible range do not.
    auto guided = makeView();
    guided->selectedItem.modificationID = "guided";
    GuideNoteSpan span;
    span.start = 11.0;   // host time: source 1 s
    span.end = 11.5;
    span.note = 40;
    guided->midiGuide.noteSpans.push_back (span);
    span.start = 30.0;
    span.note = 90;
    guided->midiGuide.noteSpans.push_back (span);
    canvas.setView (guided);
    EXPECT_EQ (canvas.getPitchLow(), 34.0f);
    EXPECT_EQ (canvas.getPitchHigh(), 46.0f);
}

TEST_F (CanvasFixture, ANewItemResetsSelectionsAndLaterSnapshotsPruneThem)
{
    auto v = makeView ({ note (1, 0.5, 1.0, 60.0), note (2, 1.0, 1.5, 62.0) });
    canvas.setView (v);
    down (centreOf (v->record.notes[0]));
    up (centreOf (v->record.notes[0]));
    down (centreOf (v->record.notes[1]), juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::commandModifier));
    up (centreOf (v->record.notes[1]));
    EXPECT_EQ (canvas.getSelection(), (std::vector<int64_t> { 1, 2 }));

    // The same item keeps the selection and the time range; notes that went leave it.
    canvas.setVisibleRange (0.2, 2.2);
    auto next = copyOf (v);
    next->record.notes.erase (next->record.notes.begin());
    canvas.setView (next);
    EXPECT_EQ (canvas.getSelection(), (std::vector<int64_t> { 2 }));
    EXPECT_NEAR (canvas.getVisibleStart(), 0.2, 1e-12);

    // Another region of the same source is another item.
    auto other = copyOf (next);
    other->selectedItem.modificationID = "mod-2";
    canvas.setView (other);
    EXPECT_TRUE (canvas.getSelection().empty());
    EXPECT_NEAR (canvas.getVisibleStart(), -0.1, 1e-9);
}

TEST_F (CanvasFixture, NotesAreHitAroundTheirRectangleTopmostFirst)
{
    // A note one pixel wide still gets 3 px; hits reach 2 px left and right and 3 px above and below.
    auto v = makeView ({ note (1, 1.5, 1.501, 60.0) });
    canvas.setView (v);
    canvas.setVisibleRange (1.0, 2.0);
    const auto r = canvas.noteBounds (v->record.notes[0], true);
    EXPECT_FLOAT_EQ (r.getX(), 566.0f);
    EXPECT_FLOAT_EQ (r.getWidth(), 3.0f);

    struct Case
    {
        float dx, dy;
        bool hit;
    };

    const Case cases[] = {
        { -2.0f, 0.0f, true },   { -2.01f, 0.0f, false }, { 4.99f, 0.0f, true }, { 5.0f, 0.0f, false },
        { 1.0f, -3.0f, true },   { 1.0f, -3.01f, false },
    };

    for (const auto& c : cases)
    {
        const juce::Point<float> p (r.getX() + c.dx, r.getY() + c.dy);
        EXPECT_EQ (canvas.noteAt (p) != nullptr, c.hit) << c.dx << ", " << c.dy;
    }

    EXPECT_NE (canvas.noteAt ({ r.getX(), r.getBottom() + 2.99f }), nullptr);
    EXPECT_EQ (canvas.noteAt ({ r.getX(), r.getBottom() + 3.0f }), nullptr);

    // Overlapping notes: the later one is drawn on top and wins.
    auto overlapping = makeView ({ note (1, 1.0, 2.0, 60.0), note (2, 1.2, 1.8, 60.0) });
    canvas.setView (overlapping);
    EXPECT_EQ (canvas.noteAt (centreOf (overlapping->record.notes[1]))->id, 2);

    // Outside the pitch lane nothing is hit; without a View nothing at all.
    EXPECT_EQ (canvas.noteAt ({ 40.0f, centreOf (overlapping->record.notes[1]).y }), nullptr);
    canvas.setView (nullptr);
    EXPECT_EQ (canvas.noteAt ({ 500.0f, 100.0f }), nullptr);
}

TEST_F (CanvasFixture, AnchorsAndProposalsAreHitWithinTheirReach)
{
    canvas.setMode (TimelineCanvas::timingMode);
    canvas.setBounds (0, 0, 1032, 400);   // a plot 1000 px wide at x 16
    auto v = makeView ({}, { anchor (7, 1.0, 1.0), anchor (8, 1.036, 1.036) });
    AlignmentProposal ready;
    ready.targetTime = 2.0;
    ready.referenceTime = 2.1;
    ready.status = ProposalStatus::ready;
    AlignmentProposal unmatched;
    unmatched.targetTime = 3.0;
    unmatched.referenceTime = 3.2;
    unmatched.status = ProposalStatus::noCorrespondence;
    v->preview.proposals = { ready, unmatched };
    canvas.setView (v);
    canvas.setVisibleRange (0.0, 4.0);   // 250 px per second

    const auto y = 200.0f;
    const auto xAt = [this] (double t) { return canvas.timeToX (t); };

    struct AnchorCase
    {
        float x;
        int64_t id;
    };

    const AnchorCase anchors[] = {
        { xAt (1.0) - 8.9f, 7 }, { xAt (1.0) - 9.0f, 0 }, { xAt (1.036) + 8.9f, 8 }, { xAt (1.036) + 9.0f, 0 },
        { xAt (1.018), 7 },   // halfway: the earlier anchor keeps it
    };

    for (const auto& c : anchors)
    {
        const auto* a = canvas.anchorAt ({ c.x, y });
        EXPECT_EQ (a != nullptr ? a->id : 0, c.id) << c.x;
    }

    struct ProposalCase
    {
        float x;
        int index;
    };

    const ProposalCase proposals[] = {
        { xAt (2.0) - 10.9f, 0 }, { xAt (2.0) - 11.0f, -1 }, { xAt (2.1) + 10.9f, 0 },   // matched: at either end
        { xAt (3.0) + 10.9f, 1 }, { xAt (3.2), -1 },                                   // unmatched: at its own time only
    };

    for (const auto& c : proposals)
        EXPECT_EQ (canvas.proposalAt ({ c.x, y }), c.index) << c.x;

    // Outside the plot nothing is hit.
    EXPECT_EQ (canvas.anchorAt ({ xAt (1.0), 20.0f }), nullptr);
    EXPECT_EQ (canvas.proposalAt ({ xAt (2.0), 390.0f }), -1);

    // The fixed offset moves both (100 ms at the item's own speed).
    auto offset = copyOf (v);
    offset->record.settings[RegionRow::alignOffset] = 100.0f;
    canvas.setView (offset);
    EXPECT_EQ (canvas.anchorAt ({ xAt (1.1), y })->id, 7);
    EXPECT_EQ (canvas.proposalAt ({ xAt (3.1), y }), 1);
}

TEST_F (CanvasFixture, TargetPitchFollowsThePitchModeAndStrength)
{
    struct Case
    {
        float mode, strength;
        double centre, offset, expected;
    };

    const Case cases[] = {
        { 0.0f, 0.0f, 60.3, 0.0, 60.3 },       // no correction
        { 0.0f, 100.0f, 60.3, 0.0, 60.0 },     // manual: the nearest semitone
        { 0.0f, 100.0f, 60.5, 0.0, 61.0 },     // half away from zero
        { 0.0f, 50.0f, 60.3, 0.0, 60.15 },
        { 0.0f, 100.0f, 60.3, 120.0, 61.2 },   // the offset moves the target too
        { 1.0f, 100.0f, 60.4, 0.0, 60.0 },     // scale: C major
        { 1.0f, 100.0f, 61.4, 0.0, 62.0 },     // C# is not in it
        { 1.0f, 100.0f, 61.6, 0.0, 62.0 },
        { 2.0f, 100.0f, 60.3, 0.0, 67.0 },     // MIDI: the guide's note
        { 2.0f, 100.0f, 60.3, 100.0, 68.0 },
    };

    for (const auto& c : cases)
    {
        auto v = makeView ({ note (1, 0.5, 1.5, c.centre, c.offset) });
        v->record.settings[RegionRow::pitchMode] = c.mode;
        v->record.settings[RegionRow::pitchStrength] = c.strength;
        v->record.settings[RegionRow::pitchScale] = 1.0f;   // major
        GuideNoteSpan span;
        span.start = 10.0;
        span.end = 12.0;
        span.note = 67;
        span.order = 1;
        v->midiGuide.noteSpans.push_back (span);
        v->midiGuide.coverage.push_back ({ 9.0, 13.0, 0 });
        canvas.setView (v);
        EXPECT_NEAR (canvas.targetPitch (v->record.notes[0]), c.expected, 1e-9) << c.mode << " " << c.strength << " " << c.centre;
    }

    // Outside the guide's coverage a MIDI target falls back to the nearest semitone.
    auto v = makeView ({ note (1, 0.5, 1.5, 60.3) });
    v->record.settings[RegionRow::pitchMode] = 2.0f;
    v->record.settings[RegionRow::pitchStrength] = 100.0f;
    canvas.setView (v);
    EXPECT_NEAR (canvas.targetPitch (v->record.notes[0]), 60.0, 1e-9);
}

TEST_F (CanvasFixture, SnappingPicksTheNearestGridLineWithSwing)
{
    auto v = makeView ({}, {}, 4.0, 0.0);
    v->tempoEntries = { { 0.0, 0.0 }, { 1.0, 2.0 } };   // 120 bpm: a quarter every 0.5 s
    v->record.settings[RegionRow::alignGrid] = 2.0f;     // 1/8: every 0.25 s
    canvas.setView (v);

    EXPECT_EQ (canvas.snapTime (0.3), 0.3);   // snapping off
    canvas.setSnapToGrid (true);

    struct Case
    {
        float grid, swing;
        double t, expected;
    };

    const Case cases[] = {
        { 2.0f, 0.0f, 0.3, 0.25 },  { 2.0f, 0.0f, 0.13, 0.25 },  { 2.0f, 0.0f, 1.1, 1.0 },
        { 0.0f, 0.0f, 0.3, 0.5 },   { 4.0f, 0.0f, 0.3, 0.25 },   { 4.0f, 0.0f, 0.33, 0.375 },
        { 2.0f, 50.0f, 0.3, 0.375 },   // odd eighths move a quarter of a quarter later
        { 2.0f, 50.0f, 0.6, 0.5 },
        { 9.0f, 0.0f, 0.3, 7.0 / 24.0 },   // the grid choice is clamped to 1/32 triplet
    };

    for (const auto& c : cases)
    {
        auto next = copyOf (v);
        next->record.settings[RegionRow::alignGrid] = c.grid;
        next->record.settings[RegionRow::alignSwing] = c.swing;
        canvas.setView (next);
        EXPECT_NEAR (canvas.snapTime (c.t), c.expected, 1e-9) << c.grid << " " << c.swing << " " << c.t;
    }

    // Fewer than two tempo entries: no grid.
    auto noTempo = copyOf (v);
    noTempo->tempoEntries.resize (1);
    canvas.setView (noTempo);
    EXPECT_EQ (canvas.snapTime (0.3), 0.3);
}

TEST (CanvasLabels, BarsAndBeatsFollowTheSignatures)
{
    const std::vector<BarSignature> fourFour { { 0.0, 4, 4 } };
    const std::vector<BarSignature> sixEight { { 0.0, 6, 8 } };
    const std::vector<BarSignature> changing { { 0.0, 4, 4 }, { 8.0, 3, 4 } };

    struct Case
    {
        const std::vector<BarSignature>* signatures;
        double quarters;
        const char* label;
    };

    const std::vector<BarSignature> none;
    const Case cases[] = {
        { &fourFour, 0.0, "1.1" }, { &fourFour, 1.0, "1.2" }, { &fourFour, 3.0, "1.4" }, { &fourFour, 4.0, "2.1" },
        { &fourFour, 17.0, "5.2" }, { &sixEight, 0.5, "1.2" }, { &sixEight, 1.0, "1.3" }, { &sixEight, 3.0, "2.1" },
        { &changing, 8.0, "3.1" }, { &changing, 11.0, "4.1" }, { &changing, 13.0, "4.3" }, { &none, 0.0, "q1" },
        { &none, 4.0, "q5" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (TimelineCanvas::formatBarBeat (*c.signatures, c.quarters), c.label) << c.quarters;

    EXPECT_EQ (TimelineCanvas::noteLabel (60), "C4");
    EXPECT_EQ (TimelineCanvas::noteLabel (69), "A4");
    EXPECT_EQ (TimelineCanvas::noteLabel (-1), "B-2");
    EXPECT_TRUE (TimelineCanvas::formatBarBeat (fourFour, NAN).isEmpty());
}

TEST (CanvasLabels, RulerStepsWidenWithZoomAndStopAt2000Lines)
{
    struct Case
    {
        double q0, q1;
        float width;
        double step;
    };

    const Case cases[] = {
        { 0.0, 4.0, 1000.0f, 0.25 },   // 250 px a quarter: sixteenths
        { 0.0, 16.0, 1000.0f, 0.5 },   // 62.5 px
        { 0.0, 40.0, 1000.0f, 1.0 },   // 25 px
        { 0.0, 200.0, 1000.0f, 14.0 }, // 5 px: 70 px at least
    };

    for (const auto& c : cases)
    {
        const auto positions = TimelineCanvas::musicalRulerPositions (c.q0, c.q1, c.width);
        ASSERT_GE (positions.size(), 2u);
        EXPECT_NEAR (positions[1] - positions[0], c.step, 1e-12) << c.q1;
        EXPECT_LE (positions.front(), c.q0);
        EXPECT_GE (positions.back(), c.q1);
    }

    // A million quarters on a wide plot (a tempo map gone wild) draws at most 2000 lines.
    EXPECT_EQ (TimelineCanvas::musicalRulerPositions (0.0, 1.0e7, 100000.0f).size(), (size_t) TimelineCanvas::maxRulerLines);
    EXPECT_TRUE (TimelineCanvas::musicalRulerPositions (NAN, 1.0, 1000.0f).empty());
}
