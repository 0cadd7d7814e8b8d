#pragma once

#include "PlotView.h"

#include <limits>
#include <optional>
#include <span>
#include <vector>

namespace UI
{

/** A scrolling history of levels: a ring of the latest points, each holding one value per
    series, drawn oldest to newest from left to right. Each series is a line, bars rising from
    the plot's bottom, or a range between two series, on the view's value axis or its own.
    Lines are drawn in series order; bars and ranges point by point, each point's in series order. */
class LevelHistory : public PlotView
{
public:
    enum class Style
    {
        line,  // non-finite values break the line
        bars,  // a vertical line from the plot's bottom up to each value
        range  // a vertical line from this series' value to upperSeries' value
    };

    struct Series
    {
        int index = 0;                     // which value of each point
        juce::Colour colour = paletteAccent;
        float thickness = 1.5f;
        Style style = Style::line;
        bool decibels = false;             // values are linear levels, shown in dB (Frame::gainToDb)
        std::optional<ValueAxis> axis {};  // the view's value axis when empty
        int upperSeries = -1;              // the other end of a range
        float overThreshold = std::numeric_limits<float>::infinity(); // bars above it take overColour
        juce::Colour overColour = colourOrange;
    };

    enum class Span
    {
        wholeRing,     // every slot of the ring is drawn, unrecorded ones as 0; the oldest at the left edge
        recordedPoints // only recorded points, the newest at the right edge
    };

    LevelHistory (int length, int numSeries);

    /** Appends a point (numSeries() values; missing ones read 0); the oldest drops out when full. */
    void push (std::span<const float> point) noexcept;
    void push (std::initializer_list<float> point) noexcept { push (std::span<const float> (point.begin(), point.size())); }

    /** Gathers samples into points: each point holds, per series, the largest magnitude of
        samplesPerPoint samples. A partly gathered point waits for the next call. */
    void gatherPeaks (std::span<const float> sample, int samplesPerPoint) noexcept;
    void gatherPeaks (std::initializer_list<float> sample, int samplesPerPoint) noexcept
    {
        gatherPeaks (std::span<const float> (sample.begin(), sample.size()), samplesPerPoint);
    }

    /** Forgets every point, including a partly gathered one. */
    void clear() noexcept;

    int length() const noexcept { return ringLength; }
    int numSeries() const noexcept { return seriesCount; }
    /** Points recorded since the last clear, at most length(). */
    int count() const noexcept { return recorded; }

    /** Samples per point for pointsPerSecond at a sample rate: at least 1. */
    static int samplesPerPoint (double sampleRate, double pointsPerSecond = 200.0) noexcept;

    void setSeries (std::vector<Series>);
    /** How the points spread across the plot: which are drawn, and whether they step by
        width / (length - 1), so a full ring spans the width exactly, or by width / length. */
    void setSpan (Span, bool stepsOverLengthMinusOne);

    /** Points drawn under the current span. */
    int shownCount() const noexcept { return span == Span::wholeRing ? ringLength : recorded; }
    /** The value of shown point i (0 = oldest shown) of a series. */
    float shownValue (int series, int i) const noexcept;
    /** The x position of shown point i in view coordinates. */
    float shownX (int i) const noexcept;

protected:
    void paintPlot (juce::Graphics&, juce::Rectangle<float> plot) override;

private:
    float displayed (const Series&, float value) const noexcept;
    void paintBar (juce::Graphics&, const Series&, int point, juce::Rectangle<float> plot) const;
    float xOf (int i, juce::Rectangle<float> plot) const noexcept;

    int ringLength;
    int seriesCount;
    std::vector<float> values; // series x length
    std::vector<float> gathering;
    int gathered = 0;
    int writeIndex = 0;
    int recorded = 0;
    std::vector<Series> series;
    Span span = Span::wholeRing;
    bool stepsOverLengthMinusOne = true;
    juce::Path path; // kept between paints so its storage is reused
};

} // namespace UI
