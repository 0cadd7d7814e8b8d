/*
 * Hands built objects from a writer to an audio thread and brings the old ones back to be freed
 * elsewhere. publish leaves an object waiting, acquire or adoptKeepingPrevious makes it current,
 * and a replaced object passes through a bounded retire queue until collectRetired frees it. The
 * Prepared payload counts live instances and frees on the audio thread. The first tests play both
 * sides on one thread to pin down each step, and the last runs writer, audio and collector threads
 * together.
 */
#include "frame/async/PreparedHandover.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <numeric>
#include <thread>
#include <vector>

namespace
{
/** A built object that counts its lives and notices being freed on the thread named the audio thread. */
struct Prepared
{
    // The counters are static and atomic because objects are built and destroyed on several
    // threads.
    static inline std::atomic<int> alive { 0 };
    static inline std::atomic<int> freedOnAudioThread { 0 };
    static inline std::atomic<std::thread::id> audioThread {};

    // Fills data with consecutive numbers from the serial on and stores their sum; serial 3 with
    // size 4 gives 3, 4, 5, 6 and the checksum 18. The size must be at least 1, since isIntact
    // reads the first element.
    explicit Prepared (int s, int size = 16) : serial (s), data ((std::size_t) size)
    {
        std::iota (data.begin(), data.end(), s);
        checksum = std::accumulate (data.begin(), data.end(), 0LL);
        // Counted last: if the vector's allocation throws, no destructor runs and the count stays
        // balanced.
        ++alive;
    }

    ~Prepared()
    {
        if (std::this_thread::get_id() == audioThread.load())
            ++freedOnAudioThread;
        --alive;
    }

    // Adds the data up again, so an object seen half built or already freed is likely to show a
    // different sum. The first element must also match the serial.
    bool isIntact() const { return std::accumulate (data.begin(), data.end(), 0LL) == checksum && data.front() == serial; }

    int serial;
    std::vector<int> data;
    long long checksum = 0;
};

class PreparedHandoverTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Prepared::alive = 0;
        Prepared::freedOnAudioThread = 0;
        // A default id belongs to no running thread, so no free is counted until a test names its
        // audio thread.
        Prepared::audioThread = std::thread::id();
    }
};
}

TEST_F (PreparedHandoverTest, TheNewestPublishedObjectWinsAndDisplacedOnesAreFreedByTheWriter)
{
    Frame::PreparedHandover<Prepared> handover;
    // With nothing published yet there is no current object.
    EXPECT_EQ (handover.acquire(), nullptr);

    handover.publish (std::make_unique<Prepared> (1));
    // Object 1 was never acquired, so the audio side cannot hold it and publish may free it at
    // once.
    handover.publish (std::make_unique<Prepared> (2));
    EXPECT_EQ (Prepared::alive, 1) << "the displaced object is freed by the publishing thread";

    ASSERT_NE (handover.acquire(), nullptr);
    EXPECT_EQ (handover.current()->serial, 2);
    EXPECT_FALSE (handover.hasPending());

    handover.publish (std::make_unique<Prepared> (3));
    EXPECT_EQ (handover.acquire()->serial, 3);
    EXPECT_EQ (Prepared::alive, 2) << "the replaced object waits in the retire queue";

    // The return value is the number of objects freed.
    EXPECT_EQ (handover.collectRetired(), 1);
    EXPECT_EQ (Prepared::alive, 1);
    EXPECT_EQ (handover.acquire()->serial, 3) << "nothing new: the current object stays";
}

TEST_F (PreparedHandoverTest, AdoptionWaitsWhileTheRetireQueueIsFull)
{
    // With two retire slots, the first adoption replaces nothing and the next two retire objects 1
    // and 2, which fills the queue.
    Frame::PreparedHandover<Prepared, 2> handover;

    for (int serial = 1; serial <= 3; ++serial)
    {
        handover.publish (std::make_unique<Prepared> (serial));
        EXPECT_EQ (handover.acquire()->serial, serial);
    }

    EXPECT_EQ (handover.freeRetireSlots(), 0);
    handover.publish (std::make_unique<Prepared> (4));
    EXPECT_EQ (handover.acquire()->serial, 3) << "no room to give the old one back, so it stays";
    EXPECT_TRUE (handover.hasPending());

    EXPECT_EQ (handover.collectRetired(), 2);
    EXPECT_EQ (handover.acquire()->serial, 4);
    // Object 4 is current and object 3 now waits in the queue.
    EXPECT_EQ (Prepared::alive, 2);
}

