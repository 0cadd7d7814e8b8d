#include "BenchmarkSupport.h"
#include "LimiterEngine.h"
#include "Parameters.h"

#include <memory>

namespace
{
/** The limiter at its default settings: drive 0 dB, ceiling -1 dBTP, 3 ms lookahead, 100 ms adaptive release. */
Frame::ParameterSnapshot defaultSnapshot()
{
    Frame::ParameterSnapshot snapshot {};
    snapshot[Ceilmark::driveIndex] = 0.0f;
    snapshot[Ceilmark::ceilingIndex] = -1.0f;
    snapshot[Ceilmark::lookaheadIndex] = 3.0f;
    snapshot[Ceilmark::releaseIndex] = 100.0f;
    snapshot[Ceilmark::adaptiveIndex] = 1.0f;
    return snapshot;
}

void ceilmarkLimiterEngine (benchmark::State& state)
{
    auto engine = std::make_unique<Ceilmark::LimiterEngine>();
    auto bus = std::make_unique<Frame::AnalysisBus>();
    auto input = std::make_unique<Ceilmark::LoudnessReadout>();
    auto output = std::make_unique<Ceilmark::LoudnessReadout>();
    auto history = std::make_unique<Ceilmark::LimiterHistoryRing>();
    std::atomic<float> gainReduction { 0.0f }, ceiling { 0.0f };
    const auto snapshot = defaultSnapshot();
    engine->prepare (Bench::sampleRate, 2, snapshot, *input, *output);
    Bench::StereoBlock block (1.0f);

    for (auto _ : state)
    {
        engine->process (block.refresh(), 2, Bench::blockSize, snapshot, false, *bus,
                         { *input, *output, gainReduction, ceiling, *history }, 0);
        benchmark::ClobberMemory();
    }

    Bench::reportRealtimeFactor (state);
}
BENCHMARK (ceilmarkLimiterEngine);
}
