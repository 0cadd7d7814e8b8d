#pragma once

#include <juce_core/juce_core.h>

namespace Frame
{

/** pi and 2 pi in double, as JUCE rounds them; float code takes juce::MathConstants<float>. */
inline constexpr double pi = juce::MathConstants<double>::pi;
inline constexpr double twoPi = juce::MathConstants<double>::twoPi;

/** ln (10) / 20: a level in dB times this is the natural logarithm of its gain. */
inline constexpr float ln10Over20 = 0.11512925464970229f;

/** 1 / sqrt (2) in float: the mid/side and equal-power factor. */
inline constexpr float sqrtHalf = 0.70710677f;

} // namespace Frame
