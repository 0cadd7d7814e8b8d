/*
 * Exercises a slot through which one writer hands whole values to readers that pin what they read.
 * A value is published from a caller's variable, acquire returns a pin that tests false when
 * nothing could be read, and a holder can be written again only once it is neither current nor
 * pinned. The tests follow that reuse through holderCount, first on one thread, then with a hook
 * that publishes in the middle of an acquire, and last with three reader threads. A separate test
 * covers the capacity of a fixed pointer list.
 */
#include "chronotone/model/PublishedSlot.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

using Chronotone::FixedPointerList;
using Chronotone::PublishedSlot;

namespace
{
/** A value whose every word must agree: a torn or freed value shows as a mismatch. */
struct Stamped
{
    explicit Stamped (uint64_t n = 0) { words.fill (n); }
    std::array<uint64_t, 16> words {};
    std::shared_ptr<int> owned = std::make_shared<int> (1);   // freed with the value

    bool isWhole() const noexcept
    {
        for (auto w : words)
            if (w != words[0])
                return false;

        return owned != nullptr;
    }
};

/** Lets a test publish from inside a reader's acquire, between its pin and its check. */
struct RacingHook
{
    // Static because the slot takes the hook as a type and has no object to call; a test must
    // clear it before the locals its lambda captures go out of scope.
    static inline std::function<void()> action;

    static void betweenPinAndCheck()
    {
        // An empty std::function throws when called, so a test that sets no action must pass
        // through here untouched.
        if (action)
            action();
    }
};
} // namespace

TEST (PublishedSlot, NothingToReadBeforeTheFirstPublication)
{
    PublishedSlot<int> slot;
    EXPECT_FALSE (slot.acquire());

    int value = 5;
    EXPECT_TRUE (slot.publish (value));
    const auto pin = slot.acquire();
    ASSERT_TRUE (pin);
    EXPECT_EQ (*pin, 5);
}

TEST (PublishedSlot, APinnedReaderKeepsItsValueAcrossTwoPublications)
{
    PublishedSlot<Stamped> slot;
    Stamped first (1);
    slot.publish (first);

    const auto pinned = slot.acquire();
    ASSERT_TRUE (pinned);
    const auto* address = pinned.get();

    Stamped second (2), third (3);
    EXPECT_TRUE (slot.publish (second));
    EXPECT_TRUE (slot.publish (third));

    EXPECT_EQ (pinned.get(), address);
    EXPECT_EQ (pinned->words[0], 1u);
    EXPECT_TRUE (pinned->isWhole());
    // The first holder is pinned and the second was current while the third value was written, so
    // neither could be reused: three holders.
    EXPECT_EQ (slot.holderCount(), 3);
    EXPECT_EQ (slot.acquire()->words[0], 3u);
}

TEST (PublishedSlot, IdleHoldersAreReusedAndFurtherIdleValuesFreed)
{
    PublishedSlot<std::shared_ptr<int>> slot;
    std::weak_ptr<int> watched;

    {
        auto value = std::make_shared<int> (1);
        watched = value;
        slot.publish (value);
        EXPECT_EQ (value, nullptr) << "a published value leaves the caller's hand";
    }

    // Value 1 goes to one holder and value 2 to another, since the current one is not overwritten.
    // Value 3 reuses the first holder, and that is when value 1 is freed.
    for (int i = 2; i <= 10; ++i)
    {
        auto value = std::make_shared<int> (i);
        ASSERT_TRUE (slot.publish (value));
    }

    EXPECT_EQ (slot.holderCount(), 2) << "without readers two holders take turns";
    EXPECT_TRUE (watched.expired()) << "the first value was freed when its holder was reused";
    EXPECT_EQ (**slot.acquire(), 10);
}

TEST (PublishedSlot, RefusesWhenTwoThousandAndFortyEightHoldersAreInUse)
{
    PublishedSlot<int> slot;
    std::vector<PublishedSlot<int>::Pin> pins;

    // Each pin keeps the holder just published, so no holder becomes idle and every publication
    // needs a new one.
    for (int i = 0; i < PublishedSlot<int>::maxHolders; ++i)
    {
        int value = i;
        ASSERT_TRUE (slot.publish (value)) << i;
        pins.push_back (slot.acquire());
    }

    EXPECT_EQ (slot.holderCount(), 2048);
    EXPECT_EQ (*pins[0], 0) << "new holders never moved a pinned one";
    EXPECT_EQ (*pins[1000], 1000);

    int refused = 99999;
    EXPECT_FALSE (slot.publish (refused));
    EXPECT_EQ (refused, 99999) << "the caller keeps a refused value";
    EXPECT_EQ (*slot.acquire(), 2047);

    // One idle holder is enough: the refused value goes into the one that held 10, and the count
    // stays at its limit.
    pins[10].release();
    EXPECT_TRUE (slot.publish (refused));
    EXPECT_EQ (*slot.acquire(), 99999);
    EXPECT_EQ (slot.holderCount(), 2048);
}

