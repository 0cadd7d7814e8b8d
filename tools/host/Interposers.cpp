// Replacements for the C library's allocation, locking, sleeping and file functions. The
// executable exports them, so the modules it loads bind to these; each reports the call to
// RealtimeMonitor and forwards to the real function. The malloc family forwards to glibc's
// __libc_* entry points, everything else to the next definition found by dlsym at start-up.

#undef _FORTIFY_SOURCE

#include "RealtimeMonitor.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <dlfcn.h>
#include <fcntl.h>
#include <new>
#include <pthread.h>
#include <semaphore.h>
#include <ctime>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

using RealtimeMonitor::Kind;
using RealtimeMonitor::noteCall;

// glibc exports these entry points but its public headers do not declare them. The malloc family
// uses them instead of dlsym, because dlsym may allocate itself and would then re-enter malloc
// before the real function was known.
extern "C"
{
    void* __libc_malloc (size_t);
    void* __libc_calloc (size_t, size_t);
    void* __libc_realloc (void*, size_t);
    void* __libc_memalign (size_t, size_t);
    void* __libc_valloc (size_t);
    void* __libc_pvalloc (size_t);
}

// C linkage gives the plain symbol name that modules bind to, default visibility keeps it exported
// even in a build that hides symbols, and "used" stops the compiler from dropping a function that
// nothing here calls.
#define VELMORA_EXPORT extern "C" __attribute__ ((visibility ("default"), used))

namespace
{
    /** The real function behind one interposer, looked up once. */
    template <typename Function>
    struct Forward
    {
        const char* name;
        std::atomic<Function> function { nullptr };

        Function get() noexcept
        {
            // Two threads may both see null and both look the name up, but they store the same
            // address, so no lock is needed. A lock would itself pass through the functions
            // replaced below. The initial null is set at compile time, so get() works even before
            // static constructors have run.
            auto f = function.load (std::memory_order_acquire);

            if (f == nullptr)
            {
                // RTLD_NEXT starts the search after the object that contains this code, so it
                // finds the C library's function and not the replacement of the same name, which
                // would call itself forever. A name that is not found stays null and is looked up
                // again next time.
                f = reinterpret_cast<Function> (::dlsym (RTLD_NEXT, name));
                function.store (f, std::memory_order_release);
            }

            return f;
        }
    };

    // A zero size becomes one byte, so a null result means failure and nothing else.
    void* alignedAllocation (size_t alignment, size_t size) noexcept
    {
        return __libc_memalign (alignment, size == 0 ? 1 : size);
    }

    // n & (n - 1) removes the lowest set bit, which leaves zero only if there was just one: 16 &
    // 15 is 0, but 24 & 23 is 16. Zero has no set bit and is excluded separately.
    bool isPowerOfTwo (size_t n) noexcept   { return n != 0 && (n & (n - 1)) == 0; }
}

//==============================================================================
// Allocations

VELMORA_EXPORT void* malloc (size_t size) noexcept
{
    // Reported before the attempt, so a failed allocation is noted as well. This runs for every
    // malloc in the process, so noteCall() must not allocate, or it would come straight back here.
    noteCall (Kind::allocation, "malloc");
    return __libc_malloc (size);
}

VELMORA_EXPORT void* calloc (size_t count, size_t size) noexcept
{
    noteCall (Kind::allocation, "calloc");
    // The real function checks count * size for overflow and zeroes the memory, so neither is
    // repeated here.
    return __libc_calloc (count, size);
}

VELMORA_EXPORT void* realloc (void* pointer, size_t size) noexcept
{
    // Noted on every call, including those that shrink the block or could grow it in place.
    noteCall (Kind::allocation, "realloc");
    return __libc_realloc (pointer, size);
}

