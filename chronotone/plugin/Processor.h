#pragma once

#include "CaptureEvent.h"
#include "InstanceBinding.h"
#include "Parameters.h"
#include "PositionTracker.h"

#include "chronotone/model/Control.h"
#include "chronotone/model/PublishedSlot.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <mutex>
#include <vector>

namespace Chronotone
{

/** The plug-in instance. Bound to a host document, its renderers write the blocks; unbound, it
    passes the host's input through. It tracks the host position, publishes the bypass to the
    regions' Controls, and on a 30 Hz timer keeps the selected item, the region parameters and
    the document engine in step. */
class Processor final : public juce::AudioProcessor,
                        private juce::Timer,
                        private juce::AudioProcessorValueTreeState::Listener
{
public:
    Processor();
    ~Processor() override;

    //==============================================================================
    const juce::String getName() const override { return "Chronotone"; }
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }
    bool hasEditor() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return "Default"; }
    void changeProgramName (int, const juce::String&) override {}

    juce::AudioProcessorParameter* getBypassParameter() const override { return bypassParameter; }
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override { processAudio (buffer, midi, false); }
    void processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override { processAudio (buffer, midi, true); }
    using juce::AudioProcessor::processBlock;
    using juce::AudioProcessor::processBlockBypassed;

    void getStateInformation (juce::MemoryBlock& destination) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    //==============================================================================
    /** The host's binding of this instance to a document (ARA's plug-in extension). */
    Prototype::InstanceBinding& getBinding() noexcept { return binding; }

    /** The document of the playback renderer, else of the editor renderer, else of the editor
        view; null when unbound. Its engine may be null too. */
    Prototype::DocumentCore* getDocument() const noexcept;

    bool isEditorInstance() const noexcept { return binding.getEditorRenderer() != nullptr || binding.getEditorView() != nullptr; }

    /** Without onlyIfUnset: stores the word into every reached Control where it is larger.
        With it, word is a flag and only Controls without a word get 2 (off) or 3 (on). True
        when a Control was reached. Any thread, lock-free. */
    bool publishBypassState (uint64_t word, bool onlyIfUnset) noexcept;

    /** The bypass of the first Control found, into flag; false (flag untouched) when none. */
    bool readControlBypass (bool& flag) noexcept;

    /** Writes the selected item's settings into the region parameters (without marking them
        changed from outside). */
    void syncRegionParameters();

    /** Rebuilds the list of the editor renderer's Controls. */
    void refreshControlList();

    /** Hands captured guide events to the message thread's guide. */
    void drainCaptureFifo();

    /** The "Details" text. */
    juce::String getDiagnosticText();

    /** The sidechain onset detector's time constants, as the last preparation set them. */
    const OnsetDetector& getOnsetDetector() const noexcept { return onsetDetector; }

    /** The 30 Hz step (also run by tests). */
    void timerCallback() override;

    //==============================================================================
    std::atomic<int64_t> selectedItem { 0 };
    juce::AudioProcessorValueTreeState parameters;
    std::atomic<int32_t> editorWidth { 1600 }, editorHeight { 1000 };
    std::atomic<int32_t> guideRole { 0 };
    std::atomic<int32_t> midiReceived { 0 }, guideEventCount { 0 }, captureDrops { 0 };
    std::atomic<bool> settingsDirty { false }, legacyGuidePending { false };
    std::atomic<int32_t> pendingBypass { -1 };
    std::atomic<uint64_t> bypassWord { 0 };

    /** The editor renderer's Controls, as the audio thread reads them. */
    PublishedSlot<FixedPointerList<Control>> controlList;

    /** The last settings exchanged between the parameters and the engine. */
    RegionSettings settingsCopy;

    static constexpr int chunkSize = 256;

private:
    void processAudio (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, bool hostBypassed) noexcept;
    void parameterChanged (const juce::String& parameterID, float newValue) override;
    void didBindToARA();
    void makeBypassWord (bool bypassed);
    void setHostParameter (int index, float plainValue);
    RegionSettings readRegionParameters() const noexcept;

    Prototype::InstanceBinding binding;
    juce::AudioProcessorParameter* bypassParameter = nullptr;
    std::array<std::atomic<float>*, (size_t) numParameters> rawValues {};
    std::array<juce::RangedAudioParameter*, (size_t) numParameters> parameterAt {};

    bool araBindingObserved = false;
    double hostSeconds = 0.0, hostBpm = 0.0, hostPpq = 0.0;
    int32_t seekLoopPass = 0;
    std::atomic<bool> sidechainCapture { false };
    juce::String selectedModification;
    bool capturing = false;
    std::vector<CaptureEvent> midiGuide;
    std::mutex guideMutex;
    std::recursive_mutex drainMutex;
    juce::AudioBuffer<float> scratchBuffer;
    double sampleRate = 48000.0;
    PositionTracker positionTracker;
    bool lastCaptureEnabled = false;
    OnsetDetector onsetDetector;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Processor)
};

} // namespace Chronotone
