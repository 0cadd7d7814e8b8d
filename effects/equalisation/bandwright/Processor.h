#pragma once

#include "EqEngine.h"
#include "EqTypes.h"
#include "Parameters.h"

#include "frame/ProcessorCore.h"

namespace Bandwright
{

/** What sets Bandwright apart on the frame: 341 parameters in slot groups, non-finite values
    read as defaults, a rate limited to 8 kHz .. 768 kHz, a reset on every jump of 2 samples or
    more while playing and every change of play state, channels beyond the second left untouched, and the
    engine's display state in place of the analysis bus. */
struct Traits : Frame::EffectTraits
{
    static constexpr std::string_view name = "Bandwright";
    static constexpr size_t numParameters = (size_t) Bandwright::numParameters;
    static constexpr auto& state = stateFormat;
    static constexpr Frame::RateGuard rateGuard { Frame::RateGuard::limit, EqEngine::minimumRate, EqEngine::maximumRate };
    static constexpr Frame::JumpRule jump { 2, Frame::PlayStateChange::isJump };
    static constexpr bool jumpsOnlyWhilePlaying = true;
    static constexpr Frame::NonFinite nonFinite = Frame::NonFinite::defaultValue;
    static constexpr std::string_view bypassId = "globalBypass";
    static constexpr bool clearsSurplusChannels = false;
    using Bus = EqDisplayState;

    static juce::AudioProcessorValueTreeState::ParameterLayout createLayout() { return createParameterLayout(); }
};

/** Bandwright's processor: the 20-slot parametric and dynamic equaliser. It holds the frame's
    core and the engine, and gives the editor its band helpers (message thread; slots 0..19). */
class BandwrightProcessor final : public juce::AudioProcessor
{
public:
    using Traits = Bandwright::Traits;
    using Core = Frame::ProcessorCore<Traits>;

    static constexpr double tailSeconds = 3.0;

    BandwrightProcessor();

    VELMORA_PROCESSOR_COMMON_ANSWERS

    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    double getTailLengthSeconds() const override { return tailSeconds; }
    juce::AudioProcessorEditor* createEditor() override;

    /** A slot's parameter, and its raw value. */
    juce::RangedAudioParameter* bandParameter (int slot, BandRow row) const noexcept;
    float bandValue (int slot, BandRow row) const noexcept;

    /** Sets a slot's parameter to a plain value with host notification, as one gesture when asked. */
    void setBandValue (int slot, BandRow row, float value, bool withGesture);

    /** Brings the lowest slot that does not exist into existence as a bell at the given frequency
        and gain (every other value at its default) and selects it; -1, with nothing changed, when
        all 20 exist. */
    int addBand (double frequencyHz, double gainDb);

    /** Switches a slot out of existence, keeping every other value; a selected slot is deselected. */
    void removeBand (int slot);

    int countActiveBands() const noexcept;

    /** The settings record of the current parameter values. */
    EqSettings snapshotBands() const noexcept { return settingsFromSnapshot (core.snapshot()); }

    EqDisplayState& display() noexcept { return core.analysisBus; }
    const EqDisplayState& display() const noexcept { return core.analysisBus; }
    std::atomic<int>& graphZoom() noexcept { return core.extras[Core::extraIndex ("graphZoom")]; }
    std::atomic<int>& selectedBand() noexcept { return core.extras[Core::extraIndex ("selectedBand")]; }

    const EqEngine& getEngine() const noexcept { return engine; }

    Core core { *this };

private:
    void processAudio (juce::AudioBuffer<float>& buffer, bool hostBypassed) noexcept;

    EqEngine engine;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BandwrightProcessor)
};

} // namespace Bandwright
