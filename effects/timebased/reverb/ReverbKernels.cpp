#include "ReverbKernels.h"

#include <cmath>

namespace Reverb
{

namespace
{
    // ReverbKernels.inl is the kernels' one code; each build below includes it with its own
    // register operations, inside its instruction set's target region, so only the AVX builds use
    // AVX. Every build finishes a chunk's last samples with ScalarOps, the same arithmetic.

    /** One lane: a sample at a time. */
    struct ScalarOps
    {
            using V = float;
            static constexpr int width = 1;

            static V set (float x) noexcept { return x; }
            static V load (const float* p) noexcept { return *p; }
            static void store (float* p, V v) noexcept { *p = v; }
            static V add (V a, V b) noexcept { return a + b; }
            static V sub (V a, V b) noexcept { return a - b; }
            static V mul (V a, V b) noexcept { return a * b; }
            static V mulAdd (V a, V b, V c) noexcept { return a * b + c; }
            static float mulAddScalar (float a, float b, float c) noexcept { return a * b + c; }
            static V max (V a, V b) noexcept { return a > b ? a : b; }
            static V abs (V x) noexcept { return std::abs (x); }
            static V selectAtLeast (V x, V limit, V ifTrue, V ifFalse) noexcept { return x >= limit ? ifTrue : ifFalse; }
            static float highest (V x) noexcept { return x; }
            static V floor (V x) noexcept { return std::floor (x); }
            static V finite (V x) noexcept { return x - x == 0.0f ? x : 0.0f; }
            static bool sameAsFirst (V, int) noexcept { return true; }
            static float first (V x) noexcept { return x; }
            static void transpose (V*) noexcept {}
    };

    namespace PlainBuild
    {
        using Ops = ScalarOps;

       #include "ReverbKernels.inl"
    }

   #if FRAME_SIMD_X86
    namespace Sse2Build
    {
        /** Four lanes. */
        struct Ops
        {
            using V = __m128;
            static constexpr int width = 4;

            static V set (float x) noexcept { return _mm_set1_ps (x); }
            static V load (const float* p) noexcept { return _mm_loadu_ps (p); }
            static void store (float* p, V v) noexcept { _mm_storeu_ps (p, v); }
            static V add (V a, V b) noexcept { return _mm_add_ps (a, b); }
            static V sub (V a, V b) noexcept { return _mm_sub_ps (a, b); }
            static V mul (V a, V b) noexcept { return _mm_mul_ps (a, b); }
            static V mulAdd (V a, V b, V c) noexcept { return _mm_add_ps (_mm_mul_ps (a, b), c); }
            static float mulAddScalar (float a, float b, float c) noexcept { return a * b + c; }
            static V max (V a, V b) noexcept { return _mm_max_ps (a, b); }
            static V abs (V x) noexcept { return _mm_andnot_ps (_mm_set1_ps (-0.0f), x); }

            static V selectAtLeast (V x, V limit, V ifTrue, V ifFalse) noexcept
            {
                const auto chosen = _mm_cmpge_ps (x, limit);
                return _mm_or_ps (_mm_and_ps (chosen, ifTrue), _mm_andnot_ps (chosen, ifFalse));
            }

            static float highest (V x) noexcept
            {
                x = _mm_max_ps (x, _mm_movehl_ps (x, x));
                return _mm_cvtss_f32 (_mm_max_ss (x, _mm_shuffle_ps (x, x, 1)));
            }

            /** floor for the small values it meets, without SSE4.1's rounding. */
            static V floor (V x) noexcept
            {
                const auto truncated = _mm_cvtepi32_ps (_mm_cvttps_epi32 (x));
                return _mm_sub_ps (truncated, _mm_and_ps (_mm_cmpgt_ps (truncated, x), _mm_set1_ps (1.0f)));
            }

            static V finite (V x) noexcept { return _mm_and_ps (x, _mm_cmpeq_ps (_mm_sub_ps (x, x), _mm_setzero_ps())); }

            static bool sameAsFirst (V x, int lanes) noexcept
            {
                const auto wanted = (1 << lanes) - 1;
                return (_mm_movemask_ps (_mm_cmpeq_ps (x, _mm_shuffle_ps (x, x, 0))) & wanted) == wanted;
            }

            static float first (V x) noexcept { return _mm_cvtss_f32 (x); }
            static void transpose (V* r) noexcept { _MM_TRANSPOSE4_PS (r[0], r[1], r[2], r[3]); }
        };

