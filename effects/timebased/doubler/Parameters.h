#pragma once

#include "frame/ParameterTable.h"
#include "frame/StateRecord.h"

#include <array>
#include <string_view>

namespace Doubler
{

/** The drift rate: two decimals, no unit. */
constexpr Frame::ParameterSpec driftRateRow()
{
    auto row = Frame::floatParameter ("driftRate", "Drift rate (Hz)", 0.05f, 2.0f, 0.4f, 0.01f);
    row.decimals = 2;
    return row;
}

/** The parameters in layout order: the two voices' delays, the drift, each voice's level and
    balance, tone, mix, output, audition and bypass. */
inline constexpr std::array parameterTable {
    Frame::floatParameter ("delayA", "Voice A delay (ms)", 5.0f, 60.0f, 18.0f),
    Frame::floatParameter ("delayB", "Voice B delay (ms)", 5.0f, 60.0f, 27.0f),
    Frame::floatParameter ("detune", "Detune depth (cents)", 0.0f, 15.0f, 4.0f),
    driftRateRow(),
    Frame::floatParameter ("levelA", "Voice A level (dB)", -24.0f, 0.0f, -9.0f),
    Frame::floatParameter ("levelB", "Voice B level (dB)", -24.0f, 0.0f, -9.0f),
    Frame::floatParameter ("panA", "Voice A pan/balance", -100.0f, 100.0f, -70.0f),
    Frame::floatParameter ("panB", "Voice B pan/balance", -100.0f, 100.0f, 70.0f),
    Frame::floatParameter ("tone", "Tone (%)", 0.0f, 100.0f, 50.0f),
    Frame::floatParameter ("mix", "Mix (%)", 0.0f, 100.0f, 30.0f),
    Frame::floatParameter ("outputDb", "Output (dB)", -24.0f, 12.0f, 0.0f),
    Frame::boolParameter ("audition", "Audition voices", false),
    Frame::boolParameter ("bypass", "Bypass", false),
};

static_assert (Frame::isWellFormed (parameterTable));

using ParameterSnapshot = Frame::Snapshot<parameterTable.size()>;

inline constexpr int delayAIndex = Frame::parameterIndex (parameterTable, "delayA");
inline constexpr int delayBIndex = Frame::parameterIndex (parameterTable, "delayB");
inline constexpr int detuneIndex = Frame::parameterIndex (parameterTable, "detune");
inline constexpr int driftRateIndex = Frame::parameterIndex (parameterTable, "driftRate");
inline constexpr int levelAIndex = Frame::parameterIndex (parameterTable, "levelA");
inline constexpr int levelBIndex = Frame::parameterIndex (parameterTable, "levelB");
inline constexpr int panAIndex = Frame::parameterIndex (parameterTable, "panA");
inline constexpr int panBIndex = Frame::parameterIndex (parameterTable, "panB");
inline constexpr int toneIndex = Frame::parameterIndex (parameterTable, "tone");
inline constexpr int mixIndex = Frame::parameterIndex (parameterTable, "mix");
inline constexpr int outputDbIndex = Frame::parameterIndex (parameterTable, "outputDb");
inline constexpr int auditionIndex = Frame::parameterIndex (parameterTable, "audition");
inline constexpr int bypassIndex = Frame::parameterIndex (parameterTable, "bypass");

/** The parameters' defaults in layout order. */
constexpr ParameterSnapshot defaultValues() { return Frame::defaultSnapshot (parameterTable); }

//==============================================================================
/** The built-in presets as the editor's box lists them (ids 1 to 4). Each writes the base
    values (the "Vocal Double" row, equal to the defaults) first, then its own row, then turns
    "audition" off; "bypass" is never touched and the choice is not remembered. */
inline constexpr int numPresetValues = 11; // "delayA" .. "outputDb"

struct PresetRow
{
    std::string_view name;
    std::array<float, numPresetValues> values;
};

inline constexpr std::array<PresetRow, 4> presetRows { {
    //                        delayA delayB detune rate  levelA levelB panA    panB   tone  mix    out
    { "Vocal Double",       { 18.0f, 27.0f, 4.0f, 0.4f,  -9.0f,  -9.0f, -70.0f, 70.0f, 50.0f, 30.0f, 0.0f } },
    { "Tight Guitar",       { 12.0f, 18.0f, 2.0f, 0.3f,  -10.0f, -10.0f, -55.0f, 55.0f, 60.0f, 25.0f, 0.0f } },
    { "Wide Chorus Double", { 24.0f, 36.0f, 9.0f, 0.65f, -6.0f,  -6.0f, -100.0f, 100.0f, 65.0f, 45.0f, 0.0f } },
    { "Send Voices",        { 18.0f, 27.0f, 4.0f, 0.4f,  -9.0f,  -9.0f, -70.0f, 70.0f, 50.0f, 100.0f, 0.0f } },
} };

//==============================================================================
inline constexpr Frame::StateRecordFormat stateFormat {
    .tag = "VelmoraDoublerState", .defaultWidth = 1600, .defaultHeight = 1000, .minWidth = 1000, .minHeight = 760
};

} // namespace Doubler
