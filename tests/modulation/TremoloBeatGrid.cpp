// Reads what the host tool rendered through the built Modulation module (a 1 kHz sine under the
// tempo-synced tremolo at 120 BPM, division 1/4, depth 100 %) and checks that the gain minima
// fall one sixteenth after every beat, where the LFO's sine peaks, within 1 ms.
// Usage: modulation_tremolo_beat_grid <rendered.wav>

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: %s <rendered.wav>\n", argv[0]);
        return 2;
    }

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    const std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (juce::File (argv[1])));

    if (reader == nullptr || reader->sampleRate != 48000.0)
    {
        std::fprintf (stderr, "cannot read a 48 kHz render from %s\n", argv[1]);
        return 1;
    }

    const auto length = (int) reader->lengthInSamples;
    juce::AudioBuffer<float> audio ((int) reader->numChannels, length);
    reader->read (&audio, 0, length, 0, true, true);
    const auto* y = audio.getReadPointer (0);

    // The level over exactly one carrier period, samples n - 24 .. n + 23: the tremolo gain
    // (times a constant) at the middle of that span, n - 0.5.
    constexpr int period = 48;
    std::vector<double> gain ((size_t) length, 0.0);

    for (int n = period / 2; n + period / 2 < length; ++n)
    {
        double sum = 0.0;
        for (int i = n - period / 2; i < n + period / 2; ++i)
            sum += (double) y[i] * y[i];
        gain[(size_t) n] = std::sqrt (sum / period);
    }

    // Beats every 24000 samples from sample 0; the minima are expected 6000 samples after each.
    int checked = 0, failed = 0;
    double worstMs = 0.0;

    for (int beat = 1; (beat + 1) * 24000 < length; ++beat)
    {
        const auto expected = beat * 24000 + 6000;
        auto best = expected;

        for (int n = expected - 1200; n <= expected + 1200; ++n)
            if (gain[(size_t) n] < gain[(size_t) best])
                best = n;

        // A parabola a t^2 + b t + c through the gain (quadratic in time around a minimum of
        // 1 - sin) over +-10 ms; the window is symmetric, so the odd sums vanish.
        double s0 = 0, s2 = 0, s4 = 0, g0 = 0, g1 = 0, g2 = 0;
        for (int n = best - 480; n <= best + 480; ++n)
        {
            const double t = n - best, g = gain[(size_t) n];
            s0 += 1; s2 += t * t; s4 += t * t * t * t;
            g0 += g; g1 += g * t; g2 += g * t * t;
        }

        const auto a = (g2 * s0 - g0 * s2) / (s4 * s0 - s2 * s2);
        const auto b = g1 / s2;
        const auto vertex = best - b / (2.0 * a) - 0.5;
        const auto errorMs = (vertex - expected) / 48.0;

        std::printf ("beat %d: gain minimum at %.2f ms after the beat (125 ms expected), %+.4f ms off\n",
                     beat, (vertex - beat * 24000) / 48.0, errorMs);

        worstMs = std::max (worstMs, std::abs (errorMs));
        ++checked;
        failed += std::abs (errorMs) > 1.0 ? 1 : 0;
    }

    std::printf ("%d minima checked, worst %.4f ms from the sixteenth after the beat (the 1 ms gain smoothing lags it)\n", checked, worstMs);
    return checked >= 4 && failed == 0 ? 0 : 1;
}
