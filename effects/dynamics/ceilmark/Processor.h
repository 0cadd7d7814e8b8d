#pragma once

#include "LimiterEngine.h"
#include "LimiterHistory.h"
#include "Parameters.h"

#include "frame/ProcessorCore.h"

#include <atomic>

namespace Ceilmark
{

/** What sets Ceilmark apart on the frame: a guarded rate, its own state tag and its presets. */
struct Traits : Frame::EffectTraits
{
    static constexpr std::string_view name = "Ceilmark";
    static constexpr auto& parameters = parameterTable;
    static constexpr auto& state = stateFormat;
    static constexpr auto& presets = presetTable;
    static constexpr Frame::RateGuard rateGuard { Frame::RateGuard::fallback };
};

/** Ceilmark's processor: the true-peak limiter, with loudness meters on its input and output. */
class Processor final : public juce::AudioProcessor
{
public:
    using Traits = Ceilmark::Traits;

    Processor();

    VELMORA_PROCESSOR_COMMON_ANSWERS

    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    double getTailLengthSeconds() const override { return tailSeconds; }
    juce::AudioProcessorEditor* createEditor() override;

    const LimiterEngine& getEngine() const noexcept { return engine; }

    Frame::ProcessorCore<Traits> core { *this };
    LoudnessReadout inputLoudness;
    LoudnessReadout outputLoudness;
    std::atomic<float> gainReductionDb { 0.0f };
    std::atomic<float> ceilingDb { -1.0f };
    LimiterHistoryRing historyFifo;
    std::atomic<int> resetMetersCounter { 0 };

private:
    void processAudio (juce::AudioBuffer<float>& buffer, bool hostBypassed) noexcept;

    LimiterEngine engine;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Processor)
};

} // namespace Ceilmark
