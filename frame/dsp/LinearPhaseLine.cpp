/*
 * Runs symmetric FIR filters of 2 * centre + 1 taps over a block of samples, several filters
 * against the same input. Each filter is given as its first halfLength coefficients, and samples
 * at equal distance from the middle are added before the multiplication. One macro writes the
 * kernel for each register type; thin wrappers around these and a plain loop share one signature,
 * and convolveKernels returns them as a table to pick from. A separate function looks up Blackman
 * window values. Nothing but that window table is kept between calls, so the input pointer must
 * bring its own history.
 */
#include "LinearPhaseLine.h"

namespace Frame::LinearPhase
{

namespace
{
    // Index of the middle tap, and the filter's delay in samples. newest points at the sample of
    // the first output, and the kernels read back to newest - 2 * centre, so that much history
    // must lie before it. With centre 3, coefficient 0 meets samples 0 and -6, 1 meets -1 and -5,
    // 2 meets -2 and -4, and 3 meets -3 alone. The middle coefficient therefore stays out of the
    // pair loops and starts the sums; inside them it would count twice.
    constexpr int centre = halfLength - 1;

    /** The convolution over registers of Ops: each register holds consecutive outputs, so a
        coefficient is broadcast once and meets the folded sample pairs of Vectors registers. */
#define FRAME_LINEAR_PHASE_KERNEL(Ops, VectorType, Load, Store, Broadcast, Add, MultiplyAdd)                       \
    struct Ops                                                                                                     \
    {                                                                                                              \
        template <int Halves, int Vectors, int Width>                                                              \
        static void group (const float* newest, const float* const* halves, float* const* outputs) noexcept       \
        {                                                                                                          \
            VectorType sums[Halves][Vectors];                                                                      \
                                                                                                                   \
            for (int v = 0; v < Vectors; ++v)                                                                      \
            {                                                                                                      \
                const auto middle = Load (newest + v * Width - centre);                                            \
                for (int h = 0; h < Halves; ++h)                                                                   \
                    sums[h][v] = MultiplyAdd (Broadcast (halves[h] + centre), middle, Broadcast (&zeroValue));     \
            }                                                                                                      \
                                                                                                                   \
            for (int j = 0; j < centre; ++j)                                                                       \
            {                                                                                                      \
                VectorType pairs[Vectors];                                                                         \
                for (int v = 0; v < Vectors; ++v)                                                                  \
                    pairs[v] = Add (Load (newest + v * Width - j), Load (newest + v * Width - 2 * centre + j));    \
                                                                                                                   \
                for (int h = 0; h < Halves; ++h)                                                                   \
                {                                                                                                  \
                    const auto t = Broadcast (halves[h] + j);                                                      \
                    for (int v = 0; v < Vectors; ++v)                                                              \
                        sums[h][v] = MultiplyAdd (t, pairs[v], sums[h][v]);                                        \
                }                                                                                                  \
            }                                                                                                      \
                                                                                                                   \
            for (int h = 0; h < Halves; ++h)                                                                       \
                for (int v = 0; v < Vectors; ++v)                                                                  \
                    Store (outputs[h] + v * Width, sums[h][v]);                                                    \
        }                                                                                                          \
                                                                                                                   \
        /* Taps visited in eight chains j = r, r + 8, r + 16, ...: from one tap to the next of a chain the \
           forward registers move one register on and the backward ones one back, so each tap loads one    \
           new register each way, whatever the number of filters. Consecutive taps of a chain sum into     \
           Sets accumulator sets, so enough sums run at once to hide the adder's latency. */               \
        template <int Halves, int Vectors, int Sets, int Width>                                                    \
        static void rotatingGroup (const float* newest, const float* const* halves, float* const* outputs) noexcept \
        {                                                                                                          \
            VectorType sums[Sets][Halves][Vectors];                                                                \
                                                                                                                   \
            for (int v = 0; v < Vectors; ++v)                                                                      \
            {                                                                                                      \
                const auto middle = Load (newest + v * Width - centre);                                            \
                for (int h = 0; h < Halves; ++h)                                                                   \
                {                                                                                                  \
                    sums[0][h][v] = MultiplyAdd (Broadcast (halves[h] + centre), middle, Broadcast (&zeroValue));  \
                    for (int k = 1; k < Sets; ++k)                                                                 \
                        sums[k][h][v] = Broadcast (&zeroValue);                                                    \
                }                                                                                                  \
            }                                                                                                      \
                                                                                                                   \
            for (int r = 0; r < Width; ++r)                                                                        \
            {                                                                                                      \
                VectorType forward[Vectors], backward[Vectors];                                                    \
                for (int v = 0; v < Vectors; ++v)                                                                  \
                {                                                                                                  \
                    forward[v] = Load (newest - r + v * Width);                                                    \
                    backward[v] = Load (newest - 2 * centre + r + v * Width);                                      \
                }                                                                                                  \
                                                                                                                   \
                for (int first = r; first < centre; first += Sets * Width)                                         \
                    for (int k = 0; k < Sets; ++k)                                                                 \
                    {                                                                                              \
                        const int j = first + k * Width;                                                           \
                        VectorType pairs[Vectors];                                                                 \
                        for (int v = 0; v < Vectors; ++v)                                                          \
                            pairs[v] = Add (forward[v], backward[v]);                                              \
                                                                                                                   \
                        for (int h = 0; h < Halves; ++h)                                                           \
                        {                                                                                          \
                            const auto t = Broadcast (halves[h] + j);                                              \
                            for (int v = 0; v < Vectors; ++v)                                                      \
                                sums[k][h][v] = MultiplyAdd (t, pairs[v], sums[k][h][v]);                          \
                        }                                                                                          \
                                                                                                                   \
                        for (int v = Vectors - 1; v > 0; --v)                                                      \
                            forward[v] = forward[v - 1];                                                           \
                        for (int v = 0; v < Vectors - 1; ++v)                                                      \
                            backward[v] = backward[v + 1];                                                         \
                        forward[0] = Load (newest - j - Width);                                                    \
                        backward[Vectors - 1] = Load (newest - 2 * centre + j + Width * Vectors);                  \
                    }                                                                                              \
            }                                                                                                      \
                                                                                                                   \
            for (int h = 0; h < Halves; ++h)                                                                       \
                for (int v = 0; v < Vectors; ++v)                                                                  \
                {                                                                                                  \
                    auto total = sums[0][h][v];                                                                    \
                    for (int k = 1; k < Sets; ++k)                                                                 \
                        total = Add (total, sums[k][h][v]);                                                        \
                    Store (outputs[h] + v * Width, total);                                                         \
                }                                                                                                  \
        }                                                                                                          \
                                                                                                                   \
        template <int Halves, int Vectors, int Width, bool Rotating>                                                 \
        static void run (const float* newest, int count, const float* const* halves, float* const* outputs) noexcept \
        {                                                                                                          \
            constexpr int step = Vectors * Width;                                                                  \
            float* at[Halves];                                                                                     \
                                                                                                                   \
            for (int i = 0; i < count; i += step)                                                                  \
            {                                                                                                      \
                for (int h = 0; h < Halves; ++h)                                                                   \
                    at[h] = outputs[h] + i;                                                                        \
                if constexpr (Rotating)                                                                              \
                    rotatingGroup<Halves, Vectors, 8 / (Halves * Vectors), Width> (newest + i, halves, at);        \
                else                                                                                               \
                    group<Halves, Vectors, Width> (newest + i, halves, at);                                        \
            }                                                                                                      \
        }                                                                                                          \
                                                                                                                   \
        static void convolve (const float* newest, int count, const float* const* halves, int numHalves,          \
                              float* const* outputs) noexcept                                                      \
        {                                                                                                          \
            constexpr int width = sizeof (VectorType) / sizeof (float);                                            \
            for (int first = 0; first < numHalves; first += 4)                                                     \
            {                                                                                                      \
                const auto n = std::min (4, numHalves - first);                                                    \
                constexpr bool rotating = width == 8;                                                              \
                if (n == 1)                                                                                        \
                    run<1, rotating ? 2 : 4, width, rotating> (newest, count, halves + first, outputs + first);    \
                else if (n == 2)                                                                                   \
                    run<2, rotating ? 2 : 4, width, rotating> (newest, count, halves + first, outputs + first);    \
                else if (n == 3)                                                                                   \
                    run<3, 2, width, false> (newest, count, halves + first, outputs + first);                      \
                else                                                                                               \
                    run<4, rotating ? 1 : 2, width, rotating> (newest, count, halves + first, outputs + first);    \
            }                                                                                                      \
        }                                                                                                          \
    };

