/*
 * Measures Glintforge's engine with three built-in presets. The wrappers choose a preset index and
 * a noise amplitude, and runExciterEngine does the rest. Settings are looked up once before the
 * timed loop, so the lookup is not counted.
 */
#include "BenchmarkSupport.h"
#include "effects/saturation/glintforge/Processor.h"

#include <memory>

namespace
{
/** Glintforge's engine on stereo noise at a built-in preset's settings. */
void runExciterEngine (benchmark::State& state, int preset, float amplitude)
{
    const auto settings = Glintforge::ExciterProcessor::presetValues (preset);
    Glintforge::ExciterEngine engine;
    auto bus = std::make_unique<Glintforge::ExciterBus>();
    engine.prepare (Bench::sampleRate);
    Bench::StereoBlock block (amplitude);

    const juce::ScopedNoDenormals noDenormals; // as the processor runs it

    for (auto _ : state)
    {
        engine.process (block.refresh(), 2, Bench::blockSize, settings, *bus);
        benchmark::ClobberMemory();
    }

    Bench::reportRealtimeFactor (state);
}

void glintforgeEngineNeutral (benchmark::State& state) { runExciterEngine (state, 0, 0.5f); }
void glintforgeEngineAirAndWeight (benchmark::State& state) { runExciterEngine (state, 1, 0.5f); }
// Runs at amplitude 1.0 where the other two use 0.5, so its figure differs from theirs in level as
// well as preset.
void glintforgeEnginePresence (benchmark::State& state) { runExciterEngine (state, 4, 1.0f); }

BENCHMARK (glintforgeEngineNeutral);
BENCHMARK (glintforgeEngineAirAndWeight);
BENCHMARK (glintforgeEnginePresence);
}
