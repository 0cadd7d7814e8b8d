/*
 * Declares the parameters, presets and saved-state layout of an effect with separate attack and
 * sustain amounts, all as compile-time constants. The parameter table is the source for the rest:
 * the snapshot takes its size from it, and the index constants find their rows by identifier.
 * Presets name their parameters by the same identifiers, so renaming one means changing the table,
 * its index lookup and the preset header together.
 */
#pragma once

#include "frame/ParameterTable.h"
#include "frame/Presets.h"
#include "frame/StateRecord.h"

#include <array>
#include <string_view>

namespace Punchcraft
{

// The enumerators count from 0 and serve as the stored choice value, so focusBand is 3. The
// presets write 0.0 for this parameter, which is focusFull.
enum Focus { focusFull, focusLow, focusHigh, focusBand };

// Entries stand in the order of the Focus enumerators, since a choice is a position in this list.
// Inserting a name in the middle would shift the meaning of the later values unless the enum
// changes with it.
inline constexpr std::array<std::string_view, 4> focusNames { "Full", "Low", "High", "Band" };

/** The parameters in layout order. The focus edges are independent; "Band" takes them in either order. */
inline constexpr std::array parameterTable {
    Frame::floatParameter ("attackAmount", "Attack Amount (%)", -100.0f, 100.0f, 0.0f),
    Frame::floatParameter ("sustainAmount", "Sustain Amount (%)", -100.0f, 100.0f, 0.0f),
    Frame::floatParameter ("attackMs", "Attack Time (ms)", 1.0f, 100.0f, 15.0f),
    Frame::floatParameter ("sustainMs", "Sustain Time (ms)", 20.0f, 1500.0f, 200.0f),
    Frame::choiceParameter ("focus", "Focus", focusNames, focusFull),
    Frame::floatParameter ("focusLowHz", "Focus Low (Hz)", 20.0f, 20000.0f, 150.0f, 1.0f),
    Frame::floatParameter ("focusHighHz", "Focus High (Hz)", 20.0f, 20000.0f, 5000.0f, 1.0f),
    Frame::floatParameter ("rangeDb", "Range (dB)", 0.0f, 12.0f, 6.0f),
    Frame::floatParameter ("mix", "Mix (%)", 0.0f, 100.0f, 100.0f),
    Frame::floatParameter ("outputDb", "Output (dB)", -24.0f, 12.0f, 0.0f),
    Frame::boolParameter ("delta", "Delta", false),
    Frame::boolParameter ("bypass", "Bypass", false),
};

// Checked while compiling, so a table that breaks the frame's rules stops the build.
static_assert (Frame::isWellFormed (parameterTable));

// Twelve at present. A new row enlarges the snapshot by itself, but the preset table states its
// own width of 11 and needs a matching column if presets are to set the new parameter.
inline constexpr size_t numParameters = parameterTable.size();
using ParameterSnapshot = Frame::Snapshot<numParameters>;

// The lookup runs at compile time by identifier, so moving a row in the table moves its index
// along. Code that reads a snapshot should use these constants instead of literal positions.
inline constexpr int attackAmountIndex = Frame::parameterIndex (parameterTable, "attackAmount");
inline constexpr int sustainAmountIndex = Frame::parameterIndex (parameterTable, "sustainAmount");
inline constexpr int attackMsIndex = Frame::parameterIndex (parameterTable, "attackMs");
inline constexpr int sustainMsIndex = Frame::parameterIndex (parameterTable, "sustainMs");
inline constexpr int focusIndex = Frame::parameterIndex (parameterTable, "focus");
// Neither edge is guaranteed to be the lower one: both range from 20 to 20000 Hz, so a reader of
// the two values has to cope with 5000 here and 150 in the other.
inline constexpr int focusLowHzIndex = Frame::parameterIndex (parameterTable, "focusLowHz");
inline constexpr int focusHighHzIndex = Frame::parameterIndex (parameterTable, "focusHighHz");
inline constexpr int rangeDbIndex = Frame::parameterIndex (parameterTable, "rangeDb");
inline constexpr int mixIndex = Frame::parameterIndex (parameterTable, "mix");
inline constexpr int outputDbIndex = Frame::parameterIndex (parameterTable, "outputDb");
inline constexpr int deltaIndex = Frame::parameterIndex (parameterTable, "delta");
// The one parameter that the presets leave out, so applying a preset keeps the current bypass
// setting.
inline constexpr int bypassIndex = Frame::parameterIndex (parameterTable, "bypass");

/** The starting presets: every parameter but "bypass", so each turns "delta" off. */
inline constexpr Frame::PresetTable<11, 4> startingPresets {
    { "attackAmount", "sustainAmount", "attackMs", "sustainMs", "focus", "focusLowHz", "focusHighHz", "rangeDb", "mix", "outputDb", "delta" },
    { {
        //                   attack  sustain  atkMs  susMs   focus low     high     range mix     out   delta
        { "Neutral",      { 0.0f,   0.0f,    15.0f, 200.0f, 0.0f, 150.0f, 5000.0f, 6.0f, 100.0f, 0.0f, 0.0f } },
        { "Drum Punch",   { 25.0f,  -15.0f,  15.0f, 200.0f, 0.0f, 150.0f, 5000.0f, 6.0f, 100.0f, 0.0f, 0.0f } },
        { "Softer Pick",  { -25.0f, 0.0f,    15.0f, 200.0f, 0.0f, 150.0f, 5000.0f, 6.0f, 100.0f, 0.0f, 0.0f } },
        { "Room Control", { 0.0f,   -25.0f,  15.0f, 200.0f, 0.0f, 150.0f, 5000.0f, 6.0f, 100.0f, 0.0f, 0.0f } },
    } }
};

/** The starting preset last applied, numbered from 1; any other value means none ("Custom"). */
inline constexpr std::array<Frame::StateInteger, 1> stateExtras { { { "selectedTarget", -1, 7, -1 } } };

// The default size has to stay at or above the minimum, as 1600 x 1000 does against 1080 x 760.
// The extras member takes stateExtras, which therefore has to be declared before this.
inline constexpr Frame::StateRecordFormat stateFormat {
    .tag = "VelmoraState", .defaultWidth = 1600, .defaultHeight = 1000, .minWidth = 1080, .minHeight = 760, .extras = stateExtras
};

} // namespace Punchcraft
