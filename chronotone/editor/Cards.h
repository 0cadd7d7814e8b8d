#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <vector>

namespace Chronotone
{

class Processor;

/** One region setting as a labelled control: a combo box for a row with choices, a slider for
    the others, attached to the row's host parameter. */
class SoundControl final : public juce::Component
{
public:
    SoundControl (Processor& processor, int row);

    void resized() override;

    /** The region settings row this control edits. */
    int getRow() const noexcept { return row; }

    juce::Label label;
    juce::Slider slider;
    juce::ComboBox comboBox;

private:
    int row = 0;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> sliderAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> comboAttachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SoundControl)
};

/** A titled panel of the card strip holding one control per setting row. */
class Card final : public juce::Component
{
public:
    Card (Processor& processor, const juce::String& title, juce::Colour colour, const std::vector<int>& rows);

    void paint (juce::Graphics&) override;
    void resized() override;

    const juce::String& getTitle() const noexcept { return title; }
    juce::Colour getColour() const noexcept { return colour; }
    int getNumControls() const noexcept { return controls.size(); }
    SoundControl& getControl (int index) const noexcept { return *controls[index]; }

private:
    juce::String title;
    juce::Colour colour;
    juce::OwnedArray<SoundControl> controls;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Card)
};

/** A new card of those rows, owned by the caller. */
std::unique_ptr<Card> createCard (Processor& processor, const juce::String& title, juce::Colour colour, const std::vector<int>& rows);

/** Whether a slider row shows whole numbers (times in milliseconds and the pivot frequency). */
bool showsWholeNumbers (int row) noexcept;

/** The text a slider of that row shows for a value, before its unit. */
juce::String settingValueText (int row, double value);

} // namespace Chronotone
