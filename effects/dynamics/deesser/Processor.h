#pragma once

#include "DeEsserEngine.h"
#include "Parameters.h"

#include "frame/ProcessorCore.h"

namespace DeEsser
{

/** What sets the De-Esser apart on the frame: its starting presets and the "selectedTarget"
    record; the engine guards the host's rate itself, so the bus shows the rate as given. */
struct Traits : Frame::EffectTraits
{
    static constexpr std::string_view name = "De-Esser";
    static constexpr auto& parameters = parameterTable;
    static constexpr auto& state = stateFormat;
    static constexpr auto& presets = startingPresets;
};

/** The De-Esser's processor: split-band or wideband de-essing, 512 samples late at every rate. */
class Processor final : public juce::AudioProcessor
{
public:
    using Traits = DeEsser::Traits;

    Processor();

    VELMORA_PROCESSOR_COMMON_ANSWERS

    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    double getTailLengthSeconds() const override;
    juce::AudioProcessorEditor* createEditor() override;

    /** Writes starting preset number 1..4 (each value its own gesture, never "bypass") and
        remembers it in "selectedTarget"; other numbers do nothing. */
    void applyStartingPreset (int number);

    const DeEsserEngine& getEngine() const noexcept { return engine; }

    Frame::ProcessorCore<Traits> core { *this };

private:
    void processAudio (juce::AudioBuffer<float>& buffer, bool hostBypassed) noexcept;

    DeEsserEngine engine;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Processor)
};

} // namespace DeEsser
