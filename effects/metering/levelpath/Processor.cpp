#include "Processor.h"
#include "GainEditor.h"

#include "frame/ProcessorPattern.h"
#include "frame/RealtimeSection.h"

namespace Levelpath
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

void Processor::prepareToPlay (double newSampleRate, int)
{
    sampleRate = newSampleRate;
    resetRequested.exchange (false);
    const auto snapshot = Frame::snapshotParameters (rawParameters);
    engine.prepare (sampleRate, snapshot);
    setLatencySamples (0);
    Frame::publishPrepared (analysisBus, sampleRate);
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

void Processor::processAudio (juce::AudioBuffer<float>& buffer, bool hostBypassed) noexcept
{
    const Frame::RealtimeSection realtimeSection;
    const juce::ScopedNoDenormals noDenormals;
    const auto snapshot = Frame::snapshotParameters (rawParameters);

    if (resetRequested.exchange (false))
        engine.prepare (sampleRate, snapshot);

    const auto n = Frame::processedChannelCount (buffer, getTotalNumInputChannels());
    Frame::clearChannelsFrom (buffer, n);

    if (n > 0)
    {
        analysisBus.channels.store (n);
        engine.process (buffer.getArrayOfWritePointers(), n, buffer.getNumSamples(), snapshot, analysisBus, hostBypassed);
    }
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
    return new GainEditor (*this);
}

} // namespace Levelpath
