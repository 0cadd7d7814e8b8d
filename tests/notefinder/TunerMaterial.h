#pragma once

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace NotefinderTest
{

constexpr double twoPi = juce::MathConstants<double>::twoPi;

enum class Tone
{
    sine,
    sawtooth,
    plucked
};

inline const char* toneName (Tone t)
{
    return t == Tone::sine ? "sine" : t == Tone::sawtooth ? "sawtooth" : "plucked";
}

/** How a generated note sounds beyond its tone. */
struct Expression
{
    double vibratoCents = 0.0;   // depth of a sinusoidal vibrato, either way
    double vibratoHz = 5.0;
    double noiseDb = -200.0;     // white noise relative to the note's first peak
    double inharmonicity = 0.0;  // string stiffness B: partial n sits at n f0 sqrt (1 + B n²)
    double pluckPosition = 0.18; // share of the string length from the bridge
    double seed = 1;
};

/** The frequency a note has at time t (vibrato included). */
inline double noteHzAt (double hz, const Expression& e, double t)
{
    return hz * std::pow (2.0, e.vibratoCents / 1200.0 * std::sin (twoPi * e.vibratoHz * t));
}

/** A note of the tone at hz after `silence` seconds of silence, `seconds` long, peaking near
    `level`. The plucked tone is a string-like decaying series of partials (the fundamental
    rings for seconds, the highest partials for tens of milliseconds) with a short noisy attack;
    sawtooths are band-limited to the Nyquist frequency. */
inline std::vector<float> note (Tone tone, double hz, double fs, double silence, double seconds, double level = 0.5,
                                const Expression& e = {})
{
    const auto start = (size_t) (silence * fs);
    std::vector<float> out (start + (size_t) (seconds * fs), 0.0f);
    // Partials up to 5 kHz, at most 48: what a tracker that low-passes at 2.5 kHz can hear.
    const auto partials = tone == Tone::sine ? 1 : std::clamp ((int) std::floor (std::min (0.45 * fs, 5000.0) / hz), 1, 48);

    std::vector<double> amplitude ((size_t) partials), decay ((size_t) partials), ratio ((size_t) partials), phase ((size_t) partials, 0.0);
    double total = 0.0;

    for (int n = 1; n <= partials; ++n)
    {
        auto& a = amplitude[(size_t) n - 1];

        if (tone == Tone::sine)
            a = 1.0;
        else if (tone == Tone::sawtooth)
            a = 1.0 / n;
        else
            a = std::abs (std::sin (n * juce::MathConstants<double>::pi * e.pluckPosition)) / (n * std::sqrt ((double) n));

        // The fundamental of a low string rings about 3 s, its upper partials much shorter.
        decay[(size_t) n - 1] = tone == Tone::plucked ? (0.35 + 0.12 * n * n) / std::min (1.0, 110.0 / hz + 0.5) : 0.0;
        ratio[(size_t) n - 1] = n * std::sqrt (1.0 + e.inharmonicity * n * n);
        total += a;
    }

    juce::Random random ((juce::int64) e.seed);
    const auto noiseGain = std::pow (10.0, e.noiseDb / 20.0);

    for (size_t i = start; i < out.size(); ++i)
    {
        const auto t = (double) (i - start) / fs;
        double sum = 0.0;

        for (int n = 0; n < partials; ++n)
        {
            const auto f = ratio[(size_t) n] * noteHzAt (hz, e, t);

            if (f < 0.49 * fs)
                sum += amplitude[(size_t) n] * std::exp (-t * decay[(size_t) n]) * std::sin (phase[(size_t) n]);

            phase[(size_t) n] += twoPi * f / fs;
        }

        auto y = sum / total;

        if (tone == Tone::plucked)
        {
            y *= std::min (1.0, t / 0.002);
            y += 0.3 * std::exp (-t / 0.008) * (random.nextDouble() * 2.0 - 1.0);
        }

        out[i] = (float) (level * y + noiseGain * level * (random.nextDouble() * 2.0 - 1.0));
    }

    return out;
}

} // namespace NotefinderTest