TEST_F (PreparedHandoverTest, AKeptPreviousObjectHoldsBackAdoptionUntilItIsRetired)
{
    Frame::PreparedHandover<Prepared, 1> handover;
    handover.publish (std::make_unique<Prepared> (1));
    EXPECT_TRUE (handover.adoptKeepingPrevious());
    // The first adoption had no current object to keep.
    EXPECT_EQ (handover.previous(), nullptr);

    handover.publish (std::make_unique<Prepared> (2));
    EXPECT_TRUE (handover.adoptKeepingPrevious());
    EXPECT_EQ (handover.current()->serial, 2);
    ASSERT_NE (handover.previous(), nullptr);
    EXPECT_EQ (handover.previous()->serial, 1);

    handover.publish (std::make_unique<Prepared> (3));
    // There is one place for a previous object and 1 still occupies it, so object 3 has to wait.
    EXPECT_FALSE (handover.adoptKeepingPrevious());
    EXPECT_EQ (handover.acquire()->serial, 2) << "a crossfade in progress is not cut short";

    EXPECT_TRUE (handover.retirePrevious());
    EXPECT_EQ (handover.previous(), nullptr);
    EXPECT_EQ (handover.acquire()->serial, 2) << "the retire queue (one slot) is full";

    EXPECT_EQ (handover.collectRetired(), 1);
    // Adopting 3 retires 2, which fills the single slot again. That is why retirePrevious fails
    // further down.
    EXPECT_EQ (handover.acquire()->serial, 3);

    handover.publish (std::make_unique<Prepared> (4));
    // Keeping the previous object needs no retire slot, so this succeeds although the queue is
    // full.
    EXPECT_TRUE (handover.adoptKeepingPrevious());
    EXPECT_FALSE (handover.retirePrevious()) << "full: the previous object stays with the audio thread";
    EXPECT_EQ (handover.previous()->serial, 3);
    handover.collectRetired();
    EXPECT_TRUE (handover.retirePrevious());
}

TEST_F (PreparedHandoverTest, WithdrawAndClearReturnOrFreeEveryObjectOffTheAudioThread)
{
    {
        Frame::PreparedHandover<Prepared> handover;
        handover.publish (std::make_unique<Prepared> (1));
        // Takes the waiting object back before the audio side has seen it. Ownership returns to
        // the caller, and a later acquire finds nothing.
        auto back = handover.withdraw();
        ASSERT_NE (back, nullptr);
        EXPECT_EQ (back->serial, 1);
        EXPECT_EQ (handover.acquire(), nullptr);

        handover.publish (std::move (back));
        handover.adoptKeepingPrevious();
        handover.publish (std::make_unique<Prepared> (2));
        handover.adoptKeepingPrevious();
        handover.publish (std::make_unique<Prepared> (3));
        // Object 1 is previous, 2 is current and 3 is waiting.
        EXPECT_EQ (Prepared::alive, 2 + 1);

        handover.clear();
        EXPECT_EQ (Prepared::alive, 0);
        EXPECT_EQ (handover.current(), nullptr);
        EXPECT_EQ (handover.previous(), nullptr);

        // The handover is usable again after clear. At the end of the scope 4 is retired, 5 is
        // current and 6 is waiting, so the destructor meets each of these places filled.
        handover.publish (std::make_unique<Prepared> (4));
        handover.acquire();
        handover.publish (std::make_unique<Prepared> (5));
        handover.acquire();
        handover.publish (std::make_unique<Prepared> (6));
    }

    EXPECT_EQ (Prepared::alive, 0) << "the destructor frees the current, retired and waiting objects";
}

