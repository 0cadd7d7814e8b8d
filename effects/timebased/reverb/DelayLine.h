#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

namespace Reverb
{

/** A circular float delay with linear interpolation. Samples older than what was written since
    the last clear read as 0, so clearing is O(1). */
class DelayLine
{
public:
    /** Sizes the line to length zeros (allocates). */
    void prepare (int length)
    {
        buffer.assign ((size_t) std::max (length, 4), 0.0f);
        size = (int) buffer.size();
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

        if (++writeIndex == size)
            writeIndex = 0;

        if (filled < size - 2)
            ++filled;
    }

    /** The signal delay samples ago (1 = the latest write); below 1 reads 0. */
    float read (double delay) const noexcept
    {
        if (! (delay >= 1.0))
            return 0.0f;

        delay = std::min (delay, (double) (size - 2));
        const auto i = (int) delay;
        const auto f = (float) (delay - (double) i);
        const auto a = i <= filled ? buffer[(size_t) wrap (writeIndex - i)] : 0.0f;
        const auto b = i + 1 <= filled ? buffer[(size_t) wrap (writeIndex - i - 1)] : 0.0f;
        return (1.0f - f) * a + f * b;
    }

    int length() const noexcept { return size; }
    bool isPrepared() const noexcept { return size > 0; }

private:
    int wrap (int index) const noexcept { return index < 0 ? index + size : index; }

    std::vector<float> buffer;
    int size = 0;
    int writeIndex = 0;
    int filled = 0;
};

} // namespace Reverb
