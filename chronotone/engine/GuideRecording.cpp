/*
 * Captures timed note events into one of two guides, MIDI or sidechain, and turns each change into
 * undo steps and re-prepared modifications. A recording opens by fixing a time range and erasing
 * the guide inside it, takes batches of events clipped to that range, and closes by storing the
 * guide's state after the edit and notifying every modification. The recording flag, range, pass
 * base and pending undo entry are shared between these steps, so batches count only between begin
 * and end. Clearing and legacy import work on the guides directly. The public methods lock the
 * engine mutex and forward.
 */
#include "EngineImpl.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace Chronotone
{

namespace
{
    /** The playback range spanned by every item on the track of the given one. */
    TrackItem trackRangeOf (const std::vector<TrackItem>& items, const TrackItem& item, bool (*sameTrack) (const TrackItem&, const TrackItem&))
    {
        // The result is a copy of the given item with only its playback range widened. Gaps count
        // as inside: items at 2 to 5 s and 8 to 12 s give start 2 and duration 10.
        auto range = item;
        auto start = item.playbackStart;
        auto end = item.playbackStart + item.playbackDuration;

        for (const auto& other : items)
        {
            if (! sameTrack (other, item))
                continue;

            start = std::min (start, other.playbackStart);
            end = std::max (end, other.playbackStart + other.playbackDuration);
        }

        range.playbackStart = start;
        range.playbackDuration = end - start;
        return range;
    }

    // The pass is copied as captured; a live recording overwrites it with the guide's own
    // numbering, while the legacy import keeps it.
    GuideMessage messageOf (const CaptureEvent& event)
    {
        GuideMessage message;
        message.seconds = event.seconds;
        message.ppq = event.ppq;
        message.bpm = event.bpm;
        message.pass = event.pass;
        message.channel = event.channel;
        message.note = event.note;
        message.velocity = event.velocity;
        message.type = event.type;
        message.known = event.ppqKnown;
        return message;
    }

    // Coverage events are refused here because they become intervals, not messages.
    bool isGuideMessage (int32_t type) noexcept
    {
        return type == CaptureEvent::noteOff || type == CaptureEvent::noteOn || type == CaptureEvent::allNotesOff;
    }
}

//==============================================================================
void DocumentEngine::Impl::allModificationsChanged()
{
    // Every record may hang on the guide; walk a copy of the ids, as re-preparing may add
    // modifications.
    std::vector<juce::String> ids;

    for (const auto& [id, modification] : modifications)
        ids.push_back (id);

    for (const auto& id : ids)
        modificationChanged (id, true);
}

void DocumentEngine::Impl::beginGuideRecording (uint64_t region, const void* processor, bool sidechain)
{
    const std::lock_guard lock (engineMutex);
    // A null processor matches whichever one is recording, so a recording still open is closed
    // with its own undo entry before its range and pass base are replaced. This happens even when
    // the region turns out to be unknown.
    endGuideRecording (nullptr);

    const auto* item = findItem (region);

    if (item == nullptr)
        return;

    // The range is fixed for the whole recording; items moved later do not change what is
    // accepted.
    recordingRange = trackRangeOf (items, *item, &Impl::onSameTrack);
    recordingSidechain = sidechain;
    recording = true;
    recordingProcessor = processor;

    auto& guide = sidechain ? sidechainGuide : midiGuide;
    auto entry = std::make_unique<UndoEntry>();
    entry->label = sidechain ? EngineText::recordSidechainGuide : EngineText::recordMidiGuide;
    entry->guideEntry = true;
    entry->sidechain = sidechain;
    // Copied before the erase below, so that undo brings back the material this recording
    // replaces.
    entry->guideBefore = guide;
    pendingGuideEntry = std::move (entry);

    // Every pass of this recording comes after those the guide holds.
    int64_t highestPass = -1;

    for (const auto& interval : guide.coverage)
        highestPass = std::max<int64_t> (highestPass, interval.pass);

    // Taken before the erase, so passes about to be removed still count. With stored passes 0 to 3
    // the base is 4, and a captured pass 1 is stored as 5.
    passBase = guide.coverage.empty() ? 0 : (int32_t) std::min<int64_t> (highestPass + 1, INT32_MAX);

    guide.eraseRange (recordingRange.playbackStart, recordingRange.playbackStart + recordingRange.playbackDuration);
    guide.scope = item->modificationID;
    guide.revision = nextRevision();
    ++documentRevision;
}

void DocumentEngine::Impl::recordGuideEvents (const std::vector<CaptureEvent>& events, const void* processor)
{
    const std::lock_guard lock (engineMutex);

    // Batches from a processor other than the recording one are dropped; a null processor is
    // accepted.
    if (! recording || (processor != nullptr && processor != recordingProcessor))
        return;

    auto& guide = recordingSidechain ? sidechainGuide : midiGuide;
    const auto rangeStart = recordingRange.playbackStart;
    const auto rangeEnd = recordingRange.playbackStart + recordingRange.playbackDuration;

    for (const auto& event : events)
    {
        // Checked before each event, so reaching either limit drops the rest of the batch,
        // coverage included. What was already added is still normalised and published below.
        if (guide.messages.size() >= GuideRecord::maxMessages || guide.coverage.size() >= GuideRecord::maxCoverage)
        {
            engineMessage = EngineText::guideLimit;
            break;
        }

        // Pass numbers of captured events count from 0 per instance; the guide's are unique.
        const auto pass = (int32_t) std::clamp<int64_t> ((int64_t) passBase + event.pass, INT32_MIN, INT32_MAX);

        if (event.type == CaptureEvent::coverage)
        {
            const auto start = std::max (event.seconds, rangeStart);
            const auto end = std::min (event.endSeconds, rangeEnd);

            // Written as a negation so that a NaN time is skipped along with empty or fully
            // clipped intervals.
            if (! (start < end))
                continue;

            // Adjoining blocks of one pass grow a single interval, which keeps the count away from
            // the limit. After 1.0 to 1.5 s, a block from 1.50005 to 2.0 s extends it to 2.0, as
            // the gap is under 0.0001 s; one from 1.6 s starts a new interval.
            if (! guide.coverage.empty() && guide.coverage.back().pass == pass && start <= guide.coverage.back().end + 1.0e-4)
                guide.coverage.back().end = std::max (guide.coverage.back().end, end);
            else
                guide.coverage.push_back ({ start, end, pass });
        }
        else if (isGuideMessage (event.type) && std::isfinite (event.seconds) && rangeStart <= event.seconds && event.seconds <= rangeEnd)
        {
            auto message = messageOf (event);
            message.pass = pass;
            guide.messages.push_back (message);
        }
    }

    guide.normalise();
    // The new revision marks the guide as changed after each batch, but modifications are notified
    // only when the recording ends.
    guide.revision = nextRevision();
    ++documentRevision;
    publishRenderState();
}

void DocumentEngine::Impl::endGuideRecording (const void* processor)
{
    const std::lock_guard lock (engineMutex);

    if (! recording || (processor != nullptr && processor != recordingProcessor))
        return;

    // Cleared before anything else, so a second end call returns early and adds no further undo
    // entry.
    recording = false;
    recordingProcessor = nullptr;

    auto& guide = recordingSidechain ? sidechainGuide : midiGuide;
    guide.normalise();
    guide.revision = nextRevision();

    if (auto entry = std::move (pendingGuideEntry))
    {
        // Copied after normalising and renumbering, so redo restores the guide exactly as the
        // recording left it.
        entry->guideAfter = guide;
        pushUndo (std::move (*entry));
    }

    allModificationsChanged();
}

void DocumentEngine::Impl::clearGuideScope (uint64_t region, bool sidechain)
{
    const std::lock_guard lock (engineMutex);
    // An open recording becomes its own undo step, separate from the clear that follows.
    endGuideRecording (nullptr);

    auto& guide = sidechain ? sidechainGuide : midiGuide;

    if (guide.messages.empty() && guide.coverage.empty())
        return;

    UndoEntry entry;
    entry.label = EngineText::clearGuideScope;
    entry.guideEntry = true;
    entry.sidechain = sidechain;
    entry.guideBefore = guide;

    if (const auto* item = findItem (region))
    {
        // The erase spans the whole track of the region, not just the region itself.
        const auto range = trackRangeOf (items, *item, &Impl::onSameTrack);
        guide.eraseRange (range.playbackStart, range.playbackStart + range.playbackDuration);
    }
    else
    {
        // With no such region there is no range to limit the clear, so the entire guide is reset.
        guide = GuideRecord();
    }

    guide.revision = nextRevision();
    entry.guideAfter = guide;
    pushUndo (std::move (entry));
    allModificationsChanged();
}

void DocumentEngine::Impl::migrateLegacyMidiGuide (const std::vector<CaptureEvent>& events, uint64_t region)
{
    const std::lock_guard lock (engineMutex);
    const auto* item = findItem (region);

    // Import only fills a MIDI guide without messages and never replaces recorded ones. It pushes
    // no undo entry.
    if (! midiGuide.messages.empty() || events.empty() || item == nullptr)
        return;

    midiGuide.messages.clear();
    midiGuide.coverage.clear();

    // Each pass was recorded from its first event to just after its last, inside the region.
    std::map<int32_t, std::pair<double, double>> passSpans;

    for (const auto& event : events)
    {
        if (! isGuideMessage (event.type) || ! std::isfinite (event.seconds) || midiGuide.messages.size() >= GuideRecord::maxMessages)
            continue;

        midiGuide.messages.push_back (messageOf (event));
        // The first event of a pass opens its span with equal start and end; later ones widen it
        // in either direction, so events need not arrive in time order.
        auto [span, added] = passSpans.try_emplace (event.pass, event.seconds, event.seconds);

        if (! added)
        {
            span->second.first = std::min (span->second.first, event.seconds);
            span->second.second = std::max (span->second.second, event.seconds);
        }
    }

    // One sample is added to each span's end so that a pass with a single event still has length:
    // at 48000 Hz an event at 2.0 s covers 2.0 to about 2.00002 s. An unusable rate adds nothing,
    // and such a pass then gets no coverage.
    const auto sampleTime = item->sampleRate > 0.0 && std::isfinite (item->sampleRate) ? 1.0 / item->sampleRate : 0.0;

    for (const auto& [pass, span] : passSpans)
    {
        const auto start = std::max (item->playbackStart, span.first);
        const auto end = std::min (span.second + sampleTime, item->playbackStart + item->playbackDuration);

        if (start < end)
            midiGuide.coverage.push_back ({ start, end, pass });
    }

    midiGuide.scope = item->modificationID;
    midiGuide.normalise();
    midiGuide.revision = nextRevision();
    allModificationsChanged();
}

//==============================================================================
void DocumentEngine::beginGuideRecording (uint64_t region, const void* processor, bool sidechain)
{
    // The called method locks the same mutex again, which works because it is recursive.
    const std::lock_guard lock (impl->engineMutex);
    impl->beginGuideRecording (region, processor, sidechain);
}

void DocumentEngine::recordGuideEvents (const std::vector<CaptureEvent>& events, const void* processor)
{
    const std::lock_guard lock (impl->engineMutex);
    impl->recordGuideEvents (events, processor);
}

void DocumentEngine::endGuideRecording (const void* processor)
{
    const std::lock_guard lock (impl->engineMutex);
    impl->endGuideRecording (processor);
}

void DocumentEngine::clearGuideScope (uint64_t region, bool sidechain)
{
    const std::lock_guard lock (impl->engineMutex);
    impl->clearGuideScope (region, sidechain);
}

void DocumentEngine::migrateLegacyMidiGuide (const std::vector<CaptureEvent>& events, uint64_t region)
{
    const std::lock_guard lock (impl->engineMutex);
    impl->migrateLegacyMidiGuide (events, region);
}

DocumentEngine::GuideRecordingState DocumentEngine::getGuideRecordingState()
{
    const std::lock_guard lock (impl->engineMutex);

    // As the View tells it: a document without items shows no recording.
    if (impl->items.empty())
        return {};

    return { impl->recording, impl->recording ? impl->recordingProcessor : nullptr };
}

} // namespace Chronotone
