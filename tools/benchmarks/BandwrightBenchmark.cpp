/*
 * Measures how fast the Bandwright equaliser runs against real time, first as a bare engine and
 * then as the whole processor. The engine runs build their settings with bells and hand them to
 * each process call; the processor runs go through prepareToPlay and processBlock instead. Both
 * refill the noise block before each call, since processing overwrites it in place.
 */
#include "BenchmarkSupport.h"
#include "effects/equalisation/bandwright/EqEngine.h"

#include <memory>

namespace
{
/** Settings with the first count slots as bells spread over the spectrum, optionally dynamic
    and saturating; every other slot off. */
Bandwright::EqSettings bells (int count, bool dynamic, bool saturating)
{
    Bandwright::EqSettings settings;

    for (int slot = 0; slot < count; ++slot)
    {
        auto& b = settings.bands[(size_t) slot];
        b.active = true;
        b.shape = Bandwright::bell;
        // One octave per slot: slot 0 sits at 60 Hz, slot 1 at 120 Hz and slot 7 at 60 * 128 =
        // 7680 Hz.
        b.frequencyHz = 60.0 * std::pow (2.0, slot);
        b.gainDb = slot % 2 == 0 ? 4.0 : -3.0;
        b.q = 1.5;
        b.dynamics = dynamic;
        b.thresholdDb = -30.0;
        b.ratio = 3.0;
        b.saturation = saturating;
        // Cycles through types 0, 1 and 2, so a run with three or more saturating bands mixes all
        // three in one measurement.
        b.saturationType = slot % 3;
        b.driveDb = saturating ? 9.0 : 0.0;
    }

    return settings;
}

void runBandEngine (benchmark::State& state, const Bandwright::EqSettings& settings)
{
    auto engine = std::make_unique<Bandwright::EqEngine>();
    auto display = std::make_unique<Bandwright::EqDisplayState>();
    engine->prepare (Bench::sampleRate);
    Bench::StereoBlock block;
    const juce::ScopedNoDenormals noDenormals; // as the processor runs it

    // Past the fades, so every slot runs at full activity.
    for (int i = 0; i < 100; ++i)
        engine->process (block.refresh(), 2, Bench::blockSize, settings, *display);

    // The engine keeps its state from the warm-up blocks, 100 * 512 samples or about 1.07 s of
    // audio, which stay outside the timing.
    for (auto _ : state)
    {
        engine->process (block.refresh(), 2, Bench::blockSize, settings, *display);
        // Makes the compiler assume that memory is read here, so it can't drop the engine's writes
        // to a block nobody looks at.
        benchmark::ClobberMemory();
    }

    Bench::reportRealtimeFactor (state);
}

void bandwrightNoBandActive (benchmark::State& state) { runBandEngine (state, bells (0, false, false)); }
void bandwrightEightStaticBells (benchmark::State& state) { runBandEngine (state, bells (8, false, false)); }
void bandwrightEightDynamicSaturatingBells (benchmark::State& state) { runBandEngine (state, bells (8, true, true)); }
void bandwrightTwentyDynamicSaturatingBells (benchmark::State& state) { runBandEngine (state, bells (20, true, true)); }

BENCHMARK (bandwrightNoBandActive);
BENCHMARK (bandwrightEightStaticBells);
BENCHMARK (bandwrightEightDynamicSaturatingBells);
BENCHMARK (bandwrightTwentyDynamicSaturatingBells);
}

#include "effects/equalisation/bandwright/Processor.h"

namespace
{
/** The whole processor at its defaults: snapshot of 341 parameters, settings, engine, publishing. */
void bandwrightProcessorDefaults (benchmark::State& state)
{
    // Declared first so that it is destroyed last: JUCE's message manager has to outlive the
    // processor.
    const juce::ScopedJuceInitialiser_GUI juce;
    auto processor = std::make_unique<Bandwright::BandwrightProcessor>();
    processor->prepareToPlay (Bench::sampleRate, Bench::blockSize);
    Bench::StereoBlock block;
    juce::MidiBuffer midi;

    for (auto _ : state)
    {
        // Wraps the block's own channel pointers without allocating or copying, so processBlock
        // writes into the block and the next refresh restores the noise.
        juce::AudioBuffer<float> buffer (block.refresh(), 2, Bench::blockSize);
        processor->processBlock (buffer, midi);
        benchmark::ClobberMemory();
    }

    Bench::reportRealtimeFactor (state);
}

/** The processor with eight static bells set through its parameters, as a host sets them. */
void bandwrightProcessorEightBells (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    auto processor = std::make_unique<Bandwright::BandwrightProcessor>();
    processor->prepareToPlay (Bench::sampleRate, Bench::blockSize);

    for (int slot = 0; slot < 8; ++slot)
    {
        // Same frequencies and gains as bells (8, false, false), to allow comparison with the bare
        // engine. The next call addresses the band by the loop counter, which relies on addBand
        // filling the slots in order from 0.
        processor->addBand (60.0 * std::pow (2.0, slot), slot % 2 == 0 ? 4.0 : -3.0);
        processor->setBandValue (slot, Bandwright::BandRow::q, 1.5f, true);
    }

    Bench::StereoBlock block;
    juce::MidiBuffer midi;

    for (auto _ : state)
    {
        juce::AudioBuffer<float> buffer (block.refresh(), 2, Bench::blockSize);
        processor->processBlock (buffer, midi);
        benchmark::ClobberMemory();
    }

    Bench::reportRealtimeFactor (state);
}

BENCHMARK (bandwrightProcessorDefaults);
BENCHMARK (bandwrightProcessorEightBells);
}
