/*
 * Forwards calls on a host document's engine to its Impl, mostly after locking Impl's engineMutex.
 * Region-based calls look up the region's item first, and the record they change belongs to that
 * item's modification, so regions that share a modification ID share edits and Control. Edits of
 * notes and anchors go through applyEdit, which gets an undo label, a lambda over the record and a
 * flag for pushing the undo entry. Input checks made here run before applyEdit, so refused values
 * never reach the record. Some methods lock and then call another locking method, so engineMutex
 * has to be recursive.
 */
#include "EngineImpl.h"
#include "RecordEdits.h"

#include <cmath>
#include <optional>

namespace Chronotone
{

DocumentEngine::DocumentEngine (DocumentLink& document)
    : DocumentEngine (document, JobBodies::standard())
{
}

// Impl receives *this while the impl pointer is still unset, so Impl's constructor must not call
// back into methods of this engine that go through impl.
DocumentEngine::DocumentEngine (DocumentLink& document, JobBodies bodies)
    : impl (std::make_unique<Impl> (document, *this, std::move (bodies)))
{
}

// Defaulted here rather than in the header because unique_ptr needs the complete Impl type to
// destroy it, and the header only declares that class.
DocumentEngine::~DocumentEngine() = default;

void DocumentEngine::applyModelSnapshot (std::vector<TrackItem> items, std::vector<SourceSnapshot> sources, TempoMap tempoMap)
{
    const std::lock_guard lock (impl->engineMutex);
    impl->applyModelSnapshot (std::move (items), std::move (sources), std::move (tempoMap));
}

void DocumentEngine::sourceContentChanged (const juce::String& sourceID)
{
    const std::lock_guard lock (impl->engineMutex);
    impl->sourceContentChanged (sourceID);
}

// The caller gets shared ownership, so the reader it holds outlives the lock that is released on
// return.
std::shared_ptr<HostSourceReader> DocumentEngine::findSourceReader (const juce::String& sourceID, int32_t revision)
{
    const std::lock_guard lock (impl->engineMutex);
    return impl->findSourceReader (sourceID, revision);
}

// Takes no lock here, unlike most neighbours; any locking is up to Impl's step.
void DocumentEngine::runTimerStep()
{
    impl->runTimerStep();
}

void DocumentEngine::reportModelSyncFailure()
{
    const std::lock_guard lock (impl->engineMutex);
    impl->engineMessage = EngineText::syncFailed;
    // The message and the revision change under one lock, so no other holder of the mutex sees the
    // new revision with the old message.
    ++impl->documentRevision;
}

std::shared_ptr<const View> DocumentEngine::getView (uint64_t region)
{
    const std::lock_guard lock (impl->engineMutex);
    return impl->getView (region);
}

uint64_t DocumentEngine::findFirstItemOfTrack (const juce::String& trackName)
{
    const std::lock_guard lock (impl->engineMutex);

    for (const auto& item : impl->items)
        if (item.trackName == trackName)
            return item.regionKey();

    // An unknown track name falls back to the first item, so a nonzero result doesn't prove that
    // the name matched.
    return impl->items.empty() ? 0 : impl->items.front().regionKey();
}

// Returns copies, which stay usable after the lock is released and the item list is replaced. The
// target item is part of its own result.
std::vector<TrackItem> DocumentEngine::getTrackItems (uint64_t region)
{
    const std::lock_guard lock (impl->engineMutex);
    std::vector<TrackItem> result;

    if (const auto* target = impl->findItem (region))
    {
        for (const auto& item : impl->items)
            if (Impl::onSameTrack (item, *target))
                result.push_back (item);

        // The sort isn't stable: items with the same playbackStart may come out in either order.
        std::sort (result.begin(), result.end(),
                   [] (const TrackItem& a, const TrackItem& b) { return a.playbackStart < b.playbackStart; });
    }

    return result;
}

// The pointer is borrowed from the modification's entry and is used by callers after the lock has
// gone, so that entry must keep its Control. A region without an entry gives null; the lookup here
// never creates one.
Control* DocumentEngine::getControl (uint64_t region)
{
    const std::lock_guard lock (impl->engineMutex);

    if (const auto* item = impl->findItem (region))
        if (const auto found = impl->modifications.find (item->modificationID); found != impl->modifications.end())
            return found->second.control.get();

    return nullptr;
}

void DocumentEngine::setSettings (uint64_t region, const RegionSettings& settings)
{
    const std::lock_guard lock (impl->engineMutex);
    const auto* item = impl->findItem (region);

    if (item == nullptr)
        return;

    // Copied, so the ID no longer depends on the item pointer during the calls that follow.
    const auto modificationID = item->modificationID;
    auto& modification = impl->modificationFor (modificationID);

    // Values that are approximately equal leave before anything is touched, so a host repeating
    // the same parameters doesn't trigger modificationChanged. boundRegion also keeps its old
    // value then.
    if (settings.approximatelyEquals (modification.record.settings))
        return;

    modification.boundRegion = region;
    modification.record.settings = settings;
    impl->modificationChanged (modificationID, true);
}

void DocumentEngine::analyseItem (uint64_t region, bool reanalyse)
{
    const std::lock_guard lock (impl->engineMutex);
    impl->analyseItem (region, reanalyse);
}

void DocumentEngine::setGuideTrack (uint64_t region, uint64_t guideRegion)
{
    const std::lock_guard lock (impl->engineMutex);
    impl->setGuideTrack (region, guideRegion);
}

//==============================================================================
namespace
{
    /** The item and the loaded original source of a region, for the edits that need them. */
    struct EditInputs
    {
        // A copy, so the edit doesn't hold a pointer into the engine's item list.
        TrackItem item;
        // Both pointers share ownership and keep their data alive through the edit; either may be
        // null.
        std::shared_ptr<const Source> original;
        std::shared_ptr<const Analysis> analysis;
        double sourceLength = 0.0;
    };

