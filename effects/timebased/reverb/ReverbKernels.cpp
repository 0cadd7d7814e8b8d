#include "ReverbKernels.h"

#include "frame/dsp/SimdOps.h"

#include <cmath>

namespace Reverb
{

namespace
{
    // ReverbKernels.inl is the kernels' one code; each build below includes it with the frame's
    // register operations of its instruction set, inside that set's target region, so only the
    // AVX builds use AVX. Every build finishes a chunk's last samples with ScalarOps, the same
    // arithmetic a sample at a time.
    using ScalarOps = Frame::SimdOps::Plain;

    namespace PlainBuild
    {
        using Ops = ScalarOps;

       #include "ReverbKernels.inl"
    }

   #if FRAME_SIMD_X86
    namespace Sse2Build
    {
        using Ops = Frame::SimdOps::Sse2;

       #include "ReverbKernels.inl"
    }
   #endif

   #if FRAME_SIMD_AVX
    FRAME_SIMD_BEGIN_AVX
    namespace AvxBuild
    {
        using Ops = Frame::SimdOps::Avx;

       #include "ReverbKernels.inl"
    }
    FRAME_SIMD_END_AVX

    FRAME_SIMD_BEGIN_AVX2
    namespace Avx2Build
    {
        using Ops = Frame::SimdOps::Avx2;

       #include "ReverbKernels.inl"
    }
    FRAME_SIMD_END_AVX
   #endif
}

const Frame::Simd::Kernels<const ReverbKernels*>& reverbKernels() noexcept
{
    static constexpr ReverbKernels plain { PlainBuild::runChunk, PlainBuild::mixOutput, PlainBuild::largestMagnitude };

   #if FRAME_SIMD_X86
    static constexpr ReverbKernels sse2 { Sse2Build::runChunk, Sse2Build::mixOutput, Sse2Build::largestMagnitude };
   #endif

   #if FRAME_SIMD_AVX
    static constexpr ReverbKernels avx { AvxBuild::runChunk, AvxBuild::mixOutput, AvxBuild::largestMagnitude };
    static constexpr ReverbKernels avx2 { Avx2Build::runChunk, Avx2Build::mixOutput, Avx2Build::largestMagnitude };
   #endif

    static constexpr Frame::Simd::Kernels<const ReverbKernels*> kernels {
        &plain,
       #if FRAME_SIMD_X86
        &sse2,
       #else
        nullptr,
       #endif
       #if FRAME_SIMD_AVX
        &avx,
        &avx2,
       #endif
    };

    return kernels;
}

} // namespace Reverb
