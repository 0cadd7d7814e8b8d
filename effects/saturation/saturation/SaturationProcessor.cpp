/*
 * Connects the host's calls to the saturation engine: it prepares the engine, runs audio blocks
 * through it, and passes presets, state and parameter access to shared helpers. Both block
 * callbacks meet in processAudio and differ only in the host bypass flag. Resets requested by the
 * host or by a loaded state travel through one atomic flag, which the next block consumes before
 * processing. Latency is reported after the engine is prepared, because an unprepared engine gives
 * 0.
 */
#include "SaturationProcessor.h"
#include "SaturationEditor.h"

#include "frame/ProcessorPattern.h"
#include "frame/RealtimeSection.h"
#include "frame/SampleRate.h"

namespace Saturation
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
    sampleRate = Frame::guardSampleRate (newSampleRate);
    // Preparing already resets the engine, so an older request is dropped rather than repeated by
    // the first block.
    resetRequested.exchange (false);
    const auto parameterSnapshot = snapshot();

    // Out of memory leaves the engine unprepared, which passes audio through unchanged.
    Frame::prepareSafely ([&] { engine.prepare (sampleRate, parameterSnapshot); });

    analysisBus.generation.fetch_add (1);
    setLatencySamples (engine.getLatency());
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

void Processor::processAudio (juce::AudioBuffer<float>& buffer, bool hostBypass) noexcept
{
    const Frame::RealtimeSection realtimeSection;
    const juce::ScopedNoDenormals noDenormals;
    const auto parameterSnapshot = snapshot();

    // Taking and clearing the flag in one atomic step keeps a request raised during this reset for
    // the next block.
    if (resetRequested.exchange (false))
    {
        engine.reset (parameterSnapshot);
        analysisBus.generation.fetch_add (1);
    }

    const auto n = Frame::processedChannelCount (buffer, getTotalNumInputChannels());

    if (! buffer.hasBeenCleared())
        Frame::clearChannelsFrom (buffer, n);

    if (n > 0)
    {
        analysisBus.channels.store (n);
        engine.process (buffer.getArrayOfWritePointers(), n, buffer.getNumSamples(), parameterSnapshot, analysisBus, hostBypass);
    }
}

juce::AudioProcessorParameter* Processor::getBypassParameter() const
{
    return parameters.getParameter ("bypass");
}

void Processor::applySaturationPreset (int index)
{
    // Clamping keeps the lookup inside the five presets: -3 loads entry 0 and 9 loads entry 4.
    const auto& chosen = presets[(size_t) juce::jlimit (0, (int) presets.size() - 1, index)];
    const auto values = presetValues (chosen);

    Frame::setParametersFromUi (parameters, presetParameterIds.data(), values.data(), presetParameterIds.size());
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
    // Only a state that loads successfully asks for a reset, so a failed load leaves the running
    // filters and delays alone.
    if (stateRecord.load (data, sizeInBytes))
        resetRequested.store (true);
}

juce::AudioProcessorEditor* Processor::createEditor()
{
    return new SaturationEditor (*this);
}

} // namespace Saturation
