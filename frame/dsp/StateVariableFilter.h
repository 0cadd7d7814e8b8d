#pragma once

#include "Constants.h"
#include "SimdOps.h"

#include <array>
#include <cmath>
#include <complex>

namespace Frame
{

/** The responses a state-variable section mixes from its input, band-pass and low-pass
    signals, numbered as the equalisers' shape choices. */
enum class SvfShape
{
    highPass = 0,
    lowShelf = 1,
    bell = 2,
    highShelf = 3,
    lowPass = 4
};

/** One trapezoidal (topology-preserving) filter section: a state-variable filter with
    a1 = 1 / (1 + g (g + k)), a2 = g a1, a3 = g a2 and the output mix m0 x + m1 bp + m2 lp, or,
    with onePole set, a trapezoidal one-pole whose coefficient G sits in a2 (output m0 x + m2 lp).
    The default section passes its input unchanged. */
struct FilterSection
{
    double a1 = 1.0, a2 = 0.0, a3 = 0.0;
    double m0 = 1.0, m1 = 0.0, m2 = 0.0;
    bool onePole = false;
};

/** The two integrator states of one section (a one-pole uses s1 only). */
struct SectionState
{
    double s1 = 0.0, s2 = 0.0;
};

/** A state-variable section of a shape from the pre-warped frequency g = tan (pi f / fs), the
    damping k = 1 / Q and, for the bell and the shelves, the amplitude A = 10^(dB / 40). */
inline FilterSection stateVariableSection (SvfShape shape, double g, double k, double A) noexcept
{
    FilterSection s;

    switch (shape)
    {
        case SvfShape::bell:
            k /= A;
            s.m1 = (A * A - 1.0) * k;
            break;

        case SvfShape::lowShelf:
            s.m1 = (A - 1.0) * k;
            s.m2 = A * A - 1.0;
            g /= std::sqrt (A);
            break;

        case SvfShape::highShelf:
            s.m0 = A * A;
            s.m1 = (1.0 - A) * k * A;
            s.m2 = 1.0 - A * A;
            g *= std::sqrt (A);
            break;

        case SvfShape::lowPass:
            s.m0 = 0.0;
            s.m2 = 1.0;
            break;

        case SvfShape::highPass:
            s.m1 = -k;
            s.m2 = -1.0;
            break;
    }

    s.a1 = 1.0 / ((k + g) * g + 1.0);
    s.a2 = s.a1 * g;
    s.a3 = s.a1 * g * g;
    return s;
}

/** A trapezoidal one-pole low-pass or high-pass from the pre-warped frequency t = tan (pi f / fs). */
inline FilterSection onePoleSection (double t, bool highPass) noexcept
{
    FilterSection s;
    s.onePole = true;
    s.a2 = t / (t + 1.0);
    s.m0 = highPass ? 1.0 : 0.0;
    s.m2 = highPass ? -1.0 : 1.0;
    return s;
}

/** The pole-pair Q of pair i (0 the most resonant) of an order-N Butterworth filter. */
inline double butterworthPairQ (int order, int pair) noexcept
{
    return 1.0 / (2.0 * std::sin ((2.0 * pair + 1.0) * pi / (2.0 * order)));
}

/** One sample through a section. A state that is no longer finite restarts from 0, and a
    non-finite output reads as 0, so a section recovers on the next sample. */
forcedinline double processSection (SectionState& state, double x, const FilterSection& s) noexcept
{
    // One check covers the new states and the output: their sum is non-finite whenever one of
    // them is (or, harmlessly, when all are huge), and only then are they judged one by one.
    // It branches rather than selects, so it stays off the states' recursion.
    if (s.onePole)
    {
        const auto v = (x - state.s1) * s.a2;
        const auto lp = state.s1 + v;
        state.s1 = lp + v;
        const auto y = s.m0 * x + s.m2 * lp;

        if (! std::isfinite (state.s1 + y)) [[unlikely]]
        {
            state.s1 = std::isfinite (state.s1) ? state.s1 : 0.0;
            return std::isfinite (y) ? y : 0.0;
        }

        return y;
    }

    const auto d = x - state.s2;
    const auto bp = s.a1 * state.s1 + s.a2 * d;
    const auto lp = state.s2 + s.a2 * state.s1 + s.a3 * d;
    state.s1 = 2.0 * bp - state.s1;
    state.s2 = 2.0 * lp - state.s2;
    const auto y = s.m0 * x + s.m1 * bp + s.m2 * lp;

    if (! std::isfinite (state.s1 + state.s2 + y)) [[unlikely]]
    {
        state.s1 = std::isfinite (state.s1) ? state.s1 : 0.0;
        state.s2 = std::isfinite (state.s2) ? state.s2 : 0.0;
        return std::isfinite (y) ? y : 0.0;
    }

    return y;
}

/** The exact response of a section's recursion at the angular frequency omega = 2 pi f / fs. */
inline std::complex<double> sectionResponse (const FilterSection& s, double omega) noexcept
{
    const auto z1 = std::polar (1.0, -omega);  // z^-1
    const auto z2 = z1 * z1;

    if (s.onePole)
    {
        const auto G = s.a2;
        return s.m0 + s.m2 * G * (1.0 + z1) / (1.0 + (2.0 * G - 1.0) * z1);
    }

    const auto denominator = 1.0 + (2.0 * s.a3 - 2.0 * s.a1) * z1 + (2.0 * s.a1 + 2.0 * s.a3 - 1.0) * z2;
    const auto bandPass = s.a2 * (1.0 - z2) / denominator;
    const auto lowPass = s.a3 * (1.0 + z1) * (1.0 + z1) / denominator;
    return s.m0 + s.m1 * bandPass + s.m2 * lowPass;
}

/** Up to Capacity sections in series; the first count run. A fresh cascade passes its input. */
template <int Capacity>
struct SectionCascade
{
    std::array<FilterSection, (size_t) Capacity> sections {};
    int count = 1;

