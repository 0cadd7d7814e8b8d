#pragma once

#include "Alignment.h"

#include "chronotone/model/Analysis.h"
#include "chronotone/model/Records.h"

#include <juce_core/juce_core.h>

#include <vector>

namespace Chronotone
{

/** The edits a user makes to a modification record. Each changes the record in place and
    returns true, or leaves it exactly as it was and returns false; the engine's undoable-edit
    template puts the record back on false all the same. New note and anchor ids come from the
    counter. Times are source seconds unless said otherwise. */
namespace RecordEdits
{
    /** Splits the note (not in conflict) at the time, which must lie 5 ms or more inside it; the
        second half takes a new id and both are flagged split. */
    bool splitNote (ModificationRecord& record, int64_t noteId, double time, int64_t& nextElementId);

    /** Sets the pitch offset (cents) of a note not in conflict. */
    bool moveNotePitch (ModificationRecord& record, int64_t noteId, double cents);

    /** Merges two or more notes that follow one another in the record's order and are not in
        conflict into the first: the last note's end, duration-weighted centre and offset. */
    bool mergeNotes (ModificationRecord& record, const std::vector<int64_t>& noteIds);

    /** Puts the listed notes (every note when the list is empty) back to offset 0 without their
        split and conflict flags; the notes are then rebuilt from the analysis when there is one. */
    bool resetNoteEdits (ModificationRecord& record, const std::vector<int64_t>& noteIds, const Analysis* analysis, int64_t& nextElementId);

    /** Adds an anchor at the source time moved to the output time, or moves the unlocked anchor
        within one sample of that source time. A list the warp map refuses leaves the record and
        puts the reason into the message; a new anchor clears the message. */
    bool addAnchor (ModificationRecord& record, double sourceTime, double outputTime, double sourceLength, double sampleRate,
                    int64_t& nextElementId, juce::String& message);

    /** Moves an unlocked anchor's output time (and its timing base) there, when the warp map
        takes the list; otherwise the reason goes into the message. */
    bool moveAnchor (ModificationRecord& record, int64_t anchorId, double outputTime, double sampleRate, juce::String& message);

    /** Locks or unlocks an anchor other than a boundary; unlocking makes its output time its
        timing base. */
    bool setAnchorLocked (ModificationRecord& record, int64_t anchorId, bool locked);

    /** Removes the first unlocked anchor with the id. */
    bool deleteAnchor (ModificationRecord& record, int64_t anchorId);

    /** Binds the record to the guide item (or to none), with the item's starts. */
    bool selectGuide (ModificationRecord& record, const TrackItem* guideItem);

    /** Starts a record in conflict afresh from its source: new fingerprint, no edits, notes and
        timing markers from the analysis when there is one. */
    bool resetConflictingSourceEdits (ModificationRecord& record, const juce::String& fingerprint, const Analysis* analysis,
                                      double sourceLength, double sampleRate, int64_t& nextElementId);

    /** Applies the preview's ready proposals as timing anchors; status receives the apply
        step's text. */
    bool applyAlignment (ModificationRecord& record, const AlignmentPreview& preview, double sourceLength, double sampleRate,
                         juce::String& status);
}

} // namespace Chronotone
