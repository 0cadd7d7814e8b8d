#pragma once

#include "BandSplitter.h"
#include "CrossoverDesign.h"
#include "MonitorState.h"
#include "Parameters.h"

#include <array>

namespace Tierglide
{

/** Tierglide's signal engine: the linear-phase split with its designer thread, one detector and
    gain computer per band (Compress, Expand or Stabilize), makeup, band bypass and solo, the sum
    of the bands mixed with the delayed input, the output trim and the global bypass; every 256
    samples it publishes an analysis frame and its readings into the monitor. */
class MultibandEngine
{
public:
    static constexpr double minimumRate = 8000.0, maximumRate = 384000.0;

    /** One block of audio: the channels processed in place and whether the host bypasses. */
    struct Block
    {
        float* const* channels = nullptr;
        int numChannels = 0;
        int numSamples = 0;
        bool hostBypassed = false;
        bool offline = false;  ///< the host renders offline: a crossover change waits for its filters
    };

    MultibandEngine() = default;

    /** Designs the first filter set for the rate (8 kHz .. 384 kHz) on the calling thread, sizes
        everything, resets, and starts the designer thread. A system that refuses the thread
        leaves the engine passing its input delayed by the same latency (the monitor says so);
        other failures (memory) throw. */
    void prepare (double sampleRate, const ParameterSnapshot& values, MonitorState& monitor);

    /** Clears the signal state (a crossfade under way completes at once) and the published
        readings; smoothed thresholds, ratios, ranges and windows are kept. */
    void reset (MonitorState& monitor) noexcept;

    /** Processes one or two channels in place; any other channel count is left untouched. */
    void process (const Block& block, const ParameterSnapshot& values, MonitorState& monitor) noexcept;

    /** H + 256 samples at the prepared rate. */
    int getLatency() const noexcept { return geometry.latency(); }
    const FirGeometry& getGeometry() const noexcept { return geometry; }
    double getSampleRate() const noexcept { return sampleRate; }

    /** False when the designer thread could not be started at the last preparation. */
    bool hasDesigner() const noexcept { return ! designerMissing; }

    /** The dynamic gain a band applies now, in dB. */
    float bandGainDb (int band) const noexcept { return lanes.gainDb[band]; }

    CrossoverDesigner& getDesigner() noexcept { return designer; }
    const BandSplitter& getSplitter() const noexcept { return splitter; }

private:
    /** The four bands' state side by side, one lane per band, so that each step of the band
        loop is one vector operation. */
    struct Lanes
    {
        alignas (16) float threshold[numBands], ratio[numBands], range[numBands], window[numBands];  // smoothed
        alignas (16) float attackCoef[numBands], releaseCoef[numBands];  // smoothed; 0 until the first block sets them
        alignas (16) float peak[numBands];      // instant attack, 4 ms decay
        alignas (16) float power[numBands];     // 100 ms mean square
        alignas (16) float gainDb[numBands];    // dynamic gain now applied
        alignas (16) float makeupDb[numBands];  // smoothed
        alignas (16) float bypassMix[numBands]; // smoothed band bypass, 0 .. 1
        alignas (16) float audible[numBands];   // smoothed solo gate, 0 .. 1
        alignas (16) float mode[numBands];      // mode in effect
        alignas (16) float active[numBands];    // level gate, 0 or 1
        alignas (16) float hold[numBands];      // hold of the level gate, in samples
    };

    void finishFrame (MonitorState& monitor) noexcept;

    CrossoverDesigner designer;
    BandSplitter splitter { designer };
    FirGeometry geometry;
    bool designerMissing = false;

    ParameterSnapshot currentParams = defaultParameterValues;
    Lanes lanes {};
    double sampleRate = 48000.0;
    float smooth15 = 0.0f, smooth100 = 0.0f, peakDecay = 0.0f;
    float inputPower = 0.0f;
    float outputDbSmoothed = 0.0f;
    double mixSmoothed = 1.0, bypassSmoothed = 0.0, soloSmoothed = 0.0;
    int warmupCount = 0;
    int frameCount = 0;
    bool inputActive = false;
    int inputHold = 0;
    int holdSamples = 0;
    AnalysisFrame frame {};

    // One block of the split at a time: the inputs, the delayed inputs and the bands interleaved.
    std::array<std::array<float, BandSplitter::blockSize>, 2> input {}, dry {};
    alignas (16) std::array<std::array<float, BandSplitter::blockSize * numBands>, 2> bandSamples {};
};

} // namespace Tierglide
