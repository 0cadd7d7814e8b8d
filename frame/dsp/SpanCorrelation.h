#pragma once

#include <algorithm>
#include <cmath>
#include <limits>

namespace Frame
{

/** Phase correlation of a stereo pair over consecutive spans of a fixed number of samples, so
    a reading depends on the audio alone: never on how the host cuts it into blocks (a short
    block of a low tone holds only part of a cycle and reads far from the tone's correlation),
    nor on when a display looks (between two long blocks nothing new has arrived). */
class SpanCorrelation
{
public:
    static constexpr double spanSeconds = 0.1;

    /** The samples of a 100 ms span at a rate; at least one. */
    static int spanFor (double sampleRate) noexcept
    {
        const auto samples = std::round (sampleRate * spanSeconds);
        return samples >= 1.0 ? (int) std::min (samples, 1.0e8) : 1;
    }

    /** Sets the span length and starts the first span; no reading until it completes. */
    void prepare (int spanSamples) noexcept
    {
        span = std::max (1, spanSamples);
        latest = std::numeric_limits<float>::quiet_NaN();
        latestMeanSquare = 0.0f;
        restart();
    }

    /** Drops the span in progress; the last readings stay. */
    void restart() noexcept
    {
        sumLL = sumRR = sumLR = 0.0;
        filled = 0;
    }

    /** Adds one pair (a non-finite sample counts as 0); true when it completes a span, whose
        readings result() and meanSquare() then give. */
    bool add (float left, float right) noexcept
    {
        const auto l = std::isfinite (left) ? (double) left : 0.0;
        const auto r = std::isfinite (right) ? (double) right : 0.0;
        sumLL += l * l;
        sumRR += r * r;
        sumLR += l * r;

        if (++filled < span)
            return false;

        // Silence on either side has no phase relation to show.
        const auto energy = sumLL * sumRR;
        latest = energy > 1.0e-20 ? (float) (sumLR / std::sqrt (energy)) : std::numeric_limits<float>::quiet_NaN();
        latestMeanSquare = (float) ((sumLL + sumRR) / (2.0 * span));
        restart();
        return true;
    }

    /** The coefficient of the last completed span: NaN before the first, and when either side
        of it was silent. */
    float result() const noexcept { return latest; }

    /** The mean square of both sides of the last completed span, (sum of L² + sum of R²) / 2n;
        0 before the first. Tells a silent span from one where a single side sounds. */
    float meanSquare() const noexcept { return latestMeanSquare; }

private:
    double sumLL = 0.0, sumRR = 0.0, sumLR = 0.0;
    int span = 1;
    int filled = 0;
    float latest = std::numeric_limits<float>::quiet_NaN();
    float latestMeanSquare = 0.0f;
};

} // namespace Frame
