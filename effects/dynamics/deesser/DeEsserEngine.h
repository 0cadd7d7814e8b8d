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

namespace DeEsser
{

/** The sibilance band the engine filters: the two band values in either order, at least half an
    octave wide, never below 1000 Hz and never above min (0.45 x rate, 18 kHz). An unusable rate
    counts as 48 kHz and a non-finite band value as 0. */
std::pair<float, float> constrainDeEsserBand (float a, float b, double sampleRate) noexcept;

/** The first half and centre (513 coefficients) of the 1025-tap Blackman-windowed linear-phase
    band-pass for low .. high at a rate, with unit gain at the geometric centre sqrt (low x high). */
void designBandpassFir (double sampleRate, float low, float high, std::array<float, Frame::LinearPhase::halfLength>& taps) noexcept;

/** The De-Esser's signal path: a 1025-tap linear-phase band-pass isolates the sibilance band of
    each channel; a peak detector linked across the channels drives a soft-knee gain computer with
    ratio, range, attack and release; the reduction applies to the band alone ("Split") or to the
    whole signal ("Wideband"). The dry signal waits for the filter's centre, so the engine is 512
    samples late in every mode, bypass included. Auditions: the result, the band ("Listen") or what
    the reduction removes ("Delta"). Fixed storage; nothing is allocated after construction. */
class DeEsserEngine
{
public:
    static constexpr int latencySamples = Frame::LinearPhase::latency;
    static constexpr float sampleLimit = 32.0f;

    DeEsserEngine() noexcept;

    /** Guards the rate (not finite or below 8 kHz: 48 kHz), clears every state and snaps every
        ramp to the snapshot (the host's bypass is not considered here). */
    void prepare (double sampleRate, const ParameterSnapshot& snapshot) noexcept;

    /** Processes one or two channels in place and publishes to the bus. */
    void process (float* const* channels, int numChannels, int numSamples, const ParameterSnapshot& snapshot,
                  Frame::AnalysisBus& bus, bool hostBypassed) noexcept;

    /** The gain computer's 6 dB soft knee: 0 up to 3 dB under the threshold, the overshoot itself
        from 3 dB over it, (over + 3)^2 / 12 between. */
    static float softKneeDb (float overDb) noexcept;

    /** The reduction the computer asks for at a detector level (dB), before smoothing. */
    static float targetReductionDb (float levelDb, float thresholdDb, float ratio, float rangeDb) noexcept;

    double getSampleRate() const noexcept { return line.getSampleRate(); }
    float getGainReductionDb() const noexcept { return gainReductionDb; }
    float getDesignedLow() const noexcept { return line.getDesignedLow(); }
    float getDesignedHigh() const noexcept { return line.getDesignedHigh(); }
    bool isFilterFading() const noexcept { return line.isFading(); }

    /** Runs the filter on a given build (tests compare them); prepare keeps the choice. */
    void useKernel (Frame::Simd::Level level) noexcept { line.useKernel (level); }

private:
    enum Ramp { threshold, ratio, range, attack, release, outputGain, numRamps };
    using Line = Frame::LinearPhaseLine<1>;
    using RampValues = Frame::RampBank<numRamps>::Values;

    static void design (double sampleRate, float low, float high, Line::Kernels& kernels) noexcept;
    /** A run's gain and mixing weights, per sample. */
    struct RunValues
    {
        using Row = std::array<float, Line::maxRun>;
        Row gain {}, split {}, off {}, listen {}, delta {}, outputGain {}, bypass {};

        void set (int i, float w, const Frame::OneHotFade<3>::Weights& a, float og, float amount) noexcept
        {
            const auto k = (size_t) i;
            split[k] = w;
            off[k] = a[auditionOff];
            listen[k] = a[auditionListen];
            delta[k] = a[auditionDelta];
            outputGain[k] = og;
            bypass[k] = amount;
        }

        void fill (int length, float w, const Frame::OneHotFade<3>::Weights& a, float og, float amount) noexcept
        {
            for (int i = 0; i < length; ++i)
                set (i, w, a, og, amount);
        }
    };

    /** The detector's rows over a run: the computer's parameters per sample, and the envelope,
        then the target, then the smoothed reduction in dB. */
    struct DetectorRows
    {
        using Row = std::array<float, Line::maxRun>;
        Row threshold {}, slope {}, range {}, attack {}, release {}, target {}, knee {};
    };

    static RampValues rampTargets (const ParameterSnapshot& snapshot) noexcept;
    void setTargets (const ParameterSnapshot& snapshot, bool hostBypassed) noexcept;

    /** The detector and gain computer over a run: the band cleaned, gains and weights per sample. */
    void detect (int numChannels, int length) noexcept;

    /** One channel's output over a run; returns its peak and raises the input peak. */
    float mix (int channel, int length, float* output, float& inputPeak) noexcept;

    Line line { design };
    Line::Run run;
    RunValues values;
    DetectorRows detector;
    Frame::RampBank<numRamps> ramps;
    Frame::LinearRamp<float> splitWeight;
    Frame::OneHotFade<3> auditions;
    Frame::BypassFade bypassFade;
    float gainReductionDb = 0.0f;
    float envelope = 0.0f;
    float envelopeDecay = 0.0f;
    Frame::CachedPoleFromTimeMs attackSmoothing, releaseSmoothing;
};

} // namespace DeEsser
