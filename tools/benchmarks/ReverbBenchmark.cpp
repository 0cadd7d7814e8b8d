/*
 * Times the reverb engine on one stereo block per iteration, at the processor's best instruction
 * set and again at four fixed levels. A run fills a snapshot from preset 0, prepares the engine
 * with it and the chosen level, then passes the same snapshot to each process call. Setup stays
 * outside the timed loop.
 */
#include "BenchmarkSupport.h"
#include "effects/timebased/reverb/ReverbEngine.h"

#include <memory>

namespace
{
/** The Reverb engine at its default settings, editor closed, with the kernels of an instruction
    set (the processor's best one for reverbEngine). */
void runReverbEngine (benchmark::State& state, Frame::Simd::Level level)
{
    // Levels compare in ascending order, so one above the best is reported as skipped instead of
    // running instructions the processor can't execute.
    if (level > Frame::Simd::bestLevel())
    {
        state.SkipWithError ("this processor lacks the instruction set");
        return;
    }

    auto engine = std::make_unique<Reverb::ReverbEngine>();
    auto bus = std::make_unique<Reverb::ReverbBus>();
    Reverb::ParameterSnapshot snapshot {};
    const auto defaults = Reverb::reverbPresetValues (0);
    std::copy (defaults.begin(), defaults.end(), snapshot.begin());
    engine->prepare (Bench::sampleRate, snapshot, level);
    Bench::StereoBlock block;
    const juce::ScopedNoDenormals noDenormals; // as the processor runs it

    for (auto _ : state)
    {
        engine->process (block.refresh(), 2, 2, Bench::blockSize, snapshot, *bus, false);
        // Makes the compiler treat the written audio as observed, so the processing can't be
        // optimised away.
        benchmark::ClobberMemory();
    }

    Bench::reportRealtimeFactor (state);
    state.SetLabel (Frame::Simd::levelName (level));
}

void reverbEngine (benchmark::State& state)
{
    runReverbEngine (state, Frame::Simd::bestLevel());
}
BENCHMARK (reverbEngine);

BENCHMARK_CAPTURE (runReverbEngine, plain, Frame::Simd::Level::plain);
BENCHMARK_CAPTURE (runReverbEngine, sse2, Frame::Simd::Level::sse2);
BENCHMARK_CAPTURE (runReverbEngine, avx, Frame::Simd::Level::avx);
BENCHMARK_CAPTURE (runReverbEngine, avx2, Frame::Simd::Level::avx2);
}
