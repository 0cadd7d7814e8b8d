#pragma once

#include "frame/ParameterTable.h"
#include "frame/Presets.h"
#include "frame/StateRecord.h"

#include <juce_core/juce_core.h>

#include <array>
#include <limits>
#include <string_view>

namespace Glintforge
{

/** The two exciter sections: bottom (20 .. 600 Hz sources) and air (1 .. 18 kHz sources). */
enum Section { bottom, air };
inline constexpr int numSections = 2;

/** The eight parameters of a section, in layout order after its prefix. */
enum SectionParameter { enable, low, high, amount, drive, style, tone, audition };
inline constexpr int parametersPerSection = 8;

/** A typed value: its leading number, times 1000 when the text holds a k in either case
    ("4.5k" is 4500, "12 kHz" is 12000). */
inline float valueFromText (const juce::String& text)
{
    const auto value = text.getFloatValue();
    return text.containsChar ('k') || text.containsChar ('K') ? value * 1000.0f : value;
}

/** A continuous float shown with exactly one decimal, taking typed kilo values, whose range
    puts centre at its middle when one is given. */
constexpr Frame::ParameterSpec exciterFloat (std::string_view id, std::string_view name, float minimum, float maximum,
                                             float defaultValue, float centre = std::numeric_limits<float>::quiet_NaN())
{
    auto row = Frame::centredParameter (id, name, minimum, maximum, defaultValue, centre);
    row.decimals = 1;
    row.fromText = valueFromText;
    return row;
}

inline constexpr std::array<std::string_view, 2> bottomStyleNames { "Warm", "Punch" };
inline constexpr std::array<std::string_view, 2> airStyleNames { "Silk", "Edge" };

/** The parameters in layout order: the global three, then the bottom and the air sections. */
inline constexpr std::array parameterTable {
    Frame::boolParameter ("bypass", "Global bypass", false),
    exciterFloat ("mix", "Mix (%)", 0.0f, 100.0f, 100.0f),
    exciterFloat ("output", "Output (dB)", -24.0f, 12.0f, 0.0f, 0.0f),

    Frame::boolParameter ("bottom.enable", "Bottom enable", true),
    exciterFloat ("bottom.low", "Bottom Source Low (Hz)", 20.0f, 600.0f, 40.0f, 100.0f),
    exciterFloat ("bottom.high", "Bottom Source High (Hz)", 20.0f, 600.0f, 180.0f, 100.0f),
    exciterFloat ("bottom.amount", "Bottom Amount (%)", 0.0f, 100.0f, 0.0f),
    exciterFloat ("bottom.drive", "Bottom Drive (dB)", 0.0f, 24.0f, 6.0f),
    Frame::choiceParameter ("bottom.style", "Bottom Style", bottomStyleNames, 0),
    exciterFloat ("bottom.tone", "Bottom Tone (%)", 0.0f, 100.0f, 45.0f),
    Frame::boolParameter ("bottom.audition", "Bottom Audition Added", false),

    Frame::boolParameter ("air.enable", "Air enable", true),
    exciterFloat ("air.low", "Air Source Low (Hz)", 1000.0f, 18000.0f, 4000.0f, 6000.0f),
    exciterFloat ("air.high", "Air Source High (Hz)", 1000.0f, 18000.0f, 12000.0f, 6000.0f),
    exciterFloat ("air.amount", "Air Amount (%)", 0.0f, 100.0f, 0.0f),
    exciterFloat ("air.drive", "Air Drive (dB)", 0.0f, 24.0f, 6.0f),
    Frame::choiceParameter ("air.style", "Air Style", airStyleNames, 0),
    exciterFloat ("air.tone", "Air Tone (%)", 0.0f, 100.0f, 65.0f),
    Frame::boolParameter ("air.audition", "Air Audition Added", false),
};

static_assert (Frame::isWellFormed (parameterTable));

using ParameterSnapshot = Frame::Snapshot<parameterTable.size()>;

inline constexpr int bypassIndex = Frame::parameterIndex (parameterTable, "bypass");
inline constexpr int mixIndex = Frame::parameterIndex (parameterTable, "mix");
inline constexpr int outputIndex = Frame::parameterIndex (parameterTable, "output");

/** The layout index of a section's parameter. */
constexpr int sectionIndex (int section, int parameter) noexcept
{
    return Frame::parameterIndex (parameterTable, "bottom.enable") + section * parametersPerSection + parameter;
}

static_assert (sectionIndex (bottom, audition) == Frame::parameterIndex (parameterTable, "bottom.audition"));
static_assert (sectionIndex (air, enable) == Frame::parameterIndex (parameterTable, "air.enable"));
static_assert (sectionIndex (air, audition) == Frame::parameterIndex (parameterTable, "air.audition"));

/** The identifier prefixes, and the texts a section's controls and curves name it by. */
inline constexpr std::array<std::string_view, numSections> sectionPrefixes { "bottom.", "air." };

/** Every preset starts from the base set (the defaults) and changes only what it names; the
    values follow the table's identifiers: each section's eight, then mix and output. */
constexpr std::array<float, 18> exciterPreset (float bottomAmount, float bottomStyle, float bottomTone,
                                               float airAmount, float airStyle, float airTone) noexcept
{
    return { 1.0f, 40.0f, 180.0f, bottomAmount, 6.0f, bottomStyle, bottomTone, 0.0f,
             1.0f, 4000.0f, 12000.0f, airAmount, 6.0f, airStyle, airTone, 0.0f,
             100.0f, 0.0f };
}

/** The five built-in presets, written section by section and never touching "bypass". */
inline constexpr Frame::PresetTable<18, 5> presetTable {
    { "bottom.enable", "bottom.low", "bottom.high", "bottom.amount", "bottom.drive", "bottom.style", "bottom.tone", "bottom.audition",
      "air.enable", "air.low", "air.high", "air.amount", "air.drive", "air.style", "air.tone", "air.audition",
      "mix", "output" },
    { {
        { "Neutral", exciterPreset (0.0f, 0.0f, 45.0f, 0.0f, 0.0f, 65.0f) },
        { "Air & Weight", exciterPreset (15.0f, 0.0f, 45.0f, 10.0f, 0.0f, 65.0f) },
        { "Soft Air", exciterPreset (0.0f, 0.0f, 45.0f, 20.0f, 0.0f, 55.0f) },
        { "Small Speaker Bass", exciterPreset (25.0f, 1.0f, 60.0f, 0.0f, 0.0f, 65.0f) },
        { "Presence", exciterPreset (10.0f, 0.0f, 50.0f, 15.0f, 1.0f, 70.0f) },
    } }
};

inline constexpr std::array<Frame::StateInteger, 1> stateExtras { { { "preset", 0, 4, 0 } } };

/** Glintforge's record: its own tag, the last applied preset (0 when missing), and parameters a
    record lacks loaded at their defaults. */
inline constexpr Frame::StateRecordFormat stateFormat {
    .tag = "VelmoraGlintforgeState", .defaultWidth = 1600, .defaultHeight = 1000, .minWidth = 1000, .minHeight = 760,
    .extras = stateExtras, .missingParametersAtDefault = true
};

} // namespace Glintforge
