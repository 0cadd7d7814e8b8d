#pragma once

#include "Parameters.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <memory>

namespace Bandwright
{

class BandwrightProcessor;

/** The numeric editor of one slot: its switches, choices and eight value fields bound to the
    slot's parameters, a status line with the live dynamic gain and a frame in the slot's colour
    that shows whether it is selected. 340 px wide in the editor's card strip. */
class BandCard final : public juce::Component
{
public:
    static constexpr int width = 340;

    /** The value fields in their order, and the choices. */
    struct Field
    {
        BandRow row;
        const char* label;
        int decimals;
    };

    static constexpr std::array<Field, 8> fields { {
        { BandRow::frequency, "Freq Hz", 1 },   { BandRow::gain, "Gain dB", 1 },       { BandRow::q, "Q", 2 },
        { BandRow::threshold, "Thresh dBFS", 1 }, { BandRow::ratio, "Ratio x:1", 2 },   { BandRow::attack, "Attack ms", 1 },
        { BandRow::release, "Release ms", 1 },  { BandRow::drive, "Drive dB", 1 },
    } };

    enum FieldIndex { frequencyField, gainField, qField, thresholdField, ratioField, attackField, releaseField, driveField };
    enum ChoiceIndex { shapeChoice, scopeChoice, slopeChoice, modeChoice, typeChoice };

    static inline const juce::String statusTooltip { "Actual dynamic offset, bounded to +/-12 dB; effective bell/shelf gain is limited to +/-30 dB. Cut blends use this amount as their activity control." };

    BandCard (BandwrightProcessor& processorToUse, int slotToUse);
    ~BandCard() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void mouseDown (const juce::MouseEvent&) override;

    /** Brings colour, title, enabling and status in step with the slot. */
    void refreshCard();

    int getSlot() const noexcept { return slot; }
    juce::Colour getColour() const noexcept { return colour; }

    BandwrightProcessor& processor;
    const int slot;

    juce::Label titleLabel, statusLabel;
    juce::TextButton removeButton { "x" };
    juce::ToggleButton bypassToggle { "Bypass" }, dynamicToggle { "Dynamic" }, saturationToggle { "Saturation" };
    std::array<juce::Slider, 8> numberSliders;
    std::array<juce::Label, 8> numberLabels;
    std::array<juce::ComboBox, 5> choiceBoxes;
    std::array<juce::Label, 5> choiceLabels;

private:
    using SliderAttachment = juce::AudioProcessorValueTreeState::SliderAttachment;
    using ComboBoxAttachment = juce::AudioProcessorValueTreeState::ComboBoxAttachment;
    using ButtonAttachment = juce::AudioProcessorValueTreeState::ButtonAttachment;

    juce::Colour colour { 0x00000000 };
    std::array<std::unique_ptr<SliderAttachment>, 8> sliderAttachments;
    std::array<std::unique_ptr<ComboBoxAttachment>, 5> choiceAttachments;
    std::array<std::unique_ptr<ButtonAttachment>, 3> buttonAttachments;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BandCard)
};

} // namespace Bandwright
