#pragma once

#include "Parameters.h"
#include "PitchTracker.h"

#include "frame/ProcessorCore.h"

namespace Notefinder
{

/** What sets Notefinder apart on the frame: no bypass parameter of its own (the host's bypass
    reaches the tracker through processBlockBypassed and lets the audio through) and a tracker
    that guards the rate itself, so the bus publishes the host's own rate. */
struct Traits : Frame::EffectTraits
{
    static constexpr std::string_view name = "Notefinder";
    static constexpr auto& parameters = parameterTable;
    static constexpr auto& state = stateFormat;
    static constexpr std::string_view bypassId {};
};

/** Notefinder's processor: the tuner. */
class Processor final : public juce::AudioProcessor
{
public:
    using Traits = Notefinder::Traits;

    Processor();

    VELMORA_PROCESSOR_COMMON_ANSWERS

    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    double getTailLengthSeconds() const override { return 0.0; }
    juce::AudioProcessorEditor* createEditor() override;

    const PitchTracker& getTracker() const noexcept { return tracker; }

    Frame::ProcessorCore<Traits> core { *this };

private:
    void processAudio (juce::AudioBuffer<float>& buffer, bool hostBypassed) noexcept;

    PitchTracker tracker;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Processor)
};

} // namespace Notefinder
