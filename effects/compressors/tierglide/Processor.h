#pragma once

#include "MonitorState.h"
#include "MultibandEngine.h"
#include "Parameters.h"

#include "frame/ProcessorCore.h"

namespace Tierglide
{

/** What sets Tierglide apart on the frame: 46 parameters, the compressors' state record with
    preset 0 remembered from the start, a monitor published whether or not an editor is open, a
    non-finite parameter read as its default, the rate limited to 8 kHz .. 384 kHz, and buffers
    of other than one or two channels left untouched. */
struct Traits : Frame::EffectTraits
{
    static constexpr std::string_view name = "Tierglide";
    static constexpr auto& parameters = parameterTable;
    static constexpr auto& state = stateFormat;
    static constexpr auto& presets = presetTable;
    static constexpr Frame::RateGuard rateGuard { Frame::RateGuard::limit, MultibandEngine::minimumRate, MultibandEngine::maximumRate };
    static constexpr Frame::NonFinite nonFinite = Frame::NonFinite::defaultValue;
    static constexpr bool clearsSurplusChannels = false;
    using Bus = MonitorState;
};

/** Tierglide's processor: the linear-phase four-band compressor, expander and stabiliser. */
class Processor final : public juce::AudioProcessor
{
public:
    using Traits = Tierglide::Traits;

    static constexpr double tailSeconds = 0.3;

    Processor();

    VELMORA_PROCESSOR_COMMON_ANSWERS

    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    double getTailLengthSeconds() const override { return tailSeconds; }
    juce::AudioProcessorEditor* createEditor() override;

    /** Writes built-in preset index (0..3): every parameter but the global bypass, each as its
        own gesture, and remembers it; any other index changes nothing. Message thread. */
    void applyMultibandPreset (int index) { core.applyPreset (index); }

    /** True while no preset is remembered, or when a parameter other than the global bypass has
        moved more than 0.004 from the remembered preset. */
    bool isPresetModified() const
    {
        const auto index = core.extras[core.extraIndex ("preset")].load();
        return index < 0 || index >= numPresets || core.isPresetEdited (index, core.snapshot(), presetTolerance);
    }

    /** Writes one parameter by its layout index as a single gesture (message thread). */
    void setParameterWithGesture (int index, float value) { Frame::setParameterFromUi (core.parameter ((size_t) index), value); }

    /** The remembered preset: -1 for none, else 0..3. */
    std::atomic<int>& preset() noexcept { return core.extras[core.extraIndex ("preset")]; }

    /** What the engine publishes for the editor. */
    MonitorState& monitor() noexcept { return core.analysisBus; }

    MultibandEngine& getEngine() noexcept { return engine; }

    Frame::ProcessorCore<Traits> core { *this };

private:
    void processAudio (juce::AudioBuffer<float>& buffer, bool hostBypassed) noexcept;

    MultibandEngine engine;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Processor)
};

} // namespace Tierglide
