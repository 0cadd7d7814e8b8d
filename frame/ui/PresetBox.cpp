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
        setText (resetText, juce::dontSendNotification);

    onChange = [this] { chosen(); };
}

void PresetBox::chosen()
{
    const auto index = getSelectedId() - firstPresetId();

    if (index < 0 || index >= names.size())
        return;

    if (onPreset != nullptr)
        onPreset (index);

    if (kind == Kind::momentary)
    {
        setSelectedId (0, juce::dontSendNotification);

        if (resetText.isNotEmpty())
            setText (resetText, juce::dontSendNotification);
    }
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
