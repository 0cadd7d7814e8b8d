#pragma once

#include "frame/dsp/Simd.h"

#include <array>
#include <cstddef>

namespace Ceilmark
{

/** Windowed-sinc polyphase coefficients: phase p, tap n interpolates the signal at
    (n - Centre) + p / Phases samples back from the newest sample, each phase summing to 1. */
template <int Phases, int Taps>
struct PolyphaseTable
{
    static constexpr int centre = Taps / 2;

    /** coefficient[p][n]; window (d) shapes the sinc over |d| <= centre. */
    template <typename Window>
    static PolyphaseTable build (Window window);

    std::array<std::array<float, Taps>, Phases> coefficient {};
};

/** The 8x table of the first stage: 129 taps under a Tukey window flat over |d| <= 16. */
PolyphaseTable<8, 129> makeEightTimesTable();

/** The 16x table of the second stage: 65 taps under a Blackman window. */
PolyphaseTable<16, 65> makeSixteenTimesTable();

/** Estimates the true peak of a linked pair: per input sample, the largest magnitude over every
    phase of a polyphase interpolator and both channels. Phase 0 is the sample itself, Taps / 2
    samples back, so the estimate describes that sample. Each channel's history is one linear
    run that shifts back only when full; a pass computes eight neighbouring samples side by side
    per register, for several phases at once, with the processor's best instruction set. Every
    estimate comes out the same whatever the block lengths. */
template <int Phases, int Taps>
class TruePeakEstimator
{
public:
    static constexpr int latency = Taps / 2;

    /** The most samples one block pass handles; longer blocks run in passes. */
    static constexpr int maxBlock = 256;

    explicit TruePeakEstimator (const PolyphaseTable<Phases, Taps>& table) noexcept;

    /** Clears both channel histories. */
    void reset() noexcept;

    /** Enters one sample per channel and returns the largest interpolated magnitude. */
    float process (float left, float right) noexcept
    {
        float peak = 0.0f;
        processBlock (&left, &right, &peak, 1);
        return peak;
    }

    /** Enters count samples per channel; peaks[i] is what process would have returned for
        sample i. A caller that only needs estimates above a level it knows in advance passes it
        as ignoreAtOrBelow: a pass whose estimates provably all lie at or below it is not computed
        and reports 0 for each of its samples. */
    void processBlock (const float* left, const float* right, float* peaks, int count,
                       float ignoreAtOrBelow = 0.0f) noexcept;

    /** No estimate exceeds the largest input magnitude of its window times this gain (with room
        for the rounding of the sums). */
    float getWindowGain() const noexcept { return windowGain; }

    /** The kernel's signature: count estimates from the windows starting at window + i. */
    using Kernel = void (*) (const float* coefficients, const float* window, float* peaks, int count) noexcept;

private:
    static constexpr int usedTaps = Taps - 1;     // the oldest tap is 0 in every phase
    static constexpr int kept = usedTaps - 1;     // history a pass needs before its first sample
    static constexpr int padding = 8;             // a pass computes whole registers of samples
    static constexpr int historyLength = kept + maxBlock;

    alignas (32) std::array<float, (Phases - 1) * usedTaps> coefficients {}; // phases 1 .. Phases - 1, oldest tap first
    alignas (32) std::array<std::array<float, historyLength + padding>, 2> history {};
    alignas (32) std::array<float, maxBlock + padding> passPeaks {};
    Kernel kernel = nullptr;
    float windowGain = 1.0f;
    int end = kept;
};

extern template class TruePeakEstimator<8, 129>;
extern template class TruePeakEstimator<16, 65>;

} // namespace Ceilmark
