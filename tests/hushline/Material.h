#pragma once

#include "GateRig.h"

namespace HushlineTest
{

/** A one-pole low-pass over a whole signal, for colouring noise. */
inline Signal lowpassed (Signal x, double hz, double fs = 48000.0)
{
    const auto a = (float) std::exp (-twoPi * hz / fs);
    float y = 0.0f;
    for (auto& v : x)
        v = y = (1.0f - a) * v + a * y;
    return x;
}

inline Signal highpassed (Signal x, double hz, double fs = 48000.0)
{
    const auto a = (float) std::exp (-twoPi * hz / fs);
    float y = 0.0f;
    for (auto& v : x)
    {
        y = (1.0f - a) * v + a * y;
        v -= y;
    }
    return x;
}

inline Signal whiteNoise (size_t n, int seed)
{
    juce::Random random (seed);
    Signal x (n);
    for (auto& v : x)
        v = random.nextFloat() * 2.0f - 1.0f;
    return x;
}

inline void scaleToPeak (Signal& x, float target)
{
    const auto p = peak (x, 0, x.size());
    if (p > 0.0f)
        for (auto& v : x)
            v *= target / p;
}

/** A close-miked drum track: kick and snare on the quarters at a tempo, each hit peaking at
    hitPeakDb, over bleed from the rest of the kit (hi-hat eighths and room) whose peak lies
    bleedBelowDb under the hits. Stereo, the snare a little to the right. */
struct DrumLoop
{
    Signal left, right;
    std::vector<size_t> hitStarts;
    float hitPeak = 0.0f, bleedPeak = 0.0f;
    size_t spacing = 0;

    DrumLoop (double seconds, double bpm = 100.0, double hitPeakDb = -10.0, double bleedBelowDb = 30.0, double fs = 48000.0)
    {
        const auto n = (size_t) (seconds * fs);
        spacing = (size_t) (60.0 / bpm * fs);
        hitPeak = dbToGain (hitPeakDb);
        bleedPeak = dbToGain (hitPeakDb - bleedBelowDb);

        // Bleed: hi-hat eighths (bright decaying noise) over a dull room.
        auto hats = highpassed (whiteNoise (n, 11), 5000.0, fs);
        for (size_t i = 0; i < n; ++i)
            hats[i] *= (float) std::exp (-(double) (i % (spacing / 2)) / (0.04 * fs));
        auto room = lowpassed (whiteNoise (n, 12), 1500.0, fs);
        scaleToPeak (room, 0.3f * peak (hats, 0, n));
        Signal bleed (n);
        for (size_t i = 0; i < n; ++i)
            bleed[i] = hats[i] + room[i];
        scaleToPeak (bleed, bleedPeak);

        left = bleed;
        right = bleed;
        const auto click = whiteNoise ((size_t) (0.002 * fs), 13);
        const auto rattle = whiteNoise ((size_t) (0.3 * fs), 14);

        for (size_t start = spacing / 4, k = 0; start + spacing <= n; start += spacing, ++k)
        {
            hitStarts.push_back (start);
            const auto snare = k % 2 == 1;
            Signal hit ((size_t) (0.3 * fs));
            double phase = 0.0;
            for (size_t i = 0; i < hit.size(); ++i)
            {
                const auto t = (double) i / fs;
                if (snare)
                {
                    hit[i] = (float) (0.6 * rattle[i] * std::exp (-t / 0.03) + 0.5 * std::sin (twoPi * 190.0 * t) * std::exp (-t / 0.025));
                }
                else
                {
                    phase += twoPi * (55.0 + 60.0 * std::exp (-t / 0.015)) / fs; // the kick's pitch drops
                    hit[i] = (float) (std::sin (phase) * std::exp (-t / 0.035) + (i < click.size() ? 0.3 * click[i] : 0.0));
                }
            }
            scaleToPeak (hit, hitPeak);
            for (size_t i = 0; i < hit.size() && start + i < n; ++i)
            {
                left[start + i] += hit[i] * (snare ? 0.85f : 1.0f);
                right[start + i] += hit[i];
            }
        }
    }
};

/** A voice-like tone: a 150 Hz glottal series under two formants, with vibrato. */
inline Signal voiceLike (size_t n, double fs = 48000.0)
{
    Signal x (n);
    double phase = 0.0;
    for (size_t i = 0; i < n; ++i)
    {
        const auto t = (double) i / fs;
        phase += twoPi * 150.0 * (1.0 + 0.01 * std::sin (twoPi * 5.0 * t)) / fs;
        double v = 0.0;
        for (int h = 1; h <= 24; ++h)
        {
            const auto f = 150.0 * h;
            const auto formant = std::exp (-std::pow ((f - 600.0) / 350.0, 2.0)) + 0.6 * std::exp (-std::pow ((f - 2300.0) / 600.0, 2.0));
            v += (0.15 + formant) / h * std::sin (phase * h);
        }
        x[i] = (float) v;
    }
    return x;
}

/** Spoken phrases with pauses over room noise: phrases of syllables (a voice-like tone under a
    4-6 Hz syllable envelope) around voiceRmsDb, pauses of about a second, and a steady
    room noise at noiseRmsDb throughout. */
struct VoiceTake
{
    Signal signal, voice, noise;
    std::vector<std::pair<size_t, size_t>> phrases, pauses; // start, length

