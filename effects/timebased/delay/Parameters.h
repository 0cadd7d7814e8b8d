/*
 * Declares the delay's parameters in one compile-time table, together with the index of each
 * parameter, the note-length arithmetic, the presets and the layout of the saved state.
 * DelayEngine reads a ParameterSnapshot through the indices and turns a chosen division into beats
 * with divisionToBeats(). That function works from the index alone, so the order of divisionNames
 * is part of its arithmetic and the two have to change together.
 */
#pragma once

#include "frame/ParameterTable.h"
#include "frame/Presets.h"
#include "frame/StateRecord.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace Delay
{

/** The note divisions: each base plain, dotted and triplet. */
inline constexpr std::array<std::string_view, 21> divisionNames {
    "1/32", "1/32 dotted", "1/32 triplet",
    "1/16", "1/16 dotted", "1/16 triplet",
    "1/8", "1/8 dotted", "1/8 triplet",
    "1/4", "1/4 dotted", "1/4 triplet",
    "1/2", "1/2 dotted", "1/2 triplet",
    "1 bar", "1 bar dotted", "1 bar triplet",
    "2 bars", "2 bars dotted", "2 bars triplet"
};

// The position is the stored value: 0 is stereo and 1 is ping-pong, and the engine treats anything
// from 0.5 up as ping-pong.
inline constexpr std::array<std::string_view, 2> routingNames { "Stereo", "Ping-pong" };

/** The parameters in layout order: free times, divisions, routing, feedback path, modulation,
    ducking and output. */
inline constexpr std::array parameterTable {
    Frame::floatParameter ("timeL", "Time L (ms)", 1.0f, 2000.0f, 500.0f),
    Frame::floatParameter ("timeR", "Time R (ms)", 1.0f, 2000.0f, 250.0f),
    Frame::choiceParameter ("divisionL", "Division L", divisionNames, 9),
    Frame::choiceParameter ("divisionR", "Division R", divisionNames, 6),
    Frame::boolParameter ("sync", "Host Sync", true),
    Frame::choiceParameter ("routing", "Routing", routingNames, 0),
    Frame::floatParameter ("feedback", "Feedback (%)", 0.0f, 95.0f, 30.0f),
    Frame::floatParameter ("highpass", "Feedback HP (Hz)", 20.0f, 2000.0f, 150.0f),
    Frame::floatParameter ("lowpass", "Feedback LP (Hz)", 1000.0f, 20000.0f, 8000.0f),
    Frame::floatParameter ("color", "Color (%)", 0.0f, 100.0f, 0.0f),
    Frame::floatParameter ("modRate", "Mod Rate (Hz)", 0.05f, 5.0f, 0.3f),
    Frame::floatParameter ("modDepth", "Mod Depth (ms)", 0.0f, 10.0f, 0.0f),
    Frame::floatParameter ("duck", "Duck (%)", 0.0f, 100.0f, 0.0f),
    Frame::floatParameter ("mix", "Mix (%)", 0.0f, 100.0f, 20.0f),
    Frame::floatParameter ("outputDb", "Output (dB)", -24.0f, 12.0f, 0.0f),
    Frame::boolParameter ("bypass", "Bypass", false),
};

// Checked while compiling, so a table that breaks the rules stops the build.
static_assert (Frame::isWellFormed (parameterTable));

using ParameterSnapshot = Frame::Snapshot<parameterTable.size()>;

// The indices are looked up by id, so reordering the table moves them along with it. Ranges are
// not shared in this way: DelayEngine clamps with its own numbers, such as 0.95 for the 95 %
// feedback maximum, and a wider range here has no effect there until those change too.
inline constexpr int timeLIndex = Frame::parameterIndex (parameterTable, "timeL");
inline constexpr int timeRIndex = Frame::parameterIndex (parameterTable, "timeR");
inline constexpr int divisionLIndex = Frame::parameterIndex (parameterTable, "divisionL");
inline constexpr int divisionRIndex = Frame::parameterIndex (parameterTable, "divisionR");
inline constexpr int syncIndex = Frame::parameterIndex (parameterTable, "sync");
inline constexpr int routingIndex = Frame::parameterIndex (parameterTable, "routing");
inline constexpr int feedbackIndex = Frame::parameterIndex (parameterTable, "feedback");
inline constexpr int highpassIndex = Frame::parameterIndex (parameterTable, "highpass");
inline constexpr int lowpassIndex = Frame::parameterIndex (parameterTable, "lowpass");
inline constexpr int colorIndex = Frame::parameterIndex (parameterTable, "color");
inline constexpr int modRateIndex = Frame::parameterIndex (parameterTable, "modRate");
inline constexpr int modDepthIndex = Frame::parameterIndex (parameterTable, "modDepth");
inline constexpr int duckIndex = Frame::parameterIndex (parameterTable, "duck");
inline constexpr int mixIndex = Frame::parameterIndex (parameterTable, "mix");
inline constexpr int outputDbIndex = Frame::parameterIndex (parameterTable, "outputDb");
inline constexpr int bypassIndex = Frame::parameterIndex (parameterTable, "bypass");

/** A division's length in quarter-note beats; indices outside the list are clamped to it. */
constexpr double divisionToBeats (int index, double beatsPerBar) noexcept
{
    // The clamp keeps the shift below in range and sends a negative index to "1/32" and a large
    // one to "2 bars triplet".
    index = std::clamp (index, 0, (int) divisionNames.size() - 1);
    // Names come in threes, so the quotient picks the base length and the remainder picks plain,
    // dotted or triplet. Index 7 is group 2, kind 1: 0.125 * 4 = 0.5 beats, times 1.5 gives 0.75
    // for a dotted eighth. Groups 5 and 6 follow the bar length, so index 20 in a bar of four
    // beats is 8 * 2 / 3, about 5.33 beats.
    const auto group = index / 3;
    const auto kind = index % 3;

    double beats = group == 5 ? beatsPerBar
                 : group == 6 ? 2.0 * beatsPerBar
                              : 0.125 * (double) (1 << group);

    if (kind == 1)
        beats *= 1.5;
    else if (kind == 2)
        beats *= 2.0 / 3.0;

    return beats;
}

/** The built-in presets: every parameter but "bypass". */
inline constexpr Frame::PresetTable<15, 5> presetTable {
    { "timeL", "timeR", "divisionL", "divisionR", "sync", "routing", "feedback", "highpass",
      "lowpass", "color", "modRate", "modDepth", "duck", "mix", "outputDb" },
    { {
        //                      timeL  timeR div L div R sync route  fb    hp     lp     color rate  depth duck  mix    out
        { "Quarter Echo",     { 500.f, 250.f, 9.f, 6.f, 1.f, 0.f, 30.f, 150.f, 8000.f, 0.f, 0.3f, 0.0f, 0.f, 20.f, 0.f } },
        { "Ping-Pong Eighth", { 500.f, 250.f, 6.f, 6.f, 1.f, 1.f, 30.f, 150.f, 8000.f, 0.f, 0.3f, 0.0f, 0.f, 20.f, 0.f } },
        { "Slap",             { 90.f, 110.f, 9.f, 6.f, 0.f, 0.f, 10.f, 150.f, 8000.f, 0.f, 0.3f, 0.0f, 0.f, 20.f, 0.f } },
        { "Dark Dub",         { 500.f, 250.f, 9.f, 6.f, 1.f, 0.f, 65.f, 250.f, 3500.f, 35.f, 0.3f, 1.5f, 20.f, 30.f, 0.f } },
        { "Send",             { 500.f, 250.f, 9.f, 6.f, 1.f, 0.f, 30.f, 150.f, 8000.f, 0.f, 0.3f, 0.0f, 0.f, 100.f, 0.f } },
    } }
};

inline constexpr std::array<Frame::StateInteger, 1> stateExtras { { { "preset", -1, 7, -1 } } };

// The minimum size repeats DelayEditor::minWidth and DelayEditor::minHeight, so a change to either
// place belongs in both.
inline constexpr Frame::StateRecordFormat stateFormat {
    .tag = "VelmoraState", .defaultWidth = 1600, .defaultHeight = 1000, .minWidth = 1100, .minHeight = 800, .extras = stateExtras
};

} // namespace Delay
