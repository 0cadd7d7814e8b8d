#pragma once

#include "HarmonicEngine.h"
#include "HarmonicTypes.h"
#include "Parameters.h"

#include "frame/ProcessorCore.h"

namespace Overtonic
{

/** What sets Overtonic apart on the frame: 93 parameters in band groups, non-finite values read
    as defaults, a non-finite rate or one below 8 kHz read as 48 kHz, a stereo "Sidechain" input
    disabled by default, a reset on every jump of 2 samples or more while playing and every
    change of play state, channels beyond the second left untouched, and the engine's display
    state in place of the analysis bus. */
struct Traits : Frame::EffectTraits
{
    static constexpr std::string_view name = "Overtonic";
    static constexpr size_t numParameters = (size_t) Overtonic::numParameters;
    static constexpr auto& state = stateFormat;
    static constexpr Frame::RateGuard rateGuard { Frame::RateGuard::fallback };
    static constexpr Frame::JumpRule jump { 2, Frame::PlayStateChange::isJump };
    static constexpr bool jumpsOnlyWhilePlaying = true;
    static constexpr std::array<Frame::ExtraInput, 1> sidechainInputs { Frame::sidechainInput };
    static constexpr Frame::BusPlan buses { Frame::MainLayout::sameMonoOrStereo, sidechainInputs };
    static constexpr Frame::NonFinite nonFinite = Frame::NonFinite::defaultValue;
    static constexpr std::string_view bypassId = "globalBypass";
    static constexpr bool clearsSurplusChannels = false;
    using Bus = HarmonicDisplayState;

    static juce::AudioProcessorValueTreeState::ParameterLayout createLayout() { return createParameterLayout(); }
};

/** Overtonic's processor: the equaliser whose ten bands follow the tracked fundamental of the
    main input or the sidechain. It holds the frame's core and the engine, and lets the editor's
    graph set band parameters (message thread; bands 0..9). */
class OvertonicProcessor final : public juce::AudioProcessor
{
public:
    using Traits = Overtonic::Traits;
    using Core = Frame::ProcessorCore<Traits>;

    static constexpr double tailSeconds = 2.0;

    OvertonicProcessor();

    VELMORA_PROCESSOR_COMMON_ANSWERS

    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    double getTailLengthSeconds() const override { return tailSeconds; }
    juce::AudioProcessorEditor* createEditor() override;

    /** A band's parameter, and its raw value (the row's default for a band out of range). */
    juce::RangedAudioParameter* bandParameter (int band, BandRow row) const noexcept;
    float bandValue (int band, BandRow row) const noexcept;

    /** Sets a band's parameter to a plain value with host notification; opens no gesture (the
        caller does). Unknown bands or suffixes and non-finite values change nothing. */
    void setBandParameter (int band, std::string_view suffix, double plainValue);
    void setBandParameter (int band, BandRow row, double plainValue);

    HarmonicDisplayState& display() noexcept { return core.analysisBus; }
    const HarmonicDisplayState& display() const noexcept { return core.analysisBus; }
    std::atomic<int>& graphZoom() noexcept { return core.extras[Core::extraIndex ("graphZoom")]; }
    std::atomic<int>& selectedBand() noexcept { return core.extras[Core::extraIndex ("selectedBand")]; }
    float globalValue (int index) const noexcept { return core.rawValue ((size_t) index); }

    const HarmonicEngine& getEngine() const noexcept { return engine; }

    Core core { *this };

private:
    void processAudio (juce::AudioBuffer<float>& buffer, bool hostBypassed) noexcept;

    HarmonicEngine engine;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OvertonicProcessor)
};

} // namespace Overtonic
