/*
 * Links the host's audio, tail and editor calls to one ReverbEngine. For each block the core
 * supplies a snapshot and decides whether the engine is reset, run or both; a due reset comes
 * before the processing.
 */
#include "Processor.h"
#include "ReverbEditor.h"

#include <algorithm>

namespace Reverb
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

    if (block.resetDue())
        engine.reset (block.snapshot);

    if (block.runsEngine())
        engine.process (buffer.getArrayOfWritePointers(), block.inputs, block.outputs, buffer.getNumSamples(), block.snapshot,
                        core.analysisBus, hostBypassed);
}

double Processor::getTailLengthSeconds() const
{
    const auto snapshot = core.snapshot();
    const auto decay = std::clamp (snapshot[decayIndex], 0.2f, 12.0f);
    const auto preDelay = std::clamp (snapshot[predelayIndex], 0.0f, 250.0f);
    // The defaults give 3 + 0.02 + 1 = 4.02 s, the upper limits 24 + 0.25 + 1 = 25.25 s.
    return 2.0 * (double) decay + (double) preDelay / 1000.0 + 1.0;
}

juce::AudioProcessorEditor* Processor::createEditor()
{
    return new ReverbEditor (*this);
}

} // namespace Reverb
