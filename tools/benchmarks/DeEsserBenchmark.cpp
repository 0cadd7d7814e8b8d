/*
 * Measures the de-esser engine in three set-ups chosen by the benchmark argument, all on the same
 * noise.
 */
#include "BenchmarkSupport.h"
#include "effects/dynamics/deesser/DeEsserEngine.h"

#include <memory>

namespace
{
/** range(0): 0 defaults, 1 "Firm Vocal" with the editor taking records, 2 the plain (scalar) filter. */
void deEsserEngine (benchmark::State& state)
{
    auto engine = std::make_unique<DeEsser::DeEsserEngine>();
    auto bus = std::make_unique<Frame::AnalysisBus>();
    DeEsser::ParameterSnapshot snapshot {};
    for (size_t i = 0; i < snapshot.size(); ++i)
        snapshot[i] = DeEsser::parameterTable[i].defaultValue;

    if (state.range (0) == 1)
        snapshot[DeEsser::rangeDbIndex] = 8.0f;

    // The kernel is chosen before prepare, so the engine is prepared with it already in place.
    if (state.range (0) == 2)
        engine->useKernel (Frame::Simd::Level::plain);

    engine->prepare (Bench::sampleRate, snapshot);
    bus->editorOpen = state.range (0) == 1 ? 1 : 0;
    Bench::StereoBlock block;

    for (auto _ : state)
    {
        engine->process (block.refresh(), 2, Bench::blockSize, snapshot, *bus, false);

        // Drained every block within the timed loop, so the records don't pile up over a long run.
        if (state.range (0) == 1)
            bus->scope.drain ([] (const auto&) {});

        benchmark::ClobberMemory();
    }

    Bench::reportRealtimeFactor (state);
}
// Arguments 0 and 2 differ just in the kernel, which isolates its effect; argument 1 changes both
// a setting and the editor state.
BENCHMARK (deEsserEngine)->Arg (0)->Arg (1)->Arg (2);
} // namespace
