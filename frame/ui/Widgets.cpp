/*
 * Wraps JUCE controls with a caption and a binding to a plug-in parameter. Each constructor sets
 * up its control first and creates the attachment afterwards, because the attachment pushes the
 * parameter's current value into the control at once. Each destructor drops the attachment first,
 * while the control it refers to still exists.
 */
#include "Widgets.h"

namespace UI
{

Number::Number (juce::AudioProcessorValueTreeState& parameters, const juce::String& parameterId,
                const juce::String& caption, const juce::String& suffix)
{
    label.setText (caption, juce::dontSendNotification);
    addAndMakeVisible (label);
    addAndMakeVisible (slider);

    slider.setSliderStyle (juce::Slider::LinearHorizontal);
    slider.setTextBoxStyle (juce::Slider::TextBoxRight, false, 96, 28);
    slider.setTextValueSuffix (suffix);
    slider.setTooltip (caption);
    slider.setName (caption);
    slider.setWantsKeyboardFocus (true);

    attachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (parameters, parameterId, slider);

    // The default is stored normalised to 0 .. 1, while the slider works in the parameter's own
    // units, so it is converted first.
    if (auto* parameter = parameters.getParameter (parameterId))
        slider.setDoubleClickReturnValue (true, parameter->convertFrom0to1 (parameter->getDefaultValue()));
}

Number::~Number()
{
    attachment.reset();
}

// The caption takes up to 24 pixels and the slider the rest: a height of 60 leaves it 36.
void Number::resized()
{
    auto area = getLocalBounds();
    label.setBounds (area.removeFromTop (std::min (24, area.getHeight())));
    slider.setBounds (area);
}

Choice::Choice (juce::AudioProcessorValueTreeState& parameters, const juce::String& parameterId, const juce::String& caption)
{
    label.setText (caption, juce::dontSendNotification);
    addAndMakeVisible (label);
    addAndMakeVisible (box);

    // Item ids start at 1 because JUCE reserves 0 for no selection. The items must be in place
    // before the attachment selects one by its position. A parameter of another type leaves the
    // list empty.
    if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (parameters.getParameter (parameterId)))
        box.addItemList (choice->choices, 1);

    box.setTooltip (caption);
    box.setName (caption);

    attachment = std::make_unique<juce::AudioProcessorValueTreeState::ComboBoxAttachment> (parameters, parameterId, box);
}

Choice::~Choice()
{
    attachment.reset();
}

void Choice::resized()
{
    auto area = getLocalBounds();
    label.setBounds (area.removeFromTop (std::min (24, area.getHeight())));
    // A 2-pixel gap above and below: a height of 60 leaves the box 32.
    area.removeFromTop (std::min (2, area.getHeight()));
    area.removeFromBottom (std::min (2, area.getHeight()));
    box.setBounds (area);
}

Toggle::Toggle (juce::AudioProcessorValueTreeState& parameters, const juce::String& parameterId, const juce::String& caption)
    : juce::ToggleButton (caption)
{
    setTooltip (caption);
    setName (caption);
    attachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (parameters, parameterId, *this);
}

Toggle::~Toggle()
{
    attachment.reset();
}

} // namespace UI
