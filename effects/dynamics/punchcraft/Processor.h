#pragma once

#include "Parameters.h"
#include "TransientDsp.h"

#include "frame/ProcessorCore.h"

namespace Punchcraft
{

/** What sets Punchcraft apart on the frame: its starting presets, the "selectedTarget" record and
    six-float records on its bus; the engine guards the host's rate itself, so the bus shows the
    rate as given. */
struct Traits : Frame::EffectTraits
{
    static constexpr std::string_view name = "Punchcraft";
    static constexpr auto& parameters = parameterTable;
    static constexpr auto& state = stateFormat;
    static constexpr auto& presets = startingPresets;
    using Bus = ShaperBus;
};

/** Punchcraft's processor: the attack and sustain shaper, 512 samples late at every rate. */
class Processor final : public juce::AudioProcessor
{
public:
    using Traits = Punchcraft::Traits;

    Processor();

    VELMORA_PROCESSOR_COMMON_ANSWERS

    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    double getTailLengthSeconds() const override;
    juce::AudioProcessorEditor* createEditor() override;

    /** Writes starting preset number 1..4 (each value its own gesture, "delta" off, never
        "bypass") and remembers it in "selectedTarget"; other numbers do nothing. */
    void applyStartingPreset (int number);

    const TransientDsp& getDsp() const noexcept { return dsp; }

    Frame::ProcessorCore<Traits> core { *this };

private:
    void processAudio (juce::AudioBuffer<float>& buffer, bool hostBypassed) noexcept;

    TransientDsp dsp;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Processor)
};

} // namespace Punchcraft
