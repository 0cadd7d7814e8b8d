#pragma once

#include <array>
#include <cmath>

namespace Tubevane
{

/** The transfer curves of the amplifier's triode stages: eight tables of 4097 points over inputs
    -12..+12. Tables 0..3 are plain stages with cathode bias 1.5, 1.8, 3.1 and 2.1 V; table 4 + k
    is stage k with local negative feedback of 1.2. Built once per prepare; they do not depend on
    the sample rate. */
struct ShaperTables
{
    static constexpr int numTables = 8;
    static constexpr int numPoints = 4097;
    static constexpr float inputRange = 12.0f;
    static constexpr float pointsPerUnit = 170.66667f; // 4096 / 24
    static constexpr std::array<double, 4> cathodeBias { 1.5, 1.8, 3.1, 2.1 };
    static constexpr double localFeedback = 1.2;

    std::array<std::array<float, numPoints>, numTables> tables {};

    /** The input of point j: j x 24 / 4096 - 12. */
    static constexpr double inputAt (int j) noexcept { return j * 24.0 / 4096.0 - 12.0; }

    /** Table t at x, interpolated linearly; x is limited to -12..+12 and a non-finite x reads as 0,
        so no input can index outside the table. */
    float lookup (int table, float x) const noexcept
    {
        x = std::isfinite (x) ? x : 0.0f;
        x = x < -inputRange ? -inputRange : (x > inputRange ? inputRange : x);
        const auto position = (x + inputRange) * pointsPerUnit;
        const auto whole = (int) position;
        const auto i0 = whole < numPoints - 2 ? whole : numPoints - 2;
        const auto& t = tables[(size_t) table];
        return t[(size_t) i0] + (t[(size_t) i0 + 1] - t[(size_t) i0]) * (position - (float) i0);
    }
};

/** The plate voltage of the triode stage for a grid input and a cathode bias, in volts: the
    Koren triode on a 300 V supply through a 100 kOhm plate resistor, found by 48 bisections. */
double solvePlateVoltage (double gridInput, double bias) noexcept;

/** Fills all eight tables. */
void buildShaperTables (ShaperTables& tables) noexcept;

} // namespace Tubevane
