#include "Processor.h"
#include "DelayEditor.h"

#include "frame/ProcessorPattern.h"
#include "frame/RealtimeSection.h"

#include <cmath>

namespace Delay
{

Processor::Processor()
    : juce::AudioProcessor (Frame::Buses::main()),
      parameters (*this, nullptr, stateFormat.tag, createParameterLayout())
{
    rawParameters = Frame::makeRawParameterTable (parameters, parameterIds);
}

Processor::~Processor() = default;

bool Processor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    if (layouts.inputBuses.isEmpty() || layouts.outputBuses.isEmpty())
        return false;

    const auto mono = juce::AudioChannelSet::mono();
    const auto stereo = juce::AudioChannelSet::stereo();
    const auto input = layouts.getMainInputChannelSet();
    const auto output = layouts.getMainOutputChannelSet();

    return (input == mono || input == stereo) && (output == input || (input == mono && output == stereo));
}

void Processor::prepareToPlay (double sampleRate, int)
{
    resetRequested.exchange (false);
    lastPositionValid = false;

    const auto snapshot = snapshotParameters();

    // Without its lines the engine leaves the audio untouched, so a failed allocation passes through.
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

juce::AudioProcessorParameter* Processor::getBypassParameter() const
{
    return parameters.getParameter ("bypass");
}

Frame::ParameterSnapshot Processor::snapshotParameters() const noexcept
{
    return Frame::snapshotParameters (rawParameters);
}

TransportReading Processor::readTransport (const juce::Optional<juce::AudioPlayHead::PositionInfo>& position) noexcept
{
    TransportReading reading;

    if (! position.hasValue())
        return reading;

    if (const auto bpm = position->getBpm(); bpm.hasValue() && std::isfinite (*bpm) && *bpm > 0.0 && *bpm <= maxTempo)
    {
        reading.tempoBpm = *bpm;
        reading.tempoFallback = false;
    }

    if (const auto signature = position->getTimeSignature();
        signature.hasValue() && signature->numerator > 0 && signature->denominator > 0)
    {
        reading.beatsPerBar = 4.0 * signature->numerator / signature->denominator;
    }

    return reading;
}

bool Processor::transportJumped (const juce::AudioPlayHead::PositionInfo& position, int numSamples) noexcept
{
    const auto samples = position.getTimeInSamples();

    if (! samples.hasValue())
    {
        lastPositionValid = false;
        return false;
    }

    const auto playing = position.getIsPlaying();
    auto jumped = false;

    // A change of play state never counts as a jump by itself.
    if (lastPositionValid && playing == lastPlaying)
    {
        // Wrapping unsigned arithmetic: absurd host positions must not overflow.
        const auto expected = (std::uint64_t) lastPosition + (playing ? (std::uint64_t) lastBlockLength : 0u);
        const auto distance = (std::int64_t) ((std::uint64_t) *samples - expected);
        jumped = distance >= jumpThreshold || distance <= -jumpThreshold;
    }

    lastPosition = *samples;
    lastBlockLength = numSamples;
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

    TransportReading transport;
    juce::Optional<juce::AudioPlayHead::PositionInfo> position;

    if (auto* playHead = getPlayHead())
        position = playHead->getPosition();

    if (position.hasValue())
    {
        transport = readTransport (position);

        if (transportJumped (*position, numSamples))
            resetDue = true;
    }
    else
    {
        lastPositionValid = false;
    }

    if (resetDue)
    {
        engine.reset (snapshot);
        bus.generation.fetch_add (1);
    }

    const auto inputs = std::max (0, std::min ({ buffer.getNumChannels(), getTotalNumInputChannels(), 2 }));
    const auto outputs = std::max (0, std::min ({ buffer.getNumChannels(), getTotalNumOutputChannels(), 2 }));

    if (! buffer.hasBeenCleared())
        Frame::clearChannelsFrom (buffer, outputs);

    if (inputs >= 1 && outputs >= 1)
    {
        bus.channels.store (outputs);
        engine.process (buffer.getArrayOfWritePointers(), inputs, outputs, numSamples, snapshot, bus, hostBypassed,
                        transport.tempoBpm, transport.tempoFallback, transport.beatsPerBar);
    }
}

double Processor::tailSeconds (const Frame::ParameterSnapshot& s, double tempoBpm, double beatsPerBar) noexcept
{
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

    const auto f = (double) s[feedbackIndex] * 0.01;
    const auto repeats = f > 0.0 ? std::ceil (std::log (0.0001) / std::log (std::min (f, 0.95))) : 1.0;
    return longest * 0.001 * std::max (repeats, 1.0) + 0.5;
}

double Processor::getTailLengthSeconds() const
{
    return tailSeconds (snapshotParameters(), bus.tempoBpm.load(), bus.beatsPerBar.load());
}

void Processor::applyDelayPreset (int index)
{
    if (index < 0 || index >= (int) presets.size())
        return;

    Frame::setParametersFromUi (parameters, parameterIds.data(), presets[(size_t) index].values.data(),
                                (size_t) numPresetParameters);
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
    return new DelayEditor (*this);
}

} // namespace Delay
