/*
 * Maps gains to plot positions and paints the grids, scales and spectrum traces of a frequency
 * graph. The functions hold no state: callers pass the plot rectangle and their own frequency
 * mapping, and the vertical positions are worked out here. The painting functions set colours but
 * no font, so text appears in whatever font the caller has set on the graphics context.
 */
#include "EqualiserGraph.h"

#include "Polyline.h"

#include <cmath>

namespace UI::EqGraph
{

juce::Font font (float height, bool bold)
{
    return juce::Font (juce::FontOptions (height, bold ? juce::Font::bold : juce::Font::plain));
}

double rateOrDefault (double publishedRate) noexcept
{
    // Infinity would pass the comparison with zero, so it needs the finite test.
    return std::isfinite (publishedRate) && publishedRate > 0.0 ? publishedRate : 48000.0;
}

double highestFrequency (double sampleRate) noexcept
{
    // At 44.1 kHz this gives 19845 Hz; at 48 kHz the product is 21600, so the 20 kHz cap applies.
    return std::min (0.45 * sampleRate, 20000.0);
}

float gainToY (juce::Rectangle<float> plot, double db, double range) noexcept
{
    // In a plot with its top at 0, height 200 and range 12, +6 dB lies at 100 - 0.5 * 100 = 50.
    // The range must not be zero.
    return plot.getY() + plot.getHeight() / 2.0f - (float) (db / range) * plot.getHeight() / 2.0f;
}

double yToGain (juce::Rectangle<float> plot, float y, double range) noexcept
{
    // The height is a divisor below, so a collapsed plot has to return first.
    if (plot.getHeight() <= 0.0f)
        return 0.0;

    return (double) (plot.getY() + plot.getHeight() / 2.0f - y) * 2.0 / plot.getHeight() * range;
}

juce::String gainText (double db)
{
    return (db > 0.0 ? "+" : "") + juce::String (juce::roundToInt (db)) + " dB";
}

void paintFrequencyGrid (juce::Graphics& g, juce::Rectangle<float> plot, double highHz, const FrequencyToX& frequencyToX, FrequencyLabels labels)
{
    for (const auto hz : gridFrequencies)
    {
        // With highHz at 19845, for instance, the 20 kHz line and its label drop out.
        if (hz > highHz)
            continue;

        const auto x = std::round (frequencyToX (hz));
        g.setColour (gridColour);
        g.drawLine (x, plot.getY(), x, plot.getBottom(), 1.0f);
        g.setColour (axisText);
        g.drawText (labels.text (hz), juce::Rectangle<float> (x - labels.labelWidth / 2.0f, plot.getBottom() + labels.labelGap, labels.labelWidth, 19.0f),
                    juce::Justification::centred, true);
    }
}

void paintGainGrid (juce::Graphics& g, juce::Rectangle<float> plot, double range, float labelWidth)
{
    for (const auto db : { range, range / 2.0, 0.0, -range / 2.0, -range })
    {
        const auto y = std::round (gainToY (plot, db, range));
        // The middle entry is the literal 0.0, so the exact comparison is reliable.
        g.setColour (db == 0.0 ? zeroLineColour : gridColour);
        g.drawLine (plot.getX(), y, plot.getRight(), y, 1.0f);
        g.setColour (axisText);
        g.drawText (gainText (db), juce::Rectangle<float> (0.0f, y - 9.0f, labelWidth, 18.0f), juce::Justification::centredRight, true);
    }
}

void paintLevelScale (juce::Graphics& g, juce::Rectangle<float> plot, LevelScale scale)
{
    g.setColour (scale.colour);

    for (int k = 0; k <= 4; ++k)
    {
        // Each step is a quarter of the height and 24 dB, which matches the 96 dB span of the
        // traces.
        const auto y = plot.getY() + (float) k * plot.getHeight() / 4.0f;
        g.drawText (juce::String (-24 * k), juce::Rectangle<float> (plot.getRight() + scale.labelGap, y - scale.labelHeight / 2.0f, 40.0f, scale.labelHeight),
                    juce::Justification::centredLeft, true);
    }

    g.drawText ("dBFS", juce::Rectangle<float> (plot.getRight(), scale.unitTop, 56.0f, 20.0f), juce::Justification::centred, true);
}

void paintSpectrumTraces (juce::Graphics& g, const RingSpectrum& spectrum, double sampleRate, double highHz, juce::Rectangle<float> plot,
                          const FrequencyToX& frequencyToX, TraceStyle input, TraceStyle output)
{
    for (int index = 0; index < 2; ++index)
    {
        juce::Path trace;

        for (int k = 0; k <= 500; ++k)
        {
            // Equal steps of k multiply the frequency by a constant ratio. With highHz at 20000, k
            // = 0 gives 20 Hz, k = 250 about 632 Hz and k = 500 gives 20000 Hz.
            const auto hz = 20.0 * std::pow (highHz / 20.0, k / 500.0);
            const auto level = spectrum.levelAt (index, hz, sampleRate);
            // A level of -48 lands halfway down. Levels outside 0 to -96 fall outside the plot, as
            // nothing is clamped here.
            addPolylinePoint (trace, { frequencyToX (hz), plot.getY() - level / 96.0f * plot.getHeight() }, k == 0);
        }

        // Index 0 is the input and index 1 the output, which is drawn second and so lies on top.
        const auto& style = index == 0 ? input : output;
        g.setColour (style.colour);
        g.strokePath (trace, juce::PathStrokeType (style.thickness));
    }
}

void addZoomChoices (juce::ComboBox& box, std::span<const double> ranges)
{
    // Ids start at 1 because a JUCE combo box reserves 0 for no selection. The cast drops
    // fractions, so the labels show whole decibels.
    for (size_t index = 0; index < ranges.size(); ++index)
        box.addItem (juce::String (juce::CharPointer_UTF8 ("\xc2\xb1")) + juce::String ((int) ranges[index]) + " dB", (int) index + 1);
}

void showCardStrip (juce::Viewport& viewport, juce::Component& strip)
{
    // Passing false leaves ownership of the strip with the caller, and the viewport will not
    // delete it.
    viewport.setViewedComponent (&strip, false);
    viewport.setScrollBarsShown (false, true);
    viewport.setScrollBarThickness (13);
}

void fillDashedOutline (juce::Graphics& g, const juce::Path& path)
{
    juce::Path dashed;
    const float pattern[] { 4.0f, 4.0f };
    // The dashed stroke comes back as the outline of the dashes, which is why it is filled and not
    // stroked.
    juce::PathStrokeType (1.0f).createDashedStroke (dashed, path, pattern, 2);
    g.fillPath (dashed);
}

} // namespace UI::EqGraph
