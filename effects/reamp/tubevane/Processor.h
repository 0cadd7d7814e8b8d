#pragma once

#include "CabinetConvolver.h"
#include "ImpulseResponse.h"
#include "Parameters.h"
#include "RigDocument.h"
#include "RigEngine.h"
#include "RigHandOver.h"

#include "frame/ProcessorCore.h"
#include "frame/async/JobQueue.h"

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace Tubevane
{

/** What sets Tubevane apart on the frame: a zero or non-finite host rate falls back to 48 kHz,
    raw values are repaired by the rig's own snapshot rule, its state is a JSON document, and
    blocks before the first preparation come out silent (the rig is muted until its cabinet is
    built, and nothing of the engine exists yet). */
struct Traits : Frame::EffectTraits
{
    static constexpr std::string_view name = "Tubevane";
    static constexpr auto& parameters = parameterTable;
    static constexpr auto& state = stateFormat;
    static constexpr Frame::RateGuard rateGuard { Frame::RateGuard::fallback };
    static constexpr Frame::NonFinite nonFinite = Frame::NonFinite::raw;
    static constexpr bool silentUntilPrepared = true;
};

/** The texts of the status line that the processor itself writes. */
namespace Status
{
    inline const juce::String irRequired { "IR required - processed rig muted" };
    inline const juce::String preparationFailed { "Resource preparation failed; previous rig retained." };
    inline const juce::String presetMissing { "Preset missing or too large." };
    inline const juce::String cannotSave { "Cannot save preset." };
    inline const juce::String stepNeedsFile { "Load a WAV to browse its folder. Embedded IR retained." };
    inline const juce::String noNeighbour { "No neighbouring WAV IR available. Previous IR retained." };
    inline const juce::String noOtherWav { "No other supported WAV IR in this folder. Previous IR retained." };
    inline const juce::String noPreferencesFolder { "IR loaded. Could not create the preferences folder." };
}

/** Tubevane's processor: re-amps a dry guitar or bass through gate, input equaliser, drive pedal,
    tube amplifier and cabinet. The audio thread reads the rig's values under a sequence counter,
    adopts prepared rigs handed over through one atomic slot, runs the engine in chunks of at most
    32 samples and gives replaced objects back through a retire queue that a 5 Hz timer drains.
    Whole-rig changes (impulse responses, amp models, factory rigs, preset files) run as jobs on
    one thread, "Prepare Tubevane", one at a time in the order they were asked for. */
class Processor final : public juce::AudioProcessor, private juce::Timer
{
public:
    using Traits = Tubevane::Traits;

    static constexpr int maxChunk = RigEngine::maxChunk;
    static constexpr double crossfadeSeconds = 0.05;
    static constexpr double tailSeconds = 2.5;

    /** With the remembered cabinet in the user's settings and the factory cabinets beside the
        plug-in. */
    Processor();

    /** With the file that remembers the last cabinet and the folder of the factory cabinets. */
    Processor (const juce::File& lastCabinetFile, const juce::File& factoryFolder);

    ~Processor() override;

    /** "Velmora/Tubevane/last-cabinet.txt" in the user's application-data folder. */
    static juce::File defaultLastCabinetFile();

    /** "IRs/Tubevane" in the folder that holds the plug-in (or its bundle). */
    static juce::File defaultFactoryFolder();

    //==============================================================================
    const juce::String getName() const override { return core.name(); }
    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override { processAudio (buffer, false); }
    void processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override { processAudio (buffer, true); }
    using juce::AudioProcessor::processBlock;
    using juce::AudioProcessor::processBlockBypassed;
    double getTailLengthSeconds() const override { return tailSeconds; }
    void reset() override { core.requestReset(); }
    juce::AudioProcessorParameter* getBypassParameter() const override { return core.bypassParameter(); }
    void setNonRealtime (bool isNonRealtime) noexcept override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }
    void getStateInformation (juce::MemoryBlock& destination) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override { return core.isLayoutSupported (layouts); }

    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return Frame::programName; }
    void changeProgramName (int, const juce::String&) override {}

    //==============================================================================
    /** The rig's values as the audio thread would read them now (any thread). */
    RigSnapshot readRigSnapshot() const noexcept { return sanitiseRigSnapshot (core.snapshot()); }

    /** Sets one row's parameter inside a change gesture, with host notification. */
    void setParameterFromTable (size_t row, float value);

    /** The status line the editor shows. */
    juce::String getStatusText() const;
    void setStatusText (const juce::String& text);

    /** The name of the amp preset (amp scope) or of the rig. */
    juce::String getPresetName (bool ampScope) const;

    /** The loaded impulse response (null for none) and the file it came from or that is missing. */
    TV::IRPointer getCurrentIr() const;
    juce::File getIrSourceFile() const;

    /** The folder of the factory cabinets. */
    const juce::File& getFactoryFolder() const noexcept { return factoryFolder; }

    /** False while the cabinet's path names another machine and came from a state or rig file:
        such a folder is neither listed nor browsed. */
    bool isIrFolderBrowsable() const;

    /** True while a request is queued or running. */
    bool isBusy() { return ! jobs.waitUntilIdle (0); }

    /** True when a row of the scope has moved more than 0.0001 from the values last applied or
        saved; for the rig also when another impulse response is loaded. */
    bool isModified (bool ampScope) const;

    //==============================================================================
    // Requests (message thread): each queues a job and returns at once.

    void requestLoadIr (const juce::File& wavFile);
    void requestClearIr();
    void requestLoadPreset (const juce::File& file, bool ampScope);
    void requestSavePreset (const juce::File& file, bool ampScope);
    void requestAmpModel (int model, bool asAmpPreset);
    void requestStepIr (int direction);
    void requestFactoryRig (int index);

    /** A job body as the job thread runs it: asked to stop through the stop check when a state
        load or the destructor no longer wants its result. */
    using JobBody = std::function<void (const TV::StopCheck& shouldStop)>;

    /** Queues a job; an exception leaving its body is reported as
        "Resource preparation failed; previous rig retained." and changes nothing. */
    void submitJob (JobBody body);

    /** Waits until no job is queued or running (tests and tools; never the audio thread). */
    bool waitForJobs (int timeoutMs = -1) { return jobs.waitUntilIdle (timeoutMs); }

    /** How long a state load waits for a running job before it applies the state anyway; the late
        job's result is then dropped. */
    std::atomic<int> stateLoadWaitMs { 5000 };

    /** Reads impulse-response files for the jobs (tests replace it with slow or failing readers). */
    std::function<std::shared_ptr<TV::IR> (const juce::File&, juce::String&, const TV::StopCheck&)> irFileReader = TV::readIrFile;

    //==============================================================================
    /** Hands a prepared rig to the audio thread, bracketing nothing: writers that also set the
        parameters bracket both with rigSequence. */
    void publishRig (std::unique_ptr<PreparedRig> rig) noexcept { pendingRig.publish (std::move (rig)); }

    /** Frees what the audio thread gave back (message thread; also run by the timer). */
    void drainRetired() { retired.drain(); }

    /** Audio-thread state, for tests: samples left of the cabinet crossfade, the last block's
        values, the convolvers in use and the engine. */
    int getCrossfadeRemaining() const noexcept { return crossfadeRemaining; }
    const RigSnapshot& getLastSnapshot() const noexcept { return lastSnapshot; }
    const CabinetConvolver* getCurrentConvolver() const noexcept { return currentConvolver.get(); }
    const CabinetConvolver* getPreviousConvolver() const noexcept { return previousConvolver.get(); }
    const RigEngine& getEngine() const noexcept { return engine; }
    int getRetiredFreeSlots() const noexcept { return retired.freeSlots(); }

    /** Samples of the 50 ms cabinet crossfade at a rate; never fewer than 1. */
    static int crossfadeLength (double sampleRate) noexcept { return std::max (1, (int) (sampleRate * crossfadeSeconds)); }

    //==============================================================================
    Frame::ProcessorCore<Traits> core { *this };

    std::atomic<int>& editorWidth = core.editorWidth;
    std::atomic<int>& editorHeight = core.editorHeight;
    std::atomic<int>& selectedTab = core.extras[0];

    /** Published after each block: the engine's oversampling instance 0..3 and whether it is
        switching to another. */
    std::atomic<int> activeOversampling { 1 };
    std::atomic<bool> oversamplingSwitching { false };

    /** The hand-over: writers bracket their parameter writes with rigSequence and publish rigs
        into pendingRig; the audio thread adopts them. */
    RigSequence rigSequence;
    PendingRig pendingRig;

