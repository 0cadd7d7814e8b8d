/*
 * Defines the parameter table, the indices into it and the saved-state format, and decodes
 * snapshots into an instrument and its string notes. Indices are looked up by name at compile
 * time, so they follow the table when it is reordered. stringTargetsOf relies on modeOf to settle
 * the instrument first, then reads only the settings that belong to it. Both functions limit raw
 * floats before converting them to integers, since converting a float outside the integer range is
 * undefined.
 */
#pragma once

#include "Notes.h"

#include "frame/ParameterTable.h"
#include "frame/StateRecord.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace Notefinder
{

// The order must match the Mode enum, because a choice is stored as its position: "Bass" is 2, as
// is bassMode.
inline constexpr std::array<std::string_view, 4> modeNames { "Chromatic", "Guitar", "Bass", "Custom" };
inline constexpr std::array<std::string_view, 3> rangeNames { "Instrument auto", "Full (20-1500 Hz)", "Low (20-350 Hz)" };
inline constexpr std::array<std::string_view, 3> smoothingNames { "Fast", "Medium", "Stable" };
inline constexpr std::array<std::string_view, 2> guitarTuningNames { "Standard", "Drop D" };
inline constexpr std::array<std::string_view, 2> bassTuningNames { "4 strings", "5 strings" };

enum Mode { chromaticMode, guitarMode, bassMode, customMode };
// Same order as rangeNames, so that a stored position selects the entry whose name is shown.
enum Range { instrumentRange, fullRange, lowRange };

// Must not exceed the size of StringTargets::notes, which is also 8.
inline constexpr int maxStrings = 8;

/** The parameters in layout order. The tracker reads mode, range, sensitivity, smoothing and
    mute; the reference and the string settings only name notes and targets in the editor. */
inline constexpr std::array parameterTable {
    Frame::choiceParameter ("mode", "Mode", modeNames, chromaticMode),
    Frame::floatParameter ("referenceA4", "Reference A4 (Hz)", 400.0f, 480.0f, 440.0f, 0.1f),
    Frame::choiceParameter ("range", "Detection range", rangeNames, instrumentRange),
    Frame::floatParameter ("sensitivity", "Sensitivity (%)", 0.0f, 100.0f, 65.0f),
    Frame::choiceParameter ("smoothing", "Display smoothing", smoothingNames, 1),
    Frame::boolParameter ("mute", "Mute", false),
    Frame::discreteParameter (Frame::floatParameter ("stringCount", "Custom string count", 1.0f, (float) maxStrings, 6.0f, 1.0f)),
    Frame::integerParameter ("string1", "Custom string 1", lowestNote, highestNote, 40, noteValueText, noteTextValue),
    Frame::integerParameter ("string2", "Custom string 2", lowestNote, highestNote, 45, noteValueText, noteTextValue),
    Frame::integerParameter ("string3", "Custom string 3", lowestNote, highestNote, 50, noteValueText, noteTextValue),
    Frame::integerParameter ("string4", "Custom string 4", lowestNote, highestNote, 55, noteValueText, noteTextValue),
    Frame::integerParameter ("string5", "Custom string 5", lowestNote, highestNote, 59, noteValueText, noteTextValue),
    Frame::integerParameter ("string6", "Custom string 6", lowestNote, highestNote, 64, noteValueText, noteTextValue),
    Frame::integerParameter ("string7", "Custom string 7", lowestNote, highestNote, 28, noteValueText, noteTextValue),
    Frame::integerParameter ("string8", "Custom string 8", lowestNote, highestNote, 23, noteValueText, noteTextValue),
    Frame::choiceParameter ("guitarTuning", "Guitar tuning", guitarTuningNames, 0),
    Frame::choiceParameter ("bassTuning", "Bass tuning", bassTuningNames, 0),
};

static_assert (Frame::isWellFormed (parameterTable));

using ParameterSnapshot = Frame::Snapshot<parameterTable.size()>;

// Use these instead of literal positions; a literal would silently read another parameter once the
// table changes.
inline constexpr int modeIndex = Frame::parameterIndex (parameterTable, "mode");
inline constexpr int referenceA4Index = Frame::parameterIndex (parameterTable, "referenceA4");
inline constexpr int rangeIndex = Frame::parameterIndex (parameterTable, "range");
inline constexpr int sensitivityIndex = Frame::parameterIndex (parameterTable, "sensitivity");
inline constexpr int smoothingIndex = Frame::parameterIndex (parameterTable, "smoothing");
inline constexpr int muteIndex = Frame::parameterIndex (parameterTable, "mute");
inline constexpr int stringCountIndex = Frame::parameterIndex (parameterTable, "stringCount");
inline constexpr int firstStringIndex = Frame::parameterIndex (parameterTable, "string1");
inline constexpr int guitarTuningIndex = Frame::parameterIndex (parameterTable, "guitarTuning");
inline constexpr int bassTuningIndex = Frame::parameterIndex (parameterTable, "bassTuning");

// The custom strings are read as firstStringIndex + i, so string1 to string8 must stay together.
// This catches a parameter inserted between them, which would shift string8 away from its expected
// place.
static_assert (Frame::parameterIndex (parameterTable, "string8") == firstStringIndex + maxStrings - 1);

/** The instrument as a snapshot sets it; any value but Guitar, Bass or Custom is Chromatic. */
inline int modeOf (const ParameterSnapshot& s) noexcept
{
    // The limits reach one step beyond the valid modes on either side, so an out-of-range value
    // stays recognisable instead of turning into a neighbour: 7 becomes 4, which the next line
    // maps to Chromatic, not Custom.
    const auto mode = (int) std::clamp (s[modeIndex], -1.0f, 4.0f);
    return mode >= guitarMode && mode <= customMode ? mode : chromaticMode;
}

/** The string targets of the snapshot's instrument and tuning (none in Chromatic mode). */
inline StringTargets stringTargetsOf (const ParameterSnapshot& s) noexcept
{
    StringTargets t;
    // Appends notes and counts them. The array has 8 places and no check is made here, so a tuning
    // added below may list at most 8.
    const auto set = [&t] (std::initializer_list<int> notes)
    {
        for (const auto note : notes)
            t.notes[(size_t) t.count++] = note;
    };

    switch (modeOf (s))
    {
        case guitarMode:
            // Drop D differs from standard only in its lowest string, 38 (D2) instead of 40 (E2).
            // Any value other than 1 after the cast falls back to standard.
            if ((int) std::clamp (s[guitarTuningIndex], -1.0f, 2.0f) == 1)
                set ({ 38, 45, 50, 55, 59, 64 });
            else
                set ({ 40, 45, 50, 55, 59, 64 });
            break;

        case bassMode:
            // The five-string set adds a low 23 (B0) beneath the four-string notes.
            if (s[bassTuningIndex] > 0.5f)
                set ({ 23, 28, 33, 38, 43 });
            else
                set ({ 28, 33, 38, 43 });
            break;

        case customMode:
            // The inner limit makes the cast valid and the outer one sets the real range: 0
            // becomes 1 string and 9 becomes 8, so the loop stays inside the array.
            t.count = std::clamp ((int) std::clamp (s[stringCountIndex], 0.0f, 9.0f), 1, maxStrings);
            for (int i = 0; i < t.count; ++i)
                t.notes[(size_t) i] = (int) std::clamp (s[(size_t) (firstStringIndex + i)], -1000.0f, 1000.0f);
            break;

        default:
            break;
    }

    // In Chromatic mode count is still 0. Readers must go by count, since unused places hold 0,
    // which is itself a MIDI note number.
    return t;
}

inline constexpr std::array<Frame::StateInteger, 1> stateExtras { { { "selectedTarget", -1, 7, -1 } } };

inline constexpr Frame::StateRecordFormat stateFormat {
    .tag = "VelmoraState", .defaultWidth = 1600, .defaultHeight = 1000, .minWidth = 1000, .minHeight = 760, .extras = stateExtras
};

} // namespace Notefinder