    constexpr float zeroValue = 0.0f;

#if FRAME_SIMD_X86
    // Unaligned loads are needed because the address moves by single samples from tap to tap, so
    // it cannot stay on a register boundary.
    inline __m128 sseLoad (const float* p) noexcept { return _mm_loadu_ps (p); }
    inline void sseStore (float* p, __m128 v) noexcept { _mm_storeu_ps (p, v); }
    // Takes an address, not a value, to match the AVX form, whose instruction reads from memory.
    // That is also why zeroValue is a named constant: the macro passes its address to make an
    // empty sum.
    inline __m128 sseBroadcast (const float* p) noexcept { return _mm_set1_ps (*p); }
    inline __m128 sseAdd (__m128 a, __m128 b) noexcept { return _mm_add_ps (a, b); }
    inline __m128 sseMultiplyAdd (__m128 a, __m128 b, __m128 c) noexcept { return _mm_add_ps (_mm_mul_ps (a, b), c); }

    // Width is 4 here, so convolve takes the group path. It works in batches of up to four
    // filters: six filters become a batch of four and one of two. One or two filters compute 16
    // outputs at a time, three or four compute 8. run finishes whole steps, so with count = 20 a
    // single filter writes 32 values and reads input for all of them. The outputs and the samples
    // from newest on need that room; count rounded up to a multiple of 16 covers each case.
    FRAME_LINEAR_PHASE_KERNEL (SseKernel, __m128, sseLoad, sseStore, sseBroadcast, sseAdd, sseMultiplyAdd)
#endif

#if FRAME_SIMD_AVX
    FRAME_SIMD_BEGIN_AVX
    inline __m256 avxLoad (const float* p) noexcept { return _mm256_loadu_ps (p); }
    inline void avxStore (float* p, __m256 v) noexcept { _mm256_storeu_ps (p, v); }
    // AVX itself has only the memory form of this broadcast; copying from a register needs AVX2.
    inline __m256 avxBroadcast (const float* p) noexcept { return _mm256_broadcast_ss (p); }
    inline __m256 avxAdd (__m256 a, __m256 b) noexcept { return _mm256_add_ps (a, b); }
    // Multiply and add stay separate because FMA is an extension of its own, which AVX does not
    // imply.
    inline __m256 avxMultiplyAdd (__m256 a, __m256 b, __m256 c) noexcept { return _mm256_add_ps (_mm256_mul_ps (a, b), c); }

