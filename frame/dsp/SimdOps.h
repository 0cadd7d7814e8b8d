#pragma once

#include "Simd.h"

#include <algorithm>
#include <cmath>

namespace Frame::SimdOps
{

// The float register operations kernels are written in, once per instruction set: a kernel
// template (or macro) over one of these is compiled for each level of Frame::Simd::Level, the
// AVX ones only inside the frame's AVX regions (FRAME_SIMD_BEGIN_AVX / _AVX2), as the AVX structs
// below are. Every struct does the same arithmetic lane by lane, so a kernel's results do not
// depend on its width. Loads and stores are unaligned; max (a, b) keeps b where a is not larger
// (a NaN in a leaves b), as the processor's own maximum does.

/** One lane: a sample at a time, also the tail of every wider build. */
struct Plain
{
    using Vector = float;
    static constexpr int width = 1;

    static Vector zero() noexcept { return 0.0f; }
    static Vector set (float x) noexcept { return x; }
    static Vector broadcast (const float* p) noexcept { return *p; }
    static Vector load (const float* p) noexcept { return *p; }
    static void store (float* p, Vector v) noexcept { *p = v; }
    static Vector add (Vector a, Vector b) noexcept { return a + b; }
    static Vector sub (Vector a, Vector b) noexcept { return a - b; }
    static Vector mul (Vector a, Vector b) noexcept { return a * b; }
    static Vector multiplyAdd (Vector a, Vector b, Vector c) noexcept { return a * b + c; }

    /** a x b + c on single floats, rounded as this build's multiplyAdd rounds. */
    static float multiplyAddScalar (float a, float b, float c) noexcept { return a * b + c; }

    static Vector max (Vector a, Vector b) noexcept { return a > b ? a : b; }
    static Vector abs (Vector a) noexcept { return std::abs (a); }

    /** ifTrue where x >= limit, ifFalse elsewhere (and where x is NaN). */
    static Vector selectAtLeast (Vector x, Vector limit, Vector ifTrue, Vector ifFalse) noexcept { return x >= limit ? ifTrue : ifFalse; }

    /** floor (x) for |x| below 2^31. */
    static Vector floor (Vector x) noexcept { return std::floor (x); }

    /** x where it is finite, 0 elsewhere. */
    static Vector finite (Vector x) noexcept { return x - x == 0.0f ? x : 0.0f; }

    /** v with the lanes from count on cleared (count 1 .. width). */
    static Vector firstLanes (Vector v, int) noexcept { return v; }

    /** True when the first lanes lanes all equal lane 0. */
    static bool sameAsFirst (Vector, int) noexcept { return true; }

    static float firstLane (Vector v) noexcept { return v; }
    static float largestLane (Vector v) noexcept { return v; }

    /** Transposes width registers of width lanes in place. */
    static void transpose (Vector*) noexcept {}
};

#if FRAME_SIMD_X86
/** Four lanes per register. */
struct Sse2
{
    using Vector = __m128;
    static constexpr int width = 4;

    static Vector zero() noexcept { return _mm_setzero_ps(); }
    static Vector set (float x) noexcept { return _mm_set1_ps (x); }
    static Vector broadcast (const float* p) noexcept { return _mm_set1_ps (*p); }
    static Vector load (const float* p) noexcept { return _mm_loadu_ps (p); }
    static void store (float* p, Vector v) noexcept { _mm_storeu_ps (p, v); }
    static Vector add (Vector a, Vector b) noexcept { return _mm_add_ps (a, b); }
    static Vector sub (Vector a, Vector b) noexcept { return _mm_sub_ps (a, b); }
    static Vector mul (Vector a, Vector b) noexcept { return _mm_mul_ps (a, b); }
    static Vector multiplyAdd (Vector a, Vector b, Vector c) noexcept { return _mm_add_ps (_mm_mul_ps (a, b), c); }
    static float multiplyAddScalar (float a, float b, float c) noexcept { return a * b + c; }
    static Vector max (Vector a, Vector b) noexcept { return _mm_max_ps (a, b); }
    static Vector abs (Vector a) noexcept { return _mm_andnot_ps (_mm_set1_ps (-0.0f), a); }

    static Vector selectAtLeast (Vector x, Vector limit, Vector ifTrue, Vector ifFalse) noexcept
    {
        const auto chosen = _mm_cmpge_ps (x, limit);
        return _mm_or_ps (_mm_and_ps (chosen, ifTrue), _mm_andnot_ps (chosen, ifFalse));
    }

