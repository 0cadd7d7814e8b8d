/*
 * Defines the host parameters in one table and derives the snapshot size and the parameter indices
 * from it at compile time. The engine and the processor read snapshots through those indices. The
 * two reference selections are kept outside the table, as extra integers in the saved state.
 */
#pragma once

#include "frame/ParameterTable.h"
#include "frame/StateRecord.h"

#include <array>
#include <string_view>

namespace Gaugeview
{

/** The monitor matrices, in the order of the "monitor" choice. */
enum MonitorMode
{
    // The values index the engine's weights and matrix pairs as well as monitorChoices, so a
    // reordering must be made in all three.
    monitorStereo,
    monitorMono,
    monitorMid,
    monitorSide,
    monitorLeft,
    monitorRight,
    monitorBand,
    // Also the slot of the dim/mute level, which follows the matrix weights.
    numMonitorModes
};

inline constexpr std::array<std::string_view, numMonitorModes> monitorChoices { "Stereo", "Mono", "Mid", "Side", "Left", "Right", "Band" };
inline constexpr std::array<std::string_view, 3> measurementChoices { "Manual", "Follow transport", "Single pass" };

// Both edges share this range and may cross; the engine sorts them.
inline constexpr float minListenHz = 20.0f;
inline constexpr float maxListenHz = 20000.0f;
// The point targets of -23, -18 and -14 LUFS lie inside this range.
inline constexpr float minReference = -30.0f;
inline constexpr float maxReference = -9.0f;

/** The monitoring controls, the loudness reference and the measurement mode, in layout order. */
inline constexpr std::array parameterTable {
    Frame::choiceParameter ("monitor", "Monitor", monitorChoices, monitorStereo),
    Frame::floatParameter ("listenLow", "Listen Low (Hz)", minListenHz, maxListenHz, 200.0f),
    Frame::floatParameter ("listenHigh", "Listen High (Hz)", minListenHz, maxListenHz, 4000.0f),
    Frame::boolParameter ("dim", "Dim -20dB", false),
    Frame::boolParameter ("mute", "Mute", false),
    Frame::floatParameter ("reference", "Loudness reference (LUFS)", minReference, maxReference, -23.0f),
    Frame::boolParameter ("peakHold", "Peak hold", true),
    Frame::choiceParameter ("measurementMode", "Measurement", measurementChoices, 0),
    Frame::boolParameter ("bypass", "Bypass monitor", false),
};

static_assert (Frame::isWellFormed (parameterTable));

using ParameterSnapshot = Frame::Snapshot<parameterTable.size()>;

// Looked up by identifier, so moving a row in the table does not misdirect the snapshot reads.
inline constexpr int monitorIndex = Frame::parameterIndex (parameterTable, "monitor");
inline constexpr int listenLowIndex = Frame::parameterIndex (parameterTable, "listenLow");
inline constexpr int listenHighIndex = Frame::parameterIndex (parameterTable, "listenHigh");
inline constexpr int dimIndex = Frame::parameterIndex (parameterTable, "dim");
inline constexpr int muteIndex = Frame::parameterIndex (parameterTable, "mute");
inline constexpr int referenceIndex = Frame::parameterIndex (parameterTable, "reference");
inline constexpr int peakHoldIndex = Frame::parameterIndex (parameterTable, "peakHold");
inline constexpr int measurementModeIndex = Frame::parameterIndex (parameterTable, "measurementMode");
inline constexpr int bypassIndex = Frame::parameterIndex (parameterTable, "bypass");

// 0 is off, 1 to 3 are the fixed entries and 4 to 15 the twelve genres; a new genre row needs a
// higher limit.
inline constexpr int maxReferenceSelection = 15;

inline constexpr std::array<Frame::StateInteger, 2> stateExtras { {
    { "spectrumReference", 0, maxReferenceSelection, 0 },
    { "targetProfile", 0, maxReferenceSelection, 0 },
} };

// The minimum size repeats MeterEditor::minWidth and minHeight, so change them together.
inline constexpr Frame::StateRecordFormat stateFormat {
    .tag = "VelmoraGaugeviewState", .defaultWidth = 1600, .defaultHeight = 1000, .minWidth = 1080, .minHeight = 800,
    .extras = stateExtras
};

} // namespace Gaugeview
