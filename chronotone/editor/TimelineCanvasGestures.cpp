/*
 * Turns mouse and keyboard input into view changes, selection changes and edit requests. A press
 * picks a draft kind from the buttons, the mode and what lies under the pointer; dragging changes
 * only that draft or the visible range, and the release reports a pitch or anchor change through
 * the callbacks. The record in the View is never written here, so a finished edit shows up only
 * with a later snapshot. Because a callback may replace that snapshot, pointers into it must not
 * be used after one has run.
 */
#include "TimelineCanvas.h"

#include "chronotone/model/RegionSettings.h"

#include <algorithm>
#include <cmath>

namespace Chronotone
{

namespace
{
    // Limits an offset to one octave either way, but opens a side to 3600 cents when the note
    // already started beyond it. A note starting at 1500 may range over -1200 to 3600, so touching
    // it doesn't pull it back to 1200.
    double clampDraftCents (double cents, double startOffset) noexcept
    {
        const auto lo = startOffset < -1200.0 ? -3600.0 : -1200.0;
        const auto hi = startOffset > 1200.0 ? 3600.0 : 1200.0;
        return juce::jlimit (lo, hi, cents);
    }
}

void TimelineCanvas::updateCursorTime (juce::Point<float> p) noexcept
{
    // The pointer gives a canvas time; taking off the alignment offset yields the warp map's
    // output time, which is then mapped back to source seconds.
    if (view != nullptr)
        cursorTime = warpMap.outputToSource (xToTime (p.x) - alignmentOffsetSeconds());
}

void TimelineCanvas::mouseDown (const juce::MouseEvent& e)
{
    grabKeyboardFocus();
    cancelDraft();
    mouseDownPosition = e.position;

    if (view == nullptr)
        return;

    updateCursorTime (e.position);
    const auto& mods = e.mods;

    // Tested before the mode branches, so a shift-click pans in both modes and never selects or
    // adds anything.
    if (mods.isMiddleButtonDown() || (mods.isShiftDown() && mods.isLeftButtonDown()))
    {
        draftKind = panDraft;
        panStart = visibleStart;
        return;
    }

    if (mode == timingMode && mods.isRightButtonDown())
    {
        if (const auto* anchor = anchorAt (e.position); anchor != nullptr && ! anchor->locked && onDeleteAnchor)
        {
            // The id is copied because the callback may release the snapshot that the anchor
            // points into.
            const auto id = anchor->id;
            selectedAnchorId = 0;
            onDeleteAnchor (id);
        }

        return;
    }

    if (mode == timingMode && mods.isLeftButtonDown())
    {
        if (const auto* anchor = anchorAt (e.position))
        {
            // Copied before notifySelectionChanged, whose listener may swap the snapshot and leave
            // the anchor pointer dangling.
            const auto id = anchor->id;
            const auto locked = anchor->locked;
            const auto modified = anchor->modified;
            selectedAnchorId = id;
            selectedProposal = -1;
            notifySelectionChanged();

            if (locked || view == nullptr)
                return;

            draftKind = anchorDraft;
            draftTargetId = id;
            draftAnchorTime = startAnchorTime = modified;
            return;
        }

        selectedAnchorId = 0;
        selectedProposal = proposalAt (e.position);

        if (selectedProposal < 0 || alignmentReference() == 2)
        {
            // The click count keeps the second press of a double-click from adding another anchor.
            if (plotBounds().contains (e.position) && onAddAnchor && e.getNumberOfClicks() == 1)
            {
                const auto output = snapTime (xToTime (e.position.x)) - alignmentOffsetSeconds();
                // The source time comes from the current warp map, so the new anchor starts on the
                // existing curve.
                onAddAnchor (warpMap.outputToSource (output), output);
            }
        }
        else if (onSelectProposal)
        {
            onSelectProposal (selectedProposal);
        }

        notifySelectionChanged();
        return;
    }

    if (mode == pitchMode && mods.isLeftButtonDown())
    {
        const auto* note = noteAt (e.position);

        if (note == nullptr)
        {
            if (! mods.isCommandDown())
            {
                selection.clear();
                notifySelectionChanged();
            }

            return;
        }

        const auto id = note->id;

        if (mods.isCommandDown())
        {
            if (const auto found = std::find (selection.begin(), selection.end(), id); found != selection.end())
                selection.erase (found);
            else
                selection.push_back (id);

            notifySelectionChanged();
            return;
        }

        // Pressing a note that is already selected keeps the whole selection, which lets several
        // notes be dragged together.
        if (! isNoteSelected (id))
            selection = { id };

        selectedAnchorId = 0;
        selectedProposal = -1;
        notifySelectionChanged();

        // The callback may have brought another snapshot: take the note from the current one.
        if (view == nullptr)
            return;

        const auto& notes = view->record.notes;
        const auto dragged = std::find_if (notes.begin(), notes.end(), [id] (const NoteRecord& n) { return n.id == id; });

        if (dragged == notes.end())
            return;

        draftKind = pitchDraft;
        draftTargetId = id;
        draftCents = startCents = dragged->offset;
        draftNotes.clear();

        // Each selected note keeps its own starting offset, since the drag applies one common
        // change to them all.
        for (const auto& n : notes)
            if (isNoteSelected (n.id))
                draftNotes.push_back ({ n.id, n.offset });
    }
}

void TimelineCanvas::mouseDrag (const juce::MouseEvent& e)
{
    if (view == nullptr || draftKind == noDraft)
        return;

    if (draftKind == pitchDraft)
    {
        const auto lane = pitchLaneBounds();
        const auto h = std::max (lane.getHeight(), 1.0f);
        // Upward movement is positive. With a 280 px lane showing pitches 48 to 76, a semitone is
        // 10 px: 24 px up is 240 cents, rounded to 200, or kept at 240 with Alt. The step is
        // relative, so a note starting at 30 goes to 230.
        const auto d = (double) (mouseDownPosition.y - e.position.y) / h * ((double) pitchHigh - pitchLow) * 100.0;
        const auto step = e.mods.isAltDown() ? std::round (d) : std::round (d / 100.0) * 100.0;

        if (std::isfinite (step))
            draftCents = clampDraftCents (startCents + step, startCents);
    }
    else if (draftKind == anchorDraft)
    {
        // Snapping works on canvas time, so the offset is removed only afterwards.
        const auto t = snapTime (xToTime (e.position.x)) - alignmentOffsetSeconds();

        if (std::isfinite (t))
            draftAnchorTime = t < 0.0 ? 0.0 : std::min (t, itemLength());
    }
    else if (draftKind == panDraft)
    {
        const auto span = visibleEnd - visibleStart;
        // Measured from the press and not from the previous event, so limits or rounding don't add
        // up during the drag. With 5 s across 1000 px, dragging 100 px right starts the view 0.5 s
        // earlier.
        const auto s = (double) (mouseDownPosition.x - e.position.x) / std::max (plotBounds().getWidth(), 1.0f) * span + panStart;
        setVisibleRange (s, s + span);
        return;
    }

    repaint();
}

void TimelineCanvas::mouseUp (const juce::MouseEvent&)
{
    // Callbacks may bring a new snapshot (and end the draft): report from copies.
    const auto kind = draftKind;
    const auto notes = std::move (draftNotes);
    const auto centsMoved = draftCents - startCents;
    const auto anchorId = draftTargetId;
    const auto anchorTime = draftAnchorTime;
    const auto anchorMoved = draftAnchorTime - startAnchorTime;

    // A plain click leaves the offset unchanged and so opens no edit.
    if (kind == pitchDraft && onSetNoteOffset && std::abs (centsMoved) > 0.001)
    {
        if (onBeginEdit)
            onBeginEdit();

        // The common change is limited per note: with +300, notes starting at 0, 1000 and 1500 end
        // at 300, 1200 and 1800.
        for (const auto& n : notes)
            if (onSetNoteOffset)
                onSetNoteOffset (n.noteId, clampDraftCents (n.startCents + centsMoved, n.startCents));

        if (onEndEdit)
            onEndEdit();
    }
    else if (kind == anchorDraft && onMoveAnchor && std::abs (anchorMoved) > 1e-9)
    {
        if (onBeginEdit)
            onBeginEdit();

        onMoveAnchor (anchorId, anchorTime);

        if (onEndEdit)
            onEndEdit();
    }

    cancelDraft();
    repaint();
}

void TimelineCanvas::mouseDoubleClick (const juce::MouseEvent& e)
{
    if (view == nullptr || mode != pitchMode || ! plotBounds().contains (e.position))
        return;

    // A miss keeps the selection, yet the new cursor time is still announced below.
    if (const auto* note = noteAt (e.position))
        selection = { note->id };

    updateCursorTime (e.position);
    notifySelectionChanged();
}

void TimelineCanvas::mouseMove (const juce::MouseEvent& e)
{
    if (view == nullptr)
        return;

    updateCursorTime (e.position);

    if (mode == pitchMode)
    {
        setMouseCursor (noteAt (e.position) != nullptr ? juce::MouseCursor::UpDownResizeCursor : juce::MouseCursor::NormalCursor);
    }
    else if (const auto* anchor = anchorAt (e.position))
    {
        // Matches mouseDown, which starts no drag on a locked anchor.
        setMouseCursor (anchor->locked ? juce::MouseCursor::NormalCursor : juce::MouseCursor::LeftRightResizeCursor);
    }
    else
    {
        setMouseCursor (juce::MouseCursor::CrosshairCursor);
    }
}

void TimelineCanvas::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    const auto dx = (double) wheel.deltaX;
    const auto dy = (double) wheel.deltaY;

