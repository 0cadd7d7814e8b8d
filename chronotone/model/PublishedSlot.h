#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace Chronotone
{

/** What a slot does between pinning a holder and checking that it is still current: nothing.
    Tests put a publication there to make a reader lose its race. */
struct NoAcquireHook
{
    static void betweenPinAndCheck() noexcept {}
};

/** A single-writer publication slot: the writer (the message thread) publishes whole values,
    readers on any thread (the audio thread included) pin the current value with a reader
    count, wait-free, and release it when done. Readers never free anything: the writer frees a
    value only when it reuses or drops a holder that no reader pins and that is not current.
    Holders live at stable addresses, so a new holder never moves a pinned one. */
template <typename T, typename AcquireHook = NoAcquireHook>
class PublishedSlot
{
    struct Holder
    {
        std::optional<T> value;
        std::atomic<int32_t> readers { 0 };
    };

public:
    static constexpr int maxHolders = 2048;

    /** A pinned value; releasing (or destroying) the pin lets the writer reuse its holder. */
    class Pin
    {
    public:
        Pin() noexcept = default;
        Pin (Pin&& other) noexcept : holder (std::exchange (other.holder, nullptr)) {}

        Pin& operator= (Pin&& other) noexcept
        {
            if (this != &other)
            {
                release();
                holder = std::exchange (other.holder, nullptr);
            }

            return *this;
        }

        Pin (const Pin&) = delete;
        Pin& operator= (const Pin&) = delete;
        ~Pin() { release(); }

        explicit operator bool() const noexcept { return holder != nullptr; }
        const T* get() const noexcept { return holder != nullptr ? &*holder->value : nullptr; }
        const T& operator*() const noexcept { return *holder->value; }
        const T* operator->() const noexcept { return get(); }

        /** Gives the holder back (decrements its reader count); nothing when empty. */
        void release() noexcept
        {
            if (holder != nullptr)
                std::exchange (holder, nullptr)->readers.fetch_sub (1);
        }

    private:
        friend class PublishedSlot;
        explicit Pin (Holder* h) noexcept : holder (h) {}
        Holder* holder = nullptr;
    };

    PublishedSlot() = default;
    PublishedSlot (const PublishedSlot&) = delete;
    PublishedSlot& operator= (const PublishedSlot&) = delete;

    /** Writer side: makes the value current and takes it from the caller (true), or refuses
        when 2048 holders are pinned or current, leaving the value with the caller (false). */
    bool publish (T& value)
    {
        auto* const now = current.load();
        Holder* idle = nullptr;

        for (auto& holder : holders)
        {
            if (holder.get() == now || holder->readers.load() != 0)
                continue;

            if (idle == nullptr)
                idle = holder.get();
            else
                holder->value.reset();
        }

        if (idle == nullptr)
        {
            if ((int) holders.size() >= maxHolders)
                return false;

            holders.reserve (std::min<size_t> ((size_t) maxHolders, std::max<size_t> (8, holders.size() * 2)));
            holders.push_back (std::make_unique<Holder>());
            idle = holders.back().get();
        }

        // The value is complete before the holder becomes current.
        idle->value.reset();
        idle->value.emplace (std::move (value));
        current.exchange (idle);
        return true;
    }

    /** Reader side, wait-free: pins the current value, or gives an empty pin when nothing was
        published yet or the writer replaced the value twice while this reader tried. */
    Pin acquire() const noexcept
    {
        for (int attempt = 0; attempt < 2; ++attempt)
        {
            auto* const holder = current.load();

            if (holder == nullptr)
                return {};

            holder->readers.fetch_add (1);
            AcquireHook::betweenPinAndCheck();

            if (current.load() == holder)
                return Pin (holder);

            holder->readers.fetch_sub (1);
        }

        return {};
    }

    /** Writer side: how many holders exist (at most maxHolders). */
    int holderCount() const noexcept { return (int) holders.size(); }

private:
    std::vector<std::unique_ptr<Holder>> holders;   // touched by the writer only
    std::atomic<Holder*> current { nullptr };
};

/** A fixed-capacity list of up to 512 pointers, the value type of the region and control lists. */
template <typename Pointee>
struct FixedPointerList
{
    static constexpr int32_t capacity = 512;

    std::array<Pointee*, (size_t) capacity> items {};
    int32_t count = 0;

    /** Appends; false when full. */
    bool add (Pointee* pointer) noexcept
    {
        if (count >= capacity)
            return false;

        items[(size_t) count++] = pointer;
        return true;
    }

    bool contains (const Pointee* pointer) const noexcept
    {
        for (int32_t i = 0; i < count; ++i)
            if (items[(size_t) i] == pointer)
                return true;

        return false;
    }

    Pointee* const* begin() const noexcept { return items.data(); }
    Pointee* const* end() const noexcept { return items.data() + count; }
    bool empty() const noexcept { return count == 0; }
};

} // namespace Chronotone
