#pragma once

// Shared pieces of the engine benchmarks: 48 kHz stereo audio in 512-sample blocks, reported
// as "realtime", the seconds of audio processed per CPU second.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>

namespace Bench
{

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

/** A stereo block of noise that engines process in place, refreshed each iteration. */
struct StereoBlock
{
    explicit StereoBlock (float amplitude = 0.5f)
    {
        std::mt19937 random (1);
        std::uniform_real_distribution<float> noise (-amplitude, amplitude);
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

/** Reports seconds of audio per CPU second for a benchmark that processed one block of the given
    length and rate per iteration. */
inline void reportRealtimeFactor (benchmark::State& state, int samples = blockSize, double rate = sampleRate)
{
    state.counters["realtime"] = benchmark::Counter ((double) state.iterations() * samples / rate, benchmark::Counter::kIsRate);
}

} // namespace Bench
