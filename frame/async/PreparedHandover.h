#pragma once

#include "frame/async/RetireQueue.h"

#include <atomic>
#include <memory>

namespace Frame
{

/** Hands objects built on another thread (filter sets, prepared rigs, convolvers) to the audio
    thread through one atomic pointer.

    A writer (message or worker thread) publishes a fully built object. The audio thread adopts
    the newest one at a point of its choosing with one atomic exchange: lock-free, wait-free, and
    without allocating or freeing. The object it replaces goes into a retire queue that a
    non-audio thread (the writer, a timer) frees with collectRetired; an object that was
    published but never adopted is freed by the writer that displaces or withdraws it. An object
    is therefore freed only off the audio thread, and exactly once.

    For a crossfade the audio thread may keep the replaced object as `previous` until it retires
    it; no newer object is adopted while one is kept. */
template <typename T, int RetireCapacity = 32>
class PreparedHandover
{
public:
    PreparedHandover() = default;

    /** Frees every object it still holds. The audio thread must no longer use it. */
    ~PreparedHandover() { clear(); }

    PreparedHandover (const PreparedHandover&) = delete;
    PreparedHandover& operator= (const PreparedHandover&) = delete;

    //==============================================================================
    // Writer side: any thread but the audio thread.

    /** Offers a fully built object to the audio thread. An earlier one the audio thread has not
        adopted yet is freed here, on the calling thread: only the newest is ever adopted. */
    void publish (std::unique_ptr<T> object)
    {
        std::unique_ptr<T> displaced (pending.exchange (object.release(), std::memory_order_acq_rel));
    }

    /** Takes back the object waiting for the audio thread, if there is one. */
    std::unique_ptr<T> withdraw() noexcept
    {
        return std::unique_ptr<T> (pending.exchange (nullptr, std::memory_order_acq_rel));
    }

    /** True while a published object waits for the audio thread. */
    bool hasPending() const noexcept { return pending.load (std::memory_order_acquire) != nullptr; }

    /** Frees the objects the audio thread has given back; returns how many. */
    int collectRetired() { return retired.collect(); }

    /** Frees the waiting, current, kept and retired objects. Only while the audio thread is idle
        (preparing, destroying). */
    void clear()
    {
        withdraw();
        delete active;
        delete kept;
        active = kept = nullptr;
        retired.collect();
    }

    //==============================================================================
    // Audio thread.

    /** Adopts the newest published object, if one waits, and retires the one it replaces.
        Nothing is adopted while a previous object is kept or while the retire queue has no room
        for the replaced one. Returns the object in use, possibly null. */
    T* acquire() noexcept
    {
        if (kept == nullptr && hasRoomToReplace())
            if (auto* newest = pending.exchange (nullptr, std::memory_order_acq_rel))
            {
                std::unique_ptr<T> replaced (active);
                active = newest;
                retired.retire (replaced);
                replaced.release(); // null: there was room; never freed on this thread either way
            }

        return active;
    }

    /** Adopts the newest published object, if one waits, and keeps the replaced one as previous
        until retirePrevious. Nothing is adopted while a previous object is kept. Returns true when
        a new object was adopted. */
    bool adoptKeepingPrevious() noexcept
    {
        if (kept != nullptr)
            return false;

        auto* newest = pending.exchange (nullptr, std::memory_order_acq_rel);

        if (newest == nullptr)
            return false;

        kept = active;
        active = newest;
        return true;
    }

    /** Gives the kept previous object back for freeing. Returns false, keeping it, when the
        retire queue is full; the caller tries again later. */
    bool retirePrevious() noexcept
    {
        std::unique_ptr<T> previousObject (kept);

        if (retired.retire (previousObject))
        {
            kept = nullptr;
            return true;
        }

        previousObject.release();
        return false;
    }

    /** The object in use, possibly null. */
    T* current() const noexcept { return active; }

    /** The replaced object kept by adoptKeepingPrevious, possibly null. */
    T* previous() const noexcept { return kept; }

    /** How many more objects the retire queue would accept now. */
    int freeRetireSlots() const noexcept { return retired.freeSlots(); }

private:
    bool hasRoomToReplace() const noexcept { return active == nullptr || retired.freeSlots() > 0; }

    std::atomic<T*> pending { nullptr };
    T* active = nullptr;
    T* kept = nullptr;
    RetireQueue<T, RetireCapacity> retired;
};

} // namespace Frame
