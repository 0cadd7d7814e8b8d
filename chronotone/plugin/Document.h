#pragma once

#include "HostModel.h"

#include "chronotone/engine/DocumentEngine.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace Prototype
{

class PlaybackRendererCore;
class EditorRendererCore;
class EditorViewCore;

/** Chronotone's document controller for one host document: it owns the host's model objects
    and the document engine, turns the model into the engine's snapshot after every edit,
    stores and restores the document archive, creates the instance roles, answers the head and
    tail query and tells the host when the samples of a modification changed. The host reaches
    it only on the message thread. */
class DocumentCore : public Chronotone::DocumentLink
{
public:
    /** Creates the engine (its worker and timer); the notifier is the host's. */
    explicit DocumentCore (HostNotifier& notifier);
    ~DocumentCore() override;

    DocumentCore (const DocumentCore&) = delete;
    DocumentCore& operator= (const DocumentCore&) = delete;

    //==============================================================================
    // The host's side: editing cycles and the model objects.

    void willBeginEditing();
    void didEndEditing();

    MusicalContext& createMusicalContext (juce::String name, std::shared_ptr<const MusicalContextContent> content);
    void updateMusicalContextContent (MusicalContext& context, std::shared_ptr<const MusicalContextContent> content);
    void destroyMusicalContext (MusicalContext& context);

    AudioSource& createAudioSource (AudioSourceProperties properties, std::shared_ptr<HostSampleAccess> access);
    void updateAudioSourceProperties (AudioSource& source, AudioSourceProperties properties);
    void destroyAudioSource (AudioSource& source);

    /** The host reports changed content of a source; scopes as ContentScope. */
    void didUpdateAudioSourceContent (AudioSource& source, int scopes);

    /** The host allows or stops reading a source's samples. */
    void didEnableAudioSourceSamplesAccess (AudioSource& source, bool enable);

    AudioModification& createAudioModification (AudioSource& source, juce::String persistentID, juce::String name = {});
    void destroyAudioModification (AudioModification& modification);

    RegionSequence& createRegionSequence (juce::String name, MusicalContext* context);
    void updateRegionSequence (RegionSequence& sequence, juce::String name, MusicalContext* context);
    void destroyRegionSequence (RegionSequence& sequence);

    PlaybackRegion& createPlaybackRegion (AudioModification& modification, RegionSequence* sequence, PlaybackRegionProperties properties);
    void updatePlaybackRegion (PlaybackRegion& region, PlaybackRegionProperties properties);
    void destroyPlaybackRegion (PlaybackRegion& region);

    /** The document archive: a 32-bit version (2) and the archive tree as XML text. */
    bool storeObjectsToStream (juce::OutputStream& stream, const StoreFilter* filter);
    bool restoreObjectsFromStream (juce::InputStream& stream, const RestoreFilter* filter);

    /** The instance roles a host binds a plug-in instance to. */
    std::unique_ptr<PlaybackRendererCore> createPlaybackRenderer();
    std::unique_ptr<EditorRendererCore> createEditorRenderer();
    std::unique_ptr<EditorViewCore> createEditorView();

    /** The time a region's edit reaches before (head) and after (tail) its playback range. */
    void getPlaybackRegionHeadAndTailTime (const PlaybackRegion& region, double* head, double* tail) const;

    const std::vector<std::unique_ptr<AudioSource>>& getAudioSources() const noexcept { return audioSources; }
    const std::vector<std::unique_ptr<RegionSequence>>& getRegionSequences() const noexcept { return regionSequences; }
    const std::vector<std::unique_ptr<MusicalContext>>& getMusicalContexts() const noexcept { return musicalContexts; }

    //==============================================================================
    // The plug-in's side.

    /** Hands the host model to the engine (nothing while the host edits). */
    void syncModelSnapshot();

    /** Tells the host that every audio modification with this ID, and each of its playback
        regions, changed its samples. */
    void notifyModificationSamplesChanged (const juce::String& modificationID) override;

    /** A bound instance's callbacks: before every archive store, and after every model change. */
    void addListener (const void* key, std::function<void()> storeCallback, std::function<void()> changeCallback);
    void removeListener (const void* key);
    void notifyListenersChanged();

    /** The engine; every caller checks it. */
    Chronotone::DocumentEngine* getEngine() noexcept { return engine.get(); }

    Chronotone::RenderStateSlot& getRenderStateSlot() noexcept override { return renderStateSlot; }
    void markRenderStatePublished() noexcept override { stateValid.store (true); }
    void setTailTime (double seconds) noexcept override { tailTime.store (seconds); }
    const void* getDocumentIdentity() const noexcept override { return this; }
    std::pair<int32_t, int32_t> getStoredEditorSize() const noexcept override { return { storedEditorWidth.load(), storedEditorHeight.load() }; }

    void setStoredEditorSize (int32_t width, int32_t height) noexcept override
    {
        storedEditorWidth.store (width);
        storedEditorHeight.store (height);
    }

    //==============================================================================
    Chronotone::RenderStateSlot renderStateSlot;
    std::atomic<bool> stateValid { false };
    std::atomic<int32_t> storedEditorWidth { 0 }, storedEditorHeight { 0 };
    std::atomic<double> tailTime { 0.0 };

    /** Diagnostic counters (the last block's status: 1 rendered, 2 fallback, 3 idle). */
    struct Counters
    {
        std::atomic<int32_t> modelSyncs { 0 }, archivesRestored { 0 }, archivesStored { 0 };
        std::atomic<int32_t> playbackRenderers { 0 }, editorRenderers { 0 }, editorViews { 0 };
        std::atomic<int32_t> playbackRegionsAssigned { 0 }, editorRegionsAssigned { 0 }, editorSequencesAssigned { 0 };
        std::atomic<int32_t> renderedBlocks { 0 }, fallbackBlocks { 0 }, idleBlocks { 0 }, lastBlockStatus { 0 };
    };

    Counters counters;

    /** The signature whose change raises a source's revision: "rate:count:channels" with the
        rate at six decimals. */
    static juce::String formatSignature (const AudioSourceProperties& properties);

    /** The source revision counter the model sync keeps per persistent ID (0 when never seen). */
    int32_t getSourceRevision (const juce::String& persistentID) const;

    bool isEditing() const noexcept { return editing != 0; }

protected:
    /** The role objects; a test document may make its own. */
    virtual std::unique_ptr<PlaybackRendererCore> doCreatePlaybackRenderer();
    virtual std::unique_ptr<EditorRendererCore> doCreateEditorRenderer();
    virtual std::unique_ptr<EditorViewCore> doCreateEditorView();

private:
    friend class EditorRendererCore;

    void syncOrReport();
    void runModelSync();
    bool isMessageThread() const noexcept { return std::this_thread::get_id() == messageThread; }

    HostNotifier& host;

    // The model, in document order. Declared before the engine, which holds readers of it.
    std::vector<std::unique_ptr<MusicalContext>> musicalContexts;
    std::vector<std::unique_ptr<AudioSource>> audioSources;
    std::vector<std::unique_ptr<RegionSequence>> regionSequences;
    std::vector<std::unique_ptr<PlaybackRegion>> playbackRegions;

    std::unique_ptr<Chronotone::DocumentEngine> engine;
    int32_t editing = 0;
    const std::thread::id messageThread;

    struct Callbacks
    {
        std::function<void()> store, change;
    };

    std::recursive_mutex registryMutex;
    std::map<const void*, Callbacks> listeners;
    std::vector<EditorRendererCore*> editorRenderers;
    std::map<juce::String, int32_t> sourceRevisions;
    std::map<juce::String, juce::String> sourceSignatures;
};

} // namespace Prototype
