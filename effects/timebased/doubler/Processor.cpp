/*
 * Connects the host to the engine and loads the built-in presets. The core decides for each block
 * whether the engine is reset, run or left out; a due reset comes first, so that block starts from
 * silenced lines. Presets go through the parameters and do not touch the engine directly.
 */
#include "Processor.h"
#include "DoublerEditor.h"

namespace Doubler
{

Processor::Processor()
    : juce::AudioProcessor (Frame::Buses::of (Traits::buses))
{
}

void Processor::prepareToPlay (double sampleRate, int)
{
    // Until the lines exist the core passes blocks through untouched.
    core.prepareEngine (sampleRate, engine);
}

void Processor::processAudio (juce::AudioBuffer<float>& buffer, bool hostBypassed) noexcept
{
    const auto block = core.beginBlock (buffer);
    auto& bus = core.analysisBus;

    if (block.resetDue())
    {
        engine.reset (block.snapshot);

        for (auto& peak : bus.peaks)
            peak.store (0.0f);

        bus.values[0].store (0.0f);
        bus.values[1].store (0.0f);
    }

    if (block.runsEngine())
        engine.process (buffer.getArrayOfWritePointers(), block.inputs, block.outputs, buffer.getNumSamples(),
                        block.snapshot, bus, hostBypassed);
}

bool Processor::applyDoublerPreset (int id)
{
    if (id < 1 || id > (int) presetRows.size())
        return false;

    const auto write = [this] (const PresetRow& row, int first, int last)
    {
        for (int i = first; i <= last; ++i)
            Frame::setParameterFromUi (core.parameter ((size_t) i), row.values[(size_t) i]);
    };

    write (presetRows[0], delayAIndex, outputDbIndex);

    // Ids 2 and 3 stop at "mix" because their output gain equals the base row's 0 dB; id 4 differs
    // from the base only in "mix", 100 instead of 30.
    if (id == 2 || id == 3)
        write (presetRows[(size_t) id - 1], delayAIndex, mixIndex);
    else if (id == 4)
        write (presetRows[3], mixIndex, mixIndex);

    Frame::setParameterFromUi (core.parameter (auditionIndex), 0.0f);
    return true;
}

juce::AudioProcessorEditor* Processor::createEditor()
{
    return new DoublerEditor (*this);
}

} // namespace Doubler
