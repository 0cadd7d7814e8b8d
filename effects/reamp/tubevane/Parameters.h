#pragma once

#include "frame/ParameterTable.h"
#include "frame/StateRecord.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string_view>

namespace Tubevane
{

//==============================================================================
// Choice texts

inline constexpr std::array<std::string_view, 2> offOnChoices { "Off", "On" };
inline constexpr std::array<std::string_view, 4> oversamplingChoices { "Off", "2x", "4x", "8x" };
inline constexpr std::array<std::string_view, 4> pedalStyleChoices { "Screamer", "Blues", "Overdrive", "Metal" };
inline constexpr std::array<std::string_view, 7> topologyChoices { "Clean Platform", "Chime", "British Cascade", "American Modern",
                                                                    "Tight Modern", "Red Cascade", "Bass Platform" };
inline constexpr std::array<std::string_view, 3> positionChoices { "Early", "Mid", "Late" };
inline constexpr std::array<std::string_view, 4> preStyleChoices { "Clean Triode", "Warm Cascade", "Cold Clip Cascade", "Cascaded High Gain" };
inline constexpr std::array<std::string_view, 3> powerStyleChoices { "6L6-like", "EL34-like", "EL84-like" };
inline constexpr std::array<std::string_view, 3> transformerStyleChoices { "Large / Tight", "Medium / Warm", "Small / Soft" };
inline constexpr std::array<std::string_view, 2> supplyChoices { "Firm", "Soft" };

//==============================================================================
/** One row of the parameter table: the host parameter it makes and whether amp presets carry it. */
struct ParameterRow
{
    Frame::ParameterSpec definition;
    bool ampPreset = false;
};

namespace Rows
{
    inline constexpr bool amp = true;

    /** A continuous row: one decimal in its value text, read back from text as a float. */
    constexpr ParameterRow number (std::string_view id, std::string_view name, float minimum, float maximum, float defaultValue,
                                   bool ampPreset = false)
    {
        return { Frame::floatParameter (id, name, minimum, maximum, defaultValue), ampPreset };
    }

