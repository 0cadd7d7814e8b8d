#pragma once

#include <algorithm>
#include <cmath>

namespace Pinchwell
{

/** Gain reduction is a positive number of dB (0 = none), never more than this. */
inline constexpr float maxGainReductionDb = 60.0f;

/** The static 6 dB soft-knee law: the gain reduction in dB for a detector level, a threshold
    (both dBFS) and a ratio (below 1 acts as 1). Quadratic across threshold +-3 dB. */
inline float computeStaticGainReduction (float levelDb, float thresholdDb, float ratio) noexcept
{
    const auto x = levelDb - thresholdDb;
    const auto slope = 1.0f - 1.0f / std::max (ratio, 1.0f);

    if (! (x > -3.0f))
        return 0.0f;

    const auto g = x < 3.0f ? (x + 3.0f) * (x + 3.0f) * slope / 12.0f : slope * x;
    return std::clamp (g, 0.0f, maxGainReductionDb);
}

/** The same law for a detector that hears the compressor's own output: the reduction g that the
    static law gives at the input level that, reduced by g, is the measured level. So a loop that
    feeds its output back to the detector settles on the static curve. Ratio must be above 1. */
inline float computeFeedbackGainReduction (float levelDb, float thresholdDb, float ratio) noexcept
{
    const auto x = levelDb - thresholdDb;
    const auto slope = 1.0f - 1.0f / ratio;

    if (! (x > -3.0f))
        return 0.0f;

    float g;

    if (x >= 3.0f / ratio)
    {
        g = (ratio - 1.0f) * x;
    }
    else
    {
        // Solves g = (x + g + 3)^2 slope / 12 for the root that meets the knee's start.
        const auto y = x + 3.0f;
        const auto z = std::max (1.0f - y * slope / 3.0f, 0.0f);
        const auto u = 2.0f * y / (std::sqrt (z) + 1.0f);
        g = slope * u * u / 12.0f;
    }

    return std::clamp (g, 0.0f, maxGainReductionDb);
}

/** The exponent of a shape in percent: 1/3 at -100, 1 at 0, 3 at +100. */
inline double shapeExponent (double shape) noexcept
{
    const auto s = std::clamp (shape * 0.01, -1.0, 1.0);
    return s == 0.0 ? 1.0 : std::pow (3.0, s);
}

/** shapeProgress for an exponent from shapeExponent. */
inline double shapeProgressFor (double t, double e) noexcept
{
    if (! (t > 0.0))
        return 0.0;

    if (t <= 1.0)
        return 0.9 * (e == 1.0 ? t : std::pow (t, e));

    return 1.0 - 0.1 * std::exp (-9.0 * e * (t - 1.0));
}

/** The attack and release curve: the share 0..1 of a movement done at time t, t measured in units
    of the set time. It passes 0.9 at t = 1 for every shape (the set time is the 90% time); a
    negative shape starts fast and slows down, a positive one starts slowly. */
inline double shapeProgress (double t, double shape) noexcept
{
    return shapeProgressFor (t, shapeExponent (shape));
}

/** Moves the gain reduction along the shape curve towards a target, one sample per call. Each
    step re-derives its place on the curve from the distance still to go, so a target that moves
    during a movement is followed smoothly rather than restarting it. */
class ShapedEnvelope
{
public:
    /** Advances one sample towards target dB (clamped to 0..60) at the set time (below 0.01 ms
        acts as 0.01 ms) and shape; returns the new gain reduction in dB. */
    float process (float targetDb, float timeMs, float shape, double sampleRate) noexcept
    {
        const auto target = (double) std::clamp (targetDb, 0.0f, maxGainReductionDb);
        const auto newDirection = target > current + tolerance ? 1 : target < current - tolerance ? -1 : 0;
        const auto distance = std::abs (target - current);

        if (newDirection != direction)
        {
            direction = newDirection;
            origin = current;
            span = distance;
        }

        // A target that runs further away enlarges the movement to all of it, the part already
        // done included, so the follower keeps its place on the curve instead of starting over.
        span = std::max (span, std::abs (target - origin));

        if (newDirection != 0 && span > 0.0)
        {
            if (shape != cachedShape)
            {
                cachedShape = shape;
                exponent = shapeExponent (shape);
                inverseExponent = 1.0 / exponent;
                tailScale = 1.0 / (9.0 * exponent);
            }

            if (timeMs != cachedTime || sampleRate != cachedRate)
            {
                cachedTime = timeMs;
                cachedRate = sampleRate;
                timeStep = 1000.0 / ((double) std::max (timeMs, 0.01f) * sampleRate);
            }

            auto p = 1.0 - distance / span;
            double tau = 0.0;

            if (p < 0.0)
            {
                p = 0.0;
            }
            else
            {
                p = std::min (p, 0.999999);
                tau = p <= 0.9 ? (exponent == 1.0 ? p / 0.9 : std::pow (p / 0.9, inverseExponent))
                               : 1.0 - std::log ((1.0 - p) / 0.1) * tailScale;
            }

            const auto next = shapeProgressFor (tau + timeStep, exponent);
            const auto step = std::clamp ((next - p) * span, 0.0, distance);
            current += newDirection * step;
        }

        if (std::abs (current - target) < tolerance)
        {
            current = target;
            direction = 0;
            return (float) target;
        }

        return (float) current;
    }

    void reset() noexcept
    {
        current = 0.0;
        origin = 0.0;
        span = 0.0;
        direction = 0;
    }

    double getCurrent() const noexcept { return current; }

private:
    static constexpr double tolerance = (double) 0.0001f;

    double current = 0.0;
    double origin = 0.0;   // where the movement in progress started
    double span = 0.0;
    int direction = 0;

    // Values that hold while the shape and time hold.
    float cachedShape = 0.0f;
    double exponent = 1.0, inverseExponent = 1.0, tailScale = 1.0 / 9.0;
    float cachedTime = -1.0f;
    double cachedRate = 0.0, timeStep = 0.0;
};

} // namespace Pinchwell
