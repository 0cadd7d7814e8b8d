#include "BenchmarkSupport.h"
#include "effects/timebased/reverb/ReverbEngine.h"

#include <memory>

namespace
{
/** The Reverb engine at its default settings, editor closed. */
void reverbEngine (benchmark::State& state)
{
    Reverb::ReverbEngine engine;
    auto bus = std::make_unique<Reverb::ReverbBus>();
    Reverb::ParameterSnapshot snapshot {};
    const auto defaults = Reverb::reverbPresetValues (0);
    std::copy (defaults.begin(), defaults.end(), snapshot.begin());
    engine.prepare (Bench::sampleRate, snapshot);
    Bench::StereoBlock block;

    for (auto _ : state)
    {
        engine.process (block.refresh(), 2, 2, Bench::blockSize, snapshot, *bus, false);
        benchmark::ClobberMemory();
    }

    Bench::reportRealtimeFactor (state);
}
BENCHMARK (reverbEngine);
}
