/*
 * Creates the renderers and the view that the host assigns to a plug-in instance and forwards
 * preparation, release and audio blocks to them. A role that was not assigned stays a null
 * pointer, which the forwarding calls skip. bindToDocument has to come first, as it sets the flag
 * and the pointers that the other calls test.
 */
#include "InstanceBinding.h"

namespace Prototype
{

bool InstanceBinding::bindToDocument (DocumentCore& document, int knownRoles, int assignedRoles)
{
    if (bound)
        return false;

    // A role counts only when the host both knows and assigns it: known 3 and assigned 6 leave 2,
    // the editor renderer alone.
    const auto roles = knownRoles & assignedRoles;

    if ((roles & playbackRendererRole) != 0)
        playbackRenderer = document.createPlaybackRenderer();

    if ((roles & editorRendererRole) != 0)
        editorRenderer = document.createEditorRenderer();

    if ((roles & editorViewRole) != 0)
        editorView = document.createEditorView();

    // Set before the callback, which can then see the finished binding through the getters.
    bound = true;

    if (onBound)
        onBound();

    return true;
}

void InstanceBinding::prepareToPlayForARA (double sampleRate, int maximumBlockSize, int numChannels,
                                           juce::AudioProcessor::ProcessingPrecision precision)
{
    if (playbackRenderer != nullptr)
        playbackRenderer->prepareToPlay (sampleRate, maximumBlockSize, numChannels, precision);

    if (editorRenderer != nullptr)
        editorRenderer->prepareToPlay (sampleRate, maximumBlockSize, numChannels, precision);
}

void InstanceBinding::releaseResourcesForARA()
{
    if (playbackRenderer != nullptr)
        playbackRenderer->releaseResources();

    if (editorRenderer != nullptr)
        editorRenderer->releaseResources();
}

bool InstanceBinding::processBlockForARA (juce::AudioBuffer<float>& buffer, bool realtime,
                                          const juce::AudioPlayHead::PositionInfo& position) noexcept
{
    if (! bound)
        return false;

    if (playbackRenderer != nullptr)
        playbackRenderer->processBlock (buffer, realtime, position);

    if (editorRenderer != nullptr)
        editorRenderer->processBlock (buffer, realtime, position);

    return true;
}

// Drops the roles in reverse order of creation. The bound flag stays set, so a later
// bindToDocument still returns false.
void InstanceBinding::unbind() noexcept
{
    editorView.reset();
    editorRenderer.reset();
    playbackRenderer.reset();
}

} // namespace Prototype
