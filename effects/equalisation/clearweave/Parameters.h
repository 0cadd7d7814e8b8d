/*
 * Describes the plug-in's fourteen parameters in one compile-time table and derives what the rest
 * of the code needs from it. A snapshot holds its values in table order, so one index reads both a
 * value and its range, and the index constants are found by identifier instead of being written as
 * numbers. The preset table names its own thirteen columns, and the state record adds the preset
 * last applied. Adding or moving a parameter therefore starts at the table and must be carried
 * into the preset columns.
 */
#pragma once

#include "frame/ParameterTable.h"
#include "frame/Presets.h"
#include "frame/StateRecord.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>

namespace Clearweave
{

// A choice parameter's value is the position of its name: 0 is Stereo and 1 is Mid-Side. Readers
// test for a value above 0.5, so swapping these two would reverse the mode.
inline constexpr std::array<std::string_view, 2> processingModeNames { "Stereo", "Mid-Side" };
// The order must match the Audition enum, which supplies the default below.
inline constexpr std::array<std::string_view, 3> auditionNames { "Off", "Removed", "Sidechain" };

// These values are positions in auditionNames. The editor compares the snapshot value with 1.0 and
// 2.0 directly, so renumbering must reach those tests too.
enum Audition
{
    auditionOff,
    auditionRemoved,
    auditionSidechain
};

/** The parameters in layout order; the floats carry their step and skew. */
inline constexpr std::array parameterTable {
    Frame::choiceParameter ("processingMode", "Processing Mode", processingModeNames, 1),
    Frame::floatParameter ("amount", "Amount (%)", 0.0f, 100.0f, 50.0f),
    Frame::floatParameter ("maxReductionDb", "Max Reduction (dB)", 0.0f, 12.0f, 0.0f),
    Frame::floatParameter ("sensitivity", "Sensitivity (%)", 0.0f, 100.0f, 50.0f),
    Frame::floatParameter ("sidechainTrimDb", "Sidechain Trim (dB)", -24.0f, 24.0f, 0.0f),
    Frame::floatParameter ("focusLowHz", "Focus Low (Hz)", 20.0f, 20000.0f, 20.0f, 1.0f, 0.25f),
    Frame::floatParameter ("focusHighHz", "Focus High (Hz)", 20.0f, 20000.0f, 20000.0f, 1.0f, 0.25f),
    Frame::floatParameter ("selectivity", "Selectivity (%)", 0.0f, 100.0f, 50.0f),
    Frame::floatParameter ("attackMs", "Attack (ms)", 1.0f, 200.0f, 10.0f, 0.0f, 0.5f),
    Frame::floatParameter ("releaseMs", "Release (ms)", 20.0f, 2000.0f, 150.0f, 0.0f, 0.5f),
    Frame::floatParameter ("mix", "Mix (%)", 0.0f, 100.0f, 100.0f),
    Frame::floatParameter ("outputDb", "Output (dB)", -24.0f, 12.0f, 0.0f),
    Frame::choiceParameter ("audition", "Audition", auditionNames, auditionOff),
    Frame::boolParameter ("bypass", "Global Bypass", false),
};

// A malformed table stops the build here, before its entries can be used at run time.
static_assert (Frame::isWellFormed (parameterTable));

// Fixes the snapshot's length at 14. The starting points cover 13 of these, so applying one leaves
// "bypass" as the user set it.
inline constexpr size_t numParameters = parameterTable.size();
using ParameterSnapshot = Frame::Snapshot<numParameters>;

// Each index is looked up at compile time, so inserting a row in the table moves these constants
// without an edit here. Only the identifier string ties a constant to its row; renaming a
// parameter means changing both.
inline constexpr int processingModeIndex = Frame::parameterIndex (parameterTable, "processingMode");
inline constexpr int amountIndex = Frame::parameterIndex (parameterTable, "amount");
inline constexpr int maxReductionDbIndex = Frame::parameterIndex (parameterTable, "maxReductionDb");
inline constexpr int sensitivityIndex = Frame::parameterIndex (parameterTable, "sensitivity");
inline constexpr int sidechainTrimDbIndex = Frame::parameterIndex (parameterTable, "sidechainTrimDb");
inline constexpr int focusLowHzIndex = Frame::parameterIndex (parameterTable, "focusLowHz");
inline constexpr int focusHighHzIndex = Frame::parameterIndex (parameterTable, "focusHighHz");
inline constexpr int selectivityIndex = Frame::parameterIndex (parameterTable, "selectivity");
inline constexpr int attackMsIndex = Frame::parameterIndex (parameterTable, "attackMs");
inline constexpr int releaseMsIndex = Frame::parameterIndex (parameterTable, "releaseMs");
inline constexpr int mixIndex = Frame::parameterIndex (parameterTable, "mix");
inline constexpr int outputDbIndex = Frame::parameterIndex (parameterTable, "outputDb");
inline constexpr int auditionIndex = Frame::parameterIndex (parameterTable, "audition");
inline constexpr int bypassIndex = Frame::parameterIndex (parameterTable, "bypass");

/** The engine's view of one snapshot value: a non-finite value reads as the parameter's default,
    then the value is limited to the parameter's range. */
inline float clampParameter (const ParameterSnapshot& snapshot, size_t index) noexcept
{
    // With "amount", a value of 130 reads as 100, and NaN reads as the default 50.
    return parameterTable[index].clampValue (snapshot[index], parameterTable[index].defaultValue);
}

/** The starting points: every parameter but "bypass", in layout order; each starts from the
    defaults, so every one sets "audition" to Off. */
inline constexpr Frame::PresetTable<13, 5> startingPoints {
    { "processingMode", "amount", "maxReductionDb", "sensitivity", "sidechainTrimDb", "focusLowHz", "focusHighHz",
      "selectivity", "attackMs", "releaseMs", "mix", "outputDb", "audition" },
    { {
        //                        mode  amount max   sens   trim  low     high      sel    att    rel     mix     out   aud
        { "Neutral",            { 1.0f, 50.0f, 0.0f, 50.0f, 0.0f, 20.0f,  20000.0f, 50.0f, 10.0f, 150.0f, 100.0f, 0.0f, 0.0f } },
        { "Vocal Space",        { 1.0f, 60.0f, 4.0f, 50.0f, 0.0f, 300.0f, 8000.0f,  50.0f, 10.0f, 180.0f, 100.0f, 0.0f, 0.0f } },
        { "Kick Through Bass",  { 0.0f, 75.0f, 4.0f, 50.0f, 0.0f, 40.0f,  180.0f,   50.0f, 5.0f,  120.0f, 100.0f, 0.0f, 0.0f } },
        { "Lead Over Rhythm",   { 0.0f, 50.0f, 3.0f, 50.0f, 0.0f, 800.0f, 5000.0f,  50.0f, 15.0f, 200.0f, 100.0f, 0.0f, 0.0f } },
        { "Gentle Bus Space",   { 0.0f, 35.0f, 2.0f, 50.0f, 0.0f, 150.0f, 10000.0f, 50.0f, 25.0f, 250.0f, 100.0f, 0.0f, 0.0f } },
    } }
};

/** The starting point last applied: -1 none ("Custom"), else its index. */
inline constexpr std::array<Frame::StateInteger, 1> stateExtras { { { "selectedTarget", -1, 4, -1 } } };

// The one extra, "selectedTarget", is limited to -1 to 4, which fits exactly five starting points
// plus "Custom". A sixth starting point needs that upper limit raised to 5.
inline constexpr Frame::StateRecordFormat stateFormat {
    .tag = "ClearweaveState", .defaultWidth = 1600, .defaultHeight = 1000, .minWidth = 1080, .minHeight = 760, .extras = stateExtras
};

} // namespace Clearweave