private:
    /** Which whole-rig request a job belongs to: a state load starts a new generation, and a job
        of an older one changes nothing. */
    using Generation = std::uint64_t;

    /** The rows a whole-rig change writes: those of the scope, never the bypass. */
    static bool writesRow (size_t row, RigDocument::Scope scope) noexcept { return row != Row::bypass && RigDocument::isInScope (row, scope); }

    void processAudio (juce::AudioBuffer<float>& buffer, bool hostBypassed) noexcept;
    void timerCallback() override { drainRetired(); }
    void restoreCabinet();

    /** Audio thread: gives objects back; callers have checked that a slot is free. */
    void retire (std::unique_ptr<CabinetConvolver> convolver, std::unique_ptr<PreparedRig> rig) noexcept;

    /** A convolver for ir at the current rate, built before the rig lock is taken; null when
        stopped or out of memory (the latter reported as a failed preparation). */
    std::unique_ptr<CabinetConvolver> buildConvolver (const TV::IR* ir, double rate, const TV::StopCheck& shouldStop);

    /** Replaces the rows in scope and, with cabinetChange, the cabinet; false when the request is
        no longer current. */
    bool applyRig (const RigSnapshot& values, RigDocument::Scope scope, TV::IRPointer ir, bool cabinetChange, const juce::String& name,
                   const juce::File& sourceFile, Generation generation, const TV::StopCheck& shouldStop, bool fromDocument);

    /** Replaces the cabinet alone. */
    bool installIr (TV::IRPointer ir, const juce::File& file, Generation generation, const TV::StopCheck& shouldStop);

    juce::var buildStateJson (RigDocument::Scope scope);
    bool applyStateJson (const juce::var& document, RigDocument::Scope scope, Generation generation, const TV::StopCheck& shouldStop);

    void loadIrFromFile (const juce::File& file, Generation generation, const TV::StopCheck& shouldStop);
    void stepIrInFolder (int direction, Generation generation, const TV::StopCheck& shouldStop);
    void rememberLastCabinet (const juce::File& file);

    /** Status text from a job: dropped when its request is no longer current. */
    void setJobStatus (const juce::String& text, Generation generation);
    bool isCurrent (Generation generation) const noexcept { return generation == requestGeneration.load(); }

    juce::String makeStatusText() const;

    RigEngine engine;
    RigSnapshot lastSnapshot = defaultRigSnapshot();
    std::unique_ptr<CabinetConvolver> currentConvolver, previousConvolver;
    int crossfadeRemaining = 0;
    RetiredQueue retired;
    std::atomic<bool> modeChanged { false };
    std::atomic<double> sampleRate { 48000.0 };

    const juce::File lastCabinetFile;
    const juce::File factoryFolder;

    mutable std::mutex stateLock;
    std::recursive_mutex prepareLock;
    TV::IRPointer currentIr;
    juce::File irSourceFile;
    bool irFromDocument = false; // the cabinet's path came from a state or rig file
    juce::String statusText { Status::irRequired };
    juce::String ampPresetName { ampModelName (5).data(), ampModelName (5).size() };
    juce::String rigName { "Initial rig" };
    RigSnapshot ampReference {}, rigReference {};
    juce::String rigIrHash;

    std::atomic<Generation> requestGeneration { 1 };
    std::mutex jobListLock;
    std::deque<Frame::JobHandle> submittedJobs;
    Frame::JobQueue jobs { "Prepare Tubevane" }; // last: its thread may run jobs as soon as it exists

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Processor)
};

} // namespace Tubevane
