#include "BenchmarkSupport.h"
#include "effects/equalisation/overtonic/HarmonicEngine.h"
#include "effects/equalisation/overtonic/Processor.h"

#include <cmath>
#include <random>
#include <memory>

namespace
{
/** One second of a tone that loops without a seam, played in host blocks on both channels:
    a 110 Hz vowel-like tone (12 harmonics at -16 dBFS each), or a 220 Hz sung note with a 5 Hz
    vibrato of 30 cents, a breath of noise and a second harmonic 15 dB over its fundamental (a weak
    fundamental, on which the tracker also looks at twice and three times its first dip). */
struct ToneSource
{
    enum Kind { steadyVowel, weakFundamental };

    explicit ToneSource (Kind kind = steadyVowel)
    {
        constexpr auto twoPi = 2.0 * 3.141592653589793;
        std::mt19937 random (3);
        std::normal_distribution<double> breath (0.0, 0.002);
        const double weak[] = { 0.03, 0.17, 0.03, 0.05, 0.02, 0.015, 0.01, 0.01 };

        for (size_t n = 0; n < tone.size(); ++n)
        {
            const auto t = (double) n / Bench::sampleRate;
            double y = 0.0;

            if (kind == steadyVowel)
            {
                for (int k = 1; k <= 12; ++k)
                    y += 0.16 / std::sqrt ((double) k) * std::sin (twoPi * 110.0 * k * t);
            }
            else
            {
                // The vibrato moves the phase by whole cycles over the second, so the loop has no seam.
                const auto depth = std::pow (2.0, 30.0 / 1200.0) - 1.0;
                const auto phase = twoPi * 220.0 * t - 220.0 * depth / 5.0 * std::cos (twoPi * 5.0 * t);

                for (int k = 1; k <= 8; ++k)
                    y += weak[k - 1] * std::sin (k * phase);

                y += breath (random);
            }

            tone[n] = (float) y;
        }
    }

    float* const* next()
    {
        for (int i = 0; i < Bench::blockSize; ++i)
            left[(size_t) i] = right[(size_t) i] = tone[(position + (size_t) i) % tone.size()];

        position = (position + (size_t) Bench::blockSize) % tone.size();
        return pointers;
    }

    std::vector<float> tone = std::vector<float> ((size_t) Bench::sampleRate);
    std::vector<float> left = std::vector<float> (Bench::blockSize), right = std::vector<float> (Bench::blockSize);
    float* pointers[2] { left.data(), right.data() };
    size_t position = 0;
};

void runEngine (benchmark::State& state, const Overtonic::HarmonicSettings& settings, bool tone,
                ToneSource::Kind kind = ToneSource::steadyVowel)
{
    auto engine = std::make_unique<Overtonic::HarmonicEngine>();
    auto display = std::make_unique<Overtonic::HarmonicDisplayState>();
    engine->prepare (Bench::sampleRate);
    ToneSource source (kind);
    Bench::StereoBlock noise;
    const juce::ScopedNoDenormals noDenormals; // as the processor runs it

    const auto process = [&] {
        Overtonic::HarmonicBlock block;
        block.main = tone ? source.next() : noise.refresh();
        block.numMain = 2;
        block.numSamples = Bench::blockSize;
        engine->process (block, settings, *display);
    };

    // A second in, the fundamental is locked and every fade has settled.
    for (int i = 0; i < 100; ++i)
        process();

    if (tone && engine->lockedHz() <= 0.0)
        state.SkipWithError ("the tone was not tracked");

    for (auto _ : state)
    {
        process();
        benchmark::ClobberMemory();
    }

    Bench::reportRealtimeFactor (state);
}

/** Every band boosted or cut, with its dynamics on and reducing. */
Overtonic::HarmonicSettings allBandsDynamic()
{
    Overtonic::HarmonicSettings settings;

    for (size_t band = 0; band < settings.bands.size(); ++band)
    {
        auto& b = settings.bands[band];
        b.gainDb = band % 2 == 0 ? 4.0 : -3.0;
        b.q = 2.0;
        b.dynamics = true;
        b.thresholdDb = -40.0;
        b.ratio = 3.0;
    }

    return settings;
}

void overtonicEngineDefaultsOnNoise (benchmark::State& state) { runEngine (state, {}, false); }
void overtonicEngineTrackedTone (benchmark::State& state) { runEngine (state, {}, true); }
void overtonicEngineTrackedToneAllBandsDynamic (benchmark::State& state) { runEngine (state, allBandsDynamic(), true); }
void overtonicEngineTrackedWeakFundamental (benchmark::State& state) { runEngine (state, {}, true, ToneSource::weakFundamental); }

/** The whole processor at its defaults on the tracked tone: snapshot, settings, engine, publishing. */
void overtonicProcessorTrackedTone (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    auto processor = std::make_unique<Overtonic::OvertonicProcessor>();
    processor->prepareToPlay (Bench::sampleRate, Bench::blockSize);
    ToneSource source;
    juce::MidiBuffer midi;

    for (auto _ : state)
    {
        juce::AudioBuffer<float> buffer (source.next(), 2, Bench::blockSize);
        processor->processBlock (buffer, midi);
        benchmark::ClobberMemory();
    }

    Bench::reportRealtimeFactor (state);
}

BENCHMARK (overtonicEngineDefaultsOnNoise);
BENCHMARK (overtonicEngineTrackedTone);
BENCHMARK (overtonicEngineTrackedToneAllBandsDynamic);
BENCHMARK (overtonicEngineTrackedWeakFundamental);
BENCHMARK (overtonicProcessorTrackedTone);
}
