/*
 * Provides a four-lane float value with the same operations in two builds, one on SSE2 registers
 * and one on a plain array. Comparisons produce lane masks that select, the logical operators and
 * anyOf consume, so code chooses per lane instead of branching. log2 and exp2 are written once for
 * both builds, on top of the helpers that take floats apart into exponent and mantissa or build
 * powers of two. A change to an operation in one build needs its match in the other.
 */
#pragma once

#include "frame/dsp/Simd.h"

#include <cstdint>
#include <cstring>

namespace Tierglide
{

/** Four floats worked on together, one per band: SSE2 on x86-64 (every such processor has it),
    plain arrays elsewhere. Comparisons give masks (all bits set where true) for select; the
    logarithm and power are branch-free series, within a few parts in 10^7. */
struct Float4
{
#if FRAME_SIMD_X86
    __m128 v;

    Float4() noexcept : v (_mm_setzero_ps()) {}
    // Both one-argument constructors are implicit on purpose of use: intrinsic results return
    // directly as Float4, and a single float spreads to all four lanes.
    Float4 (__m128 x) noexcept : v (x) {}
    Float4 (float x) noexcept : v (_mm_set1_ps (x)) {}

    // The unaligned forms accept any float address, but four floats must be there.
    static Float4 load (const float* p) noexcept { return _mm_loadu_ps (p); }
    void store (float* p) const noexcept { _mm_storeu_ps (p, v); }

    friend Float4 operator+ (Float4 a, Float4 b) noexcept { return _mm_add_ps (a.v, b.v); }
    friend Float4 operator- (Float4 a, Float4 b) noexcept { return _mm_sub_ps (a.v, b.v); }
    friend Float4 operator* (Float4 a, Float4 b) noexcept { return _mm_mul_ps (a.v, b.v); }
    friend Float4 operator/ (Float4 a, Float4 b) noexcept { return _mm_div_ps (a.v, b.v); }
    // If either lane is NaN, min and max return the second operand, in both builds, so the order
    // of arguments matters: min (x, limit) turns a NaN into the limit.
    friend Float4 min (Float4 a, Float4 b) noexcept { return _mm_min_ps (a.v, b.v); }
    friend Float4 max (Float4 a, Float4 b) noexcept { return _mm_max_ps (a.v, b.v); }
    friend Float4 abs (Float4 a) noexcept { return _mm_and_ps (a.v, _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff))); }

    // With a NaN in a lane every comparison is false except !=, which is true; the complement of <
    // is therefore not the same as >=.
    friend Float4 operator< (Float4 a, Float4 b) noexcept { return _mm_cmplt_ps (a.v, b.v); }
    friend Float4 operator<= (Float4 a, Float4 b) noexcept { return _mm_cmple_ps (a.v, b.v); }
    friend Float4 operator> (Float4 a, Float4 b) noexcept { return _mm_cmpgt_ps (a.v, b.v); }
    friend Float4 operator>= (Float4 a, Float4 b) noexcept { return _mm_cmpge_ps (a.v, b.v); }
    friend Float4 operator== (Float4 a, Float4 b) noexcept { return _mm_cmpeq_ps (a.v, b.v); }
    friend Float4 operator!= (Float4 a, Float4 b) noexcept { return _mm_cmpneq_ps (a.v, b.v); }
    friend Float4 operator& (Float4 a, Float4 b) noexcept { return _mm_and_ps (a.v, b.v); }
    friend Float4 operator| (Float4 a, Float4 b) noexcept { return _mm_or_ps (a.v, b.v); }

    /** Where mask is set, a; elsewhere b. */
    friend Float4 select (Float4 mask, Float4 a, Float4 b) noexcept
    {
        // A bitwise blend, so each mask lane must be all ones or all zeros. Both a and b are
        // already computed, whichever is chosen.
        return _mm_or_ps (_mm_and_ps (mask.v, a.v), _mm_andnot_ps (mask.v, b.v));
    }

    /** The mask's complement. */
    friend Float4 operator! (Float4 mask) noexcept { return _mm_xor_ps (mask.v, _mm_castsi128_ps (_mm_set1_epi32 (-1))); }

    // Reads just the sign bit of each lane, which is enough for masks but not a test for nonzero
    // numbers.
    bool anyOf() const noexcept { return _mm_movemask_ps (v) != 0; }

    /** The sum of the four lanes. */
    float sum() const noexcept
    {
        // Adds lanes 0 + 2 and 1 + 3, then the two results: 1, 2, 3, 4 gives 4 and 6, then 10. The
        // array build adds in the same order, since another order could round differently.
        const auto pairs = _mm_add_ps (v, _mm_movehl_ps (v, v));
        return _mm_cvtss_f32 (_mm_add_ss (pairs, _mm_shuffle_ps (pairs, pairs, 1)));
    }

    /** The whole part toward zero, as floats (|x| < 2^31). */
    friend Float4 truncate (Float4 a) noexcept { return _mm_cvtepi32_ps (_mm_cvttps_epi32 (a.v)); }

    /** Exponent and mantissa fields of positive normal floats. */
    Float4 exponentField() const noexcept
    {
        // The shift leaves the biased exponent, provided the sign bit is clear. 10 = 1.25 * 2^3
        // holds 130, giving 3.
        return _mm_cvtepi32_ps (_mm_sub_epi32 (_mm_srli_epi32 (_mm_castps_si128 (v), 23), _mm_set1_epi32 (127)));
    }

    Float4 mantissaField() const noexcept
    {
        // Keeps the 23 fraction bits and puts in the exponent of 1.0, so the result lies in 1 up
        // to but not including 2; 10 gives 1.25.
        return _mm_castsi128_ps (_mm_or_si128 (_mm_and_si128 (_mm_castps_si128 (v), _mm_set1_epi32 (0x007fffff)), _mm_set1_epi32 (0x3f800000)));
    }

    /** 2^n for whole numbers n in -126 .. 127 held as floats. */
    static Float4 powerOfTwo (Float4 n) noexcept
    {
        // Writes n + 127 straight into the exponent bits: n = 3 gives 130 and so 8.0. Outside the
        // stated range the field would no longer encode a normal number.
        return _mm_castsi128_ps (_mm_slli_epi32 (_mm_add_epi32 (_mm_cvttps_epi32 (n.v), _mm_set1_epi32 (127)), 23));
    }
