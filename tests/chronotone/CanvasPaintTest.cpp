/*
 * Paints the canvas into off-screen images and counts pixels, by closeness to a palette colour or
 * by brightness, to check what is drawn in which state. A test hands the canvas a view, often one
 * built by fullView() and then altered, renders it with paintOf() and measures rectangles worked
 * out from the plot layout, so a change of margins or lane heights has to be carried over here.
 * Selections and drags are made with simulated mouse input before painting. Images saved by keep()
 * play no part in the results.
 */
#include "CanvasFixture.h"

#include "chronotone/editor/Palette.h"
#include "chronotone/model/RegionSettings.h"

#include <cmath>

using namespace CanvasTest;

namespace
{
// Calls paint() directly, so no window is needed and child components are left out. The size is at
// least 1 x 1, because an image needs a positive width and height.
juce::Image paintOf (TimelineCanvas& canvas)
{
    juce::Image image (juce::Image::ARGB, std::max (canvas.getWidth(), 1), std::max (canvas.getHeight(), 1), true);
    juce::Graphics g (image);
    canvas.paint (g);
    return image;
}

/** Writes a PNG into the test's folder ("snapshots/<name>.png") for a person to look at. */
void keep (const juce::Image& image, const juce::String& name)
{
    const auto file = juce::File::getCurrentWorkingDirectory().getChildFile ("snapshots").getChildFile (name + ".png");
    file.getParentDirectory().createDirectory();
    // FileOutputStream opens an existing file at its end, so an old image has to go first or the
    // new one would be appended to it.
    file.deleteFile();
    juce::FileOutputStream out (file);

    if (out.openedOk())
        juce::PNGImageFormat().writeImageToStream (image, out);
}

/** Pixels of a rectangle close to a colour. */
int pixelsNear (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour, int tolerance = 40)
{
    int n = 0;
    area = area.getIntersection (image.getBounds());

    for (int y = area.getY(); y < area.getBottom(); ++y)
    {
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto p = image.getPixelAt (x, y);
            // The three channel differences are summed before the comparison: 20 + 15 + 10 = 45
            // misses the default tolerance of 40. Alpha is ignored.
            n += std::abs (p.getRed() - colour.getRed()) + std::abs (p.getGreen() - colour.getGreen())
                         + std::abs (p.getBlue() - colour.getBlue()) <= tolerance ? 1 : 0;
        }
    }

    return n;
}

/** Pixels of a rectangle brighter than the threshold in every channel. */
int brightPixels (const juce::Image& image, juce::Rectangle<int> area, int threshold)
{
    int n = 0;
    area = area.getIntersection (image.getBounds());

    for (int y = area.getY(); y < area.getBottom(); ++y)
    {
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto p = image.getPixelAt (x, y);
            // One dark channel is enough to leave a pixel out: 200, 200, 80 does not count at a
            // threshold of 90.
            n += p.getRed() > threshold && p.getGreen() > threshold && p.getBlue() > threshold ? 1 : 0;
        }
    }

    return n;
}

/** A View with everything the canvas draws: a loaded source with a render, notes (one in
    conflict), a pitch contour, a MIDI guide, anchors, proposals, a tempo map in 4/4. */
