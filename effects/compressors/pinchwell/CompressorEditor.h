#pragma once

#include "CurveView.h"
#include "HistoryView.h"
#include "Processor.h"

#include "frame/ui/DocumentationButton.h"
#include "frame/ui/PresetBox.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <memory>

namespace Pinchwell
{

/** Pinchwell's editor: header, a top bar with the detector controls, status line, preset box,
    bypass and documentation button; the two-second history across the width; and the
    COMPRESSION, ATTACK, RELEASE and SATURATION sections along the bottom, the first three with
    their curves. Controls are bound to the parameters; a 30 Hz timer reads the feed. */
class CompressorEditor final : public juce::AudioProcessorEditor,
                               public juce::Timer
{
public:
    static constexpr int minWidth = 1000, minHeight = 760;
    static constexpr int maxWidth = 2400, maxHeight = 1500;
    static constexpr int tooltipDelayMs = 600;
    static constexpr int timerHz = 30;

    explicit CompressorEditor (Processor& processor);
    ~CompressorEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void timerCallback() override;

    /** The status line: "ACTIVE | GR x.x dB" or "BYPASSED | GR x.x dB", with a second line
        "No sidechain signal" when the sidechain is chosen and silent. */
    static juce::String statusText (bool bypassed, float gainReductionDb, bool sidechainChosen, float sidechainPeak);

    /** The saturation status: the effective amount and the auto-gain, on two lines. */
    static juce::String saturationText (float saturationPercent, float autoGainDb);

    /** The section height and width and the sections' top edge for an editor size. */
    struct SectionGeometry
    {
        int height, width, top;
    };

    static SectionGeometry sectionGeometry (int width, int height);

    Velmora::DocumentationButton docsButton;
    Processor& processor;
    juce::LookAndFeel_V4 lookAndFeel;
    juce::TooltipWindow tooltipWindow { this, tooltipDelayMs };

    HistoryView historyView;
    CurveView transferView, attackView, releaseView;

    /** Indexed by the parameter's position in the table; only the slider parameters have one. */
    std::array<std::unique_ptr<juce::Slider>, parameterTable.size()> sliders;
    std::array<std::unique_ptr<juce::Label>, parameterTable.size()> labels;
    std::array<std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment>, parameterTable.size()> sliderAttachments;

    juce::ComboBox detectorSourceBox, saturationStyleBox, saturationModeBox;
    UI::PresetBox presetBox { UI::PresetBox::Kind::following, UI::presetNames (presetTable) };
    juce::ToggleButton autoGainButton { "Auto-Gain" }, detectorHpfButton { "Detector HPF" }, bypassButton { "Bypass" };
    std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> detectorSourceAttachment, saturationStyleAttachment,
        saturationModeAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> autoGainAttachment, detectorHpfAttachment, bypassAttachment;
    juce::Label statusLabel, saturationStatusLabel, presetLabel, inputLabel;

    std::array<juce::Rectangle<int>, 4> sectionBounds;

    juce::Slider& slider (int index) { return *sliders[(size_t) index]; }
    juce::Label& label (int index) { return *labels[(size_t) index]; }

private:
    void addSlider (int index, const juce::String& caption, const juce::String& suffix, juce::Colour thumb);
    void placeRow (int index, juce::Rectangle<int> section, int row);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CompressorEditor)
};

} // namespace Pinchwell
