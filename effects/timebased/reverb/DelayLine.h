#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

namespace Reverb
{

/** A circular float delay of a fixed length with linear interpolation. Samples older than what
    was written since the last clear read as 0, so clearing is O(1). The storage is rounded up
    to a power of two for cheap wrapping; the length still sets the longest delay. */
class DelayLine
{
public:
    /** A read position split into whole samples and fraction, for delays that stay fixed. */
    struct Position
    {
        int whole = 0;
        float fraction = 0.0f;
    };

    /** Sizes the line to length zeros (allocates). */
    void prepare (int newLength)
    {
        size = std::max (newLength, 4);
        int storage = 1;
        while (storage < size)
            storage *= 2;

        buffer.assign ((size_t) storage, 0.0f);
        mask = storage - 1;
        clear();
    }

    /** Forgets everything written; nothing is freed or touched but two counters. */
    void clear() noexcept
    {
        writeIndex = 0;
        filled = 0;
    }

    /** Appends one sample; a non-finite sample is stored as 0. */
    void write (float x) noexcept
    {
        buffer[(size_t) writeIndex] = std::isfinite (x) ? x : 0.0f;
        writeIndex = (writeIndex + 1) & mask;

        if (filled < size - 2)
            ++filled;
    }

    /** Where a delay of delay samples reads: below 1 nowhere, beyond the line at its end. */
    Position position (double delay) const noexcept
    {
        if (! (delay >= 1.0))
            return {};

        delay = std::min (delay, (double) (size - 2));
        const auto i = (int) delay;
        return { i, (float) (delay - (double) i) };
    }

    /** The signal at a position from position(). */
    float read (Position p) const noexcept
    {
        if (p.whole < 1)
            return 0.0f;

        const auto a = p.whole <= filled ? buffer[(size_t) ((writeIndex - p.whole) & mask)] : 0.0f;

        if (p.fraction == 0.0f)
            return a;

        const auto b = p.whole + 1 <= filled ? buffer[(size_t) ((writeIndex - p.whole - 1) & mask)] : 0.0f;
        return (1.0f - p.fraction) * a + p.fraction * b;
    }

    /** The signal delay samples ago (1 = the latest write); below 1 reads 0. */
    float read (double delay) const noexcept { return read (position (delay)); }

    int length() const noexcept { return size; }

private:
    std::vector<float> buffer;
    int size = 0;
    int mask = 0;
    int writeIndex = 0;
    int filled = 0;
};

} // namespace Reverb
