#pragma once

#include "BandCard.h"
#include "FrequencyGraph.h"

#include "frame/ui/DocumentationButton.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <memory>

namespace Overtonic
{

class OvertonicProcessor;

/** Overtonic's window: the title and the tracker's status line, the global controls (detector
    source, sensibility, graph range, bypass), the frequency graph and a scrolling strip of the
    ten band cards. A 30 Hz timer keeps it in step with the processor. */
class OvertonicEditor final : public juce::AudioProcessorEditor,
                              private juce::Timer
{
public:
    static constexpr int minWidth = 900, minHeight = 800, maxWidth = 2400, maxHeight = 1500;
    static constexpr int tooltipDelayMs = 700;
    static constexpr int timerHz = 30;
    static constexpr int minCardWidth = 154;
    static constexpr int minCardAreaHeight = 300;

    static inline const juce::Colour background { 0xff20242a };
    static inline const juce::Colour accent { 0xff53d6a1 };
    static inline const juce::Colour quietText { 0xffb6bfcb };

    explicit OvertonicEditor (OvertonicProcessor&);
    ~OvertonicEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    /** One timer tick (tests call it directly). */
    void timerCallback() override;

    /** The status line's text for a tracking status and F0, with the solo and bypass notes. */
    static juce::String statusText (int status, float fundamentalHz, bool soloInactive, bool bypassed);

    Velmora::DocumentationButton documentationButton;
    OvertonicProcessor& processor;

private:
    juce::LookAndFeel_V4 lookAndFeel;

public:
    juce::Label titleLabel, statusLabel, detectorLabel, sensibilityLabel, graphLabel;
    juce::ComboBox detectorBox, zoomBox;
    juce::Slider sensibilitySlider;
    juce::ToggleButton bypassButton { "Bypass" };
    FrequencyGraph graph;
    juce::Viewport cardViewport;
    juce::Component cardStrip;
    std::array<std::unique_ptr<BandCard>, (size_t) numBands> cards;
    juce::TooltipWindow tooltipWindow { this, tooltipDelayMs };

private:
    std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> detectorAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> sensibilityAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> bypassButtonAttachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OvertonicEditor)
};

} // namespace Overtonic
