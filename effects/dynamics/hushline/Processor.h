#pragma once

#include "GateEngine.h"
#include "Parameters.h"

#include "frame/ProcessorCore.h"

namespace Hushline
{

inline constexpr std::array<Frame::ExtraInput, 1> extraInputs { Frame::sidechainInput };

/** What sets Hushline apart on the frame: a "Sidechain" input, disabled until the host enables
    it, whose channels stay as the host delivered them; the rate is limited to 8..384 kHz. */
struct Traits : Frame::EffectTraits
{
    static constexpr std::string_view name = "Hushline";
    static constexpr auto& parameters = parameterTable;
    static constexpr auto& state = stateFormat;
    static constexpr auto& presets = presetTable;
    static constexpr Frame::RateGuard rateGuard { Frame::RateGuard::limit, 8000.0, 384000.0 };
    static constexpr Frame::BusPlan buses { Frame::MainLayout::sameMonoOrStereo, extraInputs };
    static constexpr bool clearsSurplusChannels = false;
};

/** Hushline's processor: the gate and downward expander keyed by its main or sidechain input. */
class Processor final : public juce::AudioProcessor
{
public:
    using Traits = Hushline::Traits;

    Processor();

    VELMORA_PROCESSOR_COMMON_ANSWERS

    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    double getTailLengthSeconds() const override { return 0.0; }
    juce::AudioProcessorEditor* createEditor() override;

    /** Writes built-in preset index (0..2) as one gesture per parameter, never the bypass. */
    bool applyPreset (int index) { return core.applyPreset (index); }

    const GateEngine& getEngine() const noexcept { return engine; }

    Frame::ProcessorCore<Traits> core { *this };

private:
    void processAudio (juce::AudioBuffer<float>& buffer, bool hostBypassed) noexcept;

    GateEngine engine;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Processor)
};

} // namespace Hushline
