#pragma once

#include "frame/Parameters.h"
#include "frame/StateRecord.h"

#include <array>
#include <string_view>

namespace Gaugeview
{

/** Identifiers in layout order; the processor's raw-value table and the snapshot follow it. */
inline constexpr std::array<std::string_view, 9> parameterIds {
    "monitor", "listenLow", "listenHigh", "dim", "mute", "reference", "peakHold", "measurementMode", "bypass"
};

enum ParameterIndex
{
    monitorIndex,
    listenLowIndex,
    listenHighIndex,
    dimIndex,
    muteIndex,
    referenceIndex,
    peakHoldIndex,
    measurementModeIndex,
    bypassIndex
};

/** The monitor matrices, in the order of the "monitor" choice. */
enum MonitorMode
{
    monitorStereo,
    monitorMono,
    monitorMid,
    monitorSide,
    monitorLeft,
    monitorRight,
    monitorBand,
    numMonitorModes
};

inline constexpr std::array<const char*, numMonitorModes> monitorChoices { "Stereo", "Mono", "Mid", "Side", "Left", "Right", "Band" };
inline constexpr std::array<const char*, 3> measurementChoices { "Manual", "Follow transport", "Single pass" };

inline constexpr float minListenHz = 20.0f;
inline constexpr float maxListenHz = 20000.0f;
inline constexpr float minReference = -30.0f;
inline constexpr float maxReference = -9.0f;

inline juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    const auto toStrings = [] (const auto& texts)
    {
        juce::StringArray result;
        for (const auto* t : texts)
            result.add (t);
        return result;
    };

    Frame::ParameterList list;
    Frame::addChoice (list, "monitor", "Monitor", toStrings (monitorChoices), monitorStereo);
    Frame::addFloat (list, "listenLow", "Listen Low (Hz)", minListenHz, maxListenHz, 200.0f, 0.0f);
    Frame::addFloat (list, "listenHigh", "Listen High (Hz)", minListenHz, maxListenHz, 4000.0f, 0.0f);
    Frame::addBool (list, "dim", "Dim -20dB", false);
    Frame::addBool (list, "mute", "Mute", false);
    Frame::addFloat (list, "reference", "Loudness reference (LUFS)", minReference, maxReference, -23.0f, 0.0f);
    Frame::addBool (list, "peakHold", "Peak hold", true);
    Frame::addChoice (list, "measurementMode", "Measurement", toStrings (measurementChoices), 0);
    Frame::addBool (list, "bypass", "Bypass monitor", false);
    return Frame::toLayout (std::move (list));
}

inline constexpr int maxReferenceSelection = 15;

inline constexpr Frame::StateRecordFormat stateFormat {
    "VelmoraGaugeviewState", 1600, 1000, 1080, 800,
    { { { "spectrumReference", 0, maxReferenceSelection, 0 }, { "targetProfile", 0, maxReferenceSelection, 0 } } }, 2
};

} // namespace Gaugeview