       #include "ReverbKernels.inl"
    }
   #endif

   #if FRAME_SIMD_AVX
    FRAME_SIMD_BEGIN_AVX
    namespace AvxBuild
    {
        /** Eight lanes. */
        struct Ops
        {
            using V = __m256;
            static constexpr int width = 8;

            static V set (float x) noexcept { return _mm256_set1_ps (x); }
            static V load (const float* p) noexcept { return _mm256_loadu_ps (p); }
            static void store (float* p, V v) noexcept { _mm256_storeu_ps (p, v); }
            static V add (V a, V b) noexcept { return _mm256_add_ps (a, b); }
            static V sub (V a, V b) noexcept { return _mm256_sub_ps (a, b); }
            static V mul (V a, V b) noexcept { return _mm256_mul_ps (a, b); }
            static V mulAdd (V a, V b, V c) noexcept { return _mm256_add_ps (_mm256_mul_ps (a, b), c); }
            static float mulAddScalar (float a, float b, float c) noexcept { return a * b + c; }
            static V max (V a, V b) noexcept { return _mm256_max_ps (a, b); }
            static V abs (V x) noexcept { return _mm256_andnot_ps (_mm256_set1_ps (-0.0f), x); }

            static V selectAtLeast (V x, V limit, V ifTrue, V ifFalse) noexcept
            {
                return _mm256_blendv_ps (ifFalse, ifTrue, _mm256_cmp_ps (x, limit, _CMP_GE_OQ));
            }

            static float highest (V x) noexcept
            {
                auto h = _mm_max_ps (_mm256_castps256_ps128 (x), _mm256_extractf128_ps (x, 1));
                h = _mm_max_ps (h, _mm_movehl_ps (h, h));
                return _mm_cvtss_f32 (_mm_max_ss (h, _mm_shuffle_ps (h, h, 1)));
            }
            static V floor (V x) noexcept { return _mm256_floor_ps (x); }

            static V finite (V x) noexcept
            {
                return _mm256_and_ps (x, _mm256_cmp_ps (_mm256_sub_ps (x, x), _mm256_setzero_ps(), _CMP_EQ_OQ));
            }


            static bool sameAsFirst (V x, int lanes) noexcept
            {
                const auto low = _mm256_permute_ps (x, 0);
                const auto wanted = (1 << lanes) - 1;
                return (_mm256_movemask_ps (_mm256_cmp_ps (x, _mm256_permute2f128_ps (low, low, 0), _CMP_EQ_OQ)) & wanted) == wanted;
            }

            static float first (V x) noexcept { return _mm256_cvtss_f32 (x); }

            static void transpose (V* r) noexcept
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

       #include "ReverbKernels.inl"
    }
    FRAME_SIMD_END_AVX

    FRAME_SIMD_BEGIN_AVX2
    namespace Avx2Build
    {
        /** Eight lanes with fused multiply-adds. */
        struct Ops : AvxBuild::Ops
        {
            static V mulAdd (V a, V b, V c) noexcept { return _mm256_fmadd_ps (a, b, c); }
            static float mulAddScalar (float a, float b, float c) noexcept { return std::fma (a, b, c); }
        };

       #include "ReverbKernels.inl"
    }
    FRAME_SIMD_END_AVX
   #endif
}

const Frame::Simd::Kernels<const ReverbKernels*>& reverbKernels() noexcept
{
    static constexpr ReverbKernels plain { PlainBuild::runChunk, PlainBuild::mixOutput, PlainBuild::largestMagnitude };

   #if FRAME_SIMD_X86
    static constexpr ReverbKernels sse2 { Sse2Build::runChunk, Sse2Build::mixOutput, Sse2Build::largestMagnitude };
   #endif

   #if FRAME_SIMD_AVX
    static constexpr ReverbKernels avx { AvxBuild::runChunk, AvxBuild::mixOutput, AvxBuild::largestMagnitude };
    static constexpr ReverbKernels avx2 { Avx2Build::runChunk, Avx2Build::mixOutput, Avx2Build::largestMagnitude };
   #endif

    static constexpr Frame::Simd::Kernels<const ReverbKernels*> kernels {
        &plain,
       #if FRAME_SIMD_X86
        &sse2,
       #else
        nullptr,
       #endif
       #if FRAME_SIMD_AVX
        &avx,
        &avx2,
       #endif
    };

    return kernels;
}

} // namespace Reverb
