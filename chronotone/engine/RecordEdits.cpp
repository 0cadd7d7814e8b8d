/*
 * Carries out the user's edits on the notes, anchors and guide binding of a modification record.
 * Each function tests its preconditions before it writes, which is how a refused edit leaves the
 * record untouched. Edits that add or move an anchor work on a copied list, which replaceAnchors
 * installs only after a trial warp map has accepted it. Ids are drawn from the caller's counter,
 * so that counter must outlive the single edit and stay ahead of the ids in use.
 */
#include "RecordEdits.h"

#include "chronotone/model/RecordMaths.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

namespace Chronotone
{

namespace
{
    // A split must leave 5 ms on both sides; the tolerance keeps a typed time such as 1.005 s
    // from failing on the rounding of its binary value.
    constexpr double shortestSplitPart = 0.005 - 1.0e-9;

    // The result points into record.notes and is valid only until that vector grows or shrinks. A
    // note in conflict is reported as missing, which makes the callers refuse it.
    NoteRecord* findEditableNote (ModificationRecord& record, int64_t noteId) noexcept
    {
        for (auto& note : record.notes)
            if (note.id == noteId)
                return note.conflict ? nullptr : &note;

        return nullptr;
    }

    WarpMap::Limits limitsAt (double sampleRate) noexcept { return { sampleRate, 0.125, 8.0 }; }

