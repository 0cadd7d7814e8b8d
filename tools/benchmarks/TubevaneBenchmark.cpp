#include "BenchmarkSupport.h"
#include "effects/reamp/tubevane/AmpCircuit.h"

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
