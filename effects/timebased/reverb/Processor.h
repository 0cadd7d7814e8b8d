#pragma once

#include "Parameters.h"
#include "ReverbBus.h"
#include "ReverbEngine.h"

#include "frame/ProcessorCore.h"

namespace Reverb
{

/** What sets the Reverb apart on the frame: a mono input may feed both outputs, a jump of 3
    samples or more in the host's position clears the tail, and its presets. */
struct Traits : Frame::EffectTraits
{
    static constexpr std::string_view name = "Reverb";
    static constexpr auto& parameters = parameterTable;
    static constexpr auto& state = stateFormat;
    static constexpr auto& presets = presetTable;
    static constexpr Frame::JumpRule jump { 3 };
    static constexpr Frame::BusPlan buses { Frame::MainLayout::monoToStereoToo };
    using Bus = ReverbBus;
};

/** The Reverb's processor: transport-jump resets and the tail report around one ReverbEngine. */
class Processor final : public juce::AudioProcessor
{
public:
    using Traits = Reverb::Traits;

    Processor();

    VELMORA_PROCESSOR_COMMON_ANSWERS

    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    juce::AudioProcessorEditor* createEditor() override;

    /** Twice the decay plus the pre-delay plus one second. */
    double getTailLengthSeconds() const override;

    const ReverbEngine& getEngine() const noexcept { return engine; }

    Frame::ProcessorCore<Traits> core { *this };

private:
    void processAudio (juce::AudioBuffer<float>& buffer, bool hostBypassed) noexcept;

    ReverbEngine engine;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Processor)
};

} // namespace Reverb