VELMORA_EXPORT void* reallocarray (void* pointer, size_t count, size_t size) noexcept
{
    noteCall (Kind::allocation, "reallocarray");

    // (size_t) -1 / size is the largest count whose product still fits. With 64-bit sizes and
    // 16-byte elements that is 2^60 - 1; a count of 2^60 would wrap round to zero bytes. A zero
    // size is tested first to avoid dividing by it. On this failure the caller's old block remains
    // valid.
    if (size != 0 && count > (size_t) -1 / size)
    {
        errno = ENOMEM;
        return nullptr;
    }

    return __libc_realloc (pointer, count * size);
}

VELMORA_EXPORT int posix_memalign (void** result, size_t alignment, size_t size) noexcept
{
    noteCall (Kind::allocation, "posix_memalign");

    // Both conditions are required. With 8-byte pointers, 4 is a power of two but not a multiple
    // of 8, and 24 is a multiple but not a power of two. This function returns its error code
    // instead of setting errno.
    if (! isPowerOfTwo (alignment) || alignment % sizeof (void*) != 0)
        return EINVAL;

    auto* p = alignedAllocation (alignment, size);

    // The caller's pointer is written only on success, so it keeps its old value when memory runs
    // out.
    if (p == nullptr)
        return ENOMEM;

    *result = p;
    return 0;
}

VELMORA_EXPORT void* aligned_alloc (size_t alignment, size_t size) noexcept
{
    noteCall (Kind::allocation, "aligned_alloc");
    return alignedAllocation (alignment, size);
}

VELMORA_EXPORT void* memalign (size_t alignment, size_t size) noexcept
{
    noteCall (Kind::allocation, "memalign");
    // Unlike posix_memalign, this family reports failure through a null pointer.
    return alignedAllocation (alignment, size);
}

VELMORA_EXPORT void* valloc (size_t size) noexcept
{
    noteCall (Kind::allocation, "valloc");
    // Returns page-aligned memory; pvalloc below also rounds the size up to whole pages.
    return __libc_valloc (size);
}

VELMORA_EXPORT void* pvalloc (size_t size) noexcept
{
    noteCall (Kind::allocation, "pvalloc");
    return __libc_pvalloc (size);
}

namespace
{
    // Calls glibc's entry point and not malloc, so one operator new is reported once, under its
    // own name, instead of a second time as "malloc". C++ requires a non-null pointer even for
    // zero bytes, hence the minimum of one.
    void* newOrThrow (size_t size, const char* function)
    {
        noteCall (Kind::allocation, function);

        if (auto* p = __libc_malloc (size == 0 ? 1 : size))
            return p;

        throw std::bad_alloc();
    }

    void* alignedNewOrThrow (size_t size, std::align_val_t alignment, const char* function)
    {
        noteCall (Kind::allocation, function);

        // align_val_t is a scoped enum, so it needs the cast. The arguments also change places:
        // operator new takes the size first, memalign the alignment.
        if (auto* p = alignedAllocation ((size_t) alignment, size))
            return p;

        throw std::bad_alloc();
    }
}

// These replace the global operators. The scalar, array, aligned and nothrow forms are each
// defined, so none falls back to the standard library's version, whose allocation would be
// reported as a plain "malloc".
void* operator new (size_t size)                                                  { return newOrThrow (size, "operator new"); }
void* operator new[] (size_t size)                                                { return newOrThrow (size, "operator new[]"); }
void* operator new (size_t size, std::align_val_t a)                              { return alignedNewOrThrow (size, a, "operator new"); }
void* operator new[] (size_t size, std::align_val_t a)                            { return alignedNewOrThrow (size, a, "operator new[]"); }

// The nothrow forms do not go through newOrThrow(): they must return null on failure, and an
// exception leaving a noexcept function would end the program.
void* operator new (size_t size, const std::nothrow_t&) noexcept
{
    noteCall (Kind::allocation, "operator new");
    return __libc_malloc (size == 0 ? 1 : size);
}

void* operator new[] (size_t size, const std::nothrow_t&) noexcept
{
    noteCall (Kind::allocation, "operator new[]");
    return __libc_malloc (size == 0 ? 1 : size);
}

