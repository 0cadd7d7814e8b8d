#pragma once

#include "GainEngine.h"
#include "Parameters.h"

#include "frame/AnalysisBus.h"
#include "frame/Parameters.h"
#include "frame/StateRecord.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

namespace Levelpath
{

/** Levelpath's processor: the gain trim on the frame's processor pattern. It has no bypass
    parameter, so the host's bypass arrives through processBlockBypassed. */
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

    const juce::String getName() const override { return "Levelpath"; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }
    double getTailLengthSeconds() const override { return 0.0; }

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override;
    void changeProgramName (int, const juce::String&) override {}

    void getStateInformation (juce::MemoryBlock& destination) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    juce::AudioProcessorValueTreeState parameters;
    Frame::AnalysisBus analysisBus;
    std::atomic<int> editorWidth { stateFormat.defaultWidth };
    std::atomic<int> editorHeight { stateFormat.defaultHeight };
    std::atomic<int> selectedTarget { -1 };

    const GainEngine& getEngine() const noexcept { return engine; }

private:
    void processAudio (juce::AudioBuffer<float>& buffer, bool hostBypassed) noexcept;
    Frame::StateRecord stateRecord { parameters, stateFormat, { editorWidth, editorHeight, { &selectedTarget, nullptr } } };

    GainEngine engine;
    Frame::RawParameterTable rawParameters {};
    std::atomic<bool> resetRequested { false };
    double sampleRate = 48000.0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Processor)
};

} // namespace Levelpath
