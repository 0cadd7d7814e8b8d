#pragma once

#include "PlotAxes.h"
#include "Theme.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

namespace UI
{

/** A line of text placed against a plot: a box of the plot's width (adjustable) at a distance
    from the plot's top or bottom edge. */
struct PlotText
{
    enum class Edge { top, bottom };

    juce::String text {};
    Edge edge = Edge::top;
    int offset = 0;      // the box's top, relative to the edge
    int height = 20;
    float fontHeight = 14.0f;
    juce::Justification justification = juce::Justification::centredLeft;
    juce::Colour colour = paletteText;
    int left = 0;        // the box's left, relative to the plot's left edge
    int widthChange = 0; // the box's width is the plot's width plus this
    bool ellipsis = false; // shorten text that does not fit with an ellipsis
};

/** Grid lines with labels at chosen values of an axis. A label box is given relative to the
    point where its line meets the plot's edge: the left edge (or right, atFarEdge) for values,
    the bottom edge for frequencies. A transparent colour leaves lines or labels out. */
struct GridLabels
{
    /** How a value's position on the axis is placed: on the nearest whole pixel, the one
        below or above it, or (labels only) exactly where it falls. */
    enum class Snap { nearest, down, up, exact };

    std::vector<double> values {};
    juce::Rectangle<int> box { -28, -9, 26, 18 };
    float fontHeight = 14.0f;
    juce::Justification justification = juce::Justification::centredRight;
    juce::Colour lineColour = paletteBackground;
    juce::Colour textColour = paletteText;
    bool atFarEdge = false;
    Snap lineSnap = Snap::nearest;
    Snap labelSnap = Snap::nearest;
    int decimals = -1; // a label's decimals; -1: none for whole numbers, else one
};

/** The level grid of the spectral views: 0 to -96 dB every 24 dB, labelled beside the plot's
    far edge over faint lines, lines and labels on the pixel below their value. */
GridLabels spectrumLevelGrid();

/** Base of the scope-like views: a rounded panel around a plot area, texts and grid labels
    around it, and the plot's contents (painted by the derived view, clipped to the plot).
    The owner places the plot with setPlotBounds; the component reaches as far beyond the
    plot as its panel, texts and labels need. It takes no mouse clicks unless told to. */
class PlotView : public juce::Component
{
public:
    PlotView();

    /** Places the view so that its plot covers this rectangle of the parent. */
    void setPlotBounds (juce::Rectangle<int> plotInParent);
    juce::Rectangle<int> getPlotBounds() const noexcept { return plotInParent; }
    /** The plot in the view's own coordinates. */
    juce::Rectangle<float> plotArea() const noexcept;

    /** The panel: the plot grown by growth, filled in the panel colour; zero growth and a
        transparent colour leave it out. */
    void setPanel (juce::BorderSize<int> growth, float cornerSize = 12.0f, juce::Colour colour = palettePanel);
    void setTexts (std::vector<PlotText>);
    /** Changes the text of entry index of setTexts. */
    void setText (int index, const juce::String&);
    const std::vector<PlotText>& getTexts() const noexcept { return texts; }

    /** Whether the plot's contents are clipped to it (the default) or may reach over its edges. */
    void setClipsToPlot (bool clip);

    void setValueAxis (ValueAxis);
    const ValueAxis& valueAxis() const noexcept { return values; }
    void setValueGrid (GridLabels);

    /** How far the view reaches beyond its plot on each side. */
    juce::BorderSize<int> reach() const noexcept { return reaching; }

    void paint (juce::Graphics&) override;

protected:
    /** The contents of the plot; clipped to it unless told otherwise. */
    virtual void paintPlot (juce::Graphics&, juce::Rectangle<float> plot) = 0;
    /** Drawn under the contents (a target band), clipped as the contents. */
    virtual void paintBehind (juce::Graphics&, juce::Rectangle<float>) {}
    /** Drawn over the contents (reference curves, markers), clipped as the contents. */
    virtual void paintOverlay (juce::Graphics&, juce::Rectangle<float>) {}
    /** Grid lines and labels along the other axis (the frequency axis of a spectrum). */
    virtual void paintOtherGrid (juce::Graphics&, juce::Rectangle<float>) {}
    /** How far anything a derived view draws outside the plot reaches beyond it. */
    virtual juce::BorderSize<int> extraReach() const { return {}; }
    /** Recomputes the reach and bounds after a change of anything drawn outside the plot. */
    void updateReach();

    static juce::String gridNumberText (double value, int decimals = -1);
    /** A position on an axis as placed by a snap; a line's position is always whole (exact rounds). */
    static float snapped (float position, GridLabels::Snap) noexcept;
    static int lineSnapped (float position, GridLabels::Snap snap) noexcept
    {
        return (int) snapped (position, snap == GridLabels::Snap::exact ? GridLabels::Snap::nearest : snap);
    }

private:
    juce::Rectangle<int> plotInParent;
    juce::BorderSize<int> panelGrowth;
    float panelCorner = 12.0f;
    juce::Colour panelColour = palettePanel;
    std::vector<PlotText> texts;
    ValueAxis values;
    GridLabels valueGrid;
    juce::StringArray valueGridTexts;
    juce::BorderSize<int> reaching;
    bool clipsToPlot = true;
};

} // namespace UI
