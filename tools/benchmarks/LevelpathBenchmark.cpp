/*
 * Measures how fast Levelpath's engine processes stereo noise in place, block after block.
 */
#include "BenchmarkSupport.h"
#include "effects/metering/levelpath/GainEngine.h"

#include <memory>

namespace
{
void levelpathGainEngine (benchmark::State& state)
{
    Levelpath::GainEngine engine;
    auto bus = std::make_unique<Frame::AnalysisBus>();
    // The same constant snapshot goes to prepare and to each process call, so no parameter change
    // is ever timed.
    const Levelpath::ParameterSnapshot snapshot {};
    engine.prepare (Bench::sampleRate, snapshot);
    Bench::StereoBlock block;

    for (auto _ : state)
    {
        engine.process (block.refresh(), 2, Bench::blockSize, snapshot, *bus, false);
        benchmark::ClobberMemory();
    }

    Bench::reportRealtimeFactor (state);
}
BENCHMARK (levelpathGainEngine);
}
