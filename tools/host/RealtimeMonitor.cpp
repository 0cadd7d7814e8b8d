/*
 * Counts unwanted calls made on the audio thread between arm and disarm, and keeps the stack of
 * the first one of each kind. Thread-local depths record where a thread currently is, and noteCall
 * checks them before it touches the shared atomic counters. Symbol lookup is left to printStack,
 * since it allocates and may start a process. The expected order is prepare, arm, the processing
 * under the scope objects, disarm, then printStack on the returned report.
 */
#include "RealtimeMonitor.h"

#include <atomic>
#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <map>
#include <string>

namespace RealtimeMonitor
{

namespace
{
    std::atomic<bool> armed { false };
    std::array<std::atomic<std::uint64_t>, numKinds> counts {};
    // Claims the single offence slot of each kind, so that just one call per armed span writes it.
    std::array<std::atomic<bool>, numKinds> offenceTaken {};
    std::array<Offence, numKinds> offences {};
    std::atomic<std::uint64_t> moduleCalls { 0 }, sectionsOpened { 0 };

    // Plain thread-locals in the executable use static TLS: reading them never allocates.
    thread_local bool onAudioThread = false;
    thread_local int moduleCallDepth = 0;
    thread_local int sectionDepth = 0;
    // Above 0 while noteCall captures a stack, so that calls made by the capture itself are not
    // counted.
    thread_local int hookDepth = 0;

    // Returns what the command wrote to standard output, or an empty string if it could not be
    // started.
    std::string runCommand (const std::string& command)
    {
        std::string output;

        if (auto* pipe = ::popen (command.c_str(), "r"))
        {
            char buffer[512];

            while (auto n = std::fread (buffer, 1, sizeof (buffer), pipe))
                output.append (buffer, n);

            ::pclose (pipe);
        }

        return output;
    }

    std::string demangle (const char* name)
    {
        int status = 0;
        char* readable = abi::__cxa_demangle (name, nullptr, nullptr, &status);
        // Plain C names do not demangle and are returned as they are. The buffer comes from
        // malloc, hence the free, which accepts null.
        std::string result = status == 0 && readable != nullptr ? readable : name;
        std::free (readable);
        return result;
    }