    // Call with engineMutex held. The result is empty only for an unknown region; a region whose
    // source has no entry still gives inputs, with null original and analysis, so callers must
    // check the pointers they need.
    std::optional<EditInputs> editInputsOf (DocumentEngine::Impl& impl, uint64_t region)
    {
        const auto* item = impl.findItem (region);

        if (item == nullptr)
            return std::nullopt;

        EditInputs inputs;
        inputs.item = *item;
        inputs.sourceLength = impl.sourceLengthOf (*item);

        if (const auto state = impl.sources.find (item->sourceID); state != impl.sources.end())
        {
            inputs.original = state->second.originalSource;
            inputs.analysis = state->second.analysis;
        }

        return inputs;
    }
}

bool DocumentEngine::setNoteOffset (uint64_t region, int64_t noteId, double cents, bool pushUndo)
{
    const std::lock_guard lock (impl->engineMutex);

    // The finite check is needed besides the limit, because a NaN compares false with 3600 and
    // would pass. The limit itself is allowed: 3600 and -3600 go through, 3600.5 is refused.
    if (! std::isfinite (cents) || std::abs (cents) > 3600.0)
        return false;

    return impl->applyEdit (region, "Move note pitch",
                            [&] (ModificationRecord& record) { return RecordEdits::moveNotePitch (record, noteId, cents); },
                            pushUndo);
}

bool DocumentEngine::splitNote (uint64_t region, int64_t noteId, double time)
{
    const std::lock_guard lock (impl->engineMutex);
    // The lambda captures this call's parameters by reference, as the other edits here do, so
    // applyEdit must run it before returning and not keep it.
    return impl->applyEdit (region, "Split note",
                            [&] (ModificationRecord& record) { return RecordEdits::splitNote (record, noteId, time, impl->nextElementId); },
                            true);
}

bool DocumentEngine::mergeNotes (uint64_t region, const std::vector<int64_t>& noteIds)
{
    const std::lock_guard lock (impl->engineMutex);

    // Counts entries, not distinct notes: {7} is refused here, while {7, 7} goes on to
    // RecordEdits::mergeNotes.
    if (noteIds.size() < 2)
        return false;

    return impl->applyEdit (region, "Merge notes",
                            [&] (ModificationRecord& record) { return RecordEdits::mergeNotes (record, noteIds); },
                            true);
}

bool DocumentEngine::resetNoteEdits (uint64_t region, const std::vector<int64_t>& noteIds)
{
    const std::lock_guard lock (impl->engineMutex);
    const auto inputs = editInputsOf (*impl, region);

    if (! inputs)
        return false;

    // The analysis may be null here, when the source has none or has no entry; only an unknown
    // region stops the reset earlier.
    return impl->applyEdit (region, "Reset note edits",
                            [&] (ModificationRecord& record)
                            { return RecordEdits::resetNoteEdits (record, noteIds, inputs->analysis.get(), impl->nextElementId); },
                            true);
}

bool DocumentEngine::addAnchor (uint64_t region, double sourceTime, double outputTime)
{
    const std::lock_guard lock (impl->engineMutex);
    const auto inputs = editInputsOf (*impl, region);

    // The order matters: inputs is tested before it is dereferenced for original. An anchor can't
    // be added until the original source is loaded.
    if (! std::isfinite (sourceTime) || ! std::isfinite (outputTime) || ! inputs || inputs->original == nullptr)
        return false;

    return impl->applyEdit (region, "Add timing anchor",
                            [&] (ModificationRecord& record)
                            {
                                return RecordEdits::addAnchor (record, sourceTime, outputTime, inputs->sourceLength, inputs->item.sampleRate,
                                                               impl->nextElementId, impl->engineMessage);
                            },
                            true);
}

bool DocumentEngine::moveAnchor (uint64_t region, int64_t anchorId, double outputTime, bool pushUndo)
{
    const std::lock_guard lock (impl->engineMutex);
    const auto inputs = editInputsOf (*impl, region);

    // Needs no loaded original, unlike addAnchor: only the item's sample rate is used from the
    // inputs.
    if (! std::isfinite (outputTime) || ! inputs)
        return false;

    return impl->applyEdit (region, "Move timing anchor",
                            [&] (ModificationRecord& record)
                            { return RecordEdits::moveAnchor (record, anchorId, outputTime, inputs->item.sampleRate, impl->engineMessage); },
                            pushUndo);
}

bool DocumentEngine::deleteAnchor (uint64_t region, int64_t anchorId)
{
    const std::lock_guard lock (impl->engineMutex);
    return impl->applyEdit (region, "Delete timing anchor",
                            [&] (ModificationRecord& record) { return RecordEdits::deleteAnchor (record, anchorId); },
                            true);
}

bool DocumentEngine::setAnchorLocked (uint64_t region, int64_t anchorId, bool locked)
{
    const std::lock_guard lock (impl->engineMutex);
    return impl->applyEdit (region, "Lock timing anchor",
                            [&] (ModificationRecord& record) { return RecordEdits::setAnchorLocked (record, anchorId, locked); },
                            true);
}

bool DocumentEngine::resetForSource (uint64_t region)
{
    const std::lock_guard lock (impl->engineMutex);
    const auto inputs = editInputsOf (*impl, region);

    // The original must be there because its fingerprint is read below; the analysis may still be
    // null.
    if (! inputs || inputs->original == nullptr)
        return false;

    return impl->applyEdit (region, "Reset conflicting source edits",
                            [&] (ModificationRecord& record)
                            {
                                return RecordEdits::resetConflictingSourceEdits (record, inputs->original->fingerprint, inputs->analysis.get(),
                                                                                 inputs->sourceLength, inputs->item.sampleRate, impl->nextElementId);
                            },
                            true);
}

void DocumentEngine::beginEdit (uint64_t region, const juce::String& label)
{
    const std::lock_guard lock (impl->engineMutex);
    impl->beginEdit (region, label);
}

// Takes no region, so the gesture to close is known only to Impl.
void DocumentEngine::endEdit()
{
    const std::lock_guard lock (impl->engineMutex);
    impl->endEdit();
}

// Undo and redo take no region either: the step is chosen by Impl, not by what the caller shows.
void DocumentEngine::undo()
{
    const std::lock_guard lock (impl->engineMutex);
    impl->undo();
}

void DocumentEngine::redo()
{
    const std::lock_guard lock (impl->engineMutex);
    impl->redo();
}

//==============================================================================
void DocumentEngine::previewAlignment (uint64_t region)
{
    const std::lock_guard lock (impl->engineMutex);
    impl->previewAlignment (region);
}

void DocumentEngine::setProposalRejected (uint64_t region, int proposalIndex, bool rejected)
{
    const std::lock_guard lock (impl->engineMutex);
    const auto* item = impl->findItem (region);

    if (item == nullptr)
        return;

    // Must stay a reference, so that the write below reaches the modification and not a copy.
    auto& bits = impl->modificationFor (item->modificationID).rejected;

    // With three proposals, indices 0 to 2 pass; with no preview bits, every index is ignored.
    if (proposalIndex < 0 || (size_t) proposalIndex >= bits.size())
        return;

    bits[(size_t) proposalIndex] = rejected;
    // Raised even when the bit already had this value. No undo entry is made here.
    ++impl->documentRevision;
}

void DocumentEngine::applyAlignmentPreview (uint64_t region)
{
    const std::lock_guard lock (impl->engineMutex);
    impl->applyAlignmentPreview (region);
}

//==============================================================================
void DocumentEngine::setBypass (uint64_t region, bool bypassed)
{
    const std::lock_guard lock (impl->engineMutex);

    // getControl locks engineMutex a second time on this thread. An unknown region, or one without
    // a modification entry, is silently ignored.
    if (auto* control = getControl (region))
        storeBypassWordIfLarger (control->bypassWord, makeBypassWord (bypassed));
}

void DocumentEngine::setCompareOriginal (uint64_t region, bool on)
{
    const std::lock_guard lock (impl->engineMutex);

    if (auto* control = getControl (region))
        control->compareOriginal.exchange (on);
}

// Passes straight through without locking here, as getItemHeadAndTail does.
void DocumentEngine::setHostSampleRate (double rate)
{
    impl->setHostSampleRate (rate);
}

void DocumentEngine::waitForPreparedRenders (double timeoutSeconds)
{
    // Not under the engine mutex: the wait takes it for each step only.
    impl->waitForPreparedRenders (timeoutSeconds);
}

std::pair<double, double> DocumentEngine::getItemHeadAndTail (uint64_t region)
{
    return impl->getItemHeadAndTail (region);
}

//==============================================================================
void DocumentEngine::createArchive (juce::ValueTree& tree, const ArchiveStoreFilter* filter)
{
    const std::lock_guard lock (impl->engineMutex);
    impl->createArchive (tree, filter);
}

void DocumentEngine::restoreArchive (const juce::ValueTree& tree, const ArchiveRestoreFilter* filter)
{
    const std::lock_guard lock (impl->engineMutex);
    impl->restoreArchive (tree, filter);
}

} // namespace Chronotone
