/*
 * Keeps each source at the host rate and each region supplied with a neutral and an edited render,
 * then publishes a snapshot of it all for playback. Scheduling compares revision numbers to decide
 * what is out of date, does light work on the spot and submits the rest as jobs; publishing copies
 * the slots' current contents, stale or not. The engine mutex guards this state and is taken again
 * by nested calls, so it has to be recursive. The result queue has its own mutex, taken here after
 * the engine mutex or alone, never before it. An offline bounce waits by repeating timer steps
 * until the regions are prepared.
 */
#include "EngineImpl.h"
#include "RegionRender.h"

#include "chronotone/model/RecordMaths.h"
#include "frame/NumberText.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <set>
#include <tuple>

namespace Chronotone
{

namespace
{
    constexpr double convertedByteLimit = 805306368.0;   // 768 MiB

    /** The guide revision a region's render depends on: the MIDI guide's when it is the pitch
        target, else 0. */
    uint64_t guideRevisionFor (const ModificationRecord& record, const GuideRecord& midiGuide) noexcept
    {
        return (int) record.settings[RegionRow::pitchMode] == 2 ? midiGuide.revision : 0;
    }
}

//==============================================================================
void DocumentEngine::Impl::scheduleRenders()
{
    // Sources go first and regions second, so a source that can share its original at the host
    // rate serves its regions in this same pass.
    const std::lock_guard lock (engineMutex);

    for (auto& [id, state] : sources)
    {
        if (! state.hasCurrentOriginal())
        {
            requestLoad (state);
            continue;
        }

        const auto& original = state.originalSource;

        if (state.convertedSource == nullptr || ! sameRate (state.convertedSource->sampleRate, hostSampleRate))
        {
            if (sameRate (original->sampleRate, hostSampleRate))
            {
                // At matching rates both pointers share one source and no job is needed.
                state.convertedSource = original;
            }
            else if (! state.converting && ! state.conversionFailed)
            {
                // Size after conversion, as 4-byte samples: 30 minutes of stereo at 96 kHz come to
                // about 1.38 billion bytes and exceed the limit. Worked out in double, so a long
                // source cannot overflow it.
                const auto convertedBytes = (double) original->frameCount() / original->sampleRate * hostSampleRate
                                          * (double) original->channelCount() * 4.0;

                if (convertedBytes > convertedByteLimit)
                {
                    state.status = EngineText::convertedTooLarge;
                    // Leaves the source altogether, so the analysis request further down is passed
                    // over as well.
                    continue;
                }

                EngineJob job;
                job.kind = EngineJob::convert;
                job.sourceID = id;
                job.sourceRevision = state.revision;
                job.inputSource = original;
                job.renderRequest.targetSampleRate = hostSampleRate;
                // Taken before the job is moved away, so that a change of rate can still stop the
                // conversion.
                state.conversionCancel = job.cancel;
                // Keeps later passes from submitting the same conversion again while it is under
                // way.
                state.converting = true;
                submitJob (std::move (job));
            }
        }

        if (state.analysisRequested && state.analysis == nullptr && ! state.analysing)
            requestAnalysis (state);
    }

    for (const auto& item : items)
    {
        const auto foundSource = sources.find (item.sourceID);

        // A region whose source is not yet at the host rate is left for a later pass.
        if (foundSource == sources.end() || ! foundSource->second.hasConvertedAt (hostSampleRate))
            continue;

        auto& state = foundSource->second;
        auto& modification = modificationFor (item.modificationID);
        // Creates an empty slot the first time a region is seen. The item is refreshed on each
        // pass, since its placement may have changed.
        auto& slot = renderSlots[item.regionKey()];
        slot.item = item;

        // The neutral render: at once when nothing needs stretching, else as a job.
        if (slot.neutralRender == nullptr && ! slot.neutralFailed)
        {
            // The record is left at its default, so the request carries the region's placement and
            // host stretch but none of its edits.
            RenderRequest request;
            request.source = state.convertedSource;
            request.item = item;
            request.targetSampleRate = hostSampleRate;

            // Half a sample, about 10 microseconds at 48 kHz, is the difference allowed for
            // rendering right here. That happens under the engine mutex and without a cancel flag,
            // so anything longer belongs in a job.
            if (std::abs (item.playbackDuration - item.modificationDuration) < 0.5 / hostSampleRate)
            {
                auto neutral = renderModification (request, nullptr);

                // A neutral render that cannot be made fails like a neutral job.
                if (neutral->ready)
                {
                    slot.neutralRender = std::move (neutral);
                }
                else
                {
                    // Stops later passes from repeating an attempt that has already been refused.
                    slot.neutralFailed = true;
                    engineMessage = neutral->status;
                }

                ++documentRevision;   // published in this step, whoever scheduled
            }
            else if (! slot.neutralPending)
            {
                EngineJob job;
                job.kind = EngineJob::render;
                job.neutral = true;
                job.serial = nextSerial();
                job.region = item.regionKey();
                job.sourceID = item.sourceID;
                job.modificationID = item.modificationID;
                job.sourceRevision = state.revision;
                job.renderRequest = std::move (request);
                // Allows one neutral job per slot at a time. The cancel flag has to be kept before
                // the job is moved into the queue.
                slot.neutralPending = true;
                slot.neutralCancel = job.cancel;
                submitJob (std::move (job));
            }
        }

        const auto& record = modification.record;

        // Without the analysis the render would be refused as pending, so the job is held back.
        // The neutral render above has been seen to by then.
        if (record.needsPitchProcessing() && state.analysis == nullptr)
        {
            requestAnalysis (state);
            continue;
        }

        // Stays 0 unless the MIDI guide is the pitch target, so a change to the guide leaves all
        // other renders current.
        uint64_t guideRevision = 0;

        if ((int) record.settings[RegionRow::pitchMode] == 2)
        {
            // The guide may still be changing during a recording, so a render made now would soon
            // be outdated.
            if (recording)
            {
                modification.status = EngineText::recordingGuide;
                continue;
            }

            guideRevision = midiGuide.revision;
        }

        // Holds only if record, source and guide all match. With the render made at record
        // revision 4 and the record now at 5, the region is due again.
        const auto current = slot.render != nullptr && slot.renderRecordRevision == record.revision
                           && slot.renderSourceRevision == state.revision && slot.renderGuideRevision == guideRevision;

        // An edit made while a job is pending waits for a later pass, which finds the revisions
        // different. A failed record is not tried again until its revision moves on: after a
        // failure at 7, nothing is submitted before 8.
        if (current || slot.renderPending || record.revision == slot.failedRecordRevision)
            continue;

        // A region without edits also comes here while it has no neutral render to share.
        if (record.hasEdits() || slot.neutralRender == nullptr)
        {
            EngineJob job;
            job.kind = EngineJob::render;
            job.region = item.regionKey();
            job.sourceID = item.sourceID;
            job.modificationID = item.modificationID;
            job.sourceRevision = state.revision;
            // The job is stamped with the revisions as they are at submission, so its result can
            // be matched against what is current when it arrives.
            job.recordRevision = record.revision;
            job.guideRevision = guideRevision;
            job.serial = nextSerial();
            job.renderRequest.source = state.convertedSource;
            job.renderRequest.analysis = state.analysis;
            job.renderRequest.item = item;
            job.renderRequest.record = record;
            job.renderRequest.guide = midiGuide;
            job.renderRequest.targetSampleRate = hostSampleRate;
            // Slot and job hold the same serial, which ties a result to the request the slot last
            // made.
            slot.renderSerial = job.serial;
            slot.renderCancel = job.cancel;
            slot.renderPending = true;
            modification.status = EngineText::rendering;
            submitJob (std::move (job));
        }
        else
        {
            // Without edits the two renders would be identical, so one is shared. Stamping the
            // slot makes it current, and the next pass leaves it alone.
            slot.render = slot.neutralRender;
            slot.renderRecordRevision = record.revision;
            slot.renderSourceRevision = state.revision;
            slot.renderGuideRevision = guideRevision;
            ++documentRevision;
        }
    }
}

//==============================================================================
void DocumentEngine::Impl::publishRenderState()
{
    const std::lock_guard lock (engineMutex);
    auto state = std::make_unique<PublishedRenderState>();

    ++documentRevision;
    // The low 32 bits go out, so the number can wrap: it serves to notice a change, not to tell
    // which state is newer.
    state->generation = (int32_t) (uint32_t) documentRevision;
    state->sourceCount = (int32_t) sources.size();

    // Counts distinct names, so two tracks with the same name count as one.
    std::set<juce::String> trackNames;

    for (const auto& item : items)
        trackNames.insert (item.trackName);

    state->trackCount = (int32_t) trackNames.size();
    state->tempoAvailable = tempoMap.tempoEntries.size() >= 2 ? 1 : 0;

    auto& text = state->diagnosticText;
    text << "Document token " << juce::String::toHexString ((juce::pointer_sized_int) document.getDocumentIdentity())
         << " | revision " << state->generation
         << "\nSources " << state->sourceCount << " / sequences " << state->trackCount
         << " / tempo points " << (int) tempoMap.tempoEntries.size() << "\n";

    auto longestTail = 0.0;
    state->regions.reserve (items.size());

    for (const auto& item : items)
    {
        auto& prepared = state->regions.emplace_back();
        prepared.region = item.region;
        prepared.regionName = item.regionName;
        prepared.sourceID = item.sourceID;
        prepared.modificationID = item.modificationID;
        prepared.trackName = item.trackName;
        prepared.playbackStart = item.playbackStart;
        prepared.playbackDuration = item.playbackDuration;
        prepared.modificationStart = item.modificationStart;
        prepared.modificationDuration = item.modificationDuration;
        prepared.hostSampleRate = hostSampleRate;

        auto& modification = modificationFor (item.modificationID);
        const auto& record = modification.record;

        if (const auto source = sources.find (item.sourceID); source != sources.end())
        {
            prepared.sourceReady = source->second.hasConvertedAt (hostSampleRate);
            prepared.sourceStatus = source->second.status;
            prepared.source = source->second.convertedSource;

            if (const auto slot = renderSlots.find (item.regionKey()); slot != renderSlots.end())
            {
                const auto& s = slot->second;
                prepared.neutralRender = s.neutralRender;
                prepared.render = s.render;
                // Stale means that edits exist which the published render does not reflect. A
                // region without edits is never stale, whatever its revisions. The guide is
                // compared by the same rule as in scheduling; with another rule a region could be
                // shown as stale and yet never be rendered again.
                prepared.stale = ! (s.render != nullptr && s.renderRecordRevision == record.revision
                                    && s.renderSourceRevision == source->second.revision
                                    && s.renderGuideRevision == guideRevisionFor (record, midiGuide))
                              && record.hasEdits();
            }
        }
        else if (const auto slot = renderSlots.find (item.regionKey()); slot != renderSlots.end())
        {
            // No source state: whatever the slot holds is outdated.
            prepared.neutralRender = slot->second.neutralRender;
            prepared.render = slot->second.render;
            prepared.stale = record.hasEdits();
        }

        prepared.control = modification.control;
        // Takes the engine mutex a second time on this thread.
        std::tie (prepared.head, prepared.tail) = getItemHeadAndTail (item.regionKey());
        longestTail = std::max (longestTail, prepared.tail);

        text << "\n" << item.trackName << " / " << item.regionName
             << "\nSource ID " << item.sourceID << " | modification ID " << item.modificationID
             << "\nPlayback " << Frame::numberText (item.playbackStart, 6) << " + " << Frame::numberText (item.playbackDuration, 6)
             << " s; source " << Frame::numberText (item.modificationStart, 6) << " + " << Frame::numberText (item.modificationDuration, 6)
             << " s\n" << juce::String (hostSampleRate) << " Hz prepared | " << prepared.sourceStatus << "\n";
    }

    if (! offlineUnprepared.isEmpty())
        text << "\n" << EngineText::offlineUnprepared << offlineUnprepared.joinIntoString (", ") << "\n";

    // The longest tail of any region, or 0 when none runs past its end.
    document.setTailTime (longestTail);
    // Ownership stays here until the slot accepts the state. If it does not, the state remains
    // pending and is replaced by the next one built.
    pendingRenderState = std::move (state);

    if (document.getRenderStateSlot().publish (*pendingRenderState))
    {
        pendingRenderState.reset();
        document.markRenderStatePublished();
    }
}

//==============================================================================
double DocumentEngine::Impl::sourceLengthOf (const TrackItem& item) const
{
    // Measured on the original, in seconds, so the length is known before any conversion and does
    // not depend on the host rate.
    if (const auto source = sources.find (item.sourceID); source != sources.end() && source->second.originalSource != nullptr)
        if (const auto& original = source->second.originalSource; original->sampleRate > 0.0)
            return (double) original->frameCount() / original->sampleRate;

    // With no usable original, the end of the region's own window stands in for the length.
    return item.modificationStart + item.modificationDuration;
}

// Tells how far the edited region sounds beyond its borders, in host seconds. With a stretch of 2
// and an offset of 0.05 s, a start warped from 1.0 to 0.9 gives -0.15, a head of 0.15 s; an end
// warped from 3.0 to 3.2 gives a tail of 0.45 s. An unknown region or modification gives zero for
// both.
std::pair<double, double> DocumentEngine::Impl::getItemHeadAndTail (uint64_t region)
{
    const std::lock_guard lock (engineMutex);
    const auto* item = findItem (region);

    if (item == nullptr)
        return { 0.0, 0.0 };

    const auto modification = modifications.find (item->modificationID);

    if (modification == modifications.end())
        return { 0.0, 0.0 };

    const auto& record = modification->second.record;
    juce::String error;
    const auto map = buildWarpMap (record, sourceLengthOf (*item), item->sampleRate, error);

    // The same formula as in the render, so head and tail agree with where its samples are placed.
    const auto stretch = item->playbackDuration / std::max (item->modificationDuration, 1.0e-9);
    const auto offset = (double) record.settings[RegionRow::alignOffset] / 1000.0;
    const auto start = map.sourceToOutput (item->modificationStart);
    const auto end = map.sourceToOutput (item->modificationStart + item->modificationDuration);
    // The sign is turned because an earlier start is a longer head. The offset moves both borders:
    // a later region loses head and gains tail.
    const auto head = -((start - item->modificationStart) * stretch + offset);
    const auto tail = (end - item->modificationStart - item->modificationDuration) * stretch + offset;

    // Not positive (a NaN included) reads as none.
    return { head > 0.0 ? head : 0.0, tail > 0.0 ? tail : 0.0 };
}

//==============================================================================
void DocumentEngine::Impl::setHostSampleRate (double rate)
{
    const std::lock_guard lock (engineMutex);

    // Accepts the same range as a render does. An unchanged rate returns early, which keeps all
    // finished conversions and renders.
    if (! std::isfinite (rate) || rate < 8000.0 || rate > 384000.0 || sameRate (rate, hostSampleRate))
        return;

    hostSampleRate = rate;

    for (auto& [id, state] : sources)
    {
        // The running conversion is told to stop, not waited for; clearing the flags lets the pass
        // below submit a new one at once.
        raise (state.conversionCancel);
        state.convertedSource.reset();
        state.converting = false;
        state.conversionFailed = false;   // a failure at the old rate says nothing about the new one
    }

    // Slots hold audio at the old rate and must be emptied before scheduling, or its checks would
    // take them as current.
    for (auto& [key, slot] : renderSlots)
        slot.reset();

    scheduleRenders();
    // Comes last so that the snapshot shows the emptied slots together with whatever scheduling
    // could prepare on the spot.
    publishRenderState();
}

// Takes no lock itself: the caller has to hold the engine mutex.
bool DocumentEngine::Impl::isPrepared (const TrackItem& item)
{
    const auto source = sources.find (item.sourceID);
    const auto slot = renderSlots.find (item.regionKey());
    const auto modification = modifications.find (item.modificationID);

    if (source == sources.end() || source->second.convertedSource == nullptr || slot == renderSlots.end() || modification == modifications.end())
        return false;

    const auto& s = slot->second;
    const auto& record = modification->second.record;

    // A pending neutral job counts as unprepared too, even if the edited render is current. The
    // guide's revision matters just when the record follows the MIDI guide.
    return ! s.renderPending && ! s.neutralPending && s.render != nullptr
        && s.renderRecordRevision == record.revision
        && s.renderSourceRevision == source->second.revision
        && ((int) record.settings[RegionRow::pitchMode] != 2 || s.renderGuideRevision == midiGuide.revision);
}

bool DocumentEngine::Impl::workWaiting()
{
    {
        // Held for the queue alone and released before the worker is asked.
        const std::lock_guard lock (jobMutex);

        if (! resultQueue.empty())
            return true;
    }

    return ! worker.waitUntilIdle (0);
}

void DocumentEngine::Impl::waitForPreparedRenders (double timeoutSeconds)
{
    using Clock = std::chrono::steady_clock;
    ++renderWaits;

    runTimerStep();

    // Negative values and values that are not finite become 0, which still allows one full check;
    // the cap is 24 hours. A timeout of 2.5 becomes 2500 ms. Clamping first keeps the cast within
    // range.
    const auto milliseconds = std::isfinite (timeoutSeconds) ? std::clamp (timeoutSeconds * 1000.0, 0.0, 86400000.0) : 0.0;
    const auto deadline = Clock::now() + std::chrono::milliseconds ((int64_t) milliseconds);

    // The engine mutex is held for each check and timer step only, never while sleeping, so
    // the engine's other callers go on meanwhile. Renders are paused while a guide records, and
    // once nothing is queued, running or waiting to be collected nothing more can arrive.
    for (;;)
    {
        {
            const std::lock_guard lock (engineMutex);

            if (recording)
                break;

            // True at once when there are no regions.
            if (std::all_of (items.begin(), items.end(), [this] (const TrackItem& item) { return isPrepared (item); }))
                break;

            if (! workWaiting())
                break;
        }

        // Tested after the state, so regions that are ready in time count even if the deadline has
        // just passed.
        if (Clock::now() >= deadline)
            break;

        runTimerStep();

        std::unique_lock lock (jobMutex);
        // Wakes early for a result or a stop. The 10 ms limit makes the loop look again at things
        // this condition does not cover, such as a recording that has begun.
        jobCondition.wait_for (lock, std::chrono::milliseconds (10), [this] { return ! resultQueue.empty() || stopFlag; });
    }

    runTimerStep();

    // Held to the end of the function, so the list of unprepared regions and the state published
    // with it belong together. The regions are tested afresh, because the last timer step may have
    // completed some.
    const std::lock_guard lock (engineMutex);
    juce::StringArray unprepared;

    for (const auto& item : items)
        if (! isPrepared (item))
            unprepared.add (item.trackName + " / " + item.regionName);

    if (unprepared.isEmpty())
        return;

    // Reported before the bounce starts rather than noticed by its first block.
    offlineUnprepared = unprepared;
    facade.offlineRenderFailed.store (true);
    engineMessage = EngineText::offlineRenderFailed;
    publishRenderState();
    runTimerStep();
}

} // namespace Chronotone
