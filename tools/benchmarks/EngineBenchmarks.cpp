// Each benchmark processes 48 kHz stereo audio in 512-sample blocks with default settings and
// reports "realtime": seconds of audio processed per CPU second.
#include "GainEngine.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

/** A stereo block of noise that engines process in place, refreshed each iteration. */
struct StereoBlock
{
    StereoBlock()
    {
        std::mt19937 random (1);
        std::uniform_real_distribution<float> noise (-0.5f, 0.5f);
        for (auto& s : source)
            s = noise (random);
    }

    float* const* refresh()
    {
        std::copy (source.begin(), source.begin() + blockSize, left.begin());
        std::copy (source.begin() + blockSize, source.end(), right.begin());
        return pointers;
    }

    std::vector<float> source = std::vector<float> (2 * blockSize);
    std::vector<float> left = std::vector<float> (blockSize), right = std::vector<float> (blockSize);
    float* pointers[2] { left.data(), right.data() };
};

void reportRealtimeFactor (benchmark::State& state)
{
    state.counters["realtime"] = benchmark::Counter ((double) state.iterations() * blockSize / sampleRate,
                                                     benchmark::Counter::kIsRate);
}

void levelpathGainEngine (benchmark::State& state)
{
    Levelpath::GainEngine engine;
    auto bus = std::make_unique<Frame::AnalysisBus>();
    const Frame::ParameterSnapshot snapshot {};
    engine.prepare (sampleRate, snapshot);
    StereoBlock block;

    for (auto _ : state)
    {
        engine.process (block.refresh(), 2, blockSize, snapshot, *bus, false);
        benchmark::ClobberMemory();
    }

    reportRealtimeFactor (state);
}
BENCHMARK (levelpathGainEngine);
}
