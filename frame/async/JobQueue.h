#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace Frame
{

/** Where a job stands. A job ends finished, failed (its body threw) or cancelled (removed before
    it ran, or asked to stop while it ran). */
enum class JobStatus
{
    queued,
    running,
    finished,
    failed,
    cancelled
};

namespace Detail
{
    struct JobState;
}

/** What a job body can ask while it runs. */
class JobContext
{
public:
    /** True once the job has been cancelled or the queue is shutting down: the body should
        return soon; whatever it returns counts as cancelled. */
    bool shouldStop() const noexcept;

private:
    friend class JobQueue;
    explicit JobContext (const Detail::JobState& s) noexcept : state (s) {}
    const Detail::JobState& state;
};

/** The submitter's view of one job; cheap to copy, valid after the queue has gone. */
class JobHandle
{
public:
    JobHandle() = default;

    bool isValid() const noexcept { return state != nullptr; }
    JobStatus getStatus() const noexcept;

    /** What the body threw when the status is failed, otherwise empty. */
    std::string getFailure() const;

    /** A queued job will not run; a running one sees shouldStop. */
    void cancel() noexcept;

    /** Waits until the job has ended and its completion has run; a negative time waits without
        limit. Returns whether it ended. */
    bool waitUntilEnded (int timeoutMs) const;

private:
    friend class JobQueue;
    explicit JobHandle (std::shared_ptr<Detail::JobState> s) noexcept : state (std::move (s)) {}
    std::shared_ptr<Detail::JobState> state;
};

/** Runs on a job queue's thread after a body returned or threw, with how the job ended and the
    failure text (empty unless failed). It is not called for jobs that never ran. */
using JobCompletion = std::function<void (JobStatus, const std::string& failure)>;

/** How a job is submitted. */
struct JobOptions
{
    /** Not 0: queued jobs submitted with the same key are cancelled and removed first, so only
        the newest of them runs. A running job is left alone. */
    std::uint64_t replaceKey = 0;
    JobCompletion completion;
};

/** Runs jobs one at a time, in the order they were submitted, on one thread of its own.

    A job body never lets an exception escape: whatever it throws is caught and the job ends
    failed with the exception's text, which the submitter reads from the job's handle or its
    completion. Queued jobs can be cancelled (singly, by a replacement key, or all), a running
    job is asked to stop through its context, and shutting down cancels what is queued, asks the
    running job to stop and joins the thread. Not for the audio thread: submitting allocates and
    locks. */
class JobQueue
{
public:
    using Body = std::function<void (const JobContext&)>;

    using Completion = JobCompletion;

    using Options = JobOptions;

    /** Starts the thread, naming it threadName. Throws std::system_error when it cannot start. */
    explicit JobQueue (const std::string& threadName);

    /** Shuts down: queued jobs are cancelled, the running one is asked to stop and awaited. */
    ~JobQueue();

    JobQueue (const JobQueue&) = delete;
    JobQueue& operator= (const JobQueue&) = delete;

    /** Appends a job. After shutdown the job is cancelled at once and never runs. */
    JobHandle submit (Body body, Options options = {});

    /** Cancels every queued job; the running one goes on. Returns how many were cancelled. */
    int cancelQueued();

    /** Cancels every queued job, asks the running one to stop and waits for it without limit
        (from the queue's own thread it does not wait). */
    void cancelAll();

    /** Waits until nothing is queued or running; a negative time waits without limit. From the
        queue's own thread it returns false at once. */
    bool waitUntilIdle (int timeoutMs);

    /** Cancels what is queued, asks the running job to stop, waits for it and ends the thread.
        Called again, does nothing more. From one of the queue's own jobs it does not wait: the
        thread ends after that job, and the destructor (on another thread) joins it. */
    void shutdown();

    int getNumQueued() const;
    bool isQueueThread() const noexcept;

private:
    void run (std::string threadName);
    void runJob (Detail::JobState& job) noexcept;
    static void cancelWhileQueued (Detail::JobState& job);

    mutable std::mutex lock;
    std::condition_variable wake, idle;
    std::deque<std::shared_ptr<Detail::JobState>> queue;
    std::shared_ptr<Detail::JobState> running;
    bool stopping = false;
    std::atomic<std::thread::id> threadId {};
    std::thread thread; // last: it starts running while the constructor finishes
};

} // namespace Frame
