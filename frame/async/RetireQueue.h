#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>

namespace Frame
{

/** Carries objects the audio thread has finished with to a thread that may free them.

    The audio thread is the only one that retires; retiring moves a pointer into a fixed ring and
    never allocates, frees, locks or waits. A full queue refuses the object, which then stays with
    the caller to be offered again later. Any other thread collects (one at a time, serialised
    by a lock the audio thread never touches) and frees what was retired. */
template <typename T, int Capacity = 32>
class RetireQueue
{
public:
    static_assert (Capacity > 0);

    RetireQueue() = default;

    /** Frees whatever is still queued. No thread may retire concurrently. */
    ~RetireQueue() { collect(); }

    RetireQueue (const RetireQueue&) = delete;
    RetireQueue& operator= (const RetireQueue&) = delete;

    /** Audio thread. Takes the object (leaving the pointer null) and returns true, or returns
        false and leaves it with the caller when the queue is full. A null pointer needs no room. */
    bool retire (std::unique_ptr<T>& object) noexcept
    {
        if (object == nullptr)
            return true;

        const auto write = writeCount.load (std::memory_order_relaxed);

        if (write - readCount.load (std::memory_order_acquire) >= (std::size_t) Capacity)
            return false;

        slots[write % (std::size_t) Capacity] = object.release();
        writeCount.store (write + 1, std::memory_order_release);
        return true;
    }

    /** Audio thread: how many more objects retire would accept now (more may free up meanwhile). */
    int freeSlots() const noexcept
    {
        const auto used = writeCount.load (std::memory_order_relaxed) - readCount.load (std::memory_order_acquire);
        return Capacity - (int) used;
    }

    /** Any thread but the audio thread: frees every retired object and returns how many. */
    int collect()
    {
        const std::scoped_lock lock (collectLock);
        auto read = readCount.load (std::memory_order_relaxed);
        const auto write = writeCount.load (std::memory_order_acquire);
        int freed = 0;

        for (; read != write; ++read, ++freed)
        {
            auto& slot = slots[read % (std::size_t) Capacity];
            delete slot;
            slot = nullptr;
        }

        readCount.store (read, std::memory_order_release);
        return freed;
    }

private:
    std::array<T*, (std::size_t) Capacity> slots {};
    std::atomic<std::size_t> writeCount { 0 }, readCount { 0 };
    std::mutex collectLock;
};

} // namespace Frame
