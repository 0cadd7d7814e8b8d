/*
 * Runs submitted callables in turn on one thread, sharing each job's state between submitter and
 * thread. Submitting appends a JobState to a deque under the queue's lock and wakes run, which
 * pops the front job, lets runJob call its body and completion, then clears the running slot and
 * signals idle. Handles co-own the state, so they stay readable once the queue is gone. Stopping a
 * running job is cooperative: a flag is set, and the body has to look at it. The queue's lock
 * guards the deque, running slot and stopping flag; a job's own lock guards its ended flag.
 */
#include "frame/async/JobQueue.h"

#include <juce_core/juce_core.h>

#include <exception>
#include <vector>

namespace Frame
{

namespace Detail
{
    struct JobState
    {
        JobQueue::Body body;
        JobQueue::Completion completion;
        std::uint64_t replaceKey = 0;

        std::atomic<JobStatus> status { JobStatus::queued };
        std::atomic<bool> stopRequested { false };
        std::string failure; // written once before status becomes failed

        std::mutex endLock;
        std::condition_variable endSignal;
        bool ended = false;

        /** The final word on a job: its captures are released on the ending thread, then waiters wake. */
        void end (JobStatus finalStatus) noexcept
        {
            // Stored before ended is set, so a thread woken from waitUntilEnded reads the final
            // status.
            status.store (finalStatus, std::memory_order_release);
            body = nullptr;
            completion = nullptr;

            {
                // Setting the flag under the lock keeps a waiter from missing the signal between
                // testing ended and falling asleep.
                const std::scoped_lock guard (endLock);
                ended = true;
            }

            endSignal.notify_all();
        }
    };
}

//==============================================================================
bool JobContext::shouldStop() const noexcept
{
    return state.stopRequested.load (std::memory_order_acquire);
}

JobStatus JobHandle::getStatus() const noexcept
{
    return state != nullptr ? state->status.load (std::memory_order_acquire) : JobStatus::cancelled;
}

std::string JobHandle::getFailure() const
{
    // The acquire load that sees failed also makes the finished text visible, so the string is
    // read without a lock.
    return getStatus() == JobStatus::failed ? state->failure : std::string();
}

void JobHandle::cancel() noexcept
{
    if (state != nullptr)
        state->stopRequested.store (true, std::memory_order_release);
}

bool JobHandle::waitUntilEnded (int timeoutMs) const
{
    // An empty handle counts as ended, in line with getStatus reporting cancelled for it.
    if (state == nullptr)
        return true;

    std::unique_lock guard (state->endLock);
    const auto hasEnded = [this] { return state->ended; };

    if (timeoutMs < 0)
    {
        state->endSignal.wait (guard, hasEnded);
        return true;
    }

    return state->endSignal.wait_for (guard, std::chrono::milliseconds (timeoutMs), hasEnded);
}

//==============================================================================
JobQueue::JobQueue (const std::string& threadName)
    : thread ([this, threadName] { run (threadName); })
{
    threadId.store (thread.get_id());
}

JobQueue::~JobQueue()
{
    shutdown();

    // Destroying the queue from one of its own jobs cannot wait for that job to return.
    jassert (! thread.joinable());
    if (thread.joinable())
        thread.detach();
}

// The completion is released without being called, because the body never ran.
void JobQueue::cancelWhileQueued (Detail::JobState& job)
{
    job.stopRequested.store (true, std::memory_order_release);
    job.end (JobStatus::cancelled);
}

JobHandle JobQueue::submit (Body body, Options options)
{
    auto job = std::make_shared<Detail::JobState>();
    job->body = std::move (body);
    job->completion = std::move (options.completion);
    job->replaceKey = options.replaceKey;

    std::vector<std::shared_ptr<Detail::JobState>> replaced;
    bool accepted = false;

    {
        const std::scoped_lock guard (lock);

        if (! stopping)
        {
            if (job->replaceKey != 0)
            {
                // The new job goes to the back rather than into a removed job's place: with keys
                // 7, 0, 7 queued, submitting key 7 leaves 0, 7.
                for (auto it = queue.begin(); it != queue.end();)
                {
                    if ((*it)->replaceKey == job->replaceKey)
                    {
                        replaced.push_back (std::move (*it));
                        it = queue.erase (it);
                    }
                    else
                    {
                        ++it;
                    }
                }
            }

            queue.push_back (job);
            accepted = true;
        }
    }

    // Bodies of removed jobs are released outside the lock: their captures may do anything.
    for (auto& r : replaced)
        cancelWhileQueued (*r);

    if (accepted)
        wake.notify_one();
    else
        cancelWhileQueued (*job);

    return JobHandle (std::move (job));
}

int JobQueue::cancelQueued()
{
    std::deque<std::shared_ptr<Detail::JobState>> removed;

    {
        const std::scoped_lock guard (lock);
        // Jobs are taken out under the lock but ended after it is released, since destroying their
        // captures could call back into this queue and lock the same mutex again.
        removed.swap (queue);
    }

    for (auto& job : removed)
        cancelWhileQueued (*job);

    // Emptying the deque can itself make the queue idle; with no job running, the thread would not
    // signal it.
    idle.notify_all();
    return (int) removed.size();
}

void JobQueue::cancelAll()
{
    std::deque<std::shared_ptr<Detail::JobState>> removed;

    {
        const std::scoped_lock guard (lock);
        removed.swap (queue);

        if (running != nullptr)
            running->stopRequested.store (true, std::memory_order_release);
    }

    for (auto& job : removed)
        cancelWhileQueued (*job);

    idle.notify_all();

    if (! isQueueThread())
        waitUntilIdle (-1);
}

bool JobQueue::waitUntilIdle (int timeoutMs)
{
    // A job waiting here would wait for itself, as running stays set until that job has returned.
    if (isQueueThread())
        return false;

    std::unique_lock guard (lock);
    const auto isIdle = [this] { return queue.empty() && running == nullptr; };

    if (timeoutMs < 0)
    {
        idle.wait (guard, isIdle);
        return true;
    }

    return idle.wait_for (guard, std::chrono::milliseconds (timeoutMs), isIdle);
}

void JobQueue::shutdown()
{
    std::deque<std::shared_ptr<Detail::JobState>> removed;

    {
        const std::scoped_lock guard (lock);
        stopping = true;
        removed.swap (queue);

        if (running != nullptr)
            running->stopRequested.store (true, std::memory_order_release);
    }

    wake.notify_all();

    for (auto& job : removed)
        cancelWhileQueued (*job);

    idle.notify_all();

    // From a job of its own the thread ends after that job; the destructor joins it.
    if (thread.joinable() && ! isQueueThread())
        thread.join();
}

// Leaves out the running job, but counts jobs cancelled through their handle that the thread has
// not reached yet.
int JobQueue::getNumQueued() const
{
    const std::scoped_lock guard (lock);
    return (int) queue.size();
}

bool JobQueue::isQueueThread() const noexcept
{
    return std::this_thread::get_id() == threadId.load();
}

void JobQueue::run (std::string threadName)
{
    juce::Thread::setCurrentThreadName (threadName);

    for (;;)
    {
        std::shared_ptr<Detail::JobState> job;

        {
            std::unique_lock guard (lock);
            wake.wait (guard, [this] { return stopping || ! queue.empty(); });

            // Nothing is stranded by leaving here: shutdown empties the deque in the same locked
            // step that sets stopping, and submit refuses jobs from then on.
            if (stopping)
                return;

            job = std::move (queue.front());
            queue.pop_front();
            // Set under the same lock as the pop, so waitUntilIdle cannot see an empty deque and
            // no running job while this one is about to start.
            running = job;
        }

        // JobHandle::cancel sets just the flag, so such a job keeps its place and its queued
        // status until it is dropped here.
        if (job->stopRequested.load (std::memory_order_acquire))
            job->end (JobStatus::cancelled);
        else
            runJob (*job);

        {
            const std::scoped_lock guard (lock);
            running.reset();
        }

        idle.notify_all();
    }
}

void JobQueue::runJob (Detail::JobState& job) noexcept
{
    job.status.store (JobStatus::running, std::memory_order_release);

    auto result = JobStatus::finished;

    try
    {
        job.body (JobContext (job));
    }
    catch (const std::exception& e)
    {
        result = JobStatus::failed;

        try
        {
            job.failure = e.what();
        }
        catch (...) {}
    }
    catch (...)
    {
        result = JobStatus::failed;
    }

    // A throw outranks a stop request: a body that throws after being asked to stop ends failed,
    // while one that returns normally ends cancelled. The substitute text covers exceptions not
    // derived from std::exception and an empty what().
    if (result == JobStatus::failed && job.failure.empty())
        job.failure = "Unknown failure";
    else if (result == JobStatus::finished && job.stopRequested.load (std::memory_order_acquire))
        result = JobStatus::cancelled;

    // The status is final before the completion runs, so a completion may read the handle.
    job.status.store (result, std::memory_order_release);

    if (job.completion)
    {
        try
        {
            job.completion (result, result == JobStatus::failed ? job.failure : std::string());
        }
        catch (...) {}
    }

    // Waiters wake after the completion has returned; a stop requested during the completion no
    // longer changes the result.
    job.end (result);
}

} // namespace Frame
