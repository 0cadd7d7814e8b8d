/*
 * Measures Pinchwell's compressor on stereo noise with saturation off and with three saturation
 * styles. The wrappers differ only in the two values they write over the default snapshot, so the
 * gap to the default run is the price of a style. The engine also fills the editor's history,
 * which the loop empties now and then.
 */
#include "BenchmarkSupport.h"
#include "effects/compressors/pinchwell/CompressorEngine.h"

#include <memory>

namespace
{
/** Pinchwell's engine on stereo noise (compressing), at its defaults or with saturation on. */
void runPinchwellEngine (benchmark::State& state, float saturationMode, float style)
{
    auto snapshot = Pinchwell::defaultSnapshot();
    snapshot[Pinchwell::saturationModeIndex] = saturationMode;
    snapshot[Pinchwell::saturationStyleIndex] = style;

    auto engine = std::make_unique<Pinchwell::CompressorEngine>();
    auto feed = std::make_unique<Pinchwell::EditorFeed>();
    // Only the sample rate is needed here; the settings reach the engine with each process call.
    engine->prepare (Bench::sampleRate);
    Bench::StereoBlock block;

    const juce::ScopedNoDenormals noDenormals; // as the processor runs it

    for (auto _ : state)
    {
        Pinchwell::CompressorEngine::Block audio;
        audio.main = block.refresh();
        audio.numMain = 2;
        audio.numSamples = Bench::blockSize;
        engine->process (audio, snapshot, *feed);

        // Records gather until more than 512 wait and are then emptied at once. This happens
        // inside the timed part, so the reader's cost counts too.
        if (feed->history.numReady() > 512)
            feed->history.drain ([] (const Pinchwell::EditorFeed::HistoryRecord&) {});

        benchmark::ClobberMemory();
    }

    Bench::reportRealtimeFactor (state);
}

// A style is written even with saturation off, so all four runs go through the same setup.
void pinchwellEngineDefault (benchmark::State& state) { runPinchwellEngine (state, Pinchwell::saturationOff, Pinchwell::transformer); }
void pinchwellEngineSaturationTransformer (benchmark::State& state) { runPinchwellEngine (state, Pinchwell::saturationFixed, Pinchwell::transformer); }
void pinchwellEngineSaturationTape (benchmark::State& state) { runPinchwellEngine (state, Pinchwell::saturationFixed, Pinchwell::tape); }
void pinchwellEngineSaturationTube (benchmark::State& state) { runPinchwellEngine (state, Pinchwell::saturationFixed, Pinchwell::tube); }

BENCHMARK (pinchwellEngineDefault);
BENCHMARK (pinchwellEngineSaturationTransformer);
BENCHMARK (pinchwellEngineSaturationTape);
BENCHMARK (pinchwellEngineSaturationTube);
}
