#pragma once

#include "frame/Parameters.h"
#include "frame/StateRecord.h"

#include <array>
#include <string_view>

namespace Reverb
{

/** Identifiers in layout order; the processor's raw-value table and snapshots follow it. */
inline constexpr std::array<std::string_view, 14> parameterIds {
    "character", "predelay", "decay", "size", "earlyLate", "damping", "highpass",
    "lowpass", "modulation", "width", "duck", "mix", "outputDb", "bypass"
};

enum ParameterIndex
{
    characterIndex, predelayIndex, decayIndex, sizeIndex, earlyLateIndex, dampingIndex, highpassIndex,
    lowpassIndex, modulationIndex, widthIndex, duckIndex, mixIndex, outputDbIndex, bypassIndex
};

/** The parameters a preset sets: every one but "bypass". */
inline constexpr int numPresetValues = 13;
inline constexpr int numPresets = 5;

/** One float parameter's layout row. */
struct FloatRow
{
    ParameterIndex index;
    const char* name;
    float minimum, maximum, defaultValue;
};

inline constexpr std::array<FloatRow, 12> floatRows { {
    { predelayIndex, "Pre-delay (ms)", 0.0f, 250.0f, 20.0f },
    { decayIndex, "Decay (s)", 0.2f, 12.0f, 1.5f },
    { sizeIndex, "Size (%)", 0.0f, 100.0f, 50.0f },
    { earlyLateIndex, "Late Balance (%)", 0.0f, 100.0f, 60.0f },
    { dampingIndex, "Damping (%)", 0.0f, 100.0f, 50.0f },
    { highpassIndex, "Wet HP (Hz)", 20.0f, 2000.0f, 150.0f },
    { lowpassIndex, "Wet LP (Hz)", 1000.0f, 20000.0f, 12000.0f },
    { modulationIndex, "Modulation (%)", 0.0f, 100.0f, 15.0f },
    { widthIndex, "Wet Width (%)", 0.0f, 150.0f, 100.0f },
    { duckIndex, "Duck (%)", 0.0f, 100.0f, 0.0f },
    { mixIndex, "Mix (%)", 0.0f, 100.0f, 15.0f },
    { outputDbIndex, "Output (dB)", -24.0f, 12.0f, 0.0f },
} };

inline juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    Frame::ParameterList list;
    Frame::addChoice (list, "character", "Character", { "Room", "Plate", "Hall" }, 0);

    for (const auto& row : floatRows)
    {
        const auto id = parameterIds[(size_t) row.index];
        Frame::addFloat (list, juce::String (id.data(), id.size()), row.name, row.minimum, row.maximum, row.defaultValue, 0.0f);
    }

    Frame::addBool (list, "bypass", "Bypass", false);
    return Frame::toLayout (std::move (list));
}

using PresetValues = std::array<float, numPresetValues>;

inline constexpr std::array<const char*, numPresets> presetNames {
    "Small Room", "Vocal Plate", "Warm Hall", "Drum Ambience", "Send Reverb"
};

/** Preset values in layout order; the first row is also the base every preset starts from. */
inline constexpr std::array<PresetValues, numPresets> presetTable { {
    //  char  pre   decay size  el    damp  hp     lp        mod   width  duck  mix    out
    { 0.0f, 20.0f, 1.5f, 50.0f, 60.0f, 50.0f, 150.0f, 12000.0f, 15.0f, 100.0f, 0.0f, 15.0f, 0.0f },
    { 1.0f, 35.0f, 2.2f, 60.0f, 85.0f, 40.0f, 150.0f, 12000.0f, 20.0f, 100.0f, 20.0f, 20.0f, 0.0f },
    { 2.0f, 40.0f, 3.5f, 75.0f, 80.0f, 75.0f, 150.0f, 8500.0f, 25.0f, 100.0f, 0.0f, 22.0f, 0.0f },
    { 0.0f, 5.0f, 0.5f, 20.0f, 35.0f, 65.0f, 200.0f, 10000.0f, 10.0f, 100.0f, 0.0f, 18.0f, 0.0f },
    { 0.0f, 20.0f, 1.5f, 50.0f, 60.0f, 50.0f, 150.0f, 12000.0f, 15.0f, 100.0f, 0.0f, 100.0f, 0.0f },
} };

/** The 13 values of a built-in preset; an unknown index yields the base (default) values. */
constexpr PresetValues reverbPresetValues (int index) noexcept
{
    return index >= 1 && index < numPresets ? presetTable[(size_t) index] : presetTable[0];
}

inline constexpr Frame::StateRecordFormat stateFormat {
    "VelmoraState", 1600, 1000, 1100, 800, { { { "preset", -1, 7, -1 } } }, 1
};

} // namespace Reverb
