/*
 * Times the saturation engine at 0 dB and 18 dB of drive, and separately the oversampler by
 * itself, so the engine's own cost can be read as the difference. The engine runs share one
 * function that builds the snapshot, prepares once and then processes a refreshed block per
 * iteration. The oversampler run splits the same block size into chunks.
 */
#include "BenchmarkSupport.h"
#include "effects/saturation/saturation/SaturationEngine.h"

#include <memory>

namespace
{
/** Saturation's engine on stereo noise at the given drive, otherwise at its default settings. */
void runSaturationEngine (benchmark::State& state, float driveDb)
{
    // Value-initialised, so a parameter not assigned below stays at zero.
    Saturation::ParameterSnapshot snapshot {};
    snapshot[Saturation::driveDbIndex] = driveDb;
    snapshot[Saturation::toneIndex] = 50.0f;
    snapshot[Saturation::mixIndex] = 100.0f;
    snapshot[Saturation::compensationIndex] = 1.0f;

    Saturation::SaturationEngine engine;
    auto bus = std::make_unique<Frame::AnalysisBus>();
    engine.prepare (Bench::sampleRate, snapshot);
    Bench::StereoBlock block;

    const juce::ScopedNoDenormals noDenormals; // as the processor runs it

    for (auto _ : state)
    {
        engine.process (block.refresh(), 2, Bench::blockSize, snapshot, *bus, false);
        benchmark::ClobberMemory();
    }

    Bench::reportRealtimeFactor (state);
}

void saturationEngineDefault (benchmark::State& state) { runSaturationEngine (state, 0.0f); }
void saturationEngineDrive18dB (benchmark::State& state) { runSaturationEngine (state, 18.0f); }

/** The floor under both: the shared 4x oversampler alone, up and down again in the engine's chunks. */
void saturationOversamplerOnly (benchmark::State& state)
{
    constexpr int chunk = Saturation::SaturationEngine::maxChunk;
    Frame::Oversampler4x oversampler;
    // Prepared for the largest chunk it will be given, on two channels.
    oversampler.prepare (chunk, 2);
    Bench::StereoBlock block;
    const juce::ScopedNoDenormals noDenormals;

    for (auto _ : state)
    {
        const juce::dsp::AudioBlock<float> audio (block.refresh(), 2, (size_t) Bench::blockSize);

        // Steps by whole chunks with no shorter last one, which relies on the block size being a
        // multiple of chunk; otherwise the last sub-block would reach past the block's end.
        for (size_t start = 0; start < (size_t) Bench::blockSize; start += chunk)
        {
            const auto part = audio.getSubBlock (start, chunk);
            oversampler.upsample (part);
            oversampler.downsample (part);
        }

        benchmark::ClobberMemory();
    }

    Bench::reportRealtimeFactor (state);
}

BENCHMARK (saturationEngineDefault);
BENCHMARK (saturationEngineDrive18dB);
BENCHMARK (saturationOversamplerOnly);
}
