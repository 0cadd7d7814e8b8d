#pragma once

#include "Parameters.h"

#include "frame/AnalysisBus.h"
#include "frame/dsp/DryWet.h"
#include "frame/dsp/LinearPhaseLine.h"
#include "frame/dsp/LinearRamp.h"
#include "frame/dsp/OneHotFade.h"
#include "frame/dsp/OnePole.h"
#include "frame/dsp/RampBank.h"

#include <array>
#include <utility>

namespace Punchcraft
{

/** Punchcraft's bus: the frame's block with six-float records (ShaperRecord): output left and
    right, the input 512 samples late left and right, the applied gain in dB and the onset measure. */
using ShaperBus = Frame::BasicAnalysisBus<6>;

/** Both focus edges limited to 20 Hz .. min (0.45 x rate, 20 kHz); an unusable rate counts as
    48 kHz and a non-finite edge as 20 Hz. They are not ordered. */
std::pair<float, float> clampFocusRange (float low, float high, double sampleRate) noexcept;

/** The first half and centre (513 coefficients) of the 1025-tap Blackman-windowed linear-phase
    low-pass with cutoff fc at a rate, with unity gain at 0 Hz. */
void designLowpassFir (double sampleRate, float cutoff, std::array<float, Frame::LinearPhase::halfLength>& kernel) noexcept;

/** Punchcraft's signal path: two 1025-tap linear-phase low-passes split a focus region off each
    channel (all of it, below the low edge, above the high edge, or between them); a fast and a
    slow envelope of that region, linked across the channels, give an onset measure, which turns
    the attack and sustain amounts into a gain in dB applied to the region alone. Everything waits
    512 samples for the filters' centre, so the rest of the signal and the bypassed signal stay
    aligned with the shaped part. Fixed storage; nothing is allocated after construction. */
class TransientDsp
{
public:
    static constexpr int latencySamples = Frame::LinearPhase::latency;
    static constexpr float sampleLimit = 32.0f;

    TransientDsp() noexcept;

    /** Prepares and resets in one step: guards the rate (not finite or below 8 kHz: 48 kHz),
        clears the lines and envelopes, designs the focus filters and lets every ramp jump to the
        snapshot (the host's bypass is not considered here). */
    void configure (double sampleRate, const ParameterSnapshot& snapshot) noexcept;

    /** Processes one or two channels in place and publishes to the bus. */
    void process (float* const* channels, int numChannels, int numSamples, const ParameterSnapshot& snapshot,
                  ShaperBus& bus, bool hostBypassed) noexcept;

    /** The edges the filters follow: clampFocusRange of the snapshot, swapped when "Band" has the
        low edge above the high one. */
    static std::pair<float, float> focusEdges (const ParameterSnapshot& snapshot, double sampleRate) noexcept;

    double getSampleRate() const noexcept { return line.getSampleRate(); }
    float getSmoothedGainDb() const noexcept { return smoothedGainDb; }
    float getDesignedLow() const noexcept { return line.getDesignedLow(); }
    float getDesignedHigh() const noexcept { return line.getDesignedHigh(); }
    bool isFilterFading() const noexcept { return line.isFading(); }

    /** Runs the filters on a given build (tests compare them); configure keeps the choice. */
    void useKernel (Frame::Simd::Level level) noexcept { line.useKernel (level); }

private:
    enum Ramp { attack, sustain, attackMs, sustainMs, range, mix, outputGain, numRamps };

    /** The filters: below the low edge, below the high edge, and their difference (between the
        edges), so a steady focus runs one filter: Low the first, High the second, Band the third. */
    enum Kernel { belowLow, belowHigh, between };
    using Line = Frame::LinearPhaseLine<3>;
    using RampValues = Frame::RampBank<numRamps>::Values;
    using Row = std::array<float, Line::maxRun>;

    /** A run's parameters per sample (constant rows while nothing moves), the focus regions of
        both channels, and the detector's rows. */
    struct RunRows
    {
        Row attack {}, sustain {}, attackCoefficient {}, sustainCoefficient {}, range {}, mix {}, outputGain {};
        Row full {}, low {}, high {}, band {}, delta {}, bypass {};
        std::array<Row, 2> focus {};
        Row transient {}, gainDb {}, gain {};
    };

    static void design (double sampleRate, float low, float high, Line::Kernels& kernels) noexcept;
    static RampValues rampTargets (const ParameterSnapshot& snapshot) noexcept;
    void setTargets (const ParameterSnapshot& snapshot, bool hostBypassed) noexcept;
    bool fillParameters (int length) noexcept;
    void isolateFocus (int numChannels, int length, unsigned kernels) noexcept;
    void detect (int numChannels, int length) noexcept;
    float mixChannel (int channel, int length, float* output, float& inputPeak) noexcept;

    Line line { design };
    Line::Run run;
    RunRows rows;
    Frame::RampBank<numRamps> ramps;
    Frame::OneHotFade<4> focusWeights;
    Frame::LinearRamp<float> deltaRamp;
    Frame::BypassFade bypassFade;
    Frame::CachedPoleFromTimeMs attackSmoothing, sustainSmoothing;
    float fastEnvelope = 0.0f, slowEnvelope = 0.0f, smoothedGainDb = 0.0f;
    float attackCoefficient = 0.0f, releaseCoefficient = 0.0f, gainCoefficient = 0.0f;
};

} // namespace Punchcraft
