/*
 * Turns button clicks, menu choices, typed numbers and canvas gestures into calls on the
 * processor. A typical edit changes the processor first and then calls refresh(), which fetches a
 * new snapshot and rewrites the controls from it, so the controls follow the processor's state and
 * do not hold their own. While that rewrite runs, the refreshing flag is up, and several handlers
 * return early on it. Typed fields commit by comparing their text with the text last shown, kept
 * in fieldTexts. A canvas drag instead sends a run of uncommitted changes between beginEdit and
 * endEdit.
 */
#include "Editor.h"

#include "chronotone/model/RecordMaths.h"
#include "chronotone/plugin/Processor.h"
#include "frame/NumberText.h"

#include <algorithm>
#include <cmath>

namespace Chronotone
{

// Wires the callbacks once. The lambdas capture this and read view, mode and the canvas selection
// at the time of the click, so they work on the current snapshot and not on the one present at
// set-up.
void Editor::installHandlers()
{
    bypassToggle.setTooltip ("Manually bypass this instance's assigned track regions, independently of the selected edit Target. "
                             "This ARA control does not support automation envelopes.");
    bypassToggle.onClick = [this] { processorRef.setBypass (bypassToggle.getToggleState()); };
    detailsButton.onClick = [this] { toggleDetails(); };

    presetCombo.onChange = [this]
    {
        const auto id = presetCombo.getSelectedId();

        // A combo box reports id 0 when nothing is selected. Real entries start at 1, which is why
        // the preset index passed on below is id - 1: entry 1 applies preset 0.
        if (refreshing || id <= 0)
            return;

        // Mode 0 is the pitch tab and mode 1 the timing tab, as set by the two tab buttons, so one
        // menu serves both preset lists.
        if (mode == 0)
            processorRef.applyPitchPreset (id - 1);
        else
            processorRef.applyAlignmentPreset (id - 1);

        refresh();
    };

    pitchTab.onClick = [this] { setMode (0); };
    timingTab.onClick = [this] { setMode (1); };

    analyzeButton.setTooltip ("Analyze every item on the selected track off the audio thread. Creates timing markers at detected note starts. "
                              "Grid alignment uses the current Timing Strength automatically.");
    analyzeButton.onClick = [this] { processorRef.analyseTrack (false); refresh(); };
    reanalyzeButton.setTooltip ("Replace analysis while retaining manual edits by source coordinates; conflicts remain visible.");
    reanalyzeButton.onClick = [this] { processorRef.analyseTrack (true); refresh(); };
    undoButton.onClick = [this] { processorRef.undo(); refresh(); };
    redoButton.onClick = [this] { processorRef.redo(); refresh(); };

    recordToggle.setTooltip ("Record the selected MIDI or Sidechain timing Guide while transport plays. Sidechain uses input 3/4 only, never Main. "
                             "Re-record after upstream changes.");
    recordToggle.onClick = [this]
    {
        if (refreshing)
            return;

        processorRef.setGuideRecording (recordToggle.getToggleState());
        refresh();
    };

    compareToggle.setTooltip ("Audition the original host-bound source; temporary audition is not saved as an edit.");
    compareToggle.onClick = [this] { processorRef.setCompareOriginal (compareToggle.getToggleState()); };

    targetCombo.setTooltip ("Choose a whole target track. Analyze and timing preview/apply cover all its items; click an item in the overview for detailed edits.");
    targetCombo.onChange = [this] { chooseTargetTrack(); };
    guideCombo.setTooltip ("Another track with Chronotone in the shared ARA document. All its items and final prepared timing edits serve as the reference. "
                           "Self-reference is excluded.");
    guideCombo.onChange = [this] { chooseGuideTrack(); };
    clearGuideButton.setTooltip ("Clear the selected captured-guide scope with undo. Accepted timing anchors remain independent.");
    clearGuideButton.onClick = [this] { processorRef.clearGuide(); refresh(); };

    setUpField (fields[noteCentsField], "Intentional note offset in cents, independent of automatic Correction Strength. Numeric range -1200 to +1200. "
                                        "Use octave buttons for larger explicit moves.");
    setUpField (fields[noteStartField], "Selected note start on the host timeline in seconds. Commits a timing anchor at the original note start; "
                                        "does not trim the source.");
    setUpField (fields[noteEndField], "Selected note end on the host timeline in seconds. Commits a timing anchor at the original note end; "
                                      "does not truncate audio.");
    setUpField (fields[anchorTimeField], "Selected anchor's output position on the host timeline in seconds. Locked anchors cannot move.");

    // Relies on the note field indices being consecutive from noteCentsField to noteEndField; a
    // new index placed between them would get this handler too. Return and loss of focus share one
    // commit. After Return, the later focus loss finds the text already recorded in fieldTexts and
    // does nothing.
    for (int k = noteCentsField; k <= noteEndField; ++k)
        fields[(size_t) k].onReturnKey = fields[(size_t) k].onFocusLost = [this, k] { commitTextField (k); };

    fields[anchorTimeField].onReturnKey = fields[anchorTimeField].onFocusLost = [this] { commitAnchorField(); };

    lockAnchorToggle.onClick = [this]
    {
        if (refreshing)
            return;

        processorRef.setAnchorLocked (canvas.getSelectedAnchorId(), lockAnchorToggle.getToggleState());
        refresh();
    };
    deleteAnchorButton.onClick = [this] { processorRef.deleteAnchor (canvas.getSelectedAnchorId()); refresh(); };

    // A NaN anchor makes zoomAround use the centre of the visible range. The two factors are
    // inverses: a 6 s span grows to 9 s with 2/3 and shrinks back to 6 s with 1.5, unless the
    // range limits step in.
    zoomOutButton.onClick = [this] { canvas.zoomAround (2.0 / 3.0, std::nan ("")); };
    zoomInButton.onClick = [this] { canvas.zoomAround (1.5, std::nan ("")); };
    fitButton.onClick = [this] { canvas.fitToItem(); };
    panLeftButton.onClick = [this]
    {
        // Moves both ends by the same quarter span, so the zoom is kept: 2 to 6 s becomes 1 to 5
        // s. setVisibleRange stops the movement near the ends of the item.
        const auto quarter = canvas.getVisibleSpan() / 4.0;
        canvas.setVisibleRange (canvas.getVisibleStart() - quarter, canvas.getVisibleEnd() - quarter);
    };
    panRightButton.onClick = [this]
    {
        const auto quarter = canvas.getVisibleSpan() / 4.0;
        canvas.setVisibleRange (canvas.getVisibleStart() + quarter, canvas.getVisibleEnd() + quarter);
    };

    snapToggle.setTooltip ("Snap manual marker placement to the host beat Grid. Grid alignment follows Timing Strength even when this placement option is off.");
    snapToggle.onClick = [this] { canvas.setSnapToGrid (snapToggle.getToggleState()); };

    addAnchorButton.onClick = [this]
    {
        // addAnchorAtCursor reads view without testing it, so this check has to come first.
        if (view == nullptr)
            return;

        addAnchorAtCursor();
        refresh();
    };

    previewButton.setTooltip ("Preview whole-track alignment to another ARA track, MIDI or recorded sidechain, then Apply. "
                              "Grid updates markers and audio automatically without Preview/Apply.");
    previewButton.onClick = [this] { processorRef.previewTrackAlignment(); refresh(); };
    applyButton.setTooltip ("Apply accepted preview matches as editable timing anchors. Strength starts at zero.");
    applyButton.onClick = [this] { processorRef.applyTrackAlignment(); refresh(); };

    rejectMatchToggle.onClick = [this]
    {
        // A negative index means that no proposal is selected.
        if (refreshing || canvas.getSelectedProposal() < 0)
            return;

        processorRef.setProposalRejected (canvas.getSelectedProposal(), rejectMatchToggle.getToggleState());
        refresh();
    };

    splitButton.onClick = [this]
    {
        if (view == nullptr || canvas.getSelection().empty())
            return;

        // With several notes selected, the split applies to the first one in the selection.
        const auto* note = findNote (canvas.getSelection().front());

        if (note == nullptr)
            return;

        const auto cursor = canvas.getCursorTime();
        // The cursor counts when it lies strictly inside the note; otherwise the note is halved,
        // since a cut on an edge would leave an empty part. For a note from 2.0 to 3.0, a cursor
        // at 2.4 splits at 2.4, while a cursor at 3.0 splits at 2.5.
        const auto at = (note->start < cursor && cursor < note->end) ? cursor : (note->start + note->end) / 2.0;
        processorRef.splitNote (note->id, at);
        refresh();
    };

    mergeButton.onClick = [this] { processorRef.mergeNotes (canvas.getSelection()); refresh(); };
    octaveDownButton.onClick = [this] { moveSelectedNotesByOctave (-12); };
    octaveUpButton.onClick = [this] { moveSelectedNotesByOctave (12); };
    resetEditsButton.onClick = [this] { processorRef.resetNoteEdits (canvas.getSelection()); refresh(); };

    resetForSourceButton.setTooltip ("Accept this changed source and reset its suspended manual note and timing edits. "
                                     "Fresh original-source analysis will replace them.");
    resetForSourceButton.onClick = [this] { processorRef.resetForSource(); refresh(); };

    // The canvas's edits; a drag sends its changes uncommitted and refreshes once at its end.
    canvas.onSelectionChanged = [this] { updateInspector(); };
    canvas.onSelectProposal = [this] (int) { updateInspector(); };
    // Opens the bracket that onEndEdit closes. While dragging is set, the two move callbacks below
    // pass false as their commit argument and skip refresh().
    canvas.onBeginEdit = [this]
    {
        dragging = true;
        processorRef.beginEdit (mode == 1 ? "Move timing anchor" : "Move selected notes");
    };
    canvas.onSetNoteOffset = [this] (int64_t noteId, double cents)
    {
        // Outside a drag, a single offset change is committed at once and followed by a refresh.
        processorRef.setNoteOffset (noteId, cents, ! dragging);

        if (! dragging)
            refresh();
    };
    canvas.onMoveAnchor = [this] (int64_t anchorId, double outputTime)
    {
        processorRef.moveAnchor (anchorId, outputTime, ! dragging);

        if (! dragging)
            refresh();
    };
    // Clearing dragging matters as much as endEdit: if it stayed set, later single moves from the
    // canvas would go out uncommitted and without a refresh.
    canvas.onEndEdit = [this]
    {
        processorRef.endEdit();
        dragging = false;
        refresh();
    };
    canvas.onSplitNote = [this] (int64_t noteId, double sourceTime) { processorRef.splitNote (noteId, sourceTime); refresh(); };
    canvas.onAddAnchor = [this] (double sourceTime, double outputTime) { processorRef.addAnchor (sourceTime, outputTime); refresh(); };
    canvas.onDeleteAnchor = [this] (int64_t anchorId) { processorRef.deleteAnchor (anchorId); refresh(); };

    overview.onItemSelected = [this] (uint64_t region) { processorRef.selectItem ((int64_t) region); refresh(); };
}


// Canvas and details view share one switch, so one is visible when the other is not. The button
// names the view that the next click leads to. The flag must flip before refresh(), which fills in
// the diagnostic text when detailsShown is set.
void Editor::toggleDetails()
{
    detailsShown = ! detailsShown;
    canvas.setVisible (! detailsShown);
    detailsView.setVisible (detailsShown);
    detailsButton.setButtonText (detailsShown ? "Editor" : "Details");
    refresh();
}

// Menu id k stands for targetTrackIds[k - 1]; refresh() fills the menu and the list together to
// keep that true. The stored key is that of the first item found on the track, and selecting this
// item selects the track.
void Editor::chooseTargetTrack()
{
    const auto id = targetCombo.getSelectedId();

    if (refreshing || id <= 0 || id > (int) targetTrackIds.size())
        return;

    // Auditioning the original and a running recording belong to the old target.
    processorRef.setCompareOriginal (false);
    // Updates the button silently, because its onClick would call setCompareOriginal a second
    // time.
    compareToggle.setToggleState (false, juce::dontSendNotification);

    if (view != nullptr && view->recording)
        processorRef.setGuideRecording (false);

    processorRef.selectItem ((int64_t) targetTrackIds[(size_t) id - 1]);
    refresh();
}

// Id 1 is the entry for no guide, and track entries start at 2, so id 3 means guideTrackIds[1].
// Ids below 2 clear the guide by passing 0. An id past the end of the list changes nothing.
void Editor::chooseGuideTrack()
{
    if (refreshing)
        return;

    const auto id = guideCombo.getSelectedId();

    if (id < 2)
        processorRef.setGuideTrack (0);
    else if (id - 2 < (int) guideTrackIds.size())
        processorRef.setGuideTrack ((int64_t) guideTrackIds[(size_t) id - 2]);
    else
        return;

    refresh();
}

//==============================================================================
void Editor::commitTextField (int kind)
{
    // Commits one of the three note fields to the first selected note. The note is looked up by id
    // in the current snapshot, so a selection that no longer matches a note ends here.
    if (refreshing || view == nullptr || canvas.getSelection().empty())
        return;

    const auto* note = findNote (canvas.getSelection().front());

    if (note == nullptr)
        return;

    auto& field = fields[(size_t) kind];
    const auto text = field.getText();

    // Visiting a field without changing what it shows commits nothing.
    if (text == fieldTexts[(size_t) kind])
        return;

    const auto value = text.getDoubleValue();

    if (! std::isfinite (value))
        return;

    // Recorded before refresh() so that the same text is not committed twice. The focused field
    // keeps what was typed: 5000 cents stays on screen although 1200 was sent, and a refresh after
    // the focus has left shows the stored value.
    fieldTexts[(size_t) kind] = text;

    // The cents field sets the offset directly. The two time fields instead pin the note's
    // original source start or end to a new output time, so the typed host time must first be
    // converted with outputTimeOf.
    if (kind == noteCentsField)
        processorRef.setNoteOffset (note->id, std::clamp (value, -1200.0, 1200.0), true);
    else
        processorRef.addAnchor (kind == noteStartField ? note->start : note->end, outputTimeOf (*view, value));

    refresh();
}

// Works like commitTextField, but on the selected anchor: its source position stays and its output
// time moves. The final true commits the move at once, unlike the moves sent during a drag.
void Editor::commitAnchorField()
{
    if (refreshing || view == nullptr)
        return;

    const auto* anchor = findAnchor (canvas.getSelectedAnchorId());

    if (anchor == nullptr)
        return;

    const auto text = fields[anchorTimeField].getText();

    if (text == fieldTexts[anchorTimeField])
        return;

    const auto value = text.getDoubleValue();

    if (! std::isfinite (value))
        return;

    fieldTexts[anchorTimeField] = text;
    processorRef.moveAnchor (anchor->id, outputTimeOf (*view, value), true);
    refresh();
}

// Shifts each selected note by 100 cents per semitone from its own offset, as one bracketed edit.
// An offset of 50 becomes 1250 after an octave up. The limit here is 3600 cents either way, wider
// than the 1200 of the typed field, so 3000 plus 1200 ends at 3600.
void Editor::moveSelectedNotesByOctave (int semitones)
{
    if (view == nullptr)
        return;

    // Hold the snapshot: the edits below do not replace it, but keep the notes alive regardless.
    const auto snapshot = view;
    processorRef.beginEdit ("Move selected notes by octave");

    // New offsets are computed from the held snapshot, so an edit made earlier in the loop does
    // not feed into a later one. Selected ids without a note in the snapshot are skipped.
    for (const auto id : canvas.getSelection())
        for (const auto& note : snapshot->record.notes)
            if (note.id == id)
                processorRef.setNoteOffset (id, std::clamp (note.offset + 100.0 * semitones, -3600.0, 3600.0), false);

    processorRef.endEdit();
    refresh();
}

// Needs a non-null view. The new anchor ties the cursor's source time to the output time the
// current map already gives it, so adding it does not move that point; a later drag does.
void Editor::addAnchorAtCursor()
{
    const auto& item = view->selectedItem;
    juce::String error;
    const auto map = buildWarpMap (view->record, sourceLength (item.modificationStart + item.modificationDuration), item.sampleRate, error);
    const auto cursor = canvas.getCursorTime();
    processorRef.addAnchor (cursor, map.sourceToOutput (cursor));
}

// Leaves a field alone while the user is typing in it, since a refresh would otherwise wipe out
// the input.
void Editor::setTextIfNotFocused (int field, double value, int decimals)
{
    auto& editor = fields[(size_t) field];

    if (editor.hasKeyboardFocus (true))
        return;

    // The shown text may carry fewer digits than the value. Keeping this exact text lets the
    // commit methods compare text with text, so merely visiting a field does not write the
    // shortened number back.
    const auto text = Frame::numberText (value, decimals);
    editor.setText (text, juce::dontSendNotification);
    fieldTexts[(size_t) field] = text;
}

} // namespace Chronotone
