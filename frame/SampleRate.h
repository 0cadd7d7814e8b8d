#pragma once

#include <algorithm>
#include <cmath>

namespace Frame
{

inline constexpr double fallbackSampleRate = 48000.0;
inline constexpr double lowestSampleRate = 8000.0;

/** A usable rate: a non-finite rate or one below 8 kHz becomes 48 kHz. Every effect that guards
    its rate starts here, before any integer conversion sees it. */
inline double guardSampleRate (double rate) noexcept
{
    return std::isfinite (rate) && rate >= lowestSampleRate ? rate : fallbackSampleRate;
}

/** The guarded rate, then limited to an effect's own range. */
inline double guardSampleRate (double rate, double minimum, double maximum) noexcept
{
    return std::clamp (guardSampleRate (rate), minimum, maximum);
}

} // namespace Frame
