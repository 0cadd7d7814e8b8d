#pragma once

#include "Parameters.h"
#include "ReverbBus.h"

#include "frame/ui/Card.h"
#include "frame/ui/Editor.h"
#include "frame/ui/LevelHistory.h"
#include "frame/ui/PeakMeter.h"
#include "frame/ui/PresetBox.h"
#include "frame/ui/SpectrumView.h"
#include "frame/ui/Widgets.h"

#include <array>
#include <cstdint>
#include <memory>

namespace Reverb
{

class Processor;

/** The nominal decay envelope of the current decay and pre-delay: schematic, not measured. */
class EnvelopeView final : public UI::PlotView
{
public:
    EnvelopeView();

    /** The settings drawn; repaints when they change. */
    void setSettings (double decaySeconds, double preDelayMs);

protected:
    void paintOtherGrid (juce::Graphics&, juce::Rectangle<float> plot) override;
    void paintPlot (juce::Graphics&, juce::Rectangle<float> plot) override;
    juce::BorderSize<int> extraReach() const override { return { 0, 24, 24, 24 }; }

private:
    double decay = 0.0, preDelayMs = 0.0;
    juce::Path curve;
};

/** The early reflections' timing: one mark per tap after the pre-delay (schematic). */
class EarlyTapView final : public UI::PlotView
{
public:
    EarlyTapView();

    /** The taps drawn; repaints when they change. */
    void setTaps (const std::array<float, numEarlyTaps>& tapMs, double preDelayMs);

protected:
    void paintPlot (juce::Graphics&, juce::Rectangle<float> plot) override;

private:
    std::array<float, numEarlyTaps> taps {};
    double preDelay = 0.0;
    double spanMs = 25.0;
};

/** The Reverb's editor: twelve controls and bypass in four sections, character buttons and
    presets in the header, a schematic decay envelope and early-tap timeline, the measured wet
    spectrum, an 8-second level history and a status line. */
class ReverbEditor final : public UI::Editor
{
public:
    static constexpr int minWidth = 1100;
    static constexpr int minHeight = 800;
    static constexpr int historyLength = 1600;

    static inline const std::array<juce::Colour, 4> sectionColours { UI::colourLavender, UI::colourBlue, UI::colourCyan,
                                                                     UI::paletteAccent };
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

    juce::Rectangle<int> sectionArea (int section) const noexcept { return sections[(size_t) section].getBounds(); }
    juce::Rectangle<int> envelopeArea() const noexcept { return envelope.getPlotBounds(); }
    juce::Rectangle<int> earlyArea() const noexcept { return earlyTaps.getPlotBounds(); }
    juce::Rectangle<int> spectrumArea() const noexcept { return spectrum.getPlotBounds(); }
    juce::Rectangle<int> historyArea() const noexcept { return history.getPlotBounds(); }

    /** The wet signal's spectrum, left and right. */
    const UI::SpectrumView& spectrumView() const noexcept { return spectrum; }
    /** Input, wet and ducking records, 200 per second. */
    const UI::LevelHistory& historyView() const noexcept { return history; }
    /** Input 1, input 2, output 1, output 2. */
    const UI::PeakHold& displayPeaks() const noexcept { return peaks; }

    std::array<std::unique_ptr<UI::Number>, 12> numbers;
    UI::Toggle bypassToggle;
    std::array<juce::TextButton, 3> characterButtons;
    UI::PresetBox presetBox;

private:
    void clearHistories();
    void drainAndAnalyse();
    void showState (const ParameterSnapshot& snapshot);

    Processor& processor;
    std::array<UI::Card, 4> sections;
    EnvelopeView envelope;
    EarlyTapView earlyTaps;
    UI::SpectrumView spectrum;
    UI::LevelHistory history { historyLength, 3 };
    UI::PeakHold peaks;
    std::uint32_t lastGeneration = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ReverbEditor)
};

} // namespace Reverb
