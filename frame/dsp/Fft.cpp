/*
 * Computes power-of-two FFTs in place on separate real and imaginary arrays, and builds the
 * transforms of real signals on top of them. The constructor makes the permutation and twiddle
 * tables and picks one kernel family, after which the const methods only read that state. A
 * transform permutes its data into bit-reversed order, runs two multiplication-free stages, then
 * the chosen stage kernel from half-length 4 up. Inverses reuse the forward butterflies with the
 * two arrays exchanged. The stepwise methods cut the same butterflies into pieces, and a later
 * stage needs every piece of the stage before it.
 */
#include "frame/dsp/Fft.h"
#include "frame/dsp/SimdOps.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

namespace Frame
{

namespace
{
    /** The butterflies of one stage with half-length half >= the vector width: each pair
        (j + m, j + m + half) becomes (u + t, u - t) with t = x[j + m + half] times the stage's
        twiddle m. Multiplies and adds only (no fused multiply-add), so every register width
        rounds alike. fftRun does the pairs m = 0 .. count - 1 of one group, fftStage every group.
        A macro so that each width gets its own copy and only the AVX copies are compiled for AVX. */
   #define FRAME_FFT_STAGE(Ops)                                                                          \
    inline void fftRun##Ops (float* re, float* im, int half, int count, const float* wr, const float* wi) noexcept \
    {                                                                                                    \
        for (int m = 0; m < count; m += Ops::width)                                                      \
        {                                                                                                \
            float* ar = re + m;                                                                          \
            float* ai = im + m;                                                                          \
            float* br = ar + half;                                                                       \
            float* bi = ai + half;                                                                       \
            const auto cr = Ops::load (wr + m), ci = Ops::load (wi + m);                                 \
            const auto xr = Ops::load (br), xi = Ops::load (bi);                                         \
            const auto tr = Ops::sub (Ops::mul (xr, cr), Ops::mul (xi, ci));                             \
            const auto ti = Ops::add (Ops::mul (xr, ci), Ops::mul (xi, cr));                             \
            const auto ur = Ops::load (ar), ui = Ops::load (ai);                                         \
            Ops::store (br, Ops::sub (ur, tr));                                                          \
            Ops::store (bi, Ops::sub (ui, ti));                                                          \
            Ops::store (ar, Ops::add (ur, tr));                                                          \
            Ops::store (ai, Ops::add (ui, ti));                                                          \
        }                                                                                                \
    }                                                                                                    \
                                                                                                         \
    inline void fftStage##Ops (float* re, float* im, int n, int half, const float* wr, const float* wi) noexcept \
    {                                                                                                    \
        for (int j = 0; j < n; j += 2 * half)                                                            \
            fftRun##Ops (re + j, im + j, half, half, wr, wi);                                            \
    }

    using PlainOps = SimdOps::Plain;

    FRAME_FFT_STAGE (PlainOps)

    void stagesPlain (float* re, float* im, int n, const float* twRe, const float* twIm) noexcept
    {
        // Half-lengths 1 and 2 belong to firstStages, so the loop begins at 4. The table keeps the
        // twiddles of half-length h in entries h to 2h - 1, which is why the offset equals half:
        // for n = 16 the stages are 4 and 8, reading entries 4..7 and 8..15.
        for (int half = 4; half < n; half *= 2)
            fftStagePlainOps (re, im, n, half, twRe + half, twIm + half);
    }

    void runPlain (float* re, float* im, int half, int count, const float* wr, const float* wi) noexcept
    {
        fftRunPlainOps (re, im, half, count, wr, wi);
    }

   #if FRAME_SIMD_X86
    using SseOps = SimdOps::Sse2;

    FRAME_FFT_STAGE (SseOps)

    void stagesSse (float* re, float* im, int n, const float* twRe, const float* twIm) noexcept
    {
        for (int half = 4; half < n; half *= 2)
            fftStageSseOps (re, im, n, half, twRe + half, twIm + half);
    }

