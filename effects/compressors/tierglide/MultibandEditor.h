#pragma once

#include "AnalysisView.h"
#include "BandCard.h"
#include "Processor.h"

#include "frame/ui/DocumentationButton.h"
#include "frame/ui/PresetBox.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <memory>

namespace Tierglide
{

/** Tierglide's window: header with preset box, global bypass and documentation button; the
    crossover, mix and output controls; the analysis view; a scrolling strip of four band cards;
    the status line and the input/output peak line. A 30 Hz timer drives every display. */
class MultibandEditor final : public juce::AudioProcessorEditor,
                              public juce::Timer
{
public:
    static constexpr int minWidth = 1000, minHeight = 760;
    static constexpr int maxWidth = 2400, maxHeight = 1500;
    static constexpr int tooltipDelayMs = 650;
    static constexpr int timerHz = 30;
    static constexpr int numGlobals = 5;

    explicit MultibandEditor (Processor& processor);
    ~MultibandEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void timerCallback() override;

    /** "ACTIVE | Linear phase | 4352 samples / 90.7 ms", "BYPASSED | ..." or "AUDITION | ... |
        Stored Mix resumes when Solo ends"; a designer that never started is said first. */
    static juce::String statusText (bool bypassed, bool anySolo, int latency, double sampleRate, bool designerMissing);

    /** "IN  -6.0 dBFS ... OUT  -6.0 dBFS", each with "  OVER" above 0 dBFS. */
    static juce::String peakText (float inputPeak, float outputPeak);

    /** The width of a band card at an editor width. */
    static int cardWidth (int editorWidth) noexcept;

    Velmora::DocumentationButton docsButton;
    Processor& processor;
    juce::LookAndFeel_V4 lookAndFeel;
    juce::TooltipWindow tooltipWindow { this, tooltipDelayMs };
    AnalysisView analysisView;
    juce::Viewport viewport;
    juce::Component container;
    std::array<std::unique_ptr<BandCard>, numBands> cards;
    std::array<juce::Slider, numGlobals> sliders;
    std::array<juce::Label, numGlobals> labels;
    std::array<std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment>, numGlobals> sliderAttachments;
    UI::PresetBox presetBox { UI::PresetBox::Kind::following, UI::presetNames (presetTable) };
    juce::ToggleButton bypassButton { "Bypass" };
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> bypassAttachment;
    juce::Label statusLabel, peakLabel;
    float inputPeakHold = 0.0f, outputPeakHold = 0.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MultibandEditor)
};

} // namespace Tierglide
