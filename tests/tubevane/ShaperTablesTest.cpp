#include "effects/reamp/tubevane/ShaperTables.h"

#include "TubevaneTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Tubevane;

namespace
{
/** The triode on its load line, solved independently: Newton's method on the plate voltage
    where the resistor's drop and the plate voltage add up to the supply. */
double referencePlateVoltage (double input, double bias)
{
    const auto grid = input - bias;
    const auto current = [grid] (double ep) {
        const auto z = 600.0 * (1.0 / 100.0 + grid / std::sqrt (300.0 + ep * ep));
        const auto soft = z > 40.0 ? z : std::log1p (std::exp (z));
        const auto e1 = ep / 600.0 * soft;
        return e1 > 0.0 ? 2.0 * std::pow (e1, 1.4) / 1060.0 : 0.0;
    };
    const auto f = [&current] (double ep) { return current (ep) * 100000.0 + ep - 300.0; };

    // Bracket then refine: the balance rises with the plate voltage.
    double lo = 0.0, hi = 300.0;

    for (int i = 0; i < 200; ++i)
    {
        const auto mid = 0.5 * (lo + hi);
        (f (mid) > 0.0 ? hi : lo) = mid;
    }

    return 0.5 * (lo + hi);
}

const auto& tables() { return TubevaneTest::shaperTables(); }
} // namespace

TEST (TubevaneShaperTables, PlateVoltagesMatchAnIndependentSolution)
{
    for (const auto bias : ShaperTables::cathodeBias)
    {
        for (const auto input : { -12.0, -4.0, -1.0, 0.0, 0.5, 1.5, 3.0, 12.0 })
        {
            const auto v = solvePlateVoltage (input, bias);
            EXPECT_NEAR (v, referencePlateVoltage (input, bias), 1.0e-9) << bias << " " << input;
            EXPECT_GT (v, 0.0);
            EXPECT_LT (v, 300.0);
        }
    }

    // A more negative grid passes less current: the plate rises towards the supply.
    EXPECT_GT (solvePlateVoltage (-12.0, 1.5), solvePlateVoltage (0.0, 1.5));
    EXPECT_GT (solvePlateVoltage (-12.0, 1.5), 295.0);
}

TEST (TubevaneShaperTables, CurvesPassThroughZeroAtRestAndRiseWithTheInput)
{
    const auto& t = tables();

    for (int k = 0; k < 4; ++k)
    {
        EXPECT_EQ (t.tables[(size_t) k][2048], 0.0f) << k;
        EXPECT_NEAR (t.tables[(size_t) (4 + k)][2048], 0.0f, 1.0e-6f) << k;
    }

    for (int k = 0; k < ShaperTables::numTables; ++k)
    {
        const auto& table = t.tables[(size_t) k];

        for (int j = 1; j < ShaperTables::numPoints; ++j)
            ASSERT_GE (table[(size_t) j], table[(size_t) j - 1]) << "table " << k << " point " << j;

        // Gain near rest, compression towards the ends: the curve is a triode's, not a line.
        const auto slopeAtRest = (table[2049] - table[2047]) * ShaperTables::pointsPerUnit / 2.0f;
        const auto slopeAtTop = (table[4096] - table[4094]) * ShaperTables::pointsPerUnit / 2.0f;
        EXPECT_GT (slopeAtRest, 0.2f) << k;
        EXPECT_LT (slopeAtTop, slopeAtRest) << k;
        EXPECT_LT (table[0], 0.0f) << k;
        EXPECT_GT (table[4096], 0.0f) << k;
    }

    // Local feedback: table 4 + k solves y = T_k (x - 1.2 y) on the grid.
    for (int k = 0; k < 4; ++k)
    {
        const auto& fed = t.tables[(size_t) (4 + k)];
        double worst = 0.0;

        for (int j = 0; j < ShaperTables::numPoints; j += 7)
        {
            const auto x = ShaperTables::inputAt (j);
            const auto y = (double) fed[(size_t) j];
            const auto inner = x - ShaperTables::localFeedback * y;

            if (inner > -12.0 && inner < 12.0)
                worst = std::max (worst, std::abs (y - (double) t.lookup (k, (float) inner)));
        }

        EXPECT_LT (worst, 2.0e-4) << k;

        // Around rest the feedback divides the stage's gain s by 1 + 1.2 s.
        const auto slope = [] (const auto& table) { return (table[2049] - table[2047]) * ShaperTables::pointsPerUnit / 2.0f; };
        const auto plainSlope = slope (t.tables[(size_t) k]);
        EXPECT_NEAR (slope (fed), plainSlope / (1.0f + 1.2f * plainSlope), 0.01f * slope (fed)) << k;
        std::printf ("[ figures  ] triode table %d: gain %.3f at rest, %.3f with local feedback\n", k, plainSlope, slope (fed));
        EXPECT_LT (fed[4096] - fed[0], t.tables[(size_t) k][4096] - t.tables[(size_t) k][0]) << "feedback flattens stage " << k;
    }
}

TEST (TubevaneShaperTables, LookupsStayInsideTheTables)
{
    const auto& t = tables();

    for (int k = 0; k < ShaperTables::numTables; ++k)
    {
        const auto& table = t.tables[(size_t) k];
        EXPECT_NEAR (t.lookup (k, 12.0f), table[4096], 1.0e-4f * std::abs (table[4096] - table[4095]) + 1.0e-6f) << k;
        EXPECT_EQ (t.lookup (k, -12.0f), table[0]) << k;
        EXPECT_EQ (t.lookup (k, 100.0f), t.lookup (k, 12.0f)) << k;
        EXPECT_EQ (t.lookup (k, -1.0e30f), table[0]) << k;

        // Non-finite input reads as 0 before any index is formed.
        for (const auto x : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity() })
            EXPECT_EQ (t.lookup (k, x), t.lookup (k, 0.0f)) << k;

        // Between two points the read is linear.
        const auto x0 = (float) ShaperTables::inputAt (1000);
        const auto half = x0 + 0.5f / ShaperTables::pointsPerUnit;
        EXPECT_NEAR (t.lookup (k, half), 0.5f * (table[1000] + table[1001]), 2.0e-4f * std::abs (table[1001] - table[1000]) + 1.0e-6f) << k;
    }

    EXPECT_EQ (t.lookup (0, 0.0f), 0.0f);
}
