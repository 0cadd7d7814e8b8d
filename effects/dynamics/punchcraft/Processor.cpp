/*
 * Connects the host's callbacks to the transient engine. Preparation hands the core a callback
 * that configures the engine and reports its latency. Each block then takes its snapshot from the
 * core, configures the engine again if a reset is due, and only after that runs it.
 */
#include "Processor.h"
#include "TransientEditor.h"

#include <cmath>

namespace Punchcraft
{

Processor::Processor()
    : juce::AudioProcessor (Frame::Buses::of (Traits::buses))
{
}

void Processor::prepareToPlay (double sampleRate, int)
{
    core.prepare (sampleRate, [this] (double rate, const ParameterSnapshot& snapshot) {
        dsp.configure (rate, snapshot);
        return TransientDsp::latencySamples;
    });
}

void Processor::processAudio (juce::AudioBuffer<float>& buffer, bool hostBypassed) noexcept
{
    const auto block = core.beginBlock (buffer);

    // A host reset or a loaded state configures the engine afresh (nothing there allocates).
    if (block.resetDue())
        dsp.configure (core.sampleRate(), block.snapshot);

    if (block.runsEngine())
        dsp.process (buffer.getArrayOfWritePointers(), std::min (block.inputs, block.outputs), buffer.getNumSamples(),
                     block.snapshot, core.analysisBus, hostBypassed);
}

double Processor::getTailLengthSeconds() const
{
    // std::max would hand back a NaN first argument, so NaN becomes 0 beforehand. At 48 kHz the
    // tail is 512 / 48000, about 10.7 ms.
    const auto rate = getSampleRate();
    return TransientDsp::latencySamples / std::max (std::isnan (rate) ? 0.0 : rate, Frame::lowestSampleRate);
}

void Processor::applyStartingPreset (int number)
{
    if (number >= 1 && number <= (int) startingPresets.size() && core.applyPreset (number - 1))
        core.extra ("selectedTarget").store (number);
}

juce::AudioProcessorEditor* Processor::createEditor()
{
    return new TransientEditor (*this);
}

} // namespace Punchcraft
