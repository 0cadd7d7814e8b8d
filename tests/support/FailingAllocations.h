#pragma once

// Replaces the global operator new so a test can make allocations fail, as when memory runs out.
// A replacement cannot be inline: include this header in one source file of a test executable.

#include <atomic>
#include <cstdlib>
#include <new>
#include <thread>

namespace TestSupport
{
inline std::atomic<bool> allocationsFail { false };
inline std::thread::id failingThread;

/** While it lives, every allocation on the thread that made it fails. Other threads (JUCE's
    timer thread) keep allocating normally. */
struct FailingAllocations
{
    FailingAllocations()
    {
        failingThread = std::this_thread::get_id();
        allocationsFail = true;
    }

    ~FailingAllocations() { allocationsFail = false; }

    FailingAllocations (const FailingAllocations&) = delete;
    FailingAllocations& operator= (const FailingAllocations&) = delete;
};
} // namespace TestSupport

void* operator new (std::size_t size)
{
    if (! (TestSupport::allocationsFail.load() && std::this_thread::get_id() == TestSupport::failingThread))
        if (auto* p = std::malloc (size > 0 ? size : 1))
            return p;

    throw std::bad_alloc();
}

// The replaced operator new takes its memory from malloc, so free is its match; the compiler
// cannot see that across the replacement.
#if defined (__GNUC__) && ! defined (__clang__)
 #pragma GCC diagnostic push
 #pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void operator delete (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
#if defined (__GNUC__) && ! defined (__clang__)
 #pragma GCC diagnostic pop
#endif
