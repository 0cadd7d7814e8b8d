#include "Processor.h"
#include "LimiterEditor.h"

#include "frame/ProcessorPattern.h"
#include "frame/RealtimeSection.h"
#include "frame/SampleRate.h"

namespace Ceilmark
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

void Processor::prepareToPlay (double hostRate, int)
{
    const auto rate = Frame::guardSampleRate (hostRate);
    resetRequested.exchange (false);
    const auto values = snapshot();

    prepared.store (false);
    const auto ok = Frame::prepareSafely ([&] {
        engine.prepare (rate, getTotalNumInputChannels(), values, inputLoudness, outputLoudness);
    });

    // Without a prepared engine audio passes unchanged, so no latency is added either.
    setLatencySamples (ok ? engine.getLatency() : 0);
    prepared.store (ok);
    Frame::publishPrepared (bus, rate);
    generation.fetch_add (1);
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
    const auto values = snapshot();
    const auto ready = prepared.load();

    if (resetRequested.exchange (false) && ready)
    {
        engine.reset (values, inputLoudness, outputLoudness);

        for (auto& p : bus.peaks)
            p.exchange (0.0f);

        bus.values[0].exchange (0.0f);
        bus.values[1].exchange (0.0f);
        generation.fetch_add (1);
    }

    const auto n = Frame::processedChannelCount (buffer, getTotalNumInputChannels());

    if (! buffer.hasBeenCleared())
        Frame::clearChannelsFrom (buffer, n);

    if (n < 1 || ! ready)
        return;

    bus.channels.store (n);
    buffer.setNotClear();
    engine.process (buffer.getArrayOfWritePointers(), n, buffer.getNumSamples(), values, hostBypass, bus,
                    { inputLoudness, outputLoudness, gainReductionDb, ceilingDb, historyFifo },
                    resetMetersCounter.load (std::memory_order_relaxed));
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
    return new LimiterEditor (*this);
}

} // namespace Ceilmark
