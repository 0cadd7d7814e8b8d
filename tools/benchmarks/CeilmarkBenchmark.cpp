#include "BenchmarkSupport.h"
#include "effects/dynamics/ceilmark/LimiterEngine.h"
#include "effects/dynamics/ceilmark/LoudnessState.h"
#include "effects/dynamics/ceilmark/Parameters.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace
{
/** The limiter at its default settings: drive 0 dB, ceiling -1 dBTP, 3 ms lookahead, 100 ms adaptive release. */
Ceilmark::ParameterSnapshot defaultSnapshot()
{
    Ceilmark::ParameterSnapshot snapshot {};
    snapshot[Ceilmark::driveIndex] = 0.0f;
    snapshot[Ceilmark::ceilingIndex] = -1.0f;
    snapshot[Ceilmark::lookaheadIndex] = 3.0f;
    snapshot[Ceilmark::releaseIndex] = 100.0f;
    snapshot[Ceilmark::adaptiveIndex] = 1.0f;
    return snapshot;
}

/** The engine on stereo noise of a given peak: 0.25 (-12 dBFS, as velmora-host bench feeds it)
    stays below the default ceiling, 1.0 is limited hard throughout. */
void ceilmarkLimiterEngine (benchmark::State& state, float noisePeak)
{
    auto engine = std::make_unique<Ceilmark::LimiterEngine>();
    auto bus = std::make_unique<Frame::AnalysisBus>();
    auto input = std::make_unique<Ceilmark::LoudnessReadout>();
    auto output = std::make_unique<Ceilmark::LoudnessReadout>();
    auto history = std::make_unique<Ceilmark::LimiterHistoryRing>();
    std::atomic<float> gainReduction { 0.0f }, ceiling { 0.0f };
    const auto snapshot = defaultSnapshot();
    engine->prepare (Bench::sampleRate, 2, snapshot, *input, *output);
    Bench::StereoBlock block (noisePeak);
    const juce::ScopedNoDenormals noDenormals; // as the processor runs it

    for (auto _ : state)
    {
        engine->process (block.refresh(), 2, Bench::blockSize, snapshot, false, *bus,
                         { *input, *output, gainReduction, ceiling, *history }, 0);
        benchmark::ClobberMemory();
    }

    Bench::reportRealtimeFactor (state);
}
BENCHMARK_CAPTURE (ceilmarkLimiterEngine, belowTheCeiling, 0.25f);
BENCHMARK_CAPTURE (ceilmarkLimiterEngine, limiting, 1.0f);

/** The true-peak estimators alone, the engine's main cost. */
template <int Phases, int Taps>
void ceilmarkTruePeakEstimator (benchmark::State& state, Ceilmark::PolyphaseTable<Phases, Taps> table)
{
    Ceilmark::TruePeakEstimator<Phases, Taps> estimator (table);
    Bench::StereoBlock block (1.0f);
    auto* const* channels = block.refresh();
    std::vector<float> peaks ((size_t) Bench::blockSize);

    for (auto _ : state)
    {
        // In sub-blocks of the engine's length, as the engine runs them.
        for (int i = 0; i < Bench::blockSize; i += Ceilmark::LimiterEngine::subBlockSize)
            estimator.processBlock (channels[0] + i, channels[1] + i, peaks.data() + i,
                                    std::min (Ceilmark::LimiterEngine::subBlockSize, Bench::blockSize - i));
        benchmark::DoNotOptimize (peaks.data());
        benchmark::ClobberMemory();
    }

    Bench::reportRealtimeFactor (state);
}
BENCHMARK_CAPTURE (ceilmarkTruePeakEstimator, eightTimes, Ceilmark::makeEightTimesTable());
BENCHMARK_CAPTURE (ceilmarkTruePeakEstimator, sixteenTimes, Ceilmark::makeSixteenTimesTable());

/** One meter's always-fed loudness state (the costlier of its two) on stereo blocks. */
void ceilmarkLoudnessState (benchmark::State& state)
{
    Ceilmark::LoudnessState loudness;
    loudness.create (2, (unsigned long) Bench::sampleRate, 115);
    Bench::StereoBlock block;
    std::vector<float> interleaved (2 * Bench::blockSize);
    auto* const* channels = block.refresh();

    for (int i = 0; i < Bench::blockSize; ++i)
    {
        interleaved[(size_t) (2 * i)] = channels[0][i];
        interleaved[(size_t) (2 * i + 1)] = channels[1][i];
    }

    for (auto _ : state)
    {
        loudness.addFrames (interleaved.data(), (size_t) Bench::blockSize);
        benchmark::ClobberMemory();
    }

    Bench::reportRealtimeFactor (state);
}
BENCHMARK (ceilmarkLoudnessState);
}
