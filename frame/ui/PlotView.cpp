/*
 * Draws a plot with its panel, grid and texts, and sizes the component so that what lies outside
 * the plot still falls within its bounds. The plot's rectangle in the parent is the fixed
 * reference; the reach on each side is added around it to get the component's bounds. Setters that
 * affect the outside go through updateReach, the others just repaint. Painting runs from panel and
 * grids through the derived view's contents to the texts on top.
 */
#include "PlotView.h"

#include "frame/NumberText.h"

#include <cmath>

namespace UI
{

PlotView::PlotView()
{
    setInterceptsMouseClicks (false, false);
    setOpaque (false);
}

void PlotView::setPlotBounds (juce::Rectangle<int> plot)
{
    plotInParent = plot.withWidth (std::max (0, plot.getWidth())).withHeight (std::max (0, plot.getHeight()));
    // Uses the reach last computed by updateReach, so moving the plot needs no new measurement.
    setBounds (reaching.addedTo (plotInParent));
}

juce::Rectangle<float> PlotView::plotArea() const noexcept
{
    // The component starts above and left of the plot by the reach, so the plot's own origin is
    // (left reach, top reach).
    return plotInParent.withPosition (reaching.getLeft(), reaching.getTop()).toFloat();
}

void PlotView::setPanel (juce::BorderSize<int> growth, float cornerSize, juce::Colour colour)
{
    panelGrowth = growth;
    panelCorner = cornerSize;
    panelColour = colour;
    updateReach();
}

void PlotView::setTexts (std::vector<PlotText> newTexts)
{
    texts = std::move (newTexts);
    updateReach();
}

void PlotView::setText (int index, const juce::String& text)
{
    if (juce::isPositiveAndBelow (index, (int) texts.size()) && texts[(size_t) index].text != text)
    {
        texts[(size_t) index].text = text;
        // The reach depends on the text's box and not on its wording, so a repaint is enough.
        repaint();
    }
}

void PlotView::setClipsToPlot (bool clip)
{
    clipsToPlot = clip;
    repaint();
}

void PlotView::setValueAxis (ValueAxis axis)
{
    values = axis;
    repaint();
}

void PlotView::setValueGrid (GridLabels grid)
{
    valueGrid = std::move (grid);
    // Labels are formatted once here and must stay parallel to the grid's values, as paint looks
    // them up by the same index.
    valueGridTexts.clear();

    for (const auto v : valueGrid.values)
        valueGridTexts.add (gridNumberText (v, valueGrid.decimals));

    updateReach();
}

void PlotView::updateReach()
{
    int top = panelGrowth.getTop(), left = panelGrowth.getLeft();
    int bottom = panelGrowth.getBottom(), right = panelGrowth.getRight();

    for (const auto& t : texts)
    {
        if (t.edge == PlotText::Edge::top)
            top = std::max (top, -t.offset);
        else
            bottom = std::max (bottom, t.offset + t.height);

        left = std::max (left, -t.left);
        // The box starts at left and is widthChange wider than the plot, so it passes the right
        // edge by their sum: left -10 and widthChange 30 reach 10 to the left and 20 to the right.
        right = std::max (right, t.left + t.widthChange);
    }

    if (! valueGrid.values.empty())
    {
        // Reckoned as if a line lay right on the plot's upper or lower edge, where its label
        // sticks out furthest. The box of spectrumLevelGrid reaches 8 up, 8 down and 8 + 43 = 51
        // to the right.
        const auto& box = valueGrid.box;
        top = std::max (top, -box.getY());
        bottom = std::max (bottom, box.getBottom());

        if (valueGrid.atFarEdge)
            right = std::max (right, box.getRight());
        else
            left = std::max (left, -box.getX());
    }

    // The larger reach wins on each side; they are not added up. A derived view whose extraReach
    // changes must call updateReach for it to count.
    const auto other = extraReach();
    reaching = { std::max (top, other.getTop()), std::max (left, other.getLeft()),
                 std::max (bottom, other.getBottom()), std::max (right, other.getRight()) };
    setBounds (reaching.addedTo (plotInParent));
    // Needed even when the bounds come out the same, since setBounds then triggers no redraw.
    repaint();
}

juce::String PlotView::gridNumberText (double value, int decimals)
{
    if (decimals >= 0)
        return Frame::numberText (value, decimals);

    // With negative decimals, -24.0 reads "-24" and 0.5 keeps one decimal.
    return value == std::round (value) ? juce::String ((int) std::round (value)) : Frame::numberText (value, 1);
}

float PlotView::snapped (float position, GridLabels::Snap snap) noexcept
{
    // Down and up refer to the coordinate, which grows towards the bottom of the screen: y 10.6
    // becomes 10 with down, one pixel higher on screen, and 11 with up.
    switch (snap)
    {
        case GridLabels::Snap::down:  return std::floor (position);
        case GridLabels::Snap::up:    return std::ceil (position);
        case GridLabels::Snap::exact: return position;
        case GridLabels::Snap::nearest: break;
    }

    return std::round (position);
}

void PlotView::paint (juce::Graphics& g)
{
    const auto plot = plotArea();

    if (! panelColour.isTransparent())
    {
        g.setColour (panelColour);
        g.fillRoundedRectangle (panelGrowth.addedTo (plot.toNearestInt()).toFloat(), panelCorner);
    }

    g.setFont (juce::FontOptions (valueGrid.fontHeight));

    for (size_t i = 0; i < valueGrid.values.size(); ++i)
    {
        const auto y = values.yOf ((float) valueGrid.values[i], plot);

        if (! valueGrid.lineColour.isTransparent())
        {
            g.setColour (valueGrid.lineColour);
            g.drawHorizontalLine (lineSnapped (y, valueGrid.lineSnap), plot.getX(), plot.getRight());
        }

        if (! valueGrid.textColour.isTransparent())
        {
            const auto x = valueGrid.atFarEdge ? (int) plot.getRight() : (int) plot.getX();
            g.setColour (valueGrid.textColour);
            g.drawText (valueGridTexts[(int) i], valueGrid.box.toFloat().translated ((float) x, snapped (y, valueGrid.labelSnap)),
                        valueGrid.justification, false);
        }
    }

    // Called before the clip is set, so a derived view can draw axis labels outside the plot.
    paintOtherGrid (g, plot);

    {
        // Restores the unclipped state at the end of this block; without it the texts below, which
        // may lie outside the plot, would be cut off.
        const juce::Graphics::ScopedSaveState saved (g);

        if (clipsToPlot)
            g.reduceClipRegion (plot.toNearestInt());

        paintBehind (g, plot);
        paintPlot (g, plot);
        paintOverlay (g, plot);
    }

    for (const auto& t : texts)
    {
        const auto edgeY = t.edge == PlotText::Edge::top ? plot.getY() : plot.getBottom();
        const juce::Rectangle<int> box ((int) plot.getX() + t.left, (int) edgeY + t.offset,
                                        std::max (0, (int) plot.getWidth() + t.widthChange), t.height);
        g.setColour (t.colour);
        g.setFont (juce::FontOptions (t.fontHeight));
        g.drawText (t.text, box, t.justification, t.ellipsis);
    }
}

GridLabels spectrumLevelGrid()
{
    GridLabels levels;
    levels.values = { 0.0, -24.0, -48.0, -72.0, -96.0 };
    levels.box = { 8, -8, 43, 16 };
    levels.fontHeight = 12.0f;
    levels.justification = juce::Justification::centredLeft;
    levels.lineColour = paletteText.withAlpha (0.1f);
    levels.atFarEdge = true;
    // Lines and labels share one snap, so a label keeps the same distance from its line wherever
    // the value falls.
    levels.lineSnap = GridLabels::Snap::down;
    levels.labelSnap = GridLabels::Snap::down;
    return levels;
}

} // namespace UI
