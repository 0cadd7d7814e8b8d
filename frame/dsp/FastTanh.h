#pragma once

#include "frame/dsp/Simd.h"

#include <algorithm>
#include <cmath>

namespace Frame
{

/** tanh within 4e-7 of the exact value everywhere: a 13/6 rational fit on +-7.905, where the
    float result is 1 to that accuracy. Several times faster than the library call, and exact
    through the origin (near zero tanh (x) is x to float precision). */
inline float tanhApprox (float x) noexcept
{
    constexpr float limit = 7.90531110763549805f;
    const auto c = std::clamp (x, -limit, limit);
    const auto x2 = c * c;

    auto p = -2.76076847742355e-16f;
    p = p * x2 + 2.00018790482477e-13f;
    p = p * x2 - 8.60467152213735e-11f;
    p = p * x2 + 5.12229709037114e-08f;
    p = p * x2 + 1.48572235717979e-05f;
    p = p * x2 + 6.37261928875436e-04f;
    p = p * x2 + 4.89352455891786e-03f;

    auto q = 1.19825839466702e-06f;
    q = q * x2 + 1.18534705686654e-04f;
    q = q * x2 + 2.26843463243900e-03f;
    q = q * x2 + 4.89352518554385e-03f;

    return std::abs (c) < 0.0004f ? c : c * p / q;
}

#if FRAME_SIMD_X86
/** tanhApprox on four lanes: the same operations in the same order, so the same bits per lane.
    x must not be NaN (a NaN lane comes out as the limit). */
inline __m128 tanhApprox (__m128 x) noexcept
{
    const auto limit = _mm_set1_ps (7.90531110763549805f);
    const auto c = _mm_min_ps (_mm_max_ps (x, _mm_sub_ps (_mm_setzero_ps(), limit)), limit);
    const auto x2 = _mm_mul_ps (c, c);

    auto p = _mm_set1_ps (-2.76076847742355e-16f);
    p = _mm_add_ps (_mm_mul_ps (p, x2), _mm_set1_ps (2.00018790482477e-13f));
    p = _mm_sub_ps (_mm_mul_ps (p, x2), _mm_set1_ps (8.60467152213735e-11f));
    p = _mm_add_ps (_mm_mul_ps (p, x2), _mm_set1_ps (5.12229709037114e-08f));
    p = _mm_add_ps (_mm_mul_ps (p, x2), _mm_set1_ps (1.48572235717979e-05f));
    p = _mm_add_ps (_mm_mul_ps (p, x2), _mm_set1_ps (6.37261928875436e-04f));
    p = _mm_add_ps (_mm_mul_ps (p, x2), _mm_set1_ps (4.89352455891786e-03f));

    auto q = _mm_set1_ps (1.19825839466702e-06f);
    q = _mm_add_ps (_mm_mul_ps (q, x2), _mm_set1_ps (1.18534705686654e-04f));
    q = _mm_add_ps (_mm_mul_ps (q, x2), _mm_set1_ps (2.26843463243900e-03f));
    q = _mm_add_ps (_mm_mul_ps (q, x2), _mm_set1_ps (4.89352518554385e-03f));

    const auto rational = _mm_div_ps (_mm_mul_ps (c, p), q);
    const auto near = _mm_cmplt_ps (_mm_andnot_ps (_mm_set1_ps (-0.0f), c), _mm_set1_ps (0.0004f));
    return _mm_or_ps (_mm_and_ps (near, c), _mm_andnot_ps (near, rational));
}
#endif

} // namespace Frame
