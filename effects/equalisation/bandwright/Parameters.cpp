/*
 * Builds the host layout with global bypass first and the slot groups after it in ascending order,
 * matching parameterIndex's arithmetic of 1 + slot * 17 + row.
 */
#include "Parameters.h"

namespace Bandwright
{

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add (Frame::createParameter (globalBypassRow));

    for (int slot = 1; slot <= numSlots; ++slot)
    {
        const juce::String number (slot);
        layout.add (Frame::createBandGroup ("band" + number, "Band " + number, "band" + number + "_", "Band " + number + " ", bandTable));
    }

    return layout;
}

} // namespace Bandwright
