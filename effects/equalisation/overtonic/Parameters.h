#pragma once

#include "frame/ParameterTable.h"
#include "frame/StateRecord.h"

#include <array>
#include <string_view>

namespace Overtonic
{

/** The ten bands: undertones, the fundamental and its harmonics, each at a fixed multiple of the
    tracked fundamental. Their names prefix the bands' parameter identifiers. */
inline constexpr int numBands = 10;
inline constexpr std::array<std::string_view, numBands> bandNames { "S2", "S1", "F", "H2", "H3", "H4", "H5", "H6", "H7", "H8" };
inline constexpr std::array<double, numBands> bandMultiples { 0.5, 2.0 / 3.0, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0 };
inline constexpr int fundamentalBand = 2;

inline constexpr std::array<std::string_view, 2> detectorSourceNames { "Main", "Sidechain" };

/** The parameters of one band, in layout order; the host sees them as the band's name + "_" + id,
    named the band's name + " " + name. */
inline constexpr std::array bandTable = [] {
    const auto stepped = [] (Frame::ParameterSpec row) {
        row.step = 0.01f;
        row.decimals = 2;
        return row;
    };

    return std::array {
        stepped (Frame::centredParameter ("gain", "Gain (dB)", -32.0f, 32.0f, 0.0f, 0.0f)),
        stepped (Frame::centredParameter ("q", "Q", 0.1f, 20.0f, 1.0f, 1.0f)),
        stepped (Frame::floatParameter ("threshold", "Threshold (dBFS)", -60.0f, 0.0f, -24.0f)),
        stepped (Frame::centredParameter ("ratio", "Ratio", 1.0f, 20.0f, 2.0f, 4.0f)),
        stepped (Frame::centredParameter ("attack", "Attack (ms)", 0.1f, 200.0f, 10.0f, 10.0f)),
        stepped (Frame::centredParameter ("release", "Release (ms)", 10.0f, 2000.0f, 150.0f, 150.0f)),
        Frame::boolParameter ("bypass", "bypass", false),
        Frame::boolParameter ("solo", "solo", false),
        Frame::boolParameter ("dynamics", "dynamics", false),
    };
}();

static_assert (Frame::isWellFormed (bandTable));

/** A band's parameters by their row in bandTable. */
enum class BandRow : int
{
    gain, q, threshold, ratio, attack, release, bypass, solo, dynamics
};

inline constexpr int rowsPerBand = (int) bandTable.size();
static_assert (rowsPerBand == 9 && (int) BandRow::dynamics == rowsPerBand - 1);
static_assert (Frame::parameterIndex (bandTable, "release") == (int) BandRow::release);
static_assert (Frame::parameterIndex (bandTable, "solo") == (int) BandRow::solo);

/** The three parameters before the bands. */
inline constexpr std::array globalTable {
    Frame::boolParameter ("globalBypass", "Global bypass", false),
    Frame::choiceParameter ("detectorSource", "Detector source", detectorSourceNames, 0),
    [] {
        auto row = Frame::floatParameter ("sensibility", "Sensibility", 0.0f, 100.0f, 65.0f, 0.1f);
        row.decimals = 1;
        return row;
    }(),
};

static_assert (Frame::isWellFormed (globalTable));

inline constexpr int globalBypassIndex = Frame::parameterIndex (globalTable, "globalBypass");
inline constexpr int detectorSourceIndex = Frame::parameterIndex (globalTable, "detectorSource");
inline constexpr int sensibilityIndex = Frame::parameterIndex (globalTable, "sensibility");

/** The globals, then every band's rows: 93 parameters. */
inline constexpr int numParameters = (int) globalTable.size() + numBands * rowsPerBand;
static_assert (numParameters == 93);

using ParameterSnapshot = Frame::Snapshot<(size_t) numParameters>;

/** The layout index of a band's parameter. */
constexpr size_t parameterIndex (int band, BandRow row) noexcept
{
    return (size_t) ((int) globalTable.size() + band * rowsPerBand + (int) row);
}

/** The name of a band as a JUCE string. */
inline juce::String bandName (int band)
{
    const auto name = bandNames[(size_t) band];
    return juce::String (name.data(), name.size());
}

/** A band's parameter identifier: its name, "_" and the row's id (for example "F_gain"). */
inline juce::String bandParameterId (int band, BandRow row)
{
    const auto id = bandTable[(size_t) row].id;
    return bandName (band) + "_" + juce::String (id.data(), id.size());
}

/** The row of a parameter suffix ("gain" .. "dynamics"), or -1. */
constexpr int bandRowOf (std::string_view suffix) noexcept
{
    return Frame::findParameterIndex (bandTable, suffix);
}

/** The host layout: the three globals, then one group per band ("S2" .. "H8"). */
juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

inline constexpr auto viewExtras = Frame::graphViewExtras (3, 0, numBands - 1, fundamentalBand);

/** "OvertonicState": schemaVersion 1, editor 900..2400 x 800..1500, graphZoom 0..3 and
    selectedBand 0..9 (2, the fundamental, when missing); parameters a state lacks load at their
    defaults. */
inline constexpr Frame::StateRecordFormat stateFormat = Frame::graphEditorStateFormat ("OvertonicState", 900, viewExtras);

} // namespace Overtonic
