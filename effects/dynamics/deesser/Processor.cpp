/*
 * Connects the host to the engine. For each block the core supplies a parameter snapshot and says
 * whether a reset is due and whether the engine should run; a due reset prepares the engine before
 * it processes that same block.
 */
#include "Processor.h"
#include "DeEsserEditor.h"

#include <cmath>

namespace DeEsser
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

    // A host reset or a loaded state prepares the engine afresh (nothing there allocates).
    if (block.resetDue())
        engine.prepare (core.sampleRate(), block.snapshot);

    if (block.runsEngine())
        engine.process (buffer.getArrayOfWritePointers(), std::min (block.inputs, block.outputs), buffer.getNumSamples(),
                        block.snapshot, core.analysisBus, hostBypassed);
}

double Processor::getTailLengthSeconds() const
{
    // The host's rate may be unset or NaN. NaN becomes 0 and the lowest rate then serves as a
    // floor, so the division stays valid; at 48 kHz the tail is 512 / 48000, about 10.7 ms.
    const auto rate = getSampleRate();
    return DeEsserEngine::latencySamples / std::max (std::isnan (rate) ? 0.0 : rate, Frame::lowestSampleRate);
}

void Processor::applyStartingPreset (int number)
{
    // Presets count from 1 here but from 0 in the table. The number is remembered only if the core
    // reports that the preset was applied.
    if (number >= 1 && number <= (int) startingPresets.size() && core.applyPreset (number - 1))
        core.extra ("selectedTarget").store (number);
}

juce::AudioProcessorEditor* Processor::createEditor()
{
    return new DeEsserEditor (*this);
}

} // namespace DeEsser
