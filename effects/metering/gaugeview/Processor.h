#pragma once

#include "MonitorEngine.h"
#include "Parameters.h"

#include "LoudnessTypes.h"

#include "frame/ProcessorCore.h"

#include <memory>

namespace Gaugeview
{

/** What sets Gaugeview apart on the frame: a guarded rate, its own state tag with two extra
    properties, and a host position read every block for the loudness meter, which judges
    transport jumps itself. */
struct Traits : Frame::EffectTraits
{
    static constexpr std::string_view name = "Gaugeview";
    static constexpr auto& parameters = parameterTable;
    static constexpr auto& state = stateFormat;
    static constexpr Frame::RateGuard rateGuard { Frame::RateGuard::fallback };
    static constexpr bool readsPosition = true;
};

/** Gaugeview's processor: the loudness meter and monitoring controller. The host's reset asks
    for a filter reset only; a state load asks for a full reset. */
class Processor final : public juce::AudioProcessor
{
public:
    using Traits = Gaugeview::Traits;

    Processor();

    VELMORA_PROCESSOR_COMMON_ANSWERS

    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    double getTailLengthSeconds() const override { return 0.0; }
    juce::AudioProcessorEditor* createEditor() override;

    /** Editor: selects the tonal reference drawn over the spectrum (0 = off). */
    void setSpectrumReference (int index);
    /** Editor: selects the dynamics target; point targets 1..3 also write "reference" once. */
    void setTargetProfile (int index);

    /** The transport as the meter reads it, from a host's position information. */
    static Loudness::TransportState readTransport (const juce::Optional<juce::AudioPlayHead::PositionInfo>& position,
                                                   double sampleRate) noexcept;

    const MonitorEngine& getEngine() const noexcept { return engine; }

    Frame::ProcessorCore<Traits> core { *this };
    std::unique_ptr<Loudness::LoudnessReadings> readingsStorage = std::make_unique<Loudness::LoudnessReadings>();
    Loudness::LoudnessReadings& readings = *readingsStorage;
    Loudness::MeterControls controls;

private:
    void processAudio (juce::AudioBuffer<float>& buffer, bool hostBypassed) noexcept;

    MonitorEngine engine;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Processor)
};

} // namespace Gaugeview
