#pragma once

#include <array>

namespace Tubevane
{

/** A second-order section in transposed direct form II: coefficients and state in double, float
    samples in and out. The designs write only the coefficients, so a section can be redesigned
    while audio runs through it. A default section is the identity. */
struct Biquad
{
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    double z1 = 0.0, z2 = 0.0;

    /** One sample through the section; the output is rounded to float. */
    float processSample (float x) noexcept
    {
        const auto in = (double) x;
        const auto y = b0 * in + z1;
        z1 = b1 * in - a1 * y + z2;
        z2 = b2 * in - a2 * y;
        return (float) y;
    }

    /** Clears the state; the coefficients stay. */
    void reset() noexcept { z1 = z2 = 0.0; }

    /** Back to the identity with a clear state. */
    void makeIdentity() noexcept { *this = Biquad {}; }

    /** The peaking equaliser (RBJ); at or above 0.45 x rate the section becomes the identity. */
    static void designPeak (Biquad& section, double rate, double hz, double q, double gainDb) noexcept;

    /** The low shelf (RBJ, slope 1), its corner limited to 0.45 x rate. */
    static void designLowShelf (Biquad& section, double rate, double hz, double gainDb) noexcept;

    /** The high shelf (RBJ, slope 1), its corner limited to 0.45 x rate. */
    static void designHighShelf (Biquad& section, double rate, double hz, double gainDb) noexcept;

    /** Second-order Butterworth low- or high-pass, its corner limited to 0.45 x rate. */
    static void designButterworth (Biquad& section, double rate, double hz, bool highPass) noexcept;

    /** The band-pass with 0 dB at its centre (RBJ), the centre limited to 0.45 x rate. */
    static void designBandPass (Biquad& section, double rate, double hz, double q) noexcept;

    /** The linear magnitude of the section's response at hz; NaN where the denominator is zero or
        not finite. */
    static double magnitudeAt (const Biquad& section, double rate, double hz) noexcept;
};

/** The input equaliser's ten peaking bands: centres 31.25 Hz x 2^k, one shared Q. The editor
    draws its equaliser from the same table. */
inline constexpr std::array<double, 10> eqBandFrequencies { 31.25, 62.5, 125.0, 250.0, 500.0, 1000.0, 2000.0, 4000.0, 8000.0, 16000.0 };
inline constexpr double eqBandQ = 1.4;

} // namespace Tubevane
