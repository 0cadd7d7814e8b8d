#include "BenchmarkSupport.h"

#include "chronotone/engine/EngineImpl.h"
#include "chronotone/model/PublishedSlot.h"
#include "chronotone/plugin/Processor.h"

#include <memory>

namespace
{
/** The unbound processor: a host block of 512 in two chunks, copied, checked and copied back. */
void chronotoneUnboundBlock (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    Chronotone::Processor processor;
    processor.prepareToPlay (Bench::sampleRate, Bench::blockSize);
    juce::AudioBuffer<float> buffer (2, Bench::blockSize);
    juce::MidiBuffer midi;
    Bench::StereoBlock block;

    for (auto _ : state)
    {
        const auto* const* source = block.refresh();
        buffer.copyFrom (0, 0, source[0], Bench::blockSize);
        buffer.copyFrom (1, 0, source[1], Bench::blockSize);
        processor.processBlock (buffer, midi);
        benchmark::ClobberMemory();
    }

    Bench::reportRealtimeFactor (state);
}
BENCHMARK (chronotoneUnboundBlock);

/** One pin and release of a published value, as the audio thread does per block. */
void chronotonePublishedSlotAcquire (benchmark::State& state)
{
    Chronotone::PublishedSlot<Chronotone::FixedPointerList<int>> slot;
    Chronotone::FixedPointerList<int> list;
    slot.publish (list);

    for (auto _ : state)
    {
        auto pin = slot.acquire();
        benchmark::DoNotOptimize (pin.get());
    }
}
BENCHMARK (chronotonePublishedSlotAcquire);

/** Reading a loaded source's fingerprint: seconds of stereo audio hashed per CPU second. */
void chronotoneSourceFingerprint (benchmark::State& state)
{
    Chronotone::Source source;
    source.sampleRate = Bench::sampleRate;
    source.samples.setSize (2, (int) Bench::sampleRate * 10);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < source.samples.getNumSamples(); ++i)
            source.samples.setSample (c, i, (float) ((i * 7 + c) % 1000) / 1000.0f - 0.5f);

    for (auto _ : state)
        benchmark::DoNotOptimize (Chronotone::sourceFingerprint (source));

    state.counters["realtime"] = benchmark::Counter ((double) state.iterations() * 10.0, benchmark::Counter::kIsRate);
}
BENCHMARK (chronotoneSourceFingerprint)->Unit (benchmark::kMillisecond);
} // namespace
