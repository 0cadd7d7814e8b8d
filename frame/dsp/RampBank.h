#pragma once

#include "LinearRamp.h"

#include <array>
#include <cstddef>

namespace Frame
{

/** The linear ramps of one engine, set and advanced together: targets once per block, values a
    sample at a time for all ramps or a chunk at a time per ramp. Each ramp is a LinearRamp
    (restart from the current value, jump on prepare and reset). Index with the engine's own
    enumeration. */
template <std::size_t N, typename T = float>
class RampBank
{
public:
    static constexpr std::size_t size = N;
    using Values = std::array<T, N>;

    /** Gives every ramp the length of a time at a rate and jumps all to their targets. */
    void prepare (double sampleRate, double seconds) noexcept
    {
        for (auto& r : ramps)
            r.prepare (sampleRate, seconds);
    }

    /** Gives one ramp its own length of a time at a rate and jumps it to its target. */
    void prepare (std::size_t k, double sampleRate, double seconds) noexcept { ramps[k].prepare (sampleRate, seconds); }

    /** Jumps every ramp to its target. */
    void reset() noexcept
    {
        for (auto& r : ramps)
            r.reset();
    }

    /** Jumps every ramp to the given values (a non-finite one jumps to its present target). */
    void reset (const Values& values) noexcept
    {
        for (std::size_t k = 0; k < N; ++k)
            ramps[k].reset (values[k]);
    }

    /** Sets every ramp's target, as at the start of a block. */
    void setTargets (const Values& targets) noexcept
    {
        for (std::size_t k = 0; k < N; ++k)
            ramps[k].setTarget (targets[k]);
    }

    /** Advances every ramp one sample and writes their values. */
    void next (Values& values) noexcept
    {
        for (std::size_t k = 0; k < N; ++k)
            values[k] = ramps[k].next();
    }

    /** Advances one ramp count samples, writing each value (a resting ramp fills its target).
        Ramps are independent: advance each the same number of samples per block, whichever way. */
    void fill (std::size_t k, T* values, int count) noexcept { ramps[k].fill (values, count); }

    /** True while any ramp moves; an engine may take a steady path otherwise. */
    bool isRamping() const noexcept
    {
        for (const auto& r : ramps)
            if (r.isRamping())
                return true;

        return false;
    }

    LinearRamp<T>& operator[] (std::size_t k) noexcept { return ramps[k]; }
    const LinearRamp<T>& operator[] (std::size_t k) const noexcept { return ramps[k]; }

private:
    std::array<LinearRamp<T>, N> ramps;
};

} // namespace Frame
