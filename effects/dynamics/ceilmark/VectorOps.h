#pragma once

#include "frame/dsp/Simd.h"

#include <cmath>

namespace Ceilmark::VectorOps
{

/** The register operations Ceilmark's kernels are written in, once per instruction set: a
    kernel template over these is compiled for each, the AVX ones only inside the frame's AVX
    regions. Loads and stores are unaligned; max (a, b) keeps b where a is not larger, as the
    processor's own maximum does. */
struct Plain
{
    using Vector = float;
    static constexpr int width = 1;
    static Vector zero() noexcept { return 0.0f; }
    static Vector load (const float* p) noexcept { return *p; }
    static void store (float* p, Vector v) noexcept { *p = v; }
    static Vector broadcast (const float* p) noexcept { return *p; }
    static Vector multiplyAdd (Vector a, Vector b, Vector c) noexcept { return a * b + c; }
    static Vector max (Vector a, Vector b) noexcept { return a > b ? a : b; }
    static Vector abs (Vector a) noexcept { return std::abs (a); }
    static Vector firstLanes (Vector v, int) noexcept { return v; }
    static float largestLane (Vector v) noexcept { return v; }
};

#if FRAME_SIMD_X86
/** Four lanes per register. */
struct Sse
{
    using Vector = __m128;
    static constexpr int width = 4;
    static Vector zero() noexcept { return _mm_setzero_ps(); }
    static Vector load (const float* p) noexcept { return _mm_loadu_ps (p); }
    static void store (float* p, Vector v) noexcept { _mm_storeu_ps (p, v); }
    static Vector broadcast (const float* p) noexcept { return _mm_set1_ps (*p); }
    static Vector multiplyAdd (Vector a, Vector b, Vector c) noexcept { return _mm_add_ps (_mm_mul_ps (a, b), c); }
    static Vector max (Vector a, Vector b) noexcept { return _mm_max_ps (a, b); }
    static Vector abs (Vector a) noexcept { return _mm_andnot_ps (_mm_set1_ps (-0.0f), a); }

    /** v with the lanes from count on cleared (count 0 .. width). */
    static Vector firstLanes (Vector v, int count) noexcept
    {
        const auto lane = _mm_set_ps (3.0f, 2.0f, 1.0f, 0.0f);
        return _mm_and_ps (v, _mm_cmplt_ps (lane, _mm_set1_ps ((float) count)));
    }

    static float largestLane (Vector v) noexcept
    {
        v = _mm_max_ps (v, _mm_movehl_ps (v, v));
        v = _mm_max_ss (v, _mm_shuffle_ps (v, v, 1));
        return _mm_cvtss_f32 (v);
    }
};
#endif

#if FRAME_SIMD_AVX
FRAME_SIMD_BEGIN_AVX

/** Eight lanes per register. */
struct Avx
{
    using Vector = __m256;
    static constexpr int width = 8;
    static Vector zero() noexcept { return _mm256_setzero_ps(); }
    static Vector load (const float* p) noexcept { return _mm256_loadu_ps (p); }
    static void store (float* p, Vector v) noexcept { _mm256_storeu_ps (p, v); }
    static Vector broadcast (const float* p) noexcept { return _mm256_broadcast_ss (p); }
    static Vector multiplyAdd (Vector a, Vector b, Vector c) noexcept { return _mm256_add_ps (_mm256_mul_ps (a, b), c); }
    static Vector max (Vector a, Vector b) noexcept { return _mm256_max_ps (a, b); }
    static Vector abs (Vector a) noexcept { return _mm256_andnot_ps (_mm256_set1_ps (-0.0f), a); }

    static Vector firstLanes (Vector v, int count) noexcept
    {
        const auto lane = _mm256_set_ps (7.0f, 6.0f, 5.0f, 4.0f, 3.0f, 2.0f, 1.0f, 0.0f);
        return _mm256_and_ps (v, _mm256_cmp_ps (lane, _mm256_set1_ps ((float) count), _CMP_LT_OQ));
    }

    static float largestLane (Vector v) noexcept
    {
        auto h = _mm_max_ps (_mm256_castps256_ps128 (v), _mm256_extractf128_ps (v, 1));
        h = _mm_max_ps (h, _mm_movehl_ps (h, h));
        h = _mm_max_ss (h, _mm_shuffle_ps (h, h, 1));
        return _mm_cvtss_f32 (h);
    }
};

FRAME_SIMD_END_AVX

FRAME_SIMD_BEGIN_AVX2

/** Eight lanes per register, multiply-adds fused. */
struct Avx2 : Avx
{
    static Vector multiplyAdd (Vector a, Vector b, Vector c) noexcept { return _mm256_fmadd_ps (a, b, c); }
};

FRAME_SIMD_END_AVX
#endif

} // namespace Ceilmark::VectorOps
