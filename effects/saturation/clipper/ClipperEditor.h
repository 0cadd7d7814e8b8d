#pragma once

#include "Parameters.h"

#include "frame/ui/Card.h"
#include "frame/ui/Editor.h"
#include "frame/ui/LevelHistory.h"
#include "frame/ui/PeakMeter.h"
#include "frame/ui/PresetBox.h"
#include "frame/ui/Widgets.h"

#include <array>
#include <cstdint>

namespace Clipper
{

class Processor;

/** Both clip laws over the driven input, -2 .. 2 on both axes (drive is not applied): the law of
    the selected mode in colour, the other in grey. */
class TransferView final : public UI::PlotView
{
public:
    static constexpr int numPoints = 601;

    TransferView();

    /** The settings whose laws are drawn; repaints when they change. */
    void setSettings (bool softMode, float ceilingDb, float softnessPercent);

protected:
    void paintOtherGrid (juce::Graphics&, juce::Rectangle<float> plot) override;
    void paintPlot (juce::Graphics&, juce::Rectangle<float> plot) override;

private:
    bool soft = false;
    float ceilingDb = 0.0f;
    float softness = 50.0f;
    juce::Path curve;
};

/** Clipper's editor: three control panels, a preset box, the transfer plot of both laws, the
    aligned driven and clipped waveform of the left channel, the clip statistics and a status line. */
class ClipperEditor final : public UI::Editor
{
public:
    static constexpr int minWidth = 1000;
    static constexpr int minHeight = 720;
    static constexpr int historyLength = 1024;

    /** The history's fields, as the scope records carry them. */
    enum Field { clippedLeft, clippedRight, drivenLeft, drivenRight };

    explicit ClipperEditor (Processor& processor);
    ~ClipperEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void timerCallback() override;

    /** The statistics box's text for the displayed values and peaks. */
    static juce::String statisticsText (float changedPercent, float reductionDb, float inputPeak, float outputPeak);

    /** The status line for a parameter snapshot and the reported latency. */
    static juce::String statusText (const ParameterSnapshot& snapshot, int latencySamples);

    juce::Rectangle<int> transferArea() const noexcept { return transfer.getPlotBounds(); }
    juce::Rectangle<int> waveArea() const noexcept { return waveform.getPlotBounds(); }
    juce::Rectangle<int> statsArea() const noexcept { return statistics; }
    juce::Rectangle<int> panelBounds (int panel) const noexcept { return panels[(size_t) panel].getBounds(); }

    /** The last 1024 scope records (clipped left and right, driven left and right). */
    const UI::LevelHistory& history() const noexcept { return waveform; }
    /** Input left, input right, output left, output right. */
    const UI::PeakHold& displayedPeaks() const noexcept { return peaks; }
    float shownChangedPercent() const noexcept { return changedPercent; }
    float shownReductionDb() const noexcept { return reductionDb; }

    UI::Number drive;
    UI::Number ceiling;
    UI::Number softness;
    UI::Number mix;
    UI::Number output;
    UI::Choice mode;
    UI::Toggle delta;
    UI::Toggle bypass;
    UI::PresetBox presetBox;

private:
    /** The waveform's vertical scale: the largest driven magnitude held, at least 1. */
    void fitWaveform();
    void clearHistory();
    void showSettings();

    Processor& processor;
    std::array<UI::Card, 3> panels;
    TransferView transfer;
    UI::LevelHistory waveform { historyLength, 4 };
    juce::Rectangle<int> statistics;
    UI::PeakHold peaks;
    std::uint32_t lastGeneration = 0;
    float changedPercent = 0.0f;
    float reductionDb = 0.0f;
    float waveformScale = 0.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ClipperEditor)
};

} // namespace Clipper
