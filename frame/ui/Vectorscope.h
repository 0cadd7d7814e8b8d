#pragma once

#include "PlotView.h"

#include <array>

namespace UI
{

/** A vectorscope of the latest left / right sample pairs: mid upwards, side across, one 2 x 2
    dot per pair, with axes through the centre. The correlation it goes with is measured by the
    engine (Frame::SpanCorrelation), so it reads the same whatever the host's blocks. */
class Vectorscope : public PlotView
{
public:
    static constexpr int numPoints = 512;

    void push (float left, float right) noexcept;
    /** Forgets every pair. */
    void clear() noexcept;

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
    bool showingDots = true;
    float radiusShare = 0.4f;
    juce::Colour dotColour = paletteAccent.withAlpha (0.5f);
};

} // namespace UI
