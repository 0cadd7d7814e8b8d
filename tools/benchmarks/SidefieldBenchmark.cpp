/*
 * Times the stereo engine in three set-ups chosen by the benchmark argument. The snapshot starts
 * from the parameter table's defaults, is adjusted before prepare and stays fixed while blocks are
 * processed.
 */
#include "BenchmarkSupport.h"
#include "effects/metering/sidefield/StereoEngine.h"

#include <memory>

namespace
{
Sidefield::ParameterSnapshot defaults()
{
    Sidefield::ParameterSnapshot s {};
    for (size_t i = 0; i < Sidefield::parameterTable.size(); ++i)
        s[i] = Sidefield::parameterTable[i].defaultValue;
    return s;
}

/** range(0): 0 defaults, 1 width 150 % with low mono on, 2 the same while an editor takes scope records. */
void sidefieldStereoEngine (benchmark::State& state)
{
    Sidefield::StereoEngine engine;
    auto bus = std::make_unique<Frame::AnalysisBus>();
    auto snapshot = defaults();

    // Arguments 1 and 2 share these settings, so the difference between their times is the cost of
    // producing and draining scope records.
    if (state.range (0) > 0)
    {
        snapshot[Sidefield::widthIndex] = 150.0f;
        snapshot[Sidefield::lowMonoIndex] = 1.0f;
    }

    engine.prepare (Bench::sampleRate, snapshot);
    Bench::StereoBlock block;

    for (auto _ : state)
    {
        bus->editorOpen = state.range (0) == 2 ? 1 : 0;
        engine.process (block.refresh(), 2, Bench::blockSize, snapshot, *bus, false);

        // Drained inside the timed loop, so the reader's work is part of the result.
        if (state.range (0) == 2)
            bus->scope.drain ([] (const auto&) {});

        benchmark::ClobberMemory();
    }

    Bench::reportRealtimeFactor (state);
}
BENCHMARK (sidefieldStereoEngine)->Arg (0)->Arg (1)->Arg (2);
}
