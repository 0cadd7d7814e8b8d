/*
 * Defines Clipper's parameters once, at compile time, and derives from that table the snapshot
 * type, the index constants and the presets. Lookups go by id string, so an id changed in the
 * table has to change in its index constant, and in the preset columns where it appears, as well.
 * Preset values are positional: each row follows the column list above it.
 */
#pragma once

#include "frame/ParameterTable.h"
#include "frame/Presets.h"
#include "frame/StateRecord.h"

#include <array>
#include <string_view>

namespace Clipper
{

// The values double as positions in modeNames and are stored as floats in the presets (hard 0,
// soft 1), so the order here must stay in step with the names.
enum Mode { hard, soft };

inline constexpr std::array<std::string_view, 2> modeNames { "Hard", "Soft" };

/** The parameters in layout order. "outputDb" only attenuates; "ceilingDb" is a sample ceiling on
    the oversampled signal, not a true-peak ceiling. */
inline constexpr std::array parameterTable {
    Frame::choiceParameter ("mode", "Mode", modeNames, hard),
    Frame::floatParameter ("driveDb", "Drive (dB)", 0.0f, 24.0f, 0.0f),
    Frame::floatParameter ("ceilingDb", "Clip ceiling (not dBTP)", -24.0f, 0.0f, 0.0f),
    Frame::floatParameter ("softness", "Softness (%)", 0.0f, 100.0f, 50.0f),
    Frame::floatParameter ("mix", "Mix (%)", 0.0f, 100.0f, 100.0f),
    Frame::floatParameter ("outputDb", "Output (dB)", -24.0f, 0.0f, 0.0f),
    Frame::boolParameter ("delta", "Delta (driven minus clipped)", false),
    Frame::boolParameter ("bypass", "Bypass", false),
};

// A table that fails the check stops the build here, before anything indexes into it.
static_assert (Frame::isWellFormed (parameterTable));

using ParameterSnapshot = Frame::Snapshot<parameterTable.size()>;

// Derived from the table, so inserting or moving a row there shifts these positions without an
// edit here.
inline constexpr int modeIndex = Frame::parameterIndex (parameterTable, "mode");
inline constexpr int driveDbIndex = Frame::parameterIndex (parameterTable, "driveDb");
inline constexpr int ceilingDbIndex = Frame::parameterIndex (parameterTable, "ceilingDb");
inline constexpr int softnessIndex = Frame::parameterIndex (parameterTable, "softness");
inline constexpr int mixIndex = Frame::parameterIndex (parameterTable, "mix");
inline constexpr int outputDbIndex = Frame::parameterIndex (parameterTable, "outputDb");
inline constexpr int deltaIndex = Frame::parameterIndex (parameterTable, "delta");
inline constexpr int bypassIndex = Frame::parameterIndex (parameterTable, "bypass");

/** The built-in presets, written in column order; "delta" is always switched off and "bypass"
    never touched. Nothing remembers which one was loaded. */
inline constexpr Frame::PresetTable<7, 3> presetTable {
    { "mode", "driveDb", "ceilingDb", "softness", "mix", "outputDb", "delta" },
    { {
        { "Neutral Hard", { (float) hard, 0.0f, 0.0f, 50.0f, 100.0f, 0.0f, 0.0f } },
        { "Gentle Soft", { (float) soft, 3.0f, -1.0f, 50.0f, 100.0f, 0.0f, 0.0f } },
        { "Drum Peaks", { (float) hard, 4.0f, -1.0f, 50.0f, 100.0f, 0.0f, 0.0f } },
    } }
};

inline constexpr Frame::StateRecordFormat stateFormat {
    .tag = "VelmoraClipperState", .defaultWidth = 1600, .defaultHeight = 1000, .minWidth = 1000, .minHeight = 720
};

} // namespace Clipper