    /** Installs the anchors when the warp map takes them; else the reason goes to the message. */
    bool replaceAnchors (ModificationRecord& record, std::vector<AnchorRecord> anchors, double sampleRate, juce::String& message)
    {
        // This map serves only as a test and is dropped; the record keeps the plain anchor list.
        WarpMap check;
        juce::String error;

        if (! check.setAnchors (anchors, limitsAt (sampleRate), error))
        {
            message = error;
            return false;
        }

        record.anchors = std::move (anchors);
        return true;
    }
}

namespace RecordEdits
{

bool splitNote (ModificationRecord& record, int64_t noteId, double time, int64_t& nextElementId)
{
    auto* note = findEditableNote (record, noteId);

    // The comparisons are negated so that a note with a NaN start or end is refused too.
    if (note == nullptr || ! std::isfinite (time) || ! (time - note->start >= shortestSplitPart) || ! (note->end - time >= shortestSplitPart))
        return false;

    // The copy gives the second half the same centre and offset, so the split alone does not
    // change the pitch target.
    auto second = *note;
    second.id = nextElementId++;
    second.start = time;
    second.split = true;
    note->end = time;
    note->split = true;

    // The position is worked out before the insertion, which may reallocate the vector and leave
    // note dangling.
    const auto position = record.notes.begin() + (note - record.notes.data()) + 1;
    record.notes.insert (position, second);
    return true;
}

bool moveNotePitch (ModificationRecord& record, int64_t noteId, double cents)
{
    auto* note = findEditableNote (record, noteId);

    // A change below a millionth of a cent counts as no edit.
    if (note == nullptr || std::abs (note->offset - cents) < 1.0e-6)
        return false;

    note->offset = cents;
    return true;
}

bool mergeNotes (ModificationRecord& record, const std::vector<int64_t>& noteIds)
{
    // A set drops duplicates and keeps the indices in order, whatever the order of the ids passed
    // in.
    std::set<size_t> indices;

    for (size_t i = 0; i < record.notes.size(); ++i)
        if (std::find (noteIds.begin(), noteIds.end(), record.notes[i].id) != noteIds.end())
            indices.insert (i);

    // Neighbours span exactly as many places as there are indices: 2, 3, 4 gives 4 - 2 + 1 = 3 and
    // passes, while 2, 4 gives 3 for two indices and is refused. The size test comes first because
    // an empty set has no begin to read.
    if (indices.size() < 2 || *indices.rbegin() - *indices.begin() + 1 != indices.size())
        return false;

    const auto first = *indices.begin();
    const auto last = *indices.rbegin();
    auto weightSum = 0.0, centreSum = 0.0, offsetSum = 0.0;

    for (auto i = first; i <= last; ++i)
    {
        const auto& note = record.notes[i];

        // Returning from inside the loop is harmless to the record, as nothing is written until
        // all notes have been read.
        if (note.conflict)
            return false;

        // A note of 1 s at centre 60 and one of 3 s at 62 merge to (60 + 186) / 4 = 61.5.
        const auto weight = note.end - note.start;
        weightSum += weight;
        centreSum += weight * note.centre;
        offsetSum += weight * note.offset;
    }

    // The merged note keeps the first one's id and covers any gap between the notes. Without a
    // usable total duration it also keeps the first one's centre and offset.
    auto merged = record.notes[first];
    merged.end = record.notes[last].end;
    merged.split = true;

    if (weightSum > 0.0 && std::isfinite (weightSum))
    {
        merged.centre = centreSum / weightSum;
        merged.offset = offsetSum / weightSum;
    }

    record.notes[first] = merged;
    record.notes.erase (record.notes.begin() + (ptrdiff_t) first + 1, record.notes.begin() + (ptrdiff_t) last + 1);
    return true;
}

bool resetNoteEdits (ModificationRecord& record, const std::vector<int64_t>& noteIds, const Analysis* analysis, int64_t& nextElementId)
{
    auto changed = false;

    for (auto& note : record.notes)
    {
        if (! noteIds.empty() && std::find (noteIds.begin(), noteIds.end(), note.id) == noteIds.end())
            continue;

        // Read before the fields are cleared. Notes already at their defaults do not count, so
        // resetting them returns false and skips the rebuild.
        changed = changed || note.offset != 0.0 || note.split || note.conflict;
        note.offset = 0.0;
        note.split = false;
        note.conflict = false;
    }

    if (changed && analysis != nullptr)
        record.notes = rebuildNotesFromAnalysis (*analysis, record.notes, nextElementId, record.conflict);

    return changed;
}

bool addAnchor (ModificationRecord& record, double sourceTime, double outputTime, double sourceLength, double sampleRate,
                int64_t& nextElementId, juce::String& message)
{
    if (! std::isfinite (sourceTime) || ! std::isfinite (outputTime))
        return false;

    juce::String error;
    // The search runs on the map's anchors rather than on record.anchors, and the map's list is
    // what gets stored on success.
    const auto map = buildWarpMap (record, sourceLength, sampleRate, error);

    if (error.isNotEmpty())
        return false;

    auto anchors = map.getAnchors();
    const auto sample = 1.0 / sampleRate;

    for (auto& anchor : anchors)
    {
        // One sample is about 0.021 ms at 48 kHz; a closer request moves the existing anchor
        // instead of adding a near duplicate.
        if (std::abs (anchor.source - sourceTime) > sample)
            continue;

        if (anchor.locked)
            return false;

        anchor.modified = outputTime;
        anchor.timingBase = outputTime;
        return replaceAnchors (record, std::move (anchors), sampleRate, message);
    }

    // Checked after the search, so this range limits new anchors only.
    if (! (sourceTime > 0.0 && sourceTime < sourceLength))
        return false;

    // The id is taken before the map has judged the list, so a refusal leaves a gap in the
    // numbering but no change in the record.
    AnchorRecord anchor;
    anchor.id = nextElementId++;
    anchor.source = sourceTime;
    anchor.modified = outputTime;
    anchor.timingBase = outputTime;
    anchors.push_back (anchor);
    // Restores source order after the append.
    std::stable_sort (anchors.begin(), anchors.end(), [] (const AnchorRecord& a, const AnchorRecord& b) { return a.source < b.source; });

    if (! replaceAnchors (record, std::move (anchors), sampleRate, message))
        return false;

    message.clear();
    return true;
}

bool moveAnchor (ModificationRecord& record, int64_t anchorId, double outputTime, double sampleRate, juce::String& message)
{
    if (! std::isfinite (outputTime))
        return false;

    // found points into this copy, so the record keeps its old times if the map refuses the new
    // one.
    auto anchors = record.anchors;
    const auto found = std::find_if (anchors.begin(), anchors.end(), [anchorId] (const AnchorRecord& a) { return a.id == anchorId; });

    if (found == anchors.end() || found->locked)
        return false;

    found->modified = outputTime;
    found->timingBase = outputTime;

    if (! replaceAnchors (record, std::move (anchors), sampleRate, message))
        return false;

    message.clear();
    return true;
}

bool setAnchorLocked (ModificationRecord& record, int64_t anchorId, bool locked)
{
    // Ids from this value upwards belong to the boundary anchors, whose lock state is fixed here.
    if (anchorId >= firstBoundaryAnchorId)
        return false;

    for (auto& anchor : record.anchors)
    {
        if (anchor.id != anchorId)
            continue;

        if (anchor.locked == locked)
            return false;

        anchor.locked = locked;

        if (! locked)
            anchor.timingBase = anchor.modified;

        return true;
    }

    return false;
}

bool deleteAnchor (ModificationRecord& record, int64_t anchorId)
{
    const auto found = std::find_if (record.anchors.begin(), record.anchors.end(),
                                     [anchorId] (const AnchorRecord& a) { return a.id == anchorId && ! a.locked; });

    if (found == record.anchors.end())
        return false;

    record.anchors.erase (found);
    return true;
}

bool selectGuide (ModificationRecord& record, const TrackItem* guideItem)
{
    const auto newGuide = guideItem != nullptr ? guideItem->modificationID : juce::String();

    // The starts are stored as exact copies of the item's, so exact comparison works. Passing no
    // item never counts as unchanged and returns true even when no guide was bound.
    const auto unchanged = guideItem != nullptr && newGuide == record.guide && record.guideBindingKnown
                        && guideItem->playbackStart == record.guidePlaybackStart
                        && guideItem->modificationStart == record.guideSourceStart;

    if (unchanged)
        return false;

    record.guide = newGuide;
    record.guideBindingKnown = guideItem != nullptr;

    // Without an item the old starts stay in the record, and guideBindingKnown is what tells that
    // they no longer apply.
    if (guideItem != nullptr)
    {
        record.guidePlaybackStart = guideItem->playbackStart;
        record.guideSourceStart = guideItem->modificationStart;
    }

    return true;
}

bool resetConflictingSourceEdits (ModificationRecord& record, const juce::String& fingerprint, const Analysis* analysis,
                                  double sourceLength, double sampleRate, int64_t& nextElementId)
{
    if (! record.conflict)
        return false;

    record.conflict = false;
    record.fingerprint = fingerprint;
    // The old edits go first, and the rebuild below gets an empty list of previous notes, so
    // nothing carries over. Without an analysis the record stays empty and its markers
    // uninitialised.
    record.notes.clear();
    record.anchors.clear();
    record.timingMarkersInitialized = false;

    if (analysis != nullptr)
    {
        record.notes = rebuildNotesFromAnalysis (*analysis, {}, nextElementId, false);
        record.initialiseTimingMarkers (sourceLength, sampleRate, nextElementId, analysis);
    }

    return true;
}

bool applyAlignment (ModificationRecord& record, const AlignmentPreview& preview, double sourceLength, double sampleRate,
                     juce::String& status)
{
    juce::String error;
    const auto map = buildWarpMap (record, sourceLength, sampleRate, error);

    if (error.isNotEmpty())
        return false;

    const auto result = applyAlignmentProposals (map, preview);
    // The status is handed over before the test, so the caller gets the text even when no proposal
    // was applied and the result is false.
    status = result.status;

    if (result.applied == 0)
        return false;

    record.anchors = result.map.getAnchors();
    record.timingMarkersInitialized = true;

    // Clears the timing base of the whole list, earlier anchors included, whereas addAnchor and
    // moveAnchor set it to the output time. NaN never equals itself, so a reader must test for it
    // with isnan.
    for (auto& anchor : record.anchors)
        anchor.timingBase = std::numeric_limits<double>::quiet_NaN();

    return true;
}

} // namespace RecordEdits

} // namespace Chronotone
