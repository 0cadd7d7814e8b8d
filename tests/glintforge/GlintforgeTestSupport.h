#pragma once

#include "effects/saturation/glintforge/ExciterEngine.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace GlintforgeTest
{

constexpr double rate = 48000.0;
constexpr int latency = 61;

/** The defaults (the "Neutral" preset): both sections enabled at amount 0. */
inline Glintforge::ExciterSettings neutral() { return {}; }

/** Settings with both sections audible: amount and drive per section. */
inline Glintforge::ExciterSettings excited (float bottomAmount = 50.0f, float airAmount = 50.0f, float drive = 12.0f)
{
    Glintforge::ExciterSettings s;
    s.sections[Glintforge::bottom].amount = bottomAmount;
    s.sections[Glintforge::bottom].drive = drive;
    s.sections[Glintforge::air].amount = airAmount;
    s.sections[Glintforge::air].drive = drive;
    return s;
}

inline std::vector<float> sine (int n, double hz, float amplitude, double sampleRate = rate)
{
    std::vector<float> v ((size_t) n);
    for (int i = 0; i < n; ++i)
        v[(size_t) i] = amplitude * (float) std::sin (juce::MathConstants<double>::twoPi * hz * i / sampleRate);
    return v;
}

inline std::vector<float> noise (int n, float amplitude, unsigned seed = 1)
{
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> d (-amplitude, amplitude);
    std::vector<float> v ((size_t) n);
    for (auto& x : v)
        x = d (random);
    return v;
}

inline std::vector<float> delayed (const std::vector<float>& x, int samples)
{
    std::vector<float> y (x.size(), 0.0f);
    for (size_t i = (size_t) samples; i < x.size(); ++i)
        y[i] = x[i - (size_t) samples];
    return y;
}

inline float maxDifference (const std::vector<float>& a, const std::vector<float>& b, size_t from = 0)
{
    float m = 0.0f;
    for (size_t i = from; i < std::min (a.size(), b.size()); ++i)
        m = std::max (m, std::abs (a[i] - b[i]));
    return m;
}

inline double rms (const std::vector<float>& x, size_t from = 0, size_t to = 0)
{
    to = to == 0 ? x.size() : to;
    double sum = 0.0;
    for (size_t i = from; i < to; ++i)
        sum += (double) x[i] * x[i];
    return std::sqrt (sum / (double) std::max<size_t> (1, to - from));
}

inline double decibels (double gain) { return 20.0 * std::log10 (std::max (gain, 1.0e-12)); }

/** An engine with its bus; runs stereo or mono signals in host-sized blocks and keeps the frames
    it published while its editor flag was set. */
struct Rig
{
    Glintforge::ExciterEngine engine;
    std::unique_ptr<Glintforge::ExciterBus> bus = std::make_unique<Glintforge::ExciterBus>();

    explicit Rig (double sampleRate = rate) { engine.prepare (sampleRate); }

    void run (std::vector<float>& left, std::vector<float>* right, const Glintforge::ExciterSettings& s, int blockSize = 512)
    {
        const juce::ScopedNoDenormals noDenormals; // as the processor runs it

        for (size_t start = 0; start < left.size(); start += (size_t) blockSize)
        {
            const auto n = (int) std::min ((size_t) blockSize, left.size() - start);
            float* channels[] = { left.data() + start, right != nullptr ? right->data() + start : nullptr };
            engine.process (channels, right != nullptr ? 2 : 1, n, s, *bus);
        }
    }

    /** Runs the signal on both channels and returns the left output. */
    std::vector<float> runStereo (std::vector<float> left, const Glintforge::ExciterSettings& s, int blockSize = 512)
    {
        auto right = left;
        run (left, &right, s, blockSize);
        return left;
    }

    /** Every frame waiting in the bus. */
    std::vector<Glintforge::ExciterBus::ExciterFrame> frames()
    {
        std::vector<Glintforge::ExciterBus::ExciterFrame> all;
        bus->frames.drain ([&] (const auto& f) { all.push_back (f); });
        return all;
    }
};

/** Magnitudes of bins 0 .. n/2 of x[from .. from + n) with a rectangular window (for tones on bins). */
inline std::vector<float> binMagnitudes (const std::vector<float>& x, size_t from, int order)
{
    const auto n = 1 << order;
    juce::dsp::FFT fft (order);
    std::vector<float> buffer ((size_t) (2 * n), 0.0f);
    std::copy (x.begin() + (long) from, x.begin() + (long) from + n, buffer.begin());
    fft.performFrequencyOnlyForwardTransform (buffer.data(), true);
    buffer.resize ((size_t) (n / 2 + 1));
    return buffer;
}

} // namespace GlintforgeTest
