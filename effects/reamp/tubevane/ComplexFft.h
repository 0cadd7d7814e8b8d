#pragma once

#include <complex>
#include <cstddef>
#include <utility>
#include <vector>

namespace Tubevane
{

/** In-place radix-2 FFT in double precision over a power-of-two length; the inverse is
    unscaled. For work off the audio thread (factory cabinets), where precision matters more
    than speed. */
inline void complexFft (std::vector<std::complex<double>>& x, bool inverse)
{
    const auto n = x.size();

    for (size_t i = 1, j = 0; i < n; ++i)
    {
        auto bit = n >> 1;

        for (; (j & bit) != 0; bit >>= 1)
            j ^= bit;

        j ^= bit;

        if (i < j)
            std::swap (x[i], x[j]);
    }

    constexpr double pi = 3.14159265358979323846;

    for (size_t span = 2; span <= n; span <<= 1)
    {
        const auto step = std::polar (1.0, (inverse ? 2.0 : -2.0) * pi / (double) span);

        for (size_t group = 0; group < n; group += span)
        {
            std::complex<double> w (1.0);

            for (size_t j = 0; j < span / 2; ++j)
            {
                const auto t = w * x[group + j + span / 2];
                x[group + j + span / 2] = x[group + j] - t;
                x[group + j] += t;
                w *= step;
            }
        }
    }
}

} // namespace Tubevane
