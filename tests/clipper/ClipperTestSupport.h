#pragma once

#include "effects/saturation/clipper/ClipperEngine.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <memory>
#include <random>
#include <vector>

namespace ClipperTest
{

constexpr double rate = 48000.0;
constexpr int latency = 61;

/** The parameters' defaults: Hard, no drive, ceiling 0 dB, softness 50 %, mix 100 %, output 0 dB. */
inline Clipper::ParameterSnapshot defaults()
{
    Clipper::ParameterSnapshot s {};

    for (size_t i = 0; i < Clipper::parameterTable.size(); ++i)
        s[i] = Clipper::parameterTable[i].defaultValue;

    return s;
}

inline Clipper::ParameterSnapshot with (Clipper::ParameterSnapshot s, int index, float value)
{
    s[(size_t) index] = value;
    return s;
}

/** A built-in preset's values over the defaults. */
inline Clipper::ParameterSnapshot preset (int index)
{
    auto s = defaults();
    const auto& p = Clipper::presetTable.presets[(size_t) index];

    for (size_t i = 0; i < Clipper::presetTable.ids.size(); ++i)
        s[(size_t) Frame::findParameterIndex (Clipper::parameterTable, Clipper::presetTable.ids[i])] = p.values[i];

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

inline float peak (const std::vector<float>& x, size_t from = 0)
{
    float m = 0.0f;
    for (size_t i = from; i < x.size(); ++i)
        m = std::max (m, std::abs (x[i]));
    return m;
}

inline double rms (const std::vector<float>& x, size_t from = 0)
{
    double sum = 0.0;
    for (size_t i = from; i < x.size(); ++i)
        sum += (double) x[i] * x[i];
    return std::sqrt (sum / (double) std::max<size_t> (1, x.size() - from));
}

inline double decibels (double gain) { return 20.0 * std::log10 (std::max (gain, 1.0e-12)); }

/** An engine with its bus, run on stereo or mono signals in host-sized blocks. */
struct Rig
{
    Clipper::ClipperEngine engine;
    std::unique_ptr<Frame::AnalysisBus> bus = std::make_unique<Frame::AnalysisBus>();

    explicit Rig (const Clipper::ParameterSnapshot& s = defaults(), double sampleRate = rate)
    {
        engine.prepare (sampleRate, s);
    }

    void run (std::vector<float>& left, std::vector<float>* right, const Clipper::ParameterSnapshot& s,
              int blockSize = 512, bool hostBypass = false)
    {
        const juce::ScopedNoDenormals noDenormals; // as the processor runs it

        for (size_t start = 0; start < left.size(); start += (size_t) blockSize)
        {
            const auto n = (int) std::min ((size_t) blockSize, left.size() - start);
            float* channels[] = { left.data() + start, right != nullptr ? right->data() + start : nullptr };
            engine.process (channels, right != nullptr ? 2 : 1, n, s, *bus, hostBypass);
        }
    }

    /** Runs the signal on both channels and returns the left output. */
    std::vector<float> runStereo (std::vector<float> left, const Clipper::ParameterSnapshot& s, int blockSize = 512,
                                  bool hostBypass = false)
    {
        auto right = left;
        run (left, &right, s, blockSize, hostBypass);
        return left;
    }

    float changedPercent() const { return bus->values[0].load(); }
    float reductionDb() const { return bus->values[1].load(); }
};

/** Magnitudes of the bins 0 .. n/2 of x[from .. from + n) (n a power of two), rectangular window:
    for signals whose components all fall on bins. */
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

/** Total harmonic distortion of a steady tone on bin k, in dB: harmonics 2 .. 10 below the
    Nyquist limit against the fundamental. */
inline double thdDb (const std::vector<float>& bins, int k)
{
    double harmonics = 0.0;

    for (int h = 2; h <= 10 && h * k < (int) bins.size(); ++h)
        harmonics += (double) bins[(size_t) (h * k)] * bins[(size_t) (h * k)];

    return 10.0 * std::log10 (std::max (harmonics, 1.0e-30) / ((double) bins[(size_t) k] * bins[(size_t) k]));
}

} // namespace ClipperTest
