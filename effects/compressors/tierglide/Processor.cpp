#include "Processor.h"
#include "MultibandEditor.h"

namespace Tierglide
{

Processor::Processor()
    : juce::AudioProcessor (Frame::Buses::of (Traits::buses))
{
    // A fresh instance starts on "Neutral"; a state without the property still loads as none.
    preset().store (0);
}

void Processor::prepareToPlay (double sampleRate, int)
{
    // The engine works in blocks of its own, so the host's block size does not matter.
    core.prepare (sampleRate, [this] (double rate, const ParameterSnapshot& values) {
        engine.prepare (rate, values, core.analysisBus);
        return engine.getLatency();
    });
}

void Processor::processAudio (juce::AudioBuffer<float>& buffer, bool hostBypassed) noexcept
{
    const auto block = core.beginBlock (buffer);

    if (! block.prepared)
        return;

    if (block.resetDue())
        engine.reset (core.analysisBus);

    MultibandEngine::Block audio;
    audio.channels = buffer.getArrayOfWritePointers();
    audio.numChannels = buffer.getNumChannels();
    audio.numSamples = buffer.getNumSamples();
    audio.hostBypassed = hostBypassed;
    audio.offline = isNonRealtime();
    engine.process (audio, block.snapshot, core.analysisBus);
}

juce::AudioProcessorEditor* Processor::createEditor()
{
    return new MultibandEditor (*this);
}

} // namespace Tierglide
