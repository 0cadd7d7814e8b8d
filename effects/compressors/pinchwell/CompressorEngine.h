#pragma once

#include "EditorFeed.h"
#include "GainComputer.h"
#include "Parameters.h"

#include "frame/dsp/Oversampler4x.h"

#include <array>
#include <vector>

namespace Pinchwell
{

/** Pinchwell's signal engine: one or two linked channels compressed in place, in chunks of at
    most 256 samples. Per sample it smooths the parameters, detects (feedback, feedforward or an
    external sidechain, with an optional two-stage high-pass), computes the soft-knee target,
    moves the gain reduction along the shaped attack or release curve, applies gain, follows the
    loudness lost for the auto-gain and decides the saturation amount and the bypass mix. Per
    chunk the saturation's difference signal runs at four times the rate; the output adds it to
    the clean path taken from records delayed by exactly the oversampler's latency, so the clean
    and the dry (bypassed) paths never pass through the oversampling filters. */
class CompressorEngine
{
public:
    static constexpr int maxChunk = 256;
    static constexpr int maxChannels = 2;
    static constexpr int ringSize = 4096;

    /** Every input, sidechain and output sample stays within +-32. */
    static constexpr float sampleLimit = 32.0f;

    /** One call's audio: the main channels processed in place, the sidechain read only. */
    struct Block
    {
        float* const* main = nullptr;
        int numMain = 0;
        const float* const* sidechain = nullptr;
        int numSidechain = 0;
        int numSamples = 0;
        bool hostBypassed = false;
    };

    /** What one sample of the control path leaves for the output stage. */
    struct SampleRecord
    {
        std::array<float, maxChannels> dry {};     // the guarded input
        std::array<float, maxChannels> gained {};  // dry times the compressor gain
        float gainReductionDb = 0.0f;
        float makeupGain = 1.0f;                   // linear, manual makeup plus auto-gain
        float bypassMix = 0.0f;                    // 0 processed, 1 dry
        float saturationAmount = 0.0f;             // 0..1
    };

    CompressorEngine();

    /** Sizes everything for the rate (message thread; allocates and may throw), then resets. */
    void prepare (double sampleRate);

    /** Returns to the rest state without touching the preparation. Never allocates. */
    void reset() noexcept;

    /** Processes one block in place and publishes to the feed. Must follow a prepare. */
    void process (const Block& block, const ParameterSnapshot& parameters, EditorFeed& feed) noexcept;

    /** Whole samples from input to output: the oversampler's latency. */
    int getLatency() const noexcept { return latency; }
    bool isPrepared() const noexcept { return oversampler.isPrepared(); }

    /** Samples per history record: one record per 5 ms. */
    int getHistoryDecimation() const noexcept { return historyDecimation; }

    // The latest state of the control path, for tests and the publishing.
    float getGainReductionDb() const noexcept { return (float) envelope.getCurrent(); }
    float getAutoGainDb() const noexcept { return autoGainDb; }
    float getSaturationAmount() const noexcept { return saturationAmount; }
    float getBypassMix() const noexcept { return bypassMix; }
    float getSmoothedRatio() const noexcept { return smoothed.ratio; }
    const std::array<float, 3>& getStyleWeights() const noexcept { return styleWeight; }

    /** While the saturation rests, its oversampling is skipped and caught up again exactly; tests
        turn that off to compare against the plain path. */
    void setIdleSkipping (bool allowed) noexcept { idleSkipping = allowed; }
    int getSkippedChunks() const noexcept { return skippedChunks; }

private:
    /** The continuous parameters as the control path smooths them. */
    struct Smoothed
    {
        float threshold = -18.0f, ratio = 4.0f, makeup = 0.0f, attack = 10.0f, release = 150.0f;
        float attackShape = 0.0f, releaseShape = 0.0f, hpfHz = 80.0f, amount = 0.0f;
    };

    /** Per-call constants of the control path. */
    struct Coefficients
    {
        float parameter = 0.0f;   // 15 ms smoothing
        float fast = 0.0f;        // 5 ms: fade, switches, amount, bypass
        double power = 0.0;       // 3 s power averages
        float autoGain = 0.0f;    // 0.5 s
        float peakRelease = 0.0f; // the peak follower's 4 ms fall per sample
    };

    void runControlPath (const Block& block, int start, int n, const ParameterSnapshot& p, const Coefficients& c,
                         float& sidechainPeak) noexcept;
    void runSaturation (int n, int numChannels, int style) noexcept;
    void runOutput (const Block& block, int start, int n, EditorFeed& feed) noexcept;

    bool isSettled (const ParameterSnapshot& parameters) const noexcept;
    bool isChunkIdle (int n) const noexcept;
    void advanceStyleWeights (int style, int steps) noexcept;
    void catchUpUpsampler (int numChannels) noexcept;

    std::vector<SampleRecord> ring;
    int ringWrite = 0;
    int latency = 0;

    int detectorMode = -1;
    int historyCount = 0;
    int historyDecimation = 480;
    double sampleRate = 48000.0;

    double inputPower = 0.0, outputPower = 0.0;
    float gain = 1.0f;
    float peakEnvelope = 0.0f;
    float autoGainDb = 0.0f;
    float saturationAmount = 0.0f;

    std::array<float, maxChannels> previousDifference {}, dcBlockerOutput {}, tapeLowpass {};
    std::array<std::array<float, 2>, maxChannels> detectorLowpass {};
    float hpfEnable = 0.0f;
    float fade = 1.0f;
    Smoothed smoothed;
    float bypassMix = 0.0f;

    ShapedEnvelope envelope;
    EditorFeed::HistoryRecord historyAccumulator {};

    Frame::Oversampler4x oversampler;
    std::array<std::vector<float>, maxChannels> work;
    std::vector<SampleRecord> chunk;
    std::array<float, 3> styleWeight { 0.0f, 0.0f, 1.0f };

    // Values kept while their inputs hold, so steady stretches skip the transcendental calls.
    float cachedHpfHz = -1.0f, highpassCoefficient = 0.0f;
    float cachedThreshold = 1.0e9f, kneeStartGain = 0.0f;
    float cachedGainReduction = 0.0f;
    float cachedMakeupDb = 0.0f, makeupGain = 1.0f;

    // The idle saturation stage: the down filter's history is all zeros once quietSamples
    // reaches downQuietSpan; the up filter misses what was skipped until it is caught up.
    bool idleSkipping = true;
    bool upsamplerBehind = false;
    int quietSamples = 0;
    int downQuietSpan = 0;
    int upsamplerSpan = 0;
    int skippedChunks = 0;
    std::array<std::vector<float>, maxChannels> catchUp;
};

} // namespace Pinchwell
