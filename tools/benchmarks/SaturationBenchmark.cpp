#include "BenchmarkSupport.h"
#include "SaturationEngine.h"

#include <memory>

namespace
{
/** Saturation's engine on stereo noise at the given drive, otherwise at its default settings. */
void runSaturationEngine (benchmark::State& state, float driveDb)
{
    Frame::ParameterSnapshot snapshot {};
    snapshot[Saturation::driveDbIndex] = driveDb;
    snapshot[Saturation::toneIndex] = 50.0f;
    snapshot[Saturation::mixIndex] = 100.0f;
    snapshot[Saturation::compensationIndex] = 1.0f;

    Saturation::SaturationEngine engine;
    auto bus = std::make_unique<Saturation::SaturationBus>();
    engine.prepare (Bench::sampleRate, snapshot);
    Bench::StereoBlock block;

    for (auto _ : state)
    {
        engine.process (block.refresh(), 2, Bench::blockSize, snapshot, *bus, false);
        benchmark::ClobberMemory();
    }

    Bench::reportRealtimeFactor (state);
}

void saturationEngineDefault (benchmark::State& state) { runSaturationEngine (state, 0.0f); }
void saturationEngineDrive18dB (benchmark::State& state) { runSaturationEngine (state, 18.0f); }

BENCHMARK (saturationEngineDefault);
BENCHMARK (saturationEngineDrive18dB);
}
