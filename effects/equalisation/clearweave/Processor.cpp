/*
 * Connects the host's audio callbacks to the unmasking engine. Preparation and each block go
 * through the shared core, which supplies the parameter snapshot and says when a reset is due. The
 * block is then split into Main and key channels and passed to the engine, while channel counts
 * and meter values go to the analysis bus for the editor to read.
 */
#include "Processor.h"
#include "UnmaskEditor.h"

#include <cmath>

namespace Clearweave
{

Processor::Processor()
    : juce::AudioProcessor (Frame::Buses::of (Traits::buses))
{
}

// Publishes the bus layout's counts, not the number of channels a block really brought; a missing
// bus counts as 0. Each value stands alone, so relaxed stores are enough.
void Processor::publishChannels() noexcept
{
    auto& bus = core.analysisBus;
    bus.channels.store (getBusCount (true) > 0 ? getChannelCountOfBus (true, 0) : 0, std::memory_order_relaxed);
    bus.sidechainChannels.store (getBusCount (true) > 1 ? getChannelCountOfBus (true, 1) : 0, std::memory_order_relaxed);
}

void Processor::prepareToPlay (double sampleRate, int)
{
    // The engine is prepared with the rate the core passes in, which need not be the host's raw
    // value. The callback returns the latency.
    core.prepare (sampleRate, [this] (double rate, const ParameterSnapshot& snapshot) {
        engine.prepare (rate, snapshot);

        auto& bus = core.analysisBus;
        bus.sampleRate.exchange ((float) rate);
        bus.keyPeak.exchange (0.0f);

        for (auto& r : bus.reduction)
            r.exchange (0.0f);

        publishChannels();
        return UnmaskEngine::latencySamples;
    });
}

void Processor::processAudio (juce::AudioBuffer<float>& buffer, bool hostBypassed) noexcept
{
    const auto block = core.beginBlock (buffer);
    auto& bus = core.analysisBus;

    // Comes before the prepared check, so a reset that is due still happens on a block that then
    // returns early.
    if (block.resetDue())
    {
        engine.reset (block.snapshot);

        for (auto& r : bus.reduction)
            r.exchange (0.0f);
    }

    if (! block.prepared)
        return;

    // Main's channels come first in the buffer, the key's after them; a buffer shorter than the
    // layout (a host that leaves the key out) gives what it has.
    const auto mainChannels = std::min (getBusCount (true) > 0 ? getChannelCountOfBus (true, 0) : 0, buffer.getNumChannels());
    // With two Main and two key channels in the layout, a buffer of three channels leaves one for
    // the key, and a buffer of two leaves none.
    const auto keyChannels = std::clamp (buffer.getNumChannels() - mainChannels, 0,
                                         getBusCount (true) > 1 ? getChannelCountOfBus (true, 1) : 0);

    // A Main bus of neither one nor two channels comes out silent (the layouts refuse it).
    if (mainChannels < 1 || mainChannels > 2)
    {
        if (! buffer.hasBeenCleared())
            buffer.clear();

        return;
    }

    publishChannels();
    auto* const* channels = buffer.getArrayOfWritePointers();

    UnmaskBlock context;
    context.main = channels;
    context.mainChannels = mainChannels;
    // A null pointer goes with a key count of 0.
    context.key = keyChannels > 0 ? channels + mainChannels : nullptr;
    context.keyChannels = keyChannels;
    context.numSamples = buffer.getNumSamples();
    context.hostBypassed = hostBypassed;
    context.generation = bus.generation.load();
    engine.process (context, block.snapshot, bus);
}

double Processor::getTailLengthSeconds() const
{
    // NaN has to be replaced first, because std::max would hand it back. At 48 kHz the result is
    // about 0.135 seconds.
    const auto rate = getSampleRate();
    return 4096.0 / std::max (std::isnan (rate) ? 0.0 : rate, Frame::lowestSampleRate) + 0.05;
}

void Processor::applyStartingPoint (int index)
{
    // The stored selection changes only if the preset was applied.
    if (core.applyPreset (index))
        core.extra ("selectedTarget").store (index);
}

juce::AudioProcessorEditor* Processor::createEditor()
{
    // The caller takes ownership of the editor.
    return new UnmaskEditor (*this);
}

} // namespace Clearweave
