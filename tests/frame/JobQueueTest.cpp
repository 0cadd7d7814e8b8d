/*
 * Drives a JobQueue through submission, failure, cancelling, replacement by key and shutdown, and
 * checks the status its jobs end with. Several tests hold the queue's thread inside a first job,
 * with a Gate or a promise, so that later jobs are still queued when they are cancelled or
 * replaced. Jobs report by writing to locals of the test, which reads the plain vectors only after
 * a wait or a join. Waits on the queue and on handles take a time limit, so a job that never ends
 * fails the test.
 */
#include "frame/async/JobQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

namespace
{
using Frame::JobContext;
using Frame::JobQueue;
using Frame::JobStatus;

/** Holds the queue's thread inside a job until released, so tests can arrange what is queued. */
struct Gate
{
    // Runs on the queue's thread. A promise can be set, and its future taken, just once; a second
    // time throws std::future_error, so one Gate serves one job.
    void waitInJob()
    {
        entered.set_value();
        released.get_future().wait();
    }

    // Called before queueing anything that must stay queued; without it the first job might itself
    // still be waiting in the queue.
    void waitUntilEntered() { entered.get_future().wait(); }
    void release() { released.set_value(); }

    std::promise<void> entered, released;
};

/** Spins until the job is asked to stop (bounded so a broken cancel cannot hang the suite). */
void runUntilStopped (const JobContext& context)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (10);

    while (! context.shouldStop() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for (std::chrono::microseconds (100));
}
}

TEST (JobQueue, RunsJobsOneAtATimeInSubmissionOrderOnItsOwnThread)
{
    JobQueue queue ("Test jobs");
    std::vector<int> order;
    std::atomic<int> inside { 0 }, overlaps { 0 };
    std::atomic<bool> onCallerThread { false };
    const auto caller = std::this_thread::get_id();

    // Captures i by value, because the loop has moved on or ended by the time a job runs.
    for (int i = 0; i < 200; ++i)
        queue.submit ([&, i] (const JobContext&)
        {
            // With one job at a time the counter goes 0, 1, 0. A second job entering before the
            // first has left makes it 2 and counts as an overlap.
            if (++inside > 1)
                ++overlaps;
            if (std::this_thread::get_id() == caller)
                onCallerThread = true;
            // No lock guards order: it relies on the jobs not overlapping, and the test reads it
            // once the queue is idle.
            order.push_back (i);
            --inside;
        });

    ASSERT_TRUE (queue.waitUntilIdle (10000));
    ASSERT_EQ (order.size(), 200u);

    for (int i = 0; i < 200; ++i)
        EXPECT_EQ (order[(size_t) i], i);

    EXPECT_EQ (overlaps.load(), 0);
    EXPECT_FALSE (onCallerThread.load());
}

// Two throwing jobs go ahead of a good one, which can finish only if the queue's thread survives
// both exceptions.
TEST (JobQueue, AThrowingJobEndsFailedWithItsTextAndTheQueueGoesOn)
{
    JobQueue queue ("Test jobs");
    std::vector<std::pair<JobStatus, std::string>> completions;

    const auto record = [&] (JobStatus status, const std::string& failure) { completions.emplace_back (status, failure); };

    // The braces hold the replacement key and the completion. These jobs share key 0 and must
    // still all run, so 0 replaces nothing.
    auto broken = queue.submit ([] (const JobContext&) { throw std::runtime_error ("decoder broke"); }, { 0, record });
    // An int has no what() to take the text from, hence the fixed text expected below.
    auto odd = queue.submit ([] (const JobContext&) { throw 42; }, { 0, record });
    auto fine = queue.submit ([] (const JobContext&) {}, { 0, record });
    auto throwingCompletion = queue.submit ([] (const JobContext&) {},
                                            { 0, [] (JobStatus, const std::string&) { throw std::logic_error ("late"); } });

    ASSERT_TRUE (fine.waitUntilEnded (10000));
    ASSERT_TRUE (throwingCompletion.waitUntilEnded (10000));

    EXPECT_EQ (broken.getStatus(), JobStatus::failed);
    EXPECT_EQ (broken.getFailure(), "decoder broke");
    EXPECT_EQ (odd.getStatus(), JobStatus::failed);
    EXPECT_EQ (odd.getFailure(), "Unknown failure");
    EXPECT_EQ (fine.getStatus(), JobStatus::finished);
    EXPECT_EQ (fine.getFailure(), "");
    EXPECT_EQ (throwingCompletion.getStatus(), JobStatus::finished) << "a throwing completion changes nothing";

    // Three entries from four jobs: the last has a completion of its own, which throws instead of
    // recording.
    ASSERT_EQ (completions.size(), 3u);
    EXPECT_EQ (completions[0], std::make_pair (JobStatus::failed, std::string ("decoder broke")));
    EXPECT_EQ (completions[1], std::make_pair (JobStatus::failed, std::string ("Unknown failure")));
    EXPECT_EQ (completions[2], std::make_pair (JobStatus::finished, std::string()));
}

