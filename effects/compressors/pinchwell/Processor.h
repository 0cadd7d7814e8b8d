#pragma once

#include "CompressorEngine.h"
#include "EditorFeed.h"
#include "Parameters.h"

#include "frame/ProcessorCore.h"

namespace Pinchwell
{

inline constexpr std::array<Frame::ExtraInput, 1> extraInputs { Frame::sidechainInput };

/** What sets Pinchwell apart on the frame: a "Sidechain" input, the bypass "globalBypass", the
    compressors' state record, its own feed published whether or not an editor is open, a
    non-finite parameter read as its default, and channels beyond the main bus left alone. */
struct Traits : Frame::EffectTraits
{
    static constexpr std::string_view name = "Pinchwell";
    static constexpr auto& parameters = parameterTable;
    static constexpr auto& state = stateFormat;
    static constexpr auto& presets = presetTable;
    static constexpr Frame::RateGuard rateGuard { Frame::RateGuard::fallback };
    static constexpr Frame::BusPlan buses { Frame::MainLayout::sameMonoOrStereo, extraInputs };
    static constexpr Frame::NonFinite nonFinite = Frame::NonFinite::defaultValue;
    static constexpr std::string_view bypassId = "globalBypass";
    static constexpr bool clearsSurplusChannels = false;
    using Bus = EditorFeed;
};

/** Pinchwell's processor: the feedback, feedforward or sidechain compressor with shaped
    ballistics, auto-gain and oversampled saturation. */
class Processor final : public juce::AudioProcessor
{
public:
    using Traits = Pinchwell::Traits;

    static constexpr double tailSeconds = 0.1;

    Processor();

    VELMORA_PROCESSOR_COMMON_ANSWERS

    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    double getTailLengthSeconds() const override { return tailSeconds; }
    juce::AudioProcessorEditor* createEditor() override;

    /** Writes built-in preset index (0..3) as 14 gestures, never the bypass, and remembers it;
        any other index changes nothing. Message thread. */
    void applyCompressorPreset (int index) { core.applyPreset (index); }

    /** True while no preset is remembered, or when a value it wrote has moved more than 0.004. */
    bool isPresetModified() const
    {
        const auto index = core.extras[core.extraIndex ("preset")].load();
        return index < 0 || index >= (int) presetTable.presets.size() || core.isPresetEdited (index, core.snapshot(), presetTolerance);
    }

    /** The remembered preset: -1 for none, else 0..3. */
    std::atomic<int>& preset() noexcept { return core.extras[core.extraIndex ("preset")]; }

    /** What the engine publishes for the editor. */
    EditorFeed& feed() noexcept { return core.analysisBus; }

    const CompressorEngine& getEngine() const noexcept { return engine; }

    Frame::ProcessorCore<Traits> core { *this };

private:
    void processAudio (juce::AudioBuffer<float>& buffer, bool hostBypassed) noexcept;

    CompressorEngine engine;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Processor)
};

} // namespace Pinchwell
