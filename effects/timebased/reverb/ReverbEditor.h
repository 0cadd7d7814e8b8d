#pragma once

#include "Parameters.h"
#include "ReverbBus.h"

#include "frame/ui/Editor.h"
#include "frame/ui/Widgets.h"

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <cstdint>
#include <memory>

namespace Reverb
{

class Processor;

/** The Reverb's editor: twelve controls and bypass in four sections, character buttons and
    presets in the header, a schematic decay envelope and early-tap timeline, the measured wet
    spectrum, an 8-second level history and a status line. */
class ReverbEditor final : public UI::Editor
{
public:
    static constexpr int minWidth = 1100;
    static constexpr int minHeight = 800;
    static constexpr int spectrumOrder = 11;
    static constexpr int spectrumSize = 1 << spectrumOrder;
    static constexpr int historyLength = 1600;
    static constexpr float peakDecayPerTick = 0.89f;

    static inline const juce::Colour sectionColours[4] { juce::Colour (0xffbf9afa), juce::Colour (0xff83b8ff),
                                                         juce::Colour (0xff00ffff), juce::Colour (0xff78dfc5) };
    static inline const juce::Colour overColour { 0xffffa500 };
    static inline const juce::Colour inputColour { 0xff808080 };
    static inline const juce::Colour selectedCharacterColour { 0xff67548d };

    explicit ReverbEditor (Processor& processor);
    ~ReverbEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void timerCallback() override;

    /** Seconds the envelope display spans: decay x 1.6 plus the pre-delay, at least 1 s. */
    static double envelopeSpanSeconds (double decaySeconds, double preDelayMs);

    /** Milliseconds the early-tap timeline spans: last tap x 1.08 plus the pre-delay, at least 25 ms. */
    static double earlySpanMs (double lastTapMs, double preDelayMs);

    /** The timeline's span label: up to six significant digits and " ms". */
    static juce::String earlySpanText (double spanMs);

    /** The status line's text and whether it shows an over. */
    static std::pair<juce::String, bool> statusText (bool bypassed, bool transition, float wetLevel,
                                                      float duckDb, float outputPeak);

    std::array<std::unique_ptr<UI::Number>, 12> numbers;
    UI::Toggle bypassToggle;
    std::array<juce::TextButton, 3> characterButtons;
    juce::ComboBox presetBox;

    std::array<juce::Rectangle<int>, 4> sectionAreas;
    juce::Rectangle<int> envelopeArea, earlyArea, spectrumArea, historyArea;
    std::array<float, 4> displayPeaks {};

    const std::array<std::array<float, spectrumSize / 2>, 2>& getSpectra() const noexcept { return spectra; }
    int getHistoryWrite() const noexcept { return historyWrite; }

private:
    void drainAndAnalyse();
    void updatePresetText (const ParameterSnapshot& snapshot);
    void clearHistories();
    void paintEnvelope (juce::Graphics&, const ParameterSnapshot&) const;
    void paintEarlyTaps (juce::Graphics&, const ParameterSnapshot&) const;
    void paintSpectrum (juce::Graphics&) const;
    void paintHistory (juce::Graphics&) const;
    void paintStatus (juce::Graphics&, const ParameterSnapshot&) const;

    Processor& processor;
    juce::dsp::FFT spectrumFft { spectrumOrder };
    std::array<std::array<float, spectrumSize>, 2> wetRing {};
    int ringWrite = 0;
    std::array<std::array<float, spectrumSize / 2>, 2> spectra {};
    std::array<float, 2 * spectrumSize> fftBuffer {};
    std::array<LevelRecord, historyLength> levelHistory {};
    int historyWrite = 0;
    std::uint32_t lastGeneration = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ReverbEditor)
};

} // namespace Reverb
