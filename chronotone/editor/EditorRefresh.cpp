/*
 * Brings the editor's controls in line with the processor's latest snapshot. refresh() fetches the
 * view, passes it to the canvas and the overview, rebuilds the track menus if their content
 * changed, and then sets buttons and status texts. It ends with updateInspector(), which also runs
 * alone when the canvas selection changes. The canvas must get the new view first, because it
 * drops selected notes that no longer exist and the inspector reads that selection. The refreshing
 * flag stays up throughout, so that handlers guarded by it do not take these writes for user
 * input.
 */
#include "Editor.h"

#include "chronotone/model/RecordMaths.h"
#include "chronotone/plugin/Processor.h"
#include "frame/NumberText.h"

#include <algorithm>
#include <cmath>

namespace Chronotone
{

namespace
{
    const juce::String anchorGuideText { "\nAnalyze creates note-start markers.\nLeft-click adds; right-click deletes; drag moves.\n"
                                         "Timing Strength moves markers toward the nearest grid.\nWait for Ready, then play to review." };
    const juce::String coverageSuffix { ". Re-record after upstream guide edits. Sidechain: route the Guide track to input 3/4, then record during playback." };
    const juce::String noSelectionText { "Select a note, anchor or alignment arrow. Ctrl-click notes for multiple selection." };
    const juce::String noNoteInspectorText { "Select a note to inspect its pitch and source coordinates.\n\nDrag vertically to move pitch. "
                                             "Hold Alt for fine cents. Ctrl-click selects multiple notes.\n\nSplit at the cursor or merge selected notes." };

    /** Two items lie on one track: the same region sequence when both have one, else equal track names. */
    bool sameTrack (const TrackItem& a, const TrackItem& b) noexcept
    {
        // Two tracks with the same name stay separate as long as both items carry a region
        // sequence. Names decide as soon as one of the two has none.
        if (a.regionSequence != nullptr && b.regionSequence != nullptr)
            return a.regionSequence == b.regionSequence;

        return a.trackName == b.trackName;
    }

