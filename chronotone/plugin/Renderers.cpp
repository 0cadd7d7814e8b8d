/*
 * Plays the host's assigned regions from the document's published render state, and keeps the
 * document's counts of renderers and assignments. Host edits change a plain pointer vector, which
 * is copied into a fixed-size list and published, so the audio side reads a finished list and does
 * not touch the vector. A block that is to play takes that list and the latest render state, then
 * goes either through the realtime path, which crossfades between state generations, or the
 * offline path, which insists on complete renders. What can't be rendered becomes silence with a
 * status and a count.
 */
#include "Renderers.h"

#include <algorithm>
#include <cmath>

namespace Prototype
{

PlaybackRendererCore::PlaybackRendererCore (DocumentCore& documentToUse)
    : document (documentToUse)
{
    currentBlend.fill (1.0f);
    fadingBlend.fill (1.0f);
    ++document.counters.playbackRenderers;
}

PlaybackRendererCore::~PlaybackRendererCore()
{
    --document.counters.playbackRenderers;
    // regionCount is what this renderer has added to the shared total, so the shares of other
    // renderers stay intact.
    document.counters.playbackRegionsAssigned -= regionCount;
}

// The result is at least 1, even for a zero, negative or non-finite rate, because renderRealtime
// divides by it. 48 kHz gives 720.
int32_t PlaybackRendererCore::crossfadeLengthAt (double rate) noexcept
{
    const auto samples = 0.015 * rate;

    if (! std::isfinite (samples) || samples < 1.0)
        return 1;

    // Halves to even: 661.5 samples at 44.1 kHz become 662.
    auto rounded = std::floor (samples);
    const auto fraction = samples - rounded;

    // An exact half moves up only from an odd whole part: 660.5 would stay at 660.
    if (fraction > 0.5 || (fraction == 0.5 && std::fmod (rounded, 2.0) != 0.0))
        rounded += 1.0;

    // The cap keeps the value within int32_t; converting a larger double would be undefined.
    return (int32_t) std::min (rounded, 1.0e9);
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
        // With 600 regions assigned and room for 512, the flag is set and processBlock answers
        // with silence instead of playing only some of them.
        regionOverflow.store (assigned.size() > (size_t) RegionList::capacity);

        for (const auto* region : assigned)
            if (! list.add (region))
                break;

        const auto newCount = list.count;

        if (regionList.publish (list))
        {
            // The total moves only after a successful publish, and by the difference: going from 3
            // to 5 regions adds 2.
            document.counters.playbackRegionsAssigned += newCount - regionCount;
            regionCount = newCount;
        }
    }
    catch (...)
    {
        regionOverflow.store (true);
    }
}

void PlaybackRendererCore::prepareToPlay (double rate, int maximumBlockSize, int numChannels,
                                          juce::AudioProcessor::ProcessingPrecision, bool alwaysNonRealtime)
{
    sampleRate = rate;

    const auto channels = std::max (1, numChannels);
    // The floor of 256 gives small block sizes one common scratch, so a change from 64 to 128
    // allocates nothing. A block longer than the scratch still plays, but changes generation
    // without a crossfade.
    const auto samples = std::max (256, maximumBlockSize);

    if (scratch.getNumChannels() != channels || scratch.getNumSamples() != samples)
        scratch.setSize (channels, samples);

    // With both pins dropped, the next block adopts the newest state directly instead of fading
    // from the earlier setup.
    currentState.release();
    fadingState.release();
    crossfadeRemaining = 0;
    crossfadeLength = crossfadeLengthAt (rate);

    if (auto* engine = document.getEngine())
    {
        engine->setHostSampleRate (rate);

        // renderOffline refuses regions without a current render, so an offline-only setup waits
        // here, ahead of its first block.
        if (alwaysNonRealtime)
            engine->waitForPreparedRenders (120.0);
    }
}

void PlaybackRendererCore::playFallback (juce::AudioBuffer<float>& buffer, bool raiseOfflineFailure) noexcept
{
    buffer.clear();
    document.counters.lastBlockStatus.store (2);
    ++document.counters.fallbackBlocks;

    if (raiseOfflineFailure)
        if (auto* engine = document.getEngine())
            engine->offlineRenderFailed.store (true);
}

