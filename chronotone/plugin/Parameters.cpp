/*
 * Builds the parameter layout that the processor hands to its JUCE parameter tree. The instance's
 * own parameters come first, then one parameter for each region setting row in table order. The
 * add calls follow the order of hostParameterIds and regionSettingRows, which is the order the
 * header's layout positions describe.
 */
#include "Parameters.h"

#include "frame/NumberText.h"

namespace Chronotone
{

namespace
{
    juce::ParameterID idOf (std::string_view id)
    {
        // The size is passed along because a string view need not end in a null; the 1 is JUCE's
        // version hint for the parameter.
        return { juce::String (id.data(), id.size()), 1 };
    }

    juce::String textOf (std::string_view text)
    {
        return juce::String (text.data(), text.size());
    }

    /** JUCE's text of a continuous value (seven decimals, cut to the length a host asks for),
        except that a value that rounds (or is cut) to zero reads unsigned. */
    juce::String valueText (float value, int maximumLength)
    {
        // The cut comes before the sign is dropped, since cutting can itself leave a zero: -0.04
        // becomes -0.0400000, which cut to 4 characters is -0.0 and reads 0.0. A maximumLength of
        // 0 or less means no cut.
        const juce::String text (value, 7);
        return Frame::withoutZeroSign (maximumLength > 0 ? text.substring (0, maximumLength) : text);
    }
}

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    // "All" takes index 0, so that a choice index from 1 to 16 equals the channel number.
    juce::StringArray channels { "All" };

    for (int channel = 1; channel <= 16; ++channel)
        channels.add (juce::String (channel));

    layout.add (std::make_unique<juce::AudioParameterBool> (idOf (ParameterId::araRender), "ARA Source Rendering", true,
                                                            juce::AudioParameterBoolAttributes().withAutomatable (false)));
    layout.add (std::make_unique<juce::AudioParameterChoice> (idOf (ParameterId::midiChannel), "MIDI Input Channel", channels, 0));
    layout.add (std::make_unique<juce::AudioParameterBool> (idOf (ParameterId::captureEnabled), "Record Guide", false));
    layout.add (std::make_unique<juce::AudioParameterBool> (idOf (ParameterId::bypass), "Bypass", false,
                                                            juce::AudioParameterBoolAttributes().withAutomatable (false)));

    for (const auto& row : regionSettingRows)
    {
        // For a choice row defaultValue is the index of a choice and the names come from one
        // string split at each "|"; for the others it is a value within the row's range.
        if (row.isChoice())
        {
            layout.add (std::make_unique<juce::AudioParameterChoice> (idOf (row.id), textOf (row.name),
                                                                      juce::StringArray::fromTokens (textOf (row.choices), "|", {}),
                                                                      (int) row.defaultValue,
                                                                      juce::AudioParameterChoiceAttributes().withAutomatable (false)));
        }
        else
        {
            layout.add (std::make_unique<juce::AudioParameterFloat> (idOf (row.id), textOf (row.name),
                                                                     juce::NormalisableRange<float> (row.minimum, row.maximum),
                                                                     row.defaultValue,
                                                                     juce::AudioParameterFloatAttributes()
                                                                         .withAutomatable (false)
                                                                         .withStringFromValueFunction (valueText)));
        }
    }

    return layout;
}

} // namespace Chronotone
