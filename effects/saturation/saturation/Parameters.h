/*
 * Defines the effect's parameters, built-in presets and saved-state format as compile-time tables
 * that the processor, engine and editor read. The order of entries in the parameter table fixes
 * where each value sits in a ParameterSnapshot, and the index constants find those positions by
 * looking up the text id. Presets name their targets by id as well, so changing an id means
 * changing the table, the index lookup, the preset list and the editor's widgets together.
 */
#pragma once

#include "frame/ParameterTable.h"
#include "frame/Presets.h"
#include "frame/StateRecord.h"

#include <array>
#include <string_view>

namespace Saturation
{

enum Style { tape, tube, transformer, transistor };
inline constexpr int numStyles = 4;

// Same rule as for Style: the engine's emphasis tables and filter states are indexed by these
// values too.
enum Focus { flat, low, high };
inline constexpr int numFocusVariants = 3;

inline constexpr float maxDriveDb = 30.0f;
inline constexpr float minOutputDb = -24.0f;
inline constexpr float maxOutputDb = 12.0f;

inline constexpr std::array<std::string_view, numStyles> styleNames { "Tape", "Tube", "Transformer", "Transistor" };
inline constexpr std::array<std::string_view, numFocusVariants> focusNames { "Flat", "Low", "High" };

/** The parameters in layout order. */
inline constexpr std::array parameterTable {
    Frame::choiceParameter ("style", "Style", styleNames, tape),
    Frame::floatParameter ("driveDb", "Drive (dB)", 0.0f, maxDriveDb, 0.0f),
    Frame::floatParameter ("tone", "Tone (%)", 0.0f, 100.0f, 50.0f),
    Frame::choiceParameter ("focus", "Focus", focusNames, flat),
    Frame::floatParameter ("mix", "Mix (%)", 0.0f, 100.0f, 100.0f),
    Frame::floatParameter ("outputDb", "Output (dB)", minOutputDb, maxOutputDb, 0.0f),
    Frame::boolParameter ("compensation", "Drive Compensation", true),
    Frame::boolParameter ("delta", "Delta", false),
    Frame::boolParameter ("bypass", "Bypass", false),
};

static_assert (Frame::isWellFormed (parameterTable));

using ParameterSnapshot = Frame::Snapshot<parameterTable.size()>;

inline constexpr int styleIndex = Frame::parameterIndex (parameterTable, "style");
inline constexpr int driveDbIndex = Frame::parameterIndex (parameterTable, "driveDb");
inline constexpr int toneIndex = Frame::parameterIndex (parameterTable, "tone");
inline constexpr int focusIndex = Frame::parameterIndex (parameterTable, "focus");
inline constexpr int mixIndex = Frame::parameterIndex (parameterTable, "mix");
inline constexpr int outputDbIndex = Frame::parameterIndex (parameterTable, "outputDb");
inline constexpr int compensationIndex = Frame::parameterIndex (parameterTable, "compensation");
inline constexpr int deltaIndex = Frame::parameterIndex (parameterTable, "delta");
inline constexpr int bypassIndex = Frame::parameterIndex (parameterTable, "bypass");

/** A built-in preset picks a style and a drive; everything else takes the neutral setting. */
constexpr Frame::Preset<8> stylePreset (std::string_view name, Style style, float driveDb) noexcept
{
    // The values are positional and must follow the id list in presetTable. "Warm Tape" becomes 0,
    // 6, 50, 0, 100, 0, 1, 0: a tone of 50 gives no tilt, and the last 0 switches Delta off when a
    // preset is loaded.
    return { name, { (float) style, driveDb, 50.0f, (float) flat, 100.0f, 0.0f, 1.0f, 0.0f } };
}

/** The built-in presets; "bypass" is never among what they write. */
inline constexpr Frame::PresetTable<8, 5> presetTable {
    { "style", "driveDb", "tone", "focus", "mix", "outputDb", "compensation", "delta" },
    { {
        stylePreset ("Neutral", tape, 0.0f),
        stylePreset ("Warm Tape", tape, 6.0f),
        stylePreset ("Tube Body", tube, 8.0f),
        stylePreset ("Transformer Edge", transformer, 6.0f),
        stylePreset ("Transistor Crunch", transistor, 12.0f),
    } }
};

inline constexpr std::array<Frame::StateInteger, 1> stateExtras { { { "preset", -1, 7, -1 } } };

inline constexpr Frame::StateRecordFormat stateFormat {
    .tag = "VelmoraState", .defaultWidth = 1600, .defaultHeight = 1000, .minWidth = 1000, .minHeight = 720, .extras = stateExtras
};

} // namespace Saturation
