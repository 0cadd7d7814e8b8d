#pragma once

#include "frame/dsp/Constants.h"
#include "frame/dsp/InputGuard.h"

#include <cmath>

namespace Frame
{

/** The short-time Fourier effects' sample rings: a power-of-two ring of Size samples read as one
    frame from its oldest sample, and overlap-add accumulators written the same way. */
template <int Size>
struct StftRing
{
    static_assert (Size > 0 && (Size & (Size - 1)) == 0, "the ring is a power of two");
    static constexpr int mask = Size - 1;

    /** The periodic Hann window of Size points for the analysis, and the same window times
        synthesisScale for the overlap-add (the scale that makes the overlapping squared windows
        sum to 1 at the effect's hop). */
    static void hannWindows (float* analysis, float* synthesis, float synthesisScale) noexcept
    {
        for (int n = 0; n < Size; ++n)
        {
            analysis[n] = (float) (0.5 - 0.5 * std::cos (twoPi * (double) n / (double) Size));
            synthesis[n] = analysis[n] * synthesisScale;
        }
    }

    /** out[n] = ring[(start + n) mod Size] x window[n] for n = 0..Size-1. */
    static void windowed (const float* ring, int start, const float* window, float* out) noexcept
    {
        start &= mask;
        const auto first = Size - start;

        for (int n = 0; n < first; ++n)
            out[n] = ring[start + n] * window[n];

        for (int n = first; n < Size; ++n)
            out[n] = ring[n - first] * window[n];
    }

    /** The same, written in bit-reversed order: out[reversal[n]] = ring[(start + n) mod Size] x window[n]. */
    static void windowedBitReversed (const float* ring, int start, const float* window, const int* reversal, float* out) noexcept
    {
        start &= mask;
        const auto first = Size - start;

        for (int n = 0; n < first; ++n)
            out[reversal[n]] = ring[start + n] * window[n];

        for (int n = first; n < Size; ++n)
            out[reversal[n]] = ring[n - first] * window[n];
    }

    /** ring[(start + n) mod Size] += frame[n] x window[n], a term that is not finite adding 0. */
    static void overlapAdd (const float* frame, const float* window, int start, float* ring) noexcept
    {
        start &= mask;
        const auto first = Size - start;

        for (int n = 0; n < first; ++n)
            ring[start + n] += finiteOrZero (frame[n] * window[n]);

        for (int n = first; n < Size; ++n)
            ring[n - first] += finiteOrZero (frame[n] * window[n]);
    }
};

} // namespace Frame
