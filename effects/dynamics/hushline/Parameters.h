#pragma once

#include "frame/ParameterTable.h"
#include "frame/Presets.h"
#include "frame/StateRecord.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>

namespace Hushline
{

inline constexpr std::array<std::string_view, 2> modeNames { "Expander", "Gate" };
inline constexpr std::array<std::string_view, 2> sourceNames { "Main", "Sidechain" };

/** The parameters in layout order; every float is continuous and shows one decimal. */
inline constexpr std::array parameterTable {
    Frame::choiceParameter ("mode", "Mode", modeNames, 0),
    Frame::floatParameter ("thresholdDb", "Threshold (dBFS)", -80.0f, 0.0f, -40.0f),
    Frame::floatParameter ("hysteresisDb", "Hysteresis (dB)", 0.0f, 12.0f, 3.0f),
    Frame::floatParameter ("ratio", "Ratio", 1.0f, 20.0f, 2.0f),
    Frame::floatParameter ("attackMs", "Attack (ms)", 0.1f, 100.0f, 2.0f),
    Frame::floatParameter ("holdMs", "Hold (ms)", 0.0f, 1000.0f, 50.0f),
    Frame::floatParameter ("releaseMs", "Release (ms)", 5.0f, 3000.0f, 150.0f),
    Frame::floatParameter ("rangeDb", "Range (dB)", 0.0f, 80.0f, 24.0f),
    Frame::floatParameter ("highpassHz", "Detector HP (Hz)", 20.0f, 2000.0f, 80.0f),
    Frame::floatParameter ("lowpassHz", "Detector LP (Hz)", 1000.0f, 20000.0f, 12000.0f),
    Frame::choiceParameter ("source", "Key source", sourceNames, 0),
    Frame::boolParameter ("listen", "Key Listen", false),
    Frame::boolParameter ("bypass", "Bypass", false),
};

static_assert (Frame::isWellFormed (parameterTable));

inline constexpr size_t numParameters = parameterTable.size();
using ParameterSnapshot = Frame::Snapshot<numParameters>;

inline constexpr int modeIndex = Frame::parameterIndex (parameterTable, "mode");
inline constexpr int thresholdDbIndex = Frame::parameterIndex (parameterTable, "thresholdDb");
inline constexpr int hysteresisDbIndex = Frame::parameterIndex (parameterTable, "hysteresisDb");
inline constexpr int ratioIndex = Frame::parameterIndex (parameterTable, "ratio");
inline constexpr int attackMsIndex = Frame::parameterIndex (parameterTable, "attackMs");
inline constexpr int holdMsIndex = Frame::parameterIndex (parameterTable, "holdMs");
inline constexpr int releaseMsIndex = Frame::parameterIndex (parameterTable, "releaseMs");
inline constexpr int rangeDbIndex = Frame::parameterIndex (parameterTable, "rangeDb");
inline constexpr int highpassHzIndex = Frame::parameterIndex (parameterTable, "highpassHz");
inline constexpr int lowpassHzIndex = Frame::parameterIndex (parameterTable, "lowpassHz");
inline constexpr int sourceIndex = Frame::parameterIndex (parameterTable, "source");
inline constexpr int listenIndex = Frame::parameterIndex (parameterTable, "listen");
inline constexpr int bypassIndex = Frame::parameterIndex (parameterTable, "bypass");

enum Mode
{
    expander = 0,
    gate = 1
};

/** The engine's view of one snapshot value: non-finite reads as 0, then limited to the range. */
inline float clampParameter (const ParameterSnapshot& snapshot, size_t index) noexcept
{
    return parameterTable[index].clampValue (snapshot[index], 0.0f);
}

/** The parameter defaults in layout order. */
constexpr ParameterSnapshot defaultSnapshot() noexcept { return Frame::defaultSnapshot (parameterTable); }

/** The built-in presets, written in this order; they always switch "Key Listen" off and never
    touch "bypass". */
inline constexpr Frame::PresetTable<12, 3> presetTable {
    { "mode", "thresholdDb", "hysteresisDb", "ratio", "attackMs", "holdMs", "releaseMs", "rangeDb",
      "highpassHz", "lowpassHz", "source", "listen" },
    { {
        //                     mode  thr     hyst  ratio att   hold   rel     range  hp     lp        src   listen
        { "Neutral",         { 0.0f, -40.0f, 3.0f, 2.0f, 2.0f, 50.0f, 150.0f, 0.0f,  80.0f, 12000.0f, 0.0f, 0.0f } },
        { "Gentle Cleanup",  { 0.0f, -40.0f, 3.0f, 2.0f, 2.0f, 50.0f, 150.0f, 18.0f, 80.0f, 12000.0f, 0.0f, 0.0f } },
        { "Tight Gate",      { 1.0f, -35.0f, 3.0f, 2.0f, 2.0f, 30.0f, 150.0f, 60.0f, 80.0f, 12000.0f, 0.0f, 0.0f } },
    } }
};

/** Kept in the saved state for the suite's shared record; only a state load changes it. */
inline constexpr std::array<Frame::StateInteger, 1> stateExtras { { { "selectedTarget", -1, 7, -1 } } };

inline constexpr Frame::StateRecordFormat stateFormat {
    .tag = "VelmoraState", .defaultWidth = 1600, .defaultHeight = 1000, .minWidth = 1000, .minHeight = 760, .extras = stateExtras
};

} // namespace Hushline