#else
    float v[4];

    Float4() noexcept : v { 0.0f, 0.0f, 0.0f, 0.0f } {}
    Float4 (float x) noexcept : v { x, x, x, x } {}

    static Float4 load (const float* p) noexcept { Float4 r; std::memcpy (r.v, p, sizeof (r.v)); return r; }
    void store (float* p) const noexcept { std::memcpy (p, v, sizeof (v)); }

    // Builds a result by calling f with lane numbers 0 to 3.
    template <typename F>
    static Float4 map (F f) noexcept { Float4 r; for (int i = 0; i < 4; ++i) r.v[i] = f (i); return r; }

    // All ones read as a float is a NaN, so masks are made and tested through their bits, never by
    // float comparison; memcpy moves the bits without an aliasing violation.
    static float mask (bool b) noexcept { const std::uint32_t bits = b ? 0xffffffffu : 0u; float f; std::memcpy (&f, &bits, 4); return f; }
    static bool isSet (float m) noexcept { std::uint32_t bits; std::memcpy (&bits, &m, 4); return bits != 0; }

    friend Float4 operator+ (Float4 a, Float4 b) noexcept { return map ([&] (int i) { return a.v[i] + b.v[i]; }); }
    friend Float4 operator- (Float4 a, Float4 b) noexcept { return map ([&] (int i) { return a.v[i] - b.v[i]; }); }
    friend Float4 operator* (Float4 a, Float4 b) noexcept { return map ([&] (int i) { return a.v[i] * b.v[i]; }); }
    friend Float4 operator/ (Float4 a, Float4 b) noexcept { return map ([&] (int i) { return a.v[i] / b.v[i]; }); }
    friend Float4 min (Float4 a, Float4 b) noexcept { return map ([&] (int i) { return a.v[i] < b.v[i] ? a.v[i] : b.v[i]; }); }
    friend Float4 max (Float4 a, Float4 b) noexcept { return map ([&] (int i) { return a.v[i] > b.v[i] ? a.v[i] : b.v[i]; }); }
    friend Float4 abs (Float4 a) noexcept { return map ([&] (int i) { return a.v[i] < 0.0f ? -a.v[i] : a.v[i]; }); }

    friend Float4 operator< (Float4 a, Float4 b) noexcept { return map ([&] (int i) { return mask (a.v[i] < b.v[i]); }); }
    friend Float4 operator<= (Float4 a, Float4 b) noexcept { return map ([&] (int i) { return mask (a.v[i] <= b.v[i]); }); }
    friend Float4 operator> (Float4 a, Float4 b) noexcept { return map ([&] (int i) { return mask (a.v[i] > b.v[i]); }); }
    friend Float4 operator>= (Float4 a, Float4 b) noexcept { return map ([&] (int i) { return mask (a.v[i] >= b.v[i]); }); }
    friend Float4 operator== (Float4 a, Float4 b) noexcept { return map ([&] (int i) { return mask (a.v[i] == b.v[i]); }); }
    friend Float4 operator!= (Float4 a, Float4 b) noexcept { return map ([&] (int i) { return mask (a.v[i] != b.v[i]); }); }
    // Here & and | treat lanes as masks and return masks, while SSE2 combines raw bits. The builds
    // agree only when both operands are masks.
    friend Float4 operator& (Float4 a, Float4 b) noexcept { return map ([&] (int i) { return mask (isSet (a.v[i]) && isSet (b.v[i])); }); }
    friend Float4 operator| (Float4 a, Float4 b) noexcept { return map ([&] (int i) { return mask (isSet (a.v[i]) || isSet (b.v[i])); }); }
    friend Float4 select (Float4 m, Float4 a, Float4 b) noexcept { return map ([&] (int i) { return isSet (m.v[i]) ? a.v[i] : b.v[i]; }); }
    friend Float4 operator! (Float4 m) noexcept { return map ([&] (int i) { return mask (! isSet (m.v[i])); }); }

    bool anyOf() const noexcept { return isSet (v[0]) || isSet (v[1]) || isSet (v[2]) || isSet (v[3]); }
    float sum() const noexcept { return (v[0] + v[2]) + (v[1] + v[3]); }
    friend Float4 truncate (Float4 a) noexcept { return map ([&] (int i) { return (float) (int) a.v[i]; }); }

    Float4 exponentField() const noexcept
    {
        return map ([&] (int i) { std::uint32_t bits; std::memcpy (&bits, &v[i], 4); return (float) ((int) (bits >> 23) - 127); });
    }

    Float4 mantissaField() const noexcept
    {
        return map ([&] (int i) {
            std::uint32_t bits; std::memcpy (&bits, &v[i], 4);
            bits = (bits & 0x007fffffu) | 0x3f800000u;
            float f; std::memcpy (&f, &bits, 4); return f;
        });
    }

    static Float4 powerOfTwo (Float4 n) noexcept
    {
        return map ([&] (int i) { const auto bits = (std::uint32_t) ((int) n.v[i] + 127) << 23; float f; std::memcpy (&f, &bits, 4); return f; });
    }
