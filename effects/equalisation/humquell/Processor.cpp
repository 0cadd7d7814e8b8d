/*
 * Hands audio to the engine in a fixed order: the core opens the block, a due reset clears the
 * engine and the published peak reduction, and only then may the engine process.
 */
#include "Processor.h"
#include "ResonanceEditor.h"

#include <cmath>

namespace Humquell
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
    {
        engine.reset (block.snapshot);
        core.analysisBus.values[1].store (0.0f);
    }

    if (block.runsEngine())
        engine.process (buffer.getArrayOfWritePointers(), std::min (block.inputs, block.outputs), buffer.getNumSamples(),
                        block.snapshot, core.analysisBus, hostBypassed);
}

double Processor::getTailLengthSeconds() const
{
    // NaN is replaced first because std::max would return it unchanged. At 48000 Hz the result is
    // 8192 / 48000 + 0.05, about 0.22 s.
    const auto rate = getSampleRate();
    return 8192.0 / std::max (std::isnan (rate) ? 0.0 : rate, Frame::lowestSampleRate) + 0.05;
}

void Processor::applyStartingPreset (int number)
{
    if (core.applyPreset (number - 1))
        core.extra ("selectedTarget").store (number);
}

juce::AudioProcessorEditor* Processor::createEditor()
{
    return new ResonanceEditor (*this);
}

} // namespace Humquell
