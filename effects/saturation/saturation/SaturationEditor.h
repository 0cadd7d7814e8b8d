#pragma once

#include "Parameters.h"

#include "frame/ui/Editor.h"
#include "frame/ui/LevelHistory.h"
#include "frame/ui/PeakMeter.h"
#include "frame/ui/PresetBox.h"
#include "frame/ui/SpectrumView.h"
#include "frame/ui/Widgets.h"

#include <cstdint>

namespace Saturation
{

class Processor;

/** The static transfer curve of the current settings (before Focus and Tone), -1 .. +1 on both
    axes, over its axes and the identity diagonal. */
class TransferView final : public UI::PlotView
{
public:
    static constexpr int numPoints = 401;

    TransferView();

    /** The settings whose curve is drawn; repaints when they change. */
    void setSettings (int style, float driveDb, bool compensated);

protected:
    void paintOtherGrid (juce::Graphics&, juce::Rectangle<float> plot) override;
    void paintPlot (juce::Graphics&, juce::Rectangle<float> plot) override;

private:
    int style = 0;
    float driveDb = 0.0f;
    bool compensated = true;
    juce::Path curve;
};

/** Saturation's editor: transfer curve, input / output / difference spectra, a two-second history
    of the added distortion, a status line, the nine controls and the preset box. */
class SaturationEditor final : public UI::Editor
{
public:
    static constexpr int minWidth = 1000;
    static constexpr int minHeight = 720;
    static constexpr int historyPoints = 400;

    explicit SaturationEditor (Processor& processor);
    ~SaturationEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void timerCallback() override;

    /** The status line's text; it shows an over when UI::isOver (outPeak). */
    static juce::String statusText (const ParameterSnapshot& snapshot, float inPeak, float outPeak);

    /** Base-rate samples per history point: 5 ms, at least 1. */
    static int samplesPerHistoryPoint (double sampleRate) noexcept { return UI::LevelHistory::samplesPerPoint (sampleRate, 200.0); }

    juce::Rectangle<int> transferArea() const noexcept { return transfer.getPlotBounds(); }
    juce::Rectangle<int> spectrumArea() const noexcept { return spectrum.getPlotBounds(); }
    juce::Rectangle<int> historyArea() const noexcept { return history.getPlotBounds(); }

    /** Input, output and output minus dry, each the power mean of its two channels. */
    const UI::SpectrumView& spectrumView() const noexcept { return spectrum; }
    /** The peak of output minus dry per 5 ms. */
    const UI::LevelHistory& historyView() const noexcept { return history; }
    /** Input left, input right, output left, output right. */
    const UI::PeakHold& displayedPeaks() const noexcept { return peaks; }

    UI::Choice style;
    UI::Choice focus;
    UI::Number drive;
    UI::Number tone;
    UI::Number mix;
    UI::Number output;
    UI::Toggle compensation;
    UI::Toggle delta;
    UI::Toggle bypass;
    UI::PresetBox presets;

private:
    void clearAnalysis();
    void showSettings (const ParameterSnapshot&);

    Processor& processor;
    TransferView transfer;
    UI::SpectrumView spectrum;
    UI::LevelHistory history { historyPoints, 1 };
    UI::PeakHold peaks;
    std::uint32_t generationSeen = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SaturationEditor)
};

} // namespace Saturation