    VoiceTake (double seconds, double voiceRmsDb = -20.0, double noiseRmsDb = -62.0, double fs = 48000.0)
    {
        const auto n = (size_t) (seconds * fs);
        const auto tone = voiceLike (n, fs);
        voice.assign (n, 0.0f);
        juce::Random random (21);

        for (size_t at = (size_t) (0.5 * fs); at < n;)
        {
            const auto length = std::min ((size_t) ((1.6 + random.nextDouble()) * fs), n - at);
            const auto syllableHz = 4.0 + 2.0 * random.nextDouble();
            for (size_t i = 0; i < length; ++i)
            {
                const auto t = (double) i / fs;
                const auto syllable = 0.55 + 0.45 * std::sin (twoPi * syllableHz * t - 1.5);
                const auto fade = std::min ({ 1.0, t / 0.03, (double) (length - i) / (0.08 * fs) });
                voice[at + i] = tone[at + i] * (float) (syllable * fade);
            }
            phrases.emplace_back (at, length);
            const auto pause = (size_t) ((0.9 + 0.4 * random.nextDouble()) * fs);
            pauses.emplace_back (at + length, std::min (pause, n - std::min (n, at + length)));
            at += length + pause;
        }

        const auto voiceScale = dbToGain (voiceRmsDb) / (float) rms (voice, phrases[0].first, phrases[0].second);
        for (auto& v : voice)
            v *= voiceScale;

        noise = lowpassed (whiteNoise (n, 22), 3000.0, fs);
        const auto noiseScale = dbToGain (noiseRmsDb) / (float) rms (noise, 0, n);
        for (auto& v : noise)
            v *= noiseScale;

        signal.resize (n);
        for (size_t i = 0; i < n; ++i)
            signal[i] = voice[i] + noise[i];
    }
};

/** Sustained plucked notes that decay slowly through the gate's thresholds, with tremolo and a
    little room noise: the case where a gate chatters. The notes climb in fourths from lowestHz;
    each starts at startDb and loses decayDbPerSecond. */
inline Signal decayingNotes (int count, double noteSeconds, double lowestHz, double startDb = -25.0, double decayDbPerSecond = 7.0,
                             double fs = 48000.0)
{
    const auto noteLength = (size_t) (noteSeconds * fs);
    Signal x ((size_t) count * noteLength);
    const auto noise = lowpassed (whiteNoise (x.size(), 31), 4000.0, fs);

    for (int k = 0; k < count; ++k)
    {
        const auto f0 = lowestHz * std::pow (2.0, k / 12.0 * 5.0);
        for (size_t i = 0; i < noteLength; ++i)
        {
            const auto t = (double) i / fs;
            double v = 0.0;
            for (int h = 1; h <= 8; ++h)
                v += std::exp (-t * 0.4 * h) / h * std::sin (twoPi * f0 * h * t);
            const auto tremolo = 1.0 + 0.1 * std::sin (twoPi * 5.5 * t);
            x[(size_t) k * noteLength + i] = (float) (0.6 * v * tremolo * std::pow (10.0, (startDb - decayDbPerSecond * t) / 20.0));
        }
    }

    for (size_t i = 0; i < x.size(); ++i)
        x[i] += noise[i] * dbToGain (-78.0);
    return x;
}

} // namespace HushlineTest
