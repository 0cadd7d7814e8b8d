#pragma once

// Generated test signals and the plain measurements the tests take of them.

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace TestSignals
{

/** Uniform noise in -amplitude .. amplitude from a seeded std::mt19937. */
inline std::vector<float> uniformNoise (size_t count, float amplitude, unsigned seed = 1)
{
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> d (-amplitude, amplitude);
    std::vector<float> v (count);
    for (auto& x : v)
        x = d (random);
    return v;
}

/** Uniform noise in -level .. level from a seeded juce::Random. */
inline std::vector<float> randomNoise (size_t count, int seed, float level = 1.0f)
{
    juce::Random random (seed);
    std::vector<float> v (count);
    for (auto& s : v)
        s = level * (random.nextFloat() * 2.0f - 1.0f);
    return v;
}

/** Stereo (or any width) uniform noise from a seeded std::mt19937, channel after channel. */
inline juce::AudioBuffer<float> uniformNoiseBuffer (int channels, int count, float amplitude = 0.5f, unsigned seed = 3)
{
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> d (-amplitude, amplitude);
    juce::AudioBuffer<float> b (channels, count);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < count; ++i)
            b.setSample (c, i, d (random));
    return b;
}

/** A buffer of generated material: material (channel, n) gives a channel's sample n. */
template <typename Material>
juce::AudioBuffer<float> generated (int channels, int count, Material&& material)
{
    juce::AudioBuffer<float> b (channels, count);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < count; ++i)
            b.setSample (c, i, (float) material (c, i));
    return b;
}

/** Puts an infinity or a NaN into every fifth sample, channel after channel. */
inline void sprinkleNonFinite (juce::AudioBuffer<float>& b)
{
    for (int i = 0; i < b.getNumSamples(); i += 5)
        b.setSample (i % b.getNumChannels(), i, i % 3 == 0 ? std::numeric_limits<float>::infinity() : std::numeric_limits<float>::quiet_NaN());
}

/** True when every sample of b is finite. */
inline bool allFinite (const juce::AudioBuffer<float>& b)
{
    for (int c = 0; c < b.getNumChannels(); ++c)
        for (int i = 0; i < b.getNumSamples(); ++i)
            if (! std::isfinite (b.getSample (c, i)))
                return false;
    return true;
}

/** A sine from phase 0. */
inline std::vector<float> sine (size_t count, double hz, float amplitude, double sampleRate)
{
    std::vector<float> v (count);
    for (size_t i = 0; i < count; ++i)
        v[i] = amplitude * (float) std::sin (juce::MathConstants<double>::twoPi * hz * (double) i / sampleRate);
    return v;
}

/** x delayed by a whole number of samples, zeros first, same length. */
inline std::vector<float> delayed (const std::vector<float>& x, int samples)
{
    std::vector<float> y (x.size(), 0.0f);
    for (size_t i = (size_t) samples; i < x.size(); ++i)
        y[i] = x[i - (size_t) samples];
    return y;
}

/** Largest absolute difference between a and b from sample `from` on. */
inline float maxDifference (const std::vector<float>& a, const std::vector<float>& b, size_t from = 0)
{
    float m = 0.0f;
    for (size_t i = from; i < std::min (a.size(), b.size()); ++i)
        m = std::max (m, std::abs (a[i] - b[i]));
    return m;
}

/** Largest magnitude of x over [from, to) (to 0: the end). */
inline float peak (const std::vector<float>& x, size_t from = 0, size_t to = 0)
{
    to = to == 0 ? x.size() : to;
    float m = 0.0f;
    for (size_t i = from; i < to; ++i)
        m = std::max (m, std::abs (x[i]));
    return m;
}

/** RMS of x over [from, to) (to 0: the end). */
inline double rms (const std::vector<float>& x, size_t from = 0, size_t to = 0)
{
    to = to == 0 ? x.size() : to;
    double sum = 0.0;
    for (size_t i = from; i < to; ++i)
        sum += (double) x[i] * x[i];
    return std::sqrt (sum / (double) std::max<size_t> (1, to - from));
}

inline double decibels (double gain) { return 20.0 * std::log10 (std::max (gain, 1.0e-12)); }

/** Magnitudes of the bins 0 .. n/2 of x[from .. from + n) (n = 2^order), rectangular window:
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

/** Largest difference between out and in delayed by latency samples, from sample `from` on. */
inline float nullResidue (const juce::AudioBuffer<float>& out, const juce::AudioBuffer<float>& in, int latency, int from = 0)
{
    float m = 0.0f;
    for (int c = 0; c < out.getNumChannels(); ++c)
        for (int i = from; i < out.getNumSamples(); ++i)
            m = std::max (m, std::abs (out.getSample (c, i) - (i >= latency ? in.getSample (c, i - latency) : 0.0f)));
    return m;
}

/** A layout of one main input and one main output bus. */
inline juce::AudioProcessor::BusesLayout busesLayout (const juce::AudioChannelSet& in, const juce::AudioChannelSet& out)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (in);
    layout.outputBuses.add (out);
    return layout;
}

} // namespace TestSignals
