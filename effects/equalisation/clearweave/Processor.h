#pragma once

#include "Parameters.h"
#include "UnmaskBus.h"
#include "UnmaskEngine.h"

#include "frame/ProcessorCore.h"

namespace Clearweave
{

/** A stereo "Sidechain" input that is on until the host turns it off. */
inline constexpr std::array<Frame::ExtraInput, 1> keyInput { Frame::ExtraInput { "Sidechain", true } };

/** What sets Clearweave apart on the frame: its key input, a transport jump of 3 samples or more
    (the prediction following the last block's play state) clears the engine, its own analysis
    bus, and channels beyond Main (the key's) stay as the host delivered them. */
struct Traits : Frame::EffectTraits
{
    static constexpr std::string_view name = "Clearweave";
    static constexpr auto& parameters = parameterTable;
    static constexpr auto& state = stateFormat;
    static constexpr auto& presets = startingPoints;
    static constexpr Frame::RateGuard rateGuard { Frame::RateGuard::fallback };
    static constexpr Frame::JumpRule jump { 3, Frame::PlayStateChange::compared };
    static constexpr Frame::BusPlan buses { Frame::MainLayout::sameMonoOrStereo, keyInput };
    static constexpr bool clearsSurplusChannels = false;
    using Bus = UnmaskBus;
};

/** Clearweave's processor: sidechain-keyed spectral unmasking with a fixed latency of 2048 samples. */
class Processor final : public juce::AudioProcessor
{
public:
    using Traits = Clearweave::Traits;

    Processor();

    VELMORA_PROCESSOR_COMMON_ANSWERS

    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    double getTailLengthSeconds() const override;
    juce::AudioProcessorEditor* createEditor() override;

    /** Writes a starting point's 13 parameters, each as its own gesture, and remembers it. */
    void applyStartingPoint (int index);

    const UnmaskEngine& getEngine() const noexcept { return engine; }

    Frame::ProcessorCore<Traits> core { *this };

private:
    void processAudio (juce::AudioBuffer<float>& buffer, bool hostBypassed) noexcept;
    void publishChannels() noexcept;

    UnmaskEngine engine;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Processor)
};

} // namespace Clearweave
