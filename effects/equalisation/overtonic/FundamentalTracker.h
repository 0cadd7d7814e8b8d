#pragma once

#include "HarmonicBank.h"

#include <array>

namespace Overtonic
{

/** One analysis's outcome: a frequency (0 = no pitch), its confidence (0..1) and the standard
    deviation of the analysed window in the detector's full-scale units. */
struct PitchResult
{
    double frequencyHz = 0.0;
    double confidence = 0.0;
    double level = 0.0;
};

/** Finds the fundamental of a monophonic detector signal: two one-pole low-passes at 2.8 kHz,
    decimation to about 8 kHz, a ring of the last 1024 decimated samples and, every 128 of them,
    a cumulative-mean-normalised difference function (YIN) over a 512-sample window, spread over
    the following samples at five lags each so the cost per sample stays flat (lags past the point
    where the pick is settled are counted, not computed, so results arrive on the same sample). Each
    finished analysis gives a frequency in 30..2000 Hz with a confidence, or no pitch. A value type with no
    heap memory and nothing virtual. */
class FundamentalTracker
{
public:
    static constexpr int ringSize = 1024;
    static constexpr int windowSize = 512;
    static constexpr int hopSize = 128;
    static constexpr int lagsPerSample = 5;
    static constexpr int lagLimit = 510;
    static constexpr double lowestHz = 30.0, highestHz = 2000.0;

    /** Chooses the difference kernel of this processor's best instruction set (which reads its
        features once); every build gives the same results. */
    FundamentalTracker() noexcept;
    void useInstructionSet (Frame::Simd::Level level) noexcept;

    /** Derives the decimation from a guarded host rate: keep one sample in max (1, fs / 8000),
        low-pass at 2.8 kHz. Does not reset. */
    void setSampleRate (double hostRate) noexcept;

    /** Empties the ring and abandons any analysis; the rate fields stay. */
    void reset() noexcept;

    /** Feeds one host-rate sample (non-finite reads as 0); true exactly when an analysis finished
        in this call, whose outcome latest() then holds. */
    bool trackPitchStep (float sample, float sensibility) noexcept;

    const PitchResult& latest() const noexcept { return result; }

    /** Chooses the period: the first lag from minLag whose normalised difference falls below
        0.07 + 0.23 x sensitivity, descended to its local minimum. Unless that dip's bottom is
        clear, under 0.08, the first of 3/2, 2 and 3 times its lag whose bottom is under 0.3 of
        its depth is the period (a weak fundamental under a strong second or third harmonic dips
        at a fraction of its period first); bottoms are read between lags, on the difference of
        the window smoothed over neighbouring samples. Refined on the raw difference by a
        parabola; a frequency outside 29.5..2040 Hz gives the fallback. Reads differences up to
        9 lags past three times the dip's lag. */
    static PitchResult pickPitchLag (const double* normalised, const double* difference, int minLag, int maxLag,
                                     double decimatedRate, double sensitivity, const PitchResult& fallback) noexcept;

    int decimationFactor() const noexcept { return factor; }
    double decimatedRate() const noexcept { return rate; }
    int minimumLag() const noexcept { return minLag; }
    int maximumLag() const noexcept { return maxLag; }
    bool analysing() const noexcept { return nextLag != 0; }

private:
    void startAnalysis (float sensibility) noexcept;
    void followPick (int lag) noexcept;

    PitchResult result;
    std::array<float, ringSize> ring {};
    alignas (32) std::array<double, ringSize> window {};  // the ring oldest first, less its mean
    std::array<double, windowSize> normalised {};
    std::array<double, windowSize> differences {};
    PitchResult fallback;
    int nextLag = 0;                                 // 0: no analysis in progress
    int minLag = 2, maxLag = lagLimit;
    double cumulativeSum = 0.0;
    double pickThreshold = 0.0;
    int pickLag = 0;           // where the pick stands in the analysis so far (0: no lag yet)
    int pickLastLag = 0;       // the last lag the pick reads, as far as known (0: its dip is not final yet)
    bool pickSettled = false;  // the pick is final: the remaining lags need no differences
    double sensitivity = 0.65;
    int writePosition = 0;
    int filledSamples = 0;
    int samplesSinceAnalysis = 0;
    int factor = 6;
    int decimationPhase = 0;
    double rate = 8000.0;
    std::array<double, 2> lowpassState {};
    double lowpassCoefficient = 0.3;
    DifferenceKernel difference = nullptr;
};

} // namespace Overtonic
