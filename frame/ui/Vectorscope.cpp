/*
 * Holds the last 512 sample pairs in a ring and paints them as dots. push() and clear() do not
 * repaint, so the owner decides when new pairs appear. Slots not yet filled are { 0, 0 } and land
 * on the centre.
 */
#include "Vectorscope.h"

#include <algorithm>

namespace UI
{

void Vectorscope::push (float left, float right) noexcept
{
    points[(size_t) writeIndex] = { left, right };
    writeIndex = (writeIndex + 1) % numPoints;
}

void Vectorscope::clear() noexcept
{
    points = {};
    writeIndex = 0;
}

void Vectorscope::setDotsVisible (bool visible)
{
    if (visible != showingDots)
    {
        showingDots = visible;
        repaint();
    }
}

void Vectorscope::setScale (float share, juce::Colour colour)
{
    radiusShare = std::max (0.0f, share);
    dotColour = colour;
    repaint();
}

// Must stay in step with the mapping in paintPlot(). Screen y grows downwards, hence the minus: {
// 0.5, 0.5 } lies r above the centre, { 0.5, -0.5 } lies r to its right.
juce::Point<float> Vectorscope::dotCentre (float left, float right) const noexcept
{
    const auto plot = plotArea();
    const auto r = radiusIn (plot);
    const auto centre = plot.getCentre();
    return { centre.x + (left - right) * r, centre.y - (left + right) * r };
}

void Vectorscope::paintPlot (juce::Graphics& g, juce::Rectangle<float> plot)
{
    const auto r = radiusIn (plot);
    const auto centre = plot.getCentre();

    g.setColour (paletteBackground);
    g.drawLine (centre.x - r, centre.y, centre.x + r, centre.y);
    g.drawLine (centre.x, centre.y - r, centre.x, centre.y + r);

    if (! showingDots)
        return;

    g.setColour (dotColour);

    for (const auto& [left, right] : points)
        g.fillRect (centre.x + (left - right) * r - 1.0f, centre.y - (left + right) * r - 1.0f, 2.0f, 2.0f);
}

} // namespace UI
