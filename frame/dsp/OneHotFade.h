#pragma once

#include "RampBank.h"

#include <array>
#include <cstddef>

namespace Frame
{

/** The weights of a one-of-N choice (an audition mode, a focus region) that fade when the choice
    changes: N linear ramps whose targets are 1 for the chosen entry and 0 for the others, so a
    mix of the N signals by these weights crossfades from one to the next. A choice outside
    0 .. N - 1 selects none (all weights head for 0). */
template <std::size_t N>
class OneHotFade
{
public:
    using Weights = std::array<float, N>;

    /** Sets the fade length (floor (seconds x rate) samples) and jumps to the present choice. */
    void prepare (double sampleRate, double seconds) noexcept { ramps.prepare (sampleRate, seconds); }

    /** Jumps to a choice. */
    void reset (int choice) noexcept { ramps.reset (weightsOf (choice)); }

    /** Heads for a choice; call once per block. A change during a fade turns it from where it is. */
    void select (int choice) noexcept { ramps.setTargets (weightsOf (choice)); }

    /** Advances one sample and writes the weights. */
    void next (Weights& weights) noexcept { ramps.next (weights); }

    bool isFading() const noexcept { return ramps.isRamping(); }
    float weight (std::size_t k) const noexcept { return ramps[k].getCurrent(); }

    /** 1 at the chosen entry, 0 elsewhere. */
    static Weights weightsOf (int choice) noexcept
    {
        Weights w {};

        if (choice >= 0 && choice < (int) N)
            w[(std::size_t) choice] = 1.0f;

        return w;
    }

    /** A choice parameter's raw value as an entry: its integer part (a value that is not finite
        or below 0 selects none). */
    static int choiceOf (float value) noexcept
    {
        return value >= 0.0f && value < (float) N ? (int) value : -1;
    }

private:
    RampBank<N> ramps;
};

} // namespace Frame
