#include "BenchmarkSupport.h"
#include "effects/reamp/tubevane/AmpCircuit.h"
#include "effects/reamp/tubevane/CabinetConvolver.h"
#include "effects/reamp/tubevane/FactoryCabinets.h"
#include "effects/reamp/tubevane/RigEngine.h"

#include <cmath>
#include <ctime>
#include <memory>

namespace
{
constexpr int factor = 4;
constexpr int oversampledBlock = Bench::blockSize * factor;

/** The amplifier of one topology at its other settings' defaults, on both channels at 4 x 48 kHz:
    one iteration is one 512-sample stereo block of the host, i.e. 2048 samples per channel, run
    a channel at a time or both side by side. */
void runAmpCircuit (benchmark::State& state, bool sideBySide)
{
    const auto topology = (int) state.range (0);
    auto values = Tubevane::defaultRigSnapshot();
    values[Tubevane::Row::topology] = (float) topology;

    auto tables = std::make_unique<Tubevane::ShaperTables>();
    Tubevane::buildShaperTables (*tables);
    Tubevane::AmpCircuit circuit;
    circuit.prepare (*tables, Bench::sampleRate * factor);
    circuit.configure (values, topology, (int) values[Tubevane::Row::position]);

    // A guitar-level signal: noise at -12 dBFS, held at each input for the oversampled block.
    std::vector<float> input (2 * oversampledBlock), output (2 * oversampledBlock);
    std::mt19937 random (1);
    std::uniform_real_distribution<float> noise (-0.25f, 0.25f);

    for (auto& x : input)
        x = noise (random);

    const juce::ScopedNoDenormals noDenormals;

    for (auto _ : state)
    {
        for (int i = 0; i < oversampledBlock; ++i)
        {
            auto left = input[(size_t) i], right = input[(size_t) (oversampledBlock + i)];

            if (sideBySide)
            {
                circuit.processStereo (left, right);
            }
            else
            {
                left = circuit.processSample (left, 0);
                right = circuit.processSample (right, 1);
            }

            output[(size_t) i] = left;
            output[(size_t) (oversampledBlock + i)] = right;
        }

        benchmark::DoNotOptimize (output.data());
        benchmark::ClobberMemory();
    }

    Bench::reportRealtimeFactor (state);
    state.SetLabel (std::string (Tubevane::topologyChoices[(size_t) topology]));
}

void ampCircuit (benchmark::State& state) { runAmpCircuit (state, false); }
void ampCircuitStereo (benchmark::State& state) { runAmpCircuit (state, true); }

/** Building the eight triode tables, as every prepare does. */
void shaperTables (benchmark::State& state)
{
    auto tables = std::make_unique<Tubevane::ShaperTables>();

    for (auto _ : state)
    {
        Tubevane::buildShaperTables (*tables);
        benchmark::DoNotOptimize (tables->tables[7][4096]);
    }
}
} // namespace

BENCHMARK (ampCircuit)->DenseRange (0, 6)->ArgName ("topology");
BENCHMARK (ampCircuitStereo)->DenseRange (0, 6)->ArgName ("topology");
BENCHMARK (shaperTables)->Unit (benchmark::kMillisecond);

namespace
{
/** The cabinet alone on stereo noise: a response of the given milliseconds (decaying noise given
    at the host's rate, so nothing is resampled) at the given rate, fed in host blocks of the given
    size; one iteration is one host block. Besides the average it reports the slowest block, as
    microseconds of CPU and as the real-time factor that block alone reached. */
void cabinetConvolver (benchmark::State& state)
{
    const auto seconds = (double) state.range (0) / 1000.0;
    const auto rate = (double) state.range (1);
    const auto block = (int) state.range (2);
    const auto frames = std::max (1, (int) (seconds * rate));
    auto ir = std::make_shared<Tubevane::TV::IR>();
    ir->sampleRate = rate;
    ir->numChannels = 2;
    ir->numSamples = frames;
    std::mt19937 random (3);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);

    for (auto& channel : ir->channelSamples)
    {
        channel.resize ((size_t) frames);

        for (int i = 0; i < frames; ++i)
            channel[(size_t) i] = noise (random) * (float) std::exp (-6.0 * i / frames);
    }

    Tubevane::CabinetConvolver convolver (*ir, rate);
    std::vector<float> left (8192), right (8192);

