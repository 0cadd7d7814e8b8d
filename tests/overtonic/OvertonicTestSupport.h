#pragma once

#include "effects/equalisation/overtonic/HarmonicEngine.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <functional>
#include <memory>
#include <random>
#include <vector>

namespace OvertonicTest
{

using namespace Overtonic;

constexpr double twoPi = juce::MathConstants<double>::twoPi;

/** A generated signal and the fundamental it has at every sample (0 where it has none). */
struct Signal
{
    std::vector<float> samples;
    std::vector<double> f0;
};

inline std::vector<float> sine (double hz, double fs, double seconds, double amplitude, double phase = 0.0)
{
    std::vector<float> v ((size_t) (fs * seconds));

    for (size_t n = 0; n < v.size(); ++n)
        v[n] = (float) (amplitude * std::sin (twoPi * hz * (double) n / fs + phase));

    return v;
}

/** Harmonics of a moving fundamental, band-limited below 0.45 fs: amplitude (k) for harmonic k. */
inline Signal additive (const std::vector<double>& f0, double fs, const std::function<double (int k, size_t n)>& amplitude, int maxHarmonic = 40)
{
    Signal s;
    s.f0 = f0;
    s.samples.resize (f0.size());
    std::vector<double> phases ((size_t) maxHarmonic + 1, 0.0);

    for (size_t n = 0; n < f0.size(); ++n)
    {
        double y = 0.0;

        for (int k = 1; k <= maxHarmonic && k * f0[n] < 0.45 * fs; ++k)
        {
            y += amplitude (k, n) * std::sin (phases[(size_t) k]);
            phases[(size_t) k] = std::fmod (phases[(size_t) k] + twoPi * k * f0[n] / fs, twoPi);
        }

        s.samples[n] = (float) y;
    }

    return s;
}

/** A sung vowel: a fundamental with vibrato (rate in Hz, depth in cents), harmonics shaped by two
    formants near 700 Hz and 1200 Hz, and a breath of noise 40 dB down. */
inline Signal voice (double baseHz, double fs, double seconds, double vibratoHz = 5.5, double vibratoCents = 50.0, double level = 0.3)
{
    std::vector<double> f0 ((size_t) (fs * seconds));

    for (size_t n = 0; n < f0.size(); ++n)
        f0[n] = baseHz * std::pow (2.0, vibratoCents / 1200.0 * std::sin (twoPi * vibratoHz * (double) n / fs));

    const auto formant = [] (double hz) {
        const auto bump = [hz] (double centre, double width) { return std::exp (-0.5 * std::pow (std::log2 (hz / centre) / width, 2.0)); };
        return 0.25 + bump (700.0, 0.4) + 0.6 * bump (1200.0, 0.35);
    };

    auto s = additive (f0, fs, [&] (int k, size_t n) { return level * formant (k * f0[n]) / std::sqrt ((double) k); });
    std::mt19937 random (7);
    std::normal_distribution<float> noise (0.0f, (float) (0.01 * level));

    for (auto& x : s.samples)
        x += noise (random);

    return s;
}

/** One sung note: its pitch, its length and the two formants of its vowel. */
struct SungNote
{
    double hz, seconds, formant1Hz, formant2Hz;
};

/** A sung legato line after some digital silence: notes joined by 30 ms glides, with vibrato
    (5.2 Hz, 35 cents), cycle-to-cycle jitter (0.5 %) and shimmer (5 %), a 1/k source shaped by
    each note's two formants (a formant on the second or third harmonic leaves the fundamental
    weak, as a singer tuning a formant to it does) and a breath of noise 40 dB down. f0 is 0
    in the silence. */
inline Signal sungLine (const std::vector<SungNote>& notes, double fs, double silenceSeconds, unsigned seed, double level = 0.25)
{
    const auto glide = 0.03, attack = 0.03, release = 0.05;
    std::mt19937 random (seed);
    std::normal_distribution<double> normal (0.0, 1.0);
    std::uniform_real_distribution<double> uniform (0.0, twoPi);

    auto total = silenceSeconds;

    for (const auto& note : notes)
        total += note.seconds;

    Signal s;
    s.samples.assign ((size_t) (fs * total), 0.0f);
    s.f0.assign (s.samples.size(), 0.0);

    constexpr int harmonics = 24;
    std::array<double, harmonics + 1> offsets {};

    for (auto& o : offsets)
        o = uniform (random);

    const auto resonance = [] (double hz, double centre, double width) {
        const auto r = hz / centre;
        return 1.0 / std::sqrt ((1.0 - r * r) * (1.0 - r * r) + r * r * width * width / (centre * centre));
    };

    const auto vibratoPhase = uniform (random);
    auto phase = 0.0, jitter = 1.0, shimmer = 1.0;
    const auto first = (size_t) (fs * silenceSeconds);
    std::normal_distribution<float> breath (0.0f, (float) (0.01 * level));

    for (size_t n = first; n < s.samples.size(); ++n)
    {
        const auto t = (double) (n - first) / fs;
        size_t i = 0;
        auto start = 0.0;

        while (i + 1 < notes.size() && t >= start + notes[i].seconds)
            start += notes[i++].seconds;

        // Into each note from the one before over the glide, in pitch and in formants.
        const auto into = i > 0 ? std::min (1.0, (t - start) / glide) : 1.0;
        const auto& from = notes[i > 0 ? i - 1 : 0];
        const auto& to = notes[i];
        const auto mixLog = [into] (double a, double b) { return a * std::pow (b / a, into); };
        const auto hz = mixLog (from.hz, to.hz) * std::pow (2.0, 35.0 / 1200.0 * std::sin (twoPi * 5.2 * t + vibratoPhase)) * jitter;
        const auto f1 = mixLog (from.formant1Hz, to.formant1Hz), f2 = mixLog (from.formant2Hz, to.formant2Hz);
        const auto envelope = std::min (1.0, t / attack) * std::clamp ((total - silenceSeconds - t) / release, 0.0, 1.0);

        double y = 0.0;

        for (int k = 1; k <= harmonics && k * hz < std::min (0.45 * fs, 5000.0); ++k)
        {
            const auto shape = resonance (k * hz, f1, 50.0) + 0.4 * resonance (k * hz, f2, 100.0);
            y += shape / k * std::sin (k * twoPi * phase + offsets[(size_t) k]);
        }

        s.samples[n] = (float) (level * 0.1 * envelope * shimmer * y) + breath (random);
        s.f0[n] = hz;

        // A new cycle draws its own small deviations of period and amplitude.
        phase += hz / fs;

        if (phase >= 1.0)
        {
            phase -= 1.0;
            jitter = 1.0 + 0.005 * normal (random);
            shimmer = 1.0 + 0.05 * normal (random);
        }
    }

    return s;
}

/** A plucked, saw-like bass line: each note decays, harmonics fall as 1/k. */
inline Signal bassLine (const std::vector<std::pair<double, double>>& notes, double fs, double level = 0.4)
{
    std::vector<double> f0;
    std::vector<double> envelope;

    for (const auto& [hz, seconds] : notes)
        for (size_t n = 0; n < (size_t) (fs * seconds); ++n)
        {
            f0.push_back (hz);
            const auto t = (double) n / fs;
            envelope.push_back (std::min (1.0, t / 0.004) * std::exp (-t / 0.9));
        }

    return additive (f0, fs, [&] (int k, size_t n) { return level * envelope[n] / k; });
}

/** A band-limited sawtooth whose pitch glides exponentially from fromHz to toHz. */
inline Signal sawGlide (double fromHz, double toHz, double fs, double seconds, double level = 0.3)
{
    std::vector<double> f0 ((size_t) (fs * seconds));

    for (size_t n = 0; n < f0.size(); ++n)
        f0[n] = fromHz * std::pow (toHz / fromHz, (double) n / (double) f0.size());

    return additive (f0, fs, [level] (int k, size_t) { return level / k; });
}

inline std::vector<float> concat (std::vector<float> a, const std::vector<float>& b)
{
    a.insert (a.end(), b.begin(), b.end());
    return a;
}

/** A steady tone of harmonics 1..count of a fundamental, each at the same level. */
inline std::vector<float> harmonicTone (double hz, double fs, double seconds, int count, double level)
{
    return additive (std::vector<double> ((size_t) (fs * seconds), hz), fs, [count, level] (int k, size_t) { return k <= count ? level : 0.0; }).samples;
}

/** The Hann-windowed transform of a stretch of a signal at a frequency, so that strong
    neighbours leak nothing measurable into it. */
inline std::complex<double> transformAt (const std::vector<float>& x, double hz, double fs, size_t from = 0, size_t to = 0)
{
    to = to == 0 ? x.size() : std::min (to, x.size());
    const auto length = (double) (to - from);
    std::complex<double> sum {};

    for (size_t n = from; n < to; ++n)
    {
        const auto w = 0.5 - 0.5 * std::cos (twoPi * ((double) (n - from) + 0.5) / length);
        sum += w * (double) x[n] * std::polar (1.0, -twoPi * hz * (double) n / fs);
    }

    return sum;
}

inline std::vector<float> mix (std::vector<float> a, const std::vector<float>& b)
{
    for (size_t n = 0; n < std::min (a.size(), b.size()); ++n)
        a[n] += b[n];

    return a;
}

inline double toDb (double magnitude) { return 20.0 * std::log10 (std::max (magnitude, 1.0e-20)); }

/** The gain in dB from input to output at a frequency over a stretch. */
inline double gainAt (const std::vector<float>& in, const std::vector<float>& out, double hz, double fs, size_t from, size_t to)
{
    return toDb (std::abs (transformAt (out, hz, fs, from, to))) - toDb (std::abs (transformAt (in, hz, fs, from, to)));
}

inline double cents (double hz, double reference) { return 1200.0 * std::log2 (hz / reference); }

/** An engine prepared at a rate with its display state, run on whole signals in host-sized blocks. */
struct EngineRig
{
    explicit EngineRig (double rate = 48000.0) { engine->prepare (rate); fs = engine->sampleRate(); }