    // The result points into the snapshot's item list, so it is valid while that snapshot is held.
    // It is null when the region has left the document.
    const TrackItem* findItem (const View& snapshot, uint64_t region) noexcept
    {
        for (const auto& item : snapshot.items)
            if (item.regionKey() == region)
                return &item;

        return nullptr;
    }
}

// Can be called after any edit; without a view it falls back to disabled buttons and a fixed
// status. During an offline render it leaves the controls as they are.
void Editor::refresh()
{
    if (processorRef.isNonRealtime())
        return;

    // Raised after the early return above, which would otherwise leave it set and block the
    // guarded handlers for good.
    refreshing = true;
    bypassToggle.setToggleState (processorRef.isBypassed(), juce::dontSendNotification);
    view = processorRef.getView();

    canvas.refresh (view, mode != 0 ? TimelineCanvas::timingMode : TimelineCanvas::pitchMode, processorRef.getHostSeconds());
    overview.setView (view);

    const auto hasItems = view != nullptr && view->hasItems();

    for (auto* c : std::initializer_list<juce::Component*> { &targetCombo, &guideCombo, &analyzeButton, &reanalyzeButton, &recordToggle,
                                                             &clearGuideButton, &addAnchorButton, &compareToggle })
        c->setEnabled (hasItems);

    // The setting is a choice index stored as a float, so 2.5 separates choice 2, the grid, from
    // choice 3, the sidechain. The MIDI channel menu is of no use for the sidechain.
    const auto reference = recordSetting (RegionRow::alignReference);
    midiChannelCombo.setEnabled (hasItems && reference < 2.5f);

    if (view != nullptr)
    {
        const auto& snapshot = *view;
        const auto& selected = snapshot.selectedItem;

        // A text fingerprint of what the two menus show. Comparing it avoids clearing and
        // refilling them on each refresh when nothing has changed.
        juce::String signature;

        for (const auto& item : snapshot.items)
            signature << juce::String (item.regionKey()) << ":" << item.regionName << ":" << item.trackName << ";";

        // The selected track belongs in the fingerprint because the guide menu leaves it out:
        // picking another target changes that menu even though the items are the same.
        signature << juce::String ((uint64_t) reinterpret_cast<uintptr_t> (selected.regionSequence)) << selected.trackName;

        if (signature != trackSignature)
        {
            trackSignature = signature;
            targetTrackIds.clear();
            guideTrackIds.clear();
            targetCombo.clear (juce::dontSendNotification);
            guideCombo.clear (juce::dontSendNotification);
            guideCombo.addItem (noGuideTrackText, 1);
            // Holds one item for each track met so far. The first item of a track stands for it
            // and later ones are skipped, so three items on one track give one menu entry.
            std::vector<const TrackItem*> kept;

            for (const auto& item : snapshot.items)
            {
                if (std::any_of (kept.begin(), kept.end(), [&] (const TrackItem* k) { return sameTrack (*k, item); }))
                    continue;

                kept.push_back (&item);
                // The key goes in before the menu entry, so the new list size is the entry's id:
                // the first track gets id 1 at index 0.
                targetTrackIds.push_back (item.regionKey());
                targetCombo.addItem (item.trackName, (int) targetTrackIds.size());

                if (! sameTrack (item, selected))
                {
                    guideTrackIds.push_back (item.regionKey());
                    // Id 1 is taken by the entry for no guide, so ids run one higher than the list
                    // size: the first guide track gets id 2 at index 0. chooseGuideTrack subtracts
                    // 2 to undo this.
                    guideCombo.addItem (item.trackName + " / final ARA timing", (int) guideTrackIds.size() + 1);
                }
            }
        }

        // Finds the menu entry by track, since the selected item need not be the one whose key was
        // stored. Id 0 leaves the menu blank when no entry matches.
        int targetId = 0;

        for (size_t i = 0; i < targetTrackIds.size(); ++i)
            if (const auto* item = findItem (snapshot, targetTrackIds[i]); item != nullptr && sameTrack (*item, selected))
                targetId = (int) i + 1;

        targetCombo.setSelectedId (targetId, juce::dontSendNotification);

        int guideId = 1;

        if (snapshot.guideItem.region != nullptr)
        {
            // A guide is set, so the entry for no guide would be wrong. If its track is not in the
            // list, id 0 shows a blank menu.
            guideId = 0;

            for (size_t i = 0; i < guideTrackIds.size(); ++i)
                if (const auto* item = findItem (snapshot, guideTrackIds[i]); item != nullptr && sameTrack (*item, snapshot.guideItem))
                    guideId = (int) i + 2;
        }

        guideCombo.setSelectedId (guideId, juce::dontSendNotification);

        // The canvas recognises an item by its modification and source ids, so two regions that
        // share both look the same to it. This test uses the region key, and the null view below
        // forces the reset in that case as well.
        if (selected.regionKey() != lastSelectedItem)
        {
            lastSelectedItem = selected.regionKey();
            // Showing the canvas no item for a moment clears its selections and any draft.
            canvas.setView (nullptr);
            canvas.setView (view);
            canvas.fitToItem();
        }

        statusLine.setText (snapshot.offlineRenderFailed ? snapshot.status + " | Offline render unavailable: wait for Ready and render again"
                                                         : snapshot.status,
                            juce::dontSendNotification);

        undoButton.setEnabled (snapshot.canUndo);
        redoButton.setEnabled (snapshot.canRedo);

        // The snapshot can report a recording that belongs to another processor. The button lights
        // up in the editor whose own processor is recording.
        recordToggle.setToggleState (snapshot.recording && snapshot.recordingProcessor == static_cast<const void*> (&processorRef),
                                     juce::dontSendNotification);
        recordToggle.setButtonText (reference >= 2.5f ? "Record sidechain" : "Record MIDI");
        resetForSourceButton.setVisible (snapshot.record.conflict);

        // Choice 2 is the automatic grid, which has no preview and apply steps. For the other
        // choices, a preview needs a finished analysis, and applying needs a valid preview and a
        // render that is not outdated.
        const auto r = (int) reference;
        previewButton.setEnabled (r != 2 && hasItems && snapshot.analysis != nullptr && ! snapshot.analysing);
        applyButton.setEnabled (r != 2 && snapshot.preview.valid && ! snapshot.renderOutdated);

        if (r == 2)
        {
            alignmentStatus.setText ((snapshot.gridStatus.isNotEmpty() ? snapshot.gridStatus : juce::String ("Grid alignment is automatic.")) + anchorGuideText,
                                     juce::dontSendNotification);
        }
        else
        {
            // Fractions are shown as percentages and the offset, held in seconds, as milliseconds:
            // 0.0125 becomes 12.5 ms.
            alignmentStatus.setText ("Matches " + juce::String (snapshot.preview.matchedFraction * 100.0) + "%\nConfidence "
                                         + juce::String (snapshot.preview.meanConfidence * 100.0) + "%\nRecording offset "
                                         + Frame::numberText (snapshot.recordingOffset * 1000.0, 1) + " ms (confidence "
                                         + juce::String (snapshot.recordingOffsetConfidence * 100.0) + "%)\n" + snapshot.preview.status,
                                     juce::dontSendNotification);
        }

        const auto sidechain = reference >= 2.5f;
        const auto& guide = sidechain ? snapshot.sidechainGuide : snapshot.midiGuide;
        juce::String coverage;

        if (guide.coverage.empty())
        {
            coverage = sidechain ? "No recorded sidechain coverage" : "No recorded MIDI coverage";
        }
        else
        {
            // Coverage may consist of several intervals in any order, so the line shows their
            // outer limits: 4 to 8 s and 1 to 3 s are reported as 1 to 8 s, without the gap.
            auto first = guide.coverage.front().start;
            auto last = guide.coverage.front().end;

            for (const auto& interval : guide.coverage)
            {
                first = std::min (first, interval.start);
                last = std::max (last, interval.end);
            }

            coverage = "Guide snapshot " + juce::String ((int64_t) guide.noteSpans.size()) + " notes | " + Frame::numberText (first, 2) + "-"
                     + Frame::numberText (last, 2) + "s";
        }

        coverageLine.setText (coverage + coverageSuffix, juce::dontSendNotification);
    }
    else
    {
        statusLine.setText (noDocumentStatus, juce::dontSendNotification);

        for (auto* c : std::initializer_list<juce::Component*> { &undoButton, &redoButton, &previewButton, &applyButton })
            c->setEnabled (false);

        resetForSourceButton.setVisible (false);
    }

    // Runs before refreshing is cleared, because it writes fields and toggles too.
    updateInspector();

    if (detailsShown)
        detailsView.setText (processorRef.getDiagnosticText(), false);

    refreshing = false;
    // Marks just the top 54 pixels of the editor for repainting; the child components look after
    // their own areas.
    repaint (0, 0, getWidth(), 54);
}

// Shows the first selected note, even when several are selected, and the selected anchor. The code
// below reads view as soon as a note or an anchor was found, so findNote and findAnchor must
// return null when there is no view.
void Editor::updateInspector()
{
    const auto& selection = canvas.getSelection();
    const auto* note = selection.empty() ? nullptr : findNote (selection.front());
    const auto* anchor = findAnchor (canvas.getSelectedAnchorId());

    for (auto* c : std::initializer_list<juce::Component*> { &fields[noteCentsField], &fields[noteStartField], &fields[noteEndField], &splitButton,
                                                             &resetEditsButton, &octaveDownButton, &octaveUpButton })
        c->setEnabled (note != nullptr);

    // Counts the whole selection, since merging takes at least two notes.
    mergeButton.setEnabled (selection.size() >= 2);

    if (note != nullptr)
    {
        setTextIfNotFocused (noteCentsField, note->offset, 1);

        juce::String error;
        // The map has to reach the end of this note, so the note's end sets its length, with 1 s
        // as the minimum.
        const auto map = buildWarpMap (view->record, sourceLength (std::max (note->end, 1.0)), view->selectedItem.sampleRate, error);
        // The note's source time goes through the warp map to output time and then to host time.
        // commitTextField turns a typed host time back with outputTimeOf, so the field reads and
        // writes the same scale.
        setTextIfNotFocused (noteStartField, hostTimeOf (*view, map.sourceToOutput (note->start)), 4);
        setTextIfNotFocused (noteEndField, hostTimeOf (*view, map.sourceToOutput (note->end)), 4);

        inspectorLabel.setText ("Detected MIDI " + Frame::numberText (note->centre, 2) + "\nManual offset " + Frame::numberText (note->offset, 1)
                                    + " cents\nSource " + Frame::numberText (note->start, 3) + "-" + Frame::numberText (note->end, 3) + " s\nDuration "
                                    + Frame::numberText (note->end - note->start, 3) + " s\nConfidence " + Frame::numberText (note->confidence * 100.0, 1)
                                    + "%\nUse the numeric fields above or drag a note.",
                                juce::dontSendNotification);

        // The name comes from the nearest whole note, with sharps and middle C as C4: a centre of
        // 60.3 reads C4, while the exact 60.3 follows in the text.
        auto line = juce::MidiMessage::getMidiNoteName (juce::roundToInt (note->centre), true, true, 4) + " | detected MIDI "
                  + Frame::numberText (note->centre, 2) + " | confidence " + Frame::numberText (note->confidence * 100.0, 1) + "%";

        if (note->conflict)
            line << " | Review conflict";

        selectionLine.setText (line, juce::dontSendNotification);
    }
    else
    {
        selectionLine.setText (noSelectionText, juce::dontSendNotification);
        inspectorLabel.setText (noNoteInspectorText, juce::dontSendNotification);
    }

    fields[anchorTimeField].setEnabled (anchor != nullptr);
    lockAnchorToggle.setEnabled (anchor != nullptr);
    // A locked anchor can be selected and unlocked, but must be unlocked before it can be deleted.
    deleteAnchorButton.setEnabled (anchor != nullptr && ! anchor->locked);

    if (anchor != nullptr)
    {
        setTextIfNotFocused (anchorTimeField, hostTimeOf (*view, anchor->modified), 4);
        lockAnchorToggle.setToggleState (anchor->locked, juce::dontSendNotification);
    }

    fieldLabels[anchorTimeField].setText ("Anchor time s", juce::dontSendNotification);

    const auto proposal = canvas.getSelectedProposal();
    // A proposal is selected by its position in the list, not by an id, so the index is checked
    // against the current list, which may be shorter than before.
    const auto proposalExists = view != nullptr && proposal >= 0 && proposal < (int) view->preview.proposals.size();
    rejectMatchToggle.setEnabled (proposalExists);

    // The list of rejections may be shorter than the list of proposals. A missing entry counts as
    // not rejected: index 2 with one stored flag shows the toggle off.
    if (proposalExists)
        rejectMatchToggle.setToggleState (proposal < (int) view->rejected.size() && view->rejected[(size_t) proposal], juce::dontSendNotification);
}

} // namespace Chronotone
