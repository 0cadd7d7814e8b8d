/*
 * Computes biquad coefficients from a frequency in Hz, a Q or gain in dB and the sample rate, and
 * evaluates the resulting response. Each design divides its terms by a0, so the stored section has
 * an implied leading denominator coefficient of 1, and a1 and a2 carry the sign that processSample
 * subtracts. magnitudeAt relies on the same convention, so a change of sign or scaling has to be
 * made in all of them.
 */
#include "Biquad.h"

#include "frame/dsp/Constants.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>

namespace Tubevane
{

namespace
{
    /** Every design but the peak limits its frequency to this share of the rate. */
    constexpr double highestShare = 0.45;

    double limitedOmega (double rate, double hz) noexcept
    {
        // The cap keeps w at or below 0.9 pi, short of Nyquist, where sin (w) would reach zero and
        // the bandwidth terms would vanish. At 48000 Hz a corner of 23000 becomes 21600.
        return Frame::twoPi * std::min (hz, highestShare * rate) / rate;
    }
}

void Biquad::designPeak (Biquad& s, double rate, double hz, double q, double gainDb) noexcept
{
    // A capped peak would boost the wrong frequency, so it is dropped instead: at a rate of 32000
    // the limit is 14400 and a 16000 Hz band passes the signal unchanged.
    if (hz >= highestShare * rate)
    {
        s.b0 = 1.0;
        s.b1 = s.b2 = s.a1 = s.a2 = 0.0;
        return;
    }

    const auto w = Frame::twoPi * hz / rate;
    // A is the square root of the linear gain, because the centre gain is alpha * A over alpha /
    // A: 12 dB gives A near 2 and a gain near 4.
    const auto A = std::pow (10.0, gainDb / 40.0);
    const auto alpha = std::sin (w) / (2.0 * q);
    const auto a0 = 1.0 + alpha / A;

    s.b0 = (1.0 + alpha * A) / a0;
    s.b1 = -2.0 * std::cos (w) / a0;
    s.b2 = (1.0 - alpha * A) / a0;
    s.a1 = s.b1;
    s.a2 = (1.0 - alpha / A) / a0;
}

void Biquad::designLowShelf (Biquad& s, double rate, double hz, double gainDb) noexcept
{
    const auto w = limitedOmega (rate, hz);
    const auto A = std::pow (10.0, gainDb / 40.0);
    const auto cosW = std::cos (w);
    const auto beta = std::sqrt (2.0 * A) * std::sin (w);
    const auto a0 = (A + 1.0) + (A - 1.0) * cosW + beta;

    // At DC the coefficients sum to a gain of A squared, at Nyquist to 1.
    s.b0 = A * ((A + 1.0) - (A - 1.0) * cosW + beta) / a0;
    s.b1 = 2.0 * A * ((A - 1.0) - (A + 1.0) * cosW) / a0;
    s.b2 = A * ((A + 1.0) - (A - 1.0) * cosW - beta) / a0;
    s.a1 = -2.0 * ((A - 1.0) + (A + 1.0) * cosW) / a0;
    s.a2 = ((A + 1.0) + (A - 1.0) * cosW - beta) / a0;
}

void Biquad::designHighShelf (Biquad& s, double rate, double hz, double gainDb) noexcept
{
    const auto w = limitedOmega (rate, hz);
    const auto A = std::pow (10.0, gainDb / 40.0);
    const auto cosW = std::cos (w);
    const auto beta = std::sqrt (2.0 * A) * std::sin (w);
    const auto a0 = (A + 1.0) - (A - 1.0) * cosW + beta;

    // The low shelf with the sign of cosW flipped, which swaps the DC and Nyquist gains.
    s.b0 = A * ((A + 1.0) + (A - 1.0) * cosW + beta) / a0;
    s.b1 = -2.0 * A * ((A - 1.0) + (A + 1.0) * cosW) / a0;
    s.b2 = A * ((A + 1.0) + (A - 1.0) * cosW - beta) / a0;
    s.a1 = 2.0 * ((A - 1.0) - (A + 1.0) * cosW) / a0;
    s.a2 = ((A + 1.0) - (A - 1.0) * cosW - beta) / a0;
}

void Biquad::designButterworth (Biquad& s, double rate, double hz, bool highPass) noexcept
{
    const auto w = limitedOmega (rate, hz);
    const auto cosW = std::cos (w);
    // This is sin (w) / (2 Q) with Q = 1 / sqrt (2), which puts the corner at -3 dB.
    const auto alpha = std::sin (w) / std::sqrt (2.0);
    // Scales the passband to unity, at DC for the low-pass and at Nyquist for the high-pass.
    const auto n = (highPass ? 1.0 + cosW : 1.0 - cosW) / (2.0 * (1.0 + alpha));

    s.b0 = n;
    s.b1 = (highPass ? -2.0 : 2.0) * n;
    s.b2 = n;
    s.a1 = -2.0 * cosW / (1.0 + alpha);
    s.a2 = (1.0 - alpha) / (1.0 + alpha);
}

void Biquad::designBandPass (Biquad& s, double rate, double hz, double q) noexcept
{
    const auto w = limitedOmega (rate, hz);
    const auto alpha = std::sin (w) / (2.0 * q);

    s.b0 = alpha / (1.0 + alpha);
    s.b1 = 0.0;
    // Opposite outer terms with b1 at zero cancel both DC and Nyquist.
    s.b2 = -s.b0;
    s.a1 = -2.0 * std::cos (w) / (1.0 + alpha);
    s.a2 = (1.0 - alpha) / (1.0 + alpha);
}

double Biquad::magnitudeAt (const Biquad& s, double rate, double hz) noexcept
{
    const auto w = Frame::twoPi * hz / rate;
    // Unit-circle delays of one and two samples, unrelated to the section's state z1 and z2.
    const auto z1 = std::polar (1.0, -w);
    const auto z2 = std::polar (1.0, -2.0 * w);
    const auto numerator = s.b0 + s.b1 * z1 + s.b2 * z2;
    const auto denominator = 1.0 + s.a1 * z1 + s.a2 * z2;
    const auto d = std::abs (denominator);

    // Callers must expect NaN here, which compares false with everything.
    if (! std::isfinite (d) || d == 0.0)
        return std::numeric_limits<double>::quiet_NaN();

    return std::abs (numerator / denominator);
}

} // namespace Tubevane