    /** Without SSE4.1's rounding: truncated, then one less where that went up. */
    static Vector floor (Vector x) noexcept
    {
        const auto truncated = _mm_cvtepi32_ps (_mm_cvttps_epi32 (x));
        return _mm_sub_ps (truncated, _mm_and_ps (_mm_cmpgt_ps (truncated, x), _mm_set1_ps (1.0f)));
    }

    static Vector finite (Vector x) noexcept { return _mm_and_ps (x, _mm_cmpeq_ps (_mm_sub_ps (x, x), _mm_setzero_ps())); }

    static Vector firstLanes (Vector v, int count) noexcept
    {
        const auto lane = _mm_set_ps (3.0f, 2.0f, 1.0f, 0.0f);
        return _mm_and_ps (v, _mm_cmplt_ps (lane, _mm_set1_ps ((float) count)));
    }

    static bool sameAsFirst (Vector x, int lanes) noexcept
    {
        const auto wanted = (1 << lanes) - 1;
        return (_mm_movemask_ps (_mm_cmpeq_ps (x, _mm_shuffle_ps (x, x, 0))) & wanted) == wanted;
    }

    static float firstLane (Vector v) noexcept { return _mm_cvtss_f32 (v); }

    static float largestLane (Vector v) noexcept
    {
        v = _mm_max_ps (v, _mm_movehl_ps (v, v));
        v = _mm_max_ss (v, _mm_shuffle_ps (v, v, 1));
        return _mm_cvtss_f32 (v);
    }

    static void transpose (Vector* r) noexcept { _MM_TRANSPOSE4_PS (r[0], r[1], r[2], r[3]); }
};

// Finiteness of double lanes, for the filter kernels that clear a state gone non-finite:
// x - x is 0 exactly when x is finite (NaN for a NaN or an infinity).

/** All ones in each lane of v that is finite, zeros in the others. */
inline __m128d finiteMask (__m128d v) noexcept { return _mm_cmpeq_pd (_mm_sub_pd (v, v), _mm_setzero_pd()); }

/** True when both lanes of v are finite. */
inline bool allFinite (__m128d v) noexcept { return _mm_movemask_pd (finiteMask (v)) == 3; }

/** Each lane of v where it is finite, 0 elsewhere. */
inline __m128d zeroUnlessFinite (__m128d v) noexcept { return _mm_and_pd (v, finiteMask (v)); }
#endif

#if FRAME_SIMD_AVX
FRAME_SIMD_BEGIN_AVX

/** Eight lanes per register. */
struct Avx
{
    using Vector = __m256;
    static constexpr int width = 8;

    static Vector zero() noexcept { return _mm256_setzero_ps(); }
    static Vector set (float x) noexcept { return _mm256_set1_ps (x); }
    static Vector broadcast (const float* p) noexcept { return _mm256_broadcast_ss (p); }
    static Vector load (const float* p) noexcept { return _mm256_loadu_ps (p); }
    static void store (float* p, Vector v) noexcept { _mm256_storeu_ps (p, v); }
    static Vector add (Vector a, Vector b) noexcept { return _mm256_add_ps (a, b); }
    static Vector sub (Vector a, Vector b) noexcept { return _mm256_sub_ps (a, b); }
    static Vector mul (Vector a, Vector b) noexcept { return _mm256_mul_ps (a, b); }
    static Vector multiplyAdd (Vector a, Vector b, Vector c) noexcept { return _mm256_add_ps (_mm256_mul_ps (a, b), c); }
    static float multiplyAddScalar (float a, float b, float c) noexcept { return a * b + c; }
    static Vector max (Vector a, Vector b) noexcept { return _mm256_max_ps (a, b); }
    static Vector abs (Vector a) noexcept { return _mm256_andnot_ps (_mm256_set1_ps (-0.0f), a); }

    static Vector selectAtLeast (Vector x, Vector limit, Vector ifTrue, Vector ifFalse) noexcept
    {
        return _mm256_blendv_ps (ifFalse, ifTrue, _mm256_cmp_ps (x, limit, _CMP_GE_OQ));
    }

    static Vector floor (Vector x) noexcept { return _mm256_floor_ps (x); }

    static Vector finite (Vector x) noexcept
    {
        return _mm256_and_ps (x, _mm256_cmp_ps (_mm256_sub_ps (x, x), _mm256_setzero_ps(), _CMP_EQ_OQ));
    }

    static Vector firstLanes (Vector v, int count) noexcept
    {
        const auto lane = _mm256_set_ps (7.0f, 6.0f, 5.0f, 4.0f, 3.0f, 2.0f, 1.0f, 0.0f);
        return _mm256_and_ps (v, _mm256_cmp_ps (lane, _mm256_set1_ps ((float) count), _CMP_LT_OQ));
    }

