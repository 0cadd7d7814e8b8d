#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

namespace Frame
{

/** Level and gain conversions for per-sample gain computers, inline and without a library call:
    a few multiplies instead of a logarithm or an exponential each sample. Both agree with the
    library to within 5e-5 dB from -240 to +60 dB (float's own resolution there), far below
    anything audible. */
namespace FastDecibels
{
    /** log2 of a positive, normal, finite x (the callers floor their levels, e.g. at 1e-12). */
    inline float log2 (float x) noexcept
    {
        // x = m 2^e with m in [sqrt (1/2), sqrt (2)); log2 (m) = 2 atanh (t) / ln 2, t = (m - 1) / (m + 1).
        const auto bits = std::bit_cast<std::uint32_t> (x) - 0x3f3504f3u; // sqrt (1/2)
        const auto exponent = (float) ((std::int32_t) bits >> 23);
        const auto m = std::bit_cast<float> ((bits & 0x007fffffu) + 0x3f3504f3u);
        const auto t = (m - 1.0f) / (m + 1.0f);
        const auto t2 = t * t;
        const auto series = t * (2.8853900817779268f + t2 * (0.96179669392597560f + t2 * (0.57707801635558536f + t2 * 0.41219858311113240f)));
        return exponent + series;
    }

    /** 2^y for y in -126 .. 126; anything else is out of its domain. Branch-free, so loops of it
        run in vectors. */
    inline float exp2InRange (float y) noexcept
    {
        const auto whole = (std::int32_t) y; // towards 0: |f| < 1
        const auto f = (y - (float) whole) * 0.69314718055994531f;
        const auto p = 1.0f + f * (1.0f + f * (0.5f + f * (1.0f / 6.0f + f * (1.0f / 24.0f + f * (1.0f / 120.0f
                     + f * (1.0f / 720.0f + f * (1.0f / 5040.0f + f * (1.0f / 40320.0f))))))));
        return p * std::bit_cast<float> ((std::uint32_t) (whole + 127) << 23);
    }

    /** 2^y, y limited to -126 .. 126. */
    inline float exp2 (float y) noexcept { return exp2InRange (std::min (std::max (y, -126.0f), 126.0f)); }

    /** 20 log10 (gain) for a positive, normal gain. */
    inline float gainToDb (float gain) noexcept { return 6.0205999132796239f * log2 (gain); }

    /** 10^(dB / 20). */
    inline float dbToGain (float dB) noexcept { return exp2 (0.16609640474436812f * dB); }

    /** gainToDb of count values (the two arrays may be the same); runs in vectors. */
    inline void gainToDb (const float* gains, float* levels, int count) noexcept
    {
        for (int i = 0; i < count; ++i)
            levels[i] = gainToDb (gains[i]);
    }

    /** dbToGain of count levels within +-750 dB (the two arrays may be the same); runs in vectors. */
    inline void dbToGainInRange (const float* levels, float* gains, int count) noexcept
    {
        for (int i = 0; i < count; ++i)
            gains[i] = exp2InRange (0.16609640474436812f * levels[i]);
    }

    /** x, or 0 when x is not finite; an integer select, so loops of it run in vectors. */
    inline float finiteOrZero (float x) noexcept
    {
        const auto bits = std::bit_cast<std::uint32_t> (x);
        const auto keep = (bits & 0x7f800000u) == 0x7f800000u ? 0u : 0xffffffffu;
        return std::bit_cast<float> (bits & keep);
    }
} // namespace FastDecibels

} // namespace Frame
