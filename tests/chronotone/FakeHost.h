#pragma once

#include "chronotone/engine/EngineImpl.h"
#include "chronotone/plugin/Processor.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace ChronotoneTest
{

/** A source's samples as the test host holds them. A source may claim more samples than it
    holds (the rest reads as silence), and reads can be recorded, failed, thrown or held back. */
class SampleAccess final : public Prototype::HostSampleAccess
{
public:
    enum class Fault
    {
        none,
        fail,
        throwOutOfMemory,
        throwOther
    };

    explicit SampleAccess (juce::AudioBuffer<float> audioToServe) : audio (std::move (audioToServe)) {}

    bool readAudioSamples (int64_t start, int64_t count, float* const* channels) override;

    /** Every read so far as {start, count}. */
    std::vector<std::pair<int64_t, int64_t>> reads() const;

    /** Reads wait while held; release lets them go. */
    void hold();
    void release();

    /** Waits until a read is waiting in hold (true) or the time is up. */
    bool waitForHeldRead (int timeoutMs);

    std::atomic<Fault> fault { Fault::none };

private:
    juce::AudioBuffer<float> audio;
    mutable std::mutex lock;
    std::condition_variable changed;
    std::vector<std::pair<int64_t, int64_t>> readLog;
    bool held = false;
    bool readWaiting = false;
};

/** A play head the test moves by hand. */
struct FakePlayHead final : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> getPosition() const override
    {
        if (! present)
            return {};

        return info;
    }

    bool present = true;
    PositionInfo info;
};

/** A host with one document: it builds the model in edit cycles, changes content and access,
    binds processors in their roles, processes blocks with a transport, drives the engine's timer
    step, waits for its worker and stores and restores the archive. Processors go before the
    document, as a host tears them down. */
class FakeHost final : public Prototype::HostNotifier
{
public:
    using DocumentFactory = std::function<std::unique_ptr<Prototype::DocumentCore> (Prototype::HostNotifier&)>;

    FakeHost();
    explicit FakeHost (const DocumentFactory& makeDocument);
    ~FakeHost() override;

    Prototype::DocumentCore& document() noexcept { return *doc; }
    Chronotone::DocumentEngine& engine() noexcept { return *doc->getEngine(); }
    Chronotone::DocumentEngine::Impl& body() noexcept { return engine().getImpl(); }

    /** Copies of the engine's two guide records, taken under its lock. */
    Chronotone::GuideRecord midiGuide()
    {
        const std::lock_guard lock (body().engineMutex);
        return body().midiGuide;
    }

    Chronotone::GuideRecord sidechainGuide()
    {
        const std::lock_guard lock (body().engineMutex);
        return body().sidechainGuide;
    }

    //==============================================================================
    // The model. Calls that add or change objects belong inside an edit cycle.

    void beginEdit() { doc->willBeginEditing(); }
    void endEdit() { doc->didEndEditing(); }

    /** One edit cycle around the function. */
    void edit (const std::function<void()>& changes);

    /** A source serving the buffer's samples; it may claim a longer length (silence). */
    Prototype::AudioSource& addSource (const juce::String& id, juce::AudioBuffer<float> audio, double sampleRate,
                                       std::optional<int64_t> claimedLength = {}, bool samplesAccess = true);

    /** A source of that many samples of silence (nothing is held). */
    Prototype::AudioSource& addSilentSource (const juce::String& id, double sampleRate, int64_t length, int channels,
                                             bool samplesAccess = true);

    /** A source read from a WAV file. */
    Prototype::AudioSource& addSourceFromWav (const juce::String& id, const juce::File& wav);

    Prototype::AudioModification& addModification (Prototype::AudioSource& source, const juce::String& id);
    Prototype::RegionSequence& addTrack (const juce::String& name, Prototype::MusicalContext* context = nullptr);
    Prototype::PlaybackRegion& addRegion (Prototype::AudioModification& modification, Prototype::RegionSequence* track,
                                          double playbackStart, double duration, double modificationStart = 0.0,
                                          std::optional<double> modificationDuration = {}, const juce::String& name = "Region");

    /** The test host's access object of a source. */
    SampleAccess& accessOf (const Prototype::AudioSource& source) { return *accesses.at (&source); }

