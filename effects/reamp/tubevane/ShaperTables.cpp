/*
 * Computes the triode stages' curves by solving the plate circuit point by point, then derives the
 * feedback versions from those results. The plain tables must be filled first, because each
 * feedback table is read off its plain partner without solving the circuit again.
 */
#include "ShaperTables.h"

#include <algorithm>
#include <cmath>

namespace Tubevane
{

namespace
{
    // The triode (Koren's equation) and its load line.
    constexpr double mu = 100.0, exponent = 1.4, kg1 = 1060.0, kp = 600.0, kvb = 300.0;
    constexpr double supplyVolts = 300.0, plateOhms = 100000.0;
    constexpr int bisections = 48;

    double plateCurrent (double plateVolts, double gridVolts) noexcept
    {
        const auto z = kp * (1.0 / mu + gridVolts / std::sqrt (kvb + plateVolts * plateVolts));
        // Above 40, ln(1 + e^z) equals z to double precision, and skipping exp keeps a large z
        // from overflowing.
        const auto s = z > 40.0 ? z : std::log1p (std::exp (z));
        const auto e1 = plateVolts / kp * s;
        return 2.0 * std::pow (std::max (e1, 0.0), exponent) / kg1;
    }
}

double solvePlateVoltage (double gridInput, double bias) noexcept
{
    const auto grid = gridInput - bias;
    double lo = 0.0, hi = supplyVolts;

    for (int i = 0; i < bisections; ++i)
    {
        const auto mid = (lo + hi) / 2.0;

        // The left side rises with mid, from 0 at 0 V to at least the supply at 300 V, so the root
        // stays between lo and hi.
        if (plateCurrent (mid, grid) * plateOhms + mid > supplyVolts)
            hi = mid;
        else
            lo = mid;
    }

    return (lo + hi) / 2.0;
}

void buildShaperTables (ShaperTables& shaper) noexcept
{
    constexpr auto n = ShaperTables::numPoints;

    for (size_t k = 0; k < 4; ++k)
    {
        const auto bias = ShaperTables::cathodeBias[k];
        // Subtracting the resting voltage makes silence map to exactly 0: point 2048 is input 0
        // and repeats this same solve.
        const auto rest = solvePlateVoltage (0.0, bias);
        auto& t = shaper.tables[k];

        for (int j = 0; j < n; ++j)
            t[(size_t) j] = (float) ((rest - solvePlateVoltage (ShaperTables::inputAt (j), bias)) / 100.0);
    }

    // Local feedback: table 4 + k solves y = T_k (x - 1.2 y) on the grid. u (m) = x_m + 1.2 T_k[m]
    // rises with m, so one index walks forward through the plain table.
    for (size_t k = 0; k < 4; ++k)
    {
        const auto& plain = shaper.tables[k];
        auto& fed = shaper.tables[4 + k];
        const auto u = [&plain] (int m) { return ShaperTables::inputAt (m) + ShaperTables::localFeedback * plain[(size_t) m]; };
        int a = 0;

        for (int j = 0; j < n; ++j)
        {
            const auto x = ShaperTables::inputAt (j);

            while (a <= n - 3 && x > u (a + 1))
                ++a;

            // An x beyond the first or last u holds the end value instead of extrapolating. The
            // walk stops at a = n - 2, so a + 1 stays inside the table.
            const auto c = std::clamp ((x - u (a)) / (u (a + 1) - u (a)), 0.0, 1.0);
            fed[(size_t) j] = (float) (plain[(size_t) a] + (plain[(size_t) a + 1] - plain[(size_t) a]) * c);
        }
    }
}

} // namespace Tubevane
