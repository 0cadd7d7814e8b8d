#pragma once

#include "ExciterEngine.h"
#include "Parameters.h"

#include "frame/ProcessorCore.h"

namespace Glintforge
{

/** What sets Glintforge apart on the frame: its own bus (frames, peaks and the engine's rate,
    no generation counter), main buses that may each be disabled, a rate limited to 8 .. 384 kHz,
    non-finite parameters read as their defaults (the base preset), and a record with the last
    preset applied. */
struct Traits : Frame::EffectTraits
{
    static constexpr std::string_view name = "Glintforge";
    static constexpr auto& parameters = parameterTable;
    static constexpr auto& state = stateFormat;
    static constexpr auto& presets = presetTable;
    static constexpr Frame::RateGuard rateGuard { Frame::RateGuard::limit, 8000.0, 384000.0 };
    static constexpr Frame::BusPlan buses { Frame::MainLayout::eachDisabledMonoOrStereo };
    static constexpr Frame::NonFinite nonFinite = Frame::NonFinite::defaultValue;
    using Bus = ExciterBus;
};

/** The built-in presets' names, in the preset box's order. */
juce::StringArray presetNames();

/** Glintforge's processor: the two-section exciter. */
class ExciterProcessor final : public juce::AudioProcessor
{
public:
    using Traits = Glintforge::Traits;

    static constexpr double tailSeconds = 1.0;

    ExciterProcessor();

    VELMORA_PROCESSOR_COMMON_ANSWERS

    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    double getTailLengthSeconds() const override { return tailSeconds; }
    juce::AudioProcessorEditor* createEditor() override;

    /** The current settings: a non-finite value reads as its default; bypass is set at 0.5 or above. */
    ExciterSettings snapshotParameters() const noexcept { return settingsOf (core.snapshot()); }

    /** A parameter snapshot as the engine's settings. */
    static ExciterSettings settingsOf (const ParameterSnapshot& snapshot) noexcept;

    /** The settings of built-in preset index (clamped to 0 .. 4). */
    static ExciterSettings presetValues (int index) noexcept;

    /** Writes built-in preset index (clamped to 0 .. 4), one gesture per parameter, never
        "bypass", and remembers it. Message thread. */
    void applyPreset (int index) { core.applyPreset (std::clamp (index, 0, (int) presetTable.presets.size() - 1)); }

    /** True when a value the remembered preset sets has moved more than 0.01 away from it. */
    bool isPresetModified() const noexcept { return core.isPresetEdited (preset().load(), core.snapshot()); }

    /** The last applied preset, 0 .. 4. */
    std::atomic<int>& preset() noexcept { return core.extras[core.extraIndex ("preset")]; }
    const std::atomic<int>& preset() const noexcept { return core.extras[core.extraIndex ("preset")]; }

    /** Sets a parameter in its own units with host notification, inside a gesture if asked. */
    void setParameterValue (const juce::String& id, float value, bool withGesture);

    /** What the engine publishes for the editor. */
    ExciterBus& bus() noexcept { return core.analysisBus; }

    const ExciterEngine& getEngine() const noexcept { return engine; }

    Frame::ProcessorCore<Traits> core { *this };

private:
    void processAudio (juce::AudioBuffer<float>& buffer, bool hostBypassed) noexcept;

    ExciterEngine engine;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ExciterProcessor)
};

} // namespace Glintforge
