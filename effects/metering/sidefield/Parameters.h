#pragma once

#include "frame/ParameterTable.h"
#include "frame/Presets.h"
#include "frame/StateRecord.h"

#include <array>
#include <string_view>

namespace Sidefield
{

/** What the output carries: the processed stereo pair or one part of it on both sides. */
inline constexpr std::array<std::string_view, 6> monitorNames { "Stereo", "Mono", "Mid", "Side", "Left", "Right" };

enum MonitorMode
{
    monitorStereo,
    monitorMono,
    monitorMid,
    monitorSide,
    monitorLeft,
    monitorRight,
    numMonitorModes
};

inline constexpr float minMonoBelowHz = 30.0f;
inline constexpr float maxMonoBelowHz = 500.0f;

/** The parameters in layout order; all floats are continuous with one decimal. */
inline constexpr std::array parameterTable {
    Frame::floatParameter ("width", "Width (%)", 0.0f, 200.0f, 100.0f),
    Frame::boolParameter ("lowMono", "Low Mono", false),
    Frame::floatParameter ("monoBelow", "Mono Below (Hz)", minMonoBelowHz, maxMonoBelowHz, 120.0f),
    Frame::floatParameter ("balance", "Balance (L/R)", -100.0f, 100.0f, 0.0f),
    Frame::floatParameter ("outputDb", "Output (dB)", -24.0f, 12.0f, 0.0f),
    Frame::choiceParameter ("monitor", "Monitor", monitorNames, monitorStereo),
    Frame::boolParameter ("bypass", "Bypass", false),
};

static_assert (Frame::isWellFormed (parameterTable));

using ParameterSnapshot = Frame::Snapshot<parameterTable.size()>;

inline constexpr int widthIndex = Frame::parameterIndex (parameterTable, "width");
inline constexpr int lowMonoIndex = Frame::parameterIndex (parameterTable, "lowMono");
inline constexpr int monoBelowIndex = Frame::parameterIndex (parameterTable, "monoBelow");
inline constexpr int balanceIndex = Frame::parameterIndex (parameterTable, "balance");
inline constexpr int outputDbIndex = Frame::parameterIndex (parameterTable, "outputDb");
inline constexpr int monitorIndex = Frame::parameterIndex (parameterTable, "monitor");
inline constexpr int bypassIndex = Frame::parameterIndex (parameterTable, "bypass");

/** The built-in presets, written in this order; each leaves balance centred, the output at
    0 dB and the monitor on Stereo, and none touches "bypass". */
inline constexpr Frame::PresetTable<6, 4> presetTable {
    { "width", "lowMono", "monoBelow", "balance", "outputDb", "monitor" },
    { {
        //                  width   low   below   bal   out   monitor
        { "Neutral",     { 100.0f, 0.0f, 120.0f, 0.0f, 0.0f, 0.0f } },
        { "Mono Bottom", { 100.0f, 1.0f, 120.0f, 0.0f, 0.0f, 0.0f } },
        { "Narrow",      { 70.0f,  0.0f, 120.0f, 0.0f, 0.0f, 0.0f } },
        { "Wide",        { 125.0f, 0.0f, 120.0f, 0.0f, 0.0f, 0.0f } },
    } }
};

/** "selectedTarget" is kept for the suite's shared record and otherwise unused here. */
inline constexpr std::array<Frame::StateInteger, 1> stateExtras { { { "selectedTarget", -1, 7, -1 } } };

inline constexpr Frame::StateRecordFormat stateFormat {
    .tag = "VelmoraState", .defaultWidth = 1600, .defaultHeight = 1000, .minWidth = 1000, .minHeight = 720, .extras = stateExtras
};

} // namespace Sidefield
