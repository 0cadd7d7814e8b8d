/*
 * Connects the host's audio, preset and editor calls to one ModulationEngine through the shared
 * core. Within a block, a due reset and the processing after it use the same parameter snapshot,
 * so the two agree.
 */
#include "Processor.h"
#include "ModulationEditor.h"

namespace Modulation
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

    if (block.resetDue())
        engine.reset (block.snapshot);

    // The smaller channel count is used, so 1 input with 2 outputs processes one channel.
    if (block.runsEngine())
        engine.process (buffer.getArrayOfWritePointers(), std::min (block.inputs, block.outputs), buffer.getNumSamples(),
                        block.snapshot, core.analysisBus, hostBypassed, Frame::readTransportInfo (block.position));
}

double Processor::getTailLengthSeconds() const
{
    return ModulationEngine::tailSeconds (core.snapshot());
}

bool Processor::applyModulationPreset (int number)
{
    if (number < 1 || number > numPresets)
        return false;

    const auto values = modulationPresetValues (number);
    const auto algorithm = (int) values[algorithmIndex];

    // The algorithm is the preset's, not the current one: preset 3 writes the flanger's center and
    // feedback and leaves the phaser's alone.
    for (size_t i = 0; i < values.size(); ++i)
        if (isActiveControl ((int) i, algorithm))
            Frame::setParameterFromUi (core.parameter (i), values[i]);

    core.extra ("selectedTarget").store (number);
    return true;
}

juce::AudioProcessorEditor* Processor::createEditor()
{
    return new ModulationEditor (*this);
}

} // namespace Modulation
