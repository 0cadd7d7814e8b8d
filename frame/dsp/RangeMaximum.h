#pragma once

#include <algorithm>
#include <array>
#include <bit>

namespace Frame
{

/** The largest of any run of values in constant time: a sparse table of the maxima of every
    power-of-two run, built once per analysis frame (count x log2 count steps). For the spectral
    engines' neighbourhood maxima. Fixed size; building and asking never allocate. */
template <int MaxCount>
class RangeMaximum
{
public:
    static constexpr int levels = (int) std::bit_width ((unsigned) MaxCount);

    /** Takes count values (at most MaxCount). */
    void build (const float* values, int count) noexcept
    {
        size = std::clamp (count, 0, MaxCount);
        std::copy (values, values + size, table[0].begin());

        for (int level = 1; level < levels; ++level)
        {
            const auto run = 1 << level;
            const auto& below = table[(size_t) level - 1];
            auto& row = table[(size_t) level];

            for (int i = 0; i + run <= size; ++i)
                row[(size_t) i] = std::max (below[(size_t) i], below[(size_t) (i + run / 2)]);
        }
    }

    /** The largest value from index first to index last, both included (first <= last < count). */
    float over (int first, int last) const noexcept
    {
        const auto level = (int) std::bit_width ((unsigned) (last - first + 1)) - 1;
        const auto& row = table[(size_t) level];
        return std::max (row[(size_t) first], row[(size_t) (last - (1 << level) + 1)]);
    }

private:
    std::array<std::array<float, (size_t) MaxCount>, (size_t) levels> table {};
    int size = 0;
};

} // namespace Frame