    // Width is 8 here, so one, two and four filters take rotatingGroup; three take group, since
    // eight running sums do not divide by three. One filter uses 2 registers of outputs and 4
    // sets, two use 2 and 2, four use 1 and 2. The inner loop advances Sets * 8 taps without
    // testing each against centre, so centre has to be a multiple of 32, the longest stride, or a
    // chain would run past the middle. With centre 32 and r = 3, one filter visits taps 3, 11, 19
    // and 27 and stops.
    FRAME_LINEAR_PHASE_KERNEL (AvxKernel, __m256, avxLoad, avxStore, avxBroadcast, avxAdd, avxMultiplyAdd)
    FRAME_SIMD_END_AVX

    FRAME_SIMD_BEGIN_AVX2
    inline __m256 fmaMultiplyAdd (__m256 a, __m256 b, __m256 c) noexcept { return _mm256_fmadd_ps (a, b, c); }

    // The same kernel with fused multiply-adds, which round once instead of twice. The chains also
    // add taps in another order than convolvePlain, so levels can differ in the last bits, as can
    // one filter run alone and in a batch of three. Fused instructions need FMA beside AVX2, so
    // this kernel must only be chosen on a processor with both.
    FRAME_LINEAR_PHASE_KERNEL (Avx2Kernel, __m256, avxLoad, avxStore, avxBroadcast, avxAdd, fmaMultiplyAdd)
    FRAME_SIMD_END_AVX
#endif

#undef FRAME_LINEAR_PHASE_KERNEL

