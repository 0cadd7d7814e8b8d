#pragma once

#include "Processor.h"

#include "frame/ui/Card.h"
#include "frame/ui/Editor.h"
#include "frame/ui/ParameterDrag.h"
#include "frame/ui/PlotView.h"
#include "frame/ui/PresetBox.h"
#include "frame/ui/Widgets.h"

#include <array>
#include <deque>

namespace Clearweave
{

/** Clearweave's colours beside the frame's palette. */
namespace Colours
{
    inline const juce::Colour amber { 0xffffc168 };
    inline const juce::Colour pink { 0xffe786d8 };
    inline const juce::Colour violet { 0xffa995ef };
    inline const juce::Colour coral { 0xffef927f };
    inline const juce::Colour cyan { 0xff65d9ee };
}

/** What the editor shows of the analysis: the newest frame and a two-second history of the
    lanes' largest cuts. */
struct DisplayState
{
    struct HistoryPoint
    {
        std::int64_t samplePosition = 0;
        float reduction[2] {};
        bool midSide = true;
    };

    DisplayFrame latestFrame;
    std::deque<HistoryPoint> history;
    bool hasFrame = false;
    double sampleRate = 48000.0;
    double focusLow = 20.0, focusHigh = 20000.0;
    bool midSideNow = true;
};

/** The spectrum graph: input, output and key spectra, the cut curves on their own scale, and the
    feathered focus band with its edges. */
class UnmaskGraph final : public UI::PlotView
{
public:
    explicit UnmaskGraph (const DisplayState& state);

    /** Places the graph and its texts around a plot area. */
    void place (juce::Rectangle<int> plot);
    void setLegend (const juce::String& text);

    /** x of a frequency in the plot's own coordinates. */
    static float xOf (double hz, juce::Rectangle<float> plot) noexcept;

protected:
    void paintBehind (juce::Graphics&, juce::Rectangle<float> plot) override;
    void paintPlot (juce::Graphics&, juce::Rectangle<float> plot) override;
    void paintOverlay (juce::Graphics&, juce::Rectangle<float> plot) override;
    void paintOtherGrid (juce::Graphics&, juce::Rectangle<float> plot) override;
    juce::BorderSize<int> extraReach() const override { return { 0, 44, 23, 0 }; }

private:
    void drawCurve (juce::Graphics&, juce::Rectangle<float> plot, const float* row, juce::Colour, bool cut, bool dashed);

    const DisplayState& state;
    juce::String legend;
    juce::Path path;
};

/** The reduction history: the largest cut of each lane over the last two seconds. */
class ReductionHistoryView final : public UI::PlotView
{
public:
    explicit ReductionHistoryView (const DisplayState& state);

    void place (juce::Rectangle<int> plot);
    void setReadout (const juce::String& text);

protected:
    void paintPlot (juce::Graphics&, juce::Rectangle<float> plot) override;

private:
    const DisplayState& state;
    juce::String readout;
    juce::Path paths[2];
};

/** Clearweave's editor: the controls in four cards, the starting points, the spectrum graph
    whose focus edges can be dragged, and the reduction history. */
class UnmaskEditor final : public UI::Editor
{
public:
    static constexpr int minWidth = 1080;
    static constexpr int minHeight = 760;
    static constexpr int maxHistoryPoints = 800;
    static constexpr double blankingMs = 350.0;

    explicit UnmaskEditor (Processor&);

    void paint (juce::Graphics&) override;
    void resized() override;
    void timerCallback() override;

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;

    /** Empties the display: no frame, no history, spectra at -120 dB and no cut. */
    void resetDisplay();

    /** The starting-point box's items: their names, the applied one marked " *" once edited. */
    void refreshStartingPoints();

    juce::String modeLineText() const;
    juce::String sidechainLineText() const;
    juce::String readoutText() const;
    juce::String legendText() const;

    juce::Rectangle<int> getGraphArea() const noexcept { return graphArea; }
    juce::Rectangle<int> getHistoryArea() const noexcept { return historyArea; }
    juce::Rectangle<int> getCardsArea() const noexcept { return cardsArea; }
    const DisplayState& getDisplayState() const noexcept { return display; }
    int getDragIndex() const noexcept { return dragIndex; }

    UI::Number amountControl, sensitivityControl, sidechainTrimControl, focusLowControl, focusHighControl,
        selectivityControl, maxReductionControl, attackControl, releaseControl, mixControl, outputControl;
    UI::Choice processingModeChoice, auditionChoice;
    UI::Toggle bypassToggle;
    UI::PresetBox startingPointBox;

private:
    void moveFocusEdge (float mouseX);
    void updateViews();

    Processor& processor;
    DisplayState display;
    UnmaskGraph graph { display };
    ReductionHistoryView historyView { display };
    std::array<UI::Card, 4> cards;
    juce::Rectangle<int> graphArea, historyArea, cardsArea;
    std::uint32_t lastGeneration = 0;
    int dragIndex = -1;
    UI::ParameterDrag drag;
    double lastFrameTimeMs = 0.0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UnmaskEditor)
};

} // namespace Clearweave
