#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <string_view>

namespace UI
{

/** A preset's name as text: a string view or a C string. */
inline juce::String presetNameText (std::string_view name) { return juce::String (name.data(), name.size()); }

/** The names of presets, in order: a table with `presets[i].name`, or a range of rows with a
    `name`, or of names themselves. */
template <typename Table>
juce::StringArray presetNames (const Table& table)
{
    juce::StringArray names;

    if constexpr (requires { table.presets; })
    {
        names = presetNames (table.presets);
    }
    else
    {
        for (const auto& row : table)
        {
            if constexpr (requires { row.name; })
                names.add (presetNameText (row.name));
            else
                names.add (presetNameText (row));
        }
    }

    return names;
}

/** A drop-down of an effect's presets. Choosing one calls onPreset with its index (from 0);
    what the box shows afterwards depends on its kind. It never applies a preset itself and
    never sends a change for what it shows. */
class PresetBox : public juce::ComboBox
{
public:
    enum class Kind
    {
        /** Items 1..N. After each choice nothing is selected and the reset text is shown
            (an empty one leaves the text to the owner, who shows it with showText). */
        momentary,
        /** Items 1..N. Shows the selection it is told: nothing when there is none, else the
            preset's name, followed by " *" once edited. */
        following,
        /** Item 1 "Custom" stands for no preset, the presets are items 2..N+1. Shows the
            selection it is told, the selected preset's item "name *" once edited; choosing
            "Custom" applies nothing and lasts until the next showSelection. */
        customFirst
    };

    /** A box of the named presets; a momentary box with a reset text shows it from the start. */
    PresetBox (Kind, const juce::StringArray& names, const juce::String& resetText = {});

    /** Called with a preset's index when the user chooses it. */
    std::function<void (int index)> onPreset;

    /** Shows the stored selection (following and customFirst): a preset's index, anything else
        for none; edited marks the preset " *". */
    void showSelection (int index, bool edited);

    /** Shows a momentary box's text ("Presets", a loaded preset's name) in the normal text
        colour with no item selected, so choosing the preset it names applies it again. */
    void showText (const juce::String& text);

    int numPresets() const noexcept { return names.size(); }

private:
    void chosen();
    int firstPresetId() const noexcept { return kind == Kind::customFirst ? 2 : 1; }

    Kind kind;
    juce::StringArray names;
    juce::String resetText;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetBox)
};

} // namespace UI
