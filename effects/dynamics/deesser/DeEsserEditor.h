#pragma once

#include "Processor.h"

#include "frame/ui/Card.h"
#include "frame/ui/Editor.h"
#include "frame/ui/ParameterDrag.h"
#include "frame/ui/PlotAxes.h"
#include "frame/ui/PresetBox.h"
#include "frame/ui/SpectrumAnalyser.h"
#include "frame/ui/Widgets.h"

#include <juce_dsp/juce_dsp.h>

#include <array>

namespace DeEsser
{

/** The De-Esser's colours beside the frame's palette. */
namespace Colours
{
    inline const juce::Colour cyan { 0xff65d9ee };
    inline const juce::Colour coral { 0xffef927f };
}

/** The De-Esser's window: the controls of all eleven parameters, the starting presets, input and
    output spectra with the effective band (its edges dragged with the mouse), the settled response
    of the reduction drawn from the very filter the engine runs, a reduction meter and an
    eight-second reduction history. */
class DeEsserEditor final : public UI::Editor
{
public:
    static constexpr int minWidth = 1000;
    static constexpr int minHeight = 720;
    static constexpr int historyLength = 240; // 8 s of 30 Hz ticks

    explicit DeEsserEditor (Processor&);

    void paint (juce::Graphics&) override;
    void resized() override;
    void timerCallback() override;

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;

    /** "BYPASSED", "AUDITION ACTIVE" or "ACTIVE". */
    juce::String statusText() const;
    /** The reduction meter's reading: the reduction as a negative number of dB, "0.0 dB" for none. */
    juce::String reductionText() const;

    /** The plot's x of a frequency: 20 Hz at its left edge, 20 kHz at its right. */
    float xOf (double hz) const noexcept;
    /** The frequency at a plot x. */
    double frequencyAt (int x) const noexcept;

    juce::Rectangle<int> getPlotArea() const noexcept { return plotArea; }
    juce::Rectangle<int> getHistoryArea() const noexcept { return historyArea; }
    int getDragTarget() const noexcept { return dragTarget; }
    float getShownReductionDb() const noexcept { return shownReductionDb; }
    /** History value k, the oldest first. */
    float historyValue (int k) const noexcept { return history[(size_t) ((k + historyPosition) % historyLength)]; }
    /** The detector filter's magnitude at bin k of 2048 as last computed. */
    float responseAt (int bin) const noexcept { return response[(size_t) bin]; }
    const UI::SpectrumAnalyser& spectra() const noexcept { return analyser; }

    /** The first and last bin of an fftSize-point transform that the plot shows: bin 0 never, and
        none outside 20 Hz .. 20 kHz. */
    static std::pair<int, int> shownBins (double rate, int fftSize) noexcept;

    /** The settled gain at bin k of 2048 for the reduction last read: that gain in "Wideband",
        applied through the detector filter's magnitude in "Split". */
    float settledGain (int bin) const noexcept;

    UI::Number bandLow, bandHigh, threshold, ratio, range, attack, release, output;
    UI::Choice mode, audition;
    UI::Toggle bypass;
    UI::PresetBox presetBox;

private:
    void refreshPresets (const ParameterSnapshot& snapshot);
    void refreshResponse (float low, float high, float rate);
    void moveBandEdge (int x);

    Processor& processor;
    UI::SpectrumAnalyser analyser;   // curve 0 the input, curve 1 the output
    juce::dsp::FFT responseFft { 11 };
    std::array<float, 4096> responseWork {};
    std::array<float, 1024> response {};
    float responseLow = 0.0f, responseHigh = 0.0f, responseRate = 0.0f;
    std::array<float, historyLength> history {};
    int historyPosition = 0;
    int dragTarget = -1;
    UI::ParameterDrag drag;
    std::uint32_t generationSeen = 0;
    float shownReductionDb = 0.0f;
    juce::Rectangle<int> plotArea, historyArea;
    int columnWidth = 0, panelTop = 0, panelHeight = 0;
    std::array<UI::Card, 3> panels;
    juce::Path path; // kept between paints so its storage is reused

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DeEsserEditor)
};

} // namespace DeEsser
