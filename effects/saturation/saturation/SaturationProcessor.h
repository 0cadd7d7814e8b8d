#pragma once

#include "SaturationBus.h"
#include "SaturationEngine.h"
#include "SaturationParameters.h"

#include "frame/Parameters.h"
#include "frame/StateRecord.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

namespace Saturation
{

/** Saturation's processor: four oversampled saturation styles on the frame's processor pattern.
    The host's bypass switch is the effect's "bypass" parameter. */
class Processor final : public juce::AudioProcessor
{
public:
    static constexpr double tailSeconds = 0.5;

    Processor();

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;
    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    void releaseResources() override {}
    void reset() override;

    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override;
    void processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;
    using juce::AudioProcessor::processBlockBypassed;

    juce::AudioProcessorParameter* getBypassParameter() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }

    const juce::String getName() const override { return "Saturation"; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }
    double getTailLengthSeconds() const override { return tailSeconds; }

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override;
    void changeProgramName (int, const juce::String&) override {}

    void getStateInformation (juce::MemoryBlock& destination) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    /** Writes a built-in preset's eight values, one gesture each; "bypass" stays as it is.
        Message thread. An index outside the list loads the nearest preset. */
    void applySaturationPreset (int index);

    /** The current parameter values, as the audio thread would read them. */
    Frame::ParameterSnapshot snapshot() const noexcept { return Frame::snapshotParameters (rawParameters); }

    juce::AudioProcessorValueTreeState parameters;
    SaturationBus analysisBus;
    std::atomic<int> editorWidth { stateFormat.defaultWidth };
    std::atomic<int> editorHeight { stateFormat.defaultHeight };
    std::atomic<int> preset { -1 };

    const SaturationEngine& getEngine() const noexcept { return engine; }
    double getPreparedSampleRate() const noexcept { return sampleRate; }

private:
    void processAudio (juce::AudioBuffer<float>& buffer, bool hostBypass) noexcept;
    Frame::StateRecord stateRecord { parameters, stateFormat, { editorWidth, editorHeight, { &preset, nullptr } } };

    SaturationEngine engine;
    Frame::RawParameterTable rawParameters {};
    std::atomic<bool> resetRequested { false };
    double sampleRate = 48000.0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Processor)
};

} // namespace Saturation
