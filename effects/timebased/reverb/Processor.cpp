#include "Processor.h"
#include "ReverbEditor.h"

#include "frame/ProcessorPattern.h"
#include "frame/RealtimeSection.h"

#include <algorithm>
#include <cmath>

namespace Reverb
{

namespace
{
    // A block starting this many samples or more from where the last one predicted is a jump.
    constexpr std::int64_t jumpThreshold = 3;
}

Processor::Processor()
    : juce::AudioProcessor (Frame::Buses::main()),
      parameters (*this, nullptr, stateFormat.tag, createParameterLayout())
{
    rawParameters = Frame::makeRawParameterTable (parameters, parameterIds);
}

bool Processor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto monoToStereo = layouts.inputBuses.size() == 1
                           && layouts.getMainInputChannelSet() == juce::AudioChannelSet::mono()
                           && layouts.getMainOutputChannelSet() == juce::AudioChannelSet::stereo();

    return monoToStereo || Frame::isMainLayoutSupported (layouts);
}

juce::AudioProcessorParameter* Processor::getBypassParameter() const
{
    return parameters.getParameter ("bypass");
}

Frame::ParameterSnapshot Processor::snapshotParameters() const noexcept
{
    return Frame::snapshotParameters (rawParameters);
}

void Processor::prepareToPlay (double newSampleRate, int)
{
    sampleRate = newSampleRate;
    resetRequested.exchange (false);
    lastPositionValid = false;

    const auto snapshot = snapshotParameters();
    Frame::prepareSafely ([&] { engine.prepare (sampleRate, snapshot); });

    bus.generation.fetch_add (1);
    setLatencySamples (0);
    Frame::publishPrepared (bus, sampleRate);
}

void Processor::reset()
{
    resetRequested.store (true);
}

void Processor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    processAudio (buffer, false);
}

void Processor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    processAudio (buffer, true);
}

bool Processor::transportJumped (int blockLength) noexcept
{
    const auto* playHead = getPlayHead();
    const auto position = playHead != nullptr ? playHead->getPosition() : juce::Optional<juce::AudioPlayHead::PositionInfo>();
    const auto samples = position.hasValue() ? position->getTimeInSamples() : juce::Optional<std::int64_t>();

    if (! samples.hasValue())
    {
        lastPositionValid = false;
        return false;
    }

    const auto playing = position->getIsPlaying();
    auto jumped = false;

    if (lastPositionValid && playing == lastPlaying)
    {
        const auto expected = playing ? lastPosition + lastBlockLength : lastPosition;
        const auto distance = *samples - expected;
        jumped = distance >= jumpThreshold || distance <= -jumpThreshold;
    }

    lastPosition = *samples;
    lastBlockLength = blockLength;
    lastPlaying = playing;
    lastPositionValid = true;
    return jumped;
}

void Processor::processAudio (juce::AudioBuffer<float>& buffer, bool hostBypassed) noexcept
{
    const Frame::RealtimeSection realtimeSection;
    const juce::ScopedNoDenormals noDenormals;
    const auto snapshot = snapshotParameters();
    const auto numSamples = buffer.getNumSamples();

    auto resetDue = resetRequested.exchange (false);

    if (resetDue)
        lastPositionValid = false;

    if (transportJumped (numSamples))
        resetDue = true;

    if (resetDue)
    {
        engine.reset (snapshot);
        bus.generation.fetch_add (1);
    }

    const auto limit = std::min (buffer.getNumChannels(), 2);
    const auto numInputs = std::max (0, std::min (limit, getTotalNumInputChannels()));
    const auto numOutputs = std::max (0, std::min (limit, getTotalNumOutputChannels()));

    if (! buffer.hasBeenCleared())
        Frame::clearChannelsFrom (buffer, numOutputs);

    if (numInputs >= 1 && numOutputs >= 1)
    {
        bus.channels.store (numOutputs);
        buffer.setNotClear();
        engine.process (buffer.getArrayOfWritePointers(), numInputs, numOutputs, numSamples, snapshot, bus, hostBypassed);
    }
}

double Processor::getTailLengthSeconds() const
{
    const auto snapshot = snapshotParameters();
    const auto decay = std::clamp (snapshot[decayIndex], 0.2f, 12.0f);
    const auto preDelay = std::clamp (snapshot[predelayIndex], 0.0f, 250.0f);
    return 2.0 * (double) decay + (double) preDelay / 1000.0 + 1.0;
}

void Processor::applyReverbPreset (int index)
{
    const auto values = reverbPresetValues (index);
    Frame::setParametersFromUi (parameters, parameterIds.data(), values.data(), values.size());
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
        resetRequested.store (true);
}

juce::AudioProcessorEditor* Processor::createEditor()
{
    return new ReverbEditor (*this);
}

} // namespace Reverb
