/*
 * Records points in a ring and draws them as lines, bars or ranges. Values enter through push,
 * directly or as peaks collected by gatherPeaks; painting reads them back through shownValue,
 * places them with xOf and converts them to heights with displayed. Adding points does not request
 * a repaint, while changing the series or span does. The ring has no locking, so recording and
 * painting must not run at the same time.
 */
#include "LevelHistory.h"

#include "Polyline.h"
#include "frame/dsp/Decibels.h"

#include <cmath>
#include <utility>

namespace UI
{

// A length of at least 2 keeps ringLength - 1, a divisor in xOf, above zero. The two counts are
// declared before the vectors, which are sized from them.
LevelHistory::LevelHistory (int length, int numSeries)
    : ringLength (std::max (2, length)),
      seriesCount (std::max (1, numSeries)),
      values ((size_t) (ringLength * seriesCount)),
      gathering ((size_t) seriesCount)
{
    // One default series shows value 0 as a line until setSeries replaces it.
    series.push_back ({});
}

void LevelHistory::push (std::span<const float> point) noexcept
{
    // Each series owns a block of ringLength consecutive slots, and one writeIndex serves all
    // blocks.
    for (int s = 0; s < seriesCount; ++s)
        values[(size_t) (s * ringLength + writeIndex)] = s < (int) point.size() ? point[(size_t) s] : 0.0f;

    writeIndex = (writeIndex + 1) % ringLength;
    recorded = std::min (recorded + 1, ringLength);
}

void LevelHistory::gatherPeaks (std::span<const float> sample, int samplesPerPoint) noexcept
{
    // The running peak is the first argument of max, so a NaN sample compares false and leaves the
    // peak unchanged.
    for (size_t s = 0; s < gathering.size() && s < sample.size(); ++s)
        gathering[s] = std::max (gathering[s], std::abs (sample[s]));

    if (++gathered >= std::max (1, samplesPerPoint))
    {
        push (gathering);
        std::fill (gathering.begin(), gathering.end(), 0.0f);
        gathered = 0;
    }
}

void LevelHistory::clear() noexcept
{
    std::fill (values.begin(), values.end(), 0.0f);
    std::fill (gathering.begin(), gathering.end(), 0.0f);
    gathered = writeIndex = recorded = 0;
}

int LevelHistory::samplesPerPoint (double sampleRate, double pointsPerSecond) noexcept
{
    // 48000 Hz at 200 points per second gives 240. The upper clamp keeps the value within int
    // range, and unusable input gives 0, which the return raises to 1.
    const auto perPoint = std::isfinite (sampleRate) && pointsPerSecond > 0.0
                              ? std::clamp (sampleRate / pointsPerSecond, 0.0, 1.0e7)
                              : 0.0;
    return std::max (1, (int) perPoint);
}

void LevelHistory::setSeries (std::vector<Series> newSeries)
{
    series = std::move (newSeries);
    repaint();
}

void LevelHistory::setSpan (Span newSpan, bool overLengthMinusOne)
{
    span = newSpan;
    stepsOverLengthMinusOne = overLengthMinusOne;
    repaint();
}

float LevelHistory::shownValue (int s, int i) const noexcept
{
    const auto n = shownCount();

    if (! juce::isPositiveAndBelow (s, seriesCount) || ! juce::isPositiveAndBelow (i, n))
        return 0.0f;

    // The newest point sits just before writeIndex. With length 5, three recorded points shown and
    // writeIndex 1, points 0 to 2 read slots 3, 4 and 0. The added 2 * ringLength keeps the
    // dividend from going negative.
    const auto slot = (writeIndex - n + i + 2 * ringLength) % ringLength;
    return values[(size_t) (s * ringLength + slot)];
}

float LevelHistory::xOf (int i, juce::Rectangle<float> plot) const noexcept
{
    const auto steps = (float) (stepsOverLengthMinusOne ? ringLength - 1 : ringLength);
    // Positions count back from the right edge. For a full ring of 4 in a plot 300 wide, 3 steps
    // of 100 put the oldest at the left edge, while 4 steps of 75 put it 75 pixels in.
    return plot.getRight() - (float) (shownCount() - 1 - i) * plot.getWidth() / steps;
}

float LevelHistory::shownX (int i) const noexcept
{
    return xOf (i, plotArea());
}

float LevelHistory::displayed (const Series& s, float value) const noexcept
{
    const auto v = s.decibels ? Frame::gainToDb (value) : value;
    return (s.axis ? *s.axis : valueAxis()).yOf (v, plotArea());
}

void LevelHistory::paintBar (juce::Graphics& g, const Series& s, int i, juce::Rectangle<float> plot) const
{
    // A range whose upperSeries is not a valid index falls back to a bar from the plot's bottom.
    const auto upper = s.style == Style::range && juce::isPositiveAndBelow (s.upperSeries, seriesCount);
    const auto value = shownValue (s.index, i);
    // Truncating puts each bar on a whole pixel position.
    const auto x = (float) (int) xOf (i, plot);
    const auto y0 = upper ? displayed (s, shownValue (s.upperSeries, i)) : plot.getBottom();
    const auto y1 = displayed (s, value);

    if (! std::isfinite (y0) || ! std::isfinite (y1))
        return;

    // The threshold is compared with the stored value, before any conversion to decibels.
    g.setColour (value > s.overThreshold ? s.overColour : s.colour);
    g.drawLine (x, y0, x, y1, s.thickness);
}

void LevelHistory::paintPlot (juce::Graphics& g, juce::Rectangle<float> plot)
{
    const auto n = shownCount();
    const auto valid = [this] (const Series& s) { return juce::isPositiveAndBelow (s.index, seriesCount); };
    auto barsDrawn = false;

    for (const auto& s : series)
    {
        if (! valid (s))
            continue;

        // The first valid bar or range in the list paints all of them, so lines listed before it
        // lie underneath and later lines on top.
        if (s.style != Style::line)
        {
            // Bars and ranges of every series go point by point, so that where neighbouring
            // points overlap the later point lies on top whichever series it belongs to.
            if (! std::exchange (barsDrawn, true))
                for (int i = 0; i < n; ++i)
                    for (const auto& bar : series)
                        if (bar.style != Style::line && valid (bar))
                            paintBar (g, bar, i, plot);

            continue;
        }

        path.clear();
        auto drawing = false;

        for (int i = 0; i < n; ++i)
        {
            const auto y = displayed (s, shownValue (s.index, i));

            if (! std::isfinite (y))
            {
                // Clearing the flag makes the next finite point start a new sub-path, leaving a
                // gap in the line.
                drawing = false;
                continue;
            }

            UI::addPolylinePoint (path, xOf (i, plot), y, ! drawing);

            drawing = true;
        }

        g.setColour (s.colour);
        g.strokePath (path, juce::PathStrokeType (s.thickness));
    }
}

} // namespace UI