    /** The host's content change (samples changed unless signalUnchanged) and access switch. */
    void changeContent (Prototype::AudioSource& source, bool signalUnchanged = false);
    void setSamplesAccess (Prototype::AudioSource& source, bool enabled);

    //==============================================================================
    // Instances.

    struct Instance
    {
        std::unique_ptr<Chronotone::Processor> processor;
        std::unique_ptr<FakePlayHead> playHead;
    };

    /** A processor bound in the given roles (0: unbound), with a play head, prepared. */
    Chronotone::Processor& addProcessor (int roles, double sampleRate = 48000.0, int blockSize = 512);

    FakePlayHead& playHeadOf (const Chronotone::Processor& processor);

    /** Runs one block through a processor; offline makes the instance non-realtime. */
    void process (Chronotone::Processor& processor, juce::AudioBuffer<float>& buffer, bool hostBypassed = false);

    /** Runs one block with the host's MIDI events of the block. */
    void process (Chronotone::Processor& processor, juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, bool hostBypassed = false);

    /** Turns the "Timing guide" input on (stereo) or off and prepares the instance again; its
        channels then follow the main pair in the blocks. */
    void setGuideInput (Chronotone::Processor& processor, bool enabled, double sampleRate = 48000.0, int blockSize = 512);

    //==============================================================================
    // The engine.

    void pump (int steps = 1);

    /** Waits until the worker has nothing queued or running. */
    bool waitForIdleWorker (int timeoutMs = 10000);

    /** Alternates waiting for the worker and timer steps until nothing is in flight. */
    bool settle (int timeoutMs = 10000);

    /** The engine's source state of an ID (null when unknown). */
    const Chronotone::SourceState* sourceState (const juce::String& id);

    //==============================================================================
    // The archive.

    juce::MemoryBlock store (const Prototype::StoreFilter* filter = nullptr, bool* succeeded = nullptr);
    bool restore (const juce::MemoryBlock& archive, const Prototype::RestoreFilter* filter = nullptr);

    //==============================================================================
    // What the document told the host.

    void audioModificationContentChanged (const Prototype::AudioModification& modification, int scopes) override;
    void playbackRegionContentChanged (const Prototype::PlaybackRegion& region, int scopes) override;

    std::vector<std::pair<juce::String, int>> modificationNotices;
    std::vector<const Prototype::PlaybackRegion*> regionNotices;

private:
    std::unique_ptr<Prototype::DocumentCore> doc;
    std::map<const Prototype::AudioSource*, std::shared_ptr<SampleAccess>> accesses;
    std::vector<Instance> instances;
};

/** A document link for an engine made on its own. */
struct TestLink final : Chronotone::DocumentLink
{
    void notifyModificationSamplesChanged (const juce::String& id) override { notices.push_back (id); }
    Chronotone::RenderStateSlot& getRenderStateSlot() noexcept override { return slot; }
    void markRenderStatePublished() noexcept override { published = true; }
    void setTailTime (double seconds) noexcept override { tail = seconds; }
    const void* getDocumentIdentity() const noexcept override { return this; }
    std::pair<int32_t, int32_t> getStoredEditorSize() const noexcept override { return editorSize; }
    void setStoredEditorSize (int32_t width, int32_t height) noexcept override { editorSize = { width, height }; }

    Chronotone::RenderStateSlot slot;
    std::pair<int32_t, int32_t> editorSize { 0, 0 };
    bool published = false;
    double tail = 0.0;
    std::vector<juce::String> notices;
};

/** A gate a job body waits at until the test opens it. */
struct Gate
{
    void wait()
    {
        std::unique_lock guard (lock);
        entered = true;
        changed.notify_all();
        changed.wait (guard, [this] { return open; });
    }

    bool waitUntilEntered()
    {
        std::unique_lock guard (lock);
        return changed.wait_for (guard, std::chrono::seconds (10), [this] { return entered; });
    }

    void release()
    {
        {
            const std::lock_guard guard (lock);
            open = true;
        }

        changed.notify_all();
    }

    std::mutex lock;
    std::condition_variable changed;
    bool entered = false, open = false;
};

/** A buffer of generated audio: a sine per channel at the given frequency and level. */
juce::AudioBuffer<float> sine (int channels, int length, double sampleRate, double frequency, float level = 0.5f);

} // namespace ChronotoneTest
