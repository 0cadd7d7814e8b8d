/*
 * Builds the titled panels that edit a region's settings. A card makes one control per row index
 * it is given, and each control looks its row up in regionSettingRows to decide between a combo
 * box and a slider. Values are not copied by hand: an attachment ties the widget to the processor
 * parameter that has the row's id and carries changes both ways. Layout runs the same way down,
 * with the card handing each control a strip and the control splitting it into label and widget.
 */
#include "Cards.h"
#include "Palette.h"

#include "chronotone/plugin/Processor.h"
#include "frame/NumberText.h"

#include <algorithm>

namespace Chronotone
{

namespace
{
    const juce::String genericSliderTooltip { ". Type a value or drag; This setting edits the selected region and prepares its audio." };
    const juce::String timingStrengthTooltip { "Grid: automatically move each unlocked marker from its manual position toward the nearest grid by this percentage and prepare playback. Other references: strength of Preview/Apply matches." };
    const juce::String guideMatchingTooltip { "Guide matching only. Grid follows Timing Strength directly, subject to safe marker spacing/stretch limits." };

    // The length is passed explicitly because a string_view need not end in a null character.
    juce::String toString (std::string_view text)
    {
        return juce::String::fromUTF8 (text.data(), (int) text.size());
    }

    juce::String sliderTooltip (int row)
    {
        // Rows with their own text are tested first. The generic text begins with a full stop, so
        // it can follow directly on the row's name.
        if (row == RegionRow::alignStrength)
            return timingStrengthTooltip;

        if (row == RegionRow::alignPrecision || row == RegionRow::alignMaxShift)
            return guideMatchingTooltip;

        return toString (regionSettingRows[(size_t) row].name) + genericSliderTooltip;
    }
}

// The slider's decimal places and settingValueText both ask this, which keeps the two in step.
bool showsWholeNumbers (int row) noexcept
{
    return row == RegionRow::pitchTransition || row == RegionRow::alignPrecision
        || row == RegionRow::alignMaxShift || row == RegionRow::alignPivot;
}

juce::String settingValueText (int row, double value)
{
    // juce::roundToInt rounds halves to even, so 2.5 shows as 2 and 3.5 as 4.
    return showsWholeNumbers (row) ? juce::String (juce::roundToInt (value)) : Frame::numberText (value, 1);
}

//==============================================================================
SoundControl::SoundControl (Processor& processor, int rowIndex) : row (rowIndex)
{
    // The row is an unchecked index, so callers must pass a valid row of the table.
    const auto& setting = regionSettingRows[(size_t) row];
    const auto id = toString (setting.id);
    const auto name = toString (setting.name);

    addAndMakeVisible (label);
    label.setText (name, juce::dontSendNotification);
    label.setFont (juce::FontOptions (13.0f));
    label.setColour (juce::Label::textColourId, paletteText);

    if (setting.isChoice())
    {
        const auto choices = toString (setting.choices);
        addAndMakeVisible (comboBox);
        // Item ids start at 1 because JUCE keeps 0 for "nothing selected". The list must be filled
        // before the attachment is made, since the attachment selects the parameter's current item
        // at once.
        comboBox.addItemList (juce::StringArray::fromTokens (choices, "|", ""), 1);
        comboBox.setTooltip (name + ": " + choices);
        comboAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ComboBoxAttachment> (processor.parameters, id, comboBox);
        return;
    }

    addAndMakeVisible (slider);
    slider.setSliderStyle (juce::Slider::LinearHorizontal);
    slider.setTextBoxStyle (juce::Slider::TextBoxRight, false, 72, 25);
    slider.setTextValueSuffix (toString (setting.unit));
    slider.setNumDecimalPlacesToDisplay (showsWholeNumbers (row) ? 0 : 1);
    slider.setTooltip (sliderTooltip (row));
    sliderAttachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (processor.parameters, id, slider);

    // The attachment gives the slider the parameter's texts; ours follow the row's decimals.
    slider.textFromValueFunction = [r = row] (double value) { return settingValueText (r, value); };
    // Reads the leading number, so "12.5 x" gives 12.5 and text without a number gives 0.
    slider.valueFromTextFunction = [] (const juce::String& text) { return text.getDoubleValue(); };
    // The attachment has already written a text with the parameter's formatter, so it is rewritten
    // here with the new one.
    slider.updateText();
}

void SoundControl::resized()
{
    auto area = getLocalBounds();
    // The label takes 43% of the width up to 130 pixels: a width of 240 gives 103, and from 303 on
    // it stays at 130.
    const auto labelWidth = std::min ({ area.getWidth() * 43 / 100, 130, area.getWidth() });
    label.setBounds (area.removeFromLeft (std::max (labelWidth, 0)));

    // Only choice rows have this attachment, so it tells which of the two widgets is in use.
    if (comboAttachment != nullptr)
    {
        const auto reducedWidth = std::max (area.getWidth() - 4, 0);
        const auto reducedHeight = std::max (area.getHeight() - 4, 0);
        comboBox.setBounds (area.getX() + 2, area.getY() + 2, reducedWidth, reducedHeight);
    }
    else
    {
        slider.setBounds (area);
    }
}

//==============================================================================
Card::Card (Processor& processor, const juce::String& titleText, juce::Colour colourToUse, const std::vector<int>& rows)
    : title (titleText), colour (colourToUse)
{
    // The OwnedArray takes ownership of the new control and deletes it with the card.
    for (const auto row : rows)
        addAndMakeVisible (controls.add (new SoundControl (processor, row)));
}

void Card::paint (juce::Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat();
    const auto panel = juce::Rectangle<float> (bounds.getX() + 0.5f, bounds.getY() + 0.5f,
                                               std::max (bounds.getWidth() - 1.0f, 0.0f),
                                               std::max (bounds.getHeight() - 1.0f, 0.0f));
    g.setColour (palettePanel);
    g.fillRoundedRectangle (panel, 7.0f);

    // This colour stays set for the title below as well as the outline.
    const auto edge = colour.withAlpha (0.8f);
    g.setColour (edge);
    g.drawRoundedRectangle (bounds.reduced (0.8f), 7.0f, 1.0f);

    g.setFont (juce::FontOptions (17.0f, juce::Font::bold));
    g.drawText (title, juce::Rectangle<int> (12, 8, getWidth() - 24, 27), juce::Justification::centredLeft, true);
}

void Card::resized()
{
    const auto inset = [] (int size) { return std::max (size - 20, 0); };
    auto area = juce::Rectangle<int> (10, 10, inset (getWidth()), inset (getHeight()));
    // The title takes 34 pixels below the 10-pixel margin, so the first control starts at y = 44.
    area.removeFromTop (std::min (34, area.getHeight()));

    // A control that no longer fits gets the height that is left, down to zero, instead of running
    // past the card.
    for (auto* control : controls)
        control->setBounds (area.removeFromTop (std::min (33, area.getHeight())));
}

std::unique_ptr<Card> createCard (Processor& processor, const juce::String& title, juce::Colour colour, const std::vector<int>& rows)
{
    return std::make_unique<Card> (processor, title, colour, rows);
}

} // namespace Chronotone
