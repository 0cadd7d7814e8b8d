/*
 * Turns analyser rings into two smoothed dB spectra, the first from rings 0 and 1, the second from
 * rings 2 and 3. update() does the work when the published count has changed, and levelAt() reads
 * the result between bins. Until the count first leaves 0, the spectra keep the constructor's
 * level.
 */
#include "RingSpectrum.h"

#include <algorithm>
#include <cmath>

namespace UI
{

RingSpectrum::RingSpectrum (float initialDb)
{
    for (int j = 0; j < size; ++j)
        window[(size_t) j] = (float) (0.5 - 0.5 * std::cos (juce::MathConstants<double>::twoPi * j / size));

    for (auto& s : spectra)
        s.fill (initialDb);
}

bool RingSpectrum::update (const Rings& rings)
{
    const auto count = rings.count();

    if (count == lastRingCount)
        return false;

    lastRingCount = count;
    std::array<std::array<double, numBins>, 2> power {};

    for (int ring = 0; ring < Rings::lanes; ++ring)
    {
        std::fill (fftBuffer.begin(), fftBuffer.end(), 0.0f);

        // Unsigned arithmetic and the ring's mask keep the window right when the count wraps
        // and in the first 2048 samples, where it reaches back into the zeroed ring.
        const auto first = count - (std::uint32_t) size;

        for (int j = 0; j < size; ++j)
            fftBuffer[(size_t) j] = window[(size_t) j] * rings.read (ring, first + (std::uint32_t) j);

        fft.performFrequencyOnlyForwardTransform (fftBuffer.data(), true);

        auto& sum = power[(size_t) (ring / 2)];

        // A full-scale sine at a bin centre has magnitude 2048 / 4 = 512. Squared that is 2^18,
        // and two channels make 2^19, which the factor brings to 1.
        for (int k = 0; k < numBins; ++k)
            sum[(size_t) k] += (double) fftBuffer[(size_t) k] * fftBuffer[(size_t) k] * 1.9073486328125e-6;
    }

    // The 1e-12 minimum keeps log10 finite, so silence settles towards -120 dB.
    for (size_t s = 0; s < spectra.size(); ++s)
        for (size_t k = 0; k < (size_t) numBins; ++k)
            spectra[s][k] = (float) (0.35 * 10.0 * std::log10 (std::max (power[s][k], 1.0e-12)) + 0.65 * spectra[s][k]);

    return true;
}

float RingSpectrum::levelAt (int index, double hz, double sampleRate) const noexcept
{
    // Stopping at numBins - 2 keeps bin + 1 inside the array. At 48 kHz, 1000 Hz gives position
    // 42.67: bin 42, t = 0.67.
    const auto position = std::clamp (hz * size / sampleRate, 0.0, (double) numBins - 2.0);
    const auto bin = (size_t) position;
    const auto t = (float) (position - (double) bin);
    const auto& s = spectra[(size_t) index];
    return std::clamp (s[bin] + t * (s[bin + 1] - s[bin]), floorDb, 0.0f);
}

} // namespace UI
