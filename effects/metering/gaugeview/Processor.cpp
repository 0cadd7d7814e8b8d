/*
 * Connects the host to the monitor engine and stores the editor's reference choices. Each audio
 * block first carries out a due reset, then reads the transport and the meter controls once and
 * hands them to the engine with the snapshot. The setters write state directly and tell the host
 * that non-parameter state has changed.
 */
#include "Processor.h"
#include "MeterEditor.h"
#include "ReferenceProfiles.h"


#include <cmath>

namespace Gaugeview
{

Processor::Processor()
    : juce::AudioProcessor (Frame::Buses::of (Traits::buses))
{
    // Loading a state stops a running measurement.
    core.onStateLoaded = [this] { controls.running.store (false); };
}

void Processor::prepareToPlay (double sampleRate, int)
{
    const auto channels = getTotalNumInputChannels();

    core.prepare (sampleRate, [this, channels] (double rate, const ParameterSnapshot& snapshot) {
        // Out of memory leaves the meter inactive (readings NaN) while the monitor path runs on.
        if (! Frame::prepareSafely ([&] { engine.prepare (rate, channels, snapshot, readings); }))
            engine.reset (snapshot, readings);

        return 0;
    });
}

// Prefers the host's sample position and falls back to seconds: 2.5 s at 48000 Hz becomes 120000.
// If neither is usable, positionValid is not set, though the playing flag still is.
Loudness::TransportState Processor::readTransport (const juce::Optional<juce::AudioPlayHead::PositionInfo>& position,
                                                   double sampleRate) noexcept
{
    Loudness::TransportState transport;

    if (! position.hasValue())
        return transport;

    transport.hasInfo = true;
    transport.isPlaying = position->getIsPlaying();

    if (const auto samples = position->getTimeInSamples())
    {
        transport.position = *samples;
        transport.positionValid = true;
    }
    else if (const auto seconds = position->getTimeInSeconds())
    {
        const auto value = *seconds * sampleRate;

        // The bound lies just under the 64-bit integer limit of about 9.22e18; casting a larger
        // value or a NaN would be undefined.
        if (std::isfinite (value) && std::abs (value) < 9.0e18)
        {
            transport.position = (std::int64_t) std::round (value);
            transport.positionValid = true;
        }
    }

    return transport;
}

void Processor::processAudio (juce::AudioBuffer<float>& buffer, bool hostBypassed) noexcept
{
    const auto block = core.beginBlock (buffer);

    // A loaded state takes the full reset even if other reset bits are set. Resets come before the
    // early return, so they also happen in blocks that skip the engine.
    if ((block.reset & Frame::stateLoaded) != 0)
        engine.reset (block.snapshot, readings);
    else if (block.resetDue())
        engine.resetFilters();

    if (! block.runsEngine())
        return;

    const auto transport = readTransport (block.position, core.sampleRate());
    const auto controlsCopy = Loudness::ControlsCopy::of (controls);
    engine.process (buffer.getArrayOfWritePointers(), block.outputs, buffer.getNumSamples(), block.snapshot, core.analysisBus,
                    readings, transport, controlsCopy, hostBypassed);
}

void Processor::setSpectrumReference (int index)
{
    core.extra ("spectrumReference").exchange (std::clamp (index, 0, maxReferenceSelection));
    updateHostDisplay (ChangeDetails().withNonParameterStateChanged (true));
}

void Processor::setTargetProfile (int index)
{
    // Stores -1 as 0 and 20 as 15.
    const auto stored = index < 0 ? 0 : std::min (index, maxReferenceSelection);
    core.extra ("targetProfile").exchange (stored);

    // Entry 2 sets the reference to -18 LUFS; off and the genre entries leave it alone, since
    // genres hold a range instead of one loudness.
    if (stored >= 1 && stored <= 3)
    {
        Frame::setParameterFromUi (core.parameter (referenceIndex), pointTargetLoudness[(size_t) stored]);
    }

    updateHostDisplay (ChangeDetails().withNonParameterStateChanged (true));
}

juce::AudioProcessorEditor* Processor::createEditor()
{
    return new MeterEditor (*this);
}

} // namespace Gaugeview
