/*
 * Dresses the shared level plot as a loudness history: three curves over a target, with time
 * labels and a legend. The constructor sets the axis, curves and texts; afterwards setTarget and
 * setFontHeight act just when their value changes, so they can be called on each tick. The base
 * class calls the two paint methods with the plot's rectangle.
 */
#include "LoudnessHistoryView.h"

#include <cmath>

namespace Gaugeview
{

LoudnessHistoryView::LoudnessHistoryView()
    : UI::LevelHistory (numPoints, 3)
{
    setPanel ({ 16, 18, 16, 18 });
    setValueAxis ({ -60.0f, 0.0f });
    setSpan (Span::recordedPoints, false);
    setSeries ({ { .index = 0, .colour = UI::paletteAccent, .thickness = 1.3f },
                 { .index = 1, .colour = UI::colourAmber, .thickness = 1.3f },
                 { .index = 2, .colour = UI::colourRose, .thickness = 1.3f } });
    // fontHeight starts at 0, so this call passes the equality test and installs the first texts
    // and grid.
    setFontHeight (14.0f);
}

void LoudnessHistoryView::setTarget (float low, float high)
{
    if (low != targetLow || high != targetHigh)
    {
        targetLow = low;
        targetHigh = high;
        repaint();
    }
}

void LoudnessHistoryView::setFontHeight (float height)
{
    if (height == fontHeight)
        return;

    fontHeight = height;
    setTexts ({ { .text = "Loudness history / LUFS", .offset = -30, .height = 20, .fontHeight = height, .ellipsis = true },
                { .text = "-30s", .edge = UI::PlotText::Edge::bottom, .height = 20, .fontHeight = height },
                { .text = "0s", .edge = UI::PlotText::Edge::bottom, .height = 20, .fontHeight = height,
                  .justification = juce::Justification::centredRight } });
    setValueGrid ({ .values = { -60, -40, -20, 0 }, .box = { -36, -9, 30, 18 }, .fontHeight = height,
                    .labelSnap = UI::GridLabels::Snap::down });
}

void LoudnessHistoryView::paintBehind (juce::Graphics& g, juce::Rectangle<float> plot)
{
    const auto& axis = valueAxis();
    const auto yLow = axis.yOf (targetLow, plot), yHigh = axis.yOf (targetHigh, plot);

    // Louder means a smaller y, so yHigh is the top edge. Equal limits, such as -16 and -16, skip
    // the fill and leave the one line drawn below.
    if (targetLow != targetHigh)
    {
        g.setColour (UI::colourAmber.withAlpha (0.12f));
        g.fillRect (juce::Rectangle<float>::leftTopRightBottom (plot.getX(), yHigh, plot.getRight(), yLow));
    }

    g.setColour (UI::colourAmber.withAlpha (0.45f));
    g.drawHorizontalLine ((int) std::round (yLow), plot.getX(), plot.getRight());

    if (targetLow != targetHigh)
        g.drawHorizontalLine ((int) std::round (yHigh), plot.getX(), plot.getRight());
}

void LoudnessHistoryView::paintOtherGrid (juce::Graphics& g, juce::Rectangle<float> plot)
{
    // The legend: one column per curve below the time labels.
    static constexpr std::array<const char*, 3> names { "M / 400 ms", "S / 3 s", "Integrated" };
    // The legend starts 19 pixels below the plot and is 18 high, so it ends at 37, the bottom
    // reach extraReach declares; change them together.
    const auto area = plot.toNearestInt();
    // Same order as the series set in the constructor, or a name would carry another curve's
    // colour.
    const std::array<juce::Colour, 3> colours { UI::paletteAccent, UI::colourAmber, UI::colourRose };
    g.setFont (juce::FontOptions (fontHeight));

    for (int m = 0; m < 3; ++m)
    {
        g.setColour (colours[(size_t) m]);
        g.drawText (names[(size_t) m], area.getX() + m * area.getWidth() / 3, area.getBottom() + 19, area.getWidth() / 3, 18,
                    juce::Justification::centred, true);
    }
}

} // namespace Gaugeview