TEST (PublishedSlot, AReaderFailsOnlyAfterLosingTwoRaces)
{
    using RacySlot = PublishedSlot<int, RacingHook>;

    for (const auto racesLost : { 0, 1, 2 })
    {
        RacySlot slot;
        int value = 0;
        slot.publish (value);

        auto lost = 0;
        RacingHook::action = [&]
        {
            // With racesLost 1, the first attempt sees 101 published under it and the retry runs
            // undisturbed, reading 101. With 2, both attempts are overtaken, by 101 and 102, and
            // acquire gives up.
            if (lost++ < racesLost)
            {
                int next = 100 + lost;
                slot.publish (next);
            }
        };

        const auto pin = slot.acquire();
        // The action refers to locals of this iteration, and any later acquire would run it again.
        RacingHook::action = nullptr;

        if (racesLost < 2)
        {
            ASSERT_TRUE (pin) << racesLost;
            EXPECT_EQ (*pin, racesLost == 0 ? 0 : 101);
        }
        else
        {
            EXPECT_FALSE (pin);
        }

        // A failed attempt leaves no holder pinned: the writer can cycle through two holders.
        if (! pin)
        {
            for (int i = 0; i < 4; ++i)
            {
                int next = i;
                slot.publish (next);
            }

            EXPECT_LE (slot.holderCount(), 3);
        }
    }
}

TEST (PublishedSlot, ReadersOnOtherThreadsAlwaysSeeWholeValues)
{
    PublishedSlot<Stamped> slot;
    std::atomic<bool> stop { false };
    std::atomic<int> torn { 0 }, reads { 0 }, misses { 0 };

    Stamped initial (0);
    slot.publish (initial);

    std::vector<std::thread> readers;

    for (int r = 0; r < 3; ++r)
    {
        readers.emplace_back ([&]
        {
            uint64_t lastSeen = 0;

            while (! stop.load())
            {
                if (const auto pin = slot.acquire())
                {
                    // Stamps are published in rising order, so a reader that meets a smaller one
                    // than before has gone back to an old value; that counts as torn too.
                    if (! pin->isWhole() || pin->words[0] < lastSeen)
                        ++torn;

                    lastSeen = pin->words[0];
                    ++reads;
                }
                else
                {
                    ++misses;
                }
            }
        });
    }

    // The publishing loop runs at least 20000 times and goes on while the readers lag behind, but
    // stops before 20000000 so that starved readers cannot hang the test.
    auto refusals = 0;

    // Publish until the readers have done their share of reading (at least 20000 values).
    for (uint64_t n = 1; n <= 20000 || (reads.load() < 20000 && n < 20000000); ++n)
    {
        Stamped value (n);

        if (! slot.publish (value))
            ++refusals;
    }

    stop.store (true);

    for (auto& reader : readers)
        reader.join();

    EXPECT_EQ (torn.load(), 0);
    EXPECT_EQ (refusals, 0);
    EXPECT_GT (reads.load(), 0);
    EXPECT_LE (slot.holderCount(), 2048);
    std::cout << "published slot: " << reads.load() << " reads, " << misses.load() << " lost races, "
              << slot.holderCount() << " holders" << std::endl;
}

TEST (FixedPointerList, HoldsAtMostFiveHundredAndTwelvePointers)
{
    FixedPointerList<int> list;
    std::vector<int> values (600);

    // The last 88 of the 600 adds find the list full and are dropped, so index 511 is the last
    // pointer kept.
    for (auto& v : values)
        list.add (&v);

    EXPECT_EQ (list.count, 512);
    EXPECT_TRUE (list.contains (&values[511]));
    EXPECT_FALSE (list.contains (&values[512]));
    EXPECT_EQ (std::distance (list.begin(), list.end()), 512);
}
