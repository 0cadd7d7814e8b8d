#include "Processor.h"
#include "GateEditor.h"

namespace Hushline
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

    // A reset prepares the engine afresh, which also tells the editor to clear its history.
    if (block.resetDue())
        engine.prepare (core.sampleRate(), block.snapshot);

    if (! block.runsEngine())
        return;

    // The sidechain's channels follow the main bus's in the buffer; a disabled bus has none.
    const float* sidechain[GateEngine::maxChannels] {};
    const auto numSidechain = Frame::inputBusChannels (*this, buffer, 1, sidechain);

    GateBlock audio;
    audio.main = buffer.getArrayOfWritePointers();
    audio.numMain = block.outputs;
    audio.numSamples = buffer.getNumSamples();
    audio.sidechain = sidechain;
    audio.numSidechain = numSidechain;
    audio.hostBypassed = hostBypassed;
    engine.process (audio, block.snapshot, core.analysisBus);
}

juce::AudioProcessorEditor* Processor::createEditor()
{
    return new GateEditor (*this);
}

} // namespace Hushline
