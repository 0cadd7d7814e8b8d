#pragma once

// Generated instrument-like test material and the measurements the time-based effects' tests
// take from their output (pitch by zero crossings, delay by cross-correlation, gain curves).

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <utility>
#include <vector>

namespace TestMaterial
{

inline constexpr double twoPi = 2.0 * std::numbers::pi;

/** A strummed open E major chord: six plucked strings (E2 B2 E3 G#3 B3 E4) 12 ms apart, each
    twelve slightly inharmonic, decaying partials with a soft attack, struck again every
    strumSeconds and peaking near -6 dBFS. */
inline std::vector<float> guitarChord (double fs, double seconds, double strumSeconds = 2.0)
{
    const auto n = (size_t) (fs * seconds);
    std::vector<float> out (n, 0.0f);
    const std::array<double, 6> strings { 82.41, 123.47, 164.81, 207.65, 246.94, 329.63 };

    for (size_t s = 0; s < strings.size(); ++s)
    {
        for (double strum = 0.0; strum < seconds; strum += strumSeconds)
        {
            const auto onset = (size_t) ((strum + 0.012 * (double) s) * fs);

            for (int h = 1; h <= 12; ++h)
            {
                const auto hz = strings[s] * h * std::sqrt (1.0 + 0.0004 * h * h);

                if (hz > 0.45 * fs)
                    break;

                const auto amplitude = 0.09 / std::pow ((double) h, 1.1) * (1.0 + 0.3 * std::sin (1.7 * h + (double) s));
                const auto decay = 0.6 + 0.35 * h;
                const auto phase0 = 0.37 * h * (double) (s + 1);
                const auto last = std::min (n, onset + (size_t) (strumSeconds * fs));

                for (auto i = onset; i < last; ++i)
                {
                    const auto t = (double) (i - onset) / fs;
                    const auto attack = std::min (1.0, t / 0.002);
                    out[i] += (float) (amplitude * attack * std::exp (-decay * t) * std::sin (twoPi * hz * t + phase0));
                }
            }
        }
    }

    auto peak = 0.0f;
    for (auto v : out)
        peak = std::max (peak, std::abs (v));
    for (auto& v : out)
        v *= 0.5f / std::max (peak, 1.0e-9f);

    return out;
}

/** A steady voice-like tone: glottal pulses at f0 (no vibrato, so pitch measurements see only
    what an effect adds) through formant resonances at 700, 1220 and 2600 Hz, peaking at level. */
inline std::vector<float> voiceTone (double fs, double seconds, double f0 = 150.0, float level = 0.5f)
{
    const auto n = (size_t) (fs * seconds);
    std::vector<float> v (n);
    std::array<double, 6> state {};
    const std::array<double, 3> formants { 700.0, 1220.0, 2600.0 };
    const std::array<double, 3> gains { 1.0, 0.6, 0.25 };
    double phase = 0.0;

    for (size_t i = 0; i < n; ++i)
    {
        phase += f0 / fs;
        // A smooth glottal pulse: a raised cosine over the first 40 % of each period.
        const auto p = phase - std::floor (phase);
        const auto pulse = p < 0.4 ? 0.5 - 0.5 * std::cos (twoPi * p / 0.4) : 0.0;
        double sum = 0.0;

        for (size_t f = 0; f < formants.size(); ++f)
        {
            const auto w = twoPi * formants[f] / fs;
            const auto r = 0.992;
            const auto y = pulse + 2.0 * r * std::cos (w) * state[2 * f] - r * r * state[2 * f + 1];
            state[2 * f + 1] = state[2 * f];
            state[2 * f] = y;
            sum += gains[f] * y * (1.0 - r);
        }

        v[i] = (float) sum;
    }

    // Without the first period's onset and its DC: the resonators then run steadily.
    double mean = 0.0;
    for (auto s : v)
        mean += s;
    mean /= (double) std::max<size_t> (n, 1);

    auto peak = 0.0f;
    for (auto& s : v)
    {
        s -= (float) mean;
        peak = std::max (peak, std::abs (s));
    }
    for (auto& s : v)
        s *= level / std::max (peak, 1.0e-9f);

    return v;
}

inline std::vector<float> sine (double fs, double seconds, double hz, float level)
{
    std::vector<float> v ((size_t) (fs * seconds));
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = level * (float) std::sin (twoPi * hz * (double) i / fs);
    return v;
}

/** Frequency over time from upward zero crossings (linearly interpolated): one point per
    `periods` periods, at the middle of its span. */
inline std::vector<std::pair<double, double>> zeroCrossingFrequency (const std::vector<float>& x, double fs, int periods,
                                                                      size_t from = 0)
{
    std::vector<double> crossings;

    for (size_t i = std::max<size_t> (from, 1); i < x.size(); ++i)
        if (x[i - 1] < 0.0f && x[i] >= 0.0f)
            crossings.push_back ((double) (i - 1) + (double) x[i - 1] / (double) (x[i - 1] - x[i]));

    std::vector<std::pair<double, double>> points;

    for (size_t k = 0; k + (size_t) periods < crossings.size(); k += (size_t) periods)
    {
        const auto span = crossings[k + (size_t) periods] - crossings[k];
        points.push_back ({ 0.5 * (crossings[k] + crossings[k + (size_t) periods]) / fs, periods * fs / span });
    }

    return points;
}

inline double cents (double hz, double reference) { return 1200.0 * std::log2 (hz / reference); }

/** The lag (samples, refined by a parabola through the peak) at which y best matches x delayed,
    searched over minLag .. maxLag in the window start .. start + length of y. */
inline double correlationLag (const std::vector<float>& x, const std::vector<float>& y, size_t start, size_t length,
                              int minLag, int maxLag)
{
    std::vector<double> values;

    for (int lag = minLag; lag <= maxLag; ++lag)
    {
        double sxy = 0.0, sxx = 0.0;

        for (size_t i = start; i < start + length; ++i)
        {
            const auto xi = (double) x[i - (size_t) lag];
            sxy += xi * (double) y[i];
            sxx += xi * xi;
        }

        values.push_back (sxy / std::sqrt (std::max (sxx, 1.0e-30)));
    }

    const auto best = (size_t) (std::max_element (values.begin(), values.end()) - values.begin());

    if (best == 0 || best + 1 == values.size())
        return (double) minLag + (double) best;

    const auto a = values[best - 1], b = values[best], c = values[best + 1];
    const auto denominator = a - 2.0 * b + c;
    return (double) minLag + (double) best + (denominator != 0.0 ? 0.5 * (a - c) / denominator : 0.0);
}

/** The correlation coefficient of two signals over a range. */
inline double correlation (const std::vector<float>& a, const std::vector<float>& b, size_t start = 0, size_t end = SIZE_MAX)
{
    end = std::min ({ end, a.size(), b.size() });
    double ab = 0.0, aa = 0.0, bb = 0.0;

    for (auto i = start; i < end; ++i)
    {
        ab += (double) a[i] * b[i];
        aa += (double) a[i] * a[i];
        bb += (double) b[i] * b[i];
    }

    return aa * bb > 0.0 ? ab / std::sqrt (aa * bb) : 0.0;
}

/** The least-squares gain of y against x over windows of `window` samples: y ~ g x. */
inline std::vector<double> gainCurve (const std::vector<float>& x, const std::vector<float>& y, size_t window)
{
    std::vector<double> gains;

    for (size_t start = 0; start + window <= std::min (x.size(), y.size()); start += window)
    {
        double xy = 0.0, xx = 0.0;

        for (auto i = start; i < start + window; ++i)
        {
            xy += (double) x[i] * y[i];
            xx += (double) x[i] * x[i];
        }

        gains.push_back (xx > 1.0e-12 ? xy / xx : 1.0);
    }

    return gains;
}

/** The number of cycles of a curve around its mean (upward mean crossings) per second of
    curve, given the curve's points per second. */
inline double cyclesPerSecond (const std::vector<double>& curve, double pointsPerSecond)
{
    if (curve.size() < 3)
        return 0.0;

    double mean = 0.0;
    for (auto v : curve)
        mean += v;
    mean /= (double) curve.size();

    std::vector<double> crossings;
    for (size_t i = 1; i < curve.size(); ++i)
        if (curve[i - 1] < mean && curve[i] >= mean)
            crossings.push_back ((double) (i - 1) + (mean - curve[i - 1]) / (curve[i] - curve[i - 1]));

    if (crossings.size() < 2)
        return 0.0;

    return (double) (crossings.size() - 1) * pointsPerSecond / (crossings.back() - crossings.front());
}

} // namespace TestMaterial
