#include "TruePeakEstimator.h"

#include "frame/dsp/Constants.h"
#include "frame/dsp/Simd.h"

#include <algorithm>
#include <cmath>

namespace Ceilmark
{

namespace
{
    using Frame::pi;
}

template <int Phases, int Taps>
template <typename Window>
PolyphaseTable<Phases, Taps> PolyphaseTable<Phases, Taps>::build (Window window)
{
    PolyphaseTable table;

    for (int p = 0; p < Phases; ++p)
    {
        std::array<double, Taps> values {};

        for (int n = 0; n < Taps; ++n)
        {
            const auto d = (double) (n - centre) + (double) p / Phases;

            if (d > centre)
                continue;

            const auto sinc = d == 0.0 ? 1.0 : std::sin (pi * d) / (pi * d);
            values[(size_t) n] = sinc * window (d);
        }

        float sum = 0.0f;
        for (auto v : values)
            sum += (float) v;

        for (int n = 0; n < Taps; ++n)
            table.coefficient[(size_t) p][(size_t) n] = (float) values[(size_t) n] / sum;
    }

    return table;
}

PolyphaseTable<8, 129> makeEightTimesTable()
{
    return PolyphaseTable<8, 129>::build ([] (double d)
    {
        const auto t = std::max (0.0, (std::abs (d) / 64.0 - 0.25) / 0.75);
        return (1.0 + std::cos (pi * t)) / 2.0;
    });
}

PolyphaseTable<16, 65> makeSixteenTimesTable()
{
    return PolyphaseTable<16, 65>::build ([] (double d)
    {
        return 0.42 + 0.5 * std::cos (pi * d / 32.0) + 0.08 * std::cos (2.0 * pi * d / 32.0);
    });
}

namespace
{
    /** Accumulates, for Samples consecutive windows of both channels, every phase of the
        tap-major coefficients and returns each window's largest magnitude. With 8 phases or
        fewer, even and odd taps accumulate separately so the additions do not wait on each
        other; the order of additions per phase is the same for every vector width. It is a macro
        so that each register width gets its own copy, and only the AVX copy is compiled for AVX. */
   #define CEILMARK_PEAK_KERNEL(Ops)                                                                        \
    template <int Phases, int UsedTaps, int Samples>                                                        \
    inline void peaksOf##Ops (const float* coefficients, const float* l, const float* r, float* peaks) noexcept \
    {                                                                                                       \
        using V = Ops::Vector;                                                                              \
        constexpr int groups = Phases / Ops::width;                                                         \
        constexpr int split = Phases <= 8 ? 2 : 1;                                                          \
        static_assert (Phases % Ops::width == 0 && UsedTaps % split == 0);                                  \
        V acc[split][Samples][2][groups];                                                                   \
                                                                                                            \
        for (int s = 0; s < split; ++s)                                                                     \
            for (int t = 0; t < Samples; ++t)                                                               \
                for (int g = 0; g < groups; ++g)                                                            \
                    acc[s][t][0][g] = acc[s][t][1][g] = Ops::zero();                                        \
                                                                                                            \
        for (int k = 0; k < UsedTaps; k += split)                                                           \
            for (int s = 0; s < split; ++s)                                                                 \
            {                                                                                               \
                const auto* c = coefficients + (k + s) * Phases;                                            \
                V cg[groups];                                                                               \
                for (int g = 0; g < groups; ++g)                                                            \
                    cg[g] = Ops::load (c + g * Ops::width);                                                 \
                                                                                                            \
                for (int t = 0; t < Samples; ++t)                                                           \
                {                                                                                           \
                    const auto xl = Ops::broadcast (l + t + k + s), xr = Ops::broadcast (r + t + k + s);    \
                    for (int g = 0; g < groups; ++g)                                                        \
                    {                                                                                       \
                        acc[s][t][0][g] = Ops::add (acc[s][t][0][g], Ops::mul (cg[g], xl));                 \
                        acc[s][t][1][g] = Ops::add (acc[s][t][1][g], Ops::mul (cg[g], xr));                 \
                    }                                                                                       \
                }                                                                                           \
            }                                                                                               \
                                                                                                            \
        for (int t = 0; t < Samples; ++t)                                                                   \
        {                                                                                                   \
            auto largest = Ops::zero();                                                                     \
            for (int g = 0; g < groups; ++g)                                                                \
            {                                                                                               \
                auto left = acc[0][t][0][g], right = acc[0][t][1][g];                                       \
                if constexpr (split == 2)                                                                   \
                {                                                                                           \
                    left = Ops::add (left, acc[split - 1][t][0][g]);                                        \
                    right = Ops::add (right, acc[split - 1][t][1][g]);                                      \
                }                                                                                           \
                largest = Ops::max (largest, Ops::max (Ops::abs (left), Ops::abs (right)));                 \
            }                                                                                               \
            peaks[t] = Ops::largestLane (largest);                                                          \
        }                                                                                                   \
    }                                                                                                       \
                                                                                                            \
    /** Every window of a block, two at a time so twice as many additions are in flight. */                 \
    template <int Phases, int UsedTaps>                                                                     \
    void estimateWith##Ops (const float* coefficients, const float* l, const float* r, float* peaks, int count) noexcept \
    {                                                                                                       \
        int i = 0;                                                                                          \
        for (; i + 2 <= count; i += 2)                                                                      \
            peaksOf##Ops<Phases, UsedTaps, 2> (coefficients, l + i, r + i, peaks + i);                      \
        if (i < count)                                                                                      \
            peaksOf##Ops<Phases, UsedTaps, 1> (coefficients, l + i, r + i, peaks + i);                      \
    }

