#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

namespace Pinchwell::FastMath
{

// Branch-free float functions that the compiler can run four or eight at a time in the engine's
// block loops, each within a few parts in 10^7 of the exact value over its range. Both sides of
// every choice are computed before choosing: the compiler keeps a floating-point operation that
// runs only on one side as a branch, which stops it from vectorising the loop.

/** log2 (x) for a positive normal x: the exponent, plus the mantissa (in sqrt (1/2) .. sqrt (2))
    through the atanh series to its ninth power (within 1e-9 before rounding). */
inline float log2 (float x) noexcept
{
    const auto bits = std::bit_cast<std::uint32_t> (x);
    auto exponent = (float) ((int) (bits >> 23) - 127);
    auto mantissa = std::bit_cast<float> ((bits & 0x007fffffu) | 0x3f800000u);
    const auto high = mantissa > 1.41421356f;
    const auto halved = mantissa * 0.5f;
    const auto raised = exponent + 1.0f;
    mantissa = high ? halved : mantissa;
    exponent = high ? raised : exponent;

    const auto t = (mantissa - 1.0f) / (mantissa + 1.0f);
    const auto t2 = t * t;
    const auto series = t * (1.0f + t2 * (1.0f / 3.0f + t2 * (1.0f / 5.0f + t2 * (1.0f / 7.0f + t2 * (1.0f / 9.0f)))));
    return exponent + 2.88539008f * series;
}

/** 2^y for y in -126 .. 126 (limited to it; NaN reads as -126): the whole part into the
    exponent, the fraction through a sixth-order series about one half (within 1.3e-7 before
    rounding). Whole numbers give exact powers of two, so 0 dB is a gain of exactly 1. */
inline float exp2 (float y) noexcept
{
    y = y > -126.0f ? (y < 126.0f ? y : 126.0f) : -126.0f;
    const auto truncated = (float) (int) y;
    const auto below = truncated - 1.0f;
    const auto whole = truncated > y ? below : truncated;
    const auto z = (y - whole - 0.5f) * 0.693147181f;
    const auto p = 1.0f + z * (1.0f + z * (0.5f + z * (1.0f / 6.0f + z * (1.0f / 24.0f + z * (1.0f / 120.0f + z * (1.0f / 720.0f))))));
    const auto scale = std::bit_cast<float> ((std::uint32_t) ((int) whole + 127) << 23);
    const auto fractional = 1.41421356f * p * scale;
    return y == whole ? scale : fractional;
}

/** 20 log10 (x) for a positive normal x. */
inline float gainToDb (float x) noexcept
{
    return 6.02059991f * log2 (x);
}

/** 10^(dB / 20). */
inline float dbToGain (float dB) noexcept
{
    return exp2 (dB * 0.166096405f);
}

/** tanh (x): (e^2x - 1) / (e^2x + 1), exactly 0 at 0 and +-1 beyond +-9 (to float precision). */
inline float tanh (float x) noexcept
{
    const auto e = exp2 (std::clamp (x, -9.0f, 9.0f) * 2.88539008f);
    return (e - 1.0f) / (e + 1.0f);
}

} // namespace Pinchwell::FastMath
