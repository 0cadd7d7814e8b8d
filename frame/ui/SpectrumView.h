#pragma once

#include "PlotView.h"
#include "SpectrumAnalyser.h"

namespace UI
{

/** A spectrum display: owns its SpectrumAnalyser and draws its curves on a logarithmic
    frequency axis and a dB level axis. The editor pushes scope samples into analyser(),
    calls analyser().analyse() and setSampleRate() on its tick, then repaints. Derived views
    draw reference curves, bands and markers in paintBehind or paintOverlay. */
class SpectrumView : public PlotView
{
public:
    struct Curve
    {
        juce::Colour colour = paletteAccent;
        float thickness = 1.5f;
        bool visible = true;
    };

    /** Which power a curve reads and where. */
    struct Reading
    {
        bool average = false;     // the analyser's long-term average instead of the shown power
        int points = 0;           // 0: every bin inside the axis; else this many log-spaced points across it
        bool thirdOctave = false; // points read a third-octave band average instead of the nearest bin
    };

    explicit SpectrumView (SpectrumAnalyser::Options);

    SpectrumAnalyser& analyser() noexcept { return analysis; }
    const SpectrumAnalyser& analyser() const noexcept { return analysis; }

    /** The sample rate the scope samples were taken at; bins map to frequencies with it. */
    void setSampleRate (double rate) noexcept;
    double getSampleRate() const noexcept { return rate; }

    void setFrequencyAxis (FrequencyAxis);
    const FrequencyAxis& frequencyAxis() const noexcept { return frequencies; }
    /** Labels ("30", "100", "1k", "10k") and lines at frequencies along the plot's bottom edge
        (the grid's box relative to where a frequency meets that edge; its snaps act across). */
    void setFrequencyGrid (GridLabels);

    void setCurve (int curve, Curve);
    void setReading (Reading);
    const Reading& reading() const noexcept { return readingMode; }

    /** Shades the part of the plot above the Nyquist frequency in the background colour. */
    void setShadeAboveNyquist (bool shade);

    /** The power a curve reads at a frequency under the current reading. */
    float powerAt (int curve, double hz) const noexcept;
    /** The level in dB that a curve shows at a frequency under the current reading. */
    float levelAt (int curve, double hz) const noexcept { return SpectrumAnalyser::decibels (powerAt (curve, hz)); }

    /** A frequency label's text: the number below 1 kHz, else thousands followed by "k". */
    static juce::String frequencyText (double hz);

protected:
    void paintPlot (juce::Graphics&, juce::Rectangle<float> plot) override;
    void paintOtherGrid (juce::Graphics&, juce::Rectangle<float> plot) override;
    juce::BorderSize<int> extraReach() const override;

private:
    float powerIn (std::span<const float> bins, double hz) const noexcept;
    std::span<const float> binsOf (int curve) const noexcept;
    void buildCurve (int curve, juce::Rectangle<float> plot);

    SpectrumAnalyser analysis;
    double rate = 48000.0;
    FrequencyAxis frequencies { 30.0, 20000.0 };
    GridLabels frequencyGrid;
    juce::StringArray frequencyGridTexts;
    std::vector<Curve> curves;
    Reading readingMode;
    bool shadeAboveNyquist = false;
    juce::Path path; // kept between paints so its storage is reused
};

} // namespace UI
