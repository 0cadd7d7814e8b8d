/*
 * Joins the parameter tables to the frame through Traits and declares the audio processor that
 * owns the engine. The core is built on those traits and supplies the snapshot, analysis bus and
 * preset handling that the processor and its editor share.
 */
#pragma once

#include "Parameters.h"
#include "SaturationEngine.h"

#include "frame/ProcessorCore.h"

namespace Saturation
{

/** What sets Saturation apart on the frame: a guarded rate and its built-in presets. */
struct Traits : Frame::EffectTraits
{
    static constexpr std::string_view name = "Saturation";
    static constexpr auto& parameters = parameterTable;
    static constexpr auto& state = stateFormat;
    static constexpr auto& presets = presetTable;
    static constexpr Frame::RateGuard rateGuard { Frame::RateGuard::fallback };
};

/** Saturation's processor: four oversampled saturation styles. */
class Processor final : public juce::AudioProcessor
{
public:
    using Traits = Saturation::Traits;

    static constexpr double tailSeconds = 0.5;

    Processor();

    VELMORA_PROCESSOR_COMMON_ANSWERS

    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    double getTailLengthSeconds() const override { return tailSeconds; }
    juce::AudioProcessorEditor* createEditor() override;

    const SaturationEngine& getEngine() const noexcept { return engine; }

    // Public because the editor reads parameters, snapshots and the analysis bus through it.
    // Declared before the engine, so it is constructed first and destroyed last.
    Frame::ProcessorCore<Traits> core { *this };

private:
    void processAudio (juce::AudioBuffer<float>& buffer, bool hostBypassed) noexcept;

    SaturationEngine engine;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Processor)
};

} // namespace Saturation
