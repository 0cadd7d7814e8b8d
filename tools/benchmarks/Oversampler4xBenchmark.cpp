/*
 * Compares the shared 4x oversampler at several instruction-set levels with JUCE's own. Each
 * iteration takes a block up and straight back down with nothing in between, so the figures show
 * the filters' cost alone.
 */
#include "BenchmarkSupport.h"

#include "frame/dsp/Oversampler4x.h"

namespace
{
/** The shared 4x oversampler alone, up and down again, on stereo noise in 512-sample blocks. */
void runOversampler4x (benchmark::State& state, Frame::Simd::Level level)
{
    Frame::Oversampler4x oversampler;
    oversampler.prepare (Bench::blockSize, 2, level);
    Bench::StereoBlock block;
    const juce::ScopedNoDenormals noDenormals;
    // The label shows the level the oversampler reports after prepare, not the one requested, so
    // the output tells what really ran.
    state.SetLabel (Frame::Simd::levelName (oversampler.getLevel()));

    for (auto _ : state)
    {
        const juce::dsp::AudioBlock<float> audio (block.refresh(), 2, (size_t) Bench::blockSize);
        oversampler.upsample (audio);
        // Has to follow upsample, and writes its result back into the same block.
        oversampler.downsample (audio);
        benchmark::ClobberMemory();
    }

    Bench::reportRealtimeFactor (state);
}

// Where the machine's best level is SSE2, this run and the next measure the same code.
void oversampler4xBest (benchmark::State& state) { runOversampler4x (state, Frame::Simd::bestLevel()); }
void oversampler4xSse2 (benchmark::State& state) { runOversampler4x (state, Frame::Simd::Level::sse2); }
void oversampler4xPlain (benchmark::State& state) { runOversampler4x (state, Frame::Simd::Level::plain); }

/** For comparison: JUCE's oversampler with the same filters, prepared for its usual 256-sample chunks. */
void juceOversampling4x (benchmark::State& state)
{
    // The first 2 is the channel count; the second is the number of doubling stages, so 2^2 = 4x.
    // The two flags ask for maximum quality and a whole-sample latency.
    juce::dsp::Oversampling<float> oversampler (2, 2, juce::dsp::Oversampling<float>::filterHalfBandFIREquiripple, true, true);
    // Sets the largest block JUCE's oversampler will accept; a longer one later would overrun its
    // buffers.
    oversampler.initProcessing (Bench::blockSize);
    Bench::StereoBlock block;
    const juce::ScopedNoDenormals noDenormals;

    for (auto _ : state)
    {
        juce::dsp::AudioBlock<float> audio (block.refresh(), 2, (size_t) Bench::blockSize);
        oversampler.processSamplesUp (audio);
        oversampler.processSamplesDown (audio);
        benchmark::ClobberMemory();
    }

    Bench::reportRealtimeFactor (state);
}

BENCHMARK (oversampler4xBest);
BENCHMARK (oversampler4xSse2);
BENCHMARK (oversampler4xPlain);
BENCHMARK (juceOversampling4x);
}