std::shared_ptr<View> fullView (int proposalCount)
{
    // The item starts at host time 0 and lasts 2 s, so the host times of the guides and the source
    // times of the notes coincide.
    auto v = makeView ({ note (1, 0.2, 0.6, 60.2, 0.0), note (2, 0.7, 1.1, 62.0, 150.0), note (3, 1.3, 1.9, 64.4, 0.0) },
                       { anchor (11, 0.0, 0.0, true), anchor (12, 0.7, 0.75), anchor (13, 2.0, 2.0, true) }, 2.0, 0.0);
    v->record.notes[2].conflict = true;
    v->source = toneSource (2.0);
    v->sourceLoaded = true;

    auto render = std::make_shared<Render>();
    render->recordRevision = v->record.revision;
    render->sampleRate = 48000.0;
    render->length = 96000;
    render->samples.makeCopyOf (v->source->samples);
    // Lowered after copying so that the render's waveform differs in height from the source's; the
    // overview has to be built after this.
    render->samples.applyGain (0.6f);
    render->buildOverview();
    render->ready = true;
    v->render = render;

    auto analysis = std::make_shared<Analysis>();

    for (int i = 0; i < 400; ++i)
    {
        PitchFrame f;
        f.time = i * 0.005;
        // Runs of 40 frames (0.2 s) go voiced, voiced, unvoiced: frames 80 to 119 are the first
        // gap, from 0.4 to 0.6 s.
        f.voiced = (i / 40) % 3 != 2;
        f.pitch = f.voiced ? 60.0f + 2.0f * (float) std::sin (i * 0.05) : 0.0f;
        f.confidence = f.voiced ? 0.9f : 0.0f;
        analysis->frames.push_back (f);
    }

    v->analysis = analysis;
    GuideNoteSpan span;
    span.start = 0.25;
    span.end = 0.55;
    span.note = 60;
    v->midiGuide.noteSpans.push_back (span);
    span.start = 0.75;
    span.end = 1.05;
    span.note = 64;
    v->midiGuide.noteSpans.push_back (span);
    v->midiGuide.coverage.push_back ({ 0.0, 1.5, 0 });
    v->sidechainGuide.noteSpans.push_back (span);
    v->tempoEntries = { { 0.0, 0.0 }, { 1.0, 2.0 } };
    v->barSignatures = { { 0.0, 4, 4 } };
    v->record.settings[RegionRow::alignReference] = 1.0f;

    for (int i = 0; i < proposalCount; ++i)
    {
        AlignmentProposal p;
        p.targetTime = 0.05 + 1.9 * i / std::max (proposalCount, 1);
        p.referenceTime = p.targetTime + 0.02;
        p.shift = 0.1;
        p.status = ProposalStatus::ready;
        v->preview.proposals.push_back (p);
        // rejected runs parallel to proposals, one flag per index.
        v->rejected.push_back (false);
    }

    return v;
}
}

