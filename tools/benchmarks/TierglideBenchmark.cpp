/*
 * Times the multiband engine under presets 0, 1 and 2. The preset's values serve both prepare and
 * each process call, and the engine hands its analysis frames over through a monitor that the loop
 * empties after each block.
 */
#include "BenchmarkSupport.h"
#include "effects/compressors/tierglide/MultibandEngine.h"

#include <memory>

namespace
{
/** Tierglide's engine on stereo noise at a preset (0: the defaults, every band at ratio 1). */
void runTierglideEngine (benchmark::State& state, int preset)
{
    auto values = Tierglide::Detail::presetSnapshots[(size_t) preset];
    auto engine = std::make_unique<Tierglide::MultibandEngine>();
    auto monitor = std::make_unique<Tierglide::MonitorState>();
    engine->prepare (Bench::sampleRate, values, *monitor);
    Bench::StereoBlock block;
    Tierglide::AnalysisFrame frame;

    const juce::ScopedNoDenormals noDenormals; // as the processor runs it

    for (auto _ : state)
    {
        // Filled in anew for each iteration, since the channel pointers come from that iteration's
        // refresh.
        Tierglide::MultibandEngine::Block audio;
        audio.channels = block.refresh();
        audio.numChannels = 2;
        audio.numSamples = Bench::blockSize;
        engine->process (audio, values, *monitor);

        // Pops until nothing is left, so frames don't pile up from block to block; the popping
        // counts towards the measured time.
        while (popAnalysisFrame (*monitor, frame)) {}

        benchmark::ClobberMemory();
    }

    Bench::reportRealtimeFactor (state);
}

void tierglideEngineDefault (benchmark::State& state) { runTierglideEngine (state, 0); }
void tierglideEngineGentleMaster (benchmark::State& state) { runTierglideEngine (state, 1); }
void tierglideEngineGentleStabilize (benchmark::State& state) { runTierglideEngine (state, 2); }

BENCHMARK (tierglideEngineDefault);
BENCHMARK (tierglideEngineGentleMaster);
BENCHMARK (tierglideEngineGentleStabilize);
}
