/*
 * Turns the pedal's drive, tone, level and style into two gains and three filter coefficients, and
 * holds the four transfer curves. The per-sample path only reads what configure() stored, so a
 * changed setting is heard only after another call to it. Both channels get equal coefficients but
 * keep filter states of their own, which reset() clears without touching the settings.
 */
#include "DrivePedal.h"

#include <algorithm>
#include <cmath>

namespace Tubevane
{

namespace
{
    // Both tables are indexed by Style and must keep its order; drive 0.5 in style 0 gives 2.7 x
    // 0.5 + 1 = 2.35.
    constexpr std::array<float, 4> driveSlopes { 2.7f, 1.2f, 2.0f, 4.0f };
    constexpr std::array<double, 4> inputCorners { 650.0, 90.0, 180.0, 350.0 };

    // Keeps the table lookups in range: -1 becomes 0 and 7 becomes 3.
    int clampStyle (int style) noexcept { return std::clamp (style, 0, 3); }

    // The Blues curve's value at 0, taken out again so that silence stays silence; computed with
    // the curve's own arithmetic so that the difference is exactly 0.
    const float bluesBias = 0.12f;
    const float bluesOffset = bluesBias / std::sqrt (bluesBias * bluesBias + 1.0f);
}

float DrivePedal::driveMultiplierFor (int s, float drive) noexcept
{
    return driveSlopes[(size_t) clampStyle (s)] * drive + 1.0f;
}

double DrivePedal::inputCornerFor (int s) noexcept
{
    return inputCorners[(size_t) clampStyle (s)];
}

void DrivePedal::configure (double rate, const RigSnapshot& values, int newStyle) noexcept
{
    style = clampStyle (newStyle);
    driveMultiplier = driveMultiplierFor (style, values[Row::pedalDrive]);
    levelGain = (float) std::pow (10.0, values[Row::pedalLevel] / 20.0);

    const auto highPass = onePoleStep (inputCornerFor (style), rate);
    const auto tone = onePoleStep (700.0 + 700.0 * values[Row::pedalTone], rate);
    const auto dc = Frame::onePoleStepFromFrequency<float> (std::min (0.45 * rate, 12.0), rate);

    for (auto& c : channels)
    {
        c.inputHighPass.coefficient = highPass;
        c.toneLowPass.coefficient = tone;
        c.dcBlocker.coefficient = dc;
    }
}

void DrivePedal::reset() noexcept
{
    for (auto& c : channels)
    {
        c.inputHighPass.reset();
        c.toneLowPass.reset();
        c.dcBlocker.reset();
    }
}

float DrivePedal::shape (int s, float u) noexcept
{
    switch (s)
    {
        case blues:
        {
            // The bias makes the curve lopsided: it tends to about 0.88 upwards and -1.12
            // downwards.
            const auto v = u + bluesBias;
            return v / std::sqrt (v * v + 1.0f) - bluesOffset;
        }

        case overdrive:
            return std::atan (u) * 0.63661975f;

        case metal:
            // The clamp takes over where u / sqrt (u^2 + 0.25) reaches 0.5, at |u| of about 0.29.
            return std::clamp (1.6f * u / std::sqrt (u * u + 0.25f), -0.8f, 0.8f);

        case screamer:
        default:
            return u / (std::abs (u) + 1.0f);
    }
}

} // namespace Tubevane
