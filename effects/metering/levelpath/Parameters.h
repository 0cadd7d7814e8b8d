/*
 * Builds the parameter table at compile time and derives the snapshot size and index from it, next
 * to the format of the saved state.
 */
#pragma once

#include "frame/ParameterTable.h"
#include "frame/StateRecord.h"

#include <array>

namespace Levelpath
{

// These limits bound both the parameter and the engine's clamp.
inline constexpr float minGainDb = -24.0f;
inline constexpr float maxGainDb = 24.0f;

/** The one parameter: the trim in dB. */
inline constexpr std::array parameterTable {
    Frame::floatParameter ("gainDb", "Gain (dB)", minGainDb, maxGainDb, 0.0f),
};

static_assert (Frame::isWellFormed (parameterTable));

using ParameterSnapshot = Frame::Snapshot<parameterTable.size()>;

inline constexpr int gainDbIndex = Frame::parameterIndex (parameterTable, "gainDb");

inline constexpr std::array<Frame::StateInteger, 1> stateExtras { { { "selectedTarget", -1, 7, -1 } } };

// The minimum size repeats GainEditor's 660 by 360, so change both together.
inline constexpr Frame::StateRecordFormat stateFormat {
    .tag = "VelmoraState", .defaultWidth = 900, .defaultHeight = 500, .minWidth = 660, .minHeight = 360, .extras = stateExtras
};

} // namespace Levelpath
