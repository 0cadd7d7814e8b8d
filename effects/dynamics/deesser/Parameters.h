/*
 * Fixes the De-Esser's parameters, starting presets and saved-state format at compile time.
 * parameterTable is the root of it: the snapshot takes its size from the table, and the index
 * constants are looked up in it by identifier, so a row can move without renumbering them by hand.
 * The engine reads snapshots through those indices, and choices and switches arrive there as
 * floats that it compares with 0.5 or turns into a choice.
 */
#pragma once

#include "frame/ParameterTable.h"
#include "frame/Presets.h"
#include "frame/StateRecord.h"

#include <array>
#include <string_view>

namespace DeEsser
{

// The order carries meaning: the engine treats a mode value below 0.5 as split, so split has to
// stay 0.
enum Mode { split, wideband };
// These values also index the weights of the engine's three-way audition fade, so they have to run
// from 0 without gaps.
enum Audition { auditionOff, auditionListen, auditionDelta };

// Listed in the order of Mode, because a choice's value is its position here.
inline constexpr std::array<std::string_view, 2> modeNames { "Split", "Wideband" };
// Listed in the order of Audition, for the same reason.
inline constexpr std::array<std::string_view, 3> auditionNames { "Off", "Listen", "Delta" };

/** The parameters in layout order. The band edges are independent: either may be the lower one. */
inline constexpr std::array parameterTable {
    Frame::floatParameter ("bandLowHz", "Band Low (Hz)", 1000.0f, 18000.0f, 4000.0f, 1.0f),
    Frame::floatParameter ("bandHighHz", "Band High (Hz)", 1000.0f, 18000.0f, 10000.0f, 1.0f),
    Frame::floatParameter ("thresholdDb", "Threshold (dBFS)", -60.0f, 0.0f, -24.0f),
    Frame::floatParameter ("ratio", "Ratio", 1.0f, 12.0f, 4.0f),
    Frame::floatParameter ("rangeDb", "Range (dB)", 0.0f, 18.0f, 6.0f),
    Frame::floatParameter ("attackMs", "Attack (ms)", 0.1f, 30.0f, 1.0f),
    Frame::floatParameter ("releaseMs", "Release (ms)", 10.0f, 500.0f, 80.0f),
    Frame::choiceParameter ("mode", "Mode", modeNames, split),
    Frame::choiceParameter ("audition", "Audition", auditionNames, auditionOff),
    Frame::floatParameter ("outputDb", "Output (dB)", -12.0f, 12.0f, 0.0f),
    Frame::boolParameter ("bypass", "Bypass", false),
};

// A malformed table stops the build here instead of misbehaving in a running plug-in.
static_assert (Frame::isWellFormed (parameterTable));

// Eleven at present; a new row in the table enlarges every snapshot with it.
inline constexpr size_t numParameters = parameterTable.size();
using ParameterSnapshot = Frame::Snapshot<numParameters>;

// The indices are positions in parameterTable, here 0, and serve both the table and a snapshot.
// Renaming an identifier in the table means changing its lookup here as well.
inline constexpr int bandLowHzIndex = Frame::parameterIndex (parameterTable, "bandLowHz");
inline constexpr int bandHighHzIndex = Frame::parameterIndex (parameterTable, "bandHighHz");
inline constexpr int thresholdDbIndex = Frame::parameterIndex (parameterTable, "thresholdDb");
inline constexpr int ratioIndex = Frame::parameterIndex (parameterTable, "ratio");
inline constexpr int rangeDbIndex = Frame::parameterIndex (parameterTable, "rangeDb");
inline constexpr int attackMsIndex = Frame::parameterIndex (parameterTable, "attackMs");
inline constexpr int releaseMsIndex = Frame::parameterIndex (parameterTable, "releaseMs");
inline constexpr int modeIndex = Frame::parameterIndex (parameterTable, "mode");
inline constexpr int auditionIndex = Frame::parameterIndex (parameterTable, "audition");
// The snapshot holds this in dB; the engine converts it to a linear gain.
inline constexpr int outputDbIndex = Frame::parameterIndex (parameterTable, "outputDb");
// The plug-in's own switch; the engine combines it with the host's bypass.
inline constexpr int bypassIndex = Frame::parameterIndex (parameterTable, "bypass");

/** The starting presets, applied from the editor in this order of parameters; none touches
    "bypass" and each switches the audition off. "Neutral" reduces nothing (range 0). */
inline constexpr Frame::PresetTable<10, 4> startingPresets {
    { "bandLowHz", "bandHighHz", "thresholdDb", "ratio", "rangeDb", "attackMs", "releaseMs", "mode", "audition", "outputDb" },
    { {
        //                     low      high      thr     ratio range attack release mode audition out
        { "Neutral",        { 4000.0f, 10000.0f, -24.0f, 4.0f, 0.0f, 1.0f, 80.0f, 0.0f, 0.0f, 0.0f } },
        { "Soft Vocal",     { 4000.0f, 10000.0f, -24.0f, 4.0f, 4.0f, 1.0f, 80.0f, 0.0f, 0.0f, 0.0f } },
        { "Firm Vocal",     { 4000.0f, 10000.0f, -24.0f, 4.0f, 8.0f, 1.0f, 80.0f, 0.0f, 0.0f, 0.0f } },
        { "Cymbal Control", { 6000.0f, 14000.0f, -24.0f, 4.0f, 3.0f, 1.0f, 80.0f, 0.0f, 0.0f, 0.0f } },
    } }
};

/** The starting preset last applied, numbered from 1; any other value means none ("Custom"). */
inline constexpr std::array<Frame::StateInteger, 1> stateExtras { { { "selectedTarget", -1, 7, -1 } } };

inline constexpr Frame::StateRecordFormat stateFormat {
    .tag = "VelmoraState", .defaultWidth = 1600, .defaultHeight = 1000, .minWidth = 1000, .minHeight = 720, .extras = stateExtras
};

} // namespace DeEsser
