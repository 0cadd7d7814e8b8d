#pragma once

#include "LimiterEngine.h"
#include "LimiterHistory.h"
#include "Parameters.h"

#include "frame/AnalysisBus.h"
#include "frame/Parameters.h"
#include "frame/StateRecord.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

namespace Ceilmark
{

/** Ceilmark's processor: the true-peak limiter on the frame's processor pattern, with
    loudness meters on its input and output. */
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

    juce::AudioProcessorParameter* getBypassParameter() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }

    const juce::String getName() const override { return "Ceilmark"; }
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

    /** The seven parameter values as the audio thread reads them. */
    Frame::ParameterSnapshot snapshot() const noexcept { return Frame::snapshotParameters (rawParameters); }

    juce::AudioProcessorValueTreeState parameters;
    Frame::AnalysisBus bus;
    LoudnessReadout inputLoudness;
    LoudnessReadout outputLoudness;
    std::atomic<float> gainReductionDb { 0.0f };
    std::atomic<float> ceilingDb { -1.0f };
    LimiterHistoryRing historyFifo;
    std::atomic<int> resetMetersCounter { 0 };
    std::atomic<int> editorWidth { stateFormat.defaultWidth };
    std::atomic<int> editorHeight { stateFormat.defaultHeight };
    Frame::GenerationCounter generation { 0 };

    const LimiterEngine& getEngine() const noexcept { return engine; }

    /** False until a preparation succeeded; until then audio passes unchanged. */
    bool isPrepared() const noexcept { return prepared.load(); }

private:
    void processAudio (juce::AudioBuffer<float>& buffer, bool hostBypass) noexcept;
    Frame::StateRecord stateRecord { parameters, stateFormat, { editorWidth, editorHeight, { nullptr, nullptr } } };

    LimiterEngine engine;
    Frame::RawParameterTable rawParameters {};
    std::atomic<bool> resetRequested { false };
    std::atomic<bool> prepared { false };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Processor)
};

} // namespace Ceilmark
