/*
 * Measures the Clipper engine with its defaults and with two of its built-in presets. The shared
 * runner builds one snapshot, prepares the engine with it and passes the same snapshot to each
 * block.
 */
#include "BenchmarkSupport.h"
#include "effects/saturation/clipper/ClipperEngine.h"

#include <memory>

namespace
{
/** Clipper's engine on stereo noise at the given built-in preset (-1: the defaults). */
void runClipperEngine (benchmark::State& state, int preset, float amplitude)
{
    Clipper::ParameterSnapshot snapshot {};

    for (size_t i = 0; i < Clipper::parameterTable.size(); ++i)
        snapshot[i] = Clipper::parameterTable[i].defaultValue;

    if (preset >= 0)
    {
        const auto& p = Clipper::presetTable.presets[(size_t) preset];

        // Preset values follow the order of the preset table's ids, not of the parameters, so each
        // is placed by looking up its id. The index is used unchecked, so every id must exist in
        // the parameter table; parameters without an id keep their defaults.
        for (size_t i = 0; i < Clipper::presetTable.ids.size(); ++i)
            snapshot[(size_t) Frame::findParameterIndex (Clipper::parameterTable, Clipper::presetTable.ids[i])] = p.values[i];
    }

    Clipper::ClipperEngine engine;
    auto bus = std::make_unique<Frame::AnalysisBus>();
    engine.prepare (Bench::sampleRate, snapshot);
    Bench::StereoBlock block (amplitude);

    const juce::ScopedNoDenormals noDenormals; // as the processor runs it

    for (auto _ : state)
    {
        engine.process (block.refresh(), 2, Bench::blockSize, snapshot, *bus, false);
        benchmark::ClobberMemory();
    }

    Bench::reportRealtimeFactor (state);
}

// The defaults run at half the noise peak of the two presets, so the results differ in input level
// as well as in settings.
void clipperEngineDefault (benchmark::State& state) { runClipperEngine (state, -1, 0.5f); }
void clipperEngineDrumPeaks (benchmark::State& state) { runClipperEngine (state, 2, 1.0f); }
void clipperEngineGentleSoft (benchmark::State& state) { runClipperEngine (state, 1, 1.0f); }

BENCHMARK (clipperEngineDefault);
BENCHMARK (clipperEngineDrumPeaks);
BENCHMARK (clipperEngineGentleSoft);
}
