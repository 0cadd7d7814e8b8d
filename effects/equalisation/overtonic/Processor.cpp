/*
 * Joins the harmonic engine to the frame's core. For each block, the core's parameter snapshot
 * becomes engine settings, and the engine works on the buffer with the display state the editor
 * reads at hand. The graph's edits travel the other way, as normalised values through the host, so
 * they reach the engine in a later snapshot.
 */
#include "Processor.h"
#include "OvertonicEditor.h"

#include <cmath>

namespace Overtonic
{

OvertonicProcessor::OvertonicProcessor()
    : juce::AudioProcessor (Frame::Buses::of (Traits::buses))
{
}

void OvertonicProcessor::prepareToPlay (double sampleRate, int)
{
    core.prepare (sampleRate, [this] (double rate, const ParameterSnapshot&) {
        // Takes the rate the core passes in, not sampleRate: the frame reads a host rate of 0 as
        // 48 kHz.
        engine.prepare (rate);
        return 0;
    });
}

void OvertonicProcessor::processAudio (juce::AudioBuffer<float>& buffer, bool hostBypassed) noexcept
{
    const auto block = core.beginBlock (buffer);

    // Comes ahead of the early return, so a due reset also reaches the engine in a block it sits
    // out.
    if (block.resetDue())
        engine.reset();

    auto settings = settingsFromSnapshot (block.snapshot);
    settings.bypassed = settings.bypassed || hostBypassed;

    if (! block.runsEngine())
        return;

    // The sidechain's channels follow the main bus's in the buffer; a disabled bus has none.
    const float* sidechain[2] {};
    const auto numSidechain = Frame::inputBusChannels (*this, buffer, 1, sidechain);

    HarmonicBlock audio;
    audio.main = buffer.getArrayOfWritePointers();
    audio.numMain = block.outputs;
    audio.sidechain = sidechain;
    audio.numSidechain = numSidechain;
    audio.numSamples = buffer.getNumSamples();
    engine.process (audio, settings, core.analysisBus);
}

juce::AudioProcessorEditor* OvertonicProcessor::createEditor()
{
    return new OvertonicEditor (*this);
}

juce::RangedAudioParameter* OvertonicProcessor::bandParameter (int band, BandRow row) const noexcept
{
    return band >= 0 && band < numBands ? core.parameter (parameterIndex (band, row)) : nullptr;
}

float OvertonicProcessor::bandValue (int band, BandRow row) const noexcept
{
    return band >= 0 && band < numBands ? core.rawValue (parameterIndex (band, row)) : bandTable[(size_t) row].defaultValue;
}

void OvertonicProcessor::setBandParameter (int band, std::string_view suffix, double plainValue)
{
    const auto row = bandRowOf (suffix);

    if (row >= 0)
        setBandParameter (band, (BandRow) row, plainValue);
}

void OvertonicProcessor::setBandParameter (int band, BandRow row, double plainValue)
{
    auto* parameter = bandParameter (band, row);

    if (parameter == nullptr || ! std::isfinite (plainValue))
        return;

    const auto& range = parameter->getNormalisableRange();
    // Snapping first clamps to the range, so a gain of 40 becomes 32 and is sent as 1.0.
    parameter->setValueNotifyingHost (range.convertTo0to1 (range.snapToLegalValue ((float) plainValue)));
}

} // namespace Overtonic
