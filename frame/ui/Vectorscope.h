#pragma once

#include "PlotView.h"

#include <array>

namespace UI
{

/** A vectorscope of the latest left / right sample pairs: mid upwards, side across, one 2 x 2
    dot per pair, with axes through the centre. It also measures the correlation of the pairs
    pushed since it was last taken. */
class Vectorscope : public PlotView
{
public:
    static constexpr int numPoints = 512;

    /** Correlation of the pairs since the last take; no signal when both channels were silent. */
    struct Correlation
    {
        bool hasSignal = false;
        float value = 0.0f;
    };

    void push (float left, float right) noexcept;
    /** Forgets every pair and the correlation sums. */
    void clear() noexcept;

    /** The correlation of the pairs pushed since the previous take; starts the next sums. */
    Correlation takeCorrelation() noexcept;

    /** Dots are hidden while there is no signal to show. */
    void setDotsVisible (bool visible);
    bool dotsVisible() const noexcept { return showingDots; }
    /** The radius of full scale as a share of the plot's smaller side; the dots' colour. */
    void setScale (float radiusShare, juce::Colour dotColour);

    /** Where the dot of a pair is centred, in view coordinates. */
    juce::Point<float> dotCentre (float left, float right) const noexcept;

protected:
    void paintPlot (juce::Graphics&, juce::Rectangle<float> plot) override;

private:
    float radiusIn (juce::Rectangle<float> plot) const noexcept { return radiusShare * std::min (plot.getWidth(), plot.getHeight()); }

    std::array<std::array<float, 2>, numPoints> points {};
    int writeIndex = 0;
    double sumLeft = 0.0, sumRight = 0.0, sumProduct = 0.0;
    bool showingDots = true;
    float radiusShare = 0.4f;
    juce::Colour dotColour = paletteAccent.withAlpha (0.5f);
};

} // namespace UI
