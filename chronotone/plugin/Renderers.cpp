#include "Renderers.h"

#include <algorithm>

namespace Prototype
{

PlaybackRendererCore::PlaybackRendererCore (DocumentCore& documentToUse)
    : document (documentToUse)
{
    ++document.counters.playbackRenderers;
}

PlaybackRendererCore::~PlaybackRendererCore()
{
    --document.counters.playbackRenderers;
    document.counters.playbackRegionsAssigned -= regionCount;
}

void PlaybackRendererCore::addPlaybackRegion (const PlaybackRegion& region)
{
    if (std::find (assigned.begin(), assigned.end(), &region) == assigned.end())
        assigned.push_back (&region);

    publishAssignedRegions();
}

void PlaybackRendererCore::removePlaybackRegion (const PlaybackRegion& region)
{
    assigned.erase (std::remove (assigned.begin(), assigned.end(), &region), assigned.end());
    publishAssignedRegions();
}

void PlaybackRendererCore::publishAssignedRegions()
{
    try
    {
        RegionList list;
        regionOverflow.store (assigned.size() > (size_t) RegionList::capacity);

        for (const auto* region : assigned)
            if (! list.add (region))
                break;

        const auto newCount = list.count;

        if (regionList.publish (list))
        {
            document.counters.playbackRegionsAssigned += newCount - regionCount;
            regionCount = newCount;
        }
    }
    catch (...)
    {
        regionOverflow.store (true);
    }
}

void PlaybackRendererCore::prepareToPlay (double rate, int, int, juce::AudioProcessor::ProcessingPrecision, bool)
{
    sampleRate = rate;
}

bool PlaybackRendererCore::processBlock (juce::AudioBuffer<float>& buffer, bool realtime,
                                         const juce::AudioPlayHead::PositionInfo& position) noexcept
{
    auto& counters = document.counters;

    if (realtime && ! position.getIsPlaying())
    {
        buffer.clear();
        counters.lastBlockStatus.store (3);
        ++counters.idleBlocks;
        return true;
    }

    // Nothing prepared can be played yet: the block is silent and counted as a fallback.
    const auto regions = regionList.acquire();
    const auto state = document.renderStateSlot.acquire();
    juce::ignoreUnused (regions, state);

    buffer.clear();
    counters.lastBlockStatus.store (2);
    ++counters.fallbackBlocks;

    if (auto* engine = document.getEngine(); engine != nullptr && (! realtime || regionOverflow.load()))
        engine->offlineRenderFailed.store (true);

    return true;
}

//==============================================================================
EditorRendererCore::EditorRendererCore (DocumentCore& documentToUse)
    : document (documentToUse)
{
    ++document.counters.editorRenderers;
    const std::lock_guard lock (document.registryMutex);
    document.editorRenderers.push_back (this);
}

EditorRendererCore::~EditorRendererCore()
{
    {
        const std::lock_guard lock (document.registryMutex);
        auto& list = document.editorRenderers;
        list.erase (std::remove (list.begin(), list.end(), this), list.end());
    }

    document.counters.editorRegionsAssigned -= directCount;
    document.counters.editorSequencesAssigned -= sequenceCount;
    --document.counters.editorRenderers;
}

void EditorRendererCore::addPlaybackRegion (const PlaybackRegion& region)
{
    if (std::find (regions.begin(), regions.end(), &region) == regions.end())
        regions.push_back (&region);

    updateAssignments();
}

void EditorRendererCore::removePlaybackRegion (const PlaybackRegion& region)
{
    regions.erase (std::remove (regions.begin(), regions.end(), &region), regions.end());
    updateAssignments();
}

void EditorRendererCore::addRegionSequence (const RegionSequence& sequence)
{
    if (std::find (sequences.begin(), sequences.end(), &sequence) == sequences.end())
        sequences.push_back (&sequence);

    updateAssignments();
}

void EditorRendererCore::removeRegionSequence (const RegionSequence& sequence)
{
    sequences.erase (std::remove (sequences.begin(), sequences.end(), &sequence), sequences.end());
    updateAssignments();
}

void EditorRendererCore::updateAssignments()
{
    try
    {
        const auto newDirect = (int32_t) regions.size();
        const auto newSequences = (int32_t) sequences.size();
        document.counters.editorRegionsAssigned += newDirect - directCount;
        document.counters.editorSequencesAssigned += newSequences - sequenceCount;
        directCount = newDirect;
        sequenceCount = newSequences;

        const auto nameOr = [] (const juce::String& name) { return name.isNotEmpty() ? name : juce::String ("(unnamed)"); };

        juce::String text;
        text << "Visible editor assignments: " << newDirect << " direct regions / " << newSequences << " sequences\n";

        for (const auto* sequence : sequences)
        {
            text << "  Sequence " << nameOr (sequence->getName()) << " (" << (int) sequence->getPlaybackRegions().size() << " regions)\n";

            for (const auto* region : sequence->getPlaybackRegions())
                text << "    " << nameOr (region->getName()) << "\n";
        }

        for (const auto* region : regions)
            text << "  Direct region " << nameOr (region->getName()) << "\n";

        assignmentText.publish (text);
        document.notifyListenersChanged();
    }
    catch (...)
    {
    }
}

//==============================================================================
EditorViewCore::EditorViewCore (DocumentCore& documentToUse)
    : document (documentToUse)
{
    ++document.counters.editorViews;
}

EditorViewCore::~EditorViewCore()
{
    --document.counters.editorViews;
}

} // namespace Prototype
