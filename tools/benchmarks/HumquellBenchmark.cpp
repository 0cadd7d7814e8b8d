/*
 * Measures Humquell's engine on stereo noise in three cases chosen by the benchmark argument, with
 * one snapshot fixed before the timed loop.
 */
#include "BenchmarkSupport.h"
#include "effects/equalisation/humquell/ResonanceEngine.h"

#include <memory>

namespace
{
/** range(0): 0 defaults (depth 0), 1 "Gentle Vocal" (depth 3 dB), 2 the same while an editor takes frames. */
void humquellResonanceEngine (benchmark::State& state)
{
    auto engine = std::make_unique<Humquell::ResonanceEngine>();
    auto bus = std::make_unique<Humquell::ResonanceBus>();
    Humquell::ParameterSnapshot snapshot {};
    for (size_t i = 0; i < snapshot.size(); ++i)
        snapshot[i] = Humquell::parameterTable[i].defaultValue;

    // Cases 1 and 2 share this depth, so the gap between their figures is the cost of feeding the
    // editor.
    if (state.range (0) > 0)
        snapshot[Humquell::depthDbIndex] = 3.0f;

    engine->prepare (Bench::sampleRate, snapshot);
    bus->editorOpen = state.range (0) == 2 ? 1 : 0;
    Bench::StereoBlock block;

    for (auto _ : state)
    {
        engine->process (block.refresh(), 2, Bench::blockSize, snapshot, *bus, false);

        // Emptied after each block and inside the timed part, so case 2 includes the reader's
        // work.
        if (state.range (0) == 2)
            bus->display.drain ([] (const auto&) {});

        benchmark::ClobberMemory();
    }

    Bench::reportRealtimeFactor (state);
}
BENCHMARK (humquellResonanceEngine)->Arg (0)->Arg (1)->Arg (2);
} // namespace
