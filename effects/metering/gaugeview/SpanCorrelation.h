#pragma once

#include <algorithm>
#include <cmath>
#include <limits>

namespace Gaugeview
{

/** Phase correlation of a stereo pair over consecutive spans of a fixed number of samples, so
    the reading does not depend on how the host cuts its blocks: a short block of a low tone
    holds only part of a cycle and reads far from the tone's true correlation. */
class SpanCorrelation
{
public:
    /** Sets the span length and starts the first span. */
    void prepare (int spanSamples) noexcept
    {
        span = std::max (1, spanSamples);
        restart();
    }

    /** Drops the span in progress; the last result stays. */
    void restart() noexcept
    {
        sumLL = sumRR = sumLR = 0.0;
        filled = 0;
    }

    /** Adds one pair; true when it completes a span, whose coefficient result() then gives. */
    bool add (float left, float right) noexcept
    {
        sumLL += (double) left * left;
        sumRR += (double) right * right;
        sumLR += (double) left * right;

        if (++filled < span)
            return false;

        // Silence on either side has no phase relation to show.
        const auto energy = sumLL * sumRR;
        latest = energy > 1.0e-20 ? (float) (sumLR / std::sqrt (energy)) : std::numeric_limits<float>::quiet_NaN();
        restart();
        return true;
    }

    /** The coefficient of the last completed span (NaN before the first). */
    float result() const noexcept { return latest; }

private:
    double sumLL = 0.0, sumRR = 0.0, sumLR = 0.0;
    int span = 1;
    int filled = 0;
    float latest = std::numeric_limits<float>::quiet_NaN();
};

} // namespace Gaugeview
