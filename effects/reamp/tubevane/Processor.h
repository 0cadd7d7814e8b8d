#pragma once

#include "CabinetConvolver.h"
#include "Parameters.h"
#include "RigDocument.h"
#include "RigEngine.h"
#include "RigHandOver.h"

#include "frame/ProcessorCore.h"
#include "frame/async/JobQueue.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace Tubevane
{

/** What sets Tubevane apart on the frame: a zero or non-finite host rate falls back to 48 kHz,
    raw values are repaired by the rig's own snapshot rule, and its state is a JSON document. */
struct Traits : Frame::EffectTraits
{
    static constexpr std::string_view name = "Tubevane";
    static constexpr auto& parameters = parameterTable;
    static constexpr auto& state = stateFormat;
    static constexpr Frame::RateGuard rateGuard { Frame::RateGuard::fallback };
    static constexpr Frame::NonFinite nonFinite = Frame::NonFinite::raw;
};

/** Tubevane's processor: re-amps a dry guitar or bass through gate, input equaliser, drive pedal,
    tube amplifier and cabinet. The audio thread reads the rig's values under a sequence counter,
    adopts prepared rigs handed over through one atomic slot, runs the engine in chunks of at most
    32 samples and gives replaced objects back through a retire queue that a 5 Hz timer drains. */
class Processor final : public juce::AudioProcessor, private juce::Timer
{
public:
    using Traits = Tubevane::Traits;

    static constexpr int maxChunk = RigEngine::maxChunk;
    static constexpr double crossfadeSeconds = 0.05;
    static constexpr double tailSeconds = 2.5;

    Processor();
    ~Processor() override;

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
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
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
    void processAudio (juce::AudioBuffer<float>& buffer, bool hostBypassed) noexcept;
    void timerCallback() override { drainRetired(); }

    /** Audio thread: gives objects back; callers have checked that a slot is free. */
    void retire (std::unique_ptr<CabinetConvolver> convolver, std::unique_ptr<PreparedRig> rig) noexcept;

    /** Replaces the rows in scope with values and hands them to the audio thread as one rig
        (the cabinet change follows with impulse responses). */
    void applyRig (const RigSnapshot& values, RigDocument::Scope scope, const juce::String& name);

    juce::var buildStateJson (RigDocument::Scope scope);
    bool applyStateJson (const juce::var& document, RigDocument::Scope scope);

    juce::String makeStatusText() const;

    RigEngine engine;
    RigSnapshot lastSnapshot = defaultRigSnapshot();
    std::unique_ptr<CabinetConvolver> currentConvolver, previousConvolver;
    int crossfadeRemaining = 0;
    RetiredQueue retired;
    Frame::JobQueue jobs { "Prepare Tubevane" };
    std::atomic<bool> modeChanged { false };

    mutable std::mutex stateLock;
    std::recursive_mutex prepareLock;
    juce::String statusText;
    juce::String ampPresetName { ampModelName (5).data(), ampModelName (5).size() };
    juce::String rigName { "Initial rig" };
    RigSnapshot ampReference {}, rigReference {};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Processor)
};

} // namespace Tubevane
