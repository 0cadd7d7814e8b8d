#pragma once

#include "Renderers.h"

#include <functional>
#include <memory>

namespace Prototype
{

/** The binding of one plug-in instance to a host document in its roles (playback renderer,
    editor renderer, editor view). The host binds an instance at most once, at any time after
    creating it; from then on its roles are fixed. The processor uses it for preparation,
    release and processing, which do nothing while it is unbound. */
class InstanceBinding
{
public:
    enum Role : int
    {
        playbackRendererRole = 1,
        editorRendererRole = 2,
        editorViewRole = 4
    };

    InstanceBinding() = default;
    InstanceBinding (const InstanceBinding&) = delete;
    InstanceBinding& operator= (const InstanceBinding&) = delete;

    /** The host's side: binds to the document in the assigned roles (of those it knows) and
        then tells the instance (onBound). False when the instance was bound before. */
    bool bindToDocument (DocumentCore& document, int knownRoles, int assignedRoles);

    /** Called once the binding is complete: the instance's own reaction to being bound. */
    std::function<void()> onBound;

    bool isBoundToARA() const noexcept { return bound; }
    PlaybackRendererCore* getPlaybackRenderer() const noexcept { return playbackRenderer.get(); }
    EditorRendererCore* getEditorRenderer() const noexcept { return editorRenderer.get(); }
    EditorViewCore* getEditorView() const noexcept { return editorView.get(); }

    void prepareToPlayForARA (double sampleRate, int maximumBlockSize, int numChannels,
                              juce::AudioProcessor::ProcessingPrecision precision);
    void releaseResourcesForARA();

    /** Lets the bound renderers fill the block (audio thread); false while unbound, when the
        block is left as it is. */
    bool processBlockForARA (juce::AudioBuffer<float>& buffer, bool realtime, const juce::AudioPlayHead::PositionInfo& position) noexcept;

    /** Ends the binding: the roles go before the document does. */
    void unbind() noexcept;

private:
    bool bound = false;
    std::unique_ptr<PlaybackRendererCore> playbackRenderer;
    std::unique_ptr<EditorRendererCore> editorRenderer;
    std::unique_ptr<EditorViewCore> editorView;
};

} // namespace Prototype
