/*
 * Draws the timeline canvas in layers: background and ruler first, then the pitch view or the
 * alignment view, then playhead, legend, messages and draft badge on top. The horizontal axis runs
 * in source time, so playback times go through sourceTimeOf before timeToX, and alignment times
 * have alignmentOffsetSeconds added. Waveforms work the other way round: each pixel column is
 * turned into a time, then into a fraction of an overview, whose lowest and highest values become
 * one vertical line. The shared state is the view snapshot, which may be null, along with the
 * visible range, the selection and the current draft; painting changes none of them.
 */
#include "Palette.h"
#include "TimelineCanvas.h"

#include "chronotone/model/RegionSettings.h"
#include "frame/NumberText.h"

#include <algorithm>
#include <cmath>

namespace Chronotone
{

namespace
{
    const juce::Colour whiteKeyRow { 0xff26343c };
    const juce::Colour blackKeyRow { 0xff080c10 };
    const juce::Colour whiteKey { 0xffc2cbd0 };
    const juce::Colour blackKey { 0xff10161c };

    /** More rows than any fitted range holds; guards a range set from odd values. */
    constexpr int maxPitchRows = 512;

    juce::Font plainFont (float height) { return juce::Font (juce::FontOptions (height)); }
    juce::Font boldFont (float height) { return juce::Font (juce::FontOptions (height, juce::Font::bold)); }

    // The double modulo keeps negative numbers in 0 to 11: -2 % 12 is -2 in C++, and adding 12
    // gives 10, a black key.
    bool isBlackKey (int n) noexcept
    {
        const auto pc = ((n % 12) + 12) % 12;
        return pc == 1 || pc == 3 || pc == 6 || pc == 8 || pc == 10;
    }

    // Both statuses leave a proposal without a usable reference time, so paintProposals draws it
    // at its target time alone.
    bool isUnmatched (const AlignmentProposal& p) noexcept
    {
        return p.status == ProposalStatus::noCorrespondence || p.status == ProposalStatus::guideUnavailable;
    }

    /** The smallest minimum and largest maximum of both overview channels over a fraction range
        of the overview (both starting from 0); false when the range lies outside it. */
    bool overviewRange (const Overview& overview, double f0, double f1, float& lowest, float& highest) noexcept
    {
        const auto count = overview.size();

        // Non-finite fractions have to leave here, because converting NaN to int further down has
        // no defined result.
        if (count <= 0 || ! std::isfinite (f0) || ! std::isfinite (f1))
            return false;

        // Accepts a reversed range, which a time map running backwards would produce.
        if (f1 < f0)
            std::swap (f0, f1);

        if (f1 < 0.0 || f0 > 1.0)
            return false;

        // Rounds outwards so that a narrow column still covers the buckets it touches. With 1000
        // buckets and the range 0.25 to 0.2504, first is 250 and last is ceil (250.4) = 251, and
        // both are read. The upper limit of count - 1 handles a fraction of exactly 1.
        const auto first = (int) juce::jlimit (0.0, (double) (count - 1), std::floor (count * std::max (f0, 0.0)));
        const auto last = (int) juce::jlimit (0.0, (double) (count - 1), std::ceil (count * std::min (f1, 1.0)));
        lowest = 0.0f;
        highest = 0.0f;

        for (size_t c = 0; c < 2; ++c)
        {
            const auto& mins = overview.minimum[c];
            const auto& maxs = overview.maximum[c];
            // The arrays themselves also limit the index. A channel without data gives end = -1,
            // so its loop does not run and it adds nothing to the range.
            const auto end = std::min ({ last, (int) mins.size() - 1, (int) maxs.size() - 1 });

            for (int i = first; i <= end; ++i)
            {
                lowest = std::min (lowest, mins[(size_t) i]);
                highest = std::max (highest, maxs[(size_t) i]);
            }
        }

        return true;
    }

    // Full scale takes 43 percent of the lane height on either side of the centre, leaving a
    // margin at both edges. In a lane from 0 to 100, amplitude 1 lands at y = 7 and -1 at y = 93.
    // Larger values are clamped and non-finite ones are drawn as silence.
    float amplitudeToY (juce::Rectangle<float> lane, float a) noexcept
    {
        if (! std::isfinite (a))
            a = 0.0f;

        return lane.getCentreY() - juce::jlimit (-1.0f, 1.0f, a) * lane.getHeight() * 0.43f;
    }

