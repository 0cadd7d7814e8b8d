#pragma once

#include "MonitorEngine.h"
#include "Parameters.h"

#include "LoudnessTypes.h"

#include "frame/AnalysisBus.h"
#include "frame/Parameters.h"
#include "frame/StateRecord.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <memory>

namespace Gaugeview
{

/** Gaugeview's processor: the loudness meter and monitoring controller on the frame's processor
    pattern. The host's reset asks for a filter reset only; a state load asks for a full reset. */
class Processor final : public juce::AudioProcessor
{
public:
    enum ResetRequest : int
    {
        noReset = 0,
        filterReset = 1,
        fullReset = 2
    };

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

    const juce::String getName() const override { return "Gaugeview"; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }
    double getTailLengthSeconds() const override { return 0.0; }
    juce::AudioProcessorParameter* getBypassParameter() const override;

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override;
    void changeProgramName (int, const juce::String&) override {}

    void getStateInformation (juce::MemoryBlock& destination) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    /** Editor: selects the tonal reference drawn over the spectrum (0 = off). */
    void setSpectrumReference (int index);
    /** Editor: selects the dynamics target; point targets 1..3 also write "reference" once. */
    void setTargetProfile (int index);

    /** The transport as the meter reads it, from a host's position information. */
    static Loudness::TransportState readTransport (const juce::Optional<juce::AudioPlayHead::PositionInfo>& position,
                                                   double sampleRate) noexcept;

    juce::AudioProcessorValueTreeState parameters;
    Frame::AnalysisBus analysisBus;
    std::unique_ptr<Loudness::LoudnessReadings> readingsStorage = std::make_unique<Loudness::LoudnessReadings>();
    Loudness::LoudnessReadings& readings = *readingsStorage;
    Loudness::MeterControls controls;
    std::atomic<int> editorWidth { stateFormat.defaultWidth };
    std::atomic<int> editorHeight { stateFormat.defaultHeight };
    std::atomic<int> spectrumReference { 0 };
    std::atomic<int> targetProfile { 0 };
    Frame::GenerationCounter generation { 0 };

    const MonitorEngine& getEngine() const noexcept { return engine; }

private:
    void processAudio (juce::AudioBuffer<float>& buffer, bool hostBypassed) noexcept;
    Frame::StateRecord stateRecord { parameters, stateFormat, { editorWidth, editorHeight, { &spectrumReference, &targetProfile } } };

    MonitorEngine engine;
    Frame::RawParameterTable rawParameters {};
    std::atomic<int> resetRequested { noReset };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Processor)
};

} // namespace Gaugeview