    /** Names the function at a return address: the dynamic symbol if there is one, otherwise
        what addr2line finds in the object's symbol table (the modules hide their symbols). */
    std::string describeFrame (void* address)
    {
        // Unsynchronised, so only one thread at a time may symbolise stacks.
        static std::map<void*, std::string> known;   // addr2line is slow; stacks repeat

        if (const auto it = known.find (address); it != known.end())
            return it->second;

        Dl_info info {};
        // A return address points behind the call, which may already be the next function. One
        // byte back lies within the call instruction.
        const auto lookup = reinterpret_cast<char*> (address) - 1;

        if (dladdr (lookup, &info) == 0 || info.dli_fname == nullptr)
            return "?";

        const auto offset = (std::uintptr_t) (lookup - static_cast<char*> (info.dli_fbase));
        std::string function;

        if (info.dli_sname != nullptr)
            function = demangle (info.dli_sname);
        else
        {
            char command[1200];
            std::snprintf (command, sizeof (command), "addr2line -C -f -e '%s' 0x%lx 2>/dev/null",
                           info.dli_fname, (unsigned long) offset);
            const auto output = runCommand (command);
            const auto name = output.substr (0, output.find ('\n'));
            function = name.empty() || name == "??" ? std::string (1, '?') : name;
        }

        std::string file = info.dli_fname;
        file = file.substr (file.find_last_of ('/') + 1);

        char where[128];
        std::snprintf (where, sizeof (where), " (%s+0x%lx)", file.c_str(), (unsigned long) offset);
        return known[address] = function + where;
    }
}

const char* getKindName (Kind kind) noexcept
{
    switch (kind)
    {
        case Kind::allocation: return "allocations";
        case Kind::lock:       return "locks";
        case Kind::sleep:      return "sleeps";
        case Kind::fileCall:   return "file calls";
    }

    return "?";
}

std::uint64_t Report::total() const noexcept
{
    std::uint64_t sum = 0;

    // Here counts is the report's own array, which hides the live counters of the same name.
    for (auto c : counts)
        sum += c;

    return sum;
}

void prepare()
{
    // The first backtrace() loads libgcc_s; do it here rather than inside a hook.
    void* frames[4];
    ::backtrace (frames, 4);
}

void arm() noexcept
{
    for (int i = 0; i < numKinds; ++i)
    {
        counts[(size_t) i].store (0);
        offenceTaken[(size_t) i].store (false);
        offences[(size_t) i] = {};
    }

    moduleCalls.store (0);
    sectionsOpened.store (0);
    // Comes after the clearing, so that nothing counted in the new span is wiped.
    armed.store (true);
}

Report disarm() noexcept
{
    // Counting stops before the results are copied out.
    armed.store (false);

    Report report;

    for (size_t i = 0; i < (size_t) numKinds; ++i)
    {
        report.counts[i] = counts[i].load();
        report.firstOffences[i] = offences[i];
    }

    report.moduleCalls = moduleCalls.load();
    report.sectionsOpened = sectionsOpened.load();
    return report;
}

// This is a flag and not a depth, so these scopes must not nest on a thread: the inner one's end
// would clear the mark for the outer one too.
ScopedAudioThread::ScopedAudioThread() noexcept   { onAudioThread = true; }
ScopedAudioThread::~ScopedAudioThread()           { onAudioThread = false; }

ScopedModuleCall::ScopedModuleCall() noexcept
{
    // Only the outermost call counts, so a nested call does not raise moduleCalls. The depth
    // itself is kept even while disarmed, which keeps it balanced if arming happens midway.
    if (++moduleCallDepth == 1 && onAudioThread && armed.load (std::memory_order_relaxed))
        moduleCalls.fetch_add (1, std::memory_order_relaxed);
}

ScopedModuleCall::~ScopedModuleCall()             { --moduleCallDepth; }

bool isInsideHook() noexcept                       { return hookDepth > 0; }

void noteCall (Kind kind, const char* function) noexcept
{
    if (! armed.load (std::memory_order_relaxed) || ! onAudioThread || hookDepth > 0)
        return;

    // Allocations count throughout the module call, the other kinds only inside the section. A
    // lock taken in process but outside the section is therefore ignored.
    const bool attributed = kind == Kind::allocation ? moduleCallDepth > 0 : sectionDepth > 0;

    if (! attributed)
        return;

    const auto index = (size_t) kind;
    counts[index].fetch_add (1, std::memory_order_relaxed);

    // exchange returns the old value, so only the first caller gets false and records its stack.
    // Later calls just add to the count.
    if (! offenceTaken[index].exchange (true))
    {
        // backtrace may itself make intercepted calls; the raised depth makes noteCall return at
        // once for them instead of recursing.
        ++hookDepth;
        auto& offence = offences[index];
        offence.function = function;
        offence.numFrames = ::backtrace (offence.frames.data(), (int) offence.frames.size());
        offence.present = true;
        --hookDepth;
    }
}

void printStack (const Offence& offence, std::FILE* out)
{
    bool lazyThreadLocal = false;

    // Frame 0 is noteCall itself.
    for (int i = 1; i < offence.numFrames; ++i)
    {
        const auto frame = describeFrame (offence.frames[(size_t) i]);
        // The trailing space matches the one describeFrame puts before the file name, so longer
        // names with this beginning do not match.
        lazyThreadLocal = lazyThreadLocal || frame.rfind ("__tls_get_addr ", 0) == 0;
        std::fprintf (out, "      #%-2d %s\n", i - 1, frame.c_str());
    }

    if (lazyThreadLocal)
        std::fprintf (out, "      (the first use of a thread_local of a dlopen'ed library on this thread: the dynamic\n"
                           "       loader allocates that library's thread-local block lazily, once per thread)\n");
}

} // namespace RealtimeMonitor

/** The effects' processing code calls this on entering (1) and leaving (0) its block. */
extern "C" __attribute__ ((visibility ("default"), used)) void velmoraRealtimeSection (int entering) noexcept
{
    using namespace RealtimeMonitor;

    if (entering != 0)
    {
        if (++sectionDepth == 1 && onAudioThread && armed.load (std::memory_order_relaxed))
            sectionsOpened.fetch_add (1, std::memory_order_relaxed);
    }
    else if (sectionDepth > 0)
    {
        // A leave without a matching enter is ignored, so the depth cannot go negative and hide
        // the next section.
        --sectionDepth;
    }
}
