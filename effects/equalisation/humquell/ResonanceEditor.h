/*
 * Declares the resonance processor's editor window and the spectrum graph inside it. The editor
 * owns one DisplayFrame and a flag beside it; the graph keeps references to both, so new contents
 * reach it without a call, while the focus edges and the legend are handed over through setFocus()
 * and setLegend(). The editor also receives the timer callback and the mouse events, and keeps the
 * state of a drag in its own members.
 */
#pragma once

#include "Processor.h"

#include "frame/ui/Card.h"
#include "frame/ui/Editor.h"
#include "frame/ui/ParameterDrag.h"
#include "frame/ui/PlotView.h"
#include "frame/ui/PresetBox.h"
#include "frame/ui/Widgets.h"

#include <array>

namespace Humquell
{

/** Humquell's colours beside the frame's palette. */
namespace Colours
{
    inline const juce::Colour coral { 0xffef927f };
    inline const juce::Colour violet { 0xffa995ef };
    inline const juce::Colour cyan { 0xff65d9ee };
    inline const juce::Colour magenta { 0xffdc86dc };
}

/** The spectrum graph: input and attenuated spectra, the adaptive reduction and the focus band. */
class ResonanceGraph final : public UI::PlotView
{
public:
    ResonanceGraph (const DisplayFrame& frame, const bool& hasFrame);

    void place (juce::Rectangle<int> plot);
    void setFocus (double lower, double upper);
    void setLegend (const juce::String& text);

    // Static and given its plot rectangle, so a frequency can be mapped to x without a graph
    // object.
    static float xOf (double hz, juce::Rectangle<float> plot) noexcept;

protected:
    void paintBehind (juce::Graphics&, juce::Rectangle<float> plot) override;
    void paintPlot (juce::Graphics&, juce::Rectangle<float> plot) override;
    void paintOverlay (juce::Graphics&, juce::Rectangle<float> plot) override;
    void paintOtherGrid (juce::Graphics&, juce::Rectangle<float> plot) override;

private:
    void strokeRow (juce::Graphics&, juce::Rectangle<float> plot, const float* row, bool reduction, juce::Colour, float thickness);

    // References, not copies: whoever constructs the graph must keep both objects alive for as
    // long as the graph exists.
    const DisplayFrame& frame;
    const bool& hasFrame;
    double focusLower = 200.0, focusUpper = 12000.0;
    juce::String legend;
    juce::Path path;
};

/** Humquell's editor: the status, the spectrum and reduction graph with draggable focus edges,
    four cards of controls and the starting presets. */
class ResonanceEditor final : public UI::Editor
{
public:
    static constexpr int minWidth = 1080;
    static constexpr int minHeight = 760;

    explicit ResonanceEditor (Processor&);

    void paint (juce::Graphics&) override;
    void resized() override;
    void timerCallback() override;

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;

    juce::String statusText() const;
    juce::String legendText() const;
    juce::Rectangle<int> getGraphArea() const noexcept { return graphArea; }
    bool hasDisplayFrame() const noexcept { return hasFrame; }
    // Returns the live member, not a copy, so its contents change when the editor takes in another
    // frame.
    const DisplayFrame& getLatestFrame() const noexcept { return latestFrame; }
    int getDragIndex() const noexcept { return dragIndex; }

    UI::Number sensitivityNumber, depthNumber, selectivityNumber, focusLowNumber, focusHighNumber, attackNumber,
        releaseNumber, mixNumber, outputNumber;
    UI::Toggle deltaToggle, bypassToggle;
    UI::PresetBox presetBox;

private:
    void refreshPresets();
    void moveFocusEdge (int x);

    Processor& processor;
    DisplayFrame latestFrame;
    bool hasFrame = false;
    std::uint32_t lastGeneration = 0;
    int dragIndex = -1;
    UI::ParameterDrag drag;
    juce::Rectangle<int> graphArea;
    float shownReduction = 0.0f;
    int columnWidth = 0, controlsTop = 0, controlsHeight = 0;
    std::array<UI::Card, 4> cards;
    // Must stay declared after latestFrame and hasFrame: members are built in this order and
    // destroyed in reverse, so both outlive the graph that refers to them.
    ResonanceGraph graph { latestFrame, hasFrame };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ResonanceEditor)
};

} // namespace Humquell
