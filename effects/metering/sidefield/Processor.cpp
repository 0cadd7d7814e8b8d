#include "Processor.h"
#include "StereoEditor.h"

namespace Sidefield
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

    // A reset clears the side filter and places every ramp at the current settings.
    if (block.resetDue())
        engine.prepare (core.sampleRate(), block.snapshot);

    if (block.runsEngine())
        engine.process (buffer.getArrayOfWritePointers(), block.outputs, buffer.getNumSamples(), block.snapshot,
                        core.analysisBus, hostBypassed);
}

juce::AudioProcessorEditor* Processor::createEditor()
{
    return new StereoEditor (*this);
}

} // namespace Sidefield
