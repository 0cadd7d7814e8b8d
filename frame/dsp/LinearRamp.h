#pragma once

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>

namespace Frame
{

/** Ramp lengths in samples: floor (seconds x rate), 0 for a rate or time that is not positive
    or not finite (a ramp of 0 steps jumps). */
inline int rampSteps (double seconds, double sampleRate) noexcept
{
    const auto steps = std::floor (seconds * sampleRate);
    return steps > 0.0 ? (int) std::min (steps, (double) INT_MAX) : 0;
}

/** True when a new target is close enough to the old one to leave a ramp alone: within the
    smallest normal float, or within one float epsilon of the larger magnitude. */
template <typename T>
bool isSameTarget (T a, T b) noexcept
{
    const auto difference = std::abs (a - b);
    return difference <= std::numeric_limits<T>::min()
        || difference <= std::numeric_limits<T>::epsilon() * std::max (std::abs (a), std::abs (b));
}

/** A linear parameter ramp. A new target restarts the ramp from wherever the value is now and
    reaches the target after the ramp's length in equal steps, landing on it exactly; prepare and
    reset jump to the target. Its arithmetic is juce::SmoothedValue's linear one, step for step,
    so an engine that moves onto it sounds the same to the bit. */
template <typename T = float>
class LinearRamp
{
public:
    /** Sets the length for a rate and a time (floor (seconds x rate) steps) and jumps to the target. */
    void prepare (double sampleRate, double seconds) noexcept { setLength (rampSteps (seconds, sampleRate)); }

    /** Sets the length in samples (negative counts as 0) and jumps to the target. */
    void setLength (int steps) noexcept
    {
        length = std::max (0, steps);
        reset();
    }

    int getLength() const noexcept { return length; }

    /** Jumps to the present target. */
    void reset() noexcept { reset (target); }

    /** Jumps to a value, which becomes the target too; a non-finite value jumps to the present target. */
    void reset (T value) noexcept
    {
        if (std::isfinite (value))
            target = value;

        current = target;
        countdown = 0;
    }

    /** Heads for a new target from the current value. A target that equals the present one
        (isSameTarget) changes nothing, so a running ramp is never restarted by the same value;
        a non-finite target is ignored. */
    void setTarget (T newTarget) noexcept
    {
        if (! std::isfinite (newTarget) || isSameTarget (newTarget, target))
            return;

        if (length == 0)
        {
            reset (newTarget);
            return;
        }

        target = newTarget;
        countdown = length;
        step = (target - current) / (T) countdown;
    }

    /** Advances one sample and returns the new value. */
    T next() noexcept
    {
        if (countdown == 0)
            return target;

        --countdown;
        current = countdown > 0 ? current + step : target;
        return current;
    }

    /** Advances count samples, writing each value: the same values as count calls of next. */
    void fill (T* values, int count) noexcept
    {
        auto i = 0;

        for (; i < count && countdown > 0; ++i)
            values[i] = next();

        std::fill (values + i, values + std::max (i, count), target);
    }

    bool isRamping() const noexcept { return countdown > 0; }
    int getRemaining() const noexcept { return countdown; }
    T getCurrent() const noexcept { return current; }
    T getTarget() const noexcept { return target; }

private:
    T current = T (0), target = T (0), step = T (0);
    int countdown = 0, length = 0;
};

} // namespace Frame
