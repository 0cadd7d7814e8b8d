/*
 * Synthesises repeatable test signals: a stereo drum loop and a mono voice-like tone. Both are
 * computed sample by sample from the rate and duration, and the loop's noise comes from a seeded
 * generator, so equal arguments give equal material. Only the tone is scaled to a requested peak.
 */
#pragma once

#include <juce_core/juce_core.h>

#include <cmath>
#include <vector>

namespace DspTest
{

/** A stereo drum loop at 120 BPM: a kick on every beat, a noise snare on beats 2 and 4 and a
    closed hat on every eighth, peaking near -3 dBFS. */
struct DrumLoop
{
    std::vector<float> left, right;
};

inline DrumLoop drumLoop (double fs, double seconds, int seed = 1)
{
    const auto n = (size_t) (fs * seconds);
    DrumLoop loop { std::vector<float> (n), std::vector<float> (n) };
    juce::Random random (seed);
    const auto beat = fs * 0.5;

    for (size_t i = 0; i < n; ++i)
    {
        const auto t = (double) i;
        const auto sinceBeat = std::fmod (t, beat) / fs;
        const auto beatIndex = (int) (t / beat);
        const auto sinceEighth = std::fmod (t, beat * 0.5) / fs;
        // The pitch falls from 110 Hz at the hit towards 50 Hz.
        const auto kick = 0.6 * std::exp (-sinceBeat * 18.0) * std::sin (juce::MathConstants<double>::twoPi * (50.0 + 60.0 * std::exp (-sinceBeat * 40.0)) * sinceBeat);
        // Drawn even where the snare is silent, so each sample uses two random numbers.
        const auto noise = random.nextFloat() * 2.0f - 1.0f;
        const auto snare = beatIndex % 2 == 1 ? 0.3 * std::exp (-sinceBeat * 25.0) * noise : 0.0;
        const auto hat = 0.08 * std::exp (-sinceEighth * 120.0) * (random.nextFloat() * 2.0f - 1.0f);
        loop.left[i] = (float) (kick + snare + hat);
        // The inverted hat and quieter snare make the channels differ.
        loop.right[i] = (float) (kick + 0.8 * snare - hat);
    }

    return loop;
}

/** A voice-like tone: a 140 Hz pulse through three formant resonances, with a slow vibrato. */
inline std::vector<float> voiceTone (double fs, double seconds, float level = 0.5f)
{
    const auto n = (size_t) (fs * seconds);
    std::vector<float> v (n);
    double phase = 0.0;
    std::array<double, 6> state {};
    const double formants[] = { 700.0, 1220.0, 2600.0 };

    for (size_t i = 0; i < n; ++i)
    {
        phase += (140.0 + 3.0 * std::sin (juce::MathConstants<double>::twoPi * 5.0 * (double) i / fs)) / fs;
        const auto pulse = phase >= 1.0 ? 1.0 : 0.0;
        // Keeping the fraction lets the pulses average the right pitch although the period is not
        // a whole number of samples.
        phase -= std::floor (phase);

        double sum = 0.0;
        for (size_t f = 0; f < 3; ++f)
        {
            const auto w = juce::MathConstants<double>::twoPi * formants[f] / fs;
            // A pole radius below 1 makes the resonances decay.
            const auto r = 0.995;
            const auto y = pulse + 2.0 * r * std::cos (w) * state[2 * f] - r * r * state[2 * f + 1];
            // The older output must be saved before the newer one is overwritten.
            state[2 * f + 1] = state[2 * f];
            state[2 * f] = y;
            sum += y * (1.0 - r);
        }

        v[i] = (float) sum;
    }

    auto peak = 0.0f;
    for (auto s : v)
        peak = std::max (peak, std::abs (s));
    // The floor avoids dividing by zero when the tone is silent.
    for (auto& s : v)
        s *= level / std::max (peak, 1e-9f);

    return v;
}

} // namespace DspTest
