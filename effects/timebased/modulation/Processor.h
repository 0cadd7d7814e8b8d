#pragma once

#include "ModulationBus.h"
#include "ModulationEngine.h"
#include "Parameters.h"

#include "frame/ProcessorCore.h"

namespace Modulation
{

/** What sets the Modulation apart on the frame: it reads the host's tempo and position every
    block (without resetting on jumps), keeps the preset last loaded as "selectedTarget" and
    publishes the LFO's rate and sync status with six-float records. */
struct Traits : Frame::EffectTraits
{
    static constexpr std::string_view name = "Modulation";
    static constexpr auto& parameters = parameterTable;
    static constexpr auto& state = stateFormat;
    static constexpr Frame::RateGuard rateGuard { Frame::RateGuard::fallback };
    static constexpr bool readsPosition = true;
    using Bus = ModulationBus;
};

/** The Modulation's processor: chorus, flanger, phaser or tremolo on one LFO that runs free or
    follows the host's tempo and position. */
class Processor final : public juce::AudioProcessor
{
public:
    using Traits = Modulation::Traits;

    Processor();

    VELMORA_PROCESSOR_COMMON_ANSWERS

    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    double getTailLengthSeconds() const override;
    juce::AudioProcessorEditor* createEditor() override;

    /** Loads built-in preset number 1 to 5: writes its active controls in layout order, each as
        its own host gesture, and remembers the number in "selectedTarget". The other algorithms'
        centers and feedbacks and "bypass" keep their values. False for another number. */
    bool applyModulationPreset (int number);

    const ModulationEngine& getEngine() const noexcept { return engine; }

    Frame::ProcessorCore<Traits> core { *this };

private:
    void processAudio (juce::AudioBuffer<float>& buffer, bool hostBypassed) noexcept;

    ModulationEngine engine;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Processor)
};

} // namespace Modulation
