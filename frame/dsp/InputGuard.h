#pragma once

#include <algorithm>
#include <cmath>

namespace Frame
{

/** A sample as an engine may trust it: a non-finite value reads as 0. Also the last step of every
    output, so nothing non-finite ever reaches the host. */
inline float finiteOrZero (float x) noexcept
{
    return std::isfinite (x) ? x : 0.0f;
}

/** An input sample as an engine hears it: non-finite reads as 0, anything else is limited to
    +-limit. The limit is the effect's own (how far past full scale its arithmetic stays sound). */
inline float guardSample (float x, float limit) noexcept
{
    return std::isfinite (x) ? std::clamp (x, -limit, limit) : 0.0f;
}

/** guardSample with the effect's limit, for a sample or a whole block in place. */
struct InputGuard
{
    float limit = 1.0f;

    float operator() (float x) const noexcept { return guardSample (x, limit); }

    void process (float* samples, int count) const noexcept
    {
        for (int i = 0; i < count; ++i)
            samples[i] = guardSample (samples[i], limit);
    }

    /** Writes count guarded samples of source into destination (the two may be the same). */
    void process (const float* source, float* destination, int count) const noexcept
    {
        for (int i = 0; i < count; ++i)
            destination[i] = guardSample (source[i], limit);
    }
};

} // namespace Frame