TEST (JobQueue, CancellingQueuedJobsRemovesThemWithoutRunningThem)
{
    JobQueue queue ("Test jobs");
    Gate gate;
    std::atomic<int> ran { 0 }, completed { 0 };
    const JobQueue::Options countCompletion { 0, [&] (JobStatus, const std::string&) { ++completed; } };

    auto first = queue.submit ([&] (const JobContext&) { gate.waitInJob(); }, countCompletion);
    gate.waitUntilEntered();
    EXPECT_EQ (first.getStatus(), JobStatus::running);

    std::vector<Frame::JobHandle> queued;
    for (int i = 0; i < 3; ++i)
        queued.push_back (queue.submit ([&] (const JobContext&) { ++ran; }, countCompletion));

    auto singled = queue.submit ([&] (const JobContext&) { ++ran; }, countCompletion);
    auto last = queue.submit ([&] (const JobContext&) { ++ran; }, countCompletion);
    // Cancelling through the handle leaves the job in the queue's count: three from the loop,
    // singled and last still make 5.
    singled.cancel();

    EXPECT_EQ (queue.getNumQueued(), 5);
    EXPECT_EQ (queue.cancelQueued(), 5);

    for (auto& h : queued)
        EXPECT_EQ (h.getStatus(), JobStatus::cancelled);

    // cancelQueued() acts on what is queued when it is called, so this job, submitted later with
    // the gate still shut, has to run.
    auto after = queue.submit ([&] (const JobContext&) { ++ran; }, countCompletion);
    auto flagged = queue.submit ([&] (const JobContext&) { ++ran; }, countCompletion);
    flagged.cancel();

    gate.release();
    ASSERT_TRUE (queue.waitUntilIdle (10000));

    EXPECT_EQ (first.getStatus(), JobStatus::finished) << "the running job is not touched";
    EXPECT_EQ (last.getStatus(), JobStatus::cancelled);
    EXPECT_EQ (after.getStatus(), JobStatus::finished);
    EXPECT_EQ (flagged.getStatus(), JobStatus::cancelled) << "a job cancelled through its handle never starts";
    // Of the seven jobs that add to ran, just after gets to run. The second completion is that of
    // first, which does not touch ran.
    EXPECT_EQ (ran.load(), 1);
    EXPECT_EQ (completed.load(), 2) << "completions run only for jobs that ran";
}

TEST (JobQueue, AReplacementKeyLeavesOnlyTheNewestQueuedJobOfThatKey)
{
    JobQueue queue ("Test jobs");
    Gate gate;
    std::vector<char> ran;

    auto running = queue.submit ([&] (const JobContext&) { gate.waitInJob(); ran.push_back ('R'); }, { 7, {} });
    gate.waitUntilEntered();

    auto a = queue.submit ([&] (const JobContext&) { ran.push_back ('A'); }, { 7, {} });
    auto b = queue.submit ([&] (const JobContext&) { ran.push_back ('B'); }, { 8, {} });
    // Replaces A without taking its place: C runs where it was submitted, after B, which gives
    // RBCD and not RCBD.
    auto c = queue.submit ([&] (const JobContext&) { ran.push_back ('C'); }, { 7, {} });
    auto d = queue.submit ([&] (const JobContext&) { ran.push_back ('D'); });

    EXPECT_EQ (a.getStatus(), JobStatus::cancelled);
    gate.release();
    ASSERT_TRUE (queue.waitUntilIdle (10000));

    EXPECT_EQ (std::string (ran.begin(), ran.end()), "RBCD") << "the running job of the same key is left alone";
    EXPECT_EQ (c.getStatus(), JobStatus::finished);
}

TEST (JobQueue, CancelAllAsksTheRunningJobToStopAndWaitsForIt)
{
    JobQueue queue ("Test jobs");
    std::promise<void> started;
    std::atomic<bool> returned { false };

    auto longJob = queue.submit ([&] (const JobContext& context)
    {
        // Tells the test that the job is running. Cancelled while still queued, it would never run
        // and returned would stay false.
        started.set_value();
        runUntilStopped (context);
        // Keeps the job going after it has seen the stop, so a cancelAll() that asked but did not
        // wait would find returned still false.
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
        returned = true;
    });
    auto queued = queue.submit ([] (const JobContext&) {});

    started.get_future().wait();
    queue.cancelAll();

    EXPECT_TRUE (returned.load()) << "cancelAll returns only after the running job";
    // The body returned normally, yet a job that was asked to stop ends cancelled, not finished.
    EXPECT_EQ (longJob.getStatus(), JobStatus::cancelled);
    EXPECT_EQ (queued.getStatus(), JobStatus::cancelled);

    auto later = queue.submit ([] (const JobContext&) {});
    ASSERT_TRUE (later.waitUntilEnded (10000));
    EXPECT_EQ (later.getStatus(), JobStatus::finished) << "the queue goes on after cancelAll";
}

