#pragma once

#include "frame/Parameters.h"
#include "frame/StateRecord.h"

#include <array>
#include <string_view>

namespace Levelpath
{

/** Identifiers in layout order; the processor's raw-value table follows it. */
inline constexpr std::array<std::string_view, 1> parameterIds { "gainDb" };

enum ParameterIndex { gainDbIndex };

inline constexpr float minGainDb = -24.0f;
inline constexpr float maxGainDb = 24.0f;

inline juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    Frame::ParameterList list;
    Frame::addFloat (list, "gainDb", "Gain (dB)", minGainDb, maxGainDb, 0.0f, 0.0f);
    return Frame::toLayout (std::move (list));
}

inline constexpr Frame::StateRecordFormat stateFormat {
    "VelmoraState", 900, 500, 660, 360, { { { "selectedTarget", -1, 7, -1 } } }, 1
};

} // namespace Levelpath
