/*
 * Connects the host's calls to the engine through the shared core, and creates the editor.
 */
#include "Processor.h"
#include "SaturationEditor.h"

namespace Saturation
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

    // A due reset comes before processing and uses the same snapshot, so this block starts on its
    // current settings instead of gliding from old ones.
    if (block.resetDue())
        engine.reset (block.snapshot);

    if (block.runsEngine())
        engine.process (buffer.getArrayOfWritePointers(), block.outputs, buffer.getNumSamples(), block.snapshot,
                        core.analysisBus, hostBypassed);
}

juce::AudioProcessorEditor* Processor::createEditor()
{
    return new SaturationEditor (*this);
}

} // namespace Saturation
