#pragma once

#include "GainEngine.h"
#include "Parameters.h"

#include "frame/ProcessorCore.h"

namespace Levelpath
{

/** What sets Levelpath apart on the frame: no bypass parameter of its own (the host's bypass
    reaches the engine through processBlockBypassed) and the host's rate taken unchanged. */
struct Traits : Frame::EffectTraits
{
    static constexpr std::string_view name = "Levelpath";
    static constexpr auto& parameters = parameterTable;
    static constexpr auto& state = stateFormat;
    static constexpr std::string_view bypassId {};
};

/** Levelpath's processor: the gain trim. */
class Processor final : public juce::AudioProcessor
{
public:
    using Traits = Levelpath::Traits;

    Processor();

    VELMORA_PROCESSOR_COMMON_ANSWERS

    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    double getTailLengthSeconds() const override { return 0.0; }
    juce::AudioProcessorEditor* createEditor() override;

    const GainEngine& getEngine() const noexcept { return engine; }

    Frame::ProcessorCore<Traits> core { *this };

private:
    void processAudio (juce::AudioBuffer<float>& buffer, bool hostBypassed) noexcept;

    GainEngine engine;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Processor)
};

} // namespace Levelpath
