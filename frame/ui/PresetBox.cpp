#include "PresetBox.h"

namespace UI
{

PresetBox::PresetBox (Kind kindToUse, const juce::StringArray& presetNames, const juce::String& textAfterChoice)
    : kind (kindToUse), names (presetNames), resetText (textAfterChoice)
{
    if (kind == Kind::customFirst)
        addItem ("Custom", 1);

    for (int i = 0; i < names.size(); ++i)
        addItem (names[i], firstPresetId() + i);

    if (kind == Kind::momentary && resetText.isNotEmpty())
        showText (resetText);

    onChange = [this] { chosen(); };
}

void PresetBox::chosen()
{
    const auto index = getSelectedId() - firstPresetId();

    if (index < 0 || index >= names.size())
        return;

    // A momentary box lets go of the choice first, so that what the owner shows from onPreset stays.
    if (kind == Kind::momentary)
    {
        setSelectedId (0, juce::dontSendNotification);

        if (resetText.isNotEmpty())
            showText (resetText);
    }

    if (onPreset != nullptr)
        onPreset (index);
}

void PresetBox::showText (const juce::String& text)
{
    if (getSelectedId() != 0)
        setSelectedId (0, juce::dontSendNotification);

    // ComboBox::setText would select an item of the same name, and the text shown while nothing
    // is selected is drawn dimmed, as if disabled: the text goes into the label the box draws
    // its text with (its only child).
    for (auto* child : getChildren())
    {
        if (auto* label = dynamic_cast<juce::Label*> (child))
        {
            if (label->getText() != text)
            {
                label->setText (text, juce::dontSendNotification);
                repaint();
            }

            return;
        }
    }

    setText (text, juce::dontSendNotification);
}

void PresetBox::showSelection (int index, bool edited)
{
    const auto valid = index >= 0 && index < names.size();

    if (kind == Kind::customFirst)
    {
        for (int i = 0; i < names.size(); ++i)
            changeItemText (firstPresetId() + i, names[i] + (valid && i == index && edited ? " *" : ""));

        setSelectedId (valid ? firstPresetId() + index : 1, juce::dontSendNotification);
    }
    else if (kind == Kind::following)
    {
        if (! valid)
        {
            setSelectedId (0, juce::dontSendNotification);
            return;
        }

        setSelectedId (firstPresetId() + index, juce::dontSendNotification);

        if (edited)
            setText (names[index] + " *", juce::dontSendNotification);
    }
}

} // namespace UI