void* operator new (size_t size, std::align_val_t a, const std::nothrow_t&) noexcept
{
    noteCall (Kind::allocation, "operator new");
    // Null from the aligned allocation is passed on as it is, which is how a nothrow form reports
    // failure.
    return alignedAllocation ((size_t) a, size);
}

void* operator new[] (size_t size, std::align_val_t a, const std::nothrow_t&) noexcept
{
    noteCall (Kind::allocation, "operator new[]");
    return alignedAllocation ((size_t) a, size);
}

// Every allocation above comes from glibc's allocator, so the deletes simply free.
void operator delete (void* p) noexcept                                           { std::free (p); }
void operator delete[] (void* p) noexcept                                         { std::free (p); }
// The size is ignored because the allocator keeps track of each block's size. Null needs no test,
// since free() accepts it.
void operator delete (void* p, size_t) noexcept                                   { std::free (p); }
void operator delete[] (void* p, size_t) noexcept                                 { std::free (p); }
void operator delete (void* p, const std::nothrow_t&) noexcept                    { std::free (p); }
void operator delete[] (void* p, const std::nothrow_t&) noexcept                  { std::free (p); }
// glibc's free() takes memalign blocks as well as malloc blocks, so the aligned forms need no
// release path of their own.
void operator delete (void* p, std::align_val_t) noexcept                         { std::free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept                       { std::free (p); }
void operator delete (void* p, size_t, std::align_val_t) noexcept                 { std::free (p); }
void operator delete[] (void* p, size_t, std::align_val_t) noexcept               { std::free (p); }
void operator delete (void* p, std::align_val_t, const std::nothrow_t&) noexcept  { std::free (p); }
void operator delete[] (void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free (p); }

//==============================================================================
// Locks, sleeps and file calls: one table row each, forwarded through dlsym.

#define VELMORA_FORWARD(kind, returnType, name, parameters, arguments, exceptionSpec)  \
    namespace { Forward<returnType (*) parameters> real_##name { #name }; }            \
    VELMORA_EXPORT returnType name parameters exceptionSpec                            \
    {                                                                                  \
        noteCall (kind, #name);                                                        \
        return real_##name.get() arguments;                                            \
    }

// Parameters and arguments are passed in parentheses so that their commas do not split the macro's
// arguments. The row for pthread_mutex_lock thus yields an object real_pthread_mutex_lock and an
// exported function that reports and forwards. noexcept has to agree with glibc's own declaration
// of the function.
#define VELMORA_LOCK(name, parameters, arguments)   VELMORA_FORWARD (Kind::lock, int, name, parameters, arguments, noexcept)
// The empty last argument leaves the exception specification blank. Sleeps are thread cancellation
// points, and glibc declares those without a no-throw promise, because cancellation unwinds the
// stack through them.
#define VELMORA_SLEEP(r, name, parameters, arguments) VELMORA_FORWARD (Kind::sleep, r, name, parameters, arguments, )

// The try variants count as locks too, although they return at once instead of waiting. The
// condition and semaphore waits further down use the general macro directly, because they are
// cancellation points and need the blank exception specification.
VELMORA_LOCK (pthread_mutex_lock,        (pthread_mutex_t* m), (m))
VELMORA_LOCK (pthread_mutex_trylock,     (pthread_mutex_t* m), (m))
VELMORA_LOCK (pthread_mutex_timedlock,   (pthread_mutex_t* __restrict m, const struct timespec* __restrict t), (m, t))
VELMORA_LOCK (pthread_mutex_clocklock,   (pthread_mutex_t* __restrict m, clockid_t c, const struct timespec* __restrict t), (m, c, t))
VELMORA_LOCK (pthread_rwlock_rdlock,     (pthread_rwlock_t* l), (l))
VELMORA_LOCK (pthread_rwlock_wrlock,     (pthread_rwlock_t* l), (l))
VELMORA_LOCK (pthread_rwlock_tryrdlock,  (pthread_rwlock_t* l), (l))
VELMORA_LOCK (pthread_rwlock_trywrlock,  (pthread_rwlock_t* l), (l))
VELMORA_LOCK (pthread_rwlock_timedrdlock, (pthread_rwlock_t* __restrict l, const struct timespec* __restrict t), (l, t))
VELMORA_LOCK (pthread_rwlock_timedwrlock, (pthread_rwlock_t* __restrict l, const struct timespec* __restrict t), (l, t))
VELMORA_LOCK (pthread_rwlock_clockrdlock, (pthread_rwlock_t* __restrict l, clockid_t c, const struct timespec* __restrict t), (l, c, t))
VELMORA_LOCK (pthread_rwlock_clockwrlock, (pthread_rwlock_t* __restrict l, clockid_t c, const struct timespec* __restrict t), (l, c, t))
VELMORA_FORWARD (Kind::lock, int, pthread_cond_wait, (pthread_cond_t* __restrict c, pthread_mutex_t* __restrict m), (c, m), )
VELMORA_FORWARD (Kind::lock, int, pthread_cond_timedwait, (pthread_cond_t* __restrict c, pthread_mutex_t* __restrict m, const struct timespec* __restrict t), (c, m, t), )
VELMORA_FORWARD (Kind::lock, int, pthread_cond_clockwait, (pthread_cond_t* __restrict c, pthread_mutex_t* __restrict m, clockid_t k, const struct timespec* __restrict t), (c, m, k, t), )
VELMORA_FORWARD (Kind::lock, int, sem_wait, (sem_t* s), (s), )
VELMORA_FORWARD (Kind::lock, int, sem_timedwait, (sem_t* __restrict s, const struct timespec* __restrict t), (s, t), )
VELMORA_FORWARD (Kind::lock, int, sem_clockwait, (sem_t* __restrict s, clockid_t c, const struct timespec* __restrict t), (s, c, t), )

VELMORA_SLEEP (int, nanosleep, (const struct timespec* r, struct timespec* left), (r, left))
VELMORA_SLEEP (int, clock_nanosleep, (clockid_t c, int flags, const struct timespec* r, struct timespec* left), (c, flags, r, left))
VELMORA_SLEEP (int, usleep, (useconds_t us), (us))
VELMORA_SLEEP (unsigned int, sleep, (unsigned int seconds), (seconds))
VELMORA_FORWARD (Kind::sleep, int, sched_yield, (void), (), noexcept)

#define VELMORA_FILE(r, name, parameters, arguments, exceptionSpec) VELMORA_FORWARD (Kind::fileCall, r, name, parameters, arguments, exceptionSpec)

VELMORA_FILE (FILE*, fopen, (const char* __restrict p, const char* __restrict m), (p, m), )
VELMORA_FILE (FILE*, fopen64, (const char* __restrict p, const char* __restrict m), (p, m), )
VELMORA_FILE (FILE*, freopen, (const char* __restrict p, const char* __restrict m, FILE* __restrict f), (p, m, f), )
VELMORA_FILE (int, creat, (const char* p, mode_t m), (p, m), )
VELMORA_FILE (int, creat64, (const char* p, mode_t m), (p, m), )
VELMORA_FILE (int, stat, (const char* __restrict p, struct stat* __restrict s), (p, s), noexcept)
VELMORA_FILE (int, lstat, (const char* __restrict p, struct stat* __restrict s), (p, s), noexcept)
VELMORA_FILE (int, fstatat, (int d, const char* __restrict p, struct stat* __restrict s, int f), (d, p, s, f), noexcept)
VELMORA_FILE (int, stat64, (const char* __restrict p, struct stat64* __restrict s), (p, s), noexcept)
VELMORA_FILE (int, lstat64, (const char* __restrict p, struct stat64* __restrict s), (p, s), noexcept)
VELMORA_FILE (int, fstatat64, (int d, const char* __restrict p, struct stat64* __restrict s, int f), (d, p, s, f), noexcept)
VELMORA_FILE (int, access, (const char* p, int m), (p, m), noexcept)
VELMORA_FILE (int, mkdir, (const char* p, mode_t m), (p, m), noexcept)
VELMORA_FILE (int, mkdirat, (int d, const char* p, mode_t m), (d, p, m), noexcept)
VELMORA_FILE (int, unlink, (const char* p), (p), noexcept)
VELMORA_FILE (int, unlinkat, (int d, const char* p, int f), (d, p, f), noexcept)
VELMORA_FILE (int, rmdir, (const char* p), (p), noexcept)
VELMORA_FILE (int, rename, (const char* a, const char* b), (a, b), noexcept)
VELMORA_FILE (int, renameat, (int d, const char* a, int e, const char* b), (d, a, e, b), noexcept)
VELMORA_FILE (int, remove, (const char* p), (p), noexcept)

namespace
{
    // open() has a mode argument only when it may create a file. O_TMPFILE is made of several
    // bits, one of them shared with O_DIRECTORY, so it is compared as a whole; a plain non-zero
    // test would take an ordinary directory open for a creating one.
    bool takesMode (int flags) noexcept   { return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE; }

    // The open family is written by hand because a variadic argument cannot be forwarded by the
    // table macro. The types keep the "..." so that the real function is called with the variadic
    // convention it expects.
    Forward<int (*) (const char*, int, ...)> realOpen { "open" }, realOpen64 { "open64" };
    Forward<int (*) (int, const char*, int, ...)> realOpenat { "openat" }, realOpenat64 { "openat64" };
    // Code compiled with _FORTIFY_SOURCE can call these entry points in place of open() when it
    // passes no mode. Without replacements for them, such a module's opens would go unreported.
    Forward<int (*) (const char*, int)> realOpen2 { "__open_2" }, realOpen64_2 { "__open64_2" };
    Forward<int (*) (int, const char*, int)> realOpenat2 { "__openat_2" }, realOpenat64_2 { "__openat64_2" };
    // These two stand outside the table because write() reports only for some descriptors.
    Forward<ssize_t (*) (int, const void*, size_t)> realWrite { "write" };
    Forward<ssize_t (*) (int, const void*, size_t, off_t)> realPwrite { "pwrite" };
}

// Reading a variadic argument that was not passed is undefined behaviour, so the mode is fetched
// only when the flags say it exists. Otherwise zero is passed on, which the real function ignores
// for such flags. The value is read as int and then converted to mode_t.
#define VELMORA_OPEN(name, forward)                                         \
    VELMORA_EXPORT int name (const char* path, int flags, ...)             \
    {                                                                       \
        noteCall (Kind::fileCall, #name);                                   \
        mode_t mode = 0;                                                    \
        if (takesMode (flags))                                              \
        {                                                                   \
            va_list args;                                                   \
            va_start (args, flags);                                         \
            mode = (mode_t) va_arg (args, int);                             \
            va_end (args);                                                  \
        }                                                                   \
        return forward.get() (path, flags, mode);                           \
    }

// The same steps as for open(), with the directory descriptor in front. It is forwarded untouched,
// so relative paths resolve as the caller intended.
#define VELMORA_OPENAT(name, forward)                                       \
    VELMORA_EXPORT int name (int directory, const char* path, int flags, ...) \
    {                                                                       \
        noteCall (Kind::fileCall, #name);                                   \
        mode_t mode = 0;                                                    \
        if (takesMode (flags))                                              \
        {                                                                   \
            va_list args;                                                   \
            va_start (args, flags);                                         \
            mode = (mode_t) va_arg (args, int);                             \
            va_end (args);                                                  \
        }                                                                   \
        return forward.get() (directory, path, flags, mode);                \
    }

// Each name is paired with its own forwarder, so a call to open64 reaches the real open64 and
// keeps its large-file behaviour.
VELMORA_OPEN (open, realOpen)
VELMORA_OPEN (open64, realOpen64)
VELMORA_OPENAT (openat, realOpenat)
VELMORA_OPENAT (openat64, realOpenat64)

VELMORA_EXPORT int __open_2 (const char* path, int flags)           { noteCall (Kind::fileCall, "open"); return realOpen2.get() (path, flags); }
// Reported under the ordinary name, so fortified and plain calls look alike in the results. It
// forwards to the real fortified function and not to open64, which preserves glibc's check that a
// creating open was given a mode.
VELMORA_EXPORT int __open64_2 (const char* path, int flags)         { noteCall (Kind::fileCall, "open64"); return realOpen64_2.get() (path, flags); }
// The directory-relative fortified forms follow the same pattern: plain name in the report,
// fortified function for the call.
VELMORA_EXPORT int __openat_2 (int d, const char* path, int flags)   { noteCall (Kind::fileCall, "openat"); return realOpenat2.get() (d, path, flags); }
VELMORA_EXPORT int __openat64_2 (int d, const char* path, int flags) { noteCall (Kind::fileCall, "openat64"); return realOpenat64_2.get() (d, path, flags); }

// Writing to the standard streams is the host's own business; anything else is file I/O.
VELMORA_EXPORT ssize_t write (int fd, const void* data, size_t size)
{
    // The test goes by number alone: 0, 1 and 2 are skipped even if they were redirected to a
    // file, and 3 is the first descriptor reported. The write itself is forwarded either way.
    if (fd > 2)
        noteCall (Kind::fileCall, "write");

    return realWrite.get() (fd, data, size);
}

VELMORA_EXPORT ssize_t pwrite (int fd, const void* data, size_t size, off_t offset)
{
    // Reported for every descriptor, with no exception for 0 to 2 as in write().
    noteCall (Kind::fileCall, "pwrite");
    return realPwrite.get() (fd, data, size, offset);
}

//==============================================================================
namespace
{
    /** Resolves every forwarded function before main, while nothing is armed. */
    [[gnu::constructor (101)]] void resolveForwardedFunctions()
    {
        // dlsym can lock and allocate, so a first lookup during a monitored call could be counted
        // against the module. Priority 101 is the earliest not reserved for the implementation and
        // puts this ahead of ordinary static constructors. A call that comes earlier still works,
        // since get() resolves on demand. Any row added to the tables above needs its own get()
        // here.
        real_pthread_mutex_lock.get(); real_pthread_mutex_trylock.get(); real_pthread_mutex_timedlock.get();
        real_pthread_mutex_clocklock.get(); real_pthread_rwlock_rdlock.get(); real_pthread_rwlock_wrlock.get();
        real_pthread_rwlock_tryrdlock.get(); real_pthread_rwlock_trywrlock.get();
        real_pthread_rwlock_timedrdlock.get(); real_pthread_rwlock_timedwrlock.get();
        real_pthread_rwlock_clockrdlock.get(); real_pthread_rwlock_clockwrlock.get();
        real_pthread_cond_wait.get(); real_pthread_cond_timedwait.get(); real_pthread_cond_clockwait.get();
        real_sem_wait.get(); real_sem_timedwait.get(); real_sem_clockwait.get();
        real_nanosleep.get(); real_clock_nanosleep.get(); real_usleep.get(); real_sleep.get(); real_sched_yield.get();
        real_fopen.get(); real_fopen64.get(); real_freopen.get(); real_creat.get(); real_creat64.get();
        real_stat.get(); real_lstat.get(); real_fstatat.get(); real_stat64.get(); real_lstat64.get(); real_fstatat64.get();
        real_access.get(); real_mkdir.get(); real_mkdirat.get(); real_unlink.get(); real_unlinkat.get();
        real_rmdir.get(); real_rename.get(); real_renameat.get(); real_remove.get();
        // The hand-written forwarders carry no real_ prefix from the macro, but they need the same
        // early lookup.
        realOpen.get(); realOpen64.get(); realOpenat.get(); realOpenat64.get();
        realOpen2.get(); realOpen64_2.get(); realOpenat2.get(); realOpenat64_2.get();
        realWrite.get(); realPwrite.get();
    }
}
