#include "BenchmarkSupport.h"
#include "GainEngine.h"

#include <memory>

namespace
{
void levelpathGainEngine (benchmark::State& state)
{
    Levelpath::GainEngine engine;
    auto bus = std::make_unique<Frame::AnalysisBus>();
    const Frame::ParameterSnapshot snapshot {};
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