    /** Processes left (and right) in place, the tracker fed by the main channels or the given
        sidechain; afterBlock (end sample) runs after each block. */
    void run (std::vector<float>& left, std::vector<float>* right = nullptr, const std::vector<float>* sidechain = nullptr,
              int blockSize = 512, const std::function<void (size_t)>& afterBlock = {})
    {
        for (size_t start = 0; start < left.size(); start += (size_t) blockSize)
        {
            const auto length = (int) std::min ((size_t) blockSize, left.size() - start);
            float* main[2] { left.data() + start, right != nullptr ? right->data() + start : nullptr };
            const float* side[1] { sidechain != nullptr ? sidechain->data() + start : nullptr };
            HarmonicBlock block;
            block.main = main;
            block.numMain = right != nullptr ? 2 : 1;
            block.sidechain = side;
            block.numSidechain = sidechain != nullptr ? 1 : 0;
            block.numSamples = length;
            engine->process (block, settings, *display);

            if (afterBlock)
                afterBlock (start + (size_t) length);
        }
    }

    /** Runs a copy of a mono signal and returns the output. */
    std::vector<float> processed (const std::vector<float>& input, int blockSize = 512, const std::function<void (size_t)>& afterBlock = {})
    {
        auto output = input;
        run (output, nullptr, nullptr, blockSize, afterBlock);
        return output;
    }

    HarmonicBandSettings& band (int index) { return settings.bands[(size_t) index]; }

    std::unique_ptr<HarmonicEngine> engine = std::make_unique<HarmonicEngine>();
    double fs = 48000.0;
    std::unique_ptr<HarmonicDisplayState> display = std::make_unique<HarmonicDisplayState>();
    HarmonicSettings settings;
    const juce::ScopedNoDenormals noDenormals; // as the processor runs it
};

} // namespace OvertonicTest
