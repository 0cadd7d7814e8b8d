/*
 * Builds and lays out the labelled widget that edits one parameter row. The constructor lets the
 * row's data decide which widget to show, fills and binds it, and ends in setKind, which styles it
 * and has resized divide the bounds. Sliders, switches and combo boxes exchange values with the
 * parameter tree through JUCE's attachments, while a segment click goes straight to the processor.
 * A page layout may call setKind again to move the caption or the value box.
 */
#include "TvuiControl.h"

#include "Processor.h"

#include <cmath>

namespace Tubevane::TVUI
{

namespace
{
    const ParameterRow& rowData (int row) { return parameterRows[(size_t) row]; }

    // A string_view need not end in a null character, so the length is passed along with the
    // pointer.
    juce::String text (std::string_view s) { return juce::String (s.data(), s.size()); }

    bool hasChoices (int row) { return ! rowData (row).definition.choices.empty(); }

    /** A list that is not a plain switch; "Supply" is a list although it has two entries. */
    bool isList (int row) { return hasChoices (row) && (rowData (row).definition.maximum != 1.0f || row == (int) Row::supply); }
}

// These rows must offer at least four choices, because the constructor fills numSegments buttons
// from the list.
bool Control::hasSegments (int row)
{
    return row == (int) Row::live || row == (int) Row::offline || row == (int) Row::pedalStyle;
}

// List rows are tested first, since "Supply" also has choices and would otherwise become a switch.
// A row without choices is continuous and gets a slider.
int Control::kindForRow (int row)
{
    if (isList (row))
    {
        if (hasSegments (row))
            return row == (int) Row::pedalStyle ? segmentedColumn : segmentedRow;

        return choice;
    }

    return hasChoices (row) ? ControlKind::toggle : ControlKind::fader;
}

Control::Control (Processor& owner, int row) : processor (owner), parameterIndex (row)
{
    const auto& definition = rowData (row).definition;
    const auto name = text (definition.name);
    const auto id = text (definition.id);
    auto& tree = processor.core.parameters;

    label.setText (name, juce::dontSendNotification);
    setName (name);
    label.setFont (plainFont (16.0f));
    addAndMakeVisible (label);

    if (isList (row))
    {
        const auto choices = juce::StringArray::fromTokens (choicesText ((size_t) row), "|", {});

        if (hasSegments (row))
        {
            for (int i = 0; i < numSegments; ++i)
            {
                auto& button = segments[(size_t) i];
                const auto choiceText = choices[i];
                button.setButtonText (choiceText);
                button.setName (name + " " + choiceText);
                button.setTooltip (name + ": " + choiceText);
                // The segment's index is sent as the parameter's value, so the third button sets
                // 2.
                button.onClick = [this, i] { processor.setParameterFromTable ((size_t) parameterIndex, (float) i); };
                addAndMakeVisible (button);
            }
        }
        else
        {
            // Item ids start at 1 because JUCE's combo box uses 0 for "nothing selected". The
            // items have to be there before the attachment is made, as it selects the current
            // value at once.
            choiceBox.addItemList (choices, 1);
            choiceBox.setName (name);
            choiceBox.setTooltip (name);
            addAndMakeVisible (choiceBox);
            comboBoxAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ComboBoxAttachment> (tree, id, choiceBox);
        }
    }
    else if (hasChoices (row))
    {
        toggle.setName (name);
        toggle.setTooltip (name);
        addAndMakeVisible (toggle);
        buttonAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (tree, id, toggle);
    }
    else
    {
        addAndMakeVisible (slider);
        slider.setName (name);
        slider.setTooltip (name + sliderHint);
        slider.setWantsKeyboardFocus (true);
        sliderAttachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (tree, id, slider);

        // Wide ranges put their geometric middle at the slider's middle. The attachment maps the
        // slider through the parameter's own functions, which ignore a skew factor, so the slider
        // gets a plain skewed range (the attachment still speaks to the parameter in values).
        if (definition.maximum > 500.0f)
        {
            juce::NormalisableRange<double> range (definition.minimum, definition.maximum);
            // Must follow the attachment, which sets the slider's range itself. The minimum has to
            // be above zero for the geometric middle to lie inside the range: 20 to 20000 would be
            // centred at about 632.
            range.setSkewForCentre (std::sqrt ((double) definition.minimum * (double) definition.maximum));
            slider.setNormalisableRange (range);
        }
    }

    // Comes last, since it styles and lays out the widgets prepared above.
    setKind (kindForRow (row));
}

Control::~Control()
{
    // The attachments refer to the widgets and the parameter tree, so they are let go while both
    // still exist.
    buttonAttachment.reset();
    comboBoxAttachment.reset();
    sliderAttachment.reset();
}

// Changes how the existing widget looks and where its caption goes; it does not create another
// one, so the new kind must suit the widget the constructor chose.
void Control::setKind (int newKind)
{
    kind = newKind;
    slider.getProperties().set (numericOnlyProperty, kind == valueOnly || kind == valueWithSideLabel);

    slider.setSliderStyle (kind == knob            ? juce::Slider::RotaryHorizontalVerticalDrag
                           : kind == verticalFader ? juce::Slider::LinearVertical
                                                   : juce::Slider::LinearHorizontal);

    if (kind == knob)
        slider.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 84, 29);
    else if (kind == verticalFader)
        slider.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 70, 29);
    else
        slider.setTextBoxStyle (juce::Slider::TextBoxRight, false, 96, 29);

    label.setVisible (kind != valueOnly);
    label.setJustificationType (kind == knob || kind == verticalFader ? juce::Justification::centred : juce::Justification::centredLeft);
    // The bounds have not changed, so JUCE would not call this by itself.
    resized();
}

void Control::resized()
{
    auto area = getLocalBounds();

    if (kind == segmentedColumn)
    {
        label.setBounds (area.removeFromTop (std::min (25, area.getHeight())));

        // Multiplying before dividing spreads the rounding over the segments. A height of 218
        // leaves 193 below the caption: the segments start 0, 48, 96 and 144 down, each 43 high.
        for (int i = 0; i < numSegments; ++i)
            segments[(size_t) i].setBounds (area.getX(), area.getY() + i * area.getHeight() / 4, area.getWidth(), area.getHeight() / 4 - 5);

        return;
    }

    if (kind == segmentedRow)
    {
        label.setBounds (area.removeFromLeft (std::min (60, area.getWidth())));

        for (int i = 0; i < numSegments; ++i)
            segments[(size_t) i].setBounds (area.getX() + i * area.getWidth() / 4, area.getY(), area.getWidth() / 4 - 1, area.getHeight());

        return;
    }

    if (kind == valueWithSideLabel || kind == wideChoice || kind == sideToggle)
    {
        // The caption's width at the left. A side toggle instead reserves 92 for the switch: a
        // width of 190 gives the caption 98.
        const auto column = kind == valueWithSideLabel ? 64 : kind == wideChoice ? 100 : std::max (60, area.getWidth() - 92);
        label.setBounds (area.removeFromLeft (std::min (area.getWidth(), column)));
    }
    else if (kind != valueOnly)
    {
        label.setBounds (area.removeFromTop (std::min (25, area.getHeight())));
    }

    // All three get the same area, because the constructor made just one of them a visible child.
    slider.setBounds (area);
    toggle.setBounds (area);
    choiceBox.setBounds (area.getX(), area.getY() + 2, area.getWidth(), std::max (0, area.getHeight() - 4));
}

} // namespace Tubevane::TVUI
