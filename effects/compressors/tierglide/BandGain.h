#pragma once

#include "Parameters.h"

#include <algorithm>
#include <cmath>

namespace Tierglide
{

/** A knee of width w around 0: 0 below -w/2, a above w/2, a parabola between. */
inline float softKnee (float a, float w) noexcept
{
    if (a <= -0.5f * w)
        return 0.0f;

    if (a >= 0.5f * w)
        return a;

    const auto t = a + 0.5f * w;
    return t * t / (2.0f * w);
}

/** The gain in dB a band asks for at level (dB) in a mode: Compress cuts above the threshold
    through a 6 dB knee at 1 - 1/ratio dB per dB, at most range; Expand raises above it at
    ratio - 1 dB per dB, at most range; Stabilize pulls the level toward the target from outside
    +-window, at most range either way. 0 when the ratio is 1 or the range 0. */
inline float computeBandGain (int mode, float level, float threshold, float ratio, float range, float window) noexcept
{
    ratio = std::isfinite (ratio) ? std::clamp (ratio, 1.0f, 10.0f) : 1.0f;
    range = std::isfinite (range) ? std::clamp (range, 0.0f, 12.0f) : 0.0f;

    if (ratio <= 1.0f || range == 0.0f)
        return 0.0f;

    if (! std::isfinite (level))
        level = -240.0f;

    const auto d = level - threshold;
    const auto slope = 1.0f - 1.0f / ratio;

    switch (mode)
    {
        case compress:
        {
            const auto k = d <= -3.0f ? 0.0f : d >= 3.0f ? d : (d + 3.0f) * (d + 3.0f) / 12.0f;
            return -std::min (k * slope, range);
        }

        case expand:
            return std::min (softKnee (d, 6.0f) * (ratio - 1.0f), range);

        default:
        {
            const auto e = std::max (std::abs (d) - std::max (window, 0.0f), 0.0f);
            const auto q = e < 1.0f ? e * e * 0.5f : e - 0.5f;
            const auto pull = d > 0.0f ? -q * slope : q * slope;
            return std::clamp (pull, -range, range);
        }
    }
}

} // namespace Tierglide
