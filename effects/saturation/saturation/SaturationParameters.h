#pragma once

#include "frame/Parameters.h"
#include "frame/StateRecord.h"

#include <array>
#include <string_view>

namespace Saturation
{

/** Identifiers in layout order; the processor's raw-value table and every snapshot follow it. */
inline constexpr std::array<std::string_view, 9> parameterIds {
    "style", "driveDb", "tone", "focus", "mix", "outputDb", "compensation", "delta", "bypass"
};

enum ParameterIndex
{
    styleIndex,
    driveDbIndex,
    toneIndex,
    focusIndex,
    mixIndex,
    outputDbIndex,
    compensationIndex,
    deltaIndex,
    bypassIndex
};

enum Style { tape, tube, transformer, transistor };
inline constexpr int numStyles = 4;

enum Focus { flat, low, high };
inline constexpr int numFocusVariants = 3;

inline constexpr float maxDriveDb = 30.0f;
inline constexpr float minOutputDb = -24.0f;
inline constexpr float maxOutputDb = 12.0f;

inline juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    Frame::ParameterList list;
    Frame::addChoice (list, "style", "Style", { "Tape", "Tube", "Transformer", "Transistor" }, tape);
    Frame::addFloat (list, "driveDb", "Drive (dB)", 0.0f, maxDriveDb, 0.0f, 0.0f);
    Frame::addFloat (list, "tone", "Tone (%)", 0.0f, 100.0f, 50.0f, 0.0f);
    Frame::addChoice (list, "focus", "Focus", { "Flat", "Low", "High" }, flat);
    Frame::addFloat (list, "mix", "Mix (%)", 0.0f, 100.0f, 100.0f, 0.0f);
    Frame::addFloat (list, "outputDb", "Output (dB)", minOutputDb, maxOutputDb, 0.0f, 0.0f);
    Frame::addBool (list, "compensation", "Drive Compensation", true);
    Frame::addBool (list, "delta", "Delta", false);
    Frame::addBool (list, "bypass", "Bypass", false);
    return Frame::toLayout (std::move (list));
}

/** A built-in preset: the style and drive it picks; everything else is the neutral setting. */
struct Preset
{
    const char* name;
    int style;
    float driveDb;
};

inline constexpr std::array<Preset, 5> presets { {
    { "Neutral", tape, 0.0f },
    { "Warm Tape", tape, 6.0f },
    { "Tube Body", tube, 8.0f },
    { "Transformer Edge", transformer, 6.0f },
    { "Transistor Crunch", transistor, 12.0f },
} };

/** What a preset writes, in writing order; "bypass" is never among them. */
inline constexpr std::array<std::string_view, 8> presetParameterIds {
    "style", "driveDb", "tone", "focus", "mix", "outputDb", "compensation", "delta"
};

/** The preset's values for presetParameterIds, in their units. */
inline constexpr std::array<float, 8> presetValues (const Preset& p) noexcept
{
    return { (float) p.style, p.driveDb, 50.0f, (float) flat, 100.0f, 0.0f, 1.0f, 0.0f };
}

inline constexpr Frame::StateRecordFormat stateFormat {
    "VelmoraState", 1600, 1000, 1000, 720, { { { "preset", -1, 7, -1 } } }, 1
};

} // namespace Saturation
