/*
 * Connects the limiter engine to the host. Preparing hands the engine its rate and channel count
 * and returns its latency to the shared core; for each block the core then tells whether a reset
 * is due and whether the engine runs.
 */
#include "Processor.h"
#include "LimiterEditor.h"

namespace Ceilmark
{

Processor::Processor()
    : juce::AudioProcessor (Frame::Buses::of (Traits::buses))
{
}

void Processor::prepareToPlay (double sampleRate, int)
{
    const auto channels = getTotalNumInputChannels();

    // Without a prepared engine audio passes unchanged, so no latency is added either.
    core.prepare (sampleRate, [this, channels] (double rate, const ParameterSnapshot& snapshot) {
        engine.prepare (rate, channels, snapshot, inputLoudness, outputLoudness);
        return engine.getLatency();
    });
}

void Processor::processAudio (juce::AudioBuffer<float>& buffer, bool hostBypassed) noexcept
{
    const auto block = core.beginBlock (buffer);
    auto& bus = core.analysisBus;

    // The reset comes before the engine runs, so a block that is due for one is already processed
    // from the cleared state, and no peak or value from before it stays on the bus.
    if (block.resetDue())
    {
        engine.reset (block.snapshot, inputLoudness, outputLoudness);

        for (auto& p : bus.peaks)
            p.exchange (0.0f);

        bus.values[0].exchange (0.0f);
        bus.values[1].exchange (0.0f);
    }

    if (block.runsEngine())
        engine.process (buffer.getArrayOfWritePointers(), block.outputs, buffer.getNumSamples(), block.snapshot, hostBypassed, bus,
                        { inputLoudness, outputLoudness, gainReductionDb, ceilingDb, historyFifo },
                        resetMetersCounter.load (std::memory_order_relaxed));
}

juce::AudioProcessorEditor* Processor::createEditor()
{
    return new LimiterEditor (*this);
}

} // namespace Ceilmark
