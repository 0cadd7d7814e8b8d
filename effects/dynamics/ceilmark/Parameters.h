/*
 * Defines the limiter's parameters, presets, saved-state format and tail length as compile-time
 * constants. The parameter table is the base: the snapshot takes its size from it and the index
 * constants are looked up in it by id. Traits in Processor.h passes table, state format and
 * presets on to the processor core.
 */
#pragma once

#include "frame/ParameterTable.h"
#include "frame/Presets.h"
#include "frame/StateRecord.h"

#include <array>
#include <string_view>

namespace Ceilmark
{

/** The parameters in layout order. */
inline constexpr std::array parameterTable {
    Frame::floatParameter ("driveDb", "Drive (dB)", 0.0f, 24.0f, 0.0f),
    Frame::floatParameter ("ceilingDb", "Ceiling (dBTP)", -12.0f, 0.0f, -1.0f),
    Frame::floatParameter ("lookaheadMs", "Lookahead (ms)", 0.5f, 10.0f, 3.0f),
    Frame::floatParameter ("releaseMs", "Release (ms)", 10.0f, 1000.0f, 100.0f),
    Frame::boolParameter ("adaptive", "Adaptive release", true),
    Frame::boolParameter ("delta", "Delta (level-compensated audition)", false),
    Frame::boolParameter ("bypass", "Bypass", false),
};

// A malformed table stops the build here instead of failing at run time.
static_assert (Frame::isWellFormed (parameterTable));

using ParameterSnapshot = Frame::Snapshot<parameterTable.size()>;

// Looked up by id during compilation, so the indices follow when the table is reordered. Renaming
// an id means changing the table, the lookup here and the preset columns together.
inline constexpr int driveIndex = Frame::parameterIndex (parameterTable, "driveDb");
inline constexpr int ceilingIndex = Frame::parameterIndex (parameterTable, "ceilingDb");
inline constexpr int lookaheadIndex = Frame::parameterIndex (parameterTable, "lookaheadMs");
inline constexpr int releaseIndex = Frame::parameterIndex (parameterTable, "releaseMs");
inline constexpr int adaptiveIndex = Frame::parameterIndex (parameterTable, "adaptive");
inline constexpr int deltaIndex = Frame::parameterIndex (parameterTable, "delta");
inline constexpr int bypassIndex = Frame::parameterIndex (parameterTable, "bypass");

/** The built-in starting points: every sound parameter but "bypass"; "delta" is always off. */
inline constexpr Frame::PresetTable<6, 3> presetTable {
    { "driveDb", "ceilingDb", "lookaheadMs", "releaseMs", "adaptive", "delta" },
    { {
        { "Safe Peaks", { 0.0f, -1.0f, 3.0f, 100.0f, 1.0f, 0.0f } },
        { "Gentle Master", { 2.0f, -1.0f, 3.0f, 100.0f, 1.0f, 0.0f } },
        { "Loudness Push", { 5.0f, -1.0f, 3.0f, 100.0f, 1.0f, 0.0f } },
    } }
};

inline constexpr Frame::StateRecordFormat stateFormat {
    .tag = "VelmoraCeilmarkState", .defaultWidth = 1600, .defaultHeight = 1000, .minWidth = 1080, .minHeight = 800
};

// Processor::getTailLengthSeconds returns this: 50 ms, five times the longest lookahead of 10 ms.
inline constexpr double tailSeconds = 0.05;

} // namespace Ceilmark
