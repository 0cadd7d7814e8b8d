#pragma once

#include "Parameters.h"

#include "frame/NumberText.h"
#include "frame/ui/Card.h"
#include "frame/ui/Editor.h"
#include "frame/ui/LevelHistory.h"
#include "frame/ui/PresetBox.h"
#include "frame/ui/Widgets.h"

#include <array>

namespace Hushline
{

class Processor;

/** Hushline's level graph: six seconds of the filtered key level (dBFS, -96 at the bottom, 0 at
    the top) and the attenuation (0 dB at the top, 80 dB at the bottom), under the open and close
    thresholds with their labels. */
class GateHistory final : public UI::LevelHistory
{
public:
    static constexpr int length = 1200;
    static constexpr float lowestLevel = -96.0f;
    static constexpr float deepestAttenuation = 80.0f;

    GateHistory();

    /** The thresholds the lines mark; repaints when they moved. */
    void setThresholds (float openDb, float closeDb);

    float getOpenThreshold() const noexcept { return openThreshold; }
    float getCloseThreshold() const noexcept { return closeThreshold; }

    static juce::String openLabel (float openDb) { return "Open " + Frame::numberText (openDb, 1) + " dBFS"; }
    static juce::String closeLabel (float closeDb) { return "Close " + Frame::numberText (closeDb, 1); }

private:
    void paintBehind (juce::Graphics&, juce::Rectangle<float> plot) override;

    float openThreshold = -40.0f, closeThreshold = -43.0f;
};

/** Hushline's editor: the controls in three sections (detection, envelope, attenuation and
    audition), the preset box, the level graph and a status line with the gate's state. */
class GateEditor final : public UI::Editor
{
public:
    static constexpr int minWidth = 1000;
    static constexpr int minHeight = 760;
    static constexpr float sidechainDecay = 0.85f;
    static constexpr float sidechainSignalLevel = 1.0e-5f;

    explicit GateEditor (Processor& processor);
    ~GateEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void timerCallback() override;

    /** The status line for the current parameters, bus values and sidechain level. */
    juce::String statusText() const;

    juce::Rectangle<int> sectionArea (int section) const noexcept { return sections[(size_t) section].getBounds(); }
    juce::Rectangle<int> graphArea() const noexcept { return history.getPlotBounds(); }
    const GateHistory& historyView() const noexcept { return history; }
    float getSidechainPeak() const noexcept { return sidechainPeak; }

    UI::Number openThreshold, hysteresis, detectorHighpass, detectorLowpass;
    UI::Number attack, hold, release;
    UI::Number maximumAttenuation, expanderRatio;
    UI::Choice keySource, mode;
    UI::Toggle keyListen, bypass;
    UI::PresetBox presetBox;

private:
    void refreshControls();

    Processor& processor;
    std::array<UI::Card, 3> sections;
    GateHistory history;
    float sidechainPeak = 0.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GateEditor)
};

} // namespace Hushline
