#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>

namespace Frame::FastMath
{

/** x limited to low .. high by value (select instructions rather than branches, so loops over
    arrays vectorise); NaN stays NaN. */
inline float limit (float x, float low, float high) noexcept
{
    x = x < low ? low : x;
    return x > high ? high : x;
}

/** tanh in float within 1e-6 of the true value everywhere (a rational approximation on
    |x| <= 7.9053, held at its value there beyond); NaN stays NaN. For saturators and
    feedback limiters that run it per sample: the polynomials are evaluated in powers of x^2
    side by side (Estrin), so a feedback loop through it waits little. */
inline float tanh (float x) noexcept
{
    constexpr float largest = 7.90531110763549805f;
    x = limit (x, -largest, largest);
    const auto y = x * x;
    const auto y2 = y * y;
    const auto y4 = y2 * y2;

    const auto p = (4.89352455891786e-03f + 6.37261928875436e-04f * y)
                 + (1.48572235717979e-05f + 5.12229709037114e-08f * y) * y2
                 + ((-8.60467152213735e-11f + 2.00018790482477e-13f * y) + -2.76076847742355e-16f * y2) * y4;
    const auto q = (4.89352518554385e-03f + 2.26843463243900e-03f * y)
                 + (1.18534705686654e-04f + 1.19825839466702e-06f * y) * y2;

    return x * p / q;
}

/** sin (x) for |x| <= pi / 2: its Taylor series to x^11, within 1e-7. */
inline float sinWithinHalfPi (float x) noexcept
{
    const auto x2 = x * x;
    auto p = -2.5052108385441720e-08f;
    p = p * x2 + 2.7557319223985893e-06f;
    p = p * x2 - 1.9841269841269841e-04f;
    p = p * x2 + 8.3333333333333333e-03f;
    p = p * x2 - 1.6666666666666667e-01f;
    return x + x * x2 * p;
}

/** cos (x) for |x| <= pi / 4: its Taylor series to x^10, within 1e-8. */
inline float cosWithinQuarterPi (float x) noexcept
{
    const auto x2 = x * x;
    auto p = -2.7557319223985893e-07f;
    p = p * x2 + 2.4801587301587302e-05f;
    p = p * x2 - 1.3888888888888889e-03f;
    p = p * x2 + 4.1666666666666667e-02f;
    p = p * x2 - 0.5f;
    return 1.0f + x2 * p;
}

/** sin (2 pi q) for a phase q within 0 .. 1 cycle, within 1e-7: q is folded into -0.25 .. 0.25
    in double. For oscillators that keep their phase within a cycle (no floor needed). */
inline float sinWithinCycle (double q) noexcept
{
    const auto r = q < 0.25 ? q : (q < 0.75 ? 0.5 - q : q - 1.0);
    return sinWithinHalfPi ((float) (r * 2.0 * std::numbers::pi));
}

/** sin (2 pi turns) for any finite number of turns, within 1e-7: the turns are folded into
    -0.25 .. 0.25 in double, so long-running phases lose nothing. */
inline float sinTurns (double turns) noexcept
{
    return sinWithinCycle (turns - std::floor (turns));
}

/** cos (2 pi turns), as sinTurns a quarter turn later. */
inline float cosTurns (double turns) noexcept
{
    return sinTurns (turns + 0.25);
}

/** tan (x) for |x| <= pi / 4, within 2e-7 relative: sine over cosine of the two series. */
inline float tanWithinQuarterPi (float x) noexcept
{
    return sinWithinHalfPi (x) / cosWithinQuarterPi (x);
}

/** 2^x in float within 2e-7 relative for |x| <= 126 (beyond, the result saturates at
    2^+-126; NaN stays NaN): 2 to the nearest whole power times a series for the rest,
    -0.5 .. 0.5. Branch-free, so loops over arrays of it vectorise. */
inline float exp2 (float x) noexcept
{
    x = limit (x, -126.0f, 126.0f);

    // x + 127.5 > 0, so truncation rounds it down: whole is x rounded to the nearest integer.
    const auto whole = (int) (x + 127.5f) - 127;
    const auto f = x - (float) whole;

    // The Taylor series of e^(f ln 2) to f^7; its remainder stays below 1e-8 on -0.5 .. 0.5.
    auto p = 1.5252733804059841e-05f;
    p = p * f + 1.5403530393381608e-04f;
    p = p * f + 1.3333558146428443e-03f;
    p = p * f + 9.6181291076284772e-03f;
    p = p * f + 5.5504108664821580e-02f;
    p = p * f + 2.4022650695910071e-01f;
    p = p * f + 6.9314718055994531e-01f;
    p = p * f + 1.0f;

    // Unsigned arithmetic: a NaN's conversion cannot overflow, and p carries the NaN anyway.
    return p * std::bit_cast<float> (((std::uint32_t) whole + 127u) << 23);
}

} // namespace Frame::FastMath
