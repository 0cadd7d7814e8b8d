#pragma once

#include "Constants.h"
#include "../NumberText.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>

namespace Frame
{

/** The level below which meters read "-inf": -120 dB, a gain of 1e-6. */
inline constexpr float meterFloorDb = -120.0f;
inline constexpr float meterFloorGain = 1.0e-6f;

/** The gain of a level in dB, for settings (output gains, drive): 10^(dB / 20) to float accuracy. */
inline float dbToGain (float dB) noexcept
{
    return std::pow (10.0f, dB / 20.0f);
}

/** The gain of a level in dB through one exponential, for values that move every sample
    (ducking and gain-reduction curves); within 3 ulp of dbToGain over 0 .. -18 dB. */
inline float dbToGainFast (float dB) noexcept
{
    return std::exp (dB * ln10Over20);
}

/** The level of a gain in dB, never below floorDb; zero, negative and NaN gains read as floorDb. */
inline float gainToDb (float gain, float floorDb = meterFloorDb) noexcept
{
    return gain > 0.0f ? std::max (20.0f * std::log10 (gain), floorDb) : floorDb;
}

/** The level of a power (a squared magnitude) in dB: 10 log10 (power), never below -120 dB. */
inline float powerToDb (float power) noexcept
{
    return 10.0f * std::log10 (std::max (power, 1.0e-12f));
}

/** Every meter's dB readout: "--" for no reading (NaN), "-inf" below floorDb, otherwise the
    value with the given decimals; a value that rounds to zero reads "0.0", never "-0.0". */
inline juce::String decibelText (float dB, int decimals = 1, float floorDb = meterFloorDb)
{
    if (std::isnan (dB))
        return "--";

    if (dB < floorDb)
        return "-inf";

    if (std::isinf (dB))
        return "+inf";

    return numberText (dB, decimals);
}

/** A linear peak as a meter's dB readout: "-inf" up to meterFloorGain (and for NaN), otherwise
    20 log10 (peak) with one decimal. */
inline juce::String peakText (float peak)
{
    return peak > meterFloorGain ? decibelText (20.0f * std::log10 (peak)) : juce::String ("-inf");
}

} // namespace Frame
