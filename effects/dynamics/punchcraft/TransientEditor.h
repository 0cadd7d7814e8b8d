#pragma once

#include "Processor.h"

#include "frame/ui/Card.h"
#include "frame/ui/Editor.h"
#include "frame/ui/PresetBox.h"
#include "frame/ui/SpectrumAnalyser.h"
#include "frame/ui/Widgets.h"

#include <array>

namespace Punchcraft
{

/** Punchcraft's colours beside the frame's palette. */
namespace Colours
{
    inline const juce::Colour coral { 0xffef927f };
    inline const juce::Colour amber { 0xffe6be72 };
    inline const juce::Colour cyan { 0xff65d9ee };
    inline const juce::Colour orange { 0xffffa500 };
}

/** One point of the editor's history: the range of either channel's input and output samples
    over its period (always including 0), the last applied gain and the mean onset measure. */
struct EnvelopePoint
{
    float inputMin = 0.0f, inputMax = 0.0f, outputMin = 0.0f, outputMax = 0.0f, gainDb = 0.0f, transient = 0.0f;
};

/** Punchcraft's window: the twelve parameter controls in four panels, the starting presets, a
    two-second history of the input and output envelopes coloured by the detector's onset measure,
    the applied gain, and the input spectrum with the focus region. */
class TransientEditor final : public UI::Editor
{
public:
    static constexpr int minWidth = 1080;
    static constexpr int minHeight = 760;
    static constexpr int historyLength = 400; // 2 s at 200 points a second

    explicit TransientEditor (Processor&);
    ~TransientEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void timerCallback() override;

    /** "BYPASSED", "DELTA ACTIVE" or the active line. */
    juce::String statusText() const;
    /** The gain panel's caption with the last applied gain. */
    juce::String gainCaption() const;
    /** The focus region shown on the spectrum, in Hz. */
    std::pair<double, double> focusRegion() const;

    /** History point i, the oldest first. */
    const EnvelopePoint& historyPoint (int i) const noexcept { return history[(size_t) ((i + writeIndex) % historyLength)]; }
    /** Records gathered into one history point at the bus's rate. */
    int recordsPerPoint() const noexcept;
    const UI::SpectrumAnalyser& spectrum() const noexcept { return analyser; }

    juce::Rectangle<int> getInputWaveArea() const noexcept { return inputWave; }
    juce::Rectangle<int> getOutputWaveArea() const noexcept { return outputWave; }
    juce::Rectangle<int> getGainArea() const noexcept { return gainArea; }
    juce::Rectangle<int> getSpectrumArea() const noexcept { return spectrumArea; }

    UI::Number attackAmount, sustainAmount, attackMs, sustainMs, focusLow, focusHigh, range, mix, output;
    UI::Choice focus;
    UI::Toggle delta, bypass;
    UI::PresetBox presetBox;

private:
    void refreshControls (const ParameterSnapshot& snapshot);
    void clearHistory();
    void paintWaveformPanel (juce::Graphics&, juce::Rectangle<int> area, bool isOutput);
    void paintGainPanel (juce::Graphics&);
    void paintSpectrumPanel (juce::Graphics&, const ParameterSnapshot& snapshot);

    Processor& processor;
    std::array<EnvelopePoint, historyLength> history {};
    EnvelopePoint accumulator;
    int accumulated = 0;
    int writeIndex = 0;
    std::uint32_t lastGeneration = 0;
    float gainText = 0.0f;
    UI::SpectrumAnalyser analyser;
    juce::Rectangle<int> inputWave, outputWave, gainArea, spectrumArea;
    int columnWidth = 0, controlsTop = 0, controlsHeight = 0;
    std::array<UI::Card, 4> panels;
    juce::Path path; // kept between paints so its storage is reused

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TransientEditor)
};

} // namespace Punchcraft