#endif

    /** log2 for positive normal floats: the exponent, plus the mantissa (in sqrt (1/2) ..
        sqrt (2)) through the atanh series to its ninth power. */
    friend Float4 log2 (Float4 x) noexcept
    {
        auto exponent = x.exponentField();
        auto mantissa = x.mantissaField();
        // Halving mantissas above sqrt (2) centres them on 1 and keeps |t| below 0.172, where the
        // short series suffices. 12 = 1.5 * 2^3 becomes 0.75 * 2^4. It also gives inputs just
        // under 1 exponent 0, so no large terms cancel.
        const auto high = mantissa > Float4 (1.41421356f);
        mantissa = select (high, mantissa * Float4 (0.5f), mantissa);
        exponent = select (high, exponent + Float4 (1.0f), exponent);

        const auto t = (mantissa - Float4 (1.0f)) / (mantissa + Float4 (1.0f));
        const auto t2 = t * t;
        const auto series = t * (Float4 (1.0f) + t2 * (Float4 (1.0f / 3.0f) + t2 * (Float4 (1.0f / 5.0f) + t2 * (Float4 (1.0f / 7.0f) + t2 * Float4 (1.0f / 9.0f)))));
        // The factor is 2 / ln 2, as ln m = 2 atanh (t). For 10, t = 1/9 gives 3 + 0.321928. Zero
        // has no special case: its fields read -127 and 1, so the result is -127.
        return exponent + Float4 (2.88539008f) * series;
    }

    /** 2^y for y limited to -126 .. 126: the whole part into the exponent, the fraction
        through a sixth-order series about one half; whole numbers give exact powers of two,
        so 0 dB is a gain of exactly 1. */
    friend Float4 exp2 (Float4 y) noexcept
    {
        // The limits keep the integer conversion and powerOfTwo in range. With min applied first,
        // a NaN comes out as 126.
        y = max (min (y, Float4 (126.0f)), Float4 (-126.0f));
        const auto truncated = truncate (y);
        // Truncation rounds negative fractions up, so one is taken off to get the floor: -2.5
        // truncates to -2 and becomes -3.
        const auto whole = select (truncated > y, truncated - Float4 (1.0f), truncated);
        // Centring the fraction on one half keeps |z| within 0.347. For -2.5 the fraction is 0.5
        // and z is 0, so the result is 1.41421 * 1 * 2^-3 = 0.176777.
        const auto z = (y - whole - Float4 (0.5f)) * Float4 (0.693147181f);
        const auto p = Float4 (1.0f) + z * (Float4 (1.0f) + z * (Float4 (0.5f) + z * (Float4 (1.0f / 6.0f) + z * (Float4 (1.0f / 24.0f) + z * (Float4 (1.0f / 120.0f) + z * Float4 (1.0f / 720.0f))))));
        const auto scale = powerOfTwo (whole);
        // The factor sqrt (2) restores the half taken out of z. At whole numbers the series would
        // only come close, so the scale is used alone.
        return select (y == whole, scale, Float4 (1.41421356f) * p * scale);
    }
};

} // namespace Tierglide