    void drawColumn (juce::Graphics& g, juce::Rectangle<float> lane, float x, float lowest, float highest)
    {
        auto top = amplitudeToY (lane, highest);
        auto bottom = amplitudeToY (lane, lowest);

        // Silence would give a line of no length, so a column shorter than 0.7 pixels is widened
        // around its middle and quiet passages remain visible as a thin line.
        if (bottom - top < 0.7f)
        {
            const auto middle = (top + bottom) * 0.5f;
            top = middle - 0.35f;
            bottom = middle + 0.35f;
        }

        g.drawLine (x, top, x, bottom, 1.0f);
    }
}

//==============================================================================

void TimelineCanvas::paint (juce::Graphics& g)
{
    g.fillAll (palettePanel);
    // The order is the stacking order. The ruler fills the plot area, so it has to come before the
    // views, and the overlays come last so that waveforms and notes cannot cover them.
    paintBackgroundAndRuler (g);

    if (mode == pitchMode)
        paintPitchView (g);
    else
        paintAlignmentView (g);

    paintOverlays (g);
}

void TimelineCanvas::paintOverlays (juce::Graphics& g)
{
    const auto geo = geometry();
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();

    // Playhead.
    if (view != nullptr && std::isfinite (playheadTime))
    {
        // The playhead is kept in playback time and is converted to source time to match the axis.
        // The range test below also drops a NaN position, since any comparison with NaN is false.
        const auto x = timeToX (sourceTimeOf (playheadTime));

        if (x >= geo.left && x <= geo.left + geo.plotWidth)
        {
            g.setColour (canvasLight.withAlpha (0.85f));
            g.drawLine (x, 36.0f, x, geo.plotHeight + 36.0f, 1.0f);
            juce::Path triangle;
            triangle.addTriangle (x - 4.0f, 36.0f, x + 4.0f, 36.0f, x, 42.0f);
            g.fillPath (triangle);
        }
    }

    // Legend.
    {
        juce::String legend;

        // Reference 2 is the host grid, which has no guide or proposals to explain. It shares the
        // last legend with the case of a null view.
        if (mode == pitchMode)
            legend = "Original (gray)  |  Note targets (mint)  |  Raw contour  |  MIDI (amber)";
        else if (view != nullptr && alignmentReference() != 2)
            legend = "Guide (gray / MIDI amber)  |  Target (cyan)  |  Original (amber)  |  Proposals require Apply";
        else
            legend = "Grid auto-applied  |  Left-click add  |  Right-click delete  |  Drag marker";

        g.setFont (plainFont (11.0f));
        g.setColour (canvasSteel);
        g.drawText (legend, juce::Rectangle<float> (14.0f, h - 26.0f, std::max (w - 28.0f, 1.0f), 19.0f),
                    juce::Justification::centredLeft, true);
    }

    // Empty states.
    const auto sourceLoaded = view != nullptr && view->sourceLoaded && view->source != nullptr;
    // sourceLoaded is true only when view is set, which is why the second branch below may read
    // view without testing it again.
    g.setColour (canvasLight);

    if (! sourceLoaded)
    {
        g.setFont (plainFont (15.0f));
        const auto text = view != nullptr ? view->status : juce::String ("Select a host-bound audio region");
        g.drawText (text,
                    juce::Rectangle<float> (geo.left + 20.0f, 56.0f, std::max (geo.plotWidth - 40.0f, 0.0f),
                                            std::max (geo.plotHeight - 40.0f, 0.0f)),
                    juce::Justification::centred, true);
    }
    else if (mode == pitchMode && view->record.notes.empty())
    {
        g.setFont (plainFont (14.0f));
        const auto lane = pitchLaneBounds();
        const auto area = juce::Rectangle<float> (lane.getX() + 20.0f, lane.getY() + 20.0f, std::max (lane.getWidth() - 40.0f, 0.0f),
                                                  std::max (lane.getHeight() - 40.0f, 0.0f));
        g.drawText (view->analysing ? "Analyzing original audio..." : "Analyze the selected region to display notes and pitch contour",
                    area, juce::Justification::centred, true);
    }

    // Draft badge.
    if (draftKind == pitchDraft || draftKind == anchorDraft)
    {
        // The badge sits 12 pixels inside the right edge of the plot (180 wide offset minus its
        // 168 width) and shows the value being dragged: whole cents for a pitch draft, seconds for
        // an anchor draft.
        g.setColour (paletteBackground.withAlpha (0.95f));
        g.fillRoundedRectangle (geo.left + geo.plotWidth - 180.0f, 45.0f, 168.0f, 24.0f, 4.0f);
        g.setColour (draftKind == pitchDraft ? canvasMint : canvasCyan);
        g.setFont (boldFont (12.0f));
        const auto text = draftKind == pitchDraft ? "Draft " + juce::String (juce::roundToInt (draftCents)) + " cents"
                                                  : "Draft " + Frame::numberText (draftAnchorTime, 3) + " s";
        g.drawText (text, juce::Rectangle<float> (geo.left + geo.plotWidth - 176.0f, 46.0f, 160.0f, 22.0f),
                    juce::Justification::centred, true);
    }

    // Keyboard focus.
    if (hasKeyboardFocus (true))
    {
        // Focus held by a child component counts too. The frame is pulled in by one pixel so that
        // its line stays within the component bounds.
        g.setColour (canvasMint.withAlpha (0.45f));
        g.drawRect (getLocalBounds().toFloat().reduced (1.0f), 1.0f);
    }
}

//==============================================================================

std::vector<double> TimelineCanvas::musicalRulerPositions (double q0, double q1, float plotWidth)
{
    // Picks the grid step from c, the pixels per quarter note, so that lines keep a readable
    // distance. 800 pixels over 16 quarters give c = 50 and a step of 0.5; 800 over 160 give c = 5
    // and a step of ceil (70 / 5) = 14 quarters. An empty result means a non-finite range.
    std::vector<double> positions;

    if (! std::isfinite (q0) || ! std::isfinite (q1))
        return positions;

    // The minimum span of 0.001 prevents a division by zero when both ends are equal.
    const auto c = (double) plotWidth / std::max (q1 - q0, 0.001);
    const auto step = c > 100.0 ? 0.25 : c > 45.0 ? 0.5 : c > 14.0 ? 1.0 : std::ceil (70.0 / std::max (c, 1.0));
    // Starts on the multiple of the step at or before q0, so the grid stays fixed to the music
    // while the view scrolls. The first and last positions may therefore lie outside the range,
    // and the caller filters them by x.
    const auto first = std::floor (q0 / step) * step;

    for (int k = 0; k < maxRulerLines; ++k)
    {
        // Multiplying instead of adding the step repeatedly keeps rounding errors from building up
        // along the ruler.
        const auto position = first + k * step;

        if (position > q1 + step)
            break;

        positions.push_back (position);
    }

    return positions;
}

void TimelineCanvas::paintBackgroundAndRuler (juce::Graphics& g)
{
    const auto geo = geometry();
    const auto plot = plotBounds();
    const auto top = 36.0f;
    const auto bottom = geo.plotHeight + 36.0f;

    g.setColour (palettePanel);
    g.fillRect (plot);
    g.setColour (canvasSlate);
    g.drawRect (plot, 1.0f);

    g.setFont (plainFont (11.0f));

    // A tempo map needs at least two entries to be used here. With fewer, the ruler falls through
    // to plain seconds below.
    if (view != nullptr && view->tempoEntries.size() >= 2)
    {
        const auto& tempo = view->tempoEntries;
        // The tempo map works in playback time while the visible range is in source time, hence
        // the conversion here and the reverse trip through quartersToSeconds and sourceTimeOf for
        // each line.
        const auto q0 = secondsToQuarters (tempo, playbackTimeOf (visibleStart));
        const auto q1 = secondsToQuarters (tempo, playbackTimeOf (visibleEnd));

        if (! std::isfinite (q0) || ! std::isfinite (q1))
            return;

        for (const auto position : musicalRulerPositions (q0, q1, geo.plotWidth))
        {
            const auto x = timeToX (sourceTimeOf (quartersToSeconds (tempo, position)));

            // Written as a negated range test so that a NaN position is skipped as well as one
            // outside the plot.
            if (! (x >= geo.left && x <= geo.left + geo.plotWidth))
                continue;

            // The tolerance absorbs rounding in first + k * step. Whole quarters get a strong line
            // and a label, while subdivisions get a faint line without one.
            const auto beat = std::abs (position - std::round (position)) < 1e-6;
            const auto column = juce::roundToInt (x);
            g.setColour (canvasSlate.withAlpha (beat ? 0.95f : 0.38f));
            g.drawVerticalLine (column, top, bottom);

            if (beat)
            {
                g.setColour (canvasSteel);
                g.drawText (formatBarBeat (view->barSignatures, std::round (position)),
                            juce::Rectangle<float> ((float) column + 4.0f, 15.0f, 62.0f, 18.0f), juce::Justification::centredLeft, true);
            }
        }

        return;
    }

    // Seconds ruler: aims at about 110 pixels per line and rounds the step up to 1, 2, 5 or 10
    // times a power of ten. 880 pixels over 10 s give raw = 10 / 8 = 1.25, so p = 1, m = 1.25 and
    // the step is 2 s. Clamping raw inside the logarithm keeps p at 0.001 or more.
    const auto span = visibleEnd - visibleStart;
    const auto raw = span / std::max (geo.plotWidth / 110.0, 1.0);
    const auto p = std::pow (10.0, std::floor (std::log10 (std::max (raw, 0.001))));
    const auto m = raw / p;
    const auto step = (m > 5.0 ? 10.0 : m > 2.0 ? 5.0 : m > 1.0 ? 2.0 : 1.0) * p;

    // A non-finite visible range reaches this point as a non-finite step, which must not enter the
    // loop.
    if (! std::isfinite (step) || step <= 0.0)
        return;

    // Rounding up puts the first line inside the visible range, so these lines need no test
    // against the left edge.
    const auto first = std::ceil (visibleStart / step) * step;

    for (int k = 0; k < maxRulerLines; ++k)
    {
        const auto position = first + k * step;

        if (position > visibleEnd)
            break;

        const auto x = timeToX (position);
        g.setColour (canvasSlate);
        g.drawVerticalLine (juce::roundToInt (x), top, bottom);
        g.setColour (canvasSteel);
        // Lines are evenly spaced in source time, but the label gives the playback time at that
        // spot.
        g.drawText (Frame::numberText (playbackTimeOf (position), 2) + "s", juce::Rectangle<float> (x + 4.0f, 15.0f, 70.0f, 18.0f),
                    juce::Justification::centredLeft, true);
    }
}

//==============================================================================

void TimelineCanvas::paintPitchView (juce::Graphics& g)
{
    const auto geo = geometry();
    const auto lane = pitchLaneBounds();
    // Height of one semitone in pixels: a 480 pixel lane showing pitches 48 to 72 gives 20. The
    // range counts as at least one semitone, which avoids dividing by zero.
    const auto rowHeight = (geo.laneBottom - geo.laneTop) / std::max (pitchHigh - pitchLow, 1.0f);
    const auto lowRow = (int) std::floor (pitchLow);
    const auto highRow = std::min ((int) std::ceil (pitchHigh), lowRow + maxPitchRows);

    {
        juce::Graphics::ScopedSaveState saved (g);
        // Rows are centred on their pitch, so the outermost ones reach past the lane by up to a
        // row, and notes may lie outside the pitch range altogether. The clip cuts both, and it
        // ends with this block so that the keyboard can be drawn to the left of the lane.
        g.reduceClipRegion (lane.getSmallestIntegerContainer());

        for (int n = lowRow; n <= highRow; ++n)
        {
            const auto y = pitchToY (n);
            g.setColour ((isBlackKey (n) ? blackKeyRow : whiteKeyRow).withAlpha (0.25f));
            g.fillRect (geo.left, y - rowHeight * 0.5f, geo.plotWidth, rowHeight);
            g.setColour (canvasSlate.withAlpha (0.35f));
            g.drawLine (geo.left, y + rowHeight * 0.5f, geo.left + geo.plotWidth, y + rowHeight * 0.5f, 1.0f);
        }

        if (view != nullptr)
        {
            // Tests the horizontal position only, since the clip region deals with the vertical
            // one. Non-finite bounds are refused before they reach the drawing calls.
            const auto visible = [&geo] (juce::Rectangle<float> r)
            { return r.isFinite() && r.getRight() >= geo.left && r.getX() <= geo.left + geo.plotWidth; };

            for (const auto& note : view->record.notes)
            {
                // The first pass draws the gray originals. The targets follow in a second loop
                // after the contour, so that an edited note lies over both.
                const auto r = noteBounds (note, false);

                if (! visible (r))
                    continue;

                g.setColour (canvasGray.withAlpha (0.22f));
                g.fillRoundedRectangle (r, 5.0f);
                g.setColour (canvasGray.withAlpha (0.5f));
                g.drawRoundedRectangle (r, 5.0f, 1.0f);
            }

            if (view->analysis != nullptr)
            {
                const auto& frames = view->analysis->frames;
                const auto from = visibleStart - 0.1;
                const auto to = visibleEnd + 0.1;
                // The binary search needs the frames sorted by ascending time. The margin of 0.1 s
                // on each side lets the contour run past the plot edges instead of stopping short
                // of them.
                auto frame = std::lower_bound (frames.begin(), frames.end(), from,
                                               [] (const PitchFrame& f, double t) { return f.time < t; });
                juce::Path contour;
                auto open = false;

                for (; frame != frames.end() && frame->time <= to; ++frame)
                {
                    const juce::Point<float> point (timeToX (frame->time), pitchToY (frame->pitch));

                    // An unvoiced, uncertain or unplottable frame ends the current stretch. The
                    // next good frame then starts a new sub-path, so no line is drawn across the
                    // gap.
                    if (! frame->voiced || frame->confidence < 0.5f || ! point.isFinite())
                    {
                        open = false;
                        continue;
                    }

                    if (open)
                        contour.lineTo (point);
                    else
                        contour.startNewSubPath (point);

                    open = true;
                }

                g.setColour (canvasGray.withAlpha (0.85f));
                g.strokePath (contour, juce::PathStrokeType (1.2f));
            }

            g.setFont (boldFont (10.0f));

            for (const auto& note : view->record.notes)
            {
                const auto r = noteBounds (note, true);

                if (! visible (r))
                    continue;

                const auto selected = isNoteSelected (note.id);
                // A conflict changes the base colour, and selection changes only the opacity and
                // the outline, so both states can be read on the same note.
                const auto base = note.conflict ? canvasAmber : canvasMint;
                g.setColour (base.withAlpha (selected ? 0.72f : 0.42f));
                g.fillRoundedRectangle (r, 5.0f);
                g.setColour (selected ? canvasViolet : base);
                g.drawRoundedRectangle (r, 5.0f, selected ? 2.0f : 1.0f);

                if (r.getWidth() > 42.0f)
                {
                    // The label is worked out from the centre of the box as drawn, so it names the
                    // row where the box appears. Boxes of 42 pixels or less have no room for it.
                    const auto label = noteLabel ((int) std::round (yToPitch (r.getCentreY())));
                    g.setColour (canvasLight);
                    g.drawText (label, juce::Rectangle<float> (r.getX() + 5.0f, r.getY(), std::max (r.getWidth() - 10.0f, 0.0f),
                                                               std::max (r.getHeight(), 0.0f)),
                                juce::Justification::centredLeft, true);
                }
            }

            // Drawn last inside the clip, so the amber bars lie over the notes at their own pitch.
            paintMidiGuideLane (g, lane, true);
        }
    }

    // Keyboard.
    for (int n = lowRow; n <= highRow; ++n)
    {
        const auto y = pitchToY (n) - rowHeight * 0.5f;
        // No clip is active here, so each key is cut to the lane by hand. A 20 pixel key starting
        // 10 pixels above the lane keeps a height of 10, and one entirely outside gets a negative
        // height and is skipped.
        const auto keyTop = std::max (geo.laneTop, y);
        const auto keyHeight = std::min (geo.laneBottom, y + rowHeight) - keyTop;

        if (keyHeight < 0.0f)
            continue;

        const juce::Rectangle<float> key (8.0f, keyTop, 53.0f, keyHeight);
        const auto black = isBlackKey (n);
        const auto isC = ((n % 12) + 12) % 12 == 0;
        g.setColour (black ? blackKey : whiteKey);
        g.fillRect (key);
        g.setColour (palettePanel.withAlpha (0.6f));
        g.drawRect (key, 0.5f);

        // Below 14 pixels per row the names would run into each other, so just the Cs are labelled
        // as landmarks.
        if (rowHeight >= 14.0f || isC)
        {
            g.setFont (isC ? boldFont (10.0f) : plainFont (10.0f));
            g.setColour (black ? canvasLight : palettePanel);
            g.drawText (noteLabel (n), juce::Rectangle<float> (11.0f, keyTop, 47.0f, keyHeight), juce::Justification::centredRight, true);
        }
    }

    paintMidiGuideLane (g, midiLaneBounds(), false);
}

// Serves two layouts. With overlay set, bars sit at their true pitch over the pitch lane; without
// it, r is a lane of its own with a caption, a compressed pitch scale and a message when it has no
// notes.
void TimelineCanvas::paintMidiGuideLane (juce::Graphics& g, juce::Rectangle<float> r, bool overlay)
{
    if (view == nullptr)
        return;

    const auto& guide = view->midiGuide;

    g.setColour (canvasAmber.withAlpha (0.035f));
    g.fillRect (r);
    g.setColour (canvasSlate);
    g.drawLine (r.getX(), r.getY(), r.getRight(), r.getY(), 1.0f);

    if (! overlay)
    {
        g.setFont (boldFont (10.0f));
        g.setColour (canvasAmber);
        g.drawText ("RECORDED MIDI",
                    juce::Rectangle<float> (r.getX() + 7.0f, r.getY() + 3.0f, std::max (r.getWidth() - 14.0f, 0.0f),
                                            std::min (std::max (r.getHeight() - 6.0f, 0.0f), 14.0f)),
                    juce::Justification::topLeft, true);
    }

    g.setColour (canvasAmber.withAlpha (0.16f));

    for (const auto& interval : guide.coverage)
    {
        const auto x1 = timeToX (sourceTimeOf (interval.start));
        const auto x2 = timeToX (sourceTimeOf (interval.end));

        if (! std::isfinite (x1) || ! std::isfinite (x2))
            continue;

        // Marks the stretches covered by the guide along the bottom edge, including those without
        // notes. Intersecting with r replaces a clip region, because the call for the separate
        // MIDI lane is made outside any clip set by paintPitchView.
        const auto strip = juce::Rectangle<float> (x1, r.getBottom() - 3.0f, std::max (x2 - x1, 0.0f), 3.0f).getIntersection (r);

        if (! strip.isEmpty())
            g.fillRect (strip);
    }

    for (const auto& span : guide.noteSpans)
    {
        const auto x1 = timeToX (sourceTimeOf (span.start));
        const auto x2 = timeToX (sourceTimeOf (span.end));

        // The left and right tests rely on a span starting no later than it ends.
        if (! std::isfinite (x1) || ! std::isfinite (x2) || x2 < r.getX() || x1 > r.getRight())
            continue;

        float y;

        if (overlay)
        {
            y = pitchToY (span.note);

            if (y < r.getY() || y > r.getBottom())
                continue;
        }
        else
        {
            // Each semitone moves the bar by 0.45 pixels around note 64, which sits 7 pixels below
            // the middle. In a 100 pixel lane note 64 is at 57 and note 84 at 57 - 9 = 48.
            y = r.getY() + r.getHeight() * 0.5f + 7.0f - (float) (span.note - 64) * 0.45f;
            // Extreme notes are held near the edges instead of being dropped. The upper limit is
            // applied last and wins when the lane is too short for both.
            y = std::max (std::min (y, r.getBottom() - 8.0f), r.getY() + 17.0f);
        }

        // Very short notes are still drawn at least 2 pixels wide before being cut to the lane.
        const auto bar = juce::Rectangle<float> (x1, y - 3.0f, std::max (x2 - x1, 2.0f), 6.0f).getIntersection (r);

        if (bar.isEmpty())
            continue;

        g.setColour (canvasAmber.withAlpha (0.18f));
        g.fillRoundedRectangle (bar, 2.0f);
        g.setColour (canvasAmber.withAlpha (0.85f));
        g.drawRoundedRectangle (bar, 2.0f, 1.0f);
    }

    if (! overlay && guide.noteSpans.empty())
    {
        g.setFont (plainFont (11.0f));
        g.setColour (canvasSteel);
        // A sidechain take in progress does not fill this lane, so it leaves the ordinary message
        // in place.
        const auto recording = view->recording && ! view->recordingSidechain;
        g.drawText (recording ? "Recording guide..." : "No recorded notes | record a MIDI guide to use it",
                    juce::Rectangle<float> (r.getX() + 130.0f, r.getY(), std::max (r.getWidth() - 260.0f, 0.0f), r.getHeight()),
                    juce::Justification::centredLeft, true);
    }
}

//==============================================================================

void TimelineCanvas::paintAlignmentView (juce::Graphics& g)
{
    if (view == nullptr)
        return;

    const auto plot = plotBounds();
    const auto x = plot.getX(), y = plot.getY(), w = plot.getWidth(), h = plot.getHeight();
    // Splits the plot into a guide lane, a target lane and a free strip at the bottom for the
    // proposal marks. With h = 400 the guide covers y + 18 to y + 150 and the target y + 180 to y
    // + 358. The max calls keep heights from going negative in a small window.
    const juce::Rectangle<float> guideLane (x, y + 18.0f, w, std::max (std::max (0.42f * h, 0.0f) - 36.0f, 0.0f));
    const auto f = y + h - 34.0f;
    const auto gTop = y + 0.43f * h;
    const juce::Rectangle<float> targetLane (x, std::min (f, gTop) + 8.0f, w, std::max (std::max (f - gTop, 0.0f) - 16.0f, 0.0f));
    // The code selects the content of the guide lane: 0 audio guide, 1 recorded MIDI, 2 host grid,
    // 3 sidechain snapshot.
    const auto reference = alignmentReference();

    {
        juce::Graphics::ScopedSaveState saved (g);
        g.reduceClipRegion (plot.getSmallestIntegerContainer());

        g.setColour (canvasSlate);
        g.drawLine (x, guideLane.getCentreY(), x + w, guideLane.getCentreY(), 1.0f);
        g.drawLine (x, targetLane.getCentreY(), x + w, targetLane.getCentreY(), 1.0f);

        if (reference == 1)
        {
            paintMidiGuideLane (g, guideLane, false);
        }
        else if (reference == 3)
        {
            g.setColour (canvasAmber);

            // Only the start of each sidechain event is drawn, as a line through the full height
            // of the lane.
            for (const auto& event : view->sidechainGuide.noteSpans)
            {
                const auto ex = timeToX (sourceTimeOf (event.start));

                if (std::isfinite (ex))
                    g.drawLine (ex, guideLane.getY(), ex, guideLane.getBottom(), 1.5f);
            }
        }
        else if (reference == 0 && ! view->guideTrackItems.empty())
        {
            const auto colour = canvasGray.withAlpha (0.85f);

            for (const auto& guide : view->guideTrackItems)
            {
                // The null test matters: paintRenderWaveform takes a null render to mean the
                // render of the view itself, which would draw the target in the guide lane.
                if (guide.render != nullptr && paintRenderWaveform (g, guideLane, colour, guide.render.get()))
                    continue;

                if (guide.source == nullptr)
                    continue;

                // A copy, because the snapshot is const and the start may have to be replaced. An
                // offset of 24000 samples at 48000 Hz makes the placement begin 0.5 s into the
                // source.
                auto placement = guide.item;

                // A render's reference into the source says where in the source it starts.
                if (guide.render != nullptr && guide.render->source != nullptr && guide.render->sampleRate > 0.0)
                    placement.modificationStart = (double) guide.render->sourceOffset / guide.render->sampleRate;

                paintSourceWaveform (g, guideLane, colour, *guide.source, SourceMapping::otherItem, &placement, false);
            }
        }
        else
        {
            g.setFont (plainFont (12.0f));
            g.setColour (canvasSteel);
            // Reached with the host grid, and also with the audio guide while no guide items
            // exist; the second case asks for a choice.
            g.drawText (reference > 1 ? "Host Grid | no audio Guide required" : "Choose an audio Guide", guideLane,
                        juce::Justification::centred, true);
        }

        if (view->sourceLoaded && view->source != nullptr)
        {
            // The unwarped original goes underneath as an amber outline, so the timing change
            // shows against the cyan result.
            paintSourceWaveform (g, targetLane, canvasAmber.withAlpha (0.55f), *view->source, SourceMapping::unwarped, nullptr, true);

            // Null asks for the render of the view. If that is absent or belongs to another
            // revision of the record, the source is drawn through the warp map instead, so the
            // lane still follows the current edits.
            if (! paintRenderWaveform (g, targetLane, canvasCyan.withAlpha (0.9f), nullptr))
                paintSourceWaveform (g, targetLane, canvasCyan.withAlpha (0.8f), *view->source, SourceMapping::warped, nullptr, false);
        }

        // Both calls read view without a test and depend on the early return at the top of this
        // method.
        paintProposals (g, guideLane, targetLane);
        paintAnchors (g, targetLane);
    }

    g.setFont (boldFont (11.0f));
    g.setColour (canvasGray);
    const auto title = reference == 3 ? "SIDECHAIN SNAPSHOT" : reference == 1 ? "MIDI GUIDE" : reference == 2 ? "HOST GRID" : "FINAL ARA GUIDE";
    g.drawText (title,
                juce::Rectangle<float> (x + 10.0f, y + 4.0f, std::max (w - 20.0f, 0.0f), std::min (std::max (h - 8.0f, 0.0f), 18.0f)),
                juce::Justification::topLeft, true);
    g.setColour (canvasCyan);
    g.drawText ("TARGET", juce::Rectangle<float> (x + 10.0f, targetLane.getY() - 8.0f, 150.0f, 18.0f), juce::Justification::topLeft, true);
}

// Marks each proposal at its target time with a line through both lanes, and adds a symbol on a
// row near the bottom: an arrow towards the reference time, a dot when the move is 2 pixels or
// less, or a cross when it is unmatched or rejected.
void TimelineCanvas::paintProposals (juce::Graphics& g, juce::Rectangle<float> guideLane, juce::Rectangle<float> targetLane)
{
    const auto& proposals = view->preview.proposals;

    if (proposals.empty())
        return;

    const auto plot = plotBounds();
    const auto offset = alignmentOffsetSeconds();
    // Beyond the limit the captions would cover each other, so only the selected proposal keeps
    // one.
    const auto labelled = (int) proposals.size() < maxLabelledProposals;
    const auto o = plot.getBottom() - 25.0f;
    g.setFont (plainFont (10.0f));

    for (size_t i = 0; i < proposals.size(); ++i)
    {
        const auto& p = proposals[i];
        const auto unmatched = isUnmatched (p);
        const auto x1 = timeToX (offset + p.targetTime);
        const auto x2 = unmatched ? x1 : timeToX (offset + p.referenceTime);

        if (! std::isfinite (x1) || ! std::isfinite (x2) || std::max (x1, x2) < plot.getX() || std::min (x1, x2) > plot.getRight())
            continue;

        const auto selected = (int) i == selectedProposal;
        // The rejected flags run parallel to the proposals by index. The list may be shorter, and
        // a proposal without an entry counts as not rejected.
        const auto rejected = i < view->rejected.size() && view->rejected[i];
        // The first match wins: selection, then rejection, then a status other than 0. A selected
        // proposal that was rejected is therefore violet but keeps its cross and its caption.
        const auto c = selected ? canvasViolet
                     : rejected ? canvasSteel.withAlpha (0.5f)
                     : p.status != 0 ? canvasAmber.withAlpha (0.65f)
                                     : canvasCyan;

        g.setColour (c.withAlpha (0.35f));
        g.drawLine (x1, guideLane.getY(), x1, targetLane.getBottom(), 1.0f);

        g.setColour (c);

        if (unmatched || rejected)
        {
            const auto cx = (x1 + x2) * 0.5f;
            g.drawLine (cx - 3.0f, o - 3.0f, cx + 3.0f, o + 3.0f, 1.3f);
            g.drawLine (cx - 3.0f, o + 3.0f, cx + 3.0f, o - 3.0f, 1.3f);
        }
        else if (std::abs (x2 - x1) > 2.0f)
        {
            g.drawArrow (juce::Line<float> (x1, o, x2, o), 1.5f, 5.0f, 5.0f);
        }
        else
        {
            g.fillEllipse (x1 - 2.0f, o - 2.0f, 4.0f, 4.0f);
        }

        if (selected)
        {
            g.setColour (c.withAlpha (0.08f));
            // The band extends 7 pixels beyond both ends, so even a proposal with no movement gets
            // a highlight 14 pixels wide.
            g.fillRect (std::min (x1, x2) - 7.0f, plot.getY(), std::max (std::abs (x2 - x1) + 14.0f, 14.0f), plot.getHeight());
        }

        if (labelled || selected)
        {
            const auto text = unmatched ? juce::String ("Unmatched")
                            : rejected  ? juce::String ("Rejected")
                                        : Frame::numberText (p.shift / timeRatio() * 1000.0, 1) + " ms";
            g.setColour (c);
            g.drawText (text, juce::Rectangle<float> ((x1 + x2) * 0.5f - 37.0f, o + 5.0f, 74.0f, 16.0f), juce::Justification::centred, false);
        }
    }
}

void TimelineCanvas::paintAnchors (juce::Graphics& g, juce::Rectangle<float> targetLane)
{
    const auto offset = alignmentOffsetSeconds();

    for (const auto& a : view->record.anchors)
    {
        // While an anchor is being dragged it is drawn at the draft time, and the record keeps its
        // old value. The kind is tested as well as the id because a pitch draft uses other
        // targets.
        const auto time = draftKind == anchorDraft && draftTargetId == a.id ? draftAnchorTime : a.modified;
        const auto x = timeToX (offset + time);

        if (! std::isfinite (x))
            continue;

        // Locked takes priority over selected, so a locked anchor looks the same whether or not it
        // is selected.
        g.setColour (a.locked ? canvasSteel : a.id == selectedAnchorId ? canvasViolet : canvasMint);
        g.drawLine (x, targetLane.getY(), x, targetLane.getBottom(), 1.2f);
        g.fillRoundedRectangle (x - 5.0f, targetLane.getY(), 10.0f, 10.0f, 2.0f);
    }
}

//==============================================================================

bool TimelineCanvas::paintRenderWaveform (juce::Graphics& g, juce::Rectangle<float> lane, juce::Colour colour, const Render* render)
{
    if (view == nullptr)
        return false;

    if (render == nullptr)
    {
        render = view->render.get();

        // A render made for another revision shows outdated edits, so it is refused. A render
        // passed in by the caller is not checked this way.
        if (render == nullptr || render->recordRevision != view->record.revision)
            return false;
    }

    if (! render->holdsSamples() || render->overview.size() <= 0 || render->length <= 0 || render->sampleRate <= 0.0)
        return false;

    const auto length = (double) render->length / render->sampleRate;
    // Goes from pixel to source time to playback time to a fraction of the render. A 2 s render
    // starting at 10 s gives (10.5 - 10) / 2 = 0.25 at playback time 10.5. Values outside 0 to 1
    // are left for overviewRange to refuse.
    const auto fractionAt = [&] (float px) { return (playbackTimeOf (xToTime (px)) - render->playbackStart) / length; };
    const auto left = (int) std::floor (lane.getX());
    const auto right = (int) std::ceil (lane.getRight());
    g.setColour (colour);

    for (int i = left; i < right; ++i)
    {
        float lowest, highest;

        // Each column reaches to the start of the next, so no peak falls between two pixels. The
        // two floats are unset until overviewRange returns true and must not be read otherwise.
        if (overviewRange (render->overview, fractionAt ((float) i), fractionAt ((float) i + 1.0f), lowest, highest))
            drawColumn (g, lane, (float) i, lowest, highest);
    }

    return true;
}

// Converts a time on the canvas to a time in the source being drawn: warped goes through the warp
// map after removing the alignment offset, unwarped changes nothing, and otherItem uses the
// placement of another track item.
double TimelineCanvas::waveformTimeMap (double canvasTime, SourceMapping mapping, const TrackItem* otherItem) const noexcept
{
    switch (mapping)
    {
        case SourceMapping::warped:
            return warpMap.outputToSource (canvasTime - alignmentOffsetSeconds());

        case SourceMapping::otherItem:
        {
            if (otherItem == nullptr)
                return canvasTime;

            const auto p = playbackTimeOf (canvasTime);
            // Scales the distance from the start of the item by its stretch. With playback from 10
            // s lasting 4 s and a modification from 1 s lasting 2 s, playback time 12 maps to 2 *
            // 2 / 4 + 1 = 2 s. The tiny minimum avoids dividing by a zero duration.
            return (p - otherItem->playbackStart) * otherItem->modificationDuration / std::max (otherItem->playbackDuration, 1e-9)
                   + otherItem->modificationStart;
        }

        case SourceMapping::unwarped:
        default:
            return canvasTime;
    }
}

// Draws one vertical line per pixel, or with contours set two outlines that join the highest and
// the lowest values, so that another waveform can be read on top.
void TimelineCanvas::paintSourceWaveform (juce::Graphics& g, juce::Rectangle<float> lane, juce::Colour colour, const Source& source,
                                          SourceMapping mapping, const TrackItem* otherItem, bool contours)
{
    const auto length = source.duration();

    // The negated comparison refuses a NaN length along with zero and negative ones.
    if (source.overview.size() <= 0 || ! (length > 0.0))
        return;

    const auto left = (int) std::floor (lane.getX());
    const auto right = (int) std::ceil (lane.getRight());
    juce::Path maxima, minima;
    auto open = false;
    g.setColour (colour);

    for (int i = left; i < right; ++i)
    {
        const auto t0 = waveformTimeMap (xToTime ((float) i), mapping, otherItem);
        const auto t1 = waveformTimeMap (xToTime ((float) i + 1.0f), mapping, otherItem);
        float lowest, highest;

        if (t0 > length || t1 < 0.0 || ! overviewRange (source.overview, t0 / length, t1 / length, lowest, highest))
        {
            // Columns beyond the source end the outline, so a later stretch starts afresh instead
            // of being joined across the gap.
            open = false;
            continue;
        }

        if (! contours)
        {
            drawColumn (g, lane, (float) i, lowest, highest);
            continue;
        }

        const juce::Point<float> top ((float) i, amplitudeToY (lane, highest));
        const juce::Point<float> bottom ((float) i, amplitudeToY (lane, lowest));

        if (open)
        {
            maxima.lineTo (top);
            minima.lineTo (bottom);
        }
        else
        {
            maxima.startNewSubPath (top);
            minima.startNewSubPath (bottom);
        }

        open = true;
    }

    if (contours)
    {
        g.strokePath (maxima, juce::PathStrokeType (0.9f));
        g.strokePath (minima, juce::PathStrokeType (0.9f));
    }
}

} // namespace Chronotone
