#pragma once

#include "CabinetConvolver.h"
#include "Parameters.h"

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

namespace Tubevane
{

/** A rig change built off the audio thread: the new cabinet (or its removal) and the complete
    values the block that adopts it uses. Deleting it deletes the convolver it still holds. */
struct PreparedRig
{
    std::unique_ptr<CabinetConvolver> convolver;
    RigSnapshot values {};
    bool hasConvolver = false;
    bool hasValues = false;
};

/** The counter that keeps the audio thread from reading a rig's values while they are written:
    odd while a writer is between beginWrite and endWrite. Readers never wait; a read that
    overlapped a write is simply not used. */
class RigSequence
{
public:
    void beginWrite() noexcept { counter.fetch_add (1, std::memory_order_acq_rel); }
    void endWrite() noexcept { counter.fetch_add (1, std::memory_order_release); }

    /** The reader's first look, before it reads the values. */
    std::uint32_t readBegin() const noexcept { return counter.load (std::memory_order_acquire); }

    /** True when the values read since readBegin came from no write: the counter was even and
        has not moved. */
    bool readIsConsistent (std::uint32_t begin) const noexcept
    {
        std::atomic_thread_fence (std::memory_order_acquire);
        return (begin & 1u) == 0 && counter.load (std::memory_order_relaxed) == begin;
    }

    std::uint32_t load() const noexcept { return counter.load(); }

private:
    std::atomic<std::uint32_t> counter { 0 };
};

/** What the audio thread gives back: a convolver at the end of its fade, or an adopted rig. */
struct RetiredSlot
{
    std::unique_ptr<CabinetConvolver> convolver;
    std::unique_ptr<PreparedRig> rig;
};

/** The 32 slots through which the audio thread hands objects back to be freed elsewhere. The
    audio thread is the only writer; drain, one caller at a time, the only reader. */
class RetiredQueue
{
public:
    static constexpr int capacity = 32;

    /** Slots the audio thread may still write. */
    int freeSlots() const noexcept { return fifo.getFreeSpace(); }

    /** Audio thread: moves the objects into a free slot. With no slot free nothing is taken and
        false comes back (callers check freeSlots first). */
    bool retire (std::unique_ptr<CabinetConvolver>& convolver, std::unique_ptr<PreparedRig>& rig) noexcept;

    /** Frees every queued object: each slot's convolver, then its rig with what it holds. */
    void drain();

private:
    juce::AbstractFifo fifo { capacity };
    std::array<RetiredSlot, capacity> slots {};
    std::mutex retireLock;
};

/** The slot through which a prepared rig reaches the audio thread: writers exchange, the audio
    thread claims by compare-and-swap, so a rig is either adopted or taken back, never both. */
class PendingRig
{
public:
    ~PendingRig() { take(); }

    /** Writer: publishes rig, deleting the one it displaces. A rig that leaves the cabinet alone
        takes over a displaced rig's cabinet change, so a cabinet not yet adopted is not lost. */
    void publish (std::unique_ptr<PreparedRig> rig) noexcept;

    /** Audio thread: the rig waiting, or null; it stays published until claimed. */
    PreparedRig* peek() const noexcept { return slot.load (std::memory_order_acquire); }

    /** Audio thread: claims the rig seen by peek; null when a writer took it back meanwhile. */
    PreparedRig* claim (PreparedRig* seen) noexcept
    {
        return seen != nullptr && slot.compare_exchange_strong (seen, nullptr, std::memory_order_acq_rel) ? seen : nullptr;
    }

    /** Takes back whatever waits (preparation, destruction). */
    std::unique_ptr<PreparedRig> take() noexcept { return std::unique_ptr<PreparedRig> (slot.exchange (nullptr)); }

private:
    std::atomic<PreparedRig*> slot { nullptr };
};

} // namespace Tubevane
