#pragma once

#include "RingSpectrum.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <array>
#include <functional>
#include <span>

namespace UI
{

/** What the equalisers' frequency graphs share: their colours, the plot's gain axis, the grids
    and scales around it and the analyser's input and output traces. The spectrum traces and the
    level scale read 0 dBFS at the plot's top and -96 dBFS at its bottom. Each graph keeps its
    own frequency-to-x mapping and passes it in, since they treat the axis' ends differently. */
namespace EqGraph
{
    inline const juce::Colour background { 0xff171b20 };
    inline const juce::Colour gridColour { 0xff30363f };
    inline const juce::Colour zeroLineColour { 0xff697382 };
    inline const juce::Colour axisText { 0xffb3bbc7 };

    /** The frequencies of the vertical grid lines. */
    inline constexpr std::array<double, 10> gridFrequencies { 20.0, 50.0, 100.0, 200.0, 500.0, 1000.0, 2000.0, 5000.0, 10000.0, 20000.0 };

    /** The graphs' and band cards' text font, plain or bold. */
    juce::Font font (float height, bool bold = false);

    /** A published sample rate, or 48 kHz while none (or nonsense) has been published. */
    double rateOrDefault (double publishedRate) noexcept;

    /** The highest frequency shown at a sample rate: 0.45 of it, at most 20 kHz. */
    double highestFrequency (double sampleRate) noexcept;

    /** The zoom's gain range for an index, clamped to the table. */
    template <size_t numRanges>
    double zoomRange (const std::array<double, numRanges>& ranges, int index) noexcept
    {
        return ranges[(size_t) std::clamp (index, 0, (int) numRanges - 1)];
    }

    /** A gain's y in a plot spanning -range..+range dB about its middle, and its inverse
        (0 dB for a plot of no height). */
    float gainToY (juce::Rectangle<float> plot, double db, double range) noexcept;
    double yToGain (juce::Rectangle<float> plot, float y, double range) noexcept;

    /** "+6 dB", "0 dB", "-12 dB". */
    juce::String gainText (double db);

    using FrequencyToX = std::function<float (double hz)>;

    /** Where a frequency grid's labels sit: a box labelWidth wide, centred on its line,
        labelGap below the plot. */
    struct FrequencyLabels
    {
        juce::String (*text) (double hz);
        float labelWidth;
        float labelGap;
    };

    /** A vertical line at each grid frequency up to highHz, labelled below the plot. */
    void paintFrequencyGrid (juce::Graphics&, juce::Rectangle<float> plot, double highHz, const FrequencyToX&, FrequencyLabels);

    /** Horizontal lines at +range, +range/2, 0 (brighter), -range/2 and -range dB, each labelled
        right-aligned in a box labelWidth wide at the graph's left edge. */
    void paintGainGrid (juce::Graphics&, juce::Rectangle<float> plot, double range, float labelWidth);

    /** Where the dBFS scale right of the plot sits: labels labelGap right of the plot, each
        labelHeight tall and centred on its level, with "dBFS" at unitTop above them. */
    struct LevelScale
    {
        juce::Colour colour;
        float labelGap;
        float labelHeight;
        float unitTop;
    };

    /** The analyser's dBFS scale: 0, -24, -48, -72 and -96 beside the plot, and its unit. */
    void paintLevelScale (juce::Graphics&, juce::Rectangle<float> plot, LevelScale);

    struct TraceStyle
    {
        juce::Colour colour;
        float thickness;
    };

    /** The analyser's input and output spectra as traces of 501 log-spaced points from 20 Hz
        to highHz. */
    void paintSpectrumTraces (juce::Graphics&, const RingSpectrum&, double sampleRate, double highHz, juce::Rectangle<float> plot,
                              const FrequencyToX&, TraceStyle input, TraceStyle output);

    /** Fills a gain zoom's drop-down with "\u00b1N dB", one item per range, ids from 1. */
    void addZoomChoices (juce::ComboBox&, std::span<const double> ranges);

    /** Shows a strip of band cards in a viewport that scrolls sideways only. */
    void showCardStrip (juce::Viewport&, juce::Component& strip);

    /** Fills a path's 1-pixel dashed outline (4 on, 4 off) in the current colour: a bypassed
        band's curve. */
    void fillDashedOutline (juce::Graphics&, const juce::Path&);
}

} // namespace UI
