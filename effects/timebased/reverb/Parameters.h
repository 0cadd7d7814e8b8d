/*
 * Defines the reverb's parameters, built-in presets and saved-state format as compile-time data.
 * The order of the parameter rows governs the rest: the index constants are looked up from it by
 * id and the snapshot takes its length from it. The preset table holds its own list of ids and
 * repeats the same order without "bypass", so a row added or moved has to be carried over to the
 * presets by hand.
 */
#pragma once

#include "frame/ParameterTable.h"
#include "frame/Presets.h"
#include "frame/StateRecord.h"

#include <array>
#include <string_view>

namespace Reverb
{

// A name's position is the parameter's value: Room is 0, Plate 1 and Hall 2. The presets' first
// column relies on this, so reordering the names would give "Vocal Plate" another character.
inline constexpr std::array<std::string_view, 3> characterNames { "Room", "Plate", "Hall" };

/** The parameters in layout order. */
inline constexpr std::array parameterTable {
    Frame::choiceParameter ("character", "Character", characterNames, 0),
    Frame::floatParameter ("predelay", "Pre-delay (ms)", 0.0f, 250.0f, 20.0f),
    Frame::floatParameter ("decay", "Decay (s)", 0.2f, 12.0f, 1.5f),
    Frame::floatParameter ("size", "Size (%)", 0.0f, 100.0f, 50.0f),
    Frame::floatParameter ("earlyLate", "Late Balance (%)", 0.0f, 100.0f, 60.0f),
    Frame::floatParameter ("damping", "Damping (%)", 0.0f, 100.0f, 50.0f),
    Frame::floatParameter ("highpass", "Wet HP (Hz)", 20.0f, 2000.0f, 150.0f),
    Frame::floatParameter ("lowpass", "Wet LP (Hz)", 1000.0f, 20000.0f, 12000.0f),
    Frame::floatParameter ("modulation", "Modulation (%)", 0.0f, 100.0f, 15.0f),
    Frame::floatParameter ("width", "Wet Width (%)", 0.0f, 150.0f, 100.0f),
    Frame::floatParameter ("duck", "Duck (%)", 0.0f, 100.0f, 0.0f),
    Frame::floatParameter ("mix", "Mix (%)", 0.0f, 100.0f, 15.0f),
    Frame::floatParameter ("outputDb", "Output (dB)", -24.0f, 12.0f, 0.0f),
    Frame::boolParameter ("bypass", "Bypass", false),
};

// A table that breaks the frame's rules stops the build here, before the lookups below depend on
// it.
static_assert (Frame::isWellFormed (parameterTable));

using ParameterSnapshot = Frame::Snapshot<parameterTable.size()>;

// Looked up by id at compile time, so these constants follow when a row moves; the id must be
// spelled as in the table.
inline constexpr int characterIndex = Frame::parameterIndex (parameterTable, "character");
// In milliseconds, while the decay is in seconds, so adding the two needs a division by 1000: 250
// is 0.25 s.
inline constexpr int predelayIndex = Frame::parameterIndex (parameterTable, "predelay");
inline constexpr int decayIndex = Frame::parameterIndex (parameterTable, "decay");
inline constexpr int sizeIndex = Frame::parameterIndex (parameterTable, "size");
inline constexpr int earlyLateIndex = Frame::parameterIndex (parameterTable, "earlyLate");
inline constexpr int dampingIndex = Frame::parameterIndex (parameterTable, "damping");
inline constexpr int highpassIndex = Frame::parameterIndex (parameterTable, "highpass");
inline constexpr int lowpassIndex = Frame::parameterIndex (parameterTable, "lowpass");
inline constexpr int modulationIndex = Frame::parameterIndex (parameterTable, "modulation");
inline constexpr int widthIndex = Frame::parameterIndex (parameterTable, "width");
inline constexpr int duckIndex = Frame::parameterIndex (parameterTable, "duck");
inline constexpr int mixIndex = Frame::parameterIndex (parameterTable, "mix");
inline constexpr int outputDbIndex = Frame::parameterIndex (parameterTable, "outputDb");
// The one parameter without a preset column. Because it is the last row, every preset column has
// the same index as its parameter, which a row inserted further up in only one of the tables would
// upset.
inline constexpr int bypassIndex = Frame::parameterIndex (parameterTable, "bypass");

/** The built-in presets: every parameter but "bypass", in layout order. */
inline constexpr Frame::PresetTable<13, 5> presetTable {
    { "character", "predelay", "decay", "size", "earlyLate", "damping", "highpass", "lowpass", "modulation", "width",
      "duck", "mix", "outputDb" },
    { {
        //                   char  pre    decay size   el     damp   hp      lp        mod    width   duck   mix     out
        { "Small Room",    { 0.0f, 20.0f, 1.5f, 50.0f, 60.0f, 50.0f, 150.0f, 12000.0f, 15.0f, 100.0f, 0.0f, 15.0f, 0.0f } },
        { "Vocal Plate",   { 1.0f, 35.0f, 2.2f, 60.0f, 85.0f, 40.0f, 150.0f, 12000.0f, 20.0f, 100.0f, 20.0f, 20.0f, 0.0f } },
        { "Warm Hall",     { 2.0f, 40.0f, 3.5f, 75.0f, 80.0f, 75.0f, 150.0f, 8500.0f, 25.0f, 100.0f, 0.0f, 22.0f, 0.0f } },
        { "Drum Ambience", { 0.0f, 5.0f, 0.5f, 20.0f, 35.0f, 65.0f, 200.0f, 10000.0f, 10.0f, 100.0f, 0.0f, 18.0f, 0.0f } },
        { "Send Reverb",   { 0.0f, 20.0f, 1.5f, 50.0f, 60.0f, 50.0f, 150.0f, 12000.0f, 15.0f, 100.0f, 0.0f, 100.0f, 0.0f } },
    } }
};

using PresetValues = std::array<float, presetTable.ids.size()>;

/** A preset's values in layout order; the first preset also stands for any index outside the list. */
constexpr PresetValues reverbPresetValues (int index) noexcept
{
    // The range is tested before the cast, so a negative index never becomes a huge unsigned one:
    // 4 gives "Send Reverb", while -1 and 5 give "Small Room".
    return presetTable.presets[index >= 1 && index < (int) presetTable.size() ? (size_t) index : 0].values;
}

inline constexpr std::array<Frame::StateInteger, 1> stateExtras { { { "preset", -1, 7, -1 } } };

// Designated initialisers have to keep the order in which the frame's struct declares its members.
inline constexpr Frame::StateRecordFormat stateFormat {
    .tag = "VelmoraState", .defaultWidth = 1600, .defaultHeight = 1000, .minWidth = 1100, .minHeight = 800, .extras = stateExtras
};

} // namespace Reverb
