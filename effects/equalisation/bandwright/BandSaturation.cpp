/*
 * Produces only what a saturation curve adds to the signal, not the signal itself. Aliasing is
 * reduced by averaging the curve between successive inputs, using its integral, and a DC blocker
 * follows. The state links successive samples, so each channel needs its own.
 */
#include "BandSaturation.h"

#include <algorithm>
#include <cmath>

namespace Bandwright
{

double saturate (double x, int type) noexcept
{
    if (type == transistor)
        return std::clamp (x, -0.6, 0.6);

    const auto c = std::clamp (x, -1.0, 1.0);
    const auto cubic = c - c * c * c / 3.0;
    return type == tube ? cubic + 0.15 * c * c : cubic;
}

double saturateIntegral (double x, int type) noexcept
{
    const auto a = std::abs (x);

    if (type == transistor)
        return a <= 0.6 ? 0.5 * x * x : 0.6 * a - 0.18;

    const auto x2 = x * x;
    // Both branches give 5/12 at a = 1, so the integral is continuous there.
    const auto tapeValue = a <= 1.0 ? 0.5 * x2 - x2 * x2 / 12.0 : (a - 1.0) * (2.0 / 3.0) + 5.0 / 12.0;

    if (type != tube)
        return tapeValue;

    const auto m = std::min (a, 1.0);
    const auto even = 0.15 * (m * m * m / 3.0 + std::max (a - 1.0, 0.0));
    return tapeValue + (x < 0.0 ? -even : even);
}

double saturateAntialiased (SaturationState& state, double x, double driveGain, const std::array<double, 3>& weights,
                            double dcCoefficient) noexcept
{
    const auto b = driveGain;
    const auto x1 = state.previousInput;
    const auto diff = x - x1;
    const auto mid = 0.5 * (x + x1);
    // For nearly equal inputs the quotient would lose its precision or divide by zero, so the
    // curve is evaluated at the midpoint instead.
    const auto longEnough = std::abs (diff) > (std::abs (x) + 1.0 + std::abs (x1)) * 1.0e-6;
    double sum = 0.0;

    for (int type = 0; type < 3; ++type)
    {
        const auto w = weights[(size_t) type];

        if (! (w > 1.0e-6))
            continue;

        const auto g = longEnough ? (saturateIntegral (b * x, type) - saturateIntegral (b * x1, type)) / (b * b * diff)
                                  : saturate (b * mid, type) / b;
        // Subtracting the midpoint cancels the linear part, which the averaging turns into exactly
        // mid.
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

} // namespace Bandwright
