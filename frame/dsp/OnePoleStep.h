#pragma once

#include "Constants.h"

#include <algorithm>
#include <cmath>

namespace Frame
{

/** The step 1 - exp (-2 pi f / rate) of a one-pole whose corner is f, taken in double and rounded
    once: the share of the distance to its input the state covers per sample. A corner that is
    not positive gives 0 (the state holds). */
template <typename T = float>
T onePoleStepFromFrequency (double hz, double sampleRate) noexcept
{
    if (! (hz > 0.0) || ! (sampleRate > 0.0))
        return T (0);

    return (T) (1.0 - std::exp (-twoPi * hz / sampleRate));
}

/** The same step with the corner first limited to lowest..highest x rate, as engines do that
    design their corners from user values (a corner past the Nyquist limit would ring). */
template <typename T = float>
T onePoleStepFromLimitedFrequency (double hz, double sampleRate, double lowest, double highestShare) noexcept
{
    return onePoleStepFromFrequency<T> (std::clamp (hz, lowest, highestShare * sampleRate), sampleRate);
}

/** A one-pole in step form: state += (input - state) x coefficient. The state is the low-pass
    output; input - state after the step is its high-pass twin. A plain pair, so engines that
    copy whole circuit states copy it with them. */
template <typename T = float>
struct OnePoleStep
{
    T state = T (0);
    T coefficient = T (0);

    /** Moves the state towards x by one step and returns it. */
    T process (T x) noexcept
    {
        state += (x - state) * coefficient;
        return state;
    }

    /** The high-pass output for x: x minus the state after the step. */
    T processHighpass (T x) noexcept { return x - process (x); }

    void reset (T value = T (0)) noexcept { state = value; }
};

} // namespace Frame
