#pragma once

#include "frame/ParameterTable.h"
#include "frame/StateRecord.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>

namespace Modulation
{

inline constexpr std::array<std::string_view, 4> algorithmNames { "Chorus", "Flanger", "Phaser", "Tremolo" };
inline constexpr std::array<std::string_view, 8> divisionNames { "1/16", "1/8", "1/4", "1/2", "1 bar", "2 bars", "4 bars", "8 bars" };
inline constexpr std::array<std::string_view, 2> waveNames { "Sine", "Triangle" };

enum Algorithm { chorus, flanger, phaser, tremolo };

/** The LFO rate: three decimals, so 0.5 reads "0.500". */
constexpr Frame::ParameterSpec rateRow()
{
    auto row = Frame::floatParameter ("rateHz", "Rate (Hz)", 0.02f, 10.0f, 0.5f, 0.001f);
    row.decimals = 3;
    return row;
}

/** The parameters in layout order. With the defaults ("mix" 0) the effect passes its input unchanged. */
inline constexpr std::array parameterTable {
    Frame::choiceParameter ("algorithm", "Algorithm", algorithmNames, 0),
    rateRow(),
    Frame::boolParameter ("sync", "Sync", false),
    Frame::choiceParameter ("division", "Division", divisionNames, 2),
    Frame::choiceParameter ("wave", "Wave", waveNames, 0),
    Frame::floatParameter ("depth", "Depth (%)", 0.0f, 100.0f, 30.0f),
    Frame::floatParameter ("stereoDeg", "Stereo Offset (degrees)", 0.0f, 180.0f, 90.0f),
    Frame::floatParameter ("chorusCenterMs", "Chorus Center (ms)", 5.0f, 35.0f, 15.0f),
    Frame::floatParameter ("flangerCenterMs", "Flanger Center (ms)", 0.1f, 10.0f, 2.0f),
    Frame::floatParameter ("phaserCenterHz", "Phaser Center (Hz)", 80.0f, 4000.0f, 800.0f, 1.0f),
    Frame::floatParameter ("flangerFeedback", "Flanger Feedback (%)", -90.0f, 90.0f, 0.0f),
    Frame::floatParameter ("phaserFeedback", "Phaser Feedback (%)", -90.0f, 90.0f, 0.0f),
    Frame::floatParameter ("mix", "Mix (%)", 0.0f, 100.0f, 0.0f),
    Frame::floatParameter ("outputDb", "Output (dB)", -24.0f, 12.0f, 0.0f),
    Frame::boolParameter ("bypass", "Bypass", false),
};

static_assert (Frame::isWellFormed (parameterTable));

using ParameterSnapshot = Frame::Snapshot<parameterTable.size()>;

inline constexpr int algorithmIndex = Frame::parameterIndex (parameterTable, "algorithm");
inline constexpr int rateHzIndex = Frame::parameterIndex (parameterTable, "rateHz");
inline constexpr int syncIndex = Frame::parameterIndex (parameterTable, "sync");
inline constexpr int divisionIndex = Frame::parameterIndex (parameterTable, "division");
inline constexpr int waveIndex = Frame::parameterIndex (parameterTable, "wave");
inline constexpr int depthIndex = Frame::parameterIndex (parameterTable, "depth");
inline constexpr int stereoDegIndex = Frame::parameterIndex (parameterTable, "stereoDeg");
inline constexpr int chorusCenterMsIndex = Frame::parameterIndex (parameterTable, "chorusCenterMs");
inline constexpr int flangerCenterMsIndex = Frame::parameterIndex (parameterTable, "flangerCenterMs");
inline constexpr int phaserCenterHzIndex = Frame::parameterIndex (parameterTable, "phaserCenterHz");
inline constexpr int flangerFeedbackIndex = Frame::parameterIndex (parameterTable, "flangerFeedback");
inline constexpr int phaserFeedbackIndex = Frame::parameterIndex (parameterTable, "phaserFeedback");
inline constexpr int mixIndex = Frame::parameterIndex (parameterTable, "mix");
inline constexpr int outputDbIndex = Frame::parameterIndex (parameterTable, "outputDb");
inline constexpr int bypassIndex = Frame::parameterIndex (parameterTable, "bypass");

/** A choice value as its index: truncated, limited to 0 .. last; a non-finite value reads 0. */
inline int choiceIndex (float value, int last) noexcept
{
    return std::isfinite (value) ? (int) std::clamp (value, 0.0f, (float) last) : 0;
}

/** One LFO cycle in quarter notes for a division; the bar is 4 quarter notes when not finite
    and lies within 0.25 .. 32. */
inline double beatsPerCycle (int division, double quarterNotesPerBar) noexcept
{
    const auto bar = std::clamp (std::isfinite (quarterNotesPerBar) ? quarterNotesPerBar : 4.0, 0.25, 32.0);
    constexpr std::array<double, 4> notes { 0.25, 0.5, 1.0, 2.0 };
    const auto index = std::clamp (division, 0, 7);
    return index < 4 ? notes[(size_t) index] : bar * (double) (1 << (index - 4));
}

//==============================================================================
/** The built-in presets, numbered 1 to 5 as the editor's box lists them after "Custom". */
inline constexpr std::array<std::string_view, 6> presetNames { "Custom", "Neutral", "Gentle Chorus", "Jet Flange", "Slow Phaser", "Tempo Tremolo" };
inline constexpr int numPresets = 5;

/** The parameters' defaults in layout order. */
constexpr ParameterSnapshot defaultValues() { return Frame::defaultSnapshot (parameterTable); }

/** A built-in preset's values: the defaults with the preset's own changes. Numbers other than
    2 to 5 give the defaults ("Neutral" is 1). */
constexpr ParameterSnapshot modulationPresetValues (int number)
{
    auto v = defaultValues();

    switch (number)
    {
        case 2: // Gentle Chorus
            v[mixIndex] = 35.0f;
            break;
        case 3: // Jet Flange
            v[algorithmIndex] = (float) flanger;
            v[rateHzIndex] = 0.2f;
            v[depthIndex] = 70.0f;
            v[flangerFeedbackIndex] = 60.0f;
            v[mixIndex] = 50.0f;
            break;
        case 4: // Slow Phaser
            v[algorithmIndex] = (float) phaser;
            v[rateHzIndex] = 0.15f;
            v[depthIndex] = 60.0f;
            v[phaserFeedbackIndex] = 35.0f;
            v[mixIndex] = 50.0f;
            break;
        case 5: // Tempo Tremolo
            v[algorithmIndex] = (float) tremolo;
            v[syncIndex] = 1.0f;
            v[depthIndex] = 80.0f;
            v[stereoDegIndex] = 0.0f;
            v[mixIndex] = 100.0f;
            break;
        default:
            break;
    }

    return v;
}

/** True for the controls a preset of an algorithm writes and compares: the shared ones always,
    each algorithm's own center and feedback only for it, never "bypass". */
constexpr bool isActiveControl (int index, int algorithm) noexcept
{
    switch (index)
    {
        case algorithmIndex: case rateHzIndex: case syncIndex: case divisionIndex: case waveIndex:
        case depthIndex: case stereoDegIndex: case mixIndex: case outputDbIndex:
            return true;
        case chorusCenterMsIndex:
            return algorithm == chorus;
        case flangerCenterMsIndex: case flangerFeedbackIndex:
            return algorithm == flanger;
        case phaserCenterHzIndex: case phaserFeedbackIndex:
            return algorithm == phaser;
        default:
            return false;
    }
}

/** True when a preset's active controls differ from the values by more than 0.05 anywhere;
    false for a number that names no preset. */
inline bool isPresetChanged (int number, const ParameterSnapshot& values) noexcept
{
    if (number < 1 || number > numPresets)
        return false;

    const auto preset = modulationPresetValues (number);
    const auto algorithm = (int) preset[algorithmIndex];

    for (int i = 0; i < (int) preset.size(); ++i)
        if (isActiveControl (i, algorithm) && ! (std::abs (values[(size_t) i] - preset[(size_t) i]) <= 0.05f))
            return true;

    return false;
}

//==============================================================================
inline constexpr std::array<Frame::StateInteger, 1> stateExtras { { { "selectedTarget", -1, 7, -1 } } };

inline constexpr Frame::StateRecordFormat stateFormat {
    .tag = "VelmoraState", .defaultWidth = 1600, .defaultHeight = 1000, .minWidth = 1080, .minHeight = 760, .extras = stateExtras
};

} // namespace Modulation
