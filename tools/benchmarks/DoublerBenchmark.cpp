/*
 * Measures the Doubler engine at its defaults and at one preset, through a runner that prepares
 * the engine once and then processes refilled noise blocks with a fixed snapshot.
 */
#include "BenchmarkSupport.h"
#include "effects/timebased/doubler/DoublerEngine.h"

#include <memory>

namespace
{
void runDoublerEngine (benchmark::State& state, const Doubler::ParameterSnapshot& snapshot)
{
    auto engine = std::make_unique<Doubler::DoublerEngine>();
    auto bus = std::make_unique<Frame::AnalysisBus>();
    engine->prepare (Bench::sampleRate, snapshot);
    Bench::StereoBlock block;

    for (auto _ : state)
    {
        engine->process (block.refresh(), 2, 2, Bench::blockSize, snapshot, *bus, false);
        benchmark::ClobberMemory();
    }

    Bench::reportRealtimeFactor (state);
}

/** "Wide Chorus Double": the deepest and fastest drift of the presets. */
Doubler::ParameterSnapshot wideChorusDouble()
{
    auto s = Doubler::defaultValues();
    const auto& row = Doubler::presetRows[2].values;
    // Copies by position, so a preset row must list its values in snapshot order and be no longer
    // than the snapshot; slots past the row's end keep their defaults.
    for (size_t i = 0; i < row.size(); ++i)
        s[i] = row[i];
    return s;
}

void doublerEngineDefaults (benchmark::State& state) { runDoublerEngine (state, Doubler::defaultValues()); }
void doublerEngineWideChorusDouble (benchmark::State& state) { runDoublerEngine (state, wideChorusDouble()); }

BENCHMARK (doublerEngineDefaults);
BENCHMARK (doublerEngineWideChorusDouble);
}
