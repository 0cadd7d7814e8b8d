/*
 * Measures the modulation engine at its defaults and at four built-in presets. Each wrapper
 * supplies a snapshot, and runModulationEngine prepares a new engine with it and times the
 * processing of stereo noise. There is no warm-up, so the first timed blocks start from the
 * freshly prepared state.
 */
#include "BenchmarkSupport.h"
#include "effects/timebased/modulation/ModulationEngine.h"

#include <memory>

namespace
{

// The snapshot is held by reference. The wrappers pass a temporary, which lives until this call
// returns, so the loop can read it throughout.
void runModulationEngine (benchmark::State& state, const Modulation::ParameterSnapshot& snapshot)
{
    auto engine = std::make_unique<Modulation::ModulationEngine>();
    auto bus = std::make_unique<Modulation::ModulationBus>();
    engine->prepare (Bench::sampleRate, snapshot);
    Bench::StereoBlock block;
    // Passed unchanged to every block, so no tempo or position change falls within a run.
    const Frame::TransportInfo transport;

    for (auto _ : state)
    {
        engine->process (block.refresh(), 2, Bench::blockSize, snapshot, *bus, false, transport);
        benchmark::ClobberMemory();
    }

    Bench::reportRealtimeFactor (state);
}

void modulationEngineDefaults (benchmark::State& state) { runModulationEngine (state, Modulation::defaultValues()); }
// Each algorithm at its built-in preset: "Gentle Chorus", "Jet Flange" (60 % feedback), "Slow
// Phaser" (35 % feedback) and "Tempo Tremolo" (synced, here to the 120 BPM fallback).
void modulationEngineChorus (benchmark::State& state) { runModulationEngine (state, Modulation::modulationPresetValues (2)); }
void modulationEngineFlanger (benchmark::State& state) { runModulationEngine (state, Modulation::modulationPresetValues (3)); }
void modulationEnginePhaser (benchmark::State& state) { runModulationEngine (state, Modulation::modulationPresetValues (4)); }
void modulationEngineTremolo (benchmark::State& state) { runModulationEngine (state, Modulation::modulationPresetValues (5)); }

BENCHMARK (modulationEngineDefaults);
BENCHMARK (modulationEngineChorus);
BENCHMARK (modulationEngineFlanger);
BENCHMARK (modulationEnginePhaser);
BENCHMARK (modulationEngineTremolo);
}