    using State = std::array<SectionState, (size_t) Capacity>;
};

/** One sample through the cascade's sections in order, each on its own state. */
template <int Capacity>
double processCascade (typename SectionCascade<Capacity>::State& state, double x, const SectionCascade<Capacity>& cascade) noexcept
{
    for (int i = 0; i < cascade.count; ++i)
        x = processSection (state[(size_t) i], x, cascade.sections[(size_t) i]);

    return x;
}

/** The product of the running sections' responses at omega = 2 pi f / fs. */
template <int Capacity>
std::complex<double> cascadeResponse (const SectionCascade<Capacity>& cascade, double omega) noexcept
{
    std::complex<double> h { 1.0, 0.0 };

    for (int i = 0; i < cascade.count; ++i)
        h *= sectionResponse (cascade.sections[(size_t) i], omega);

    return h;
}

#if FRAME_SIMD_X86
/** Two lanes (typically left and right) through the same section at once, in SSE2 registers: s1
    and s2 hold both lanes' states. Each lane computes exactly what processSection computes. */
forcedinline __m128d processSectionPair (__m128d& s1, __m128d& s2, __m128d x, const FilterSection& s) noexcept
{
    using SimdOps::allFinite, SimdOps::zeroUnlessFinite;

    if (s.onePole)
    {
        const auto v = _mm_mul_pd (_mm_sub_pd (x, s1), _mm_set1_pd (s.a2));
        const auto lp = _mm_add_pd (s1, v);
        s1 = _mm_add_pd (lp, v);
        const auto y = _mm_add_pd (_mm_mul_pd (_mm_set1_pd (s.m0), x), _mm_mul_pd (_mm_set1_pd (s.m2), lp));

        if (! allFinite (_mm_add_pd (s1, y))) [[unlikely]]
        {
            s1 = zeroUnlessFinite (s1);
            return zeroUnlessFinite (y);
        }

        return y;
    }

    const auto a2 = _mm_set1_pd (s.a2);
    const auto d = _mm_sub_pd (x, s2);
    const auto bp = _mm_add_pd (_mm_mul_pd (_mm_set1_pd (s.a1), s1), _mm_mul_pd (a2, d));
    const auto lp = _mm_add_pd (_mm_add_pd (s2, _mm_mul_pd (a2, s1)), _mm_mul_pd (_mm_set1_pd (s.a3), d));
    const auto two = _mm_set1_pd (2.0);
    s1 = _mm_sub_pd (_mm_mul_pd (two, bp), s1);
    s2 = _mm_sub_pd (_mm_mul_pd (two, lp), s2);
    const auto y = _mm_add_pd (_mm_add_pd (_mm_mul_pd (_mm_set1_pd (s.m0), x), _mm_mul_pd (_mm_set1_pd (s.m1), bp)),
                               _mm_mul_pd (_mm_set1_pd (s.m2), lp));

    if (! allFinite (_mm_add_pd (_mm_add_pd (s1, s2), y))) [[unlikely]]
    {
        s1 = zeroUnlessFinite (s1);
        s2 = zeroUnlessFinite (s2);
        return zeroUnlessFinite (y);
    }

    return y;
}
#endif

} // namespace Frame
