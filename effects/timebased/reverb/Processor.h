#pragma once

#include "Parameters.h"
#include "ReverbBus.h"
#include "ReverbEngine.h"

#include "frame/Parameters.h"
#include "frame/StateRecord.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>

namespace Reverb
{

/** The Reverb's processor: parameters, presets, state, transport-jump resets and the tail
    report around one ReverbEngine. */
class Processor final : public juce::AudioProcessor
{
public:
    Processor();

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;
    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    void releaseResources() override {}
    void reset() override;

    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override;
    void processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;
    using juce::AudioProcessor::processBlockBypassed;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }
    juce::AudioProcessorParameter* getBypassParameter() const override;

    const juce::String getName() const override { return "Reverb"; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }

    /** Twice the decay plus the pre-delay plus one second. */
    double getTailLengthSeconds() const override;

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override;
    void changeProgramName (int, const juce::String&) override {}

    void getStateInformation (juce::MemoryBlock& destination) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    /** The current parameter values in layout order (any thread). */
    Frame::ParameterSnapshot snapshotParameters() const noexcept;

    /** Writes a built-in preset's 13 values, each as its own host gesture; "bypass" stays. */
    void applyReverbPreset (int index);

    juce::AudioProcessorValueTreeState parameters;
    ReverbBus bus;
    std::atomic<int> editorWidth { stateFormat.defaultWidth };
    std::atomic<int> editorHeight { stateFormat.defaultHeight };
    std::atomic<int> preset { -1 };

    const ReverbEngine& getEngine() const noexcept { return engine; }

private:
    void processAudio (juce::AudioBuffer<float>& buffer, bool hostBypassed) noexcept;
    bool transportJumped (int blockLength) noexcept;
    Frame::StateRecord stateRecord { parameters, stateFormat, { editorWidth, editorHeight, { &preset, nullptr } } };

    ReverbEngine engine;
    Frame::RawParameterTable rawParameters {};
    std::atomic<bool> resetRequested { false };
    double sampleRate = 48000.0;
    bool lastPositionValid = false;
    bool lastPlaying = false;
    std::int64_t lastPosition = 0;
    int lastBlockLength = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Processor)
};

} // namespace Reverb
