#pragma once

#include "Parameters.h"
#include "ResonanceBus.h"

#include "frame/dsp/FeatheredBand.h"
#include "frame/dsp/Fft.h"
#include "frame/dsp/LinearRamp.h"
#include "frame/dsp/RampBank.h"
#include "frame/dsp/RangeMaximum.h"

#include <array>
#include <cstdint>
#include <utility>

namespace Humquell
{

/** Humquell's signal engine: a short-time Fourier processor (4096-point Hann frames, hop 1024)
    that finds narrow spectral peaks standing out from their neighbourhood in two consecutive
    frames, spreads and smooths their cuts in dB, feathers them into the focus range and
    resynthesises with zero phase. Dry and wet paths are both 4096 samples late; mix, delta,
    output gain and a bypass crossfade sit around them. Fixed buffers, nothing allocated after
    construction. */
class ResonanceEngine
{
public:
    static constexpr int frameSize = 4096;
    static constexpr int hopSize = 1024;
    static constexpr int numBins = frameSize / 2 + 1;
    static constexpr int latencySamples = frameSize;
    static constexpr float sampleLimit = 32.0f;

    using Values = std::array<float, numRamped>;

    ResonanceEngine();

    /** Guards the rate (not finite or below 8 kHz: 48 kHz), builds its tables and resets. */
    void prepare (double sampleRate, const ParameterSnapshot& snapshot) noexcept;

    /** Clears all signal state; every ramp and fade jumps to the snapshot. */
    void reset (const ParameterSnapshot& snapshot) noexcept;

    /** Processes one or two channels in place. */
    void process (float* const* channels, int numChannels, int numSamples, const ParameterSnapshot& snapshot,
                  ResonanceBus& bus, bool hostBypassed) noexcept;

    /** The focus edges, sorted: at least an octave wide, the upper at most min (0.45 x rate, 20 kHz). */
    static std::pair<double, double> focusRange (double lowHz, double highHz, double sampleRate) noexcept;

    double getSampleRate() const noexcept { return sampleRate; }
    float getReductionDb (int bin) const noexcept { return reductionDb[(size_t) bin]; }
    float getTargetDb (int bin) const noexcept { return targetDb[(size_t) bin]; }

private:
    using Row = std::array<float, numBins>;
    using Ring = std::array<float, frameSize>;

    void processFrame (int numChannels, const Values& v, ResonanceBus& bus) noexcept;
    bool detect (const Values& v) noexcept;
    void publishDisplayFrame (ResonanceBus& bus) noexcept;

    Frame::Fft fft { 12 };
    double sampleRate = 48000.0;
    int ringPosition = 0;
    int hopCounter = 0;

    Ring window {}, synthesisWindow {};
    std::array<Ring, 2> inputRing {}, overlapAdd {};
    Ring workRe {}, workIm {};
    std::array<Row, 2> spectraRe {}, spectraIm {};
    Row power {}, targetDb {}, reductionDb {}, smoothedDb {}, gains {};
    std::array<std::uint8_t, numBins> persistence {}, nextPersistence {};
    std::array<double, numBins + 1> powerSums {};
    Frame::RangeMaximum<numBins> powerMaximum;
    Frame::FeatheredBand<numBins> focusWeights;

    struct DisplayPoint
    {
        int bin = 0, next = 0;
        float fraction = 0.0f;
        int first = 0, last = -1; // the bins the point spans; empty when last < first
    };
    std::array<DisplayPoint, DisplayFrame::numPoints> displayPoints {};

    Frame::RampBank<numRamped> ramps;
    Frame::LinearRamp<float> removedFade, activeFade;
};

} // namespace Humquell
