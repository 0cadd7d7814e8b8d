#pragma once

// Compile-time side: what the compiler may emit. x86-64 always has SSE2; AVX and AVX2 kernels are
// compiled function by function between FRAME_SIMD_BEGIN_AVX / FRAME_SIMD_END_AVX (or the AVX2
// pair) in an otherwise baseline build, and only run where Frame::Simd::bestLevel allows them.
#if defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
 #define FRAME_SIMD_X86 1
 #include <immintrin.h>
#else
 #define FRAME_SIMD_X86 0
#endif

#if FRAME_SIMD_X86 && (defined(__GNUC__) || defined(__clang__) || defined(_MSC_VER))
 #define FRAME_SIMD_AVX 1
#else
 #define FRAME_SIMD_AVX 0
#endif

#if defined(__clang__)
 #define FRAME_SIMD_BEGIN_AVX _Pragma ("clang attribute push (__attribute__ ((target (\"avx\"))), apply_to = function)")
 #define FRAME_SIMD_BEGIN_AVX2 _Pragma ("clang attribute push (__attribute__ ((target (\"avx2,fma\"))), apply_to = function)")
 #define FRAME_SIMD_END_AVX _Pragma ("clang attribute pop")
#elif defined(__GNUC__)
 #define FRAME_SIMD_BEGIN_AVX _Pragma ("GCC push_options") _Pragma ("GCC target (\"avx\")")
 #define FRAME_SIMD_BEGIN_AVX2 _Pragma ("GCC push_options") _Pragma ("GCC target (\"avx2,fma\")")
 #define FRAME_SIMD_END_AVX _Pragma ("GCC pop_options")
#else
 // MSVC emits any intrinsic anywhere; the run-time choice alone keeps AVX off older processors.
 #define FRAME_SIMD_BEGIN_AVX
 #define FRAME_SIMD_BEGIN_AVX2
 #define FRAME_SIMD_END_AVX
#endif

namespace Frame::Simd
{

/** Instruction sets a kernel can be written for, each including the ones before it. avx2 also
    means FMA3, as every processor with AVX2 has both. */
enum class Level
{
    plain,
    sse2,
    avx,
    avx2
};

/** The best level this processor and operating system run: JUCE's report of the processor's
    features, with AVX and AVX2 only where the system also saves the wide registers, and nothing
    beyond what this build can compile. The first call reads the processor's features (on Linux
    from /proc/cpuinfo): make it in a constructor or prepare, never first on the audio thread. */
Level bestLevel() noexcept;

/** The level a processor with these features runs; bestLevel applies it to this machine. */
Level levelFor (bool sse2, bool avx, bool avx2, bool fma3, bool systemSavesAvxRegisters) noexcept;

/** True when the operating system saves the AVX registers across context switches. */
bool systemSavesAvxRegisters() noexcept;

const char* levelName (Level level) noexcept;

/** One kernel in up to four builds; pick returns the best one at or below a level, so a kernel
    without an AVX build runs its SSE2 one on an AVX machine. Choose once (in a constructor or
    prepare) and keep the pointer. */
template <typename Function>
struct Kernels
{
    Function plain = nullptr, sse2 = nullptr, avx = nullptr, avx2 = nullptr;

    Function pick (Level level = bestLevel()) const noexcept
    {
        if (level >= Level::avx2 && avx2 != nullptr)
            return avx2;

        if (level >= Level::avx && avx != nullptr)
            return avx;

        if (level >= Level::sse2 && sse2 != nullptr)
            return sse2;

        return plain;
    }
};

} // namespace Frame::Simd
