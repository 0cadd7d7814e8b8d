#pragma once

#include "frame/dsp/Simd.h"

#include <cstddef>
#include <vector>

namespace Frame
{

/** Bins 0..N/2 of a real signal's spectrum as split real and imaginary arrays; the rest of the
    spectrum is their complex conjugate mirror. */
struct HalfSpectrum
{
    float* re = nullptr;
    float* im = nullptr;
};

/** The same, read only. */
struct ConstHalfSpectrum
{
    const float* re = nullptr;
    const float* im = nullptr;

    ConstHalfSpectrum() = default;
    ConstHalfSpectrum (const float* r, const float* i) noexcept : re (r), im (i) {}
    ConstHalfSpectrum (HalfSpectrum s) noexcept : re (s.re), im (s.im) {}
};

/** An in-place radix-2 complex FFT of one power-of-two size on split real and imaginary arrays,
    with its own bit-reversal and twiddle tables (made at construction, never while running).
    forward is the DFT with kernel e^(-2 pi i k n / N); inverse is its exact inverse (1/N included).
    Two real signals share one complex transform through forwardRealPair and inverseRealPair,
    which halves the work of the spectral effects. No call after construction allocates. */
class Fft
{
public:
    static constexpr int maxOrder = 20;

    /** N = 2^order points, order 1..maxOrder (std::invalid_argument otherwise). The level caps
        the vector kernels used; every level gives the same results to the bit. */
    explicit Fft (int order, Simd::Level level = Simd::bestLevel());

    int getOrder() const noexcept { return order; }
    int getSize() const noexcept { return size; }
    int getNumBins() const noexcept { return size / 2 + 1; }

    /** X[k] = sum over n of x[n] e^(-2 pi i k n / N), in place. */
    void forward (float* re, float* im) const noexcept;

    /** x[n] = 1/N sum over k of X[k] e^(+2 pi i k n / N), in place. */
    void inverse (float* re, float* im) const noexcept;

    /** inverse without the 1/N. */
    void inverseUnscaled (float* re, float* im) const noexcept { forward (im, re); }

    /** The order the samples of a real pair are given in: natural, or already permuted into
        bit-reversed order (sample n at bitReversed (n)), which saves the transform a pass. */
    enum class Order
    {
        natural,
        bitReversed
    };

    /** Transforms two real signals at once: a in re, b in im (N samples each, overwritten), and
        writes bins 0..N/2 of each spectrum. The outputs must not overlap re or im. */
    void forwardRealPair (float* re, float* im, HalfSpectrum a, HalfSpectrum b, Order order = Order::natural) const noexcept;

    /** Where sample n goes in bit-reversed order. */
    int bitReversed (int n) const noexcept { return reversal[(size_t) n]; }
    const int* bitReversalTable() const noexcept { return reversal.data(); }

    /** The inverse of two real signals' spectra given as bins 0..N/2 (the imaginary parts of bins
        0 and N/2 are taken as 0): signal a lands in re, b in im, each times scale (1/N gives the
        exact inverse). The inputs must not overlap re or im. */
    void inverseRealPair (ConstHalfSpectrum a, ConstHalfSpectrum b, float* re, float* im, float scale) const noexcept;

    /** Transforms one real signal of 2N samples through this N-point transform: sample 2m in
        re[m], sample 2m + 1 in im[m] (overwritten), in natural or bit-reversed order of m; writes
        bins 0..N of its 2N-point spectrum. Unlike a real pair, the signal's result does not depend
        on any other signal's rounding. The output must not overlap re or im. */
    void forwardReal (float* re, float* im, HalfSpectrum spectrum, Order order = Order::natural) const noexcept;

    /** The inverse of a 2N-point real signal's spectrum given as bins 0..N (the imaginary parts of
        bins 0 and N are taken as 0): sample 2m lands in re[m], 2m + 1 in im[m], each times
        scale (1/N gives the exact inverse). The input must not overlap re or im. */
    void inverseReal (ConstHalfSpectrum spectrum, float* re, float* im, float scale) const noexcept;

    /** The kernels' vector width in use: 1, 4 or 8 lanes. */
    int getVectorWidth() const noexcept { return vectorWidth; }

    // The pieces of the real transform, for callers that spread one large transform over time
    // (a partitioned convolution's long partitions): the same arithmetic in steps, with the same
    // results to the bit.

    /** Bins k and N - k, for k from .. to - 1 (within 0..N/2), of the spectrum forwardReal writes,
        from the complex transform of the signal's even and odd samples in re and im. */
    void splitReal (const float* re, const float* im, HalfSpectrum spectrum, int from, int to) const noexcept;

    /** The inverse's input for bins k and N - k, for k from .. to - 1 (within 0..N/2), of a real
        signal's spectrum, scaled and placed in bit-reversed order as inverseReal places it;
        running the butterflies on (im, re) then completes the inverse. */
    void joinReal (ConstHalfSpectrum spectrum, float* re, float* im, float scale, int from, int to) const noexcept;

    /** The butterflies of a transform whose input is in bit-reversed order, cut into steps that run
        one after another: first a whole span-point transform of each span-long part of the array,
        then span / 2 butterflies of one later stage per step. span is a power of two from 16 up to
        the size. After every step has run the data are as forward would leave them. */
    int getNumButterflySteps (int span) const noexcept;
    void butterflyStep (float* re, float* im, int span, int step) const noexcept;

    /** The butterfly stages from half-length 4 up, on bit-reversed data. */
    using StageKernel = void (*) (float* re, float* im, int size, const float* twiddleRe, const float* twiddleIm) noexcept;

    /** count butterflies of one stage inside one group: pair (m, m + half) for m below count, with
        the stage's twiddles from twiddleRe and twiddleIm on. */
    using RunKernel = void (*) (float* re, float* im, int half, int count, const float* twiddleRe, const float* twiddleIm) noexcept;

private:
    int order;
    int size;
    void butterflies (float* re, float* im) const noexcept;

    std::vector<int> swaps;          // pairs (i, j), i < j, of the bit-reversal permutation
    std::vector<int> reversal;       // the bit reversal of every index
    std::vector<float> twiddleRe;    // stage with half-length h holds e^(-pi i m / h) at h + m
    std::vector<float> twiddleIm;
    std::vector<float> realTwiddleRe; // e^(-pi i k / N), k = 0..N/2, for the 2N-point real transform
    std::vector<float> realTwiddleIm;
    StageKernel stages = nullptr;
    RunKernel runs = nullptr;
    int vectorWidth = 1;
};

} // namespace Frame
