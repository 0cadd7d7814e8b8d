#pragma once

#include "Parameters.h"
#include "StereoEngine.h"

#include "frame/ProcessorCore.h"

namespace Sidefield
{

/** What sets Sidefield apart on the frame: built-in presets. The engine guards the rate itself,
    so the bus publishes the host's own rate. */
struct Traits : Frame::EffectTraits
{
    static constexpr std::string_view name = "Sidefield";
    static constexpr auto& parameters = parameterTable;
    static constexpr auto& state = stateFormat;
    static constexpr auto& presets = presetTable;
};

/** Sidefield's processor: the stereo utility. */
class Processor final : public juce::AudioProcessor
{
public:
    using Traits = Sidefield::Traits;

    Processor();

    VELMORA_PROCESSOR_COMMON_ANSWERS

    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    double getTailLengthSeconds() const override { return 0.0; }
    juce::AudioProcessorEditor* createEditor() override;

    const StereoEngine& getEngine() const noexcept { return engine; }

    Frame::ProcessorCore<Traits> core { *this };

private:
    void processAudio (juce::AudioBuffer<float>& buffer, bool hostBypassed) noexcept;

    StereoEngine engine;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Processor)
};

} // namespace Sidefield
