#include "BenchmarkSupport.h"
#include "effects/dynamics/hushline/GateEngine.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>

namespace
{
/** Hushline's engine on stereo noise at an amplitude, keyed by the main input or by a stereo
    sidechain of the same noise, with the editor's history stream on or off. */
void runHushlineEngine (benchmark::State& state, Hushline::ParameterSnapshot snapshot, float amplitude, bool sidechain, bool editorOpen)
{
    auto engine = std::make_unique<Hushline::GateEngine>();
    auto bus = std::make_unique<Frame::AnalysisBus>();
    bus->editorOpen = editorOpen ? 1 : 0;
    engine->prepare (Bench::sampleRate, snapshot);
    Bench::StereoBlock block (amplitude);
    Bench::StereoBlock key (amplitude);

    const juce::ScopedNoDenormals noDenormals; // as the processor runs it

    for (auto _ : state)
    {
        Hushline::GateBlock audio;
        audio.main = block.refresh();
        audio.numMain = 2;
        audio.numSamples = Bench::blockSize;
        audio.sidechain = sidechain ? key.pointers : nullptr;
        audio.numSidechain = sidechain ? 2 : 0;
        engine->process (audio, snapshot, *bus);

        if (bus->scope.numReady() > 512)
            bus->scope.drain ([] (const Frame::AnalysisBus::ScopeRecord&) {});

        benchmark::ClobberMemory();
    }

    Bench::reportRealtimeFactor (state);
}

Hushline::ParameterSnapshot withChanges (std::initializer_list<std::pair<int, float>> changes)
{
    auto snapshot = Hushline::defaultSnapshot();
    for (const auto& [index, value] : changes)
        snapshot[(size_t) index] = value;
    return snapshot;
}

// Noise at -6 dBFS holds the gate open; at -60 dBFS it stays closed and the expander works.
void hushlineEngineDefaultOpen (benchmark::State& state) { runHushlineEngine (state, Hushline::defaultSnapshot(), 0.5f, false, false); }
void hushlineEngineDefaultClosed (benchmark::State& state) { runHushlineEngine (state, Hushline::defaultSnapshot(), 0.001f, false, false); }
void hushlineEngineGateWithEditor (benchmark::State& state)
{
    runHushlineEngine (state, withChanges ({ { Hushline::modeIndex, 1.0f }, { Hushline::rangeDbIndex, 60.0f } }), 0.001f, false, true);
}
void hushlineEngineSidechainKey (benchmark::State& state)
{
    runHushlineEngine (state, withChanges ({ { Hushline::sourceIndex, 1.0f } }), 0.5f, true, false);
}

BENCHMARK (hushlineEngineDefaultOpen);
BENCHMARK (hushlineEngineDefaultClosed);
BENCHMARK (hushlineEngineGateWithEditor);
BENCHMARK (hushlineEngineSidechainKey);
}
