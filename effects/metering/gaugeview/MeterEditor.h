#pragma once

#include "LoudnessTypes.h"

#include "frame/ui/Editor.h"
#include "frame/ui/Widgets.h"

#include <juce_dsp/juce_dsp.h>

#include <array>

namespace Gaugeview
{

class Processor;

/** Gaugeview's editor: six meter tiles, three control cards, the spectrum with its tonal
    overlay, the loudness history with the dynamics target and the vectorscope. */
class MeterEditor final : public UI::Editor
{
public:
    static constexpr int minWidth = 1080;
    static constexpr int minHeight = 800;
    static constexpr int fftOrder = 11;
    static constexpr int fftSize = 1 << fftOrder;
    static constexpr int numBins = fftSize / 2;
    static constexpr int numVectorPoints = 512;
    static constexpr int historyLength = 300;
    static constexpr int maxScopeDrain = 8192;

    static inline const juce::Colour amber { 0xffe6bc77 };
    static inline const juce::Colour rose { 0xffe890c8 };

    explicit MeterEditor (Processor& processor);
    ~MeterEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void timerCallback() override;

    /** Writes the five monitoring values of preset id (1..5) as separate host gestures. */
    void applyMonitorPreset (int id);
    /** Brings both reference selectors, the target label and the tooltips in line with the processor. */
    void syncReferenceSelectors();

    /** "--" for NaN, "-inf" for an infinity, else the value with the given decimals. */
    static juce::String formatDecibels (float value, int decimals);
    /** A signed difference with one decimal ("+1.5"), or formatDecibels for a non-finite one. */
    static juce::String signedText (float difference);
    /** How value lies against the working range low..high. */
    static juce::String deviationText (float value, float low, float high);
    /** Bin-overlap weighted mean of power over the third octave around frequency. */
    static float thirdOctaveAverage (const std::array<float, numBins>& power, double frequency, double sampleRate);

    UI::Choice monitorChoice;
    UI::Choice measurementChoice;
    UI::Number listenLowNumber;
    UI::Number listenHighNumber;
    UI::Number referenceNumber;
    UI::Toggle dimToggle;
    UI::Toggle muteToggle;
    UI::Toggle peakHoldToggle;
    UI::Toggle bypassToggle;
    juce::TextButton startButton { "Start / Continue" };
    juce::TextButton pauseButton { "Pause" };
    juce::TextButton resetLoudnessButton { "Reset loudness" };
    juce::TextButton resetPeaksButton { "Reset peaks" };
    juce::ComboBox presetBox;
    juce::ComboBox tonalBox;
    juce::ComboBox dynamicsBox;
    juce::Label targetLabel;

    std::array<juce::Rectangle<int>, 6> tileBounds;
    std::array<juce::Rectangle<int>, 3> cardBounds;
    juce::Rectangle<int> spectrumBounds, vectorBounds, historyBounds;

    std::array<float, numBins> liveSpectrum {};
    std::array<float, numBins> averageSpectrum {};
    std::array<Loudness::HistoryRecord, historyLength> history {};
    int historyWrite = 0;
    int historyCount = 0;
    bool spectrumPrimed = false;
    bool correlationValid = false;

private:
    void clearAnalysis();
    void updateSpectrum();
    float spectrumPower (double frequency, double rate, bool genreReference) const;
    void paintTiles (juce::Graphics&, float fontScale);
    void paintSpectrum (juce::Graphics&, bool& overlayDrawn);
    void paintHistory (juce::Graphics&, float fontHeight);
    void paintVectorscope (juce::Graphics&, float fontHeight);

    Processor& processor;

    juce::dsp::FFT fft { fftOrder };
    std::array<float, fftSize> scopeLeft {};
    std::array<float, fftSize> scopeRight {};
    std::array<float, fftSize * 2> fftBuffer {};
    double lastSpectrumTime = 0.0;
    int shownSpectrumReference = -1;
    int shownTargetProfile = -1;
    std::array<std::array<float, 4>, numVectorPoints> vectorPoints {};
    int scopeWrite = 0;
    int vectorWrite = 0;
    std::uint32_t lastGeneration = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MeterEditor)
};

} // namespace Gaugeview
