#pragma once

#include "frame/ParameterTable.h"
#include "frame/StateRecord.h"

#include <array>
#include <string_view>

namespace Bandwright
{

/** Band slots; a slot keeps its number (and its parameters' identifiers) for life. */
inline constexpr int numSlots = 20;

inline constexpr std::array<std::string_view, 5> shapeNames { "Low Cut", "Low Shelf", "Bell", "High Shelf", "High Cut" };
inline constexpr std::array<std::string_view, 5> slopeNames { "6", "12", "18", "24", "30" };
inline constexpr std::array<std::string_view, 5> scopeNames { "Global", "Mid", "Side", "Left", "Right" };
inline constexpr std::array<std::string_view, 2> modeNames { "Compression", "Upward expansion" };
inline constexpr std::array<std::string_view, 3> typeNames { "Tape", "Tube", "Transistor" };

/** Shapes by their choice index. */
enum Shape : int
{
    lowCut = 0,
    lowShelf = 1,
    bell = 2,
    highShelf = 3,
    highCut = 4
};

/** Scopes by their choice index. */
enum Scope : int
{
    global = 0,
    mid = 1,
    side = 2,
    left = 3,
    right = 4
};

constexpr bool isCut (int shape) noexcept { return shape == lowCut || shape == highCut; }

/** The parameters of one slot, in layout order; the host sees them as "band" + N + "_" + id,
    named "Band " + N + " " + name. */
inline constexpr std::array bandTable = [] {
    auto q = Frame::centredParameter ("q", "Q", 0.1f, 20.0f, 1.0f, 1.0f);
    q.decimals = 2;
    auto ratio = Frame::centredParameter ("ratio", "Ratio (x:1)", 1.0f, 20.0f, 2.0f, 4.0f);
    ratio.decimals = 2;

    return std::array {
        Frame::boolParameter ("active", "Exists", false),
        Frame::boolParameter ("bypass", "Bypass", false),
        Frame::choiceParameter ("shape", "Shape", shapeNames, bell),
        Frame::centredParameter ("frequency", "Frequency (Hz)", 20.0f, 20000.0f, 1000.0f, 1000.0f),
        Frame::centredParameter ("gain", "Gain (dB)", -30.0f, 30.0f, 0.0f, 0.0f),
        q,
        Frame::choiceParameter ("slope", "Slope (dB/oct)", slopeNames, 1),
        Frame::choiceParameter ("scope", "Scope", scopeNames, global),
        Frame::boolParameter ("dynamics", "Dynamic", false),
        Frame::choiceParameter ("mode", "Dynamic mode", modeNames, 0),
        Frame::centredParameter ("threshold", "Threshold (dBFS)", -60.0f, 0.0f, -24.0f, 0.0f),
        ratio,
        Frame::centredParameter ("attack", "Attack (ms)", 0.1f, 200.0f, 10.0f, 10.0f),
        Frame::centredParameter ("release", "Release (ms)", 5.0f, 3000.0f, 150.0f, 150.0f),
        Frame::boolParameter ("saturation", "Saturation", false),
        Frame::choiceParameter ("type", "Saturation type", typeNames, 0),
        Frame::centredParameter ("drive", "Drive (dB)", 0.0f, 24.0f, 0.0f, 0.0f),
    };
}();

static_assert (Frame::isWellFormed (bandTable));

/** A slot's parameters by their row in bandTable. */
enum class BandRow : int
{
    active, bypass, shape, frequency, gain, q, slope, scope, dynamics, mode,
    threshold, ratio, attack, release, saturation, type, drive
};

inline constexpr int rowsPerSlot = (int) bandTable.size();
static_assert (rowsPerSlot == 17 && (int) BandRow::drive == rowsPerSlot - 1);
static_assert (Frame::parameterIndex (bandTable, "threshold") == (int) BandRow::threshold);
static_assert (Frame::parameterIndex (bandTable, "type") == (int) BandRow::type);

/** The parameter before the slots. */
inline constexpr Frame::ParameterSpec globalBypassRow = Frame::boolParameter ("globalBypass", "Global bypass", false);

/** "globalBypass", then every slot's rows: 341 parameters. */
inline constexpr int numParameters = 1 + numSlots * rowsPerSlot;
inline constexpr int globalBypassIndex = 0;

using ParameterSnapshot = Frame::Snapshot<(size_t) numParameters>;

/** The layout index of a slot's (0-based) parameter. */
constexpr size_t parameterIndex (int slot, BandRow row) noexcept
{
    return (size_t) (1 + slot * rowsPerSlot + (int) row);
}

/** A slot's parameter identifier: "band" + (slot + 1) + "_" + the row's id. */
inline juce::String bandParameterId (int slot, BandRow row)
{
    const auto id = bandTable[(size_t) row].id;
    return "band" + juce::String (slot + 1) + "_" + juce::String (id.data(), id.size());
}

/** The host layout: "globalBypass", then one group per slot ("band1" .. "band20"). */
juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

inline constexpr auto viewExtras = Frame::graphViewExtras (4, -1, numSlots - 1, -1);

/** "BandwrightState": schemaVersion 1, editor 960..2400 x 800..1500, graphZoom 0..4 and
    selectedBand -1..19; parameters a state lacks load at their defaults. */
inline constexpr Frame::StateRecordFormat stateFormat = Frame::graphEditorStateFormat ("BandwrightState", 960, viewExtras);

} // namespace Bandwright