TEST_F (CanvasFixture, PaintsEveryStateIntoAnImage)
{
    struct Case
    {
        const char* name;
        int width, height, mode;
        std::shared_ptr<View> view;
    };

    auto noSource = makeView();
    noSource->status = "Loading source";
    auto otherTrack = fullView (5);
    otherTrack->record.settings[RegionRow::alignReference] = 0.0f;
    otherTrack->guideTrackItems.push_back ({ otherTrack->selectedItem, otherTrack->source, nullptr, nullptr, 0, false });
    otherTrack->guideTrackItems.push_back ({ otherTrack->selectedItem, otherTrack->source, nullptr, otherTrack->render, 0, false });
    auto sidechain = fullView (3);
    sidechain->record.settings[RegionRow::alignReference] = 3.0f;
    // With three proposals this leaves one ready, one without a counterpart and, on the next line,
    // one rejected.
    sidechain->preview.proposals[1].status = ProposalStatus::noCorrespondence;
    sidechain->rejected[2] = true;
    auto grid = fullView (0);
    grid->record.settings[RegionRow::alignReference] = 2.0f;
    grid->render = nullptr;
    auto wildTempo = fullView (40);
    // Ten million quarters in one second would ask for a huge number of ruler lines; without bar
    // signatures the labels fall back to counted quarters.
    wildTempo->tempoEntries = { { 0.0, 0.0 }, { 1.0, 1.0e7 } };
    wildTempo->barSignatures.clear();
    // Values no record should hold: the canvas draws around them.
    auto hostile = fullView (4);
    hostile->record.notes.push_back (note (9, NAN, 1.0, 60.0));
    hostile->record.notes.push_back (note (10, 0.5, INFINITY, NAN));
    hostile->record.notes.push_back (note (11, -1.0e300, 1.0e300, 1.0e30));
    hostile->record.anchors.push_back (anchor (20, 1.0, INFINITY));
    // Each of the first three proposals is broken in a different field and the fourth stays
    // intact.
    hostile->preview.proposals[0].targetTime = NAN;
    hostile->preview.proposals[1].referenceTime = -INFINITY;
    hostile->preview.proposals[2].shift = NAN;
    hostile->midiGuide.noteSpans[0].start = NAN;
    hostile->midiGuide.coverage.push_back ({ -INFINITY, INFINITY, 0 });
    hostile->barSignatures = { { 0.0, -3, 0 }, { NAN, 0, 1 } };
    hostile->render = nullptr;
    {
        auto analysis = std::make_shared<Analysis> (*hostile->analysis);
        analysis->frames[10].pitch = NAN;
        analysis->frames[11].time = INFINITY;
        hostile->analysis = analysis;
    }
    auto analysing = makeView();
    analysing->source = toneSource (0.5);
    analysing->sourceLoaded = true;
    analysing->analysing = true;

    const Case cases[] = {
        { "no-view", 1000, 400, 0, nullptr },
        { "no-source", 1000, 400, 0, noSource },
        { "analysing", 1000, 400, 0, analysing },
        { "pitch", 1200, 420, 0, fullView (0) },
        { "timing", 1200, 420, 2, fullView (5) },
        { "timing-other-track", 1200, 420, 2, otherTrack },
        { "timing-sidechain", 1200, 420, 2, sidechain },
        { "timing-grid", 1200, 420, 2, grid },
        { "timing-wild-tempo", 1200, 420, 2, wildTempo },
        { "pitch-wild-tempo", 1200, 420, 0, wildTempo },
        { "hostile-pitch", 1200, 420, 0, hostile },
        { "hostile-timing", 1200, 420, 2, hostile },
        { "tiny-pitch", 1, 1, 0, fullView (5) },
        { "tiny-timing", 30, 30, 2, fullView (5) },
    };

    for (const auto& c : cases)
    {
        canvas.setBounds (0, 0, c.width, c.height);
        canvas.refresh (c.view, c.mode, 0.4);
        const auto image = paintOf (canvas);
        keep (image, juce::String ("canvas-") + c.name);

        // The background is the panel colour wherever nothing else is drawn.
        EXPECT_EQ (image.getPixelAt (0, 0), palettePanel) << c.name;

        // Hit tests stay quiet wherever they look.
        for (int x = 0; x < c.width; x += 7)
        {
            // The results are dropped: the calls only have to return, also when the view is null
            // or y = 100 lies below a tiny canvas.
            canvas.noteAt ({ (float) x, 100.0f });
            canvas.anchorAt ({ (float) x, 100.0f });
            canvas.proposalAt ({ (float) x, 100.0f });
        }
    }

    // A draft badge shows while dragging.
    canvas.setBounds (0, 0, 1082, 400);
    auto v = fullView (0);
    canvas.refresh (v, 0, NAN);
    const auto start = centreOf (v->record.notes[0]);
    down (start);
    drag (start.translated (0.0f, -60.0f));
    // The plot ends at x 1066, so the badge spans x 890 to 1050, 16 px in from the right, and
    // begins 10 px below the plot top at 36.
    const auto badge = juce::Rectangle<int> (66 + 1000 - 176, 46, 160, 22);
    EXPECT_GT (pixelsNear (paintOf (canvas), badge, canvasMint, 60), 10);
    keep (paintOf (canvas), "canvas-pitch-draft");
    up (start);
    EXPECT_EQ (pixelsNear (paintOf (canvas), badge, canvasMint, 60), 0);
}

TEST_F (CanvasFixture, SelectedNotesAreOutlinedVioletConflictsAmber)
{
    auto v = makeView ({ note (1, 0.5, 1.0, 60.0), note (2, 1.5, 2.0, 60.0), note (3, 2.5, 3.0, 60.0) });
    v->record.notes[0].conflict = true;
    // The second note is both in conflict and, further down, selected, to show which outline wins.
    v->record.notes[1].conflict = true;
    canvas.setView (v);
    // 4 s over 1000 px is 250 px per second, so the notes begin at x 191, 441 and 691.
    canvas.setVisibleRange (0.0, 4.0);   // notes begin on whole pixels
    down (centreOf (recordNote (1)));
    up (centreOf (recordNote (1)));
    const auto image = paintOf (canvas);

    const auto edgeOf = [&] (size_t i)
    {
        const auto r = canvas.noteBounds (recordNote (i), true);
        return image.getPixelAt ((int) r.getX(), (int) r.getCentreY());
    };

    const auto conflicting = edgeOf (0);
    EXPECT_GT (conflicting.getRed(), conflicting.getGreen() + 20);   // amber
    const auto selected = edgeOf (1);                               // selected: 2 px violet, conflict or not
    EXPECT_LE (std::abs (selected.getRed() - canvasViolet.getRed()) + std::abs (selected.getGreen() - canvasViolet.getGreen())
                   + std::abs (selected.getBlue() - canvasViolet.getBlue()),
               24);
    const auto plain = edgeOf (2);
    EXPECT_GT (plain.getGreen(), plain.getRed() + 20);                // mint
}

