#pragma once

#include "DelayBus.h"
#include "DelayEngine.h"
#include "Parameters.h"

#include "frame/Parameters.h"
#include "frame/StateRecord.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>

namespace Delay
{

/** The host transport as one block sees it. */
struct TransportReading
{
    double tempoBpm = 120.0;
    bool tempoFallback = true;
    double beatsPerBar = 4.0;
};

/** The Delay's processor: the tempo-synced stereo delay on the frame's processor pattern. It
    follows the host's tempo and time signature and resets its lines on a transport jump. */
class Processor final : public juce::AudioProcessor
{
public:
    static constexpr double fallbackTempo = 120.0;
    static constexpr double maxTempo = 1000.0;
    static constexpr std::int64_t jumpThreshold = 3;

    Processor();
    ~Processor() override;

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

    const juce::String getName() const override { return "Delay"; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }
    double getTailLengthSeconds() const override;

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override;
    void changeProgramName (int, const juce::String&) override {}

    void getStateInformation (juce::MemoryBlock& destination) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    /** The current parameter values in layout order; safe on any thread. */
    Frame::ParameterSnapshot snapshotParameters() const noexcept;

    /** Writes a built-in preset's 15 values (never "bypass"), one gesture each; bad indices do nothing. */
    void applyDelayPreset (int index);

    /** The tail for given parameter values and tempo: the longer time times the echoes needed
        to fall by 80 dB, plus half a second. */
    static double tailSeconds (const Frame::ParameterSnapshot& snapshot, double tempoBpm, double beatsPerBar) noexcept;

    /** Tempo and meter from a host position; unusable values fall back to 120 BPM and 4/4. */
    static TransportReading readTransport (const juce::Optional<juce::AudioPlayHead::PositionInfo>& position) noexcept;

    const DelayEngine& getEngine() const noexcept { return engine; }
    bool isEnginePrepared() const noexcept { return engine.getLineLength() > 0; }

    juce::AudioProcessorValueTreeState parameters;
    DelayBus bus;
    std::atomic<int> editorWidth { stateFormat.defaultWidth };
    std::atomic<int> editorHeight { stateFormat.defaultHeight };
    std::atomic<int> preset { -1 };

private:
    void processAudio (juce::AudioBuffer<float>& buffer, bool hostBypassed) noexcept;
    bool transportJumped (const juce::AudioPlayHead::PositionInfo& position, int numSamples) noexcept;
    Frame::StateRecord stateRecord { parameters, stateFormat, { editorWidth, editorHeight, { &preset, nullptr } } };

    DelayEngine engine;
    Frame::RawParameterTable rawParameters {};
    std::atomic<bool> resetRequested { false };
    bool lastPositionValid = false;
    bool lastPlaying = false;
    std::int64_t lastPosition = 0;
    int lastBlockLength = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Processor)
};

} // namespace Delay
