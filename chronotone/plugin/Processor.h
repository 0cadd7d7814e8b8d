#pragma once

#include "chronotone/model/CaptureEvent.h"
#include "InstanceBinding.h"
#include "Parameters.h"
#include "PositionTracker.h"

#include "chronotone/model/Control.h"
#include "chronotone/model/PublishedSlot.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <memory>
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
    bool hasEditor() const override { return true; }
    juce::AudioProcessorEditor* createEditor() override;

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

    /** Takes what the audio thread captured: the processor's own MIDI guide and, while this
        instance records, the document's guide (message thread). */
    void drainCaptureFifo();

    /** The sidechain onset detector's time constants, as the last preparation set them. */
    const OnsetDetector& getOnsetDetector() const noexcept { return onsetDetector; }

    /** True once the host has bound this instance to a document. */
    bool isAraBindingObserved() const noexcept { return araBindingObserved; }

    /** The host position of the last block, in seconds. */
    double getHostSeconds() const noexcept { return hostSeconds.load(); }

    /** The 30 Hz step (also run by tests). */
    void timerCallback() override;

    //==============================================================================
    // The editor's operations (message thread). Each reaches the bound document's engine and
    // does nothing (false) without one, unless it says otherwise.

    /** The "Details" text; also without a document. */
    juce::String getDiagnosticText();

    /** The bypass parameter, or the regions' Controls when one is reached; also without a document. */
    bool isBypassed();
    void setBypass (bool bypassed);

    /** The View of the selected item, or empty. */
    std::shared_ptr<const View> getView();

    void selectItem (int64_t item);

    /** Makes the track of the guide item (0: none) the timing reference of every modification
        on the selected item's track. */
    void setGuideTrack (int64_t guideItem);
    void analyseTrack (bool reanalyse);

    /** Brackets a gesture so that its edits are one undo step. */
    void beginEdit (const juce::String& label);
    void endEdit();

    bool setNoteOffset (int64_t noteId, double cents, bool commit);
    bool splitNote (int64_t noteId, double sourceSeconds);
    bool mergeNotes (const std::vector<int64_t>& noteIds);
    bool resetNoteEdits (const std::vector<int64_t>& noteIds);
    bool addAnchor (double sourceSeconds, double outputSeconds);
    bool moveAnchor (int64_t anchorId, double outputSeconds, bool commit);
    bool deleteAnchor (int64_t anchorId);
    bool setAnchorLocked (int64_t anchorId, bool locked);

    void previewTrackAlignment();
    void setProposalRejected (int proposalIndex, bool rejected);
    void applyTrackAlignment();
    void resetForSource();
    void undo();
    void redo();
    void setCompareOriginal (bool on);

    /** Switches "capture.enabled", choosing MIDI or sidechain capture when starting. */
    void setGuideRecording (bool start);

    /** Stops recording, clears the document guide over the selected track and empties the
        processor's own MIDI guide (that also without a document). */
    void clearGuide();

    void applyPitchPreset (int presetIndex);
    void applyAlignmentPreset (int presetIndex);

    //==============================================================================
    /** Capture FIFO slots (one stays free), the processor's MIDI guide limit and the MIDI events
        one block captures at most. */
    static constexpr int captureFifoSize = 8192;
    static constexpr size_t maxMidiGuideEvents = 65536;
    static constexpr int maxMidiEventsPerBlock = 1024;

    /** A copy of the processor's own MIDI guide. */
    std::vector<CaptureEvent> getMidiGuide();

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

    /** The capture steps of a block: markers, coverage, sidechain onsets and MIDI (audio thread). */
    void captureBlock (const juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& midi,
                       const juce::AudioPlayHead::PositionInfo& position, int32_t pass) noexcept;
    void pushCaptureEvent (const CaptureEvent& event) noexcept;
    void startGuideRecording (DocumentEngine& recorder);

    /** The engine of the bound document, or null. */
    DocumentEngine* getEngine() const noexcept;

    /** The items of the selected item's track, the selected one first, one per modification. */
    std::vector<TrackItem> trackSet (DocumentEngine& engine) const;

    /** "align.reference" asks for a sidechain snapshot. */
    bool referenceIsSidechain() const noexcept;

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
    std::atomic<double> hostSeconds { 0.0 }, hostBpm { 0.0 }, hostPpq { 0.0 };   // the last block's, for the Details text
    std::atomic<int32_t> seekLoopPass { 0 };
    std::atomic<bool> sidechainCapture { false };
    juce::String selectedModification;
    bool capturing = false;
    juce::AbstractFifo captureFifo { captureFifoSize };
    std::vector<CaptureEvent> captureSlots = std::vector<CaptureEvent> ((size_t) captureFifoSize);
    std::vector<CaptureEvent> drained;   // the drain's list, kept for its capacity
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
