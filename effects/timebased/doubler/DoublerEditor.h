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

namespace Doubler
{

class Processor;

/** The drift plot: the voices' live pitch offsets in cents over the last 1024 records, newest
    at the right edge, with its cent grid and the seconds below it. */
class DriftView final : public UI::LevelHistory
{
public:
    DriftView();

    /** The seconds the ring covers at a sample rate: 1024 records of max (1, floor (fs / 200)) samples. */
    static double windowSeconds (double sampleRate) noexcept;

    void setSampleRate (double rate);

protected:
    void paintOtherGrid (juce::Graphics&, juce::Rectangle<float> plot) override;
    juce::BorderSize<int> extraReach() const override { return { 0, 0, 22, 0 }; }

private:
    double sampleRate = 48000.0;
};

/** The Doubler's editor: four columns of controls, the built-in presets, where the dry signal
    and the two voices sit in time, their live pitch drift, a status box with the output
    correlation, the reachable drift and the levels, and a status line. */
class DoublerEditor final : public UI::Editor
{
public:
    static constexpr int minWidth = 1000;
    static constexpr int minHeight = 760;
    static constexpr int historyLength = 1024;

    explicit DoublerEditor (Processor& processor);
    ~DoublerEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void timerCallback() override;

    /** The drift bounds phrase: each voice's largest reachable deviation at the current settings,
        introduced as limited when the detune cannot be reached. */
    juce::String driftBoundsText() const;

    /** The status box's two lines and the status line below the controls. */
    juce::String statusBoxText() const;
    juce::String statusLineText() const;

    /** The delay of the dry signal (0) and of each voice shown in the delay plot, in ms. */
    std::array<float, 3> shownDelays() const;

    juce::Rectangle<int> columnBounds (int column) const noexcept { return columns[(size_t) column].getBounds(); }
    const DriftView& driftView() const noexcept { return driftPlot; }

    std::array<UI::Number, 11> numbers;
    UI::Toggle auditionToggle, bypassToggle;
    UI::PresetBox presetBox;
    juce::Rectangle<int> delayPlot, statusBox;

    UI::PeakHold shownPeaks; // input 1, input 2, output 1, output 2
    std::uint32_t seenGeneration = 0;

private:
    void clearHistory();
    void drawDelayPlot (juce::Graphics&, const ParameterSnapshot&) const;

    Processor& processor;
    std::array<UI::Card, 4> columns;
    DriftView driftPlot;
    std::array<float, 2> newestDelays {};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DoublerEditor)
};

} // namespace Doubler
