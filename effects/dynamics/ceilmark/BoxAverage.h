#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace Ceilmark
{

/** A moving average over a variable window, kept as cumulative sums that restart every lap of
    the ring so rounding errors never grow. */
class BoxAverage
{
public:
    /** Sizes the ring for windows of up to n inputs and clears it. */
    void prepare (int n)
    {
        ring.assign ((std::size_t) (n + 1), 0.0);
        reset();
    }

    /** Forgets every input; earlier inputs count as 0. */
    void reset() noexcept
    {
        std::fill (ring.begin(), ring.end(), 0.0);
        sum = 0.0;
        lapSum = 0.0;
        position = 0;
    }

    /** Enters x and returns the mean of the last w inputs; w must lie in 1 .. ring length. */
    double process (double x, int w) noexcept
    {
        const auto length = (int) ring.size();
        sum += x;
        const auto c = sum;
        const auto back = position - w;
        const auto total = back < 0 ? (lapSum - ring[(std::size_t) (back + length)]) + c
                                    : c - ring[(std::size_t) back];
        ring[(std::size_t) position] = c;

        if (++position == length)
        {
            lapSum = sum;
            sum = 0.0;
            position = 0;
        }

        return total / w;
    }

    /** Enters count zeros, leaving the state exactly as count calls of process (0, w) would. */
    void enterZeros (int count) noexcept
    {
        const auto length = (int) ring.size();

        while (count > 0)
        {
            const auto n = std::min (count, length - position);
            std::fill_n (ring.begin() + position, n, sum);
            position += n;
            count -= n;

            if (position == length)
            {
                lapSum = sum;
                sum = 0.0;
                position = 0;
            }
        }
    }

private:
    std::vector<double> ring;
    double sum = 0.0, lapSum = 0.0;
    int position = 0;
};

} // namespace Ceilmark
