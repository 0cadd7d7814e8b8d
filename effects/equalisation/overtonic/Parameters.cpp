/*
 * Builds the host's parameter layout from the constant tables, globals first and then one group
 * per band, the order parameterIndex counts on: S2_gain has index 3.
 */
#include "Parameters.h"

namespace Overtonic
{

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    for (const auto& row : globalTable)
        layout.add (Frame::createParameter (row));

    for (int band = 0; band < numBands; ++band)
    {
        const auto name = bandName (band);
        layout.add (Frame::createBandGroup (name, name, name + "_", name + " ", bandTable));
    }

    return layout;
}

} // namespace Overtonic
