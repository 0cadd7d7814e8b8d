/*
 * Joins the host to the delay engine. A block is opened by the core, which returns the parameters,
 * channel counts and play position, and says whether the engine must reset or run. A due reset
 * comes before the engine works on the buffer in place. The tail estimate stands apart from the
 * audio path and works from parameters, tempo and meter alone.
 */
#include "Processor.h"
#include "DelayEditor.h"

#include <cmath>

namespace Delay
{

Processor::Processor()
    : juce::AudioProcessor (Frame::Buses::of (Traits::buses))
{
}

void Processor::prepareToPlay (double sampleRate, int)
{
    // Without its lines the engine leaves the audio untouched, so a failed allocation passes through.
    core.prepareEngine (sampleRate, engine);
}

TransportReading Processor::readTransport (const juce::Optional<juce::AudioPlayHead::PositionInfo>& position) noexcept
{
    const auto info = Frame::readTransportInfo (position);
    return { info.bpm, ! info.bpmValid, info.quarterNotesPerBar };
}

void Processor::processAudio (juce::AudioBuffer<float>& buffer, bool hostBypassed) noexcept
{
    const auto block = core.beginBlock (buffer);

    if (block.resetDue())
        engine.reset (block.snapshot);

    if (block.runsEngine())
    {
        const auto transport = readTransport (block.position);
        engine.process (buffer.getArrayOfWritePointers(), block.inputs, block.outputs, buffer.getNumSamples(), block.snapshot,
                        core.analysisBus, hostBypassed, transport.tempoBpm, transport.tempoFallback, transport.beatsPerBar);
    }
}

double Processor::tailSeconds (const ParameterSnapshot& s, double tempoBpm, double beatsPerBar) noexcept
{
    // The floor keeps the division by tempo finite; the very long times it can give are cut to
    // maxTimeMs below.
    const auto tempo = std::max (std::isfinite (tempoBpm) ? tempoBpm : fallbackTempo, 0.0001);
    const auto meter = std::isfinite (beatsPerBar) && beatsPerBar > 0.0 ? beatsPerBar : 4.0;
    double longest = 0.0;

    for (int c = 0; c < 2; ++c)
    {
        double ms = 0.0;

        if (s[syncIndex] >= 0.5f)
            ms = divisionToBeats ((int) std::lround (std::clamp (s[(size_t) (c == 0 ? divisionLIndex : divisionRIndex)], -1.0f, 100.0f)), meter)
                 * 60000.0 / tempo;
        else
            ms = s[(size_t) (c == 0 ? timeLIndex : timeRIndex)];

        longest = std::max (longest, std::clamp (ms, 1.0, DelayEngine::maxTimeMs));
    }

    // Echo n has the level f^n, so 500 ms at 50 % needs 14 echoes, 7.5 s in all. The 0.95 cap
    // keeps the logarithm below zero: 100 % counts 180 echoes instead of dividing by zero.
    const auto f = (double) s[feedbackIndex] * 0.01;
    const auto repeats = f > 0.0 ? std::ceil (std::log (0.0001) / std::log (std::min (f, 0.95))) : 1.0;
    return longest * 0.001 * std::max (repeats, 1.0) + 0.5;
}

double Processor::getTailLengthSeconds() const
{
    return tailSeconds (core.snapshot(), core.analysisBus.tempoBpm.load(), core.analysisBus.beatsPerBar.load());
}

juce::AudioProcessorEditor* Processor::createEditor()
{
    return new DelayEditor (*this);
}

} // namespace Delay