TEST_F (CanvasFixture, ProposalsAreLabelledOnlyWhenFewerThan24OrSelected)
{
    canvas.setMode (TimelineCanvas::timingMode);
    canvas.setBounds (0, 0, 1632, 400);
    const auto plot = canvas.plotBounds();
    // With a height of 400 the plot ends at 368, so o is 343 and the label box covers y 348 to
    // 364.
    const auto o = plot.getBottom() - 25.0f;

    const auto labelPixels = [&] (int count, int proposal)
    {
        auto v = fullView (count);
        canvas.setView (v);
        const auto& p = v->preview.proposals[(size_t) proposal];
        // Labels sit midway between target and reference; for proposal 0 these are 0.05 and 0.07
        // s, so the box is centred on 0.06 s.
        const auto centre = (canvas.timeToX (p.targetTime) + canvas.timeToX (p.referenceTime)) * 0.5f;
        const auto box = juce::Rectangle<float> (centre - 37.0f, o + 5.0f, 74.0f, 16.0f).getSmallestIntegerContainer();
        return pixelsNear (paintOf (canvas), box, canvasCyan, 120);
    };

    EXPECT_GT (labelPixels (23, 0), 5);
    EXPECT_GT (labelPixels (23, 22), 5);
    EXPECT_EQ (labelPixels (24, 0), 0);
    EXPECT_EQ (labelPixels (30, 10), 0);

    // The selected one is labelled whatever the count.
    auto v = fullView (30);
    canvas.setView (v);
    const auto& p = v->preview.proposals[10];
    const auto x = canvas.timeToX (p.targetTime);
    down ({ x, 200.0f });
    // Neighbouring targets are about 48 px apart here, so the press at one target selects that
    // proposal alone; without the selection the label check below would mean nothing.
    ASSERT_EQ (canvas.getSelectedProposal(), 10);
    const auto centre = (x + canvas.timeToX (p.referenceTime)) * 0.5f;
    const auto box = juce::Rectangle<float> (centre - 37.0f, o + 5.0f, 74.0f, 16.0f).getSmallestIntegerContainer();
    EXPECT_GT (pixelsNear (paintOf (canvas), box, canvasViolet, 120), 5);
}

TEST_F (CanvasFixture, PlayheadAndRulerFollowTheHostTime)
{
    // The item plays source 0..4 s from host 10 s; the playhead is given in host time.
    auto v = makeView ({}, {}, 4.0, 10.0);
    canvas.refresh (v, 0, 12.0);
    // Set after refresh(), as a view of a new item resets the range to fit it.
    canvas.setVisibleRange (0.0, 4.0);
    const auto image = paintOf (canvas);
    const auto x = juce::roundToInt (canvas.timeToX (2.0));
    // Host 12 s is source 2 s, at x 566. A line one pixel wide over the 40 rows is enough, and the
    // 3 px width absorbs rounding.
    EXPECT_GE (brightPixels (image, { x - 1, 150, 3, 40 }, 90), 40);

    // Outside the visible range no playhead is drawn; NaN hides it.
    canvas.setPlayheadTime (30.0);
    // Host 30 s is source 20 s, far beyond the 4 s shown. A count of 0 over the whole pitch lane
    // also shows that background and grid stay below the threshold, so the earlier count came from
    // the playhead.
    EXPECT_EQ (brightPixels (paintOf (canvas), { 66, 36, 1000, 260 }, 90), 0);
    canvas.setPlayheadTime (NAN);
    EXPECT_EQ (brightPixels (paintOf (canvas), { 66, 36, 1000, 260 }, 90), 0);
}
