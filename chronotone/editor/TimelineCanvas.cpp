/*
 * Holds the timeline's state and arithmetic: which snapshot is shown, which part of it is visible,
 * where notes lie in pixels and what lies under the pointer. setView() takes a snapshot and
 * rebuilds the warp map that the edited positions depend on. The horizontal axis is in source
 * seconds; warped output times are drawn on the same axis, while tempo and MIDI guide data are in
 * playback seconds and pass through playbackTimeOf() and sourceTimeOf(). Drawing positions and hit
 * tests both start from geometry(). A running drag lives in the draft fields and changes the
 * computed pitch without touching the snapshot.
 */
#include "TimelineCanvas.h"

#include "chronotone/model/RecordMaths.h"
#include "chronotone/model/RegionSettings.h"
#include "frame/NumberText.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace Chronotone
{

namespace
{
    const juce::String canvasTooltip {
        "Pitch: drag a selected note vertically; Alt gives cents, Ctrl selects several. Timing: left-click adds a marker; "
        "right-click deletes an unlocked marker; drag moves it. Wheel zooms; Shift-wheel pans. S splits at the cursor. "
        "Escape cancels a draft."
    };

    /** Grid steps in quarters, by the "align.grid" choice: 1/4 .. 1/32 triplet. */
    constexpr std::array<double, 8> gridSteps { 1.0, 2.0 / 3.0, 0.5, 1.0 / 3.0, 0.25, 1.0 / 6.0, 0.125, 1.0 / 12.0 };

    /** Rounds half away from zero. */
    double roundHalfAway (double v) noexcept { return std::round (v); }

    /** The ±1200 cents range, widened to ±3600 on the side where the starting offset already
        lies beyond 1200. */
    double clampCents (double cents, double startOffset) noexcept
    {
        // The octave buttons can take a note beyond 1200 cents, and without the wider side a drag
        // would pull it back at once. A note starting at 1500 may move between -1200 and 3600; one
        // starting at exactly 1200 stays within 1200 either way.
        const auto lo = startOffset < -1200.0 ? -3600.0 : -1200.0;
        const auto hi = startOffset > 1200.0 ? 3600.0 : 1200.0;
        return juce::jlimit (lo, hi, cents);
    }
}

TimelineCanvas::TimelineCanvas()
{
    // An opaque component promises JUCE that it paints its whole area. Keyboard focus is needed
    // for the shortcuts that the tooltip lists.
    setOpaque (true);
    setWantsKeyboardFocus (true);
    setTooltip (canvasTooltip);
}

TimelineCanvas::~TimelineCanvas() = default;

//==============================================================================
// The snapshot.

const TrackItem* TimelineCanvas::selectedItem() const noexcept
{
    return view != nullptr ? &view->selectedItem : nullptr;
}

bool TimelineCanvas::hasLoadedSource() const noexcept
{
    // Guards the divisions by sampleRate elsewhere, and makes sure that a length computed from the
    // frame count is greater than zero.
    return view != nullptr && view->sourceLoaded && view->source != nullptr && view->source->sampleRate > 0.0
           && view->source->frameCount() > 0;
}

int TimelineCanvas::alignmentReference() const noexcept
{
    // Rounds the stored float to a choice index. Without a view it answers 2, the choice that the
    // editor treats as the grid.
    return view != nullptr ? juce::roundToInt (view->record.settings[RegionRow::alignReference]) : 2;
}

// Replaces the snapshot and whatever is derived from it. A null view is allowed and clears the
// selection. onSelectionChanged is not called here, so the owner has to update its inspector
// itself, as Editor::refresh() does.
void TimelineCanvas::setView (std::shared_ptr<const View> newView)
{
    const auto signature = newView != nullptr ? newView->selectedItem.modificationID + "|" + newView->selectedItem.sourceID
                                              : juce::String();
    const auto changed = signature != itemSignature;
    // Must be worked out before the old view is replaced, since it compares the two snapshots.
    const auto notesAppeared = newView != nullptr && ! newView->record.notes.empty()
                               && (view == nullptr || view->record.notes.empty());

    view = std::move (newView);
    warpMap = {};

    if (view != nullptr)
    {
        const auto& item = view->selectedItem;
        // Until the source is loaded, the item's end and a rate of 48000 stand in, so that a map
        // can be built. The loaded audio then supplies the real length and rate.
        auto length = std::max (item.modificationStart + item.modificationDuration, 0.001);
        auto rate = 48000.0;

        if (hasLoadedSource())
        {
            length = (double) view->source->frameCount() / view->source->sampleRate;
            rate = view->source->sampleRate;
        }

        juce::String error;
        warpMap = buildWarpMap (view->record, length, rate, error);   // a refused map stays the identity
    }

    // A different item resets the selection, the draft and both ranges. The time range is fitted
    // before the pitch range, because the pitch fit looks at the notes within the visible time.
    // For the same item, the first notes to arrive get a full pitch fit; later snapshots may only
    // widen it, so the scale does not shrink under the user. During a drag it stays fixed.
    if (changed)
    {
        itemSignature = signature;
        selection.clear();
        selectedAnchorId = 0;
        selectedProposal = -1;
        cancelDraft();
        applyFitRange();
        fitPitchRange (false);
    }
    else if (notesAppeared)
    {
        fitPitchRange (false);
    }
    else if (draftKind == noDraft)
    {
        fitPitchRange (true);
    }

    if (view != nullptr)
    {
        const auto& notes = view->record.notes;
        // Splitting, merging or a new analysis can remove notes, so ids without a note in the new
        // snapshot are dropped from the selection.
        selection.erase (std::remove_if (selection.begin(), selection.end(),
                                         [&notes] (int64_t id)
                                         {
                                             return std::none_of (notes.begin(), notes.end(),
                                                                  [id] (const NoteRecord& n) { return n.id == id; });
                                         }),
                         selection.end());
    }
    else
    {
        selection.clear();
    }

    repaint();
}

void TimelineCanvas::refresh (std::shared_ptr<const View> newView, int newMode, double newPlayheadTime)
{
    setView (std::move (newView));
    setMode (newMode);
    setPlayheadTime (newPlayheadTime);
}

// Unknown modes are ignored. A real change drops the draft, because a drag begun in one mode has
// no meaning in the other.
void TimelineCanvas::setMode (int newMode)
{
    if ((newMode != pitchMode && newMode != timingMode) || newMode == mode)
        return;

    mode = newMode;
    cancelDraft();
    repaint();
}

void TimelineCanvas::setPlayheadTime (double seconds)
{
    if (seconds == playheadTime)   // NaN never compares equal, so it always repaints
        return;

    playheadTime = seconds;
    repaint();
}

// Once the draft is gone, draftOffsetCents() returns the stored offsets again. It does not
// repaint; setView() and setMode() do so after calling it.
void TimelineCanvas::cancelDraft() noexcept
{
    draftKind = noDraft;
    draftNotes.clear();
}

//==============================================================================
// Geometry and time domains.

TimelineCanvas::Geometry TimelineCanvas::geometry() const noexcept
{
    // The single source of the layout. In pitch mode at 1000 by 400 pixels, the plot starts at x
    // 66 and is 918 wide, leaving 16 on the right. It runs from y 36 to 368, the bottom band takes
    // 62 of that, and a 10 pixel gap leaves the pitch lane from 36 to 296. The lower limits of 1
    // keep tiny windows from causing divisions by zero.
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();
    Geometry g {};
    g.left = mode == pitchMode ? 66.0f : 16.0f;
    g.plotWidth = std::max (w - (mode == pitchMode ? 82.0f : 32.0f), 1.0f);
    g.plotTop = 36.0f;
    g.plotHeight = std::max (h - 68.0f, 1.0f);
    g.bottomBand = std::min (g.plotHeight, std::min (0.25f * g.plotHeight, 62.0f));
    g.laneBottom = g.plotHeight + 36.0f - g.bottomBand - 10.0f;
    g.laneTop = std::min (g.laneBottom, 36.0f);
    return g;
}

juce::Rectangle<float> TimelineCanvas::plotBounds() const noexcept
{
    const auto g = geometry();
    return { g.left, g.plotTop, g.plotWidth, g.plotHeight };
}

juce::Rectangle<float> TimelineCanvas::pitchLaneBounds() const noexcept
{
    const auto g = geometry();
    return { g.left, g.laneTop, g.plotWidth, g.laneBottom - g.laneTop };
}

juce::Rectangle<float> TimelineCanvas::midiLaneBounds() const noexcept
{
    const auto g = geometry();
    return { g.left, g.plotHeight + 36.0f - g.bottomBand, g.plotWidth, g.bottomBand };
}

double TimelineCanvas::xToTime (float x) const noexcept
{
    // The inverse of timeToX. With 2 to 6 s visible and a plot 918 wide from x 66, x 525 is
    // halfway and gives 4 s. Positions outside the plot are extrapolated, not clamped.
    const auto g = geometry();
    return (double) (x - g.left) / g.plotWidth * (visibleEnd - visibleStart) + visibleStart;
}

float TimelineCanvas::timeToX (double time) const noexcept
{
    const auto g = geometry();
    return (float) ((time - visibleStart) / std::max (visibleEnd - visibleStart, 1e-6) * g.plotWidth + g.left);
}

float TimelineCanvas::pitchToY (double pitch) const noexcept
{
    // Screen y grows downwards, so higher pitches are subtracted from the lane's bottom. With a
    // range of 48 to 76 and a lane from 36 to 296, pitch 62 is halfway and lands at y 166.
    const auto g = geometry();
    return (float) (g.laneBottom - (pitch - pitchLow) / std::max ((double) pitchHigh - pitchLow, 1.0) * (g.laneBottom - g.laneTop));
}

double TimelineCanvas::yToPitch (float y) const noexcept
{
    const auto g = geometry();
    return (double) (g.laneBottom - y) / std::max (g.laneBottom - g.laneTop, 1.0f) * ((double) pitchHigh - pitchLow) + pitchLow;
}

// Maps the item's modification range linearly onto its playback range. With a modification from 2
// s lasting 4 s, played from 10 s for 8 s, source time 3 becomes 12, and sourceTimeOf(12) gives 3
// again. The tiny lower limit on the divisor covers an item of zero length.
double TimelineCanvas::playbackTimeOf (double sourceTime) const noexcept
{
    if (view == nullptr)
        return sourceTime;

    const auto& i = view->selectedItem;
    return (sourceTime - i.modificationStart) * i.playbackDuration / std::max (i.modificationDuration, 1e-9) + i.playbackStart;
}

double TimelineCanvas::sourceTimeOf (double playbackTime) const noexcept
{
    if (view == nullptr)
        return playbackTime;

    const auto& i = view->selectedItem;
    return (playbackTime - i.playbackStart) * i.modificationDuration / std::max (i.playbackDuration, 1e-9) + i.modificationStart;
}

// Source seconds per playback second: 0.5 for an item of 4 s stretched to 8 s. It is 1 when either
// duration is not positive.
double TimelineCanvas::timeRatio() const noexcept
{
    if (view == nullptr)
        return 1.0;

    const auto& i = view->selectedItem;
    return i.modificationDuration > 0.0 && i.playbackDuration > 0.0 ? i.modificationDuration / i.playbackDuration : 1.0;
}

double TimelineCanvas::alignmentOffsetSeconds() const noexcept
{
    if (view == nullptr)
        return 0.0;

    // The setting is in playback milliseconds, while the axis is in source seconds. At a ratio of
    // 0.5, an offset of 20 ms moves positions by 0.01 s.
    return (double) view->record.settings[RegionRow::alignOffset] * 0.001 * timeRatio();
}

double TimelineCanvas::itemLength() const noexcept
{
    if (view == nullptr)
        return 5.0;

    if (hasLoadedSource())
        return (double) view->source->frameCount() / view->source->sampleRate;

    return std::max (view->selectedItem.modificationStart + view->selectedItem.modificationDuration, 0.1);
}

//==============================================================================
// View rules.

void TimelineCanvas::setVisibleRange (double a, double b)
{
    // Ignores an empty, reversed or non-finite range and keeps the old one. Otherwise the span is
    // limited first and then shifted into place. For a 10 s item the span lies between 0.025 and
    // 12 s, and the view stays within -1 to 11 s: a request for 9 to 13 s becomes 7 to 11 s, still
    // 4 s wide.
    if (! std::isfinite (a) || ! std::isfinite (b) || b <= a)
        return;

    const auto len = std::max (itemLength(), 0.1);
    auto span = b - a;
    span = span < 0.025 ? 0.025 : std::min (span, std::max (0.1, 1.2 * len));
    visibleStart = a < -0.1 * len ? -0.1 * len : std::min (a, 1.1 * len - span);
    visibleEnd = visibleStart + span;
    repaint();
}

// Keeps the anchor at the same relative place on screen. With 2 to 6 s visible, an anchor at 3 s
// and factor 2, the anchor sits at one quarter and the new range is 2.5 to 4.5 s, where 3 s is
// again at one quarter. Factors above 1 zoom in. The limits in setVisibleRange can still shift the
// result.
void TimelineCanvas::zoomAround (double factor, double anchor)
{
    if (! std::isfinite (factor) || factor <= 0.0)
        return;

    if (! std::isfinite (anchor))
        anchor = (visibleStart + visibleEnd) * 0.5;

    const auto span = visibleEnd - visibleStart;
    const auto r = (anchor - visibleStart) / std::max (span, 1e-6);
    const auto newSpan = span / factor;
    setVisibleRange (anchor - r * newSpan, anchor + newSpan * (1.0 - r));
}

void TimelineCanvas::applyFitRange()
{
    if (view == nullptr)
    {
        setVisibleRange (0.0, 5.0);
        return;
    }

    const auto& item = view->selectedItem;
    const auto d = item.modificationDuration;

    if (d > 0.0)
    {
        // A margin of 2.5 percent on each side, but at least 0.04 s. An item from 2 s lasting 4 s
        // is shown from 1.9 to 6.1 s.
        const auto m = std::max (0.04, 0.025 * d);
        setVisibleRange (item.modificationStart - m, item.modificationStart + d + m);
    }
    else if (hasLoadedSource())
    {
        setVisibleRange (0.0, (double) view->source->frameCount() / view->source->sampleRate);
    }
    else
    {
        setVisibleRange (0.0, std::max (0.1, item.modificationStart + d));
    }
}

// The time range comes first, because fitPitchRange counts just what lies inside it.
void TimelineCanvas::fitToItem()
{
    applyFitRange();
    fitPitchRange (false);
    repaint();
}

void TimelineCanvas::fitPitchRange (bool widenOnly)
{
    // Starting at opposite infinities marks the search as empty: if nothing is collected, lowest
    // stays above highest, which is tested below.
    auto lowest = std::numeric_limits<double>::infinity();
    auto highest = -std::numeric_limits<double>::infinity();

    const auto collect = [&] (double p)
    {
        if (std::isfinite (p))
        {
            lowest = std::min (lowest, p);
            highest = std::max (highest, p);
        }
    };

    if (view != nullptr)
    {
        for (const auto& n : view->record.notes)
        {
            // A note counts when any part of it is visible. Its detected, manually shifted and
            // corrected pitches are all collected, so that the original and the edited position
            // both fit.
            if (n.end >= visibleStart && n.start <= visibleEnd)
            {
                collect (n.centre);
                collect (n.centre + n.offset / 100.0);
                collect (targetPitch (n));
            }
        }

        for (const auto& s : view->midiGuide.noteSpans)
        {
            // Guide notes are stored in playback time and are converted before the comparison. One
            // whose start lies outside the visible range is left out.
            const auto t = sourceTimeOf (s.start);

            if (t >= visibleStart && t <= visibleEnd)
                collect ((double) s.note);
        }
    }

    if (lowest > highest)
    {
        // With nothing to fit, a full fit falls back to 48 to 76, while a widening call keeps the
        // current range.
        if (! widenOnly)
        {
            pitchLow = 48.0f;
            pitchHigh = 76.0f;
        }

        repaint();
        return;
    }

    lowest = juce::jlimit (-128.0, 255.0, lowest);
    highest = juce::jlimit (-128.0, 255.0, highest);
    const auto mid = (lowest + highest) * 0.5;
    // Leaves 4 semitones on either side, with at least 12 in total. Pitches 60 to 64 give 56 to
    // 68, and 60 to 80 give 56 to 84. Rounding outwards keeps the limits whole without cutting
    // anything off.
    const auto half = std::max (highest - lowest + 8.0, 12.0) * 0.5;
    const auto newLow = (float) std::floor (mid - half);
    const auto newHigh = (float) std::ceil (mid + half);

    if (widenOnly)
    {
        pitchLow = std::min (newLow, pitchLow);
        pitchHigh = std::max (newHigh, pitchHigh);
    }
    else
    {
        pitchLow = newLow;
        pitchHigh = newHigh;
    }

    repaint();
}

//==============================================================================
// Notes and the grid.

juce::Rectangle<float> TimelineCanvas::noteBounds (const NoteRecord& note, bool edited) const noexcept
{
    // Unedited bounds show the detected pitch at the source times. Edited bounds use the target
    // pitch and send both ends through the warp map, then add the alignment offset.
    auto start = note.start;
    auto end = note.end;
    auto pitch = note.centre;

    if (edited)
    {
        pitch = targetPitch (note);
        const auto offset = alignmentOffsetSeconds();
        start = warpMap.sourceToOutput (note.start) + offset;
        end = warpMap.sourceToOutput (note.end) + offset;
    }

    const auto g = geometry();
    // A note is 70 percent of a semitone high, kept between 7 and 28 pixels. In a lane of 260
    // pixels, 12 semitones give about 15, while 28 semitones would give 6.5 and are raised to 7.
    const auto height = juce::jlimit (7.0f, 28.0f, (g.laneBottom - g.laneTop) / std::max (pitchHigh - pitchLow, 1.0f) * 0.7f);
    const auto x = timeToX (start);
    return { x, pitchToY (pitch) - height * 0.5f, std::max (timeToX (end) - x, 3.0f), height };
}

// Every note in a pitch drag moves by the same number of cents from its own starting offset, and
// each is limited separately. After a move of 200, notes that began at 50 and 1100 stand at 250
// and 1200. Notes outside the draft keep their stored offset.
double TimelineCanvas::draftOffsetCents (const NoteRecord& note) const noexcept
{
    if (draftKind == pitchDraft)
        for (const auto& d : draftNotes)
            if (d.noteId == note.id)
                return clampCents (d.startCents + (draftCents - startCents), d.startCents);

    return note.offset;
}

// Moves the note from its shifted pitch towards a target by the strength in percent. With the
// nearest semitone as target, a centre of 60.4, no offset and strength 50, the target is 60 and
// the result 60.2. With an offset of 100 cents, base and target both rise by 1 and the result is
// 61.2.
double TimelineCanvas::targetPitch (const NoteRecord& note) const noexcept
{
    const auto a = draftOffsetCents (note) / 100.0;
    const auto base = note.centre + a;

    if (view == nullptr)
        return base;

    const auto& settings = view->record.settings;
    const auto targetMode = settings[RegionRow::pitchMode];
    double target;

    if (targetMode >= 1.5f)
    {
        const auto offset = alignmentOffsetSeconds();
        // The guide is looked up at the middle of the note as it will be played: warped, offset
        // and converted to playback time. If no guide note is found there, the nearest semitone is
        // used.
        const auto t = playbackTimeOf ((warpMap.sourceToOutput (note.start) + warpMap.sourceToOutput (note.end)) * 0.5 + offset);
        int32_t guideNote = 0;
        target = view->midiGuide.noteAt (t, guideNote) ? guideNote + a : roundHalfAway (note.centre) + a;
    }
    else if (targetMode >= 0.5f)
    {
        // Here the manual offset is part of the pitch being snapped, so it can change which scale
        // note is chosen. The other two modes pick the target first and add the offset afterwards.
        target = snapPitchToScale (base, settings);
    }
    else
    {
        target = roundHalfAway (note.centre) + a;
    }

    return base + (double) settings[RegionRow::pitchStrength] * 0.01 * (target - base);
}

// Returns the nearest grid position in source seconds. The time comes back unchanged when snapping
// is off, when it is not finite, or when there are fewer than two tempo entries to convert with.
double TimelineCanvas::snapTime (double t) const noexcept
{
    if (! snap || view == nullptr || view->tempoEntries.size() < 2 || ! std::isfinite (t))
        return t;

    const auto& settings = view->record.settings;
    const auto gridIndex = juce::jlimit (0, 7, juce::roundToInt (settings[RegionRow::alignGrid]));
    const auto step = gridSteps[(size_t) gridIndex];
    // Swing is a percentage of one step and delays the odd grid lines: with a step of 0.5 quarters
    // and swing 20, they come 0.1 quarters late.
    const auto swing = (double) settings[RegionRow::alignSwing] * step * 0.01;
    const auto q = secondsToQuarters (view->tempoEntries, playbackTimeOf (t));
    const auto n = roundHalfAway (q / step);

    if (! std::isfinite (n))
        return t;

    auto best = t;
    auto bestDistance = std::numeric_limits<double>::infinity();

    for (int k = -2; k <= 2; ++k)
    {
        const auto i = n + k;
        // The absolute value is needed for lines before zero, where fmod would give -1 for an odd
        // number.
        const auto odd = std::fmod (std::abs (i), 2.0) == 1.0;
        const auto position = i * step + (odd ? swing : 0.0);
        // Candidates are compared in source seconds, the unit of t, so tempo changes and the
        // item's stretch are taken into account.
        const auto candidate = sourceTimeOf (quartersToSeconds (view->tempoEntries, position));
        const auto distance = std::abs (candidate - t);

        if (distance < bestDistance)
        {
            best = candidate;
            bestDistance = distance;
        }
    }

    return best;
}

//==============================================================================
// Hit tests.

const NoteRecord* TimelineCanvas::noteAt (juce::Point<float> p) const noexcept
{
    if (view == nullptr)
        return nullptr;

    const auto g = geometry();

    if (! (p.x >= g.left && p.x < g.left + g.plotWidth && p.y >= g.laneTop && p.y < g.laneBottom))
        return nullptr;

    const auto& notes = view->record.notes;

    // Searches backwards, so that of two overlapping notes the later one in the list is hit.
    for (auto n = notes.rbegin(); n != notes.rend(); ++n)
    {
        const auto r = noteBounds (*n, true);

        // The target is 2 pixels larger at the sides and 3 above and below, so a note drawn 3
        // pixels wide can be caught across 7.
        if (p.x >= r.getX() - 2.0f && p.y >= r.getY() - 3.0f && p.x < r.getX() - 2.0f + std::max (r.getWidth() + 4.0f, 0.0f)
            && p.y < r.getY() - 3.0f + std::max (r.getHeight() + 6.0f, 0.0f))
            return &*n;
    }

    return nullptr;
}

// Picks the anchor nearest in x, less than 9 pixels away; the height does not matter inside the
// plot. The alignment offset is added as in noteBounds(), so anchors line up with the edited
// notes.
const AnchorRecord* TimelineCanvas::anchorAt (juce::Point<float> p) const noexcept
{
    if (view == nullptr || ! plotBounds().contains (p))
        return nullptr;

    const auto offset = alignmentOffsetSeconds();
    const AnchorRecord* best = nullptr;
    auto bestDistance = 9.0f;

    for (const auto& a : view->record.anchors)
    {
        const auto distance = std::abs (timeToX (offset + a.modified) - p.x);

        if (distance < bestDistance)
        {
            best = &a;
            bestDistance = distance;
        }
    }

    return best;
}

// Returns an index into the preview's proposals, or -1. The pointer may be near either end of the
// arrow, within 11 pixels.
int TimelineCanvas::proposalAt (juce::Point<float> p) const noexcept
{
    if (view == nullptr || ! plotBounds().contains (p))
        return -1;

    const auto offset = alignmentOffsetSeconds();
    const auto& proposals = view->preview.proposals;
    auto best = -1;
    auto bestDistance = 11.0f;

    for (size_t i = 0; i < proposals.size(); ++i)
    {
        const auto& proposal = proposals[i];
        auto distance = std::abs (timeToX (offset + proposal.targetTime) - p.x);

        // A proposal without a correspondence or a guide has no reference position to hit, so its
        // target alone counts.
        if (proposal.status != ProposalStatus::noCorrespondence && proposal.status != ProposalStatus::guideUnavailable)
            distance = std::min (distance, std::abs (timeToX (offset + proposal.referenceTime) - p.x));

        if (distance < bestDistance)
        {
            best = (int) i;
            bestDistance = distance;
        }
    }

    return best;
}

bool TimelineCanvas::isNoteSelected (int64_t noteId) const noexcept
{
    return std::find (selection.begin(), selection.end(), noteId) != selection.end();
}

void TimelineCanvas::notifySelectionChanged()
{
    repaint();

    // Calling an empty std::function throws, so the callback is tested first.
    if (onSelectionChanged)
        onSelectionChanged();
}

//==============================================================================
// Labels.

juce::String TimelineCanvas::formatBarBeat (const std::vector<BarSignature>& signatures, double x)
{
    // Takes a position in quarter notes and gives bar and beat, both counted from 1. Signatures
    // must be sorted by position. Without any, it shows the running quarter: 3 becomes q4.
    if (! std::isfinite (x))
        return {};

    if (signatures.empty())
        return "q" + Frame::numberText (x + 1.0, 0);

    double bars = 1.0;
    size_t current = 0;

    // Adds up the bars of each earlier signature. With 4/4 at 0 and 3/4 at 8, two bars have
    // passed, so the change starts bar 3; position 12 is then 4 quarters further on and reads 4.2.
    for (size_t i = 1; i < signatures.size() && signatures[i].position <= x; ++i)
    {
        const auto& previous = signatures[i - 1];
        const auto previousBar = std::max ((double) previous.numerator * 4.0 / std::max (previous.denominator, 1), 0.125);
        // A signature change starts a new bar, so a partly filled bar counts as a full one. The
        // small subtraction keeps a rounding error from adding another.
        bars += std::ceil ((signatures[i].position - previous.position) / previousBar - 1e-8);
        current = i;
    }

    const auto& s = signatures[current];
    const auto denominator = s.denominator < 2 ? 1 : s.denominator;
    const auto beat = 4.0 / denominator;
    const auto bar = std::max ((double) s.numerator * beat, beat);
    // The small additions let a position that falls a hair short of a bar or beat line read as
    // that line.
    const auto e = std::floor ((x - s.position) / bar + 1e-8);
    const auto f = std::floor ((x - s.position - e * bar) / beat + 1e-6);

    if (! std::isfinite (bars + e) || ! std::isfinite (f))
        return {};

    return juce::String ((juce::int64) (bars + e)) + "." + juce::String ((juce::int64) (f + 1.0));
}

juce::String TimelineCanvas::noteLabel (int n)
{
    static const char* const names[] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
    // Rounding down and the wrapped remainder keep negative numbers right: 60 gives C4, 0 gives
    // C-1 and -1 gives B-2.
    const auto octave = (int) std::floor (n / 12.0) - 1;
    const auto pitchClass = ((n % 12) + 12) % 12;
    return juce::String (names[pitchClass]) + juce::String (octave);
}

} // namespace Chronotone
