#pragma once

#include <juce_core/juce_core.h>

#include <cmath>
#include <vector>

namespace SidefieldTest
{

constexpr double twoPi = juce::MathConstants<double>::twoPi;

struct Stereo
{
    std::vector<float> left, right;
    size_t size() const noexcept { return left.size(); }
};

/** One-pole low-pass and high-pass helpers for shaping test noise. */
struct OnePole
{
    double a = 0.0, s = 0.0;
    OnePole (double hz, double fs) : a (1.0 - std::exp (-twoPi * hz / fs)) {}
    double low (double x) { return s += a * (x - s); }
    double high (double x) { return x - low (x); }
};

/** A stereo drum loop at 120 BPM: a centred kick and snare, hats panned left and right and a
    decorrelated room (separate noise tails per side), peaking near -3 dBFS. */
inline Stereo drumLoop (double fs, double seconds)
{
    const auto n = (size_t) (fs * seconds);
    Stereo out { std::vector<float> (n), std::vector<float> (n) };
    juce::Random random (7);
    const auto beat = fs * 0.5;
    double roomL = 0.0, roomR = 0.0;
    OnePole darkL (3000.0, fs), darkR (3000.0, fs);

    for (size_t i = 0; i < n; ++i)
    {
        const auto t = (double) i;
        const auto sinceBeat = std::fmod (t, beat) / fs;
        const auto beatIndex = (int) (t / beat);
        const auto eighth = (int) (t / (beat * 0.5));
        const auto sinceEighth = std::fmod (t, beat * 0.5) / fs;
        const auto kick = 0.55 * std::exp (-sinceBeat * 14.0) * std::sin (twoPi * (48.0 + 70.0 * std::exp (-sinceBeat * 35.0)) * sinceBeat);
        const auto snare = beatIndex % 2 == 1 ? std::exp (-sinceBeat * 22.0) * (0.22 * (random.nextDouble() * 2.0 - 1.0) + 0.12 * std::sin (twoPi * 190.0 * sinceBeat)) : 0.0;
        const auto hat = 0.07 * std::exp (-sinceEighth * 90.0) * (random.nextDouble() * 2.0 - 1.0);
        const auto hatPan = eighth % 2 == 0 ? 0.8 : 0.3;

        // The room: each side its own noise, excited by the kick and snare envelopes.
        const auto drive = std::abs (kick) + std::abs (snare);
        roomL = 0.9995 * roomL + 0.0005 * drive;
        roomR = 0.9995 * roomR + 0.0005 * drive;
        const auto ambienceL = darkL.low (3.0 * roomL * (random.nextDouble() * 2.0 - 1.0));
        const auto ambienceR = darkR.low (3.0 * roomR * (random.nextDouble() * 2.0 - 1.0));

        out.left[i] = (float) (kick + snare + hatPan * hat + ambienceL);
        out.right[i] = (float) (kick + snare + (1.0 - hatPan) * hat + ambienceR);
    }

    return out;
}

/** A wide synth pad: three detuned sawtooth voices per side of an A minor chord, each side
    detuned its own way, over a sub bass an eighth of a cycle apart between the sides (a
    widened bass, the case low mono is for). Peaks near -6 dBFS. */
inline Stereo widePad (double fs, double seconds)
{
    const auto n = (size_t) (fs * seconds);
    Stereo out { std::vector<float> (n), std::vector<float> (n) };
    const double notes[] = { 220.0, 261.63, 329.63 };
    const double detuneL[] = { 0.9971, 1.0, 1.0042 };
    const double detuneR[] = { 1.0033, 0.9962, 1.0009 };
    double phaseL[9] {}, phaseR[9] {};
    OnePole toneL (2500.0, fs), toneR (2500.0, fs);

    for (size_t i = 0; i < n; ++i)
    {
        const auto t = (double) i / fs;
        double l = 0.0, r = 0.0;

        for (int v = 0; v < 9; ++v)
        {
            phaseL[v] += notes[v / 3] * detuneL[v % 3] / fs;
            phaseR[v] += notes[v / 3] * detuneR[v % 3] / fs;
            phaseL[v] -= std::floor (phaseL[v]);
            phaseR[v] -= std::floor (phaseR[v]);
            l += 2.0 * phaseL[v] - 1.0;
            r += 2.0 * phaseR[v] - 1.0;
        }

        const auto swell = std::min (1.0, t / 0.3);
        const auto sub = 0.25 * swell;
        out.left[i] = (float) (swell * 0.045 * toneL.low (l) + sub * std::sin (twoPi * 55.0 * t));
        out.right[i] = (float) (swell * 0.045 * toneR.low (r) + sub * std::sin (twoPi * 55.0 * t - twoPi / 8.0));
    }

    return out;
}

/** Σ L R / sqrt (Σ L² Σ R²) over a range of samples: 1 mono, 0 unrelated, -1 anti-phase. */
inline double correlation (const Stereo& s, size_t from = 0)
{
    double lr = 0.0, ll = 0.0, rr = 0.0;

    for (size_t i = from; i < s.size(); ++i)
    {
        lr += (double) s.left[i] * s.right[i];
        ll += (double) s.left[i] * s.left[i];
        rr += (double) s.right[i] * s.right[i];
    }

    return lr / std::sqrt (std::max (1e-30, ll * rr));
}

inline double powerDb (double meanSquare)
{
    return 10.0 * std::log10 (std::max (meanSquare, 1e-30));
}

/** A 4th-order Butterworth low- or high-pass (two biquads) for measuring a band of a signal. */
struct BandFilter
{
    struct Biquad
    {
        double b0, b1, b2, a1, a2, z1 = 0.0, z2 = 0.0;
        double operator() (double x)
        {
            const auto y = b0 * x + z1;
            z1 = b1 * x - a1 * y + z2;
            z2 = b2 * x - a2 * y;
            return y;
        }
    };

