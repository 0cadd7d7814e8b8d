#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <limits>
#include <stdexcept>
#include <vector>

namespace Frame
{

/** Circular delay lines of one length, one per channel, sharing one write position; allocated
    in prepare, never while processing. Distances count back from a write position: a distance
    of n reads the sample written n samples before the one written there (or about to be), so a
    line read before its write and one read after it measure the same way. Until a preparation
    succeeded the lines have length 0 and must not be read or written. */
template <std::size_t Channels>
class DelayLines
{
public:
    static constexpr std::size_t numChannels = Channels;

    /** The longest line prepare accepts; longer requests fail as if memory ran out. */
    static constexpr double maxLength = (double) (std::numeric_limits<int>::max() / 2);

    /** The samples a line of the given seconds needs at a rate, plus extra: ceil (seconds x rate)
        + extra, at least minimum. Throws std::length_error when that is not a sane length (a
        non-finite or absurd rate), so a preparation guarded by Frame::prepareSafely fails. */
    static int lengthFor (double seconds, double sampleRate, int extra, int minimum = 1)
    {
        const auto samples = std::ceil (seconds * sampleRate) + (double) extra;

        if (! std::isfinite (samples) || samples > maxLength)
            throw std::length_error ("delay line too long");

        return std::max ((int) samples, minimum);
    }

    /** Makes every line length samples long (at least 4), zero-filled, and rewinds the write
        position. Memory already large enough is reused. Throws when memory runs out; the lines
        are then unallocated (length 0). */
    void prepare (int newLength)
    {
        size = 0;
        write = 0;

        for (auto& line : lines)
            line.assign ((std::size_t) std::max (newLength, minimumLength), 0.0f);

        size = std::max (newLength, minimumLength);
    }

    /** Silences every line and rewinds the write position. */
    void clear() noexcept
    {
        for (auto& line : lines)
            std::fill (line.begin(), line.end(), 0.0f);

        write = 0;
    }

    bool isAllocated() const noexcept { return size > 0; }
    int length() const noexcept { return size; }

    /** Where the next sample is written. */
    int writeIndex() const noexcept { return write; }

    /** Moves the write position back to the start of the lines, keeping their contents. */
    void rewind() noexcept { write = 0; }

    /** Moves the write position on by count samples (0 <= count <= length). */
    void advance (int count = 1) noexcept
    {
        write += count;
        write -= write >= size ? size : 0;
    }

    /** The slot distance samples behind a position (0 <= distance <= length). */
    int indexBehind (int position, int distance) const noexcept
    {
        const auto index = position - distance;
        return index < 0 ? index + size : index;
    }

    float* channel (std::size_t c) noexcept { return lines[c].data(); }
    const float* channel (std::size_t c) const noexcept { return lines[c].data(); }

    /** Writes one sample of a channel at the write position (which advance moves on). */
    void writeSample (std::size_t c, float x) noexcept { lines[c][(std::size_t) write] = x; }

    /** Writes count samples of a channel from the write position on, wrapping at the end. */
    void writeBlock (std::size_t c, const float* source, int count) noexcept
    {
        const auto first = std::min (count, size - write);
        std::copy_n (source, first, lines[c].data() + write);
        std::copy_n (source + first, count - first, lines[c].data());
    }

    /** Linear interpolation at a fractional distance behind a position, 0 <= distance <=
        length - 2: (1 - t) x the sample n behind + t x the one n + 1 behind, with n the
        distance's whole part and t its fraction. */
    float readLinear (std::size_t c, double distance, int position) const noexcept
    {
        const auto n = (int) distance;
        const auto t = (float) (distance - n);
        const auto* line = lines[c].data();
        const auto newer = indexBehind (position, n);
        const auto older = newer > 0 ? newer - 1 : size - 1;
        return (1.0f - t) * line[newer] + t * line[older];
    }

    /** readLinear behind the write position. */
    float readLinear (std::size_t c, double distance) const noexcept { return readLinear (c, distance, write); }

    /** Third-order Lagrange interpolation through the four samples around a fractional distance
        behind a position, 1 <= distance <= length - 3: with P = position - distance, n = floor (P)
        and t = P - n, the curve through the samples at n - 1, n, n + 1 and n + 2 at t. */
    float readLagrange (std::size_t c, double distance, int position) const noexcept
    {
        auto p = (double) position - distance;
        p += p < 0.0 ? (double) size : 0.0;
        const auto n = std::min ((int) p, size - 1);
        const auto t = (float) (p - n);
        const auto* line = lines[c].data();
        float s0, s1, s2, s3;

        if (n >= 1 && n + 2 < size)
        {
            s0 = line[n - 1], s1 = line[n], s2 = line[n + 1], s3 = line[n + 2];
        }
        else
        {
            const auto at = [this, line] (int index) { return line[index < 0 ? index + size : (index >= size ? index - size : index)]; };
            s0 = at (n - 1), s1 = at (n), s2 = at (n + 1), s3 = at (n + 2);
        }

        // The cubic through the four samples in powers of t (the Lagrange weights regrouped).
        constexpr auto sixth = 1.0f / 6.0f;
        const auto c1 = s2 - sixth * (2.0f * s0 + 3.0f * s1 + s3);
        const auto c2 = 0.5f * (s0 + s2) - s1;
        const auto c3 = sixth * (s3 - s0) + 0.5f * (s1 - s2);
        return ((c3 * t + c2) * t + c1) * t + s1;
    }

    /** readLagrange of every channel at one distance behind a position: the weights are worked
        out once for all of them. */
    std::array<float, Channels> readLagrangeAll (double distance, int position) const noexcept
    {
        auto p = (double) position - distance;
        p += p < 0.0 ? (double) size : 0.0;
        const auto n = std::min ((int) p, size - 1);
        const auto t = (float) (p - n);

        // The Lagrange weights of the nodes -1, 0, 1 and 2 at t.
        constexpr auto sixth = 1.0f / 6.0f;
        const auto tp1 = t + 1.0f, tm1 = t - 1.0f, tm2 = t - 2.0f;
        const auto w0 = -sixth * t * tm1 * tm2;
        const auto w1 = 0.5f * tp1 * tm1 * tm2;
        const auto w2 = -0.5f * tp1 * t * tm2;
        const auto w3 = sixth * tp1 * t * tm1;

        const auto inside = n >= 1 && n + 2 < size;
        const auto i0 = inside ? n - 1 : (n - 1 < 0 ? n - 1 + size : n - 1);
        const auto i2 = inside ? n + 1 : (n + 1 >= size ? n + 1 - size : n + 1);
        const auto i3 = inside ? n + 2 : (n + 2 >= size ? n + 2 - size : n + 2);
        std::array<float, Channels> result;

        for (std::size_t c = 0; c < Channels; ++c)
        {
            const auto* line = lines[c].data();
            result[c] = w0 * line[i0] + w1 * line[n] + w2 * line[i2] + w3 * line[i3];
        }

        return result;
    }

    /** readLagrange behind the write position. */
    float readLagrange (std::size_t c, double distance) const noexcept { return readLagrange (c, distance, write); }

private:
    static constexpr int minimumLength = 4;

    std::array<std::vector<float>, Channels> lines;
    int size = 0;
    int write = 0;
};

} // namespace Frame