    for (size_t i = 0; i < left.size(); ++i)
    {
        left[i] = 0.5f * noise (random);
        right[i] = 0.5f * noise (random);
    }

    const juce::ScopedNoDenormals noDenormals;
    auto offset = 0;
    const auto runBlock = [&] {
        if (offset + block > (int) left.size())
            offset = 0;

        for (int i = offset; i < offset + block; ++i)
        {
            float l, r;
            convolver.processSample (left[(size_t) i], right[(size_t) i], l, r);
            benchmark::DoNotOptimize (l);
            benchmark::DoNotOptimize (r);
        }

        offset += block;
    };

    // Two seconds first, so that every part of the response is in play and warm.
    for (auto done = 0; done < (int) (2.0 * rate); done += block)
        runBlock();

    for (auto _ : state)
        runBlock();

    Bench::reportRealtimeFactor (state, block, rate);

    // The slowest block, on the thread's own CPU clock (its reading costs about a microsecond).
    // Three passes over the same 2^19 samples, a multiple of every period the convolver works in:
    // block i costs the least it took in any pass, so that a spike the machine's other work caused
    // in one pass does not count, while one the convolver causes recurs in every pass.
    const auto threadSeconds = [] {
        timespec t {};
        clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
        return (double) t.tv_sec + 1.0e-9 * (double) t.tv_nsec;
    };
    std::vector<double> cost ((size_t) ((1 << 19) / block), 1.0e9);

    for (int pass = 0; pass < 3; ++pass)
    {
        for (auto& c : cost)
        {
            const auto start = threadSeconds();
            runBlock();
            c = std::min (c, threadSeconds() - start);
        }
    }

    const auto slowest = *std::max_element (cost.begin(), cost.end());
    state.counters["worstBlockUs"] = slowest * 1.0e6;
    state.counters["worstRealtime"] = (double) block / rate / std::max (slowest, 1.0e-12);
    state.SetLabel (std::to_string (convolver.getNumPartitions()) + " partitions");
}
} // namespace

// Every length at every rate in blocks of 512; then the longest response in blocks from 1 to 8192.
BENCHMARK (cabinetConvolver)
    ->ArgsProduct ({ { 1, 200, 2000 }, { 44100, 48000, 96000, 192000 }, { 512 } })
    ->ArgsProduct ({ { 2000 }, { 48000, 192000 }, { 1, 32, 8192 } })
    ->ArgNames ({ "ms", "rate", "block" });

namespace
{
/** The whole rig at its defaults with the default cabinet ("Petrol singing lead") at 48 kHz on
    stereo noise, in the processor's 32-sample chunks; the argument is the "live" oversampling
    choice (1 = 2x, 2 = 4x). One iteration is one 512-sample block. */
void rigEngine (benchmark::State& state)
{
    auto values = Tubevane::defaultRigSnapshot();
    values[Tubevane::Row::live] = (float) state.range (0);

    juce::String error;
    const auto ir = Tubevane::TV::decodeIr (Tubevane::FactoryCabinets::wavFile (4), "Petrol singing lead.wav", error);
    Tubevane::CabinetConvolver convolver (*ir, Bench::sampleRate);
    auto engine = std::make_unique<Tubevane::RigEngine>();
    engine->prepare (Bench::sampleRate, values);

    Bench::StereoBlock block (0.25f);
    std::array<std::atomic<float>, 4> meters {};
    const juce::ScopedNoDenormals noDenormals;

    for (auto _ : state)
    {
        auto* const* channels = block.refresh();

        for (int offset = 0; offset < Bench::blockSize; offset += Tubevane::RigEngine::maxChunk)
        {
            float* chunk[2] { channels[0] + offset, channels[1] + offset };
            Tubevane::ChunkContext context;
            context.channels = chunk;
            context.numChannels = 2;
            context.numSamples = Tubevane::RigEngine::maxChunk;
            context.snapshot = &values;
            context.newConvolver = &convolver;
            context.meters = meters.data();
            engine->processChunk (context);
        }

        benchmark::DoNotOptimize (channels[0]);
        benchmark::ClobberMemory();
    }

    Bench::reportRealtimeFactor (state);
    state.SetLabel (std::string (Tubevane::oversamplingChoices[(size_t) state.range (0)]) + ", latency "
                    + std::to_string (engine->maxLatency()));
}
} // namespace

BENCHMARK (rigEngine)->Arg (1)->Arg (2)->ArgName ("live");
