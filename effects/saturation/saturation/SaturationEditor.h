#pragma once

#include "Parameters.h"

#include "frame/ui/Editor.h"
#include "frame/ui/Widgets.h"

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <cstdint>

namespace Saturation
{

class Processor;

/** Saturation's editor: transfer curve, input / output / difference spectra, a two-second history
    of the added distortion, a status line, the nine controls and the preset box. */
class SaturationEditor final : public UI::Editor
{
public:
    static constexpr int minWidth = 1000;
    static constexpr int minHeight = 720;
    static constexpr int fftOrder = 11;
    static constexpr int fftSize = 1 << fftOrder;
    static constexpr int numBins = fftSize / 2;
    static constexpr int historyPoints = 400;
    static constexpr int transferPoints = 401;
    static constexpr float peakDecayPerTick = 0.89f;
    static inline const juce::Colour grey { 0xff808080 };
    static inline const juce::Colour white { 0xffffffff };
    static inline const juce::Colour orange { 0xffffa500 };

    explicit SaturationEditor (Processor& processor);
    ~SaturationEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void timerCallback() override;

    /** The status line's text and whether it shows an over (output above 0 dBFS). */
    static juce::String statusText (const ParameterSnapshot& snapshot, float inPeak, float outPeak);
    static bool isOver (float outPeak) noexcept { return outPeak > 1.0f; }

    /** Base-rate samples per history point: 5 ms, at least 1. */
    static int samplesPerHistoryPoint (float sampleRate) noexcept;

    juce::Rectangle<int> transferArea() const noexcept { return transferRect; }
    juce::Rectangle<int> spectrumArea() const noexcept { return spectrumRect; }
    juce::Rectangle<int> historyArea() const noexcept { return historyRect; }

    UI::Choice style;
    UI::Choice focus;
    UI::Number drive;
    UI::Number tone;
    UI::Number mix;
    UI::Number output;
    UI::Toggle compensation;
    UI::Toggle delta;
    UI::Toggle bypass;
    juce::ComboBox presets;

    std::array<float, 4> displayedPeaks {};
    std::array<std::array<float, fftSize>, 4> rings {};   // input L, input R, output L, output R
    std::array<std::array<float, numBins>, 3> spectra {}; // input, output, output minus dry
    std::array<float, historyPoints> history {};
    int ringIndex = 0;
    int historyIndex = 0;
    int historyCount = 0;
    float historyPeak = 0.0f;

private:
    void clearAnalysis();
    void discardWaitingRecords();
    void updateSpectra();
    void loadPresetFromBox();

    void drawPanels (juce::Graphics&) const;
    void drawTransfer (juce::Graphics&, const ParameterSnapshot&) const;
    void drawSpectrum (juce::Graphics&) const;
    void drawHistory (juce::Graphics&) const;
    void drawStatus (juce::Graphics&, const ParameterSnapshot&) const;

    Processor& processor;
    juce::dsp::FFT fft { fftOrder };
    std::array<float, 2 * fftSize> fftBuffer {};
    std::uint32_t generationSeen = 0;
    juce::Rectangle<int> transferRect, spectrumRect, historyRect;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SaturationEditor)
};

} // namespace Saturation