    void convolveSse2 (const float* newest, int count, const float* const* halves, int numHalves, float* const* outputs) noexcept
    {
       #if FRAME_SIMD_X86
        SseKernel::convolve (newest, count, halves, numHalves, outputs);
       #else
        // Without x86 the SSE2 slot still holds a working function, one that gives the plain
        // results.
        convolvePlain (newest, count, halves, numHalves, outputs);
       #endif
    }

   #if FRAME_SIMD_AVX
    // The wrapper sits in the AVX region as well, so its call to the kernel stays within code
    // built for AVX. Its signature holds only pointers and counts, so no wide register crosses
    // into callers built without AVX.
    FRAME_SIMD_BEGIN_AVX
    void convolveAvx (const float* newest, int count, const float* const* halves, int numHalves, float* const* outputs) noexcept
    {
        AvxKernel::convolve (newest, count, halves, numHalves, outputs);
    }
    FRAME_SIMD_END_AVX

    FRAME_SIMD_BEGIN_AVX2
    void convolveAvx2 (const float* newest, int count, const float* const* halves, int numHalves, float* const* outputs) noexcept
    {
        Avx2Kernel::convolve (newest, count, halves, numHalves, outputs);
    }
    FRAME_SIMD_END_AVX
   #endif
}

double blackman (int i) noexcept
{
    // Built on the first call and only read afterwards; if several threads arrive together, the
    // language lets one build it while the others wait. The first call therefore pays for two
    // cosines per entry, which matters if it happens on a thread with a deadline.
    static const auto table = [] {
        std::array<double, halfLength> w {};

        for (int k = 0; k < halfLength; ++k)
        {
            // The window has period 1024: the formula gives 0 at k = 0, 0.34 at k = 256 and its
            // peak of 1 at k = 512. The divisor is a literal and does not follow halfLength, so a
            // change of filter length has to change both if the peak is to fall on the middle tap.
            const auto x = twoPi * (double) k / 1024.0;
            w[(size_t) k] = 0.42 - 0.5 * std::cos (x) + 0.08 * std::cos (2.0 * x);
        }

        return w;
    }();

    // An index outside the table takes the nearest end: below 0 the first value, past the middle
    // tap the last. The falling side is not produced, so for a tap beyond the middle the caller
    // has to pass its mirror index, 2 * centre - i.
    return table[(size_t) std::clamp (i, 0, halfLength - 1)];
}

// Writes exactly count values for each filter, and nothing when count or numHalves is 0, where the
// register kernels round count up to whole steps. Filters are done one after another over the
// whole block, so an output overlapping the input would spoil what the next sample or the next
// filter reads.
void convolvePlain (const float* newest, int count, const float* const* halves, int numHalves, float* const* outputs) noexcept
{
    for (int h = 0; h < numHalves; ++h)
    {
        const auto* t = halves[h];

        for (int i = 0; i < count; ++i)
        {
            // The newest sample output i may use. Each further output moves the same taps one
            // sample on, so nothing later than newest + i is read for it.
            const auto* x = newest + i;
            auto sum = t[centre] * x[-centre];

            // Folding costs centre + 1 multiplications per output instead of 2 * centre + 1. With
            // centre 3, t = 1, 2, 3, 4 and all samples 1, sum starts at 4 and gains 2, 4 and 6,
            // reaching 16, the sum of the full filter 1, 2, 3, 4, 3, 2, 1.
            for (int j = 0; j < centre; ++j)
                sum += t[j] * (x[-j] + x[j - 2 * centre]);

            outputs[h][i] = sum;
        }
    }
}

// Builds the table anew on each call and returns it by value. It does not look at the processor,
// so whoever picks an entry must keep to a level the processor supports.
Simd::Kernels<ConvolveFunction> convolveKernels() noexcept
{
    Simd::Kernels<ConvolveFunction> kernels;
    kernels.plain = convolvePlain;
    kernels.sse2 = convolveSse2;
   #if FRAME_SIMD_AVX
    // These two slots are filled only in builds with AVX code; elsewhere they keep what
    // Simd::Kernels gives them at construction.
    kernels.avx = convolveAvx;
    kernels.avx2 = convolveAvx2;
   #endif
    return kernels;
}

} // namespace Frame::LinearPhase