    if (e.mods.isShiftDown() || std::abs (dx) > std::abs (dy))
    {
        // Both axes are summed, so a shifted wheel pans whichever axis carries the movement. A
        // delta of 1 shifts the view by a quarter of its span.
        const auto c = -(dx + dy) * (visibleEnd - visibleStart) * 0.25;
        setVisibleRange (visibleStart + c, visibleEnd + c);
    }
    else
    {
        // The exponential makes equal opposite movements cancel out, unless a range limit steps
        // in; a delta of 0.5 zooms in about twofold.
        zoomAround (std::exp (1.4 * dy), xToTime (e.position.x));
    }
}

bool TimelineCanvas::keyPressed (const juce::KeyPress& key)
{
    if (key == juce::KeyPress::escapeKey)
    {
        // Without a draft, Escape is left unhandled for other components.
        if (draftKind == noDraft)
            return false;

        cancelDraft();
        repaint();
        return true;
    }

    const auto mods = key.getModifiers();

    // Shift is let through because many keyboard layouts need it to type a plus.
    if (mods.isCommandDown() || mods.isCtrlDown() || mods.isAltDown())
        return false;

    const auto c = key.getTextCharacter();
    const auto code = key.getKeyCode();
    const auto span = visibleEnd - visibleStart;

    if (c == '+' || c == '=' || code == '+' || code == '=')
    {
        zoomAround (1.3, std::numeric_limits<double>::quiet_NaN());
        return true;
    }

    if (c == '-' || code == '-')
    {
        zoomAround (1.0 / 1.3, std::numeric_limits<double>::quiet_NaN());
        return true;
    }

    if (c == 'f' || c == 'F' || code == 'F' || code == 'f')
    {
        fitToItem();
        return true;
    }

    if (code == juce::KeyPress::leftKey)
    {
        setVisibleRange (visibleStart - 0.1 * span, visibleEnd - 0.1 * span);
        return true;
    }

    if (code == juce::KeyPress::rightKey)
    {
        setVisibleRange (visibleStart + 0.1 * span, visibleEnd + 0.1 * span);
        return true;
    }

    if (c == 's' || c == 'S' || code == 'S' || code == 's')
    {
        if (mode != pitchMode || selection.size() != 1 || ! onSplitNote || view == nullptr)
            return false;

        const auto id = selection.front();
        const auto& notes = view->record.notes;

        // The selection holds bare ids, so the note must still exist in the current snapshot
        // before a split is requested.
        if (std::none_of (notes.begin(), notes.end(), [id] (const NoteRecord& n) { return n.id == id; }))
            return false;

        // Mouse movement keeps cursorTime in source seconds, so the split follows the pointer even
        // though a key triggers it.
        onSplitNote (id, cursorTime);
        return true;
    }

    return false;
}

} // namespace Chronotone
