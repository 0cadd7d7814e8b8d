#pragma once

#include <functional>

/** Runs a job on a fresh "audio" thread, as a host's audio callback would, while the calling
    (message) thread keeps dispatching messages. Exceptions thrown by the job are rethrown here. */
void runOnAudioThread (const std::function<void()>& job);

/** Dispatches pending messages on the message thread until predicate returns true. */
void dispatchMessagesUntil (const std::function<bool()>& predicate);

/** Dispatches whatever is waiting on the message thread, until nothing is. */
void dispatchPendingMessages();
