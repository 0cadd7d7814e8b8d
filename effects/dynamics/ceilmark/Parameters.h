#pragma once

#include "frame/Parameters.h"
#include "frame/StateRecord.h"

#include <array>
#include <string_view>

namespace Ceilmark
{

/** Identifiers in layout order; the processor's raw-value table and the snapshot follow it. */
inline constexpr std::array<std::string_view, 7> parameterIds {
    "driveDb", "ceilingDb", "lookaheadMs", "releaseMs", "adaptive", "delta", "bypass"
};

enum ParameterIndex
{
    driveIndex,
    ceilingIndex,
    lookaheadIndex,
    releaseIndex,
    adaptiveIndex,
    deltaIndex,
    bypassIndex
};

/** One float parameter's row: identifier, name, range and default. */
struct FloatParameterRow
{
    const char* id;
    const char* name;
    float minimum, maximum, defaultValue;
};

inline constexpr std::array<FloatParameterRow, 4> floatParameters { {
    { "driveDb", "Drive (dB)", 0.0f, 24.0f, 0.0f },
    { "ceilingDb", "Ceiling (dBTP)", -12.0f, 0.0f, -1.0f },
    { "lookaheadMs", "Lookahead (ms)", 0.5f, 10.0f, 3.0f },
    { "releaseMs", "Release (ms)", 10.0f, 1000.0f, 100.0f },
} };

inline juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    Frame::ParameterList list;

    for (const auto& row : floatParameters)
        Frame::addFloat (list, row.id, row.name, row.minimum, row.maximum, row.defaultValue, 0.0f);

    Frame::addBool (list, "adaptive", "Adaptive release", true);
    Frame::addBool (list, "delta", "Delta (level-compensated audition)", false);
    Frame::addBool (list, "bypass", "Bypass", false);
    return Frame::toLayout (std::move (list));
}

/** A built-in starting point: every sound parameter but "bypass"; "delta" is always off. */
struct LimiterPreset
{
    const char* name;
    float driveDb, ceilingDb, lookaheadMs, releaseMs, adaptive, delta;
};

inline constexpr std::array<LimiterPreset, 3> limiterPresets { {
    { "Safe Peaks", 0.0f, -1.0f, 3.0f, 100.0f, 1.0f, 0.0f },
    { "Gentle Master", 2.0f, -1.0f, 3.0f, 100.0f, 1.0f, 0.0f },
    { "Loudness Push", 5.0f, -1.0f, 3.0f, 100.0f, 1.0f, 0.0f },
} };

inline constexpr Frame::StateRecordFormat stateFormat { "VelmoraCeilmarkState", 1600, 1000, 1080, 800, {}, 0 };

inline constexpr double tailSeconds = 0.05;

} // namespace Ceilmark
