#pragma once

#include "Parameters.h"
#include "UnmaskBus.h"

#include "frame/dsp/FeatheredBand.h"
#include "frame/dsp/Fft.h"
#include "frame/dsp/LinearRamp.h"
#include "frame/dsp/RampBank.h"
#include "frame/dsp/RangeMaximum.h"

#include <array>
#include <cstdint>
#include <utility>

namespace Clearweave
{

/** One block for the engine: Main processed in place, the key read only. */
struct UnmaskBlock
{
    float* const* main = nullptr;
    int mainChannels = 0;           // 1 or 2
    const float* const* key = nullptr;
    int keyChannels = 0;            // 0 (none or disabled), 1 or 2
    int numSamples = 0;
    bool hostBypassed = false;
    std::uint32_t generation = 0;   // stamped on display frames
};

/** Clearweave's signal engine: Main is turned down in the frequency bins where the key has
    prominent content inside the focus range. 2048-point frames with a hop of 512 samples; three
    mask lanes (linked, Mid, Side) each with a hysteresis gate and per-bin attack and release;
    a linked and a Mid-Side resynthesis always computed, so a mode change crossfades between them.
    Dry, key and wet paths are all 2048 samples late, in every mode, audition and bypass. All
    buffers are fixed members; nothing is allocated after construction. */
class UnmaskEngine
{
public:
    static constexpr int frameSize = 2048;
    static constexpr int hopSize = 512;
    static constexpr int numBins = frameSize / 2 + 1;
    static constexpr int numLanes = 3;
    static constexpr int latencySamples = frameSize;
    static constexpr float sampleLimit = 32.0f;

    using Values = std::array<float, numParameters>;

    UnmaskEngine();

    /** Guards the rate (not finite or below 8 kHz: 48 kHz), builds the rate's tables and resets. */
    void prepare (double sampleRate, const ParameterSnapshot& snapshot) noexcept;

    /** Clears rings, accumulators, masks and gates; every ramp and fade jumps to the snapshot. */
    void reset (const ParameterSnapshot& snapshot) noexcept;

    void process (const UnmaskBlock& block, const ParameterSnapshot& snapshot, UnmaskBus& bus) noexcept;

    /** The focus edges in Hz: lo from 20 up to top / sqrt 2, hi at least lo x sqrt 2 and at most
        top = min (0.45 x max (rate, 8000), 20000). */
    static std::pair<double, double> focusRange (double lowHz, double highHz, double sampleRate) noexcept;

    /** The bins a display point covers: lo (i) .. hi (i) at a bin width. */
    static std::pair<int, int> displayBins (int point, double binHz) noexcept;

    double getSampleRate() const noexcept { return sampleRate; }
    bool isGateOpen (int lane) const noexcept { return keyGate[(size_t) lane]; }
    float getAppliedCutDb (int lane, int bin) const noexcept { return gainDb[(size_t) lane][(size_t) bin]; }
    std::int64_t getSamplePosition() const noexcept { return samplePosition; }
    /** The per-hop one-pole coefficients of the last frame, attack then release. */
    std::pair<float, float> getCoefficients() const noexcept { return { attackCoefficient, releaseCoefficient }; }

private:
    using Row = std::array<float, numBins>;
    using Ring = std::array<float, frameSize>;

    void processFrame (int mainChannels, const Values& v, UnmaskBus& bus, std::uint32_t generation) noexcept;
    void computeMaskLane (int lane, const Values& v) noexcept;
    void computeTargets (int lane, const Values& v, float presence, float mainMax, float keyPeak) noexcept;
    float spreadAt (int k, int half, int lo, int hi) const noexcept;
    void resynthesise (int mode, int mainChannels, int start) noexcept;
    void computeOutputPower (int mainChannels, const Values& v) noexcept;
    void publishDisplayFrame (int mainChannels, const Values& v, UnmaskBus& bus, std::uint32_t generation) noexcept;

    Frame::Fft fft { 11 };
    double sampleRate = 48000.0;
    int ringPosition = 0;
    int hopCounter = 0;
    std::int64_t samplePosition = 0;

    Ring window {};            // periodic Hann
    Ring synthesisWindow {};   // the Hann window times 2/3: four overlapping squared windows sum to 1.5
    std::array<int, numBins> neighbourhood {}; // half-width of each bin's neighbourhood, about a sixth of an octave
    std::array<std::pair<std::int16_t, std::int16_t>, DisplayFrame::numPoints> pointBins {};

    std::array<Ring, 2> mainRing {}, keyRing {};
    std::array<std::array<Ring, 2>, 2> overlapAdd {}; // [mode][channel]

    Ring workRe {}, workIm {};
    std::array<Row, 2> mainRe {}, mainIm {}, keyRe {}, keyIm {};
    std::array<Row, 2> synthesisRe {}, synthesisIm {};
    std::array<Row, numLanes> mainPower {}, keyPower {}, smoothedReduction {}, gainDb {};
    std::array<bool, numLanes> keyGate {};
    Row prominence {}, target {};
    Row outputPower {};        // the processed signal's power per bin in the current frame, for the display
    Frame::FeatheredBand<numBins> focusWeight;
    std::array<double, numBins + 1> keySums {};
    Frame::RangeMaximum<numBins> prominenceMaximum;
    float attackCoefficient = 0.0f, releaseCoefficient = 0.0f;

    Frame::RampBank<numParameters> ramps;
    Frame::LinearRamp<float> activeFade, removedFade, sidechainFade;
};

} // namespace Clearweave