bool PlaybackRendererCore::processBlock (juce::AudioBuffer<float>& buffer, bool realtime,
                                         const juce::AudioPlayHead::PositionInfo& position) noexcept
{
    auto& counters = document.counters;

    // A stopped transport is handled before anything is acquired, so a crossfade in progress keeps
    // its position and goes on when playback resumes. Offline blocks are rendered whatever the
    // play flag says.
    if (realtime && ! position.getIsPlaying())
    {
        buffer.clear();
        counters.lastBlockStatus.store (3);
        ++counters.idleBlocks;
        return true;
    }

    const auto regions = regionList.acquire();
    auto acquired = document.renderStateSlot.acquire();
    const auto blockStart = position.getTimeInSamples();
    const auto overflow = regionOverflow.load();

    if (! document.stateValid.load() || ! regions || ! acquired || ! blockStart.hasValue() || overflow || buffer.getNumChannels() > 2)
    {
        // Overflow raises the offline failure flag even in realtime; the other causes raise it
        // only offline.
        playFallback (buffer, ! realtime || overflow);
        return true;
    }

    const auto rendered = realtime ? renderRealtime (buffer, acquired, *regions, *blockStart)
                                   : renderOffline (buffer, acquired, *regions, *blockStart);

    if (rendered)
    {
        counters.lastBlockStatus.store (1);
        ++counters.renderedBlocks;
    }
    else
    {
        playFallback (buffer, ! realtime || overflow);
    }

    return true;
}

bool PlaybackRendererCore::renderRealtime (juce::AudioBuffer<float>& buffer, StatePin& acquired, const RegionList& regions,
                                           int64_t blockStart) noexcept
{
    // A new generation is taken only between crossfades; the one it replaces fades out.
    if (! currentState)
    {
        currentState = std::move (acquired);
    }
    else if (acquired->generation != currentState->generation && crossfadeRemaining == 0)
    {
        // The old pin has to move out before the new one moves in. The copied blend values let the
        // old state go on from the same positions in an array of its own. Generations published
        // during the fade are passed over until it ends.
        fadingState = std::move (currentState);
        currentState = std::move (acquired);
        fadingBlend = currentBlend;
        crossfadeRemaining = crossfadeLength;
    }

    const auto bypassed = hostBypass.load();

    if (! currentState->render (regions, buffer, sampleRate, blockStart, currentBlend.data(), bypassed))
    {
        // Starting over from nothing lets the next block take whatever state is then published,
        // without a fade.
        currentState.release();
        fadingState.release();
        crossfadeRemaining = 0;
        return false;
    }

    const auto channels = buffer.getNumChannels();
    const auto samples = buffer.getNumSamples();

    if (crossfadeRemaining > 0 && fadingState && scratch.getNumChannels() >= channels && scratch.getNumSamples() >= samples)
    {
        // A view of the scratch (at most two channels: no allocation).
        juce::AudioBuffer<float> fading (scratch.getArrayOfWritePointers(), channels, 0, samples);

        if (! fadingState->render (regions, fading, sampleRate, blockStart, fadingBlend.data(), bypassed))
            fading.clear();

        const auto length = (float) crossfadeLength;

        for (int k = 0; k < samples && crossfadeRemaining > 0; ++k, --crossfadeRemaining)
        {
            // The old share falls in a straight line across blocks. With a length of 720 and
            // blocks of 256, the remaining count runs 720, 464, 208, 0: the first sample is all
            // old sound, the one at 360 is half of each, and the last holds 1/720 of the old.
            const auto gain = (float) crossfadeRemaining / length;

            for (int c = 0; c < channels; ++c)
            {
                auto* out = buffer.getWritePointer (c);
                out[k] = fading.getSample (c, k) * gain + out[k] * (1.0f - gain);
            }
        }

        if (crossfadeRemaining == 0)
            fadingState.release();
    }
    else
    {
        // A scratch that is too small ends the fade here, and the buffer keeps the new state's
        // sound alone.
        crossfadeRemaining = 0;
        fadingState.release();
    }

    return true;
}

bool PlaybackRendererCore::renderOffline (juce::AudioBuffer<float>& buffer, const StatePin& acquired, const RegionList& regions,
                                          int64_t blockStart) noexcept
{
    // Offline every region must have its current render; each plays its target at once.
    for (const auto* region : regions)
    {
        // One region without a current render fails the whole block. This check precedes the
        // releases below, so a refusal leaves the realtime pins as they were.
        const auto* prepared = acquired->find (region);

        if (prepared == nullptr || prepared->stale || ! prepared->sourceReady || prepared->neutralRender == nullptr)
            return false;
    }

    currentState.release();
    fadingState.release();
    crossfadeRemaining = 0;
    return acquired->render (regions, buffer, sampleRate, blockStart, nullptr, hostBypass.load());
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
        // Unregistering under the mutex that guarded the registration keeps the shared list from
        // holding this pointer after the object is gone.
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
    // The vector owns nothing, and updateAssignments reads names through its pointers, so a region
    // must be removed before it is destroyed.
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

// The totals move first, by the difference from the last call. If building the text then throws,
// the previous text stays published. Names and sequence contents are read at this moment, so a
// rename shows only after another call.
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