    /** A choice row; its default index is the default truncated to an integer. */
    constexpr ParameterRow choice (std::string_view id, std::string_view name, std::span<const std::string_view> choices,
                                   float defaultValue, bool ampPreset = false)
    {
        return { Frame::choiceParameter (id, name, choices, (int) defaultValue), ampPreset };
    }
}

/** Every parameter of the rig in layout (host) order; values are addressed by row index. */
inline constexpr std::array<ParameterRow, 58> parameterRows {
    Rows::number ("input", "Input (dB)", -24.0f, 24.0f, 0.0f),
    Rows::number ("output", "Output (dB)", -24.0f, 12.0f, -6.0f),
    Rows::choice ("bypass", "Global Bypass", offOnChoices, 0.0f),
    Rows::choice ("live", "Live", oversamplingChoices, 1.0f),
    Rows::choice ("offline", "Offline", oversamplingChoices, 3.0f),
    Rows::choice ("eqBypass", "Input EQ Bypass", offOnChoices, 1.0f),
    Rows::number ("eq31", "31 Hz (dB)", -12.0f, 12.0f, 0.0f),
    Rows::number ("eq62", "63 Hz (dB)", -12.0f, 12.0f, 0.0f),
    Rows::number ("eq125", "125 Hz (dB)", -12.0f, 12.0f, 0.0f),
    Rows::number ("eq250", "250 Hz (dB)", -12.0f, 12.0f, 0.0f),
    Rows::number ("eq500", "500 Hz (dB)", -12.0f, 12.0f, 0.0f),
    Rows::number ("eq1k", "1 kHz (dB)", -12.0f, 12.0f, 0.0f),
    Rows::number ("eq2k", "2 kHz (dB)", -12.0f, 12.0f, 0.0f),
    Rows::number ("eq4k", "4 kHz (dB)", -12.0f, 12.0f, 0.0f),
    Rows::number ("eq8k", "8 kHz (dB)", -12.0f, 12.0f, 0.0f),
    Rows::number ("eq16k", "16 kHz (dB)", -12.0f, 12.0f, 0.0f),
    Rows::choice ("pedalBypass", "Pedal Bypass", offOnChoices, 1.0f),
    Rows::choice ("pedalStyle", "Pedal Style", pedalStyleChoices, 0.0f),
    Rows::number ("pedalDrive", "Pedal Drive", 0.0f, 10.0f, 2.0f),
    Rows::number ("pedalTone", "Pedal Tone", 0.0f, 10.0f, 5.0f),
    Rows::number ("pedalLevel", "Pedal Level (dB)", -24.0f, 24.0f, 0.0f),
    Rows::choice ("ampEnable", "Amp Enable", offOnChoices, 1.0f),
    Rows::choice ("topology", "Topology", topologyChoices, 4.0f, Rows::amp),
    Rows::choice ("position", "Tone Stack Position", positionChoices, 2.0f, Rows::amp),
    Rows::choice ("preStyle", "Preamp Style", preStyleChoices, 3.0f, Rows::amp),
    Rows::number ("preDrive", "Preamp Drive", 0.0f, 10.0f, 5.4f, Rows::amp),
    Rows::choice ("powerStyle", "Power Amp Style", powerStyleChoices, 1.0f, Rows::amp),
    Rows::number ("powerDrive", "Power Drive", 0.0f, 10.0f, 5.0f, Rows::amp),
    Rows::choice ("txStyle", "Transformer Style", transformerStyleChoices, 0.0f, Rows::amp),
    Rows::number ("txDrive", "Transformer Drive", 0.0f, 10.0f, 2.0f, Rows::amp),
    Rows::number ("ampOutput", "Amp Output (dB)", -24.0f, 12.0f, 0.0f, Rows::amp),
    Rows::number ("low", "Low", 0.0f, 10.0f, 5.0f, Rows::amp),
    Rows::number ("mid", "Mid", 0.0f, 10.0f, 5.0f, Rows::amp),
    Rows::number ("high", "High", 0.0f, 10.0f, 5.0f, Rows::amp),
    Rows::number ("presence", "Presence", 0.0f, 10.0f, 5.0f, Rows::amp),
    Rows::number ("resonance", "Resonance", 0.0f, 10.0f, 5.0f, Rows::amp),
    Rows::number ("lowHz", "Low Anchor (Hz)", 50.0f, 250.0f, 100.0f, Rows::amp),
    Rows::number ("midHz", "Mid Anchor (Hz)", 200.0f, 2000.0f, 900.0f, Rows::amp),
    Rows::number ("highHz", "High Anchor (Hz)", 1500.0f, 6000.0f, 2900.0f, Rows::amp),
    Rows::number ("presHz", "Presence Anchor (Hz)", 1000.0f, 8000.0f, 4000.0f, Rows::amp),
    Rows::number ("resHz", "Resonance Anchor (Hz)", 50.0f, 180.0f, 95.0f, Rows::amp),
    Rows::number ("resQ", "Resonance Q", 0.4f, 2.5f, 1.0f, Rows::amp),
    Rows::number ("tightness", "Tightness (%)", 0.0f, 100.0f, 78.0f, Rows::amp),
    Rows::choice ("bright", "Bright", offOnChoices, 0.0f, Rows::amp),
    Rows::choice ("supply", "Supply", supplyChoices, 0.0f, Rows::amp),
    Rows::number ("sag", "Sag (%)", 0.0f, 100.0f, 12.0f, Rows::amp),
    Rows::number ("recovery", "Sag Recovery (ms)", 20.0f, 500.0f, 100.0f, Rows::amp),
    Rows::number ("feedback", "Feedback (%)", 0.0f, 100.0f, 75.0f, Rows::amp),
    Rows::choice ("irBypass", "IR Bypass / Raw Amp", offOnChoices, 0.0f),
    Rows::choice ("normalize", "Peak Normalize IR", offOnChoices, 0.0f),
    Rows::number ("irGain", "IR Gain (dB)", -24.0f, 12.0f, 0.0f),
    Rows::choice ("lowCutOn", "Low Cut Enable", offOnChoices, 0.0f),
    Rows::number ("lowCut", "Low Cut (Hz)", 20.0f, 400.0f, 60.0f),
    Rows::choice ("highCutOn", "High Cut Enable", offOnChoices, 0.0f),
    Rows::number ("highCut", "High Cut (Hz)", 2000.0f, 20000.0f, 18000.0f),
    Rows::choice ("gateBypass", "Gate Bypass", offOnChoices, 1.0f),
    Rows::number ("gateThreshold", "Gate Threshold (dBFS)", -90.0f, -10.0f, -60.0f),
    Rows::number ("gateRelease", "Gate Release (ms)", 10.0f, 500.0f, 100.0f),
};

inline constexpr size_t numParameters = parameterRows.size();

/** The rows as the frame's parameter specifications, for the layout and the raw-value table. */
inline constexpr auto parameterTable = [] {
    std::array<Frame::ParameterSpec, numParameters> definitions {};

    for (size_t i = 0; i < numParameters; ++i)
        definitions[i] = parameterRows[i].definition;

    return definitions;
}();

static_assert (Frame::isWellFormed (parameterTable));

/** The 58 values of the rig in table order; as a RigSnapshot every value is finite and in range. */
using RigSnapshot = Frame::Snapshot<numParameters>;

/** Row indices, checked against the table at compile time. */
namespace Row
{
    consteval size_t of (std::string_view id) { return (size_t) Frame::parameterIndex (parameterTable, id); }