TEST_F (PreparedHandoverTest, StressAWriterAnAudioThreadAndACollectorNeverFreeOnTheAudioThread)
{
    constexpr int published = 20000;
    // Held by pointer so that it can be destroyed before the final count of live objects.
    auto handover = std::make_unique<Frame::PreparedHandover<Prepared, 8>>();
    std::atomic<bool> writerDone { false }, audioDone { false };
    std::atomic<int> lastSeen { 0 }, seenNow { 0 }, adoptions { 0 }, brokenObjects { 0 }, backwards { 0 };

    std::thread audio ([&]
    {
        Prepared::audioThread = std::this_thread::get_id();
        int seen = 0;
        int block = 0;

        // writerDone is read first: once it is true nothing more is published, so an empty waiting
        // place is final. The loop ends only when the newest serial has been seen.
        while (! (writerDone.load() && ! handover->hasPending() && seen == published))
        {
            // Every fourth block runs a crossfade: keep the old object for a few blocks.
            const auto* before = handover->current();

            // If an object is waiting, block 4 adopts it and keeps the old one, block 8 leaves
            // both alone and block 12 tries to retire the old one. The acquire calls in between
            // cannot adopt while a previous object is kept.
            if (++block % 4 == 0)
            {
                if (handover->previous() != nullptr && block % 12 == 0)
                    handover->retirePrevious();
                else if (handover->previous() == nullptr)
                    handover->adoptKeepingPrevious();
            }
            else
            {
                handover->acquire();
            }

            if (const auto* now = handover->current(); now != nullptr)
            {
                if (now != before)
                    ++adoptions;
                if (! now->isIntact())
                    ++brokenObjects;
                if (now->serial < seen)
                    ++backwards;
                seen = now->serial;
                // The writer waits on this value, so it is published only after the object has
                // been checked.
                seenNow = seen;
            }

            if (const auto* kept = handover->previous(); kept != nullptr && ! kept->isIntact())
                ++brokenObjects;

            if (handover->previous() != nullptr && writerDone.load() && ! handover->hasPending())
                handover->retirePrevious();
        }

        // A full queue makes this fail until the collector frees a slot. audioDone must therefore
        // be set afterwards, because the collector stops on it.
        while (! handover->retirePrevious())
            std::this_thread::yield();

        lastSeen = seen;
        audioDone = true;
    });

    std::thread collector ([&]
    {
        while (! audioDone.load())
        {
            handover->collectRetired();
            std::this_thread::sleep_for (std::chrono::microseconds (50));
        }
    });

    std::thread writer ([&]
    {
        for (int serial = 1; serial <= published; ++serial)
        {
            // Sizes run from 8 to 71 elements, so successive objects differ in length as well as
            // content.
            handover->publish (std::make_unique<Prepared> (serial, 8 + serial % 64));

            // Now and then the writer waits for the audio thread to catch up, so that hand-overs
            // happen throughout however the threads are scheduled.
            if (serial % 64 == 0)
                while (seenNow.load() < serial)
                    std::this_thread::yield();
        }

        // Set after the last publish, as the audio loop's end condition relies on that order.
        writerDone = true;
    });

    writer.join();
    audio.join();
    collector.join();

    EXPECT_EQ (lastSeen.load(), published) << "the audio thread ends on the newest object";
    EXPECT_EQ (brokenObjects.load(), 0) << "objects are seen fully built";
    EXPECT_EQ (backwards.load(), 0) << "never an older object after a newer one";
    // The writer stops at every 64th serial until it has been seen, and each stop needs a new
    // adoption. That makes at least 20000 / 64 = 312.
    EXPECT_GE (adoptions.load(), published / 64);
    EXPECT_EQ (Prepared::freedOnAudioThread.load(), 0);

    // Frees the current object and whatever the collector left in the queue. All threads have been
    // joined, so nothing else uses the handover.
    handover.reset();
    EXPECT_EQ (Prepared::alive.load(), 0) << "every object freed exactly once";
    std::printf ("hand-over stress: %d objects published, %d adopted by the audio thread\n", published, adoptions.load());
}
