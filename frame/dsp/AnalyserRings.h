#pragma once

#include <array>
#include <atomic>
#include <cstdint>

namespace Frame
{

/** Sample rings that the audio thread overwrites for an editor's analyser, with no FIFO and no
    editor-open flag: Lanes rings of Size samples (a power of two), each entry a relaxed atomic
    float, and the running count of samples written, stored after each block. The count is
    unsigned and every index is masked, so it wraps cleanly however long the session runs.
    A reader takes the count, then the samples behind it; a window may mix two blocks. */
template <int Lanes = 4, int Size = 8192>
struct AnalyserRings
{
    static_assert (Size > 0 && (Size & (Size - 1)) == 0, "ring size must be a power of two");

    static constexpr int lanes = Lanes;
    static constexpr int size = Size;
    static constexpr std::uint32_t mask = (std::uint32_t) Size - 1u;

    /** Audio thread: writes one sample of a lane at a running sample count. */
    void write (int lane, std::uint32_t count, float value) noexcept
    {
        rings[(size_t) lane][count & mask].store (value, std::memory_order_relaxed);
    }

    /** Audio thread: publishes the count once the block's samples are written. */
    void publish (std::uint32_t count) noexcept { writeCount.store (count, std::memory_order_release); }

    /** Any thread: the published count. */
    std::uint32_t count() const noexcept { return writeCount.load (std::memory_order_acquire); }

    /** Any thread: one sample of a lane at a running sample count. */
    float read (int lane, std::uint32_t count) const noexcept
    {
        return rings[(size_t) lane][count & mask].load (std::memory_order_relaxed);
    }

    std::array<std::array<std::atomic<float>, (size_t) Size>, (size_t) Lanes> rings {};
    std::atomic<std::uint32_t> writeCount { 0 };
};

} // namespace Frame