    BandFilter (double hz, double fs, bool highPass)
    {
        const double qs[] { 0.54119610, 1.30656296 };
        for (size_t k = 0; k < 2; ++k)
        {
            const auto w = twoPi * hz / fs, alpha = std::sin (w) / (2.0 * qs[k]), c = std::cos (w), a0 = 1.0 + alpha;
            const auto edge = highPass ? (1.0 + c) / 2.0 : (1.0 - c) / 2.0;
            const auto middle = highPass ? -(1.0 + c) : 1.0 - c;
            sections[k] = { edge / a0, middle / a0, edge / a0, -2.0 * c / a0, (1.0 - alpha) / a0 };
        }
    }

    double operator() (double x) { return sections[1] (sections[0] (x)); }

    Biquad sections[2];
};

/** The mean square of a signal, from sample `from` on, above lowHz and below highHz (0: no limit). */
template <typename Sample>
inline double bandPower (const std::vector<Sample>& x, double fs, double lowHz, double highHz, size_t from = 0)
{
    BandFilter high (std::max (lowHz, 1.0), fs, true), low (highHz > 0.0 ? highHz : 1.0, fs, false);
    double sum = 0.0;

    for (size_t i = 0; i < x.size(); ++i)
    {
        auto y = (double) x[i];
        if (lowHz > 0.0)
            y = high (y);
        if (highHz > 0.0)
            y = low (y);
        if (i >= from)
            sum += y * y;
    }

    return sum / (double) std::max<size_t> (1, x.size() - from);
}

/** The side signal (L - R) / 2. */
inline std::vector<double> sideOf (const Stereo& s)
{
    std::vector<double> side (s.size());
    for (size_t i = 0; i < s.size(); ++i)
        side[i] = 0.5 * ((double) s.left[i] - s.right[i]);
    return side;
}

/** The mid signal (L + R) / 2. */
inline std::vector<double> midOf (const Stereo& s)
{
    std::vector<double> mid (s.size());
    for (size_t i = 0; i < s.size(); ++i)
        mid[i] = 0.5 * ((double) s.left[i] + s.right[i]);
    return mid;
}

} // namespace SidefieldTest
