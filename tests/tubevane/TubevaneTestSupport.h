#pragma once

// Shared pieces of Tubevane's DSP tests: the triode tables built once, and generated guitar and
// bass material with the measurements the tests print.

#include "effects/reamp/tubevane/ShaperTables.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <memory>
#include <numeric>
#include <random>
#include <vector>

namespace TubevaneTest
{

constexpr double twoPi = 6.283185307179586476925286766559;

/** The eight triode tables, built once for the whole test program. */
inline const Tubevane::ShaperTables& shaperTables()
{
    static const auto tables = [] {
        auto t = std::make_unique<Tubevane::ShaperTables>();
        Tubevane::buildShaperTables (*t);
        return t;
    }();

    return *tables;
}

inline std::vector<float> sine (int n, double hz, double rate, float amplitude)
{
    std::vector<float> v ((size_t) n);

    for (int i = 0; i < n; ++i)
        v[(size_t) i] = amplitude * (float) std::sin (twoPi * hz * i / rate);

    return v;
}

/** A plucked string as a DI pickup delivers it: a Karplus-Strong loop (a delay line with a
    two-point average and a slight loss) excited by a softened noise burst, so the partials are
    harmonic, the upper ones die first and the attack is bright. Its peak is `peak`. */
inline std::vector<float> pluck (double hz, double rate, double seconds, float peak, unsigned seed = 3)
{
    const auto n = (int) (seconds * rate);
    const auto length = std::max (2, (int) std::lround (rate / hz - 0.5));
    std::vector<double> line ((size_t) length);
    std::mt19937 random (seed);
    std::uniform_real_distribution<double> noise (-1.0, 1.0);
    double smooth = 0.0;

    for (auto& s : line)
    {
        smooth += (noise (random) - smooth) * 0.5;
        s = smooth;
    }

    // No DC in the string: a pickup does not deliver one.
    const auto mean = std::accumulate (line.begin(), line.end(), 0.0) / (double) line.size();

    for (auto& s : line)
        s -= mean;

    std::vector<float> out ((size_t) n);
    size_t index = 0;

    for (int i = 0; i < n; ++i)
    {
        const auto next = (index + 1) % line.size();
        out[(size_t) i] = (float) line[index];
        line[index] = 0.4985 * (line[index] + line[next]);
        index = next;
    }

    const auto largest = std::max (1.0e-9f, std::abs (*std::max_element (out.begin(), out.end(), [] (float a, float b) { return std::abs (a) < std::abs (b); })));

    for (auto& s : out)
        s *= peak / largest;

    return out;
}

/** An open E major chord strummed down over 60 ms: six plucked strings, each a little later. */
inline std::vector<float> strum (double rate, double seconds, float peak)
{
    const double strings[] = { 82.41, 123.47, 164.81, 207.65, 246.94, 329.63 };
    const auto n = (int) (seconds * rate);
    std::vector<float> mix ((size_t) n);

    for (int s = 0; s < 6; ++s)
    {
        const auto offset = (int) (0.012 * s * rate);
        const auto voice = pluck (strings[s], rate, seconds, 1.0f, 11u + (unsigned) s);

        for (int i = offset; i < n; ++i)
            mix[(size_t) i] += voice[(size_t) (i - offset)];
    }

    const auto largest = std::abs (*std::max_element (mix.begin(), mix.end(), [] (float a, float b) { return std::abs (a) < std::abs (b); }));

    for (auto& s : mix)
        s *= peak / largest;

    return mix;
}

inline double rms (const std::vector<float>& v, size_t from = 0)
{
    double sum = 0.0;

    for (size_t i = from; i < v.size(); ++i)
        sum += (double) v[i] * v[i];

    return std::sqrt (sum / (double) std::max<size_t> (1, v.size() - from));
}

inline double db (double gain) { return 20.0 * std::log10 (std::max (gain, 1.0e-12)); }

/** The amplitude of the component at hz over the samples from `from`, by correlation with a
    Hann-windowed complex tone (the window keeps neighbouring harmonics out). */
inline double amplitudeAt (const std::vector<float>& v, double hz, double rate, size_t from = 0)
{
    std::complex<double> sum;
    double weight = 0.0;
    const auto n = v.size() - from;

    for (size_t i = 0; i < n; ++i)
    {
        const auto w = 0.5 - 0.5 * std::cos (twoPi * (double) i / (double) (n - 1));
        sum += w * (double) v[from + i] * std::polar (1.0, -twoPi * hz * (double) i / rate);
        weight += w;
    }

    return 2.0 * std::abs (sum) / weight;
}

/** Total harmonic distortion of a steady tone: harmonics 2..10 against the fundamental. */
inline double thd (const std::vector<float>& v, double hz, double rate, size_t from = 0)
{
    const auto fundamental = amplitudeAt (v, hz, rate, from);
    double harmonics = 0.0;

    for (int h = 2; h <= 10 && h * hz < 0.45 * rate; ++h)
        harmonics += std::pow (amplitudeAt (v, h * hz, rate, from), 2.0);

    return std::sqrt (harmonics) / std::max (fundamental, 1.0e-12);
}

/** Energy per octave band from 62.5 Hz to 8 kHz (8 bands) in dB, by FFT of Hann-windowed frames. */
inline std::vector<double> octaveBandsDb (const std::vector<float>& v, double rate, size_t from = 0)
{
    constexpr int order = 14;
    constexpr int size = 1 << order;
    juce::dsp::FFT fft (order);
    std::vector<float> frame (2 * size);
    std::vector<double> power (size / 2 + 1);

    for (size_t start = from; start + size <= v.size(); start += size / 2)
    {
        std::fill (frame.begin(), frame.end(), 0.0f);

        for (int i = 0; i < size; ++i)
            frame[(size_t) i] = v[start + (size_t) i] * (float) (0.5 - 0.5 * std::cos (twoPi * i / (size - 1)));

        fft.performFrequencyOnlyForwardTransform (frame.data());

        for (int k = 0; k <= size / 2; ++k)
            power[(size_t) k] += (double) frame[(size_t) k] * frame[(size_t) k];
    }

    std::vector<double> bands;

    for (double low = 62.5 / std::sqrt (2.0); low < 8000.0; low *= 2.0)
    {
        double sum = 1.0e-30;

        for (int k = (int) std::ceil (low * size / rate); k < (int) (2.0 * low * size / rate) && k <= size / 2; ++k)
            sum += power[(size_t) k];

        bands.push_back (10.0 * std::log10 (sum));
    }

    return bands;
}

/** The slope of a least-squares line through band levels one octave apart, in dB per octave. */
inline double tiltDbPerOctave (const std::vector<double>& bands)
{
    const auto n = (double) bands.size();
    double sx = 0, sy = 0, sxx = 0, sxy = 0;

    for (size_t i = 0; i < bands.size(); ++i)
    {
        sx += (double) i;
        sy += bands[i];
        sxx += (double) i * i;
        sxy += (double) i * bands[i];
    }

    return (n * sxy - sx * sy) / (n * sxx - sx * sx);
}

} // namespace TubevaneTest