    inline constexpr size_t input = of ("input"), output = of ("output"), bypass = of ("bypass"), live = of ("live"),
                            offline = of ("offline"), eqBypass = of ("eqBypass"), eq31 = of ("eq31"),
                            pedalBypass = of ("pedalBypass"), pedalStyle = of ("pedalStyle"), pedalDrive = of ("pedalDrive"),
                            pedalTone = of ("pedalTone"), pedalLevel = of ("pedalLevel"), ampEnable = of ("ampEnable"),
                            topology = of ("topology"), position = of ("position"), preStyle = of ("preStyle"),
                            preDrive = of ("preDrive"), powerStyle = of ("powerStyle"), powerDrive = of ("powerDrive"),
                            txStyle = of ("txStyle"), txDrive = of ("txDrive"), ampOutput = of ("ampOutput"), low = of ("low"),
                            mid = of ("mid"), high = of ("high"), presence = of ("presence"), resonance = of ("resonance"),
                            lowHz = of ("lowHz"), midHz = of ("midHz"), highHz = of ("highHz"), presHz = of ("presHz"),
                            resHz = of ("resHz"), resQ = of ("resQ"), tightness = of ("tightness"), bright = of ("bright"),
                            supply = of ("supply"), sag = of ("sag"), recovery = of ("recovery"), feedback = of ("feedback"),
                            irBypass = of ("irBypass"), normalize = of ("normalize"), irGain = of ("irGain"),
                            lowCutOn = of ("lowCutOn"), lowCut = of ("lowCut"), highCutOn = of ("highCutOn"),
                            highCut = of ("highCut"), gateBypass = of ("gateBypass"), gateThreshold = of ("gateThreshold"),
                            gateRelease = of ("gateRelease");
}

/** Rows 22..47: the amplifier, the scope of amp presets. */
inline constexpr size_t firstAmpPresetRow = Row::topology;
inline constexpr size_t lastAmpPresetRow = Row::feedback;

static_assert ([] {
    for (size_t i = 0; i < numParameters; ++i)
        if (parameterRows[i].ampPreset != (i >= firstAmpPresetRow && i <= lastAmpPresetRow))
            return false;
    return true;
}());

/** The choice texts of a row joined with "|"; empty for a continuous row or an unknown index. */
inline juce::String choicesText (size_t row)
{
    juce::StringArray texts;

    if (row < numParameters)
        for (const auto& choice : parameterRows[row].definition.choices)
            texts.add (juce::String (choice.data(), choice.size()));

    return texts.joinIntoString ("|");
}

/** Every row at its default. */
constexpr RigSnapshot defaultRigSnapshot() noexcept
{
    RigSnapshot values {};

    for (size_t i = 0; i < numParameters; ++i)
        values[i] = parameterRows[i].definition.defaultValue;

    return values;
}

/** Raw parameter values made safe for the audio thread: a NaN or infinite value reads as the
    row's default, any other value is limited to the row's range. */
inline RigSnapshot sanitiseRigSnapshot (const RigSnapshot& raw) noexcept
{
    RigSnapshot values {};

    for (size_t i = 0; i < numParameters; ++i)
    {
        const auto& row = parameterRows[i].definition;
        values[i] = row.clampValue (raw[i], row.defaultValue);
    }

    return values;
}

//==============================================================================
/** One of the seven amp models: the amplifier's choices and settings a model sets. */
struct AmpModelPreset
{
    std::string_view name;
    int topology, position, preStyle, powerStyle, txStyle;
    float preDrive, powerDrive, txDrive, low, mid, high, presence, resonance, lowHz, midHz, highHz, tightness, sag, feedback;
    bool bright, supply;
};

inline constexpr std::array<AmpModelPreset, 7> ampModels { {
    { "50s Bass",        0, 0, 0, 0, 0, 1.8f, 5.0f, 1.0f, 5.0f, 5.0f, 5.0f, 5.0f, 5.0f, 115.0f, 550.0f, 3200.0f, 15.0f, 10.0f, 65.0f, true, false },
    { "Brit30",          1, 1, 1, 2, 1, 6.0f, 5.0f, 2.0f, 5.0f, 5.0f, 5.0f, 5.0f, 5.0f, 130.0f, 1050.0f, 2900.0f, 25.0f, 48.0f, 10.0f, true, true },
    { "Brit800",         2, 2, 2, 1, 1, 5.0f, 5.0f, 2.5f, 5.0f, 5.0f, 5.0f, 5.0f, 5.0f, 125.0f, 820.0f, 2800.0f, 48.0f, 23.0f, 55.0f, true, false },
    { "American 50",     5, 2, 3, 0, 0, 7.0f, 5.0f, 2.0f, 5.0f, 5.0f, 5.0f, 5.0f, 5.0f, 110.0f, 850.0f, 2800.0f, 63.0f, 16.0f, 58.0f, false, false },
    { "Rectified Heavy", 3, 2, 3, 0, 0, 5.7f, 5.0f, 2.6f, 5.0f, 5.0f, 5.0f, 5.0f, 5.0f, 115.0f, 650.0f, 2550.0f, 32.0f, 42.0f, 25.0f, false, true },
    { "Petrol Heavy",    4, 2, 3, 1, 0, 5.4f, 5.0f, 2.0f, 5.0f, 5.0f, 5.0f, 5.0f, 5.0f, 100.0f, 900.0f, 2900.0f, 78.0f, 12.0f, 75.0f, false, false },
    { "Clean Bass",      6, 2, 0, 0, 0, 2.5f, 5.0f, 1.5f, 5.0f, 5.0f, 5.0f, 5.0f, 5.0f, 70.0f, 450.0f, 2200.0f, 12.0f, 15.0f, 66.0f, false, false },
} };

/** A model's name; empty outside 0..6. */
constexpr std::string_view ampModelName (int model) noexcept
{
    return model >= 0 && model < (int) ampModels.size() ? ampModels[(size_t) model].name : std::string_view {};
}

/** Every row at its default, then the amplifier rows a model sets (the index is clamped to 0..6).
    Amp output, the presence and resonance anchors, resonance Q and sag recovery keep their defaults. */
constexpr RigSnapshot ampModelDefaults (int model) noexcept
{
    const auto& m = ampModels[(size_t) std::clamp (model, 0, (int) ampModels.size() - 1)];
    auto values = defaultRigSnapshot();

    values[Row::topology] = (float) m.topology;
    values[Row::position] = (float) m.position;
    values[Row::preStyle] = (float) m.preStyle;
    values[Row::preDrive] = m.preDrive;
    values[Row::powerStyle] = (float) m.powerStyle;
    values[Row::powerDrive] = m.powerDrive;
    values[Row::txStyle] = (float) m.txStyle;
    values[Row::txDrive] = m.txDrive;
    values[Row::low] = m.low;
    values[Row::mid] = m.mid;
    values[Row::high] = m.high;
    values[Row::presence] = m.presence;
    values[Row::resonance] = m.resonance;
    values[Row::lowHz] = m.lowHz;
    values[Row::midHz] = m.midHz;
    values[Row::highHz] = m.highHz;
    values[Row::tightness] = m.tightness;
    values[Row::bright] = m.bright ? 1.0f : 0.0f;
    values[Row::supply] = m.supply ? 1.0f : 0.0f;
    values[Row::sag] = m.sag;
    values[Row::feedback] = m.feedback;
    return values;
}

//==============================================================================
/** One of the seven factory rigs: an amp model with its knobs, a cabinet file and the levels
    around it; a boost level above 0 turns the pedal into a clean boost. */
struct FactoryRig
{
    std::string_view name;
    int ampModel;
    float preDrive, powerDrive, low, mid, high, presence, resonance;
    std::string_view irFile;
    float boostLevel, boostTone, output, irGain;
};

inline constexpr std::array<FactoryRig, 7> factoryRigs { {
    { "Tweed blues",              0, 3.4f, 5.0f, 4.0f, 6.0f, 5.5f, 4.5f, 4.0f, "Tweed blues.wav",              0.0f, 5.0f, -16.0f, 3.344f },
    { "Top Boost chime",          1, 3.8f, 6.0f, 4.5f, 5.0f, 6.2f, 5.0f, 4.0f, "Top Boost chime.wav",          0.0f, 5.0f, -12.0f, 5.165f },
    { "British crunch",           2, 6.2f, 4.5f, 4.5f, 6.5f, 5.5f, 4.5f, 4.0f, "British crunch.wav",           0.0f, 5.0f, -14.0f, 0.24f },
    { "Rectified boosted rhythm", 4, 4.4f, 3.8f, 4.0f, 4.5f, 5.8f, 4.0f, 5.0f, "Rectified boosted rhythm.wav", 9.0f, 5.0f, -19.0f, 5.849f },
    { "Petrol singing lead",      5, 5.8f, 4.0f, 5.0f, 6.3f, 4.8f, 4.8f, 4.5f, "Petrol singing lead.wav",      0.0f, 5.0f, -12.0f, 0.362f },
    { "American fast rhythm",     3, 4.2f, 3.5f, 4.8f, 4.2f, 5.5f, 5.0f, 5.5f, "American fast rhythm.wav",     7.0f, 5.5f, -16.0f, -1.208f },
    { "Round bass fingerstyle",   6, 3.0f, 5.0f, 5.7f, 4.5f, 5.0f, 5.0f, 5.0f, "Round bass fingerstyle.wav",   0.0f, 5.0f, -13.0f, 1.33f },
} };

/** The values a factory rig applies (the index is clamped to 0..6): its model's values, its own
    knobs, output and IR gain, and with a boost level above 0 the pedal as a clean boost. */
constexpr RigSnapshot factoryRigValues (int rig) noexcept
{
    const auto& r = factoryRigs[(size_t) std::clamp (rig, 0, (int) factoryRigs.size() - 1)];
    auto values = ampModelDefaults (r.ampModel);

    values[Row::preDrive] = r.preDrive;
    values[Row::powerDrive] = r.powerDrive;
    values[Row::low] = r.low;
    values[Row::mid] = r.mid;
    values[Row::high] = r.high;
    values[Row::presence] = r.presence;
    values[Row::resonance] = r.resonance;
    values[Row::output] = r.output;
    values[Row::irGain] = r.irGain;

    if (r.boostLevel > 0.0f)
    {
        values[Row::pedalBypass] = 0.0f;
        values[Row::pedalStyle] = 0.0f;
        values[Row::pedalDrive] = 0.0f;
        values[Row::pedalTone] = r.boostTone;
        values[Row::pedalLevel] = r.boostLevel;
    }

    return values;
}

//==============================================================================
/** The host state's shape: its tree type and the editor's size limits and page. The state itself
    is a JSON document (RigDocument.h); the frame's record only lends it the size and page atomics. */
inline constexpr std::array<Frame::StateInteger, 1> stateExtras { { { "tab", 0, 2, 1 } } };

inline constexpr Frame::StateRecordFormat stateFormat { .tag = "TubevaneState",
                                                        .defaultWidth = 1800,
                                                        .defaultHeight = 1100,
                                                        .minWidth = 1100,
                                                        .minHeight = 760,
                                                        .extras = stateExtras,
                                                        .maxWidth = 2400,
                                                        .maxHeight = 1500,
                                                        .widthProperty = "width",
                                                        .heightProperty = "height" };

} // namespace Tubevane
