#pragma once

#include <array>
#include <cstdint>
#include <cstdio>

/** Watches the audio thread for calls that don't belong in real-time code. The interposers in
    Interposers.cpp report every call here; only calls on the audio thread while the monitor is
    armed count, and each kind only inside its own span:
    - allocations anywhere inside a call into the module's IAudioProcessor::process,
    - locks, sleeps and file calls inside the effect's own velmoraRealtimeSection span. */
namespace RealtimeMonitor
{

enum class Kind { allocation, lock, sleep, fileCall };
inline constexpr int numKinds = 4;

/** A plural name for a kind, as printed in reports. */
const char* getKindName (Kind kind) noexcept;

/** The first call of one kind: the function called and the stack leading to it. */
struct Offence
{
    bool present = false;
    const char* function = nullptr;
    std::array<void*, 64> frames {};
    int numFrames = 0;
};

/** What one armed span saw. */
struct Report
{
    std::array<std::uint64_t, numKinds> counts {};
    std::array<Offence, numKinds> firstOffences {};
    std::uint64_t moduleCalls = 0;
    std::uint64_t sectionsOpened = 0;

    std::uint64_t total() const noexcept;
};

/** Resolves the forwarded functions and loads the unwinder, so neither happens while armed. */
void prepare();

/** Clears the counters and starts counting. */
void arm() noexcept;

/** Stops counting and returns what was seen since arm(). */
Report disarm() noexcept;

/** Marks the calling thread as the audio thread for its lifetime. */
struct ScopedAudioThread
{
    ScopedAudioThread() noexcept;
    ~ScopedAudioThread();
};

/** Marks a call into the module's IAudioProcessor::process. */
struct ScopedModuleCall
{
    ScopedModuleCall() noexcept;
    ~ScopedModuleCall();
};

/** Called by every interposer before it forwards. */
void noteCall (Kind kind, const char* function) noexcept;

/** True while the calling thread is inside an interposer; interposers then skip counting. */
bool isInsideHook() noexcept;

/** Prints an offence's stack, one symbolised frame a line. Call only while disarmed. */
void printStack (const Offence& offence, std::FILE* out);

} // namespace RealtimeMonitor
