/*
 * Measures Punchcraft's transient shaper in four cases picked by the benchmark argument. The
 * snapshot starts from the parameter table, the case then changes a few values, and the result
 * stays fixed while the loop runs.
 */
#include "BenchmarkSupport.h"
#include "effects/dynamics/punchcraft/TransientDsp.h"

#include <memory>

namespace
{
/** range(0): 0 defaults (focus "Full", the filters idle), 1 "Drum Punch" with the editor taking
    records, 2 "Band" focus (both filters run), 3 "Band" with the plain (scalar) filters. */
void punchcraftTransientDsp (benchmark::State& state)
{
    auto dsp = std::make_unique<Punchcraft::TransientDsp>();
    auto bus = std::make_unique<Punchcraft::ShaperBus>();
    Punchcraft::ParameterSnapshot snapshot {};
    for (size_t i = 0; i < snapshot.size(); ++i)
        snapshot[i] = Punchcraft::parameterTable[i].defaultValue;

    if (state.range (0) == 1)
    {
        snapshot[Punchcraft::attackAmountIndex] = 25.0f;
        snapshot[Punchcraft::sustainAmountIndex] = -15.0f;
    }

    // Cases 2 and 3 share these settings, so their figures differ only through the filter build
    // chosen below.
    if (state.range (0) >= 2)
    {
        snapshot[Punchcraft::focusIndex] = (float) Punchcraft::focusBand;
        snapshot[Punchcraft::attackAmountIndex] = 50.0f;
    }

    if (state.range (0) == 3)
        dsp->useKernel (Frame::Simd::Level::plain);

    dsp->configure (Bench::sampleRate, snapshot);
    // Case 1 alone opens the editor, and the loop empties the scope after each block so records
    // don't pile up; that work is timed.
    bus->editorOpen = state.range (0) == 1 ? 1 : 0;
    Bench::StereoBlock block;

    for (auto _ : state)
    {
        dsp->process (block.refresh(), 2, Bench::blockSize, snapshot, *bus, false);

        if (state.range (0) == 1)
            bus->scope.drain ([] (const auto&) {});

        benchmark::ClobberMemory();
    }

    Bench::reportRealtimeFactor (state);
}
BENCHMARK (punchcraftTransientDsp)->Arg (0)->Arg (1)->Arg (2)->Arg (3);
} // namespace
