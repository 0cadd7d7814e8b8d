/*
 * Measures the Delay engine at its default settings and with its per-sample extras switched on.
 * Both snapshots go through one runner, so the two results differ by settings alone.
 */
#include "BenchmarkSupport.h"
#include "effects/timebased/delay/DelayEngine.h"

#include <memory>

namespace
{
/** The layout's defaults: synced 1/4 and 1/8, 30 % feedback, 20 % mix. */
Delay::ParameterSnapshot defaultSettings()
{
    // Slots not assigned below stay at zero from this initialisation, among them routing, colour,
    // modulation depth and ducking, which busiestSettings then raises.
    Delay::ParameterSnapshot s {};
    // The free times equal the synced ones at 120 beats per minute: a quarter note lasts 60000 /
    // 120 = 500 ms, an eighth 250 ms.
    s[Delay::timeLIndex] = 500.0f;
    s[Delay::timeRIndex] = 250.0f;
    s[Delay::divisionLIndex] = 9.0f;
    s[Delay::divisionRIndex] = 6.0f;
    s[Delay::syncIndex] = 1.0f;
    s[Delay::feedbackIndex] = 30.0f;
    s[Delay::highpassIndex] = 150.0f;
    s[Delay::lowpassIndex] = 8000.0f;
    s[Delay::modRateIndex] = 0.3f;
    s[Delay::mixIndex] = 20.0f;
    return s;
}

/** Everything that costs per sample switched on: modulation, colour, ducking and ping-pong. */
Delay::ParameterSnapshot busiestSettings()
{
    auto s = defaultSettings();
    s[Delay::routingIndex] = 1.0f;
    s[Delay::feedbackIndex] = 65.0f;
    s[Delay::colorIndex] = 35.0f;
    s[Delay::modDepthIndex] = 1.5f;
    s[Delay::duckIndex] = 20.0f;
    s[Delay::mixIndex] = 30.0f;
    return s;
}

// Input restarts from the same noise each iteration, but the engine object lives through the whole
// run, so its state carries over from block to block.
void runDelayEngine (benchmark::State& state, const Delay::ParameterSnapshot& snapshot)
{
    auto engine = std::make_unique<Delay::DelayEngine>();
    auto bus = std::make_unique<Delay::DelayBus>();
    engine->prepare (Bench::sampleRate, snapshot);
    Bench::StereoBlock block;

    for (auto _ : state)
    {
        engine->process (block.refresh(), 2, 2, Bench::blockSize, snapshot, *bus, false, 120.0, false, 4.0);
        benchmark::ClobberMemory();
    }

    Bench::reportRealtimeFactor (state);
}

void delayEngineDefaults (benchmark::State& state) { runDelayEngine (state, defaultSettings()); }
void delayEngineModulatedColouredDucked (benchmark::State& state) { runDelayEngine (state, busiestSettings()); }

BENCHMARK (delayEngineDefaults);
BENCHMARK (delayEngineModulatedColouredDucked);
}
