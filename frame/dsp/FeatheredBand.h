#pragma once

#include <algorithm>
#include <array>

namespace Frame
{

/** Per-bin weights of a frequency band whose edges fade in linearly over 8 % of each edge's
    frequency (at least two bins): 0 at and outside the edges, 1 well inside. Weights are
    recomputed only when the edges, the bin width or the count change. For the spectral engines'
    focus ranges. */
template <int MaxBins>
class FeatheredBand
{
public:
    /** Weights for bins 0..count-1 of width binHz between lowHz and highHz. */
    void update (double lowHz, double highHz, double binHz, int count) noexcept
    {
        if (lowHz == low && highHz == high && binHz == width && count == size)
            return;

        low = lowHz;
        high = highHz;
        width = binHz;
        size = std::clamp (count, 0, MaxBins);
        const auto featherLow = std::max (0.08 * low, 2.0 * width);
        const auto featherHigh = std::max (0.08 * high, 2.0 * width);

        for (int k = 0; k < size; ++k)
        {
            const auto f = (double) k * width;
            weights[(size_t) k] = (float) std::clamp (std::min ((high - f) / featherHigh, (f - low) / featherLow), 0.0, 1.0);
        }
    }

    /** Forgets the edges, so the next update recomputes. */
    void invalidate() noexcept { size = -1; }

    float operator[] (int bin) const noexcept { return weights[(size_t) bin]; }
    const float* data() const noexcept { return weights.data(); }

private:
    std::array<float, (size_t) MaxBins> weights {};
    double low = 0.0, high = 0.0, width = 0.0;
    int size = -1;
};

} // namespace Frame
