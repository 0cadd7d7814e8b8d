#pragma once

#include "Parameters.h"

#include "frame/AnalysisBus.h"
#include "frame/dsp/RampBank.h"
#include "frame/dsp/SpanCorrelation.h"
#include "frame/dsp/StateVariableFilter.h"

#include <array>

namespace Sidefield
{

/** Sidefield's signal path, sample by sample: mid/side width, low mono through a 4th-order
    high-pass on the side, balance, output gain, six monitor modes crossfaded over 5 ms and a
    5 ms bypass crossfade to the dry input. Publishes input and output peaks, the output's
    correlation for each 100 ms of audio and, while an editor is open, scope records (output
    left, output right, input left, input right). */
class StereoEngine
{
public:
    static constexpr double parameterRampSeconds = 0.02;
    static constexpr double switchRampSeconds = 0.005;

    /** The bus values the correlation is published in: the coefficient of the last 100 ms of
        output (0 when a side was silent) and 1 when that span had signal, else 0. */
    static constexpr size_t correlationValue = 0;
    static constexpr size_t signalValue = 1;

    /** A span whose mean square of both sides stays at or below this (-120 dBFS, where the level
        readouts show "-inf") is silent. */
    static constexpr float silentMeanSquare = 1.0e-12f;

    /** The ramps, each advanced once per sample. */
    enum Ramp : size_t
    {
        widthRamp,        // width factor 0 .. 2
        lowMonoRamp,      // low-mono amount 0 .. 1
        coefficientRamp,  // side high-pass coefficient tan (pi fc / rate)
        balanceRamp,      // -1 .. 1
        gainRamp,         // output gain
        activeRamp,       // 1 processing, 0 bypassed
        firstMonitorRamp, // one weight per monitor mode from here on
        numRamps = firstMonitorRamp + numMonitorModes
    };

    using Targets = std::array<float, numRamps>;

    /** Where each ramp heads for a snapshot at a (guarded) rate. */
    static Targets computeTargets (const ParameterSnapshot&, double sampleRate, bool hostBypassed) noexcept;

    /** The side high-pass corner for a "monoBelow" value: 30 Hz up to min (0.4 x rate, 500 Hz). */
    static double filterFrequency (float monoBelowHz, double sampleRate) noexcept;

    /** Guards the rate (non-finite or below 8 kHz runs at 48 kHz), clears the side filter,
        places every ramp at its target for the snapshot without ramping and starts a new
        correlation span (the published reading stays). */
    void prepare (double sampleRate, const ParameterSnapshot&) noexcept;

    /** Processes numChannels (1 or 2) channels in place; a mono channel is its own right side. */
    void process (float* const* channels, int numChannels, int numSamples, const ParameterSnapshot&,
                  Frame::AnalysisBus&, bool hostBypassed) noexcept;

    double getSampleRate() const noexcept { return sampleRate; }
    const Frame::RampBank<numRamps>& getRamps() const noexcept { return ramps; }

private:
    static constexpr int chunkSize = 64;

    std::array<Frame::SectionState, 2> sideFilter;
    Frame::FilterSection sideSection;
    double sideSectionG = -1.0;
    double sampleRate = 48000.0;
    Frame::RampBank<numRamps> ramps;
    Frame::SpanCorrelation correlation;
};

} // namespace Sidefield
