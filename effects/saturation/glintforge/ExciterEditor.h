#pragma once

#include "Parameters.h"
#include "SpectrumGraph.h"

#include "frame/ui/DocumentationButton.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <memory>

namespace Glintforge
{

class ExciterProcessor;

/** The controls of one section: enable, audition, source edges, style, amount, drive and tone,
    with the effective source range and a status line. */
class SectionCard final : public juce::Component
{
    ExciterProcessor& processor;
    int section;
    juce::Colour accent;

public:
    /** The five numeric controls in layout order. */
    enum Control { sourceLow, sourceHigh, amountControl, driveControl, toneControl, numControls };

    SectionCard (ExciterProcessor& processor, int section);
    ~SectionCard() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    /** Shows the effective source range and what the section does now. */
    void updateStatus();

    juce::Colour accentColour() const noexcept { return accent; }

    juce::Label title, range, status, styleLabel;
    juce::ToggleButton enableToggle { "Enable" }, auditionToggle { "Audition Added" };
    juce::ComboBox styleBox;
    std::array<juce::Slider, numControls> sliders;
    std::array<juce::Label, numControls> labels;

private:
    using SliderAttachment = juce::AudioProcessorValueTreeState::SliderAttachment;
    using ButtonAttachment = juce::AudioProcessorValueTreeState::ButtonAttachment;

    std::array<std::unique_ptr<SliderAttachment>, numControls> sliderAttachments;
    std::unique_ptr<ButtonAttachment> enableAttachment, auditionAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> styleAttachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SectionCard)
};

/** Glintforge's editor: a header with the preset box, Mix, Output and Bypass, the spectrum graph,
    a card per section and a bottom strip with the status line, the sections' added levels and
    the output meters. Built on JUCE with its own colours; reads the processor's bus at 30 Hz. */
class ExciterEditor final : public juce::AudioProcessorEditor,
                            private juce::Timer
{
    // First, so that the controls below are made after and destroyed before them.
    Velmora::DocumentationButton docsButton;
    ExciterProcessor& processor;
    juce::LookAndFeel_V4 lookAndFeel;

public:
    static constexpr int minWidth = 1000;
    static constexpr int minHeight = 760;
    static constexpr int maxWidth = 2400;
    static constexpr int maxHeight = 1500;
    static constexpr float peakDecayPerTick = 0.91f;
    static constexpr juce::uint32 overHoldMs = 2000;

    explicit ExciterEditor (ExciterProcessor& processor);
    ~ExciterEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void timerCallback() override;

    /** 20 log10 (x), -100 when x is not above 0 or the result lies below -100. */
    static float decibels (float x) noexcept;

    /** A shown peak as the strip reads it: its decibels with one decimal, then " dBFS". */
    static juce::String levelText (float level);

    /** The shown peaks: bottom added, air added, output left, output right. */
    float shownPeak (int index) const noexcept { return shownPeaks[(size_t) index]; }
    bool showsOver() const noexcept { return juce::Time::getMillisecondCounter() < overUntil; }

    SpectrumGraph& spectrumGraph() noexcept { return graph; }
    SectionCard& card (int section) noexcept { return section == bottom ? bottomCard : airCard; }

    juce::Label header, presetLabel, mixLabel, outputLabel, status;
    juce::ComboBox presetBox;
    juce::Slider mixSlider, outputSlider;
    juce::ToggleButton bypassToggle { "Bypass" };

private:
    using SliderAttachment = juce::AudioProcessorValueTreeState::SliderAttachment;

    std::unique_ptr<SliderAttachment> mixAttachment, outputAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> bypassAttachment;
    SpectrumGraph graph;
    SectionCard bottomCard, airCard;
    juce::TooltipWindow tooltipWindow { this, 400 };
    std::array<float, 4> shownPeaks {};
    juce::uint32 overUntil = 0;
    int lastShownPreset = -1;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ExciterEditor)
};

} // namespace Glintforge
