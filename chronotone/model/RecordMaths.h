#pragma once

#include "Analysis.h"
#include "Records.h"
#include "WarpMap.h"

#include <juce_core/juce_core.h>

#include <vector>

namespace Chronotone
{

/** The region's warp map: the record's anchors, or the two locked boundary anchors at 0 and at
    the region length when it has none, at the given rate with stretch limits 1/8..8. A non-empty
    error text means the anchors were refused and the map is empty. */
WarpMap buildWarpMap (const ModificationRecord& record, double regionLength, double sampleRate, juce::String& error);

/** The notes of a new analysis. An analysed note inherits the id and pitch offset of the current
    note it overlaps most (by more than 60 %, within a semitone); the others take fresh ids from
    the counter. Unless suspended, notes the user split are kept (related to the analysis or
    flagged in conflict) and replace the new notes they overlap. Sorted by start. */
std::vector<NoteRecord> rebuildNotesFromAnalysis (const Analysis& analysis, const std::vector<NoteRecord>& currentNotes,
                                                  int64_t& nextElementId, bool suspended);

/** Moves the record's movable anchors (unlocked, inside the item's modification window) towards
    the host grid of "align.grid", "align.swing", "align.strength" and "align.offset", from their
    timing base, within the spacing the locked anchors and the 1/8..8 stretch limits leave. Runs
    only for the Grid reference on a record with anchors that is not in conflict. On a refusal the
    status says why and the anchors stay; limited says a result fell short of its grid target. */
void alignMarkersToGrid (ModificationRecord& record, const TrackItem& item, const std::vector<TempoEntry>& tempoEntries,
                         juce::String& status, bool& limited);

namespace GridText
{
    inline const juce::String tempoUnavailable { "Host tempo map unavailable; grid alignment unchanged" };
    inline const juce::String outOfRange { "Host grid position out of range" };
    inline const juce::String lockedConflict { "Grid alignment conflicts with locked markers" };
}

} // namespace Chronotone
