#include "Processor.h"
#include "CompressorEditor.h"

namespace Pinchwell
{

Processor::Processor()
    : juce::AudioProcessor (Frame::Buses::of (Traits::buses))
{
}

void Processor::prepareToPlay (double sampleRate, int)
{
    // The engine works in chunks of its own size, so the host's block size does not matter.
    core.prepare (sampleRate, [this] (double rate, const ParameterSnapshot&) {
        engine.prepare (rate);
        return engine.getLatency();
    });
}

void Processor::processAudio (juce::AudioBuffer<float>& buffer, bool hostBypassed) noexcept
{
    const auto block = core.beginBlock (buffer);

    if (block.resetDue())
        engine.reset();

    if (! block.runsEngine())
        return;

    // The sidechain's channels follow the main bus's in the buffer; a disabled bus has none.
    const float* sidechain[CompressorEngine::maxChannels] {};
    const auto numSidechain = Frame::inputBusChannels (*this, buffer, 1, sidechain);

    CompressorEngine::Block audio;
    audio.main = buffer.getArrayOfWritePointers();
    audio.numMain = block.outputs;
    audio.sidechain = sidechain;
    audio.numSidechain = numSidechain;
    audio.numSamples = buffer.getNumSamples();
    audio.hostBypassed = hostBypassed;
    engine.process (audio, block.snapshot, core.analysisBus);
}

juce::AudioProcessorEditor* Processor::createEditor()
{
    return new CompressorEditor (*this);
}

} // namespace Pinchwell
