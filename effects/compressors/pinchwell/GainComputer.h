#pragma once

#include <algorithm>
#include <array>
#include <cmath>

namespace Pinchwell
{

/** Gain reduction is a positive number of dB (0 = none), never more than this. */
inline constexpr float maxGainReductionDb = 60.0f;

/** The slope of the static law above its knee: 1 - 1/ratio, a ratio below 1 acting as 1. */
inline float staticSlope (float ratio) noexcept
{
    return 1.0f - 1.0f / std::max (ratio, 1.0f);
}

/** The static law with its slope worked out beforehand. Written without branches, so that the
    engine's block loops run it several at a time. */
inline float staticGainReductionForSlope (float levelDb, float thresholdDb, float slope) noexcept
{
    const auto x = levelDb - thresholdDb;
    const auto knee = (x + 3.0f) * (x + 3.0f) * slope * (1.0f / 12.0f);
    const auto above = slope * x;
    const auto g = x < 3.0f ? knee : above;
    const auto limited = std::min (std::max (g, 0.0f), maxGainReductionDb);
    return x > -3.0f ? limited : 0.0f;
}

/** The static 6 dB soft-knee law: the gain reduction in dB for a detector level, a threshold
    (both dBFS) and a ratio (below 1 acts as 1). Quadratic across threshold +-3 dB. */
inline float computeStaticGainReduction (float levelDb, float thresholdDb, float ratio) noexcept
{
    return staticGainReductionForSlope (levelDb, thresholdDb, staticSlope (ratio));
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
    /** What one set time (below 0.01 ms acts as 0.01 ms) and shape give every step. */
    struct Curve
    {
        float timeMs = -1.0f, shape = 0.0f;
        double sampleRate = 0.0;
        double exponent = 1.0, inverseExponent = 1.0, tailScale = 1.0 / 9.0;
        double timeStep = 0.0;       // one sample in units of the set time
        double tailShare = 0.0;      // the share of the rest one step takes in the last 10%
        double straightStep = 0.0;   // shape 0's step as a share of the movement
        double straightLimit = 0.0;  // shape 0's step stays on the straight part while distance/span is at least this

        static Curve make (float timeMs, float shape, double sampleRate) noexcept
        {
            Curve curve;
            curve.timeMs = timeMs;
            curve.shape = shape;
            curve.sampleRate = sampleRate;
            curve.exponent = shapeExponent (shape);
            curve.inverseExponent = 1.0 / curve.exponent;
            curve.tailScale = 1.0 / (9.0 * curve.exponent);
            curve.timeStep = 1000.0 / ((double) std::max (timeMs, 0.01f) * sampleRate);
            curve.tailShare = 1.0 - std::exp (-9.0 * curve.exponent * curve.timeStep);
            curve.straightStep = 0.9 * curve.timeStep;
            curve.straightLimit = 0.1 + 0.9 * curve.timeStep;
            return curve;
        }

        bool isFor (float time, float shapeToMatch, double rate) const noexcept
        {
            return timeMs == time && shape == shapeToMatch && sampleRate == rate;
        }
    };

    /** Advances one sample towards target dB (clamped to 0..60) at the set time and shape;
        returns the new gain reduction in dB. */
    float process (float targetDb, float timeMs, float shape, double sampleRate) noexcept
    {
        return process (targetDb, curveFor (timeMs, shape, sampleRate));
    }

    /** The same with the curve made beforehand. */
    float process (float targetDb, const Curve& curve) noexcept
    {
        // Written with choices rather than branches where the audio decides, since a
        // compressor's target moves every sample.
        const auto target = (double) std::clamp (targetDb, 0.0f, maxGainReductionDb);
        const auto rising = target > current + tolerance;
        const auto falling = target < current - tolerance;
        const auto newDirection = rising ? 1 : falling ? -1 : 0;
        const auto distance = std::abs (target - current);

        // A new direction starts a new movement.
        const auto restart = newDirection != direction;
        direction = newDirection;
        origin = restart ? current : origin;
        span = restart ? distance : span;

        // A target that runs further away enlarges the movement to all of it, the part already
        // done included, so the follower keeps its place on the curve instead of starting over.
        span = std::max (span, std::abs (target - origin));

        if (newDirection != 0 && span > 0.0)
        {
            // The last 10% are an exponential, each step taking the same share of what is left;
            // shape 0 is a straight line up to 90%, the same step every sample.
            const auto inTail = distance < 0.1 * span;
            const auto onStraight = curve.exponent == 1.0 && distance >= span * curve.straightLimit;
            double step;

            if (inTail || onStraight)
            {
                const auto tailStep = distance * curve.tailShare;
                const auto straightStep = std::min (curve.straightStep * span, distance);
                step = inTail ? tailStep : straightStep;
            }
            else
            {
                // Anywhere else: find the place on the curve from the share already done, then
                // take one sample's time further along it.
                const auto p = std::clamp (1.0 - distance / span, 0.0, 0.999999);
                const auto tau = p <= 0.9 ? std::pow (p / 0.9, curve.inverseExponent)
                                          : 1.0 - std::log ((1.0 - p) / 0.1) * curve.tailScale;
                const auto next = shapeProgressFor (tau + curve.timeStep, curve.exponent);
                step = std::clamp ((next - p) * span, 0.0, distance);
            }

            current += rising ? step : -step;
        }

        // Within the tolerance the follower lands on the target and rests.
        const auto landed = std::abs (current - target) < tolerance;
        current = landed ? target : current;
        direction = landed ? 0 : direction;
        return (float) current;
    }

    /** One sample with the attack curve while the target lies above the current value, the
        release curve otherwise. */
    float follow (float targetDb, const Curve& attack, const Curve& release) noexcept
    {
        return process (targetDb, (double) targetDb > current ? attack : release);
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

    const Curve& curveFor (float timeMs, float shape, double sampleRate) noexcept
    {
        for (auto& curve : curves)
            if (curve.isFor (timeMs, shape, sampleRate))
                return curve;

        auto& curve = curves[(size_t) nextCurve];
        nextCurve = 1 - nextCurve;
        curve = Curve::make (timeMs, shape, sampleRate);
        return curve;
    }

    double current = 0.0;
    double origin = 0.0;   // where the movement in progress started
    double span = 0.0;
    int direction = 0;

    // The last two curves asked for, the attack's and the release's.
    std::array<Curve, 2> curves {};
    int nextCurve = 0;
};

} // namespace Pinchwell
