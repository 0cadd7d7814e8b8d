#pragma once

#include "frame/dsp/Fft.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>

namespace Glintforge
{

class ExciterProcessor;

/** A frequency as the section cards and the graph show it: "4.00 kHz" from 1000 Hz up, else "40.0 Hz". */
juce::String formatFrequency (float hz);

/** Glintforge's large display: the measured stereo power spectra of the input, the output and the
    two sections' additions on a logarithmic axis, and each section's effective source range as a
    shaded band whose edges move with the mouse (within 16 px) or the arrow keys (Up and Down
    choose an edge, Right and Left move it by 2^(1/48)); moving an edge writes its section's
    "low" or "high" parameter. */
class SpectrumGraph final : public juce::Component,
                            public juce::SettableTooltipClient
{
public:
    static constexpr int fftOrder = 11;
    static constexpr int fftSize = 1 << fftOrder;
    static constexpr int numBins = fftSize / 2 + 1;
    static constexpr int hop = fftSize / 2;
    static constexpr float floorDb = -100.0f;
    static constexpr float grabRadius = 16.0f;
    static constexpr int numEdges = 4;

    explicit SpectrumGraph (ExciterProcessor& processor);
    ~SpectrumGraph() override;

    /** Takes every waiting frame from the processor's ring; analyses after every 1024 frames. */
    void drainFrames();

    /** The plot rectangle in the graph's own coordinates. */
    juce::Rectangle<float> plotArea() const noexcept;
    float frequencyToX (float hz) const noexcept;
    float xToFrequency (float x) const noexcept;

    /** Moves an edge (0 bottom low, 1 bottom high, 2 air low, 3 air high) towards a frequency,
        kept half an octave from the other edge and inside the section's range. */
    void setEdgeFrequency (int edge, float hz, bool withGesture);

    /** The frequency an edge stands at now: its section's effective range at the published rate. */
    float edgeFrequency (int edge) const noexcept;

    int getDragEdge() const noexcept { return dragEdge; }
    int getSelectedEdge() const noexcept { return selectedEdge; }
    /** Spectrum k's smoothed level of a bin in dB (k: input, output, bottom added, air added). */
    float spectrumDb (int k, int bin) const noexcept { return spectra[(size_t) k][(size_t) bin]; }

    void paint (juce::Graphics&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    bool keyPressed (const juce::KeyPress&) override;

private:
    void analyseSpectra();
    void endEdgeDrag();
    juce::RangedAudioParameter* edgeParameter (int edge) const;
    float sampleRate() const noexcept;

    ExciterProcessor& processor;
    Frame::Fft fft { fftOrder };
    std::array<std::array<std::array<float, fftSize>, 2>, 4> rings {};
    std::array<std::array<float, numBins>, 4> spectra {};
    std::array<float, fftSize> window {};
    std::array<float, fftSize> workLeft {}, workRight {};
    std::array<float, numBins> leftRe {}, leftIm {}, rightRe {}, rightIm {};
    juce::Path path;
    int writeIndex = 0;
    int frameCount = 0;
    int dragEdge = -1;
    int selectedEdge = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SpectrumGraph)
};

} // namespace Glintforge
