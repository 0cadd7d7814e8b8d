/*
 * Connects the host's callbacks to the engine: the rate goes in through the core, and each block's
 * snapshot decides whether the engine resets, runs or does both.
 */
#include "Processor.h"
#include "ClipperEditor.h"

namespace Clipper
{

Processor::Processor()
    : juce::AudioProcessor (Frame::Buses::of (Traits::buses))
{
}

void Processor::prepareToPlay (double sampleRate, int)
{
    // The engine works in chunks of its own size, so the host's block size does not matter.
    core.prepareEngine (sampleRate, engine);
}

void Processor::processAudio (juce::AudioBuffer<float>& buffer, bool hostBypassed) noexcept
{
    const auto block = core.beginBlock (buffer);
    auto& bus = core.analysisBus;

    if (block.resetDue())
    {
        // Resetting before processing lets this same block start from cleared state.
        engine.reset (block.snapshot);

        for (auto& peak : bus.peaks)
            peak.store (0.0f);

        bus.values[0].store (0.0f);
        bus.values[1].store (0.0f);
    }

    // The smaller count wins: one input and two outputs give 1 channel.
    if (block.runsEngine())
        engine.process (buffer.getArrayOfWritePointers(), std::min (block.inputs, block.outputs), buffer.getNumSamples(),
                        block.snapshot, bus, hostBypassed);
}

juce::AudioProcessorEditor* Processor::createEditor()
{
    return new ClipperEditor (*this);
}

} // namespace Clipper
