#include "Processor.h"
#include "MeterEditor.h"
#include "ReferenceProfiles.h"

#include "frame/ProcessorPattern.h"
#include "frame/RealtimeSection.h"
#include "frame/SampleRate.h"

#include <cmath>

namespace Gaugeview
{

Processor::Processor()
    : juce::AudioProcessor (Frame::Buses::main()),
      parameters (*this, nullptr, stateFormat.tag, createParameterLayout())
{
    rawParameters = Frame::makeRawParameterTable (parameters, parameterIds);
}

bool Processor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    return Frame::isMainLayoutSupported (layouts);
}

juce::AudioProcessorParameter* Processor::getBypassParameter() const
{
    return parameters.getParameter ("bypass");
}

void Processor::prepareToPlay (double newSampleRate, int)
{
    const auto rate = Frame::guardSampleRate (newSampleRate);
    resetRequested.exchange (noReset);
    const auto snapshot = Frame::snapshotParameters (rawParameters);
    const auto channels = getTotalNumInputChannels();

    // Out of memory leaves the meter inactive (readings NaN) while the monitor path runs on.
    if (! Frame::prepareSafely ([&] { engine.prepare (rate, channels, snapshot, readings); }))
        engine.reset (snapshot, readings);

    setLatencySamples (0);
    Frame::publishPrepared (analysisBus, rate);
    generation.fetch_add (1);
}

void Processor::reset()
{
    resetRequested.fetch_or (filterReset);
}

void Processor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    processAudio (buffer, false);
}

void Processor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    processAudio (buffer, true);
}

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
    const Frame::RealtimeSection realtimeSection;
    const juce::ScopedNoDenormals noDenormals;
    const auto snapshot = Frame::snapshotParameters (rawParameters);

    const auto request = resetRequested.exchange (noReset);

    if (request >= fullReset)
    {
        engine.reset (snapshot, readings);
        generation.fetch_add (1);
    }
    else if (request == filterReset)
    {
        engine.resetFilters();
        generation.fetch_add (1);
    }

    const auto n = Frame::processedChannelCount (buffer, getTotalNumInputChannels());

    if (! buffer.hasBeenCleared())
        Frame::clearChannelsFrom (buffer, n);

    if (n < 1)
        return;

    analysisBus.channels.store (n);

    Loudness::TransportState transport;

    if (auto* playHead = getPlayHead())
        transport = readTransport (playHead->getPosition(), (double) analysisBus.sampleRate.load());

    const auto controlsCopy = Loudness::ControlsCopy::of (controls);
    buffer.setNotClear();
    engine.process (buffer.getArrayOfWritePointers(), n, buffer.getNumSamples(), snapshot, analysisBus, readings,
                    transport, controlsCopy, hostBypassed);
}

void Processor::setSpectrumReference (int index)
{
    spectrumReference.exchange (std::clamp (index, 0, maxReferenceSelection));
    updateHostDisplay (ChangeDetails().withNonParameterStateChanged (true));
}

void Processor::setTargetProfile (int index)
{
    const auto stored = index < 0 ? 0 : std::min (index, maxReferenceSelection);
    targetProfile.exchange (stored);

    if (stored >= 1 && stored <= 3)
    {
        if (auto* reference = parameters.getParameter ("reference"))
        {
            reference->beginChangeGesture();
            reference->setValueNotifyingHost (reference->convertTo0to1 (pointTargetLoudness[(size_t) stored]));
            reference->endChangeGesture();
        }
    }

    updateHostDisplay (ChangeDetails().withNonParameterStateChanged (true));
}

const juce::String Processor::getProgramName (int)
{
    return Frame::programName;
}

void Processor::getStateInformation (juce::MemoryBlock& destination)
{
    stateRecord.save (destination);
}

void Processor::setStateInformation (const void* data, int sizeInBytes)
{
    if (stateRecord.load (data, sizeInBytes))
    {
        controls.running.store (false);
        resetRequested.exchange (fullReset);
    }
}

juce::AudioProcessorEditor* Processor::createEditor()
{
    return new MeterEditor (*this);
}

} // namespace Gaugeview
