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
    float bandGainDb (int band) const noexcept { return bands[(size_t) band].gainDb; }

    CrossoverDesigner& getDesigner() noexcept { return designer; }
    const BandSplitter& getSplitter() const noexcept { return splitter; }

private:
    struct BandState
    {
        float peak = 0.0f;
        float power = 0.0f;
        float gainDb = 0.0f;
        float makeupDb = 0.0f;
        float attackCoef = 0.0f;
        float releaseCoef = 0.0f;
        double bypassMix = 0.0;
        double audible = 1.0;
        int mode = compress;
        bool active = false;
        int hold = 0;
    };

    void finishFrame (MonitorState& monitor) noexcept;

    CrossoverDesigner designer;
    BandSplitter splitter { designer };
    FirGeometry geometry;
    bool designerMissing = false;

    ParameterSnapshot smoothedParams = defaultParameterValues;
    ParameterSnapshot currentParams = defaultParameterValues;
    std::array<BandState, numBands> bands {};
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

    // One block of the split at a time.
    std::array<std::array<float, BandSplitter::blockSize>, 2> input {}, dry {};
    std::array<std::array<std::array<float, BandSplitter::blockSize>, 2>, numBands> bandSamples {};
};

} // namespace Tierglide
