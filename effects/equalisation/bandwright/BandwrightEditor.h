#pragma once

#include "BandCard.h"
#include "FrequencyGraph.h"

#include "frame/ui/DocumentationButton.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <memory>

namespace Bandwright
{

class BandwrightProcessor;

/** Bandwright's window: a header with the title, the band count, the graph's gain zoom, "+ Band"
    and the global Bypass; the frequency graph; and a scrolling strip with a card per existing
    slot. A 30 Hz timer keeps it in step with the processor. */
class BandwrightEditor final : public juce::AudioProcessorEditor,
                               private juce::Timer
{
public:
    static constexpr int minWidth = 960, minHeight = 800, maxWidth = 2400, maxHeight = 1500;
    static constexpr int tooltipDelayMs = 350;
    static constexpr int timerHz = 30;

    static inline const juce::String emptyText { "No bands yet. Double-click the graph or use + Band, then type values in a card." };

    explicit BandwrightEditor (BandwrightProcessor&);
    ~BandwrightEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    /** One timer tick (tests call it directly). */
    void timerCallback() override;

    /** Shows the cards of existing slots side by side. */
    void layoutCards();

    Velmora::DocumentationButton documentationButton;
    BandwrightProcessor& processor;

private:
    juce::LookAndFeel_V4 lookAndFeel;

public:
    juce::Label titleLabel, statusLabel, zoomLabel;
    juce::ComboBox zoomBox;
    juce::TextButton addButton { "+ Band" };
    juce::ToggleButton bypassButton { "Bypass" };
    FrequencyGraph graph;
    juce::Viewport viewport;
    juce::Component cardStrip;
    std::array<std::unique_ptr<BandCard>, (size_t) numSlots> cards;
    juce::TooltipWindow tooltipWindow { this, tooltipDelayMs };
    juce::Label emptyLabel;

private:
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> bypassAttachment;
    int lastActiveMask = 0;
    int lastSelectedBand = -1;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BandwrightEditor)
};

} // namespace Bandwright
