/*
 * Draws an analyser's curves over a logarithmic frequency axis, with its own frequency labels. The
 * reading picks the source spectrum through binsOf() and the way it is sampled through powerIn();
 * painting and powerAt() share both, so a level queried at a frequency follows the same rules as
 * the drawn curve. Setters store state and trigger repainting, except setSampleRate(), which
 * leaves that to the caller.
 */
#include "SpectrumView.h"

#include "Polyline.h"

#include <cmath>

namespace UI
{

SpectrumView::SpectrumView (SpectrumAnalyser::Options options)
    : analysis (std::move (options)),
      curves ((size_t) analysis.numCurves())
{
    // The label box is 40 wide, centred on its frequency and starting 3 below the plot. The
    // transparent line colour means labels without vertical lines until a grid is set.
    frequencyGrid.box = { -20, 3, 40, 22 };
    frequencyGrid.justification = juce::Justification::centred;
    frequencyGrid.lineColour = juce::Colours::transparentBlack;
    frequencyGrid.lineSnap = frequencyGrid.labelSnap = GridLabels::Snap::down;
}

void SpectrumView::setSampleRate (double newRate) noexcept
{
    // Ignoring bad values keeps rate positive and finite, which the bin and Nyquist calculations
    // rely on.
    if (std::isfinite (newRate) && newRate > 0.0)
        rate = newRate;
}

void SpectrumView::setFrequencyAxis (FrequencyAxis axis)
{
    // A logarithmic axis needs a positive lower end, so an invalid axis leaves the current one in
    // place.
    if (axis.lowHz > 0.0 && axis.highHz > axis.lowHz)
        frequencies = axis;

    repaint();
}

void SpectrumView::setFrequencyGrid (GridLabels grid)
{
    frequencyGrid = std::move (grid);
    // The texts are built once here and matched to values by index when painting, so both must
    // change together. extraReach() depends on the grid, hence the update at the end.
    frequencyGridTexts.clear();

    for (const auto hz : frequencyGrid.values)
        frequencyGridTexts.add (frequencyText (hz));

    updateReach();
}

void SpectrumView::setCurve (int curve, Curve style)
{
    if (juce::isPositiveAndBelow (curve, (int) curves.size()))
        curves[(size_t) curve] = style;

    repaint();
}

void SpectrumView::setReading (Reading newReading)
{
    readingMode = newReading;
    readingMode.points = std::max (0, readingMode.points);
    repaint();
}

void SpectrumView::setShadeAboveNyquist (bool shade)
{
    shadeAboveNyquist = shade;
    repaint();
}

juce::String SpectrumView::frequencyText (double hz)
{
    // Rounds to whole numbers: 250 reads "250" and 1500 reads "2k".
    return hz < 1000.0 ? juce::String ((int) std::round (hz)) : juce::String ((int) std::round (hz / 1000.0)) + "k";
}

float SpectrumView::powerIn (std::span<const float> bins, double hz) const noexcept
{
    if (readingMode.thirdOctave)
        return analysis.thirdOctavePower (bins, hz, rate);

    return bins[(size_t) analysis.nearestBin (hz, rate)];
}

std::span<const float> SpectrumView::binsOf (int curve) const noexcept
{
    return readingMode.average ? analysis.averagePower (curve) : analysis.power (curve);
}

float SpectrumView::powerAt (int curve, double hz) const noexcept
{
    return powerIn (binsOf (curve), hz);
}

void SpectrumView::buildCurve (int curve, juce::Rectangle<float> plot)
{
    const auto bins = binsOf (curve);
    const auto& axis = valueAxis();
    auto started = false;

    const auto add = [&] (double hz, float power)
    {
        const juce::Point<float> point { frequencies.xOf (hz, plot), axis.yOf (SpectrumAnalyser::decibels (power), plot) };

        UI::addPolylinePoint (path, point, ! started);

        started = true;
    };

    path.clear();

    // Every bin is drawn at its own frequency. Bin 0 is left out because 0 Hz has no place on a
    // logarithmic axis.
    if (readingMode.points == 0)
    {
        for (int k = 1; k < analysis.numBins(); ++k)
        {
            const auto hz = analysis.binHz (k, rate);

            if (hz >= frequencies.lowHz && hz <= frequencies.highHz)
                add (hz, bins[(size_t) k]);
        }

        return;
    }

    // At least 1, so a single point does not divide by zero. Five points sit at 0, 0.25, 0.5, 0.75
    // and 1 of the axis.
    const auto last = std::max (1, readingMode.points - 1);

    for (int k = 0; k < readingMode.points; ++k)
    {
        const auto hz = frequencies.frequencyAt ((double) k / last);

        // Frequencies rise with k, so the first one at Nyquist ends the curve; beyond it,
        // nearestBin() would just repeat the last bin.
        if (hz >= rate / 2.0)
            break;

        add (hz, powerIn (bins, hz));
    }
}

void SpectrumView::paintPlot (juce::Graphics& g, juce::Rectangle<float> plot)
{
    for (int c = 0; c < (int) curves.size(); ++c)
    {
        const auto& style = curves[(size_t) c];

        if (! style.visible)
            continue;

        // All curves share one path, so each must be stroked before the next is built. Later
        // curves cover earlier ones.
        buildCurve (c, plot);
        g.setColour (style.colour);
        g.strokePath (path, juce::PathStrokeType (style.thickness));
    }

    if (shadeAboveNyquist)
    {
        const auto x = frequencies.xOf (rate / 2.0, plot);

        if (x < plot.getRight())
        {
            g.setColour (paletteBackground.withAlpha (0.9f));
            // The maximum stops the shade from spreading left of the plot when Nyquist lies below
            // the axis.
            g.fillRect (plot.withLeft (std::max (x, plot.getX())));
        }
    }
}

void SpectrumView::paintOtherGrid (juce::Graphics& g, juce::Rectangle<float> plot)
{
    g.setFont (juce::FontOptions (frequencyGrid.fontHeight));

    for (size_t i = 0; i < frequencyGrid.values.size(); ++i)
    {
        const auto x = frequencies.xOf (frequencyGrid.values[i], plot);

        if (! frequencyGrid.lineColour.isTransparent())
        {
            g.setColour (frequencyGrid.lineColour);
            g.drawVerticalLine (lineSnapped (x, frequencyGrid.lineSnap), plot.getY(), plot.getBottom());
        }

        if (! frequencyGrid.textColour.isTransparent())
        {
            g.setColour (frequencyGrid.textColour);
            g.drawText (frequencyGridTexts[(int) i],
                        frequencyGrid.box.toFloat().translated (snapped (x, frequencyGrid.labelSnap), plot.getBottom()),
                        frequencyGrid.justification, false);
        }
    }
}

juce::BorderSize<int> SpectrumView::extraReach() const
{
    if (frequencyGrid.values.empty())
        return {};

    const auto& box = frequencyGrid.box;
    // Top, left, bottom, right. The default box { -20, 3, 40, 22 } needs 20 left, 25 below and 20
    // right.
    return { 0, std::max (0, -box.getX()), std::max (0, box.getBottom()), std::max (0, box.getRight()) };
}

} // namespace UI
