/*
 * Connects the host's callbacks to the gain engine. Each block is opened through the core, and a
 * due reset prepares the engine before it processes the same snapshot.
 */
#include "Processor.h"
#include "GainEditor.h"

namespace Levelpath
{

Processor::Processor()
    : juce::AudioProcessor (Frame::Buses::of (Traits::buses))
{
}

void Processor::prepareToPlay (double sampleRate, int)
{
    core.prepareEngine (sampleRate, engine);
}

void Processor::processAudio (juce::AudioBuffer<float>& buffer, bool hostBypassed) noexcept
{
    const auto block = core.beginBlock (buffer);

    // A reset starts the gain ramp afresh at the current setting.
    if (block.resetDue())
        engine.prepare (core.sampleRate(), block.snapshot);

    // The engine holds two input and two output peaks, so block.outputs must not exceed 2.
    if (block.runsEngine())
        engine.process (buffer.getArrayOfWritePointers(), block.outputs, buffer.getNumSamples(), block.snapshot,
                        core.analysisBus, hostBypassed);
}

juce::AudioProcessorEditor* Processor::createEditor()
{
    return new GainEditor (*this);
}

} // namespace Levelpath
