#pragma once

#include "ClipperEngine.h"
#include "Parameters.h"

#include "frame/ProcessorCore.h"

namespace Clipper
{

/** What sets Clipper apart on the frame: its own state tag, presets that nothing remembers, and a
    guarded rate (the oversampler and the ramp lengths need a finite, positive one). */
struct Traits : Frame::EffectTraits
{
    static constexpr std::string_view name = "Clipper";
    static constexpr auto& parameters = parameterTable;
    static constexpr auto& state = stateFormat;
    static constexpr auto& presets = presetTable;
    static constexpr Frame::RateGuard rateGuard { Frame::RateGuard::clamp, Frame::lowestSampleRate, 384000.0 };
};

/** Clipper's processor: hard or soft-knee clipping at four times the rate. */
class Processor final : public juce::AudioProcessor
{
public:
    using Traits = Clipper::Traits;

    Processor();

    VELMORA_PROCESSOR_COMMON_ANSWERS

    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    double getTailLengthSeconds() const override { return 0.0; }
    juce::AudioProcessorEditor* createEditor() override;

    /** Writes a built-in preset (0 .. 2), one gesture per parameter, "delta" off, never "bypass". */
    void applyClipperPreset (int index) { core.applyPreset (index); }

    const ClipperEngine& getEngine() const noexcept { return engine; }

    Frame::ProcessorCore<Traits> core { *this };

private:
    void processAudio (juce::AudioBuffer<float>& buffer, bool hostBypassed) noexcept;

    ClipperEngine engine;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Processor)
};

} // namespace Clipper
