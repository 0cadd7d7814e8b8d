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
    and the dry (bypassed) paths never pass through the oversampling filters.

    The chunk runs stage by stage over arrays (each stage a loop the compiler can vectorise where
    the samples do not depend on each other); only the recursive parts (filters, followers, the
    envelope, the feedback loop) run sample after sample. */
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
    using ChunkArray = std::array<float, maxChunk>;
    using HighArray = std::array<float, maxChunk * Frame::Oversampler4x::factor>;

    /** The continuous parameters as the control path smooths them. */
    struct Smoothed
    {
        float threshold = -18.0f, ratio = 4.0f, makeup = 0.0f, attack = 10.0f, release = 150.0f;
        float attackShape = 0.0f, releaseShape = 0.0f, hpfHz = 80.0f, amount = 0.0f;
    };

    /** Constants of the sample rate. */
    struct Coefficients
    {
        float parameter = 0.0f;   // 15 ms smoothing
        float fast = 0.0f;        // 5 ms: fade, switches, amount, bypass
        double power = 0.0;       // 3 s power averages
        float autoGain = 0.0f;    // 0.5 s
        float peakRelease = 0.0f; // the peak follower's 4 ms fall per sample
        float style = 0.0f;       // 5 ms at the oversampled rate
        float dcPole = 0.0f;      // the 10 Hz DC blocker at the oversampled rate
        float tapeLowpass = 0.0f; // the Tape style's 12 kHz one-pole at the oversampled rate
        int tapeMemory = 0;       // samples in which that one-pole forgets all but 1e-11 of its past
    };

    /** The chunk's records, one array per field; the ring keeps them for the latency. */
    struct Records
    {
        std::array<float*, maxChannels> dry {}, gained {};
        float* gainReduction = nullptr;
        float* makeupGain = nullptr;   // linear, manual makeup plus auto-gain
        float* bypassMix = nullptr;    // 0 processed, 1 dry
        float* saturationAmount = nullptr;
    };

    void smoothParameters (int n, const ParameterSnapshot& p, const Coefficients& c) noexcept;
    void detectAndFollow (const Block& block, int start, int n, float& sidechainPeak, const Coefficients& c) noexcept;
    void prepareCurves() noexcept;
    float ballistics (size_t at, float target) noexcept;
    void runFeedbackLoop (int n, int numMain, const Coefficients& c) noexcept;
    void runLoudness (int n, const ParameterSnapshot& p, const Coefficients& c) noexcept;
    void runAmountsAndBypass (int n, const ParameterSnapshot& p, bool hostBypassed, const Coefficients& c) noexcept;
    void runSaturation (int n, int numChannels, int style, const Coefficients& c) noexcept;
    void runOutput (const Block& block, int start, int n, EditorFeed& feed) noexcept;
    void mergeHistory (int n, int numMain, const float* const* out, const Records& delayed, EditorFeed& feed) noexcept;

    bool isSettled (const ParameterSnapshot& parameters) const noexcept;
    bool isChunkIdle (int n) const noexcept;
    void advanceStyleWeights (int style, int steps, float coefficient) noexcept;
    void catchUpUpsampler (int numChannels) noexcept;
    Records ringAt (int position) noexcept;
    float highpassCoefficientFor (float hz) noexcept;

    // The alignment delay: 4096 records per field.
    std::array<std::vector<float>, maxChannels> ringDry, ringGained;
    std::vector<float> ringReduction, ringMakeup, ringMix, ringAmount;
    int ringWrite = 0;
    int latency = 0;
    Coefficients coefficients;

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
    std::array<float, 3> styleWeight { 0.0f, 0.0f, 1.0f };

    // The chunk's records.
    std::array<ChunkArray, maxChannels> chunkDry {}, chunkGained {};
    ChunkArray chunkReduction {}, chunkMakeup {}, chunkMix {}, chunkAmount {};

    // The chunk's control values, sample by sample.
    ChunkArray thresholds {}, ratios {}, slopes {}, makeups {}, attacks {}, releases {}, attackShapes {}, releaseShapes {}, amounts {};
    ChunkArray fades {}, hpfEnables {}, highpassCoefficients {}, meanSquares {}, detected {}, levels {}, targets {}, gains {};
    std::array<ChunkArray, maxChannels> sidechainSamples {};

    // The saturation's per-sample values at the oversampled rate.
    std::array<HighArray, 3> highWeights {};
    HighArray highAmounts {};
    std::array<HighArray, maxChannels> tapeTargets {}, otherDifference {};

    // While every smoothed value sits on its target: the arrays hold it once filled, and the
    // attack and release curves are made once.
    bool constantControls = false;
    bool constantsFilled = false;
    bool amountsAllZero = true;
    ShapedEnvelope::Curve attackCurve, releaseCurve;

    float cachedHpfHz = -1.0f, cachedHighpass = 0.0f;
    float cachedMakeupDb = 0.0f, cachedMakeupGain = 1.0f;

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
