#pragma once

#include "frame/dsp/Constants.h"
#include "frame/dsp/SimdOps.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace Bandwright
{

/** Shaper types by their choice index. */
enum SaturationType : int
{
    tape = 0,
    tube = 1,
    transistor = 2
};

/** One lane's memory of the antiderivative shaper and its DC blocker. */
struct SaturationState
{
    double previousInput = 0.0;     // x1, the previous band-filtered input
    double previousResidual = 0.0;  // the previous weighted residual, before the DC blocker
    double output = 0.0;            // the previous DC-blocked residual
};

/** The static shaper: Transistor clips hard at +/-0.6; Tape is c - c^3 / 3 of the input clamped
    to +/-1, and Tube adds the even term 0.15 c^2. */
inline double saturate (double x, int type) noexcept
{
    if (type == transistor)
        return std::clamp (x, -0.6, 0.6);

    const auto c = std::clamp (x, -1.0, 1.0);
    const auto cubic = c - c * c * c / 3.0;
    return type == tube ? cubic + 0.15 * c * c : cubic;
}

/** The shaper's antiderivative, continuous and 0 at 0. */
inline double saturateIntegral (double x, int type) noexcept
{
    const auto a = std::abs (x);

    if (type == transistor)
        return a <= 0.6 ? 0.5 * x * x : 0.6 * a - 0.18;

    const auto x2 = x * x;
    const auto tapeValue = a <= 1.0 ? 0.5 * x2 - x2 * x2 / 12.0 : (a - 1.0) * (2.0 / 3.0) + 5.0 / 12.0;

    if (type != tube)
        return tapeValue;

    const auto m = std::min (a, 1.0);
    const auto even = 0.15 * (m * m * m / 3.0 + std::max (a - 1.0, 0.0));
    return tapeValue + (x < 0.0 ? -even : even);
}

/** One sample of the DC-blocked nonlinear residual of x under drive gain b: the shaper's mean
    over the segment from the previous input (first-order antiderivative anti-aliasing) minus
    the segment's midpoint, summed over the types by weight, then a one-pole DC blocker with
    coefficient dcCoefficient. */
inline double saturateAntialiased (SaturationState& state, double x, double driveGain, const std::array<double, 3>& weights,
                                   double dcCoefficient) noexcept
{
    const auto b = driveGain;
    const auto x1 = state.previousInput;
    const auto diff = x - x1;
    const auto mid = 0.5 * (x + x1);
    const auto longEnough = std::abs (diff) > (std::abs (x) + 1.0 + std::abs (x1)) * 1.0e-6;
    double sum = 0.0;

    for (int type = 0; type < 3; ++type)
    {
        const auto w = weights[(size_t) type];

        if (! (w > 1.0e-6))
            continue;

        // Equal neighbours take the direct branch: no division by a vanishing difference.
        const auto g = longEnough ? (saturateIntegral (b * x, type) - saturateIntegral (b * x1, type)) / (b * b * diff)
                                  : saturate (b * mid, type) / b;
        sum += (g - mid) * w;
    }

    auto out = dcCoefficient * state.output + (sum - state.previousResidual);

    if (! std::isfinite (out) || std::abs (out) <= 1.0e-25)
        out = 0.0;

    state.previousInput = x;
    state.previousResidual = sum;
    state.output = out;
    return out;
}

#if FRAME_SIMD_X86
/** The shaper's antiderivative for two lanes in SSE2 registers: both of saturateIntegral's
    branches, selected per lane, so each lane gets exactly saturateIntegral's value. */
forcedinline __m128d saturateIntegralPair (__m128d x, int type) noexcept
{
    const auto sign = _mm_set1_pd (-0.0);
    const auto a = _mm_andnot_pd (sign, x);
    const auto select = [] (__m128d mask, __m128d whenTrue, __m128d whenFalse) {
        return _mm_or_pd (_mm_and_pd (mask, whenTrue), _mm_andnot_pd (mask, whenFalse));
    };

    if (type == transistor)
        return select (_mm_cmple_pd (a, _mm_set1_pd (0.6)), _mm_mul_pd (_mm_mul_pd (_mm_set1_pd (0.5), x), x),
                       _mm_sub_pd (_mm_mul_pd (_mm_set1_pd (0.6), a), _mm_set1_pd (0.18)));

    const auto one = _mm_set1_pd (1.0);
    const auto x2 = _mm_mul_pd (x, x);
    const auto inside = _mm_sub_pd (_mm_mul_pd (_mm_set1_pd (0.5), x2), _mm_div_pd (_mm_mul_pd (x2, x2), _mm_set1_pd (12.0)));
    const auto outside = _mm_add_pd (_mm_mul_pd (_mm_sub_pd (a, one), _mm_set1_pd (2.0 / 3.0)), _mm_set1_pd (5.0 / 12.0));
    const auto tapeValue = select (_mm_cmple_pd (a, one), inside, outside);

    if (type != tube)
        return tapeValue;

    const auto m = _mm_min_pd (a, one);
    const auto even = _mm_mul_pd (_mm_set1_pd (0.15), _mm_add_pd (_mm_div_pd (_mm_mul_pd (_mm_mul_pd (m, m), m), _mm_set1_pd (3.0)),
                                                                  _mm_max_pd (_mm_sub_pd (a, one), _mm_setzero_pd())));
    const auto negative = _mm_cmplt_pd (x, _mm_setzero_pd());
    return _mm_add_pd (tapeValue, select (negative, _mm_xor_pd (even, sign), even));
}

/** saturate for two lanes, as saturateIntegralPair. */
forcedinline __m128d saturatePair (__m128d x, int type) noexcept
{
    if (type == transistor)
        return _mm_min_pd (_mm_max_pd (x, _mm_set1_pd (-0.6)), _mm_set1_pd (0.6));

    const auto c = _mm_min_pd (_mm_max_pd (x, _mm_set1_pd (-1.0)), _mm_set1_pd (1.0));
    const auto cubic = _mm_sub_pd (c, _mm_div_pd (_mm_mul_pd (_mm_mul_pd (c, c), c), _mm_set1_pd (3.0)));
    return type == tube ? _mm_add_pd (cubic, _mm_mul_pd (_mm_mul_pd (_mm_set1_pd (0.15), c), c)) : cubic;
}

/** saturateAntialiased for a stereo pair of lanes sharing drive, weights and DC coefficient:
    lane by lane the same arithmetic, so the same residuals. The antiderivatives at the previous
    inputs are carried from the previous sample (previousIntegrals, per type) instead of being
    evaluated again; start them with saturateIntegralPair (driveGain x previous inputs). */
struct SaturationPair
{
    __m128d previousInput, previousResidual, output;
    __m128d previousIntegrals[3];
};

/** With OnlyType set, the caller knows that type's weight alone is above 1e-6: the same
    residuals without looking at the weights. */
template <int OnlyType = -1>
forcedinline __m128d saturateAntialiasedPair (SaturationPair& state, __m128d x, double driveGain, const std::array<double, 3>& weights,
                                              double dcCoefficient) noexcept
{
    const auto sign = _mm_set1_pd (-0.0);
    const auto b = _mm_set1_pd (driveGain);
    const auto x1 = state.previousInput;
    const auto diff = _mm_sub_pd (x, x1);
    const auto mid = _mm_mul_pd (_mm_set1_pd (0.5), _mm_add_pd (x, x1));
    const auto bound = _mm_mul_pd (_mm_add_pd (_mm_add_pd (_mm_andnot_pd (sign, x), _mm_set1_pd (1.0)), _mm_andnot_pd (sign, x1)), _mm_set1_pd (1.0e-6));
    const auto longEnough = _mm_cmpgt_pd (_mm_andnot_pd (sign, diff), bound);
    const auto scaledDiff = _mm_mul_pd (_mm_mul_pd (b, b), diff);
    const auto bx = _mm_mul_pd (b, x);
    auto sum = _mm_setzero_pd();

    for (int type = 0; type < 3; ++type)
    {
        const auto w = weights[(size_t) type];

        if constexpr (OnlyType >= 0)
        {
            if (type != OnlyType)
                continue;
        }
        else if (! (w > 1.0e-6))
        {
            continue;
        }

        const auto integral = saturateIntegralPair (bx, type);
        auto g = _mm_div_pd (_mm_sub_pd (integral, state.previousIntegrals[type]), scaledDiff);

        // The direct value only where a segment is too short (rarely, so only then computed).
        if (_mm_movemask_pd (longEnough) != 3) [[unlikely]]
        {
            const auto direct = _mm_div_pd (saturatePair (_mm_mul_pd (b, mid), type), b);
            g = _mm_or_pd (_mm_and_pd (longEnough, g), _mm_andnot_pd (longEnough, direct));
        }

        state.previousIntegrals[type] = integral;
        sum = _mm_add_pd (sum, _mm_mul_pd (_mm_sub_pd (g, mid), _mm_set1_pd (w)));
    }

    auto out = _mm_add_pd (_mm_mul_pd (_mm_set1_pd (dcCoefficient), state.output), _mm_sub_pd (sum, state.previousResidual));
    const auto finite = Frame::SimdOps::finiteMask (out);
    const auto audible = _mm_cmpgt_pd (_mm_andnot_pd (sign, out), _mm_set1_pd (1.0e-25));
    out = _mm_and_pd (out, _mm_and_pd (finite, audible));

    state.previousInput = x;
    state.previousResidual = sum;
    state.output = out;
    return out;
}
#endif

} // namespace Bandwright
