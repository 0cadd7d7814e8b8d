#pragma once

#include "frame/ParameterTable.h"
#include "frame/Presets.h"
#include "frame/StateRecord.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>

namespace Humquell
{

/** The parameters in layout order; the focus edges move in whole hertz. */
inline constexpr std::array parameterTable {
    Frame::floatParameter ("focusLowHz", "Focus Low (Hz)", 20.0f, 20000.0f, 200.0f, 1.0f),
    Frame::floatParameter ("focusHighHz", "Focus High (Hz)", 20.0f, 20000.0f, 12000.0f, 1.0f),
    Frame::floatParameter ("sensitivity", "Sensitivity (%)", 0.0f, 100.0f, 40.0f),
    Frame::floatParameter ("depthDb", "Depth (dB)", 0.0f, 12.0f, 0.0f),
    Frame::floatParameter ("selectivity", "Selectivity (%)", 0.0f, 100.0f, 50.0f),
    Frame::floatParameter ("attackMs", "Attack (ms)", 1.0f, 200.0f, 10.0f),
    Frame::floatParameter ("releaseMs", "Release (ms)", 20.0f, 1500.0f, 150.0f),
    Frame::floatParameter ("mix", "Mix (%)", 0.0f, 100.0f, 100.0f),
    Frame::floatParameter ("outputDb", "Output (dB)", -24.0f, 12.0f, 0.0f),
    Frame::boolParameter ("delta", "Delta", false),
    Frame::boolParameter ("bypass", "Bypass", false),
};

static_assert (Frame::isWellFormed (parameterTable));

inline constexpr size_t numParameters = parameterTable.size();
using ParameterSnapshot = Frame::Snapshot<numParameters>;

inline constexpr int focusLowHzIndex = Frame::parameterIndex (parameterTable, "focusLowHz");
inline constexpr int focusHighHzIndex = Frame::parameterIndex (parameterTable, "focusHighHz");
inline constexpr int sensitivityIndex = Frame::parameterIndex (parameterTable, "sensitivity");
inline constexpr int depthDbIndex = Frame::parameterIndex (parameterTable, "depthDb");
inline constexpr int selectivityIndex = Frame::parameterIndex (parameterTable, "selectivity");
inline constexpr int attackMsIndex = Frame::parameterIndex (parameterTable, "attackMs");
inline constexpr int releaseMsIndex = Frame::parameterIndex (parameterTable, "releaseMs");
inline constexpr int mixIndex = Frame::parameterIndex (parameterTable, "mix");
inline constexpr int outputDbIndex = Frame::parameterIndex (parameterTable, "outputDb");
inline constexpr int deltaIndex = Frame::parameterIndex (parameterTable, "delta");
inline constexpr int bypassIndex = Frame::parameterIndex (parameterTable, "bypass");

/** The ramped parameters: focusLowHz up to outputDb. */
inline constexpr size_t numRamped = (size_t) outputDbIndex + 1;

/** A snapshot value limited to its parameter's range (a non-finite one reads as the minimum). */
inline float clampParameter (const ParameterSnapshot& snapshot, size_t index) noexcept
{
    return parameterTable[index].clampValue (snapshot[index], parameterTable[index].minimum);
}

/** The starting presets: every parameter but "bypass", so each turns "delta" off. */
inline constexpr Frame::PresetTable<10, 4> startingPresets {
    { "focusLowHz", "focusHighHz", "sensitivity", "depthDb", "selectivity", "attackMs", "releaseMs", "mix", "outputDb", "delta" },
    { {
        //                       low      high      sens   depth sel    att    rel     mix     out   delta
        { "Neutral",          { 200.0f,  12000.0f, 40.0f, 0.0f, 50.0f, 10.0f, 150.0f, 100.0f, 0.0f, 0.0f } },
        { "Gentle Vocal",     { 200.0f,  12000.0f, 40.0f, 3.0f, 50.0f, 10.0f, 150.0f, 100.0f, 0.0f, 0.0f } },
        { "Guitar Harshness", { 2000.0f, 6000.0f,  40.0f, 4.0f, 50.0f, 10.0f, 150.0f, 100.0f, 0.0f, 0.0f } },
        { "Cymbal Edge",      { 6000.0f, 16000.0f, 40.0f, 2.0f, 50.0f, 10.0f, 150.0f, 100.0f, 0.0f, 0.0f } },
    } }
};

/** The starting preset last applied, numbered from 1; any other value means none ("Custom"). */
inline constexpr std::array<Frame::StateInteger, 1> stateExtras { { { "selectedTarget", -1, 7, -1 } } };

inline constexpr Frame::StateRecordFormat stateFormat {
    .tag = "VelmoraState", .defaultWidth = 1600, .defaultHeight = 1000, .minWidth = 1080, .minHeight = 760, .extras = stateExtras
};

} // namespace Humquell
