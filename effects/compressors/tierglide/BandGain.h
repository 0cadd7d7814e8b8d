#pragma once

#include "Float4.h"
#include "Parameters.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace Tierglide
{

/** True for a finite x, without a branch (NaN compares false). */
inline bool isFiniteValue (float x) noexcept
{
    return std::abs (x) <= FLT_MAX;
}

/** A knee of width w around 0: 0 below -w/2, a above w/2, a parabola between. */
inline float softKnee (float a, float w) noexcept
{
    const auto t = a + 0.5f * w;
    const auto inside = t * t / (2.0f * w);
    return a <= -0.5f * w ? 0.0f : (a >= 0.5f * w ? a : inside);
}

/** The gain in dB a band asks for at level (dB) in a mode: Compress cuts above the threshold
    through a 6 dB knee at 1 - 1/ratio dB per dB, at most range; Expand raises above it at
    ratio - 1 dB per dB, at most range; Stabilize pulls the level toward the target from outside
    +-window, at most range either way. 0 when the ratio is 1 or the range 0. Every mode is
    computed and one chosen, so that the engine's loop over its four bands runs as one vector. */
inline float computeBandGain (int mode, float level, float threshold, float ratio, float range, float window) noexcept
{
    ratio = isFiniteValue (ratio) ? std::min (std::max (ratio, 1.0f), 10.0f) : 1.0f;
    range = isFiniteValue (range) ? std::min (std::max (range, 0.0f), 12.0f) : 0.0f;
    level = isFiniteValue (level) ? level : -240.0f;

    const auto d = level - threshold;
    const auto slope = 1.0f - 1.0f / ratio;
    const auto k = softKnee (d, 6.0f);  // Compress's knee is the same 6 dB parabola

    const auto compressed = -std::min (k * slope, range);
    const auto expanded = std::min (k * (ratio - 1.0f), range);

    const auto e = std::max (std::abs (d) - std::max (window, 0.0f), 0.0f);
    const auto q = e < 1.0f ? e * e * 0.5f : e - 0.5f;
    const auto pull = d > 0.0f ? -q * slope : q * slope;
    const auto stabilised = std::min (std::max (pull, -range), range);

    const auto gain = mode == compress ? compressed : (mode == expand ? expanded : stabilised);
    return ratio <= 1.0f || range == 0.0f ? 0.0f : gain;
}

/** computeBandGain for the four bands at once, one lane each (modes given as 0, 1 or 2). */
inline Float4 computeBandGains (Float4 mode, Float4 level, Float4 threshold, Float4 ratio, Float4 range, Float4 window) noexcept
{
    const Float4 zero (0.0f), one (1.0f), largest (FLT_MAX);
    ratio = select (abs (ratio) <= largest, min (max (ratio, one), Float4 (10.0f)), one);
    range = select (abs (range) <= largest, min (max (range, zero), Float4 (12.0f)), zero);
    level = select (abs (level) <= largest, level, Float4 (-240.0f));

    const auto d = level - threshold;
    const auto slope = one - one / ratio;
    const auto t = d + Float4 (3.0f);
    const auto k = select (d <= Float4 (-3.0f), zero, select (d >= Float4 (3.0f), d, t * t / Float4 (12.0f)));

    const auto compressed = zero - min (k * slope, range);
    const auto expanded = min (k * (ratio - one), range);

    const auto e = max (abs (d) - max (window, zero), zero);
    const auto q = select (e < one, e * e * Float4 (0.5f), e - Float4 (0.5f));
    const auto pull = select (d > zero, zero - q * slope, q * slope);
    const auto stabilised = min (max (pull, zero - range), range);

    const auto gain = select (mode == zero, compressed, select (mode == one, expanded, stabilised));
    return select ((ratio <= one) | (range == zero), zero, gain);
}

} // namespace Tierglide
