#pragma once

#include "Constants.h"

#include <cmath>

namespace Frame
{

/** The pole exp (-1 / (seconds x rate)) of a one-pole that covers 1 - 1/e of a step in the given
    time. Computed in double and rounded once, as every engine does, so a smoother built on it
    matches the engine's own to the bit. A time or rate that is not positive gives 0 (no smoothing). */
template <typename T = float>
T onePoleFromTime (double seconds, double sampleRate) noexcept
{
    const auto samples = seconds * sampleRate;
    return samples > 0.0 ? (T) std::exp (-1.0 / samples) : T (0);
}

/** The same pole for a time in milliseconds, evaluated as exp (-1 / (ms x rate x 0.001)): the
    form the dynamics engines use for user attack and release times. */
template <typename T = float>
T onePoleFromTimeMs (double milliseconds, double sampleRate) noexcept
{
    const auto samples = milliseconds * sampleRate * 0.001;
    return samples > 0.0 ? (T) std::exp (-1.0 / samples) : T (0);
}

/** onePoleFromTimeMs for a time read every sample that seldom moves (a user's attack or
    release): the exponential is taken again only when the time changes. Assign {} when the rate
    changes. */
struct CachedPoleFromTimeMs
{
    float milliseconds = -1.0f;
    float pole = 0.0f;

    float of (float ms, double sampleRate) noexcept
    {
        if (ms != milliseconds)
        {
            milliseconds = ms;
            pole = onePoleFromTimeMs<float> (ms, sampleRate);
        }

        return pole;
    }
};

/** 1 - exp (-1 / (seconds x rate)), taken in double: the share of the distance to the target a
    running average covers per sample (y += step x (x - y)). */
template <typename T = float>
T onePoleStepFromTime (double seconds, double sampleRate) noexcept
{
    const auto samples = seconds * sampleRate;
    return samples > 0.0 ? (T) (1.0 - std::exp (-1.0 / samples)) : T (1);
}

/** The pole exp (-2 pi f / rate) of a one-pole low-pass with its corner at f. A corner that is
    not positive gives 1 (the filter holds); one at or above the rate gives a pole near 0. */
template <typename T = float>
T onePoleFromFrequency (double hz, double sampleRate) noexcept
{
    if (! (hz > 0.0) || ! (sampleRate > 0.0))
        return T (1);

    return (T) std::exp (-twoPi * hz / sampleRate);
}

/** A one-pole low-pass y = (1 - a) x + a y with pole a (onePoleFromFrequency). Its high-pass
    twin is x - y, so the two outputs add up to the input. */
template <typename T = float>
class OnePoleLowpass
{
public:
    void setPole (T newPole) noexcept { pole = newPole; }
    T getPole() const noexcept { return pole; }

    void reset (T value = T (0)) noexcept { state = value; }
    T getState() const noexcept { return state; }

    T process (T x) noexcept
    {
        state = (T (1) - pole) * x + pole * state;
        return state;
    }

    /** The high-pass output for x: x minus the low-pass. */
    T processHighpass (T x) noexcept { return x - process (x); }

private:
    T pole = T (0), state = T (0);
};

/** A value that follows its input with one pole while the input lies above it and another while
    it lies at or below it: y = (y - x) k + x. With equal poles it is a plain exponential
    smoother; as a peak follower the rising pole is the attack and the falling one the release. */
template <typename T = float>
class OnePoleFollower
{
public:
    void setPoles (T rising, T falling) noexcept
    {
        risingPole = rising;
        fallingPole = falling;
    }

    void setPole (T both) noexcept { setPoles (both, both); }

    void reset (T value = T (0)) noexcept { state = value; }
    T getState() const noexcept { return state; }

    T process (T x) noexcept
    {
        state = (state - x) * (x > state ? risingPole : fallingPole) + x;
        return state;
    }

private:
    T risingPole = T (0), fallingPole = T (0), state = T (0);
};

} // namespace Frame
