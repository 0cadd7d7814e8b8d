#pragma once

#include <juce_graphics/juce_graphics.h>

#include <algorithm>
#include <cmath>

namespace UI
{

/** A logarithmic frequency axis: lowHz at the left edge of a plot, highHz at its right edge. */
struct FrequencyAxis
{
    double lowHz = 20.0;
    double highHz = 20000.0;

    /** 0 at lowHz, 1 at highHz; not clamped, so frequencies outside the axis land outside 0..1. */
    double proportionOf (double hz) const noexcept { return std::log (hz / lowHz) / std::log (highHz / lowHz); }

    /** The frequency at a proportion of the axis; the inverse of proportionOf. */
    double frequencyAt (double proportion) const noexcept { return lowHz * std::pow (highHz / lowHz, proportion); }

    float xOf (double hz, juce::Rectangle<float> plot) const noexcept
    {
        return plot.getX() + plot.getWidth() * (float) proportionOf (hz);
    }

    double frequencyAtX (float x, juce::Rectangle<float> plot) const noexcept
    {
        return plot.getWidth() > 0.0f ? frequencyAt ((x - plot.getX()) / plot.getWidth()) : lowHz;
    }
};

/** A linear value axis from the value at a plot's lower edge to the value at its upper edge.
    Either end may be the larger: a reduction axis can read 0 at the top and 24 at the bottom. */
struct ValueAxis
{
    float bottom = -90.0f;
    float top = 12.0f;
    bool clamped = false; // values beyond the ends sit on the edge instead of leaving the plot

    /** 0 at bottom, 1 at top; NaN stays NaN. */
    float proportionOf (float value) const noexcept
    {
        const auto p = (value - bottom) / (top - bottom);
        return clamped && ! std::isnan (p) ? std::clamp (p, 0.0f, 1.0f) : p;
    }

    float yOf (float value, juce::Rectangle<float> plot) const noexcept
    {
        return plot.getBottom() - plot.getHeight() * proportionOf (value);
    }
};

} // namespace UI
