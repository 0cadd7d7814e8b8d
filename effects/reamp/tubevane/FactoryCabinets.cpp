/*
 * Synthesises cabinet responses from magnitude curves and stores them as WAV files. Control runs
 * from writeAll() through wavFile() and impulseResponse() down to magnitudeAt(), which multiplies
 * the sections of one curve. No state is kept between calls, so each response is computed anew
 * from its table entry.
 */
#include "FactoryCabinets.h"
#include "ComplexFft.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <complex>

namespace Tubevane::FactoryCabinets
{

namespace
{
    using Complex = std::complex<double>;

    constexpr double pi = 3.14159265358979323846;
    constexpr int fftOrder = 14;
    constexpr int fftSize = 1 << fftOrder;

    /** |H (j f / f0)| of a second-order section with numerator s^2 + s b + 1 (or s^2 when b < 0)
        over s^2 + s a + 1. */
    double sectionMagnitude (double hz, double centre, double b, double a)
    {
        // At hz = centre s is j, so s^2 + 1 vanishes and the result is b / a, or 1 / a for the
        // high-pass.
        const Complex s (0.0, hz / centre);
        const auto numerator = b < 0.0 ? s * s : s * s + s * b + 1.0;
        return std::abs (numerator / (s * s + s * a + 1.0));
    }

    double peak (double hz, double centre, double db, double q)
    {
        // Numerator and denominator each contribute a factor a, so the centre gain is a^2: 6 dB
        // gives a = 1.413 and a gain of 1.995.
        const auto a = std::pow (10.0, db / 40.0);
        return sectionMagnitude (hz, centre, a / q, 1.0 / (a * q));
    }
}

double magnitudeAt (const Curve& c, double hz) noexcept
{
    if (hz <= 0.0)
        return 0.0;

    auto m = sectionMagnitude (hz, c.lowCorner, -1.0, 1.0 / c.lowQ);
    m *= peak (hz, c.resonanceHz, c.resonanceDb, c.resonanceQ);
    m *= peak (hz, c.midHz, c.midDb, c.midQ);
    m *= peak (hz, c.presenceHz, c.presenceDb, c.presenceQ);
    m *= peak (hz, c.breakupHz, c.breakupDb, 4.0);
    // The dip follows the peak: 3 dB at 4200 Hz brings -4.5 dB at 5292 Hz.
    m *= peak (hz, c.breakupHz * 1.26, -1.5 * c.breakupDb, 5.0);
    m /= std::sqrt (1.0 + std::pow (hz / c.highCorner, 8.0));
    return m;
}

std::vector<float> impulseResponse (int index)
{
    const auto& curve = curves[(size_t) std::clamp (index, 0, count - 1)];

    // The log magnitude, its real cepstrum folded onto positive quefrencies, and back: the
    // minimum-phase response with that magnitude.
    std::vector<Complex> x ((size_t) fftSize);

    for (int k = 0; k <= fftSize / 2; ++k)
    {
        // The floor keeps the logarithm finite at bin 0, where the magnitude is 0.
        const auto logMagnitude = std::log (std::max (1.0e-5, magnitudeAt (curve, k * sampleRate / fftSize)));
        x[(size_t) k] = logMagnitude;

        // Mirrors the bin (1 onto 16383) so that the cepstrum comes out real; bins 0 and fftSize /
        // 2 are their own mirrors.
        if (k > 0 && k < fftSize / 2)
            x[(size_t) (fftSize - k)] = logMagnitude;
    }

    complexFft (x, true);

    for (int n = 0; n < fftSize; ++n)
    {
        const auto c = x[(size_t) n].real() / fftSize;
        // Doubling the first half makes up for the zeroed second half, so the log magnitude
        // survives and the minimum phase appears as the imaginary part.
        x[(size_t) n] = n == 0 || n == fftSize / 2 ? c : (n < fftSize / 2 ? 2.0 * c : 0.0);
    }

    complexFft (x, false);

    for (auto& v : x)
        v = std::exp (v);

    complexFft (x, true);

    std::vector<double> h ((size_t) length);
    const auto fadeStart = length * 3 / 4;

    for (int i = 0; i < length; ++i)
    {
        const auto fade = i < fadeStart ? 1.0 : 0.5 + 0.5 * std::cos (pi * (i - fadeStart) / (double) (length - fadeStart));
        h[(size_t) i] = x[(size_t) i].real() / fftSize * fade;
    }

    // Unit average gain (in dB) over 200 Hz .. 4 kHz.
    double sumDb = 0.0;
    constexpr int points = 48;

    for (int p = 0; p < points; ++p)
    {
        // Spaced evenly in pitch, from 200 Hz at p = 0 to 4000 Hz at p = 47, and measured on the
        // faded response.
        const auto hz = 200.0 * std::pow (20.0, p / (double) (points - 1));
        Complex sum;

        for (int i = 0; i < length; ++i)
            sum += h[(size_t) i] * std::polar (1.0, -2.0 * pi * hz * i / sampleRate);

        sumDb += 20.0 * std::log10 (std::abs (sum));
    }

    const auto scale = std::pow (10.0, -sumDb / points / 20.0);
    std::vector<float> out ((size_t) length);

    for (int i = 0; i < length; ++i)
        out[(size_t) i] = (float) (h[(size_t) i] * scale);

    return out;
}

juce::MemoryBlock wavFile (int index)
{
    const auto response = impulseResponse (index);
    juce::MemoryBlock bytes;
    auto* stream = new juce::MemoryOutputStream (bytes, false);
    juce::WavAudioFormat wav;
    // The writer owns the stream only once it has been created; on failure the stream is still
    // ours to delete.
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream, sampleRate, 1, 24, {}, 0));

    if (writer == nullptr)
    {
        delete stream;
        return {};
    }

    const float* channels[] { response.data() };
    writer->writeFromFloatArrays (channels, 1, (int) response.size());
    // Destroying the writer completes the header and flushes the stream into bytes, so it must
    // come before the return.
    writer.reset();
    return bytes;
}

bool writeAll (const juce::File& folder)
{
    if (! folder.createDirectory())
        return false;

    auto ok = true;

    for (int i = 0; i < count; ++i)
    {
        const auto bytes = wavFile (i);
        // After a first failure no later file is written; those already written stay.
        ok = ok && bytes.getSize() > 0 && folder.getChildFile (curves[(size_t) i].fileName).replaceWithData (bytes.getData(), bytes.getSize());
    }

    return ok;
}

} // namespace Tubevane::FactoryCabinets