    void runSse (float* re, float* im, int half, int count, const float* wr, const float* wi) noexcept
    {
        fftRunSseOps (re, im, half, count, wr, wi);
    }
   #endif

   #if FRAME_SIMD_AVX
    FRAME_SIMD_BEGIN_AVX

    /** Four lanes, VEX-encoded, for the stage of half-length 4 inside the AVX build. */
    struct AvxNarrowOps : SseOps
    {
        // These hide the base's operations so that the ones used here are compiled inside the AVX
        // region; Vector and width still come from SseOps.
        static Vector load (const float* p) noexcept { return _mm_loadu_ps (p); }
        static void store (float* p, Vector v) noexcept { _mm_storeu_ps (p, v); }
        static Vector add (Vector a, Vector b) noexcept { return _mm_add_ps (a, b); }
        static Vector sub (Vector a, Vector b) noexcept { return _mm_sub_ps (a, b); }
        static Vector mul (Vector a, Vector b) noexcept { return _mm_mul_ps (a, b); }
    };

    using AvxOps = SimdOps::Avx;

    FRAME_FFT_STAGE (AvxNarrowOps)
    FRAME_FFT_STAGE (AvxOps)

    void stagesAvx (float* re, float* im, int n, const float* twRe, const float* twIm) noexcept
    {
        // An eight-lane register would span both halves of a half-length 4 group, so this stage
        // takes four lanes. With n = 4 there is no such stage, and running it would touch elements
        // past the end.
        if (n > 4)
            fftStageAvxNarrowOps (re, im, n, 4, twRe + 4, twIm + 4);

        for (int half = 8; half < n; half *= 2)
            fftStageAvxOps (re, im, n, half, twRe + half, twIm + half);
    }

    void runAvx (float* re, float* im, int half, int count, const float* wr, const float* wi) noexcept
    {
        // count has to be a multiple of 8, because the loop moves by whole registers.
        // butterflyStep passes span / 2, so a span of 16 is the smallest that fits.
        fftRunAvxOps (re, im, half, count, wr, wi);
    }

    FRAME_SIMD_END_AVX
   #endif

   #undef FRAME_FFT_STAGE

