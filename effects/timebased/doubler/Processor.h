#pragma once

#include "DoublerEngine.h"
#include "Parameters.h"

#include "frame/ProcessorCore.h"

namespace Doubler
{

/** What sets the Doubler apart on the frame: its own state tag, a mono input may feed both
    outputs, and the host's rate is guarded (non-finite or below 8 kHz: 48 kHz) before the
    engine sizes its lines for it. */
struct Traits : Frame::EffectTraits
{
    static constexpr std::string_view name = "Doubler";
    static constexpr auto& parameters = parameterTable;
    static constexpr auto& state = stateFormat;
    static constexpr Frame::RateGuard rateGuard { Frame::RateGuard::fallback };
    static constexpr Frame::BusPlan buses { Frame::MainLayout::monoToStereoToo };
};

/** The Doubler's processor: two drifting delay voices around the dry signal. It reads no
    transport; its tail is 0.12 s at every setting. */
class Processor final : public juce::AudioProcessor
{
public:
    using Traits = Doubler::Traits;

    static constexpr double tailSeconds = 0.12;

    Processor();

    VELMORA_PROCESSOR_COMMON_ANSWERS

    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    double getTailLengthSeconds() const override { return tailSeconds; }
    juce::AudioProcessorEditor* createEditor() override;

    /** Loads built-in preset id 1 to 4 (the editor's box ids): the base values, then the
        preset's own, then "audition" off, each as its own host gesture; "bypass" is never
        touched and nothing remembers the choice. False for another id. */
    bool applyDoublerPreset (int id);

    const DoublerEngine& getEngine() const noexcept { return engine; }

    Frame::ProcessorCore<Traits> core { *this };

private:
    void processAudio (juce::AudioBuffer<float>& buffer, bool hostBypassed) noexcept;

    DoublerEngine engine;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Processor)
};

} // namespace Doubler
