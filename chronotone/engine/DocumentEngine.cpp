#include "EngineImpl.h"

namespace Chronotone
{

DocumentEngine::DocumentEngine (DocumentLink& document)
    : DocumentEngine (document, JobBodies::standard())
{
}

DocumentEngine::DocumentEngine (DocumentLink& document, JobBodies bodies)
    : impl (std::make_unique<Impl> (document, *this, std::move (bodies)))
{
}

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

std::shared_ptr<HostSourceReader> DocumentEngine::findSourceReader (const juce::String& sourceID, int32_t revision)
{
    const std::lock_guard lock (impl->engineMutex);
    return impl->findSourceReader (sourceID, revision);
}

void DocumentEngine::runTimerStep()
{
    impl->runTimerStep();
}

void DocumentEngine::reportModelSyncFailure()
{
    const std::lock_guard lock (impl->engineMutex);
    impl->engineMessage = EngineText::syncFailed;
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

    return impl->items.empty() ? 0 : impl->items.front().regionKey();
}

std::vector<TrackItem> DocumentEngine::getTrackItems (uint64_t region)
{
    const std::lock_guard lock (impl->engineMutex);
    std::vector<TrackItem> result;

    if (const auto* target = impl->findItem (region))
    {
        for (const auto& item : impl->items)
            if (Impl::onSameTrack (item, *target))
                result.push_back (item);

        std::sort (result.begin(), result.end(),
                   [] (const TrackItem& a, const TrackItem& b) { return a.playbackStart < b.playbackStart; });
    }

    return result;
}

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

    const auto modificationID = item->modificationID;
    auto& modification = impl->modificationFor (modificationID);

    if (settings.approximatelyEquals (modification.record.settings))
        return;

    modification.boundRegion = region;
    modification.record.settings = settings;
    impl->modificationChanged (modificationID, true);
}

void DocumentEngine::createArchive (juce::ValueTree& tree, const ArchiveStoreFilter*)
{
    const std::lock_guard lock (impl->engineMutex);
    tree = juce::ValueTree (archiveRootType);
    tree.setProperty ("version", 1, nullptr);
}

void DocumentEngine::restoreArchive (const juce::ValueTree&, const ArchiveRestoreFilter*)
{
    const std::lock_guard lock (impl->engineMutex);
}

} // namespace Chronotone
