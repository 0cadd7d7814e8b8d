#pragma once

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

/** Estimates the true peak of a linked pair by evaluating every phase of a polyphase
    interpolator per input sample. The history is one linear run per channel that shifts back
    only when full, so every convolution reads contiguous samples, and the taps are stored
    tap-major so all phases accumulate side by side. The estimate describes the sample
    Taps / 2 samples back. */
template <int Phases, int Taps>
class TruePeakEstimator
{
public:
    static constexpr int latency = Taps / 2;

    /** The most samples one block pass handles; longer blocks run in passes. */
    static constexpr int maxBlock = 256;

    explicit TruePeakEstimator (const PolyphaseTable<Phases, Taps>& table) noexcept;

    /** Clears both channel histories. */
    void reset() noexcept
    {
        for (auto& h : history)
            h.fill (0.0f);
        end = kept;
    }

    /** Enters one sample per channel and returns the largest interpolated magnitude. */
    float process (float left, float right) noexcept
    {
        float peak = 0.0f;
        processBlock (&left, &right, &peak, 1);
        return peak;
    }

    /** Enters count samples per channel; peaks[i] is what process would have returned for sample i. */
    void processBlock (const float* left, const float* right, float* peaks, int count) noexcept
    {
        while (count > 0)
        {
            const auto n = count < maxBlock ? count : maxBlock;

            if (end + n > historyLength)
            {
                for (auto& h : history)
                    for (int i = 0; i < kept; ++i)
                        h[(size_t) i] = h[(size_t) (end - kept + i)];

                end = kept;
            }

            for (int i = 0; i < n; ++i)
            {
                history[0][(size_t) (end + i)] = left[i];
                history[1][(size_t) (end + i)] = right[i];
            }

            // The window of the sample at index q runs from q - usedTaps + 1 to q.
            estimate (history[0].data() + end - kept, history[1].data() + end - kept, peaks, n);
            end += n;
            left += n;
            right += n;
            peaks += n;
            count -= n;
        }
    }

private:
    static constexpr int usedTaps = Taps - 1;
    static constexpr int kept = usedTaps - 1;
    static constexpr int historyLength = kept + maxBlock;

    /** peaks[i] from the windows starting at left + i and right + i. */
    void estimate (const float* left, const float* right, float* peaks, int count) const noexcept;

    alignas (32) std::array<std::array<float, Phases>, usedTaps> tapMajor {};
    alignas (32) std::array<std::array<float, historyLength>, 2> history {};
    int end = kept;
    bool useAvx = false;
};

extern template class TruePeakEstimator<8, 129>;
extern template class TruePeakEstimator<16, 65>;

} // namespace Ceilmark
