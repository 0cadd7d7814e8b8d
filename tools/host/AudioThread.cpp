/*
 * Runs a job on a second thread while the caller keeps the message loop going, then joins and
 * passes on any exception. An atomic flag tells the caller's loop when to stop.
 */
#include "AudioThread.h"

#include "RealtimeMonitor.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <exception>
#include <pthread.h>
#include <thread>

namespace juce::detail
{
// Part of juce_events (the Linux message loop): dispatches what is waiting, if anything.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

void dispatchMessagesUntil (const std::function<bool()>& predicate)
{
    // Sleeps half a millisecond only when the queue was empty, so waiting messages are handled
    // without delay and idle waiting doesn't spin.
    while (! predicate())
        if (! juce::detail::dispatchNextMessageOnSystemQueue (true))
            std::this_thread::sleep_for (std::chrono::microseconds (500));
}

void dispatchPendingMessages()
{
    while (juce::detail::dispatchNextMessageOnSystemQueue (true)) {}
}

void runOnAudioThread (const std::function<void()>& job)
{
    std::atomic<bool> finished { false };
    std::exception_ptr failure;

    std::thread audio ([&]
    {
        pthread_setname_np (pthread_self(), "audio");

        {
            const RealtimeMonitor::ScopedAudioThread audioThread;

            try
            {
                job();
            }
            catch (...)
            {
                failure = std::current_exception();
            }
        }

        // Set after the catch, so a job that throws also ends the caller's wait, and after the
        // inner scope, so the audio-thread mark is already gone.
        finished.store (true);
    });

    // Joining straight away would hang a job that waits for the message thread.
    dispatchMessagesUntil ([&] { return finished.load(); });
    audio.join();

    if (failure != nullptr)
        std::rethrow_exception (failure);
}
