#pragma once

#include "effects/equalisation/clearweave/UnmaskEngine.h"

#include "frame/dsp/Fft.h"
#include "Spectra.h"

#include <juce_core/juce_core.h>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

namespace ClearweaveTest
{

using Clearweave::ParameterSnapshot;
using Clearweave::UnmaskEngine;
constexpr double twoPi = juce::MathConstants<double>::twoPi;
constexpr int latency = UnmaskEngine::latencySamples;

using Signal = std::vector<float>;

struct Stereo
{
    Signal left, right;
    size_t size() const noexcept { return left.size(); }
};

/** The parameter defaults in layout order, for a test to change. */
inline ParameterSnapshot defaults() { return Frame::defaultSnapshot (Clearweave::parameterTable); }

/** Settings that cut as hard as the engine allows: 12 dB ceiling, full amount. */
inline ParameterSnapshot hardCut (float selectivity = 100.0f)
{
    auto s = defaults();
    s[Clearweave::maxReductionDbIndex] = 12.0f;
    s[Clearweave::amountIndex] = 100.0f;
    s[Clearweave::selectivityIndex] = selectivity;
    return s;
}

inline Signal noise (size_t n, int seed, float amplitude = 0.25f)
{
    juce::Random random (seed);
    Signal x (n);
    for (auto& v : x)
        v = amplitude * (random.nextFloat() * 2.0f - 1.0f);
    return x;
}

inline Signal sine (size_t n, double hz, float amplitude, double fs = 48000.0)
{
    Signal x (n);
    for (size_t i = 0; i < n; ++i)
        x[i] = amplitude * (float) std::sin (twoPi * hz * (double) i / fs);
    return x;
}

/** A voice-like key: a 180 Hz glottal tone with slow vibrato and a formant-shaped harmonic series. */
inline Signal voiceLike (size_t n, double fs = 48000.0)
{
    Signal x (n);
    double phase = 0.0;
    for (size_t i = 0; i < n; ++i)
    {
        const auto t = (double) i / fs;
        phase += twoPi * 180.0 * (1.0 + 0.01 * std::sin (twoPi * 5.0 * t)) / fs;
        double v = 0.0;
        for (int h = 1; h <= 24; ++h)
        {
            const auto f = 180.0 * h;
            const auto formant = std::exp (-std::pow ((f - 700.0) / 400.0, 2.0)) + 0.6 * std::exp (-std::pow ((f - 2400.0) / 600.0, 2.0));
            v += (0.15 + formant) / h * std::sin (phase * h);
        }
        x[i] = (float) (0.25 * v);
    }
    return x;
}

/** An engine with its bus, run in blocks the way the processor runs it. */
struct Rig
{
    std::unique_ptr<UnmaskEngine> engine = std::make_unique<UnmaskEngine>();
    std::unique_ptr<Clearweave::UnmaskBus> bus = std::make_unique<Clearweave::UnmaskBus>();
    ParameterSnapshot settings = defaults();
    std::function<void()> afterEachBlock; // called after every block run, if set

    explicit Rig (ParameterSnapshot s = defaults(), double fs = 48000.0) : settings (s) { engine->prepare (fs, settings); }

    /** Processes Main (1 or 2 channels, in place) with an optional key of 0..2 channels. */
    void run (std::vector<Signal*> main, std::vector<const Signal*> key = {}, int blockSize = 512, bool hostBypassed = false)
    {
        const auto n = (int) main[0]->size();
        for (int start = 0; start < n; start += blockSize)
        {
            const auto count = std::min (blockSize, n - start);
            float* mainPointers[2] {};
            const float* keyPointers[2] {};
            for (size_t c = 0; c < main.size(); ++c)
                mainPointers[c] = main[c]->data() + start;
            for (size_t c = 0; c < key.size(); ++c)
                keyPointers[c] = key[c]->data() + start;

            Clearweave::UnmaskBlock block;
            block.main = mainPointers;
            block.mainChannels = (int) main.size();
            block.key = key.empty() ? nullptr : keyPointers;
            block.keyChannels = (int) key.size();
            block.numSamples = count;
            block.hostBypassed = hostBypassed;
            engine->process (block, settings, *bus);

            if (afterEachBlock != nullptr)
                afterEachBlock();
        }
    }

    Stereo runStereo (Stereo main, const Stereo* key = nullptr, int blockSize = 512)
    {
        if (key != nullptr)
            run ({ &main.left, &main.right }, { &key->left, &key->right }, blockSize);
        else
            run ({ &main.left, &main.right }, {}, blockSize);
        return main;
    }
};

/** The average power of a signal per FFT bin over [from, from + count), Hann-windowed 4096-point frames. */
inline std::vector<double> averageSpectrum (const Signal& x, size_t from, size_t count) { return TestSignals::averageSpectrum (x, from, count, 12); }

/** The level in dB of the summed power between two frequencies. */
inline double bandDb (const std::vector<double>& spectrum, double lowHz, double highHz, double fs = 48000.0)
{
    const auto binHz = fs / (double) ((spectrum.size() - 1) * 2);
    double sum = 1e-30;
    for (size_t k = 0; k < spectrum.size(); ++k)
        if ((double) k * binHz >= lowHz && (double) k * binHz < highHz)
            sum += spectrum[k];
    return 10.0 * std::log10 (sum);
}

inline Signal mid (const Stereo& s)
{
    Signal m (s.size());
    for (size_t i = 0; i < s.size(); ++i)
        m[i] = 0.5f * (s.left[i] + s.right[i]);
    return m;
}

inline Signal side (const Stereo& s)
{
    Signal m (s.size());
    for (size_t i = 0; i < s.size(); ++i)
        m[i] = 0.5f * (s.left[i] - s.right[i]);
    return m;
}

} // namespace ClearweaveTest
