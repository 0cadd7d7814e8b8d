#pragma once

#include "Processor.h"

#include "frame/dsp/Fft.h"
#include "frame/ui/ParameterDrag.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <vector>

namespace Tierglide
{

/** The editor's large display: input and output spectra, the four bands between the effective
    crossovers, each band's automatic-gain reference from the real filter responses, draggable
    crossover handles (or the arrow keys) and a two-second history of the band gains. Reads the
    monitor; writes only the three crossover parameters. */
class AnalysisView final : public juce::Component,
                           public juce::SettableTooltipClient
{
public:
    static constexpr int fftOrder = 11;
    static constexpr int fftSize = 1 << fftOrder;
    static constexpr int numSpectrumBins = fftSize / 2 + 1;
    static constexpr int historyLength = 1600;
    static constexpr float floorDb = -120.0f;

    explicit AnalysisView (Processor& processor);

    /** Takes every waiting frame (those of the current generation), updates rings, history and
        spectra, and repaints. Called by the editor's timer. */
    void pull();

    void paint (juce::Graphics& g) override;
    void mouseDown (const juce::MouseEvent& event) override;
    void mouseDrag (const juce::MouseEvent& event) override;
    void mouseUp (const juce::MouseEvent& event) override;
    bool keyPressed (const juce::KeyPress& key) override;

    /** The plot rectangle in local coordinates. */
    juce::Rectangle<float> plotArea() const noexcept;

    /** 20 Hz .. 20 kHz across the plot on a log scale, and back (clamped to the plot). */
    float xOf (float hz) const noexcept;
    float frequencyAt (float x) const noexcept;

    /** Where crossover index may move with the other two where they are (raw values) at a rate. */
    static juce::Range<float> crossoverLimits (int index, const Crossovers& raw, double sampleRate) noexcept;

    /** Largest frame peaks of the latest pull. */
    float maxInputPeak = 0.0f, maxOutputPeak = 0.0f;

    int getSelectedIndex() const noexcept { return selectedIndex; }
    int getDragIndex() const noexcept { return dragIndex; }
    int getHistoryCount() const noexcept { return historyCount; }
    float inputLevelAt (int bin) const noexcept { return inputSpectrumDb[(size_t) bin]; }
    float outputLevelAt (int bin) const noexcept { return outputSpectrumDb[(size_t) bin]; }

private:
    struct HistoryEntry
    {
        std::array<float, numBands> bandGainDb {};
        double time = 0.0;
    };

    Crossovers rawCrossovers() const noexcept;
    Crossovers effectiveCrossovers() const noexcept;
    void setDragValue (float x);
    void clearData();
    void computeSpectra();

    Processor& processor;
    Frame::Fft fft { fftOrder };
    std::array<std::vector<float>, 4> rings;  // input left, input right, output left, output right
    int ringWrite = 0;
    std::vector<float> window, fftRe, fftIm, halfRe[2], halfIm[2];
    std::vector<float> inputSpectrumDb, outputSpectrumDb;
    std::vector<HistoryEntry> history;
    int historyWrite = 0;
    int historyCount = 0;
    double clockSeconds = 0.0;
    std::int32_t lastGeneration = 0;
    int dragIndex = -1;
    UI::ParameterDrag drag;
    int selectedIndex = 0;
    AnalysisFrame frame {};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AnalysisView)
};

} // namespace Tierglide
