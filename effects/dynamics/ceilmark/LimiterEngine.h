#pragma once

#include "LimiterHistory.h"
#include "LimiterMeters.h"
#include "LimiterStage.h"
#include "TruePeakEstimator.h"

#include "frame/AnalysisBus.h"
#include "frame/dsp/DryWet.h"
#include "frame/dsp/RampBank.h"
#include "Parameters.h"

#include <array>
#include <atomic>
#include <limits>
#include <vector>

namespace Ceilmark
{

/** One conditioned input sample of the linked pair, kept until its limited version leaves. */
struct LimiterFrame
{
    std::array<float, 2> input {};
    std::array<float, 2> driven {};
    float driveGain = 1.0f;
    float ceilingGain = 1.0f;
};

/** Where the engine publishes for the editor: both loudness readouts, the gain reduction,
    the ceiling in force and the level history. */
struct LimiterOutputs
{
    LoudnessReadout& input;
    LoudnessReadout& output;
    std::atomic<float>& gainReductionDb;
    std::atomic<float>& ceilingDb;
    LimiterHistoryRing& history;
};

/** Ceilmark's signal path: drive, an 8x true-peak estimate into a lookahead stage with the
    user's lookahead and release, a 16x estimate into a fixed 2 ms stage, then the delta
    audition and the bypass crossfade against the latency-aligned input. Both channels share
    one gain. Input and output are metered for loudness. */
class LimiterEngine
{
public:
    static constexpr int subBlockSize = 128;
    static constexpr int stageOneDetectorLatency = 64;
    static constexpr int stageTwoDetectorLatency = 32;
    static constexpr float inputLimit = 4.0f;
    static_assert (subBlockSize <= LimiterStage::maxBlock);

    LimiterEngine();

    /** Stage delays for a rate: the first looks at least 10 ms ahead, the second exactly 2 ms. */
    static int stageOneDelay (double sampleRate) noexcept;
    static int stageTwoDelay (double sampleRate) noexcept;

    /** The constant latency at a rate, whatever the lookahead. */
    static int latencyFor (double sampleRate) noexcept { return stageOneDelay (sampleRate) + stageTwoDelay (sampleRate); }

    /** Sizes every buffer and both meters for the rate, then resets; throws when memory runs out. */
    void prepare (double sampleRate, int channels, const ParameterSnapshot& snapshot,
                  LoudnessReadout& inputReadout, LoudnessReadout& outputReadout);

    /** Clears all audio state and meters and lands every ramp on the snapshot. */
    void reset (const ParameterSnapshot& snapshot, LoudnessReadout& inputReadout, LoudnessReadout& outputReadout) noexcept;

    /** Processes numChannels (1 or 2) channels in place. */
    void process (float* const* channels, int numChannels, int numSamples, const ParameterSnapshot& snapshot,
                  bool hostBypass, Frame::AnalysisBus& bus, LimiterOutputs outputs, int resetMetersCounter) noexcept;

    int getLatency() const noexcept { return totalDelay; }

    /** The level at or below which a stage's detector values need not be known exactly: the
        lowest ceiling they can meet before their sample leaves the stage. That is the lowest
        ceiling gain of the sub-block being limited, or the ceiling the ramp reaches falling from
        its last value in dB as fast as it can (its whole range per ramp length) for reach
        samples, whichever is lower, times the stage's margin. */
    static float quietLevel (float lowestCeilingGain, float lastCeilingDb, int reach, int rampLength, float margin) noexcept;
    double getSampleRate() const noexcept { return sampleRate; }
    float getStageOneRelease() const noexcept { return stageOne.getRelease(); }

private:
    /** The parameter ramps, in the parameters' own units; the lookahead's in samples. */
    enum Ramp : size_t { driveRamp, ceilingRamp, releaseRamp, adaptiveRamp, deltaRamp, lookaheadRamp, numRamps };

    using RampTargets = Frame::RampBank<numRamps>::Values;

    RampTargets targetsFor (const ParameterSnapshot& snapshot) const noexcept;
    void setTargets (const ParameterSnapshot& snapshot, bool hostBypass) noexcept;
    void condition (float* const* channels, int numChannels, int offset, int count) noexcept;
    float quietLevel (const LimiterStage& stage, int detectorLatency, float margin) const noexcept;
    void limit (float* const* channels, int numChannels, int offset, int count,
                Frame::AnalysisBus& bus, LimiterOutputs& outputs) noexcept;
    void finishHistorySample (float gainReductionDb, Frame::AnalysisBus& bus, LimiterHistoryRing& history) noexcept;

    static const PolyphaseTable<8, 129>& eightTimesTable();
    static const PolyphaseTable<16, 65>& sixteenTimesTable();

    std::array<float, subBlockSize> driveGains {}, ceilingGains {};
    std::array<std::array<float, subBlockSize>, 2> inputChannels {};
    std::array<float, subBlockSize> releaseValues {}, adaptiveValues {}, deltaValues {}, bypassValues {};
    std::array<float, 2 * subBlockSize> inputInterleaved {}, outputInterleaved {};
    std::array<std::array<float, subBlockSize>, 2> drivenChannels {}, stageOneOutput {}, stageTwoOutput {};
    std::array<float, subBlockSize> detectorValues {}, lookaheadValues {};
    std::array<float, subBlockSize> stageOneCeilings {}, stageTwoCeilings {}, stageTwoReleases {};
    std::array<float, subBlockSize> stageTwoLookaheads {}, stageTwoAdaptives {};
    std::array<double, subBlockSize> stageOneGainValues {}, stageTwoGainValues {};
    float lowestCeilingGain = 1.0f, lastCeilingDb = 0.0f; // of the sub-block being limited

    /** The total gain of the last sample and its reduction in dB, reused while the gain holds. */
    double reductionGain = 1.0;
    float reductionDb = -0.0f;

    /** A decibel setting's linear gain, recomputed only when the setting changes. */
    struct CachedGain
    {
        float operator() (float dB) noexcept;

        float decibels = std::numeric_limits<float>::quiet_NaN();
        float gain = 1.0f;
    };

    CachedGain driveGain, ceilingGain;
    Frame::RampBank<numRamps> ramps;
    Frame::BypassFade bypass;

    std::vector<LimiterFrame> delayLine;
    std::vector<float> stageOneGains;
    int writeIndex = 0;

    TruePeakEstimator<8, 129> drivenEstimator;
    LimiterStage stageOne;
    TruePeakEstimator<16, 65> stageOneEstimator;
    LimiterStage stageTwo;

    LimiterMeters meters;
    int meterChannels = 2;

    double sampleRate = 48000.0;
    int stageOneSamples = 0, stageTwoSamples = 0, totalDelay = 0;
    float lookaheadPerMs = 48.0f;
    int historyInterval = 240;

    struct HistoryAccumulator
    {
        int count = 0;
        float drivenMin = 0, drivenMax = 0, outputMin = 0, outputMax = 0, gainReductionMax = 0;
    };
    HistoryAccumulator accumulator;
    float lastGainReductionDb = 0.0f;
    bool prepared = false;
};

} // namespace Ceilmark
