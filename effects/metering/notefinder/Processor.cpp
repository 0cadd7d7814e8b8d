/*
 * Connects the host to the tracker: the core supplies each block's parameter snapshot and says
 * whether to reset and whether to run, and the tracker then works on the buffer in place.
 */
#include "Processor.h"
#include "TunerEditor.h"

namespace Notefinder
{

Processor::Processor()
    : juce::AudioProcessor (Frame::Buses::of (Traits::buses))
{
}

void Processor::prepareToPlay (double sampleRate, int)
{
    core.prepare (sampleRate, [this] (double rate, const ParameterSnapshot& snapshot) {
        tracker.prepare (rate, snapshot);
        return 0;
    });
}

void Processor::processAudio (juce::AudioBuffer<float>& buffer, bool hostBypassed) noexcept
{
    const auto block = core.beginBlock (buffer);

    // A reset empties the tracker's ring: analysis starts afresh.
    if (block.resetDue())
        tracker.prepare (core.sampleRate(), block.snapshot);

    // Comes after the reset, so a block that needs both is analysed with freshly emptied buffers.
    if (block.runsEngine())
        tracker.process (buffer.getArrayOfWritePointers(), block.outputs, buffer.getNumSamples(), block.snapshot,
                         core.analysisBus, hostBypassed);
}

juce::AudioProcessorEditor* Processor::createEditor()
{
    return new TunerEditor (*this);
}

} // namespace Notefinder
