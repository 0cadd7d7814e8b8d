#pragma once

#include "Parameters.h"

#include "frame/loudness/LoudnessMeterEbur128.h"

#include "frame/AnalysisBus.h"
#include "frame/dsp/DryWet.h"
#include "frame/dsp/RampBank.h"
#include "frame/dsp/SpanCorrelation.h"
#include "frame/dsp/StateVariableFilter.h"

#include <array>

namespace Gaugeview
{

/** Gaugeview's signal engine: meters the sanitised input (loudness, and phase correlation over
    each 100 ms of audio), then replaces the output by the chosen monitor matrix, scaled by dim or
    mute and crossfaded against the input when bypassed. Every switch is a ramp, so no change
    clicks. */
class MonitorEngine
{
public:
    static constexpr int chunkSize = 256;
    static constexpr double switchRampSeconds = 0.005;
    static constexpr double listenRampSeconds = 0.02;
    static constexpr float sampleLimit = 1.0e6f;
    static constexpr float dimGain = 0.1f;

    /** Sizes the ramps, prepares the meter (which may throw std::bad_alloc) and resets fully. */
    void prepare (double sampleRate, int numChannels, const ParameterSnapshot& snapshot,
                  Loudness::LoudnessReadings& readings);

    /** Full reset: ramps jump to the snapshot, band filters cleared, meter fully reset. */
    void reset (const ParameterSnapshot& snapshot, Loudness::LoudnessReadings& readings) noexcept;

    /** Band filters, loudness filters and the correlation span in progress; readings keep their values. */
    void resetFilters() noexcept;

    /** Processes numChannels (1 or 2) channels in place. */
    void process (float* const* channels, int numChannels, int numSamples, const ParameterSnapshot& snapshot,
                  Frame::AnalysisBus& bus, Loudness::LoudnessReadings& readings, const Loudness::TransportState& transport,
                  const Loudness::ControlsCopy& controls, bool hostBypassed) noexcept;

    /** Band-listen filter edges (high-pass, low-pass) in Hz for two edge frequencies. */
    static std::pair<double, double> bandEdges (double low, double high, double sampleRate) noexcept;

    const Loudness::LoudnessMeter& getMeter() const noexcept { return meter; }

private:
    /** The switch ramps: one weight per monitor matrix, then the dim/mute level. */
    static constexpr size_t levelRamp = (size_t) numMonitorModes;
    using SwitchRamps = Frame::RampBank<(size_t) numMonitorModes + 1>;

    /** The band-listen edges. */
    enum ListenRamp : size_t { lowEdge, highEdge };
    using ListenRamps = Frame::RampBank<2>;

    struct Targets
    {
        SwitchRamps::Values gains {};
        bool bypassed = false;
        ListenRamps::Values edges { 200.0f, 4000.0f };
    };

    static Targets targetsFor (const ParameterSnapshot& snapshot, bool hostBypassed) noexcept;
    void setTargets (const Targets& targets) noexcept;
    void jumpTo (const Targets& targets) noexcept;

    /** Band-listen filter sections, recomputed only when an edge frequency moves. */
    struct BandCoefficients
    {
        float low = -1.0f, high = -1.0f;
        Frame::FilterSection highPass, lowPass;
    };

    void updateBandCoefficients (float low, float high) noexcept;

    std::array<Frame::SectionState, 4> bandState {}; // high-pass left, right, then low-pass left, right
    BandCoefficients band;
    double sampleRate = 48000.0;
    SwitchRamps switches;
    ListenRamps listen;
    Frame::BypassFade bypass;
    Frame::SpanCorrelation correlation;
    Loudness::LoudnessMeter meter;
    std::array<float, chunkSize * 2> interleaved {};
    std::array<float, chunkSize> inputLeft {};
    std::array<float, chunkSize> inputRight {};
};

} // namespace Gaugeview