    /** One phase at a time, for processors without SSE; the comparisons behave as the SSE ones do. */
    struct PlainOps
    {
        using Vector = float;
        static constexpr int width = 1;
        static Vector zero() noexcept { return 0.0f; }
        static Vector load (const float* p) noexcept { return *p; }
        static Vector broadcast (const float* p) noexcept { return *p; }
        static Vector add (Vector a, Vector b) noexcept { return a + b; }
        static Vector mul (Vector a, Vector b) noexcept { return a * b; }
        static Vector max (Vector a, Vector b) noexcept { return a > b ? a : b; }
        static Vector abs (Vector a) noexcept { return std::abs (a); }
        static float largestLane (Vector v) noexcept { return v; }
    };

    CEILMARK_PEAK_KERNEL (PlainOps)

   #if FRAME_SIMD_X86
    /** Four phases per register. */
    struct SseOps
    {
        using Vector = __m128;
        static constexpr int width = 4;
        static Vector zero() noexcept { return _mm_setzero_ps(); }
        static Vector load (const float* p) noexcept { return _mm_load_ps (p); }
        static Vector broadcast (const float* p) noexcept { return _mm_set1_ps (*p); }
        static Vector add (Vector a, Vector b) noexcept { return _mm_add_ps (a, b); }
        static Vector mul (Vector a, Vector b) noexcept { return _mm_mul_ps (a, b); }
        static Vector max (Vector a, Vector b) noexcept { return _mm_max_ps (a, b); }
        static Vector abs (Vector a) noexcept { return _mm_andnot_ps (_mm_set1_ps (-0.0f), a); }

        static float largestLane (Vector v) noexcept
        {
            v = _mm_max_ps (v, _mm_movehl_ps (v, v));
            v = _mm_max_ss (v, _mm_shuffle_ps (v, v, 1));
            return _mm_cvtss_f32 (v);
        }
    };

    CEILMARK_PEAK_KERNEL (SseOps)
   #endif

   #if FRAME_SIMD_AVX
    FRAME_SIMD_BEGIN_AVX

    /** Eight phases per register. */
    struct AvxOps
    {
        using Vector = __m256;
        static constexpr int width = 8;
        static Vector zero() noexcept { return _mm256_setzero_ps(); }
        static Vector load (const float* p) noexcept { return _mm256_load_ps (p); }
        static Vector broadcast (const float* p) noexcept { return _mm256_broadcast_ss (p); }
        static Vector add (Vector a, Vector b) noexcept { return _mm256_add_ps (a, b); }
        static Vector mul (Vector a, Vector b) noexcept { return _mm256_mul_ps (a, b); }
        static Vector max (Vector a, Vector b) noexcept { return _mm256_max_ps (a, b); }
        static Vector abs (Vector a) noexcept { return _mm256_andnot_ps (_mm256_set1_ps (-0.0f), a); }

        static float largestLane (Vector v) noexcept
        {
            auto h = _mm_max_ps (_mm256_castps256_ps128 (v), _mm256_extractf128_ps (v, 1));
            h = _mm_max_ps (h, _mm_movehl_ps (h, h));
            h = _mm_max_ss (h, _mm_shuffle_ps (h, h, 1));
            return _mm_cvtss_f32 (h);
        }
    };

    CEILMARK_PEAK_KERNEL (AvxOps)

    FRAME_SIMD_END_AVX
   #endif

   #undef CEILMARK_PEAK_KERNEL
}

template <int Phases, int Taps>
TruePeakEstimator<Phases, Taps>::TruePeakEstimator (const PolyphaseTable<Phases, Taps>& table) noexcept
{
    // The oldest tap (n = Taps - 1) lies beyond the window for every phase; it is dropped.
    for (int k = 0; k < usedTaps; ++k)
        for (int p = 0; p < Phases; ++p)
            tapMajor[(size_t) k][(size_t) p] = table.coefficient[(size_t) p][(size_t) (usedTaps - 1 - k)];

    useAvx = Frame::Simd::bestLevel() >= Frame::Simd::Level::avx;
    reset();
}

template <int Phases, int Taps>
void TruePeakEstimator<Phases, Taps>::estimate (const float* left, const float* right, float* peaks, int count) const noexcept
{
    const auto* coefficients = tapMajor[0].data();

   #if FRAME_SIMD_AVX
    if (useAvx)
        return estimateWithAvxOps<Phases, usedTaps> (coefficients, left, right, peaks, count);
   #endif

   #if FRAME_SIMD_X86
    estimateWithSseOps<Phases, usedTaps> (coefficients, left, right, peaks, count);
   #else
    estimateWithPlainOps<Phases, usedTaps> (coefficients, left, right, peaks, count);
   #endif
}

template class TruePeakEstimator<8, 129>;
template class TruePeakEstimator<16, 65>;

} // namespace Ceilmark