    static bool sameAsFirst (Vector x, int lanes) noexcept
    {
        const auto low = _mm256_permute_ps (x, 0);
        const auto wanted = (1 << lanes) - 1;
        return (_mm256_movemask_ps (_mm256_cmp_ps (x, _mm256_permute2f128_ps (low, low, 0), _CMP_EQ_OQ)) & wanted) == wanted;
    }

    static float firstLane (Vector v) noexcept { return _mm256_cvtss_f32 (v); }

    static float largestLane (Vector v) noexcept
    {
        auto h = _mm_max_ps (_mm256_castps256_ps128 (v), _mm256_extractf128_ps (v, 1));
        h = _mm_max_ps (h, _mm_movehl_ps (h, h));
        h = _mm_max_ss (h, _mm_shuffle_ps (h, h, 1));
        return _mm_cvtss_f32 (h);
    }

    static void transpose (Vector* r) noexcept
    {
        const auto t0 = _mm256_unpacklo_ps (r[0], r[1]), t1 = _mm256_unpackhi_ps (r[0], r[1]);
        const auto t2 = _mm256_unpacklo_ps (r[2], r[3]), t3 = _mm256_unpackhi_ps (r[2], r[3]);
        const auto t4 = _mm256_unpacklo_ps (r[4], r[5]), t5 = _mm256_unpackhi_ps (r[4], r[5]);
        const auto t6 = _mm256_unpacklo_ps (r[6], r[7]), t7 = _mm256_unpackhi_ps (r[6], r[7]);
        const auto u0 = _mm256_shuffle_ps (t0, t2, 0x44), u1 = _mm256_shuffle_ps (t0, t2, 0xee);
        const auto u2 = _mm256_shuffle_ps (t1, t3, 0x44), u3 = _mm256_shuffle_ps (t1, t3, 0xee);
        const auto u4 = _mm256_shuffle_ps (t4, t6, 0x44), u5 = _mm256_shuffle_ps (t4, t6, 0xee);
        const auto u6 = _mm256_shuffle_ps (t5, t7, 0x44), u7 = _mm256_shuffle_ps (t5, t7, 0xee);
        r[0] = _mm256_permute2f128_ps (u0, u4, 0x20);
        r[1] = _mm256_permute2f128_ps (u1, u5, 0x20);
        r[2] = _mm256_permute2f128_ps (u2, u6, 0x20);
        r[3] = _mm256_permute2f128_ps (u3, u7, 0x20);
        r[4] = _mm256_permute2f128_ps (u0, u4, 0x31);
        r[5] = _mm256_permute2f128_ps (u1, u5, 0x31);
        r[6] = _mm256_permute2f128_ps (u2, u6, 0x31);
        r[7] = _mm256_permute2f128_ps (u3, u7, 0x31);
    }
};

/** All ones in each lane of v that is finite, zeros in the others. */
inline __m256d finiteMask (__m256d v) noexcept { return _mm256_cmp_pd (_mm256_sub_pd (v, v), _mm256_setzero_pd(), _CMP_EQ_OQ); }

/** True when all four lanes of v are finite. */
inline bool allFinite (__m256d v) noexcept { return _mm256_movemask_pd (finiteMask (v)) == 15; }

/** Each lane of v where it is finite, 0 elsewhere. */
inline __m256d zeroUnlessFinite (__m256d v) noexcept { return _mm256_and_pd (v, finiteMask (v)); }

FRAME_SIMD_END_AVX

FRAME_SIMD_BEGIN_AVX2

/** Eight lanes per register, multiply-adds fused (the scalar one too, so tails round alike). */
struct Avx2 : Avx
{
    static Vector multiplyAdd (Vector a, Vector b, Vector c) noexcept { return _mm256_fmadd_ps (a, b, c); }
    static float multiplyAddScalar (float a, float b, float c) noexcept { return std::fma (a, b, c); }
};

FRAME_SIMD_END_AVX
#endif

} // namespace Frame::SimdOps

namespace Frame
{

/** The largest of from and the magnitudes of count values, four side by side where the
    processor allows; a NaN value leaves the maximum as it was, so the order of the comparisons
    never matters. */
inline float largestMagnitude (const float* values, int count, float from = 0.0f) noexcept
{
    int i = 0;

   #if FRAME_SIMD_X86
    using Ops = SimdOps::Sse2;

    if (count >= Ops::width)
    {
        auto lanes = Ops::set (from);

        for (; i + Ops::width <= count; i += Ops::width)
            lanes = Ops::max (Ops::abs (Ops::load (values + i)), lanes);

        from = Ops::largestLane (lanes);
    }
   #endif

    for (; i < count; ++i)
        from = std::max (from, std::abs (values[i]));

    return from;
}

} // namespace Frame
