#pragma once

#include "DelayBus.h"
#include "DelayEngine.h"
#include "Parameters.h"

#include "frame/ProcessorCore.h"
#include "frame/TransportInfo.h"

namespace Delay
{

/** The host transport as one block sees it. */
struct TransportReading
{
    double tempoBpm = 120.0;
    bool tempoFallback = true;
    double beatsPerBar = 4.0;
};

/** What sets the Delay apart on the frame: a mono input may feed both outputs, and a jump of
    3 samples or more in the host's position clears the lines. */
struct Traits : Frame::EffectTraits
{
    static constexpr std::string_view name = "Delay";
    static constexpr auto& parameters = parameterTable;
    static constexpr auto& state = stateFormat;
    static constexpr auto& presets = presetTable;
    static constexpr Frame::JumpRule jump { 3 };
    static constexpr Frame::BusPlan buses { Frame::MainLayout::monoToStereoToo };
    using Bus = DelayBus;
};

/** The Delay's processor: the tempo-synced stereo delay. It follows the host's tempo and time
    signature and resets its lines on a transport jump. */
class Processor final : public juce::AudioProcessor
{
public:
    using Traits = Delay::Traits;

    static constexpr double fallbackTempo = Frame::TransportInfo::fallbackBpm;

    Processor();

    VELMORA_PROCESSOR_COMMON_ANSWERS

    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    double getTailLengthSeconds() const override;
    juce::AudioProcessorEditor* createEditor() override;

    /** The tail for given parameter values and tempo: the longer time times the echoes needed
        to fall by 80 dB, plus half a second. */
    static double tailSeconds (const ParameterSnapshot& snapshot, double tempoBpm, double beatsPerBar) noexcept;

    /** Tempo and meter from a host position; unusable values fall back to 120 BPM and 4/4. */
    static TransportReading readTransport (const juce::Optional<juce::AudioPlayHead::PositionInfo>& position) noexcept;

    const DelayEngine& getEngine() const noexcept { return engine; }

    Frame::ProcessorCore<Traits> core { *this };

private:
    void processAudio (juce::AudioBuffer<float>& buffer, bool hostBypassed) noexcept;

    DelayEngine engine;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Processor)
};

} // namespace Delay
