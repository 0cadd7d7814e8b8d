#pragma once

#include "frame/dsp/AnalyserRings.h"

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <cstdint>

namespace UI
{

/** The input and output spectra of an equaliser whose engine overwrites analyser rings (dry
    left, dry right, output left, output right). Each time the published count has moved, the
    newest 2048 samples of every ring are Hann-windowed and transformed; left and right powers
    add up (|X|^2 x 2^-19, so a full-scale sine in both channels reads 0 dB) and each spectrum
    follows 0.35 of the new level in dB. Message thread only; nothing allocates after construction. */
class RingSpectrum
{
public:
    using Rings = Frame::AnalyserRings<4, 8192>;

    static constexpr int order = 11;
    static constexpr int size = 1 << order;
    static constexpr int numBins = size / 2;
    static constexpr float floorDb = -96.0f;

    /** Spectra start at initialDb in every bin. */
    explicit RingSpectrum (float initialDb);

    /** Analyses the rings when their count moved since the last analysis; true when it ran. */
    bool update (const Rings& rings);

    /** The smoothed level in dB per bin: 0 input, 1 output. */
    const std::array<float, numBins>& spectrum (int index) const noexcept { return spectra[(size_t) index]; }

    /** A spectrum's level at a frequency, linear between the neighbouring bins, within -96..0 dB. */
    float levelAt (int index, double hz, double sampleRate) const noexcept;

    std::uint32_t lastCount() const noexcept { return lastRingCount; }

private:
    juce::dsp::FFT fft { order };
    std::array<float, 2 * size> fftBuffer {};
    std::array<float, size> window {};
    std::array<std::array<float, numBins>, 2> spectra {};
    std::uint32_t lastRingCount = 0;
};

} // namespace UI
