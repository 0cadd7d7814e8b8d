#include "Simd.h"

#include <juce_core/juce_core.h>

#if JUCE_WINDOWS && FRAME_SIMD_X86
 #include <windows.h>
#endif

namespace Frame::Simd
{

bool systemSavesAvxRegisters() noexcept
{
   #if ! FRAME_SIMD_X86
    return false;
   #elif JUCE_WINDOWS
    // The system's own list of the register states it saves (Windows 7 SP1 and later).
    return (GetEnabledXStateFeatures() & XSTATE_MASK_AVX) != 0;
   #elif defined(__GNUC__) || defined(__clang__)
    // The compiler's runtime asks the processor whether the system enabled the AVX state.
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx");
   #else
    return false;
   #endif
}

Level levelFor (bool sse2, bool avx, bool avx2, bool fma3, bool wideRegistersSaved) noexcept
{
    if (! FRAME_SIMD_X86 || ! sse2)
        return Level::plain;

    if (! FRAME_SIMD_AVX || ! avx || ! wideRegistersSaved)
        return Level::sse2;

    return avx2 && fma3 ? Level::avx2 : Level::avx;
}

Level bestLevel() noexcept
{
    // The first call reads the processor's report, which allocates; should that fail (out of
    // memory while a module prepares), the plain kernels serve instead of ending the process.
    static const auto level = [] () noexcept
    {
        try
        {
            return levelFor (juce::SystemStats::hasSSE2(), juce::SystemStats::hasAVX(), juce::SystemStats::hasAVX2(),
                             juce::SystemStats::hasFMA3(), systemSavesAvxRegisters());
        }
        catch (...)
        {
            return Level::plain;
        }
    }();

    return level;
}

const char* levelName (Level level) noexcept
{
    switch (level)
    {
        case Level::sse2: return "SSE2";
        case Level::avx:  return "AVX";
        case Level::avx2: return "AVX2";
        case Level::plain:
        default:          return "plain";
    }
}

} // namespace Frame::Simd
