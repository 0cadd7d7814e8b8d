/*
 * Holds the document's state and moves it along: model snapshots and edits come in, worker jobs
 * load, convert, analyse and render, and views and render states go out. engineMutex guards the
 * state and jobMutex the job queues; where both are needed engineMutex is taken first. Results are
 * matched by revision and serial, since the document can change while a job runs. Raising a cancel
 * flag makes collectJobResults drop the job's result, so the matching pending flag has to be
 * cleared elsewhere. Timer steps install results, schedule renders and send notices.
 */
#include "EngineImpl.h"

#include "chronotone/model/RecordMaths.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <cmath>

namespace Chronotone
{

namespace
{
    bool sameItem (const TrackItem& a, const TrackItem& b) noexcept
    {
        return a.region == b.region && a.modificationID == b.modificationID && a.sourceID == b.sourceID
            && a.playbackStart == b.playbackStart && a.playbackDuration == b.playbackDuration
            && a.modificationStart == b.modificationStart && a.modificationDuration == b.modificationDuration;
    }

    bool sameAnchorTimes (const std::vector<AnchorRecord>& a, const std::vector<AnchorRecord>& b) noexcept
    {
        if (a.size() != b.size())
            return false;

        for (size_t i = 0; i < a.size(); ++i)
            if (! (a[i].modified == b[i].modified))   // NaN counts as different
                return false;

        return true;
    }
}

//==============================================================================
DocumentEngine::Impl::Impl (DocumentLink& documentToUse, DocumentEngine& facadeToUse, JobBodies bodiesToUse)
    : document (documentToUse),
      facade (facadeToUse),
      messageThread (std::this_thread::get_id()),
      bodies (std::move (bodiesToUse))
{
    // messageThread is the constructing thread, so the object has to be built on the message
    // thread, or runTimerStep would skip its notices and alerts.
    startTimerHz (30);
}

DocumentEngine::Impl::~Impl()
{
    // The timer goes first, so no step installs results or queues jobs during the teardown.
    stopTimer();

    {
        const std::lock_guard lock (jobMutex);
        stopFlag = true;

        for (auto& [key, flag] : queuedReplaceable)
            raise (flag);

        for (auto& [id, state] : sources)
        {
            raise (state.loadCancel);
            raise (state.conversionCancel);
            raise (state.analysisCancel);
        }

        for (auto& [key, slot] : renderSlots)
        {
            raise (slot.renderCancel);
            raise (slot.neutralCancel);
        }
    }

    // Wakes a worker that waits for memory in runQueuedJob, so that it sees stopFlag at once and
    // shutdown need not sit out the wait.
    jobCondition.notify_all();

    // Queued jobs never run; the running one ends once it has seen its cancel flag.
    worker.shutdown();

    // Cleared after the worker has ended, as it could still add results before.
    resultQueue.clear();
    retiredReaders.clear();
}

void DocumentEngine::Impl::timerCallback()
{
    runTimerStep();
}

//==============================================================================
ModificationState& DocumentEngine::Impl::modificationFor (const juce::String& modificationID)
{
    // Creates an empty state for an unknown ID. Callers for which a miss matters use
    // modifications.find instead.
    return modifications[modificationID];
}

const TrackItem* DocumentEngine::Impl::findItem (uint64_t region) const noexcept
{
    // The pointer goes into items and lasts until applyModelSnapshot replaces them. The lookup
    // takes no lock, so the caller holds engineMutex for as long as it uses the pointer.
    for (const auto& item : items)
        if (item.regionKey() == region)
            return &item;

    return nullptr;
}

bool DocumentEngine::Impl::onSameTrack (const TrackItem& a, const TrackItem& b) noexcept
{
    // If either item lacks a sequence only the names are left to compare, and two tracks of the
    // same name then count as one.
    if (a.regionSequence != nullptr && b.regionSequence != nullptr)
        return a.regionSequence == b.regionSequence;

    return a.trackName == b.trackName;
}

//==============================================================================
void DocumentEngine::Impl::applyModelSnapshot (std::vector<TrackItem> newItems, std::vector<SourceSnapshot> snapshots, TempoMap newTempoMap)
{
    const std::lock_guard lock (engineMutex);

    // Order matters from here: slots are compared with the new items, and the grid is computed
    // near the end, from the new items and tempo map.
    items = std::move (newItems);
    tempoMap = std::move (newTempoMap);

    // A sync went through again: the failure that silenced the document is over.
    if (engineMessage == EngineText::syncFailed)
        engineMessage.clear();

    for (const auto& item : items)
    {
        auto& slot = renderSlots[item.regionKey()];

        // Compared before slot.item is overwritten. A change of place or length drops the render,
        // since it was made for the old stretch.
        if (! sameItem (slot.item, item))
            slot.reset();

        slot.item = item;

        auto& modification = modificationFor (item.modificationID);

        if (modification.record.sourceID.isEmpty())
            modification.record.sourceID = item.sourceID;
    }

    for (auto it = renderSlots.begin(); it != renderSlots.end();)
    {
        if (findItem (it->first) == nullptr)
        {
            raise (it->second.renderCancel);
            raise (it->second.neutralCancel);
            it = renderSlots.erase (it);
        }
        else
        {
            ++it;
        }
    }

    // Every snapshot makes every alignment preview stale, a running one included.
    for (auto& [id, modification] : modifications)
    {
        // The new serial turns away a running preview and the zeroed revision blocks a finished
        // one. The pending flag is cleared because the awaited result no longer counts.
        modification.previewSerial = nextSerial();
        modification.previewRecordRevision = 0;
        modification.previewPending = false;
    }

    std::set<juce::String> seenSources;

    for (auto& snapshot : snapshots)
    {
        seenSources.insert (snapshot.persistentID);
        auto& state = sources[snapshot.persistentID];

        // A new revision or a change of access makes everything derived from the samples outdated:
        // loaded and converted audio, analysis and renders.
        if ((int64_t) snapshot.revision != state.revision || snapshot.samplesAccessEnabled != state.samplesAccess)
        {
            noteSourceChanged (state);

            for (auto& [key, slot] : renderSlots)
                if (slot.item.sourceID == snapshot.persistentID)
                    slot.reset();
        }

        // Each new reader is held here from the start. Sources and jobs may then let go of it on
        // any thread, and the last reference still goes in runTimerStep.
        if (snapshot.reader != nullptr && snapshot.reader != state.reader)
            retiredReaders.push_back (snapshot.reader);

        state.persistentID = snapshot.persistentID;
        state.name = snapshot.name;
        state.revision = snapshot.revision;
        state.sampleRate = snapshot.sampleRate;
        state.sampleCount = snapshot.sampleCount;
        state.channelCount = snapshot.channelCount;
        state.samplesAccess = snapshot.samplesAccessEnabled;
        state.reader = snapshot.reader;
    }

    // The snapshots have to be complete: a source missing from them is taken as gone, and its data
    // goes with it.
    for (auto it = sources.begin(); it != sources.end();)
    {
        if (seenSources.count (it->first) == 0)
        {
            raise (it->second.loadCancel);
            raise (it->second.conversionCancel);
            raise (it->second.analysisCancel);
            it = sources.erase (it);
        }
        else
        {
            ++it;
        }
    }

    for (auto& [id, modification] : modifications)
    {
        // The tempo map or an item's position may have moved the grid. A new revision is given
        // only if an anchor really changed, say from 1.00 to 0.96 s; otherwise each snapshot would
        // outdate finished renders for nothing.
        const auto anchorsBefore = modification.record.anchors;
        refreshGridAlignment (id);

        if (! sameAnchorTimes (anchorsBefore, modification.record.anchors))
        {
            modification.record.revision = nextRevision();

            for (auto& [key, slot] : renderSlots)
            {
                if (slot.item.modificationID == id)
                {
                    // Raising the flag drops the result that would have cleared renderPending, so
                    // that is done by hand before scheduleRenders runs.
                    raise (slot.renderCancel);
                    slot.renderPending = false;
                }
            }

            notifySet.insert (id);
        }
    }

    scheduleRenders();
    publishRenderState();
}

void DocumentEngine::Impl::noteSourceChanged (SourceState& state)
{
    // Cancelled results are dropped before installResult sees them, so the in-flight flags are
    // cleared here. The failure flags go too, because new content may succeed where the old
    // failed. The reader and revision are left to the caller.
    raise (state.loadCancel);
    raise (state.conversionCancel);
    raise (state.analysisCancel);
    state.originalSource.reset();
    state.convertedSource.reset();
    state.analysis.reset();
    state.loading = state.converting = state.analysing = false;
    state.loadFailed = state.analysisFailed = state.conversionFailed = false;
    state.status = EngineText::sourcePending;   // the analysis request is kept
}

void DocumentEngine::Impl::sourceContentChanged (const juce::String& sourceID)
{
    const std::lock_guard lock (engineMutex);

    if (const auto found = sources.find (sourceID); found != sources.end())
    {
        // Only stops work on the old samples; the data itself is dropped when a snapshot brings a
        // new revision.
        raise (found->second.loadCancel);
        raise (found->second.analysisCancel);
    }
}

std::shared_ptr<HostSourceReader> DocumentEngine::Impl::findSourceReader (const juce::String& sourceID, int32_t revision)
{
    const std::lock_guard lock (engineMutex);
    const auto found = sources.find (sourceID);

    if (found == sources.end() || found->second.revision != (int64_t) revision)
        return {};

    const auto& reader = found->second.reader;
    return reader != nullptr && reader->isValid() ? reader : nullptr;
}

void DocumentEngine::Impl::modificationChanged (const juce::String& modificationID, bool notify)
{
    const std::lock_guard lock (engineMutex);
    const auto found = modifications.find (modificationID);

    if (found == modifications.end())
        return;

    // getView shows engineMessage above all other texts, so an old one would hide the outcome of
    // this change.
    engineMessage.clear();
    refreshGridAlignment (modificationID);

    auto& changed = found->second;
    // Given after the grid refresh, so the number stands for the final anchors. Renders, previews
    // and jobs that carry the old one stop counting as current.
    changed.record.revision = nextRevision();
    changed.previewRecordRevision = 0;

    // Modifications aligned to a guide on the changed modification's track must preview again.
    for (auto& [id, other] : modifications)
    {
        if (id == modificationID || other.record.guide.isEmpty())
            continue;

        auto guideOnSameTrack = false;

        // A preview reads all items on the guide's track, not just the guide itself. If A is the
        // guide and B lies on the same track, a change to B also outdates previews made against A.
        for (const auto& a : items)
            if (a.modificationID == modificationID)
                for (const auto& b : items)
                    if (b.modificationID == other.record.guide && onSameTrack (a, b))
                        guideOnSameTrack = true;

        if (guideOnSameTrack)
        {
            other.previewRecordRevision = 0;
            other.previewSerial = nextSerial();
        }
    }

    for (auto& [key, slot] : renderSlots)
    {
        if (slot.item.modificationID == modificationID)
        {
            raise (slot.renderCancel);
            slot.renderPending = false;
        }
    }

    ++documentRevision;
    // After a change an offline render may succeed, so the failure is forgotten and a new one may
    // raise the alert again.
    facade.offlineRenderFailed.store (false);
    offlineUnprepared.clear();
    alertShown = false;

    scheduleRenders();
    publishRenderState();

    if (notify)
        document.notifyModificationSamplesChanged (modificationID);
}

//==============================================================================
void DocumentEngine::Impl::runTimerStep()
{
    const std::lock_guard lock (engineMutex);
    const auto revisionBefore = documentRevision;

    collectJobResults();
    scheduleRenders();

    // A state is published here only if this step changed something. Otherwise one still waiting
    // from earlier is tried again, and kept until publish accepts it.
    if (documentRevision != revisionBefore)
    {
        publishRenderState();
    }
    else if (pendingRenderState != nullptr && document.getRenderStateSlot().publish (*pendingRenderState))
    {
        pendingRenderState.reset();
        document.markRenderStatePublished();
    }

    // The step may also be run from other threads. Host notices, the release of readers and the
    // alert are left to the message thread.
    if (std::this_thread::get_id() != messageThread)
        return;

    std::set<juce::String> notices;
    // Swapped out first, so an ID added while the host is being notified waits for the next step
    // and does not disturb the loop.
    std::swap (notices, notifySet);

    for (const auto& id : notices)
        document.notifyModificationSamplesChanged (id);

    // Host readers are released here, on the message thread, once nothing else holds them.
    retiredReaders.erase (std::remove_if (retiredReaders.begin(), retiredReaders.end(),
                                          [] (const std::shared_ptr<HostSourceReader>& reader) { return reader.use_count() == 1; }),
                          retiredReaders.end());

    if (facade.offlineRenderFailed.load() && ! alertShown)
    {
        alertShown = true;
        engineMessage = EngineText::offlineRenderFailed;
        showOfflineRenderAlert();
    }
}

juce::MessageBoxOptions DocumentEngine::Impl::offlineRenderAlert()
{
    return juce::MessageBoxOptions()
        .withIconType (juce::MessageBoxIconType::WarningIcon)
        .withTitle (EngineText::offlineRenderTitle)
        .withMessage (EngineText::offlineRenderFailed)
        .withButton ("OK");
}

void DocumentEngine::Impl::showOfflineRenderAlert()
{
    if (juce::MessageManager::getInstanceWithoutCreating() == nullptr)
        return;

    // Returns at once, so engineMutex is not held while the box is open.
    juce::AlertWindow::showAsync (offlineRenderAlert(), nullptr);
}

//==============================================================================
namespace
{
    /** A render's or preview's identity in the queue: one queued job per region, kind and
        neutral flag. Region identifiers are addresses, which leave the top bits free. */
    uint64_t replaceKeyOf (const EngineJob& job) noexcept
    {
        if (job.kind != EngineJob::render && job.kind != EngineJob::alignmentPreview)
            return 0;

        // A render gives 2, a neutral render 3 and a preview 4, which fits the three bits freed by
        // the shift: region 0x1000 rendered has key 0x8002. A region below 2^60 leaves bit 63
        // clear.
        const auto tag = (uint64_t) ((job.kind == EngineJob::render ? 2 : 4) | (job.neutral ? 1 : 0));

        if (job.region < (uint64_t (1) << 60))
            return (job.region << 3) | tag;

        // Not an address: mixed in full, so that a match stays all but impossible.
        auto h = (job.region ^ (tag << 61)) * 0x9e3779b97f4a7c15ull;
        // Bit 63 marks mixed keys, so they cannot meet a shifted one, and keeps them from being 0,
        // which means not replaceable.
        return (h ^ (h >> 29)) | (uint64_t (1) << 63);
    }
}

void DocumentEngine::Impl::submitJob (EngineJob job)
{
    const auto key = replaceKeyOf (job);

    if (key != 0)
    {
        // The queued job this one replaces is cancelled; the queue then drops it unrun.
        const std::lock_guard lock (jobMutex);
        auto& queued = queuedReplaceable[key];
        raise (queued);
        // Kept until the job starts, when runQueuedJob removes it. A job already running is
        // therefore not cancelled by a newer one here.
        queued = job.cancel;
    }

    Frame::JobQueue::Options options;
    options.replaceKey = key;
    // The shared pointer keeps the callable copyable without copying the job's event lists. The
    // job is moved out when run, so the callable works once.
    worker.submit ([this, key, queuedJob = std::make_shared<EngineJob> (std::move (job))] (const Frame::JobContext&) mutable
                   {
                       runQueuedJob (std::move (*queuedJob), key);
                   },
                   std::move (options));
}

void DocumentEngine::Impl::runQueuedJob (EngineJob job, uint64_t replaceKey)
{
    if (replaceKey != 0)
    {
        const std::lock_guard lock (jobMutex);

        // By now a newer job may have put its own flag under this key. Erasing that would leave
        // the newer job beyond replacing, so the entry goes only if it is still this job's.
        if (const auto found = queuedReplaceable.find (replaceKey); found != queuedReplaceable.end() && found->second == job.cancel)
            queuedReplaceable.erase (found);
    }

    EngineResult result;
    result.job = std::move (job);

    // A cancelled job still returns a result, empty except for the job; collectJobResults discards
    // it.
    if (! isRaised (result.job.cancel))
        runJob (result.job, result);

    {
        std::unique_lock lock (jobMutex);

        // A result must come back, or its in-flight flag would never clear; should memory be
        // exhausted even for the queue's next block, wait for it rather than lose the result.
        for (;;)
        {
            try
            {
                // If no memory can be had, push_back throws before result is moved from, so the
                // next round can try again with it.
                resultQueue.push_back (std::move (result));
                break;
            }
            catch (...)
            {
                if (stopFlag)
                    break;

                jobCondition.wait_for (lock, std::chrono::milliseconds (50));
            }
        }
    }

    jobCondition.notify_all();
}

void DocumentEngine::Impl::runJob (const EngineJob& job, EngineResult& result) const noexcept
{
    // A job body reports bad data through its result; whatever it throws (out of memory above
    // all) becomes that kind's failure, which its failed flag keeps from being retried.
    const auto fail = [&result] (const juce::String& text) noexcept
    {
        // installResult tells success from failure by these pointers, so what a body stored before
        // it threw must go.
        result.source.reset();
        result.analysis.reset();
        result.render.reset();
        result.error = text;
        result.preview.status = text;
        result.preview.valid = false;
    };

    const JobBodies::Body* body = nullptr;

    switch (job.kind)
    {
        case EngineJob::load:             body = &bodies.load; break;
        case EngineJob::convert:          body = &bodies.convert; break;
        case EngineJob::analyse:          body = &bodies.analyse; break;
        case EngineJob::render:           body = &bodies.render; break;
        case EngineJob::alignmentPreview: body = &bodies.preview; break;
        default: break;
    }

    if (body == nullptr || ! *body)
    {
        fail (EngineText::jobFailed);
        return;
    }

    try
    {
        (*body) (job, result);
    }
    catch (const std::bad_alloc&)
    {
        fail (EngineText::outOfMemory);
    }
    catch (...)
    {
        fail (EngineText::jobFailed);
    }
}

//==============================================================================
void DocumentEngine::Impl::collectJobResults()
{
    const std::lock_guard engineLock (engineMutex);
    std::deque<EngineResult> taken;

    {
        const std::lock_guard lock (jobMutex);
        std::swap (taken, resultQueue);
    }

    for (auto& result : taken)
        if (! isRaised (result.job.cancel))
            installResult (result);
}

void DocumentEngine::Impl::installResult (EngineResult& result)
{
    const auto& job = result.job;

    if (job.kind == EngineJob::alignmentPreview)
    {
        const auto found = modifications.find (job.modificationID);

        if (found == modifications.end())
            return;

        auto& modification = found->second;
        // Cleared ahead of the checks, so that the view does not go on saying pending for a result
        // that is then turned away.
        modification.previewPending = false;

        // The preview must match the latest request, the record, both guides and the reference
        // track. applyAlignmentPreview compares the stored stamps once more.
        if (job.serial == modification.previewSerial
            && job.recordRevision == modification.record.revision
            && job.guideRevision == std::max (midiGuide.revision, sidechainGuide.revision)
            && referenceSignature (job.region) == job.referenceSignature)
        {
            modification.previewSignature = job.referenceSignature;
            modification.previewRegion = job.region;
            modification.preview = std::move (result.preview);
            // One flag per proposal, in the same order, which applyAlignmentPreview relies on.
            modification.rejected.assign (modification.preview.proposals.size(), false);
            modification.previewRecordRevision = job.recordRevision;
            modification.previewGuideRevision = job.guideRevision;
            modification.status = modification.preview.status;
        }

        ++documentRevision;
        return;
    }

    if (job.kind < EngineJob::load || job.kind > EngineJob::render)
    {
        ++documentRevision;
        return;
    }

    const auto foundSource = sources.find (job.sourceID);

    // The source has changed since. noteSourceChanged has already cleared the in-flight flags, and
    // they may now belong to newer jobs, so they are left alone.
    if (foundSource == sources.end() || foundSource->second.revision != job.sourceRevision)
        return;

    auto& state = foundSource->second;
    const auto errorText = [&result] (const juce::String& fallback) { return result.error.isNotEmpty() ? result.error : fallback; };

    switch (job.kind)
    {
        case EngineJob::load:
            state.loading = false;

            if (result.source != nullptr)
            {
                state.originalSource = result.source;
                // At equal rates both pointers share one buffer. A 44100 Hz source in a 48000 Hz
                // session leaves convertedSource empty until a convert job delivers it.
                state.convertedSource = sameRate (result.source->sampleRate, hostSampleRate) ? result.source : nullptr;
                state.status = EngineText::sourceReady;
                reconcileSourceFingerprint (job.sourceID);
            }
            else
            {
                state.status = errorText (EngineText::readFailed);
                state.loadFailed = true;
            }

            ++documentRevision;
            break;

        case EngineJob::convert:
            state.converting = false;

            if (result.source != nullptr && sameRate (result.source->sampleRate, hostSampleRate))
            {
                state.convertedSource = result.source;
            }
            else
            {
                state.status = errorText (EngineText::conversionFailed);
                state.conversionFailed = true;
            }

            ++documentRevision;
            break;

        case EngineJob::analyse:
            state.analysing = false;

            if (result.analysis != nullptr)
            {
                state.analysis = result.analysis;
                state.status = result.analysis->polyphonic ? EngineText::analysisPolyphony : EngineText::analysisReady;

                const auto& original = state.originalSource;

                for (auto& [id, modification] : modifications)
                {
                    if (modification.record.sourceID != job.sourceID)
                        continue;

                    // The analysis's markers become timing anchors and its notes the record's notes.
                    auto& record = modification.record;

                    // The markers need the source's duration and rate, so without loaded audio
                    // they are left as they are.
                    if (original != nullptr && original->sampleRate > 0.0)
                        record.initialiseTimingMarkers (original->duration(), original->sampleRate, nextElementId, result.analysis.get());

                    if (! record.conflict)
                        record.notes = rebuildNotesFromAnalysis (*result.analysis, record.notes, nextElementId, record.conflict);

                    refreshGridAlignment (id);
                    notifySet.insert (id);
                    modification.record.revision = nextRevision();
                    modification.status = state.status;

                    for (auto& [key, slot] : renderSlots)
                    {
                        if (slot.item.modificationID == id)
                        {
                            raise (slot.renderCancel);
                            slot.renderPending = false;
                        }
                    }
                }
            }
            else
            {
                state.status = errorText (EngineText::analysisCancelled);
                state.analysisFailed = true;
            }

            ++documentRevision;
            break;

        case EngineJob::render:
        {
            const auto foundSlot = renderSlots.find (job.region);

            if (foundSlot == renderSlots.end())
                return;

            auto& slot = foundSlot->second;
            const auto ready = result.render != nullptr && result.render->ready;
            const auto renderText = result.render != nullptr ? result.render->status : result.error;

            // Neutral renders are checked neither against a serial nor against the record's
            // revision; the source revision above is the test they have to pass.
            if (job.neutral)
            {
                slot.neutralPending = false;

                if (ready)
                {
                    slot.neutralRender = result.render;
                }
                else
                {
                    slot.neutralFailed = true;
                    engineMessage = renderText;
                }

                ++documentRevision;
                break;
            }

            // A newer render has been asked for and renderPending belongs to it, so the flag
            // stays.
            if (job.serial != slot.renderSerial)
            {
                ++documentRevision;
                break;
            }

            slot.renderPending = false;
            auto& modification = modificationFor (job.modificationID);

            // A guide revision of 0 exempts the render from the guide check. An outdated render is
            // dropped here, and the timer step calls scheduleRenders right after.
            if (job.recordRevision != modification.record.revision
                || (job.guideRevision != 0 && job.guideRevision != midiGuide.revision))
                return;

            if (ready)
            {
                slot.render = result.render;
                slot.renderRecordRevision = job.recordRevision;
                slot.renderSourceRevision = job.sourceRevision;
                slot.renderGuideRevision = job.guideRevision;
                modification.status = result.render->status;
                notifySet.insert (job.modificationID);
            }
            else
            {
                // The slot keeps its last good render; the failure is noted for this revision
                // only.
                slot.failedRecordRevision = job.recordRevision;
                modification.status = renderText;
            }

            ++documentRevision;
            break;
        }

        default:
            break;
    }
}

//==============================================================================
std::shared_ptr<const View> DocumentEngine::Impl::getView (uint64_t region)
{
    const std::lock_guard lock (engineMutex);
    auto view = std::make_shared<View>();
    view->items = items;

    if (items.empty())
    {
        view->status = EngineText::noItems;
        return view;
    }

    const auto* requested = findItem (region);
    // An unknown region falls back to the first item, which exists because an empty list has
    // returned above.
    const auto selected = requested != nullptr ? *requested : items.front();
    view->selectedItem = selected;

    auto& modification = modificationFor (selected.modificationID);
    view->record = modification.record;
    view->gridStatus = modification.gridStatus;

    // A preview belongs to the region it was made for; another item sharing the modification does
    // not show it.
    if (modification.previewRegion == selected.regionKey() && (int) modification.record.settings[RegionRow::alignReference] != 2)
    {
        view->preview = modification.preview;
        view->rejected = modification.rejected;
    }

    view->tempoEntries = tempoMap.tempoEntries;
    view->barSignatures = tempoMap.barSignatures;
    view->midiGuide = midiGuide;
    view->canUndo = ! undoStack.empty();
    view->canRedo = ! redoStack.empty();
    view->recording = recording;
    view->recordingSidechain = recordingSidechain;
    view->recordingProcessor = recordingProcessor;
    view->revision = documentRevision;
    view->offlineRenderFailed = facade.offlineRenderFailed.load();

    if (const auto source = sources.find (selected.sourceID); source != sources.end())
    {
        view->source = source->second.originalSource;
        view->analysis = source->second.analysis;
        view->analysing = source->second.analysing;
        view->sourceLoaded = source->second.originalSource != nullptr;
        view->status = source->second.status;
    }

    if (const auto slot = renderSlots.find (selected.regionKey()); slot != renderSlots.end())
    {
        view->render = slot->second.render;
        // An outdated render is still handed out, with this flag to tell. The guide counts only in
        // pitch mode 2: there a render from guide revision 5 is outdated once midiGuide is at 8.
        view->renderOutdated = slot->second.renderPending
                            || slot->second.renderRecordRevision != modification.record.revision
                            || ((int) modification.record.settings[RegionRow::pitchMode] == 2
                                && slot->second.renderGuideRevision != midiGuide.revision);
    }

    const auto itemView = [this] (const TrackItem& item, bool withAnalysis)
    {
        TrackItemView entry;
        entry.item = item;

        if (const auto source = sources.find (item.sourceID); source != sources.end())
        {
            entry.source = source->second.originalSource;

            if (withAnalysis)
            {
                entry.analysis = source->second.analysis;
                entry.busy = source->second.loading || source->second.analysing;
            }
        }

        if (const auto slot = renderSlots.find (item.regionKey()); slot != renderSlots.end())
            entry.render = slot->second.render;

        return entry;
    };

    if (const auto* guide = findGuideItem (selected, modification))
    {
        view->guideItem = *guide;

        if (const auto source = sources.find (guide->sourceID); source != sources.end())
        {
            view->guideSource = source->second.originalSource;
            view->guideAnalysis = source->second.analysis;
        }

        for (const auto& item : items)
            if (onSameTrack (item, *guide))
                view->guideTrackItems.push_back (itemView (item, false));
    }

    for (const auto& item : items)
    {
        if (! onSameTrack (item, selected))
            continue;

        auto entry = itemView (item, true);
        const auto& notes = modificationFor (item.modificationID).record.notes;
        const auto end = item.modificationStart + item.modificationDuration;
        // A note at exactly end is left to the following item, so notes at a seam are not counted
        // twice.
        entry.noteCount = (int32_t) std::count_if (notes.begin(), notes.end(), [&] (const NoteRecord& note)
                                                   { return note.start >= item.modificationStart && note.start < end; });
        view->trackItems.push_back (std::move (entry));
    }

    view->sidechainGuide = sidechainGuide;

    // From here each text overrides the one before: source, modification, pending preview,
    // conflict, then engineMessage. A failed sync therefore shows even while a preview is pending.
    if (modification.status.isNotEmpty())
        view->status = modification.status;

    if (modification.previewPending)
        view->status = EngineText::previewPending;

    if (modification.record.conflict)
        view->status = EngineText::sourceConflict;

    if (engineMessage.isNotEmpty())
        view->status = engineMessage;

    return view;
}

const TrackItem* DocumentEngine::Impl::findGuideItem (const TrackItem& target, const ModificationState& modification) const noexcept
{
    const auto& record = modification.record;

    // The chosen region wins while it still carries the record's guide. After an undo it may not,
    // and the best match is then searched below.
    if (const auto* bound = findItem (modification.guideRegion); bound != nullptr && bound->modificationID == record.guide)
        return bound;

    const TrackItem* best = nullptr;
    auto bestScore = 0.0;

    for (const auto& item : items)
    {
        if (item.modificationID != record.guide || record.guide.isEmpty())
            continue;

        double score;

        if (record.guideBindingKnown)
        {
            // Position in the source outweighs position in playback: 0.01 s of difference in the
            // source costs 100, as much as 100 s in playback. Moving the guide item along the
            // timeline thus barely affects the choice.
            score = -10000.0 * std::abs (item.modificationStart - record.guideSourceStart)
                    - std::abs (item.playbackStart - record.guidePlaybackStart);
        }
        else
        {
            // With no binding stored, overlap decides: a guide at 10 to 14 s and a target at 12 to
            // 15 s overlap by 2 s, giving 100 * 2 - 2 = 198.
            const auto overlap = std::max (0.0, std::min (item.playbackStart + item.playbackDuration, target.playbackStart + target.playbackDuration)
                                                    - std::max (item.playbackStart, target.playbackStart));
            score = 100.0 * overlap - std::abs (item.playbackStart - target.playbackStart);
        }

        // Scores can be negative, so the first candidate is taken without comparing it with the
        // initial 0. On a tie the earlier item stays.
        if (best == nullptr || score > bestScore)
        {
            best = &item;
            bestScore = score;
        }
    }

    return best;
}

} // namespace Chronotone
