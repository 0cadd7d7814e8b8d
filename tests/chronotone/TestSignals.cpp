/*
 * Synthesises the audio the tests work on and measures the frequency of a signal. Voice, drums,
 * melody and steady tone are computed sample by sample from given times and pitches, so a test
 * knows the right answer beforehand; random noise has fixed seeds and is the same in each run. The
 * generators shape their edges with one shared raised-cosine rise to avoid clicks. A finished
 * buffer can be wrapped as a Source, and the estimator finds the strongest frequency within a
 * range the caller chooses.
 */
#include "TestSignals.h"

#include <cmath>
#include <complex>

namespace ChronotoneTest
{

namespace
{
    constexpr double twoPi = juce::MathConstants<double>::twoPi;

    /** 0 to 1 over the rise with a raised cosine. */
    double rise (double t, double length)
    {
        // Halfway through the rise the result is 0.5. Called with the time left until the end, the
        // same curve serves as a fade-out.
        if (t <= 0.0)
            return 0.0;

        return t >= length ? 1.0 : 0.5 - 0.5 * std::cos (juce::MathConstants<double>::pi * t / length);
    }
}

SungLine sing (double sampleRate, std::vector<SungNote> notes, double seconds, double noiseLevel)
{
    SungLine line;
    line.sampleRate = sampleRate;
    line.notes = std::move (notes);

    const auto length = (int) std::ceil (seconds * sampleRate);
    line.audio.setSize (1, length);
    auto* out = line.audio.getWritePointer (0);
    juce::Random noise (1234);
    // The phase is summed up from sample to sample, so glides and vibrato change the pitch without
    // a jump in the wave.
    auto phase = 0.0;

    for (int i = 0; i < length; ++i)
    {
        const auto t = i / sampleRate;
        auto level = 0.0, midi = 0.0;

        // The line has one voice: where notes overlap, the later one in the list overwrites level
        // and pitch. Legato refers to the note before it in the list, so notes must be in order of
        // time.
        for (size_t n = 0; n < line.notes.size(); ++n)
        {
            const auto& note = line.notes[n];

            if (t < note.start || t >= note.end + 0.03)
                continue;

            // A legato note carries on its predecessor's sound; the others attack over 10 ms.
            auto attackStart = note.start;

            // Goes back through a chain of legato notes to the one that was really attacked. In
            // sungLine the note at 1.60 gets 1.00 as its attack, so it starts at full level.
            for (auto k = n; k > 0 && line.notes[k].legato; --k)
                attackStart = line.notes[k - 1].start;

            // Fades linearly over 30 ms after the end; 15 ms after it, the level is 0.5.
            const auto release = t > note.end ? 1.0 - (t - note.end) / 0.03 : 1.0;
            const auto nextIsLegato = n + 1 < line.notes.size() && line.notes[n + 1].legato;

            if (t > note.end && nextIsLegato)
                continue;

            level = rise (t - attackStart, 0.010) * release;
            const auto swing = twoPi * note.vibratoHz * (t - note.start) + juce::degreesToRadians (note.vibratoPhase);
            midi = note.pitch + note.vibratoCents / 100.0 * std::sin (swing);

            // Starts on the previous pitch and moves linearly to the new one: halfway from 60 to
            // 62 the pitch is 61. A glide of 0 never gets in here, so nothing is divided by zero.
            if (note.legato && n > 0 && t - note.start < note.glide)
                midi += (line.notes[n - 1].pitch - note.pitch) * (1.0 - (t - note.start) / note.glide);
        }

        auto sample = 0.0;

        if (level > 0.0)
        {
            phase += frequencyOfNote (midi) / sampleRate;
            // Keeps the phase between 0 and 1. Harmonics are whole multiples, so dropping full
            // turns doesn't alter them.
            phase -= std::floor (phase);

            for (int h = 1; h <= 10; ++h)
                sample += std::sin (twoPi * h * phase) / h;

            sample *= 0.18 * level;
        }

        out[i] = (float) (sample + noiseLevel * (noise.nextDouble() * 2.0 - 1.0));
    }

    return line;
}

SungLine sungLine (double sampleRate)
{
    // Covers a plain note, a legato pair from 60 to 62, a vibrato of 50 cents (half a semitone
    // each way) and pauses between them.
    return sing (sampleRate,
                 {
                     { 0.30, 0.80, 57.0 },
                     { 1.00, 1.60, 60.0 },
                     { 1.60, 2.10, 62.0, true },
                     { 2.40, 3.20, 64.0, false, 50.0 },
                     { 3.50, 4.00, 59.0 },
                 },
                 4.3);
}

DrumLoop drumLoop (double sampleRate)
{
    DrumLoop loop;
    loop.sampleRate = sampleRate;
    const auto eighth = 0.25;
    const auto first = 0.1;
    const auto length = (int) std::ceil ((first + 16 * eighth + 0.3) * sampleRate);
    loop.audio.setSize (1, length);
    // The hits are added to the buffer, and setSize alone doesn't promise silence.
    loop.audio.clear();
    auto* out = loop.audio.getWritePointer (0);
    juce::Random noise (99);

    for (int hit = 0; hit < 16; ++hit)
    {
        const auto at = first + hit * eighth;
        loop.hits.push_back (at);
        const auto start = (int) std::round (at * sampleRate);
        // Even hits alternate between kick (0, 4, 8, 12) and snare (2, 6, 10, 14); odd hits are
        // hi-hat alone.
        const auto beat = hit % 2 == 0;
        const auto kick = beat && (hit / 2) % 2 == 0;
        const auto snare = beat && ! kick;
        auto kickPhase = 0.0;

        // A hit lasts 0.2 s at most and the next comes after 0.25 s, so hits never overlap.
        for (int i = 0; start + i < length && i < (int) (0.2 * sampleRate); ++i)
        {
            const auto t = i / sampleRate;
            auto sample = 0.0;

            // Hi-hat: a short burst of bright noise.
            sample += 0.25 * std::exp (-t / 0.012) * (noise.nextDouble() * 2.0 - 1.0);

            if (kick)
            {
                // The pitch falls from 110 towards 50 Hz, so the phase has to be summed up here as
                // well.
                kickPhase += (50.0 + 60.0 * std::exp (-t / 0.03)) / sampleRate;
                sample += 0.9 * std::exp (-t / 0.08) * std::sin (twoPi * kickPhase);
            }

            if (snare)
                sample += std::exp (-t / 0.05) * (0.5 * (noise.nextDouble() * 2.0 - 1.0) + 0.3 * std::sin (twoPi * 185.0 * t));

            out[start + i] += (float) (sample * rise (t, 0.001));
        }
    }

    return loop;
}

juce::AudioBuffer<float> melody (double sampleRate, const std::vector<double>& pitches, double noteLength, double gap)
{
    // There is a gap before each note and one after the last: three notes of 0.5 s with gaps of
    // 0.1 s take 1.9 s.
    const auto length = (int) std::ceil (((double) pitches.size() * (noteLength + gap) + gap) * sampleRate);
    juce::AudioBuffer<float> audio (1, length);
    audio.clear();
    auto* out = audio.getWritePointer (0);

    for (size_t n = 0; n < pitches.size(); ++n)
    {
        const auto start = (int) std::round ((gap + (double) n * (noteLength + gap)) * sampleRate);
        const auto frequency = frequencyOfNote (pitches[n]);
        const auto count = (int) std::round (noteLength * sampleRate);

        for (int i = 0; i < count && start + i < length; ++i)
        {
            const auto t = i / sampleRate;
            auto sample = 0.0;

            for (int h = 1; h <= 6; ++h)
                sample += std::sin (twoPi * h * frequency * t) / h;

            out[start + i] = (float) (0.25 * sample * rise (t, 0.01) * rise (noteLength - t, 0.01));
        }
    }

    return audio;
}

juce::AudioBuffer<float> steadyTone (double sampleRate, double seconds, double frequency, float level)
{
    const auto length = (int) std::round (seconds * sampleRate);
    juce::AudioBuffer<float> audio (1, length);

    for (int i = 0; i < length; ++i)
    {
        const auto t = i / sampleRate;
        const auto fade = rise (t, 0.01) * rise (seconds - t, 0.01);
        audio.setSample (0, i, (float) (level * fade * std::sin (twoPi * frequency * t)));
    }

    return audio;
}

std::shared_ptr<const Chronotone::Source> sourceOf (juce::AudioBuffer<float> audio, double sampleRate)
{
    auto source = std::make_shared<Chronotone::Source>();
    source->persistentID = "source";
    source->revision = 2;
    source->sampleRate = sampleRate;
    source->samples = std::move (audio);
    // Comes after the samples and the other fields are set, since the fingerprint is computed from
    // the source as it stands.
    source->fingerprint = Chronotone::sourceFingerprint (*source);
    source->buildOverview();
    return source;
}

double estimateFrequency (const float* x, int count, double sampleRate, double low, double high)
{
    const auto magnitude = [&] (double frequency)
    {
        std::complex<double> sum;
        // One complex multiplication per sample replaces a sine and a cosine. The Hann window
        // below keeps neighbouring partials from leaking into the result.
        const auto step = std::polar (1.0, -twoPi * frequency / sampleRate);
        std::complex<double> rotor (1.0, 0.0);

        for (int i = 0; i < count; ++i)
        {
            const auto window = 0.5 - 0.5 * std::cos (twoPi * i / count);
            sum += rotor * (window * x[i]);
            rotor *= step;
        }

        return std::abs (sum);
    };

    // Starting below zero lets even silence, with magnitude 0, replace it at the first point.
    auto best = low, bestMagnitude = -1.0;
    const int points = 400;

    // Tries 401 frequencies including both ends: 100 to 500 Hz is searched in steps of 1 Hz. The
    // steps must be finer than the width of the spectral peak, which narrows as count grows, or
    // the peak can be missed.
    for (int k = 0; k <= points; ++k)
    {
        const auto f = low + (high - low) * k / points;
        const auto m = magnitude (f);

        if (m > bestMagnitude)
        {
            best = f;
            bestMagnitude = m;
        }
    }

    auto a = best - (high - low) / points, b = best + (high - low) / points;
    const auto ratio = (std::sqrt (5.0) - 1.0) / 2.0;

    // Golden-section search around the best point. Each round keeps about 0.618 of the interval,
    // so 40 rounds shrink 2 Hz to less than a millionth of a hertz. It relies on a single peak
    // within the interval.
    for (int k = 0; k < 40; ++k)
    {
        const auto c = b - ratio * (b - a), d = a + ratio * (b - a);

        if (magnitude (c) > magnitude (d))
            b = d;
        else
            a = c;
    }

    return 0.5 * (a + b);
}

} // namespace ChronotoneTest