    /** The first two stages together (half-lengths 1 and 2), whose twiddles are 1 and -i: no
        multiplications. */
    void firstStages (float* re, float* im, int n) noexcept
    {
        // Two points have a half-length 1 stage alone; the loop below works on groups of four and
        // would run past the arrays.
        if (n == 2)
        {
            const auto r0 = re[0], i0 = im[0];
            re[0] = r0 + re[1];
            im[0] = i0 + im[1];
            re[1] = r0 - re[1];
            im[1] = i0 - im[1];
            return;
        }

        // Samples 1, 2, 3, 4 arrive bit-reversed as 1, 3, 2, 4. That gives ar = 4, br = -2, cr = 6
        // and dr = -2, and the group ends as 10, -2 + 2i, -2, -2 - 2i, which is their four-point
        // DFT.
        for (int j = 0; j < n; j += 4)
        {
            // half-length 1
            const auto ar = re[j] + re[j + 1], ai = im[j] + im[j + 1];
            const auto br = re[j] - re[j + 1], bi = im[j] - im[j + 1];
            const auto cr = re[j + 2] + re[j + 3], ci = im[j + 2] + im[j + 3];
            const auto dr = re[j + 2] - re[j + 3], di = im[j + 2] - im[j + 3];
            // half-length 2: twiddles 1 (for c) and -i (for d: (dr, di) * -i = (di, -dr))
            re[j] = ar + cr;
            im[j] = ai + ci;
            re[j + 2] = ar - cr;
            im[j + 2] = ai - ci;
            re[j + 1] = br + di;
            im[j + 1] = bi - dr;
            re[j + 3] = br - di;
            im[j + 3] = bi + dr;
        }
    }
}

Fft::Fft (int orderToUse, Simd::Level level)
    : order (orderToUse), size (1)
{
    if (order < 1 || order > maxOrder)
        throw std::invalid_argument ("FFT order out of range");

    size = 1 << order;

    for (int i = 0; i < size; ++i)
    {
        int reversed = 0;

        // Bit b of i moves to bit order - 1 - b. With order 3, index 1 (001) goes to 4 (100) and 3
        // (011) to 6 (110), while 2 (010) stays.
        for (int b = 0; b < order; ++b)
            reversed |= ((i >> b) & 1) << (order - 1 - b);

        reversal.push_back (reversed);

        // Recording a pair from its lower index alone stops forward from swapping it twice, which
        // would undo the permutation. Order 3 leaves the pairs (1, 4) and (3, 6).
        if (i < reversed)
        {
            swaps.push_back (i);
            swaps.push_back (reversed);
        }
    }

    // Stage tables, each from its own angles in double precision; exact at the quarter turn.
    twiddleRe.assign ((size_t) size, 0.0f);
    twiddleIm.assign ((size_t) size, 0.0f);

    for (int half = 1; half < size; half *= 2)
    {
        for (int m = 0; m < half; ++m)
        {
            const auto angle = -3.14159265358979323846 * (double) m / (double) half;
            auto c = std::cos (angle), s = std::sin (angle);

            // pi / 2 is not exact in double, so std::cos would give a tiny non-zero value here and
            // a turn by -i would leak between the real and imaginary parts.
            if (2 * m == half)
            {
                c = 0.0;
                s = -1.0;
            }

            twiddleRe[(size_t) (half + m)] = (float) c;
            twiddleIm[(size_t) (half + m)] = (float) s;
        }
    }

    for (int k = 0; k <= size / 2; ++k)
    {
        const auto angle = -3.14159265358979323846 * (double) k / (double) size;
        realTwiddleRe.push_back (2 * k == size ? 0.0f : (float) std::cos (angle));
        realTwiddleIm.push_back (2 * k == size ? -1.0f : (float) std::sin (angle));
    }

    Simd::Kernels<StageKernel> kernels { stagesPlain };
   #if FRAME_SIMD_X86
    kernels.sse2 = stagesSse;
   #endif
   #if FRAME_SIMD_AVX
    kernels.avx = stagesAvx;
   #endif

    Simd::Kernels<RunKernel> runKernels { runPlain };
   #if FRAME_SIMD_X86
    runKernels.sse2 = runSse;
   #endif
   #if FRAME_SIMD_AVX
    runKernels.avx = runAvx;
   #endif

    stages = kernels.pick (std::min (level, Simd::bestLevel()));
    runs = runKernels.pick (std::min (level, Simd::bestLevel()));
    // Found by comparing the chosen kernel, not the level, so it reports the code that runs.
    vectorWidth = stages == kernels.avx ? 8 : stages == kernels.sse2 ? 4 : 1;
}

void Fft::forward (float* re, float* im) const noexcept
{
    for (size_t p = 0; p < swaps.size(); p += 2)
    {
        const auto i = (size_t) swaps[p], j = (size_t) swaps[p + 1];
        std::swap (re[i], re[j]);
        std::swap (im[i], im[j]);
    }

    butterflies (re, im);
}

void Fft::butterflies (float* re, float* im) const noexcept
{
    firstStages (re, im, size);

    if (size > 4)
        stages (re, im, size, twiddleRe.data(), twiddleIm.data());
}

void Fft::inverse (float* re, float* im) const noexcept
{
    // Exchanging the two arrays turns z into i times its conjugate, which makes the forward kernel
    // act as the inverse one and leaves the result exchanged in the same way. Only the pointers
    // are swapped, so no data move.
    inverseUnscaled (re, im);
    const auto scale = 1.0f / (float) size;

    for (int i = 0; i < size; ++i)
    {
        re[i] *= scale;
        im[i] *= scale;
    }
}

void Fft::forwardRealPair (float* re, float* im, HalfSpectrum a, HalfSpectrum b, Order order) const noexcept
{
    // Data already in bit-reversed order must skip the permutation, which is its own inverse and
    // would put them back in natural order.
    if (order == Order::bitReversed)
        butterflies (re, im);
    else
        forward (re, im);

    const auto half = size / 2;
    a.re[0] = re[0];
    a.im[0] = 0.0f;
    b.re[0] = im[0];
    b.im[0] = 0.0f;

    for (int k = 1; k < half; ++k)
    {
        // With Z = A + iB, A is half of Z[k] + conj Z[N - k], and B is half of their difference
        // divided by i. For example, Z[k] = 3 + 4i and Z[N - k] = 1 + 2i give a = 2 + i and b = 3
        // - i.
        const auto zr = re[k], zi = im[k];
        const auto mr = re[size - k], mi = im[size - k];
        a.re[k] = 0.5f * (zr + mr);
        a.im[k] = 0.5f * (zi - mi);
        b.re[k] = 0.5f * (zi + mi);
        b.im[k] = 0.5f * (mr - zr);
    }

    a.re[half] = re[half];
    a.im[half] = 0.0f;
    b.re[half] = im[half];
    b.im[half] = 0.0f;
}

void Fft::inverseRealPair (ConstHalfSpectrum a, ConstHalfSpectrum b, float* re, float* im, float scale) const noexcept
{
    // The combined spectrum a + i b goes straight into bit-reversed order; the inverse is then the
    // forward butterflies with real and imaginary parts exchanged.
    const auto half = size / 2;
    const auto* r = reversal.data();
    re[r[0]] = a.re[0] * scale;
    im[r[0]] = b.re[0] * scale;
    re[r[half]] = a.re[half] * scale;
    im[r[half]] = b.re[half] * scale;

    for (int k = 1; k < half; ++k)
    {
        const auto ar = a.re[k] * scale, ai = a.im[k] * scale;
        const auto br = b.re[k] * scale, bi = b.im[k] * scale;
        re[r[k]] = ar - bi;
        im[r[k]] = ai + br;
        re[r[size - k]] = ar + bi;
        im[r[size - k]] = br - ai;
    }

    // No division by N follows, as scale was already applied to the input.
    butterflies (im, re);
}

void Fft::forwardReal (float* re, float* im, HalfSpectrum spectrum, Order order) const noexcept
{
    if (order == Order::bitReversed)
        butterflies (re, im);
    else
        forward (re, im);

    splitReal (re, im, spectrum, 0, size / 2 + 1);
}

void Fft::splitReal (const float* re, const float* im, HalfSpectrum spectrum, int from, int to) const noexcept
{
    // With E and O the transforms of the even and odd samples, found from Z[k] and Z[N - k]:
    // X[k] = E[k] + W^k O[k] and X[N - k] = conj (E[k] - W^k O[k]), W = e^(-pi i / N).
    for (int k = from; k < to; ++k)
    {
        // The mask works because size is a power of two. It maps k = 0 to itself, where size - k
        // would index one past the arrays.
        const auto mirror = (size - k) & (size - 1);
        const auto zr = re[k], zi = im[k], mr = re[mirror], mi = im[mirror];
        const auto er = 0.5f * (zr + mr), ei = 0.5f * (zi - mi);
        const auto oddRe = 0.5f * (zi + mi), oddIm = 0.5f * (mr - zr);
        const auto wr = realTwiddleRe[(size_t) k], wi = realTwiddleIm[(size_t) k];
        const auto tr = wr * oddRe - wi * oddIm, ti = wr * oddIm + wi * oddRe;
        spectrum.re[k] = er + tr;
        spectrum.im[k] = ei + ti;

        // Bin N / 2 is its own mirror and is already written. k = 0 does pass, and fills bin N:
        // Z[0] = 3 + 2i gives 5 in bin 0 and 1 in bin N.
        if (2 * k != size)
        {
            spectrum.re[size - k] = er - tr;
            spectrum.im[size - k] = ti - ei;
        }
    }
}

void Fft::inverseReal (ConstHalfSpectrum spectrum, float* re, float* im, float scale) const noexcept
{
    joinReal (spectrum, re, im, scale, 0, size / 2 + 1);
    butterflies (im, re);
}

void Fft::joinReal (ConstHalfSpectrum spectrum, float* re, float* im, float scale, int from, int to) const noexcept
{
    // Z[k] = E[k] + i O[k] with E[k] = (X[k] + conj X[N - k]) / 2 and
    // O[k] = (X[k] - conj X[N - k]) conj (W^k) / 2; Z[N - k] = conj E[k] + i conj O[k].
    const auto* r = reversal.data();
    const auto half = 0.5f * scale;

    for (int k = from; k < to; ++k)
    {
        // At k = 0 the imaginary parts of bins 0 and N are dropped, as a real signal has none
        // there. Elsewhere mi is negated so that mr and mi hold conj X[N - k].
        const auto xr = spectrum.re[k], xi = k == 0 ? 0.0f : spectrum.im[k];
        const auto mr = spectrum.re[size - k], mi = k == 0 ? 0.0f : -spectrum.im[size - k];
        const auto er = (xr + mr) * half, ei = (xi + mi) * half;
        const auto dr = (xr - mr) * half, di = (xi - mi) * half;
        const auto wr = realTwiddleRe[(size_t) k], wi = realTwiddleIm[(size_t) k];
        const auto oddRe = dr * wr + di * wi, oddIm = di * wr - dr * wi;
        re[r[k]] = er - oddIm;
        im[r[k]] = ei + oddRe;

        // For k = 0 the mirror index N lies past the end of the reversal table, and bin N / 2 is
        // its own mirror.
        if (k != 0 && 2 * k != size)
        {
            re[r[size - k]] = er + oddIm;
            im[r[size - k]] = oddRe - ei;
        }
    }
}

int Fft::getNumButterflySteps (int span) const noexcept
{
    span = std::min (span, size);
    const auto parts = size / span;
    auto laterStages = 0;

    // Counts the stages with half-lengths from span up to N / 2. Each has N / 2 butterflies, so
    // taking span / 2 at a time makes parts steps. Size 64 with span 16 has 4 parts and 2 later
    // stages, 12 steps in all.
    for (auto s = span; s < size; s *= 2)
        ++laterStages;

    return parts * (1 + laterStages);
}

void Fft::butterflyStep (float* re, float* im, int span, int step) const noexcept
{
    span = std::min (span, size);
    const auto parts = size / span;

    if (step < parts)
    {
        // In bit-reversed order each span-long part is the input of a smaller transform of its
        // own. The twiddles of a stage depend on its half-length alone, so the tables of the full
        // size serve here too.
        const auto offset = step * span;
        firstStages (re + offset, im + offset, span);

        if (span > 4)
            stages (re + offset, im + offset, span, twiddleRe.data(), twiddleIm.data());

        return;
    }

    // Stage with half-length span << (step / parts - 1): its butterflies in runs of span / 2.
    const auto half = span << (step / parts - 1);
    // first numbers the run's first butterfly within the stage. Dividing by half gives its group,
    // 2 * half elements long, and the remainder its place there. With size 64, span 16 and step 7,
    // half is 16 and first 24, so offset is 40: elements 40..47 meet 56..63 with twiddles from
    // entry 24.
    const auto first = (step % parts) * (span / 2);
    const auto offset = first / half * 2 * half + first % half;
    // span / 2 divides half, so a run never crosses into another group. Runs of one stage touch
    // separate elements and could go in any order among themselves.
    runs (re + offset, im + offset, half, span / 2, twiddleRe.data() + half + first % half, twiddleIm.data() + half + first % half);
}

} // namespace Frame
