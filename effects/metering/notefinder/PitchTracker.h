#pragma once

#include "Parameters.h"

#include "frame/AnalysisBus.h"
#include "frame/dsp/LinearRamp.h"

#include <array>

namespace Notefinder
{

/** What becomes of accepted detections: single far jumps wait for a second detection that agrees
    with them, nearby ones are smoothed in the log domain, and each moves the stability, which
    falls with the distance between successive detections. */
class PitchFollower
{
public:
    static constexpr double jumpCents = 80.0;
    static constexpr double agreeCents = 35.0;
    static constexpr double stableCents = 15.0;

    /** Offers a detection of confidence q; retain is the share of the old pitch kept in the
        log-domain smoothing. False when it was held back as a possible jump. */
    bool offer (double hz, double q, double retain) noexcept;

    /** The pitch is gone (no detection for a while): pitch, confidence, stability and the jump
        count drop to 0; a jump candidate is kept. */
    void drop() noexcept;

    /** Analysis restarts (mode or range changed): pitch, confidence and stability drop to 0,
        the jump candidate and count are kept. */
    void restart() noexcept;

    /** Everything back to the start. */
    void clear() noexcept;

    double pitchHz = 0.0;        // 0: none
    double confidence = 0.0;
    double stability = 0.0;
    double jumpCandidateHz = 0.0;
    int jumpCount = 0;
};

/** Notefinder's signal engine: a monophonic pitch detector. It passes the audio (or mutes it
    over 5 ms), low-passes and decimates the louder input to at most 12 kHz, evaluates a YIN
    difference function two lags per decimated sample, picks the period with a threshold, a
    descent to the local minimum, an octave check and a check for a shorter period (one shorter
    than the range searched gives no pitch), refines it by parabolic interpolation, ignores
    single-shot jumps and smooths the result in the log domain. It publishes pitch, confidence
    and stability as the bus's three values and the input and output peaks. */
class PitchTracker
{
public:
    static constexpr int ringSize = 2048;
    static constexpr int integrationLength = 1024;
    static constexpr int longestLag = 1022;
    static constexpr double highestDecimatedRate = 12000.0;
    static constexpr double lowpassHz = 2500.0;
    static constexpr double meterSeconds = 0.015;
    static constexpr double holdSeconds = 0.25;
    static constexpr double muteRampSeconds = 0.005;
    static constexpr double lowestPitchHz = 19.5;
    static constexpr double highestPitchHz = 1510.0;

    /** Σ (w[k] - w[k + lag])² and Σ (w[k] - w[k + lag + 1])² over k = 0 .. 1023. */
    using DifferencePair = void (*) (const float* window, int lag, double& first, double& second) noexcept;

    PitchTracker() noexcept;

    /** Guards the rate, sets the decimation and coefficients and empties every buffer, so
        analysis starts with a fresh ring. The mute ramp starts where the first block wants it. */
    void prepare (double sampleRate, const ParameterSnapshot&) noexcept;

    /** Processes numChannels (1 or 2) channels in place and publishes to the bus. On the host's
        bypass the audio passes whatever "mute" says; analysis always continues. */
    void process (float* const* channels, int numChannels, int numSamples, const ParameterSnapshot&,
                  Frame::AnalysisBus&, bool hostBypassed) noexcept;

    double getPitch() const noexcept { return follower.pitchHz; }
    double getConfidence() const noexcept { return follower.confidence; }
    double getStability() const noexcept { return follower.stability; }
    double getSampleRate() const noexcept { return sampleRate; }
    double getDecimatedRate() const noexcept { return decimatedRate; }
    int getDecimationFactor() const noexcept { return decimationFactor; }
    int getMinLag() const noexcept { return minLag; }
    int getMaxLag() const noexcept { return maxLag; }
    float getOutputGain() const noexcept { return outputGain.getCurrent(); }

    /** The difference kernel of an instruction-set level (Frame::Simd::Level), never above what
        this machine runs. */
    static DifferencePair differenceKernel (int level) noexcept;

    /** Runs a lower level's kernel, for comparing their cost; the best one is chosen at construction. */
    void setDifferenceKernel (int level) noexcept { differencePair = differenceKernel (level); }

private:
    void advanceAnalysis (const ParameterSnapshot&) noexcept;
    void startWindow (int mode, int range) noexcept;
    void pickPitch (const ParameterSnapshot&) noexcept;
    double refined (int lag) const noexcept;
    double curvature (int lag) const noexcept;

    /** The shortest clear period at or below the chosen lag; one under minLag is above the range. */
    int shortestPeriod (int chosen, double threshold) const noexcept;

    std::array<std::array<float, ringSize>, 2> ring {};
    std::array<float, ringSize> window {};
    std::array<double, integrationLength> difference {};
    std::array<double, integrationLength> normalised {};
    std::array<std::array<double, 4>, 2> lowpassState {};
    std::array<double, 2> meanSquare {};
    double sampleRate = 48000.0;
    double decimatedRate = 12000.0;
    double lowpassCoefficient = 0.0;
    double meterCoefficient = 0.0;
    double cumulativeSum = 0.0;
    PitchFollower follower;
    double secondsSinceDetection = 1.0;
    double windowRms = 0.0;
    int decimationFactor = 4;
    int decimationPhase = 0;
    int writePosition = 0;
    int filledSamples = 0;
    int nextLag = 0;
    int minLag = 8;
    int maxLag = 600;
    int lastMode = -1;
    int lastRange = -1;
    Frame::LinearRamp<float> outputGain;
    bool startPending = true;
    DifferencePair differencePair = nullptr;
};

} // namespace Notefinder
