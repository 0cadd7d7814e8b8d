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
    /** Slots past the storage's end, and the least storage beyond the length: vector kernels may
        load and store a register's width past the samples they use without leaving the
        allocation or touching a sample that can still be read. */
    static constexpr int spare = 16;

    /** A read position split into whole samples and fraction, for delays that stay fixed. */
    struct Position
    {
        int whole = 0;
        float fraction = 0.0f;
    };

    /** Sizes the line to length zeros (allocates). Lines that are written in step should each
        get their own stagger: their storage then starts stagger cache lines apart, so their
        write positions do not all compete for the same cache sets. */
    void prepare (int newLength, int stagger = 0)
    {
        size = capacity = std::max (newLength, 4);
        const auto storage = storageFor (size);
        offset = (size_t) std::max (stagger, 0) * floatsPerCacheLine;
        memory.assign ((size_t) (storage + spare) + offset, 0.0f);
        mask = storage - 1;
        clear();
    }

    /** Shortens the line to newLength (at most the prepared length) within the storage it has
        and clears it. A line read only to short delays then cycles through just the storage
        those need, which stays in cache. Nothing is allocated. */
    void setLength (int newLength) noexcept
    {
        size = std::clamp (newLength, 4, capacity);
        mask = storageFor (size) - 1;
        clear();
    }

    /** True once the line holds a full length of samples: every read position is written. */
    bool isFull() const noexcept { return filled >= size - 2; }

    /** Forgets everything written; nothing is freed or touched but two counters. */
    void clear() noexcept
    {
        writeIndex = 0;
        filled = 0;
    }

    /** Appends one sample; a non-finite sample is stored as 0. */
    void write (float x) noexcept
    {
        memory[offset + (size_t) writeIndex] = std::isfinite (x) ? x : 0.0f;
        writeIndex = (writeIndex + 1) & mask;

        if (filled < size - 2)
            ++filled;
    }

    /** Appends count samples, exactly as count calls of write() would. */
   #if defined (__GNUC__) && ! defined (__clang__)
    #pragma GCC diagnostic push
    // GCC cannot see through the vector kernels that count never exceeds what they stored.
    #pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
   #endif
    void writeBlock (const float* x, int count) noexcept
    {
        for (int done = 0; done < count;)
        {
            const auto run = std::min (count - done, mask + 1 - writeIndex);
            auto* dest = memory.data() + offset + writeIndex;

            for (int i = 0; i < run; ++i)
                dest[i] = std::isfinite (x[done + i]) ? x[done + i] : 0.0f;

            writeIndex = (writeIndex + run) & mask;
            done += run;
        }

        filled = std::min (filled + count, size - 2);
    }
   #if defined (__GNUC__) && ! defined (__clang__)
    #pragma GCC diagnostic pop
   #endif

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
    float read (Position p) const noexcept { return readAhead (p, 0); }

    /** The signal at p as it will read after ahead more writes, taken before they happen;
        p.whole must exceed ahead so that only samples already written are read. */
    float readAhead (Position p, int ahead) const noexcept
    {
        if (p.whole < 1)
            return 0.0f;

        const auto available = std::min (filled + ahead, size - 2);
        const auto newest = writeIndex + ahead;
        const auto a = p.whole <= available ? memory[offset + (size_t) ((newest - p.whole) & mask)] : 0.0f;

        if (p.fraction == 0.0f)
            return a;

        const auto b = p.whole + 1 <= available ? memory[offset + (size_t) ((newest - p.whole - 1) & mask)] : 0.0f;
        return (1.0f - p.fraction) * a + p.fraction * b;
    }

    /** readAhead (p, i) for i = 0 .. count - 1 into out; p.whole must be at least count. */
    void readBlock (Position p, float* out, int count) const noexcept
    {
        const auto start = (writeIndex - p.whole) & mask;
        const auto storage = mask + 1;

        // Fast path: every sample already written and no wrap inside the run.
        if (p.whole >= 1 && p.whole + 1 <= filled && start >= 1 && start + count <= storage)
        {
            const auto* a = memory.data() + offset + start;

            if (p.fraction == 0.0f)
            {
                std::copy (a, a + count, out);
                return;
            }

            const auto f = p.fraction;
            for (int i = 0; i < count; ++i)
                out[i] = (1.0f - f) * a[i] + f * a[i - 1];

            return;
        }

        for (int i = 0; i < count; ++i)
            out[i] = readAhead (p, i);
    }

    /** The signal delay samples ago (1 = the latest write); below 1 reads 0. */
    float read (double delay) const noexcept { return read (position (delay)); }

    int length() const noexcept { return size; }

    /** The storage for vector kernels: slot i of getMask() + 1 (plus spare slots past the end). */
    const float* samples() const noexcept { return memory.data() + offset; }
    float* samples() noexcept { return memory.data() + offset; }
    int getMask() const noexcept { return mask; }
    int getWriteIndex() const noexcept { return writeIndex; }
    int getFilled() const noexcept { return filled; }

    /** Counts count finite samples a kernel stored from the write index on (without wrapping),
        exactly as writeBlock would have counted them. */
    void advance (int count) noexcept
    {
        writeIndex = (writeIndex + count) & mask;
        filled = std::min (filled + count, size - 2);
    }

private:
    static constexpr size_t floatsPerCacheLine = 16;

    static int storageFor (int length) noexcept
    {
        int storage = 1;
        while (storage < length + spare)
            storage *= 2;
        return storage;
    }

    std::vector<float> memory;
    size_t offset = 0;
    int size = 0, capacity = 0;
    int mask = 0;
    int writeIndex = 0;
    int filled = 0;
};

} // namespace Reverb
