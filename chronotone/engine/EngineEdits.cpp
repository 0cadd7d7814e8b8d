/*
 * Changes records and guides in steps that can be undone. applyEdit runs an edit function on the
 * live record, rolls it back if refused, and otherwise stores the record before and after as one
 * step; beginEdit and endEdit bracket a series of edits into a single step. undo and redo move
 * steps between the two stacks and give the restored content a fresh revision. Analysis requests
 * and the choice of an audio guide also start here, because both can change a record.
 */
#include "EngineImpl.h"
#include "RecordEdits.h"

#include "chronotone/model/RecordMaths.h"

#include <optional>

namespace Chronotone
{

namespace
{
    constexpr size_t maxUndoSteps = 64;
}

//==============================================================================
bool DocumentEngine::Impl::applyEdit (uint64_t region, const juce::String& label,
                                      const std::function<bool (ModificationRecord&)>& edit, bool pushUndoEntry)
{
    const std::lock_guard lock (engineMutex);
    const auto* item = findItem (region);

    if (item == nullptr)
        return false;

    const auto modificationID = item->modificationID;
    const auto found = modifications.find (modificationID);

    if (found == modifications.end())
        return false;

    auto& modification = found->second;
    // Kept even if the edit is refused; refreshGridAlignment prefers this region when several
    // items share the modification.
    modification.boundRegion = region;

    const auto before = modification.record;

    if (! edit (modification.record))
    {
        modification.record = before;
        return false;
    }

    // Must come before the undo entry is built, so that recordAfter holds the anchors as the grid
    // has placed them.
    refreshGridAlignment (modificationID);

    // While a bracket from beginEdit is open no single steps are stored; endEdit turns a drag
    // through 30 values into one.
    if (pushUndoEntry && pendingEditEntry == nullptr)
    {
        UndoEntry entry;
        entry.label = label;
        entry.modificationID = modificationID;
        entry.recordBefore = before;
        entry.recordAfter = modification.record;
        pushUndo (std::move (entry));
    }

    modificationChanged (modificationID, true);
    return true;
}

void DocumentEngine::Impl::pushUndo (UndoEntry entry)
{
    const std::lock_guard lock (engineMutex);
    undoStack.push_back (std::move (entry));

    if (undoStack.size() > maxUndoSteps)
        undoStack.erase (undoStack.begin());

    redoStack.clear();
    ++documentRevision;
}

void DocumentEngine::Impl::beginEdit (uint64_t region, const juce::String& label)
{
    const std::lock_guard lock (engineMutex);
    // Closes a bracket left open, so its changes become a step of their own instead of being
    // overwritten.
    endEdit();

    const auto* item = findItem (region);

    if (item == nullptr)
        return;

    auto entry = std::make_unique<UndoEntry>();
    entry->label = label;
    entry->modificationID = item->modificationID;
    entry->recordBefore = modificationFor (item->modificationID).record;
    pendingEditEntry = std::move (entry);
}

void DocumentEngine::Impl::endEdit()
{
    const std::lock_guard lock (engineMutex);
    auto entry = std::move (pendingEditEntry);

    if (entry == nullptr)
        return;

    const auto found = modifications.find (entry->modificationID);

    if (found == modifications.end())
        return;

    entry->recordAfter = found->second.record;

    // Each accepted edit gives the record a new revision, so an equal revision means nothing
    // happened and no empty step is stored.
    if (entry->recordAfter.revision != entry->recordBefore.revision)
        pushUndo (std::move (*entry));
}

void DocumentEngine::Impl::restoreStep (const UndoEntry& entry, bool after)
{
    if (entry.guideEntry)
    {
        auto& guide = entry.sidechain ? sidechainGuide : midiGuide;
        guide = after ? entry.guideAfter : entry.guideBefore;
        // The guide gets a new number rather than its stored one, so results stamped before this
        // step do not pass as current.
        guide.revision = nextRevision();
        allModificationsChanged();
    }
    else
    {
        modificationFor (entry.modificationID).record = after ? entry.recordAfter : entry.recordBefore;
        modificationChanged (entry.modificationID, true);
    }
}

void DocumentEngine::Impl::undo()
{
    const std::lock_guard lock (engineMutex);
    // An open bracket becomes the newest step first, so undo takes back the change in progress.
    endEdit();

    if (undoStack.empty())
        return;

    auto entry = std::move (undoStack.back());
    undoStack.pop_back();
    restoreStep (entry, false);
    redoStack.push_back (std::move (entry));
    publishRenderState();
}

void DocumentEngine::Impl::redo()
{
    const std::lock_guard lock (engineMutex);
    endEdit();

    if (redoStack.empty())
        return;

    auto entry = std::move (redoStack.back());
    redoStack.pop_back();
    restoreStep (entry, true);
    // Not through pushUndo, which would clear the steps still waiting in redoStack.
    undoStack.push_back (std::move (entry));
    publishRenderState();
}

//==============================================================================
void DocumentEngine::Impl::analyseItem (uint64_t region, bool reanalyse)
{
    const std::lock_guard lock (engineMutex);
    const auto* found = findItem (region);

    if (found == nullptr)
        return;

    const auto item = *found;
    auto& state = sources[item.sourceID];

    if (state.persistentID.isEmpty())
        state.persistentID = item.sourceID;

    if (reanalyse)
    {
        raise (state.analysisCancel);
        // The cancelled job's result is dropped by collectJobResults and does not clear this flag,
        // so it is cleared here.
        state.analysing = false;
        state.analysis.reset();
        state.loadFailed = false;
        state.analysisFailed = false;
    }

    state.analysisRequested = true;
    requestAnalysis (state);

    auto& modification = modificationFor (item.modificationID);
    auto& record = modification.record;

    // installResult fills the modifications that exist when an analysis arrives. One that first
    // uses the source later gets its markers and notes here, from the analysis already held.
    if (state.analysis != nullptr && ! record.timingMarkersInitialized)
    {
        modification.boundRegion = region;
        record.notes = rebuildNotesFromAnalysis (*state.analysis, record.notes, nextElementId, record.conflict);
        record.initialiseTimingMarkers (sourceLengthOf (item), item.sampleRate, nextElementId, state.analysis.get());
        modificationChanged (item.modificationID, true);
    }

    ++documentRevision;
}

void DocumentEngine::Impl::setGuideTrack (uint64_t region, uint64_t guideRegion)
{
    const std::lock_guard lock (engineMutex);
    const auto* target = findItem (region);

    if (target == nullptr)
        return;

    const auto* guide = findItem (guideRegion);

    if (guide != nullptr && onSameTrack (*target, *guide))
    {
        engineMessage = EngineText::sameTrackGuide;
        return;
    }

    if (guide != nullptr)
        for (const auto& item : items)
            if (onSameTrack (item, *guide))
                if (const auto state = sources.find (item.sourceID); state != sources.end())
                    requestAnalysis (state->second);

    // guideRegion lies outside the record and is not undone. findGuideItem therefore ignores it
    // when its modification is no longer the record's guide.
    modificationFor (target->modificationID).guideRegion = guide != nullptr ? guideRegion : 0;

    const auto guideItem = guide != nullptr ? std::optional<TrackItem> (*guide) : std::nullopt;
    applyEdit (region, "Select audio Guide",
               [&guideItem] (ModificationRecord& record) { return RecordEdits::selectGuide (record, guideItem ? &*guideItem : nullptr); },
               true);
}

} // namespace Chronotone