TEST (JobQueue, ShutdownCancelsTheQueueStopsTheRunningJobAndRefusesNewJobs)
{
    std::promise<void> started;
    Frame::JobHandle running, queued;
    std::atomic<bool> queuedRan { false };

    auto queue = std::make_unique<JobQueue> ("Test jobs");
    running = queue->submit ([&] (const JobContext& context) { started.set_value(); runUntilStopped (context); });
    queued = queue->submit ([&] (const JobContext&) { queuedRan = true; });
    started.get_future().wait();

    const auto before = std::chrono::steady_clock::now();
    queue->shutdown();
    // runUntilStopped() gives up by itself after 10 seconds, so a limit of 5 tells a job that was
    // asked to stop from one that timed out.
    EXPECT_LT (std::chrono::steady_clock::now() - before, std::chrono::seconds (5));

    EXPECT_EQ (running.getStatus(), JobStatus::cancelled);
    EXPECT_EQ (queued.getStatus(), JobStatus::cancelled);

    auto refused = queue->submit ([&] (const JobContext&) { queuedRan = true; });
    EXPECT_EQ (refused.getStatus(), JobStatus::cancelled);
    EXPECT_TRUE (refused.waitUntilEnded (0));

    queue.reset();
    EXPECT_FALSE (queuedRan.load());
    EXPECT_EQ (running.getStatus(), JobStatus::cancelled) << "handles outlive their queue";
}

TEST (JobQueue, AJobMayShutItsOwnQueueDown)
{
    auto queue = std::make_unique<JobQueue> ("Test jobs");
    auto self = queue->submit ([&] (const JobContext& context)
    {
        // Called on the queue's own thread, where waiting for the running job would mean waiting
        // for itself.
        queue->shutdown();
        EXPECT_TRUE (context.shouldStop());
        EXPECT_FALSE (queue->waitUntilIdle (0)) << "no waiting for itself";
    });

    ASSERT_TRUE (self.waitUntilEnded (10000));
    EXPECT_EQ (self.getStatus(), JobStatus::cancelled);
    queue.reset();
}

// Submits 4 x 400 = 1600 jobs from four threads while a fifth keeps emptying the queue. Which job
// ends how depends on timing, so the checks are on sums.
TEST (JobQueue, StressSubmittersAndCancellersOnManyThreadsEndEveryJobExactlyOnce)
{
    constexpr int submitters = 4, jobsEach = 400;
    JobQueue queue ("Test jobs");
    std::atomic<int> bodies { 0 }, completions { 0 };
    // Sized before the threads start, so each submitter appends to its own inner list without a
    // lock.
    std::vector<std::vector<Frame::JobHandle>> handles (submitters);
    std::atomic<bool> submitting { true };

    std::thread canceller ([&]
    {
        while (submitting.load())
        {
            queue.cancelQueued();
            std::this_thread::sleep_for (std::chrono::microseconds (300));
        }
    });

    std::vector<std::thread> threads;
    for (int t = 0; t < submitters; ++t)
        threads.emplace_back ([&, t]
        {
            for (int i = 0; i < jobsEach; ++i)
            {
                // Every fifth job throws, every third has a key and every seventh is cancelled by
                // its handle, so the cases mix: job 15 throws and is keyed. The key is 100 + t,
                // which lets a submitter replace only its own jobs.
                const auto throws = i % 5 == 0;
                auto h = queue.submit ([&, throws] (const JobContext&)
                {
                    ++bodies;
                    if (throws)
                        throw std::runtime_error ("planned");
                }, { (std::uint64_t) (i % 3 == 0 ? 100 + t : 0), [&] (JobStatus, const std::string&) { ++completions; } });

                if (i % 7 == 0)
                    h.cancel();

                handles[(size_t) t].push_back (std::move (h));
            }
        });

    for (auto& t : threads)
        t.join();

    // Cleared once the submitters are done; joining the canceller too means nothing adds or
    // cancels jobs while the results are counted.
    submitting = false;
    canceller.join();
    ASSERT_TRUE (queue.waitUntilIdle (20000));

    int finished = 0, failed = 0, cancelled = 0;

    for (auto& list : handles)
        for (auto& h : list)
        {
            ASSERT_TRUE (h.waitUntilEnded (0));

            switch (h.getStatus())
            {
                case JobStatus::finished:  ++finished; break;
                case JobStatus::failed:    ++failed; EXPECT_EQ (h.getFailure(), "planned"); break;
                case JobStatus::cancelled: ++cancelled; break;
                default:                   ADD_FAILURE() << "a job did not end"; break;
            }
        }

    // A job cancelled through its handle may already be running: it ran, yet ends cancelled.
    EXPECT_EQ (finished + failed + cancelled, submitters * jobsEach);
    // Finished and failed jobs ran their body and cancelled ones may have, so the number of bodies
    // lies between these two bounds.
    EXPECT_GE (bodies.load(), finished + failed);
    EXPECT_LE (bodies.load(), finished + failed + cancelled);
    EXPECT_EQ (completions.load(), bodies.load()) << "every job that ran has its completion";
    std::printf ("job queue stress: %d finished, %d failed, %d cancelled\n", finished, failed, cancelled);
}
