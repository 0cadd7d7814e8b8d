#pragma once

#include "frame/Parameters.h"
#include "frame/StateRecord.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace Delay
{

/** Identifiers in layout order; the processor's raw-value table and the snapshot follow it. */
inline constexpr std::array<std::string_view, 16> parameterIds {
    "timeL", "timeR", "divisionL", "divisionR", "sync", "routing", "feedback", "highpass",
    "lowpass", "color", "modRate", "modDepth", "duck", "mix", "outputDb", "bypass"
};

enum ParameterIndex
{
    timeLIndex, timeRIndex, divisionLIndex, divisionRIndex, syncIndex, routingIndex, feedbackIndex,
    highpassIndex, lowpassIndex, colorIndex, modRateIndex, modDepthIndex, duckIndex, mixIndex,
    outputDbIndex, bypassIndex, numParameters
};

/** Parameters a preset writes: every one but "bypass". */
inline constexpr int numPresetParameters = bypassIndex;

/** The note divisions: each base plain, dotted and triplet. */
inline constexpr std::array<const char*, 21> divisionNames {
    "1/32", "1/32 dotted", "1/32 triplet",
    "1/16", "1/16 dotted", "1/16 triplet",
    "1/8", "1/8 dotted", "1/8 triplet",
    "1/4", "1/4 dotted", "1/4 triplet",
    "1/2", "1/2 dotted", "1/2 triplet",
    "1 bar", "1 bar dotted", "1 bar triplet",
    "2 bars", "2 bars dotted", "2 bars triplet"
};

inline constexpr std::array<const char*, 2> routingNames { "Stereo", "Ping-pong" };

/** A division's length in quarter-note beats; indices outside the list are clamped to it. */
constexpr double divisionToBeats (int index, double beatsPerBar) noexcept
{
    index = std::clamp (index, 0, (int) divisionNames.size() - 1);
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

/** One built-in preset: its name and the values of the 15 parameters other than "bypass". */
struct Preset
{
    const char* name;
    std::array<float, numPresetParameters> values;
};

inline constexpr std::array<Preset, 5> presets { {
    //                      timeL  timeR div L div R sync route  fb    hp     lp     color rate  depth duck  mix    out
    { "Quarter Echo",     { 500.f, 250.f, 9.f, 6.f, 1.f, 0.f, 30.f, 150.f, 8000.f, 0.f, 0.3f, 0.0f, 0.f, 20.f, 0.f } },
    { "Ping-Pong Eighth", { 500.f, 250.f, 6.f, 6.f, 1.f, 1.f, 30.f, 150.f, 8000.f, 0.f, 0.3f, 0.0f, 0.f, 20.f, 0.f } },
    { "Slap",             { 90.f, 110.f, 9.f, 6.f, 0.f, 0.f, 10.f, 150.f, 8000.f, 0.f, 0.3f, 0.0f, 0.f, 20.f, 0.f } },
    { "Dark Dub",         { 500.f, 250.f, 9.f, 6.f, 1.f, 0.f, 65.f, 250.f, 3500.f, 35.f, 0.3f, 1.5f, 20.f, 30.f, 0.f } },
    { "Send",             { 500.f, 250.f, 9.f, 6.f, 1.f, 0.f, 30.f, 150.f, 8000.f, 0.f, 0.3f, 0.0f, 0.f, 100.f, 0.f } },
} };

/** The layout: free times, divisions, routing, feedback path, modulation, ducking and output. */
inline juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    const juce::StringArray divisions (divisionNames.data(), (int) divisionNames.size());
    const juce::StringArray routings (routingNames.data(), (int) routingNames.size());

    Frame::ParameterList list;
    Frame::addFloat (list, "timeL", "Time L (ms)", 1.0f, 2000.0f, 500.0f, 0.0f);
    Frame::addFloat (list, "timeR", "Time R (ms)", 1.0f, 2000.0f, 250.0f, 0.0f);
    Frame::addChoice (list, "divisionL", "Division L", divisions, 9);
    Frame::addChoice (list, "divisionR", "Division R", divisions, 6);
    Frame::addBool (list, "sync", "Host Sync", true);
    Frame::addChoice (list, "routing", "Routing", routings, 0);
    Frame::addFloat (list, "feedback", "Feedback (%)", 0.0f, 95.0f, 30.0f, 0.0f);
    Frame::addFloat (list, "highpass", "Feedback HP (Hz)", 20.0f, 2000.0f, 150.0f, 0.0f);
    Frame::addFloat (list, "lowpass", "Feedback LP (Hz)", 1000.0f, 20000.0f, 8000.0f, 0.0f);
    Frame::addFloat (list, "color", "Color (%)", 0.0f, 100.0f, 0.0f, 0.0f);
    Frame::addFloat (list, "modRate", "Mod Rate (Hz)", 0.05f, 5.0f, 0.3f, 0.0f);
    Frame::addFloat (list, "modDepth", "Mod Depth (ms)", 0.0f, 10.0f, 0.0f, 0.0f);
    Frame::addFloat (list, "duck", "Duck (%)", 0.0f, 100.0f, 0.0f, 0.0f);
    Frame::addFloat (list, "mix", "Mix (%)", 0.0f, 100.0f, 20.0f, 0.0f);
    Frame::addFloat (list, "outputDb", "Output (dB)", -24.0f, 12.0f, 0.0f, 0.0f);
    Frame::addBool (list, "bypass", "Bypass", false);
    return Frame::toLayout (std::move (list));
}

inline constexpr Frame::StateRecordFormat stateFormat {
    "VelmoraState", 1600, 1000, 1100, 800, { { { "preset", -1, 7, -1 } } }, 1
};

} // namespace Delay
