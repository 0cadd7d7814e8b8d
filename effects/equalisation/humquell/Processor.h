#pragma once

#include "Parameters.h"
#include "ResonanceBus.h"
#include "ResonanceEngine.h"

#include "frame/ProcessorCore.h"

namespace Humquell
{

/** What sets Humquell apart on the frame: its starting presets, a transport jump of 3 samples or
    more (the prediction following the last block's play state) clears the engine, and display
    frames on its bus. */
struct Traits : Frame::EffectTraits
{
    static constexpr std::string_view name = "Humquell";
    static constexpr auto& parameters = parameterTable;
    static constexpr auto& state = stateFormat;
    static constexpr auto& presets = startingPresets;
    static constexpr Frame::RateGuard rateGuard { Frame::RateGuard::fallback };
    static constexpr Frame::JumpRule jump { 3, Frame::PlayStateChange::compared };
    using Bus = ResonanceBus;
};

/** Humquell's processor: the adaptive resonance suppressor, 4096 samples late at every rate. */
class Processor final : public juce::AudioProcessor
{
public:
    using Traits = Humquell::Traits;

    Processor();

    VELMORA_PROCESSOR_COMMON_ANSWERS

    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    double getTailLengthSeconds() const override;
    juce::AudioProcessorEditor* createEditor() override;

    /** Writes starting preset number 1..4 (each value its own gesture) and remembers it. */
    void applyStartingPreset (int number);

    const ResonanceEngine& getEngine() const noexcept { return engine; }

    Frame::ProcessorCore<Traits> core { *this };

private:
    void processAudio (juce::AudioBuffer<float>& buffer, bool hostBypassed) noexcept;

    ResonanceEngine engine;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Processor)
};

} // namespace Humquell
