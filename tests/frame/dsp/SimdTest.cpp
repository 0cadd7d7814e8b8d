/*
 * Checks how the SIMD level of a machine is decided and how a set of kernels picks a build for a
 * level. The level is tested as a pure function of processor features, then on the machine at
 * hand, where it must agree with what JUCE reports. A sum kernel written in up to three builds
 * then goes through pick at each level the machine reaches, and the results must match the plain
 * loop exactly.
 */
#include "frame/dsp/Simd.h"

#include <juce_core/juce_core.h>

#include <array>

#include <gtest/gtest.h>

namespace
{
    using Level = Frame::Simd::Level;
    using SumFunction = float (*) (const float*, int);

    // One kernel in three builds; the sums are of small integers, exact in any order.
    float sumPlain (const float* x, int n)
    {
        float s = 0.0f;
        for (int i = 0; i < n; ++i)
            s += x[i];
        return s;
    }

   #if FRAME_SIMD_X86
    // Reads four floats at a time with no remainder loop, so n must be a multiple of 4.
    float sumSse (const float* x, int n)
    {
        auto acc = _mm_setzero_ps();
        for (int i = 0; i < n; i += 4)
            acc = _mm_add_ps (acc, _mm_loadu_ps (x + i));
        // The aligned store below faults on an address that is not a multiple of 16.
        alignas (16) float lanes[4];
        _mm_store_ps (lanes, acc);
        return lanes[0] + lanes[1] + lanes[2] + lanes[3];
    }
   #endif

   #if FRAME_SIMD_AVX
    // As above with eight floats, so n must be a multiple of 8 and the lanes aligned to 32 bytes.
    FRAME_SIMD_BEGIN_AVX
    float sumAvx (const float* x, int n)
    {
        auto acc = _mm256_setzero_ps();
        for (int i = 0; i < n; i += 8)
            acc = _mm256_add_ps (acc, _mm256_loadu_ps (x + i));
        alignas (32) float lanes[8];
        _mm256_store_ps (lanes, acc);
        float s = 0.0f;
        for (auto v : lanes)
            s += v;
        return s;
    }
    FRAME_SIMD_END_AVX
   #endif

    Frame::Simd::Kernels<SumFunction> sumKernels()
    {
        // No avx2 build is given, so at that level pick has to fall back to the AVX sum.
        Frame::Simd::Kernels<SumFunction> k;
        k.plain = sumPlain;
       #if FRAME_SIMD_X86
        k.sse2 = sumSse;
       #endif
       #if FRAME_SIMD_AVX
        k.avx = sumAvx;
       #endif
        return k;
    }
}

TEST (Simd, LevelFollowsTheProcessorsFeaturesAndTheSystemsSupport)
{
    const struct { bool sse2, avx, avx2, fma3, saved; Level expected; } cases[] = {
        { false, false, false, false, false, Level::plain },
        { true, false, false, false, true, Level::sse2 },
        { true, true, false, false, true, Level::avx },
        { true, true, false, false, false, Level::sse2 },   // the system does not save the wide registers
        { true, true, true, false, true, Level::avx },      // AVX2 without FMA3
        { true, true, true, true, true, Level::avx2 },
        { true, true, true, true, false, Level::sse2 },
    };

    // Outside x86 the expected level is plain whatever the flags say.
    for (const auto& c : cases)
        EXPECT_EQ (Frame::Simd::levelFor (c.sse2, c.avx, c.avx2, c.fma3, c.saved), FRAME_SIMD_X86 ? c.expected : Level::plain)
            << c.sse2 << c.avx << c.avx2 << c.fma3 << c.saved;
}

TEST (Simd, ThisMachinesLevelAgreesWithJuce)
{
    const auto level = Frame::Simd::bestLevel();
    std::printf ("SIMD level of this machine: %s\n", Frame::Simd::levelName (level));

   #if FRAME_SIMD_X86 && (defined(__x86_64__) || defined(_M_X64))
    EXPECT_GE (level, Level::sse2);
   #endif

    // Checked in this direction only: a processor may have AVX while the system does not save its
    // registers, which rightly leaves the level at SSE2.
    if (! juce::SystemStats::hasAVX())
    {
        EXPECT_LE (level, Level::sse2);
    }

    if (level >= Level::avx)
    {
        EXPECT_TRUE (Frame::Simd::systemSavesAvxRegisters());
    }

    EXPECT_EQ (Frame::Simd::bestLevel(), level) << "the level is decided once";
}

TEST (Simd, KernelsFallBackToTheBestBuildAtOrBelowTheLevel)
{
    // The unary plus turns each lambda into a plain function pointer. The test compares the
    // pointers and never calls them.
    const auto a = +[] (const float*, int) { return 1.0f; };
    const auto b = +[] (const float*, int) { return 2.0f; };
    const auto c = +[] (const float*, int) { return 3.0f; };

    // The entries run from plain up to AVX2, and a null marks a build that does not exist.
    const Frame::Simd::Kernels<SumFunction> withoutAvx { a, b, nullptr, nullptr };
    EXPECT_EQ (withoutAvx.pick (Level::plain), a);
    EXPECT_EQ (withoutAvx.pick (Level::sse2), b);
    EXPECT_EQ (withoutAvx.pick (Level::avx), b);
    EXPECT_EQ (withoutAvx.pick (Level::avx2), b);

    const Frame::Simd::Kernels<SumFunction> withAvx { a, b, c, nullptr };
    EXPECT_EQ (withAvx.pick (Level::avx), c);
    EXPECT_EQ (withAvx.pick (Level::avx2), c);
    EXPECT_EQ (withAvx.pick (Level::sse2), b);
}

TEST (Simd, EveryBuildThisMachineRunsGivesTheSameResult)
{
    std::array<float, 256> x {};
    // Gives integers from -9 to 9: for i = 1, 37 % 19 is 18, giving 9. The cast to int comes
    // before the subtraction because an unsigned value would wrap. The sums stay within 2304, well
    // inside what a float holds exactly.
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = (float) ((int) (i * 37 % 19) - 9);

    const auto kernels = sumKernels();
    const auto expected = sumPlain (x.data(), (int) x.size());

    for (const auto level : { Level::plain, Level::sse2, Level::avx, Level::avx2 })
    {
        // Keeps AVX code from running on a machine without it.
        if (level <= Frame::Simd::bestLevel())
        {
            EXPECT_EQ (kernels.pick (level) (x.data(), (int) x.size()), expected) << Frame::Simd::levelName (level);
        }
    }
}
