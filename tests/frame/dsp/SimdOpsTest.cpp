/*
 * Runs the same arithmetic through each register width that was compiled in and checks that every
 * one agrees with the one-lane build, bit for bit except that one NaN counts as equal to another.
 * A macro stamps out one kernel per width; each copy reads the same three input rows and fills a
 * Results, which the tests compare lane by lane. Which kernels exist is settled by the
 * preprocessor, but an AVX kernel may only be called after the machine's level has been checked at
 * run time. Two further tests hold the largest-magnitude search and the double-precision
 * finiteness helpers against plain scalar answers.
 */
#include "frame/dsp/SimdOps.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

namespace
{
    using Level = Frame::Simd::Level;
    // Must stay a multiple of 8: the kernel steps through the rows by whole registers, and the
    // grouped results use blocks of eight lanes, so any other count would load past the end.
    constexpr int count = 64; // room for a transpose of eight rows of eight
    using Row = std::array<float, count>;

    /** What one build's operations give for the same inputs, lane by lane. */
    struct Results
    {
        // Lanes of firstLanes depend on the register width, so the second test checks them by
        // formula instead of against the one-lane build.
        Row add {}, sub {}, mul {}, multiplyAdd {}, max {}, abs {}, selectAtLeast {}, floor {}, finite {}, firstLanes {};
        std::array<float, count / 8> largestLane {}, firstLane {};
        // The kernel passes its own width as the lane count, so a four-lane build looks only at
        // the first half of each group of eight.
        std::array<bool, count / 8> sameAsFirst {};
        // Only the first width times width lanes are written: 1, 16 or 64 of them. The rest keep
        // their zeros.
        Row transposed {};
    };

    // Each width gets its own copy of the kernel, the AVX ones compiled for AVX only.
   #define SIMD_OPS_KERNEL(Ops)                                                                                 \
    void run##Ops (const Row& a, const Row& b, const Row& c, Results& r) noexcept                              \
    {                                                                                                           \
        constexpr int w = Ops::width;                                                                           \
        for (int i = 0; i < count; i += w)                                                                      \
        {                                                                                                       \
            const auto x = Ops::load (a.data() + i), y = Ops::load (b.data() + i), z = Ops::load (c.data() + i); \
            Ops::store (r.add.data() + i, Ops::add (x, y));                                                     \
            Ops::store (r.sub.data() + i, Ops::sub (x, y));                                                     \
            Ops::store (r.mul.data() + i, Ops::mul (x, y));                                                     \
            Ops::store (r.multiplyAdd.data() + i, Ops::multiplyAdd (x, y, z));                                  \
            Ops::store (r.max.data() + i, Ops::max (x, y));                                                     \
            Ops::store (r.abs.data() + i, Ops::abs (x));                                                        \
            Ops::store (r.selectAtLeast.data() + i, Ops::selectAtLeast (x, y, Ops::set (1.0f), Ops::zero()));   \
            Ops::store (r.floor.data() + i, Ops::floor (Ops::mul (z, Ops::broadcast (&c[0]))));                 \
            Ops::store (r.finite.data() + i, Ops::finite (x));                                                  \
            Ops::store (r.firstLanes.data() + i, Ops::firstLanes (x, 1 + (i / w) % w));                         \
        }                                                                                                       \
        for (int g = 0; g < count / 8; ++g)                                                                     \
        {                                                                                                       \
            auto largest = Ops::load (c.data() + 8 * g);                                                        \
            for (int i = w; i < 8; i += w)                                                                      \
                largest = Ops::max (Ops::load (c.data() + 8 * g + i), largest);                                 \
            r.largestLane[(size_t) g] = Ops::largestLane (largest);                                             \
            r.firstLane[(size_t) g] = Ops::firstLane (Ops::load (c.data() + 8 * g));                            \
            r.sameAsFirst[(size_t) g] = Ops::sameAsFirst (Ops::load (a.data() + 8 * g), w);                     \
        }                                                                                                       \
        typename Ops::Vector rows[w];                                                                           \
        for (int j = 0; j < w; ++j)                                                                             \
            rows[j] = Ops::load (c.data() + j * w);                                                             \
        Ops::transpose (rows);                                                                                  \
        for (int j = 0; j < w; ++j)                                                                             \
            Ops::store (r.transposed.data() + j * w, rows[j]);                                                  \
    }

    using Plain = Frame::SimdOps::Plain;
    // The reference build. With a width of 1 each loop handles a single lane, and the count given
    // to firstLanes is 1 + i % 1, which is 1 throughout.
    SIMD_OPS_KERNEL (Plain)

   #if FRAME_SIMD_X86
    using Sse2 = Frame::SimdOps::Sse2;
    SIMD_OPS_KERNEL (Sse2)
   #endif

   #if FRAME_SIMD_AVX
    FRAME_SIMD_BEGIN_AVX
    using Avx = Frame::SimdOps::Avx;
    // The kernel has to be expanded between the begin and end macros, and this region has to close
    // before the AVX2 one opens, so that each copy is compiled for its own instruction set.
    SIMD_OPS_KERNEL (Avx)
    FRAME_SIMD_END_AVX

    FRAME_SIMD_BEGIN_AVX2
    using Avx2 = Frame::SimdOps::Avx2;
    SIMD_OPS_KERNEL (Avx2)

    float multiplyAddScalarAvx2 (float a, float b, float c) noexcept { return Avx2::multiplyAddScalar (a, b, c); }
    // The scalar wrapper above sits inside the region because the tests themselves are compiled
    // outside it; they reach the AVX2 operation through an ordinary call, after checking the
    // level.
    FRAME_SIMD_END_AVX
   #endif

    /** One register of doubles through the finiteness helpers: the cleared lanes, the mask's
        sign bits and whether all lanes are finite. */
    using FinitenessOfRegister = void (*) (const double* values, double* cleared, int& mask, bool& all);

   #if FRAME_SIMD_X86
    // Reads and writes two doubles, so the caller must pass a width of 2. For { 1.0, NaN } the
    // test expects cleared to be { 1.0, 0.0 }, mask to be 1 and all to be false.
    void finitenessSse2 (const double* values, double* cleared, int& mask, bool& all)
    {
        // An unaligned load, since the groups start at arbitrary elements of a vector.
        const auto x = _mm_loadu_pd (values);
        _mm_storeu_pd (cleared, Frame::SimdOps::zeroUnlessFinite (x));
        // The move-mask instruction gathers the sign bit of each lane, lane 0 into bit 0, which is
        // why a finite lane shows up as a set bit.
        mask = _mm_movemask_pd (Frame::SimdOps::finiteMask (x));
        all = Frame::SimdOps::allFinite (x);
    }
   #endif

   #if FRAME_SIMD_AVX
    // The four-lane counterpart, with mask bits 0 to 3. It needs the AVX region for its
    // instructions and a level check before the call.
    FRAME_SIMD_BEGIN_AVX
    void finitenessAvx (const double* values, double* cleared, int& mask, bool& all)
    {
        const auto x = _mm256_loadu_pd (values);
        _mm256_storeu_pd (cleared, Frame::SimdOps::zeroUnlessFinite (x));
        mask = _mm256_movemask_pd (Frame::SimdOps::finiteMask (x));
        all = Frame::SimdOps::allFinite (x);
    }
    FRAME_SIMD_END_AVX
   #endif

   #undef SIMD_OPS_KERNEL

    /** Equal to the bit, or both NaN (whatever their payloads). */
    bool sameBits (float a, float b)
    {
        // Comparing bits tells -0.0 from 0.0, which == would not. NaN needs its own clause because
        // its sign and payload may differ between instructions that are otherwise equivalent.
        return std::bit_cast<std::uint32_t> (a) == std::bit_cast<std::uint32_t> (b) || (std::isnan (a) && std::isnan (b));
    }

    // Uses EXPECT rather than ASSERT, so one run lists each lane that differs.
    void expectSameBits (const Row& expected, const Row& actual, const char* what, const char* build)
    {
        for (int i = 0; i < count; ++i)
            EXPECT_TRUE (sameBits (expected[(size_t) i], actual[(size_t) i]))
                << what << " in the " << build << " build, lane " << i << ": " << expected[(size_t) i] << " vs " << actual[(size_t) i];
    }

    /** Mixed inputs: ordinary values, signed zeros, equal pairs, NaN and infinities. */
    void fillInputs (Row& a, Row& b, Row& c)
    {
        const auto nan = std::numeric_limits<float>::quiet_NaN();
        const auto inf = std::numeric_limits<float>::infinity();

        for (int i = 0; i < count; ++i)
        {
            a[(size_t) i] = std::sin (0.7f * (float) i) * 3.0f;
            b[(size_t) i] = std::cos (1.3f * (float) i) * 2.0f;
            // This row stays finite, so its results can be compared with EXPECT_EQ. Its first
            // value, -5.1, is also the factor the kernel multiplies by before floor: the products
            // run from about 26.0 down to -92.9, so both signs get rounded.
            c[(size_t) i] = 0.37f * (float) i - 5.1f;
        }

        // NaN is in the first operand here and in the second at lane 5. Operations such as max may
        // treat the two sides differently, and each width has to do so in the same way.
        a[3] = nan;
        b[5] = nan;
        // The two zeros compare equal but differ in their sign bit, so lane 6 shows which operand
        // max returns on a tie.
        a[6] = -0.0f;
        b[6] = 0.0f;
        // Puts selectAtLeast exactly on its boundary, where "at least" and "greater than" part
        // ways.
        a[9] = b[9];
        a[12] = inf;
        b[13] = -inf;
        // Fills the third group of eight, so sameAsFirst has equal lanes to find at a width of 4
        // as well as 8.
        a[16] = a[17] = a[18] = a[19] = a[20] = a[21] = a[22] = a[23] = 1.5f;
    }
}

// Takes the one-lane results as the truth. A build above this machine's level is skipped, not
// failed, so how much gets tested depends on where the test runs.
TEST (SimdOps, EveryWidthThisMachineRunsComputesWhatOneLaneComputes)
{
    Row a, b, c;
    fillInputs (a, b, c);

    Results plain;
    runPlain (a, b, c, plain);

    // The fused flag says whether multiplyAdd rounds once or twice, which decides what its result
    // is compared with.
    struct Build
    {
        const char* name;
        Level level;
        void (*run) (const Row&, const Row&, const Row&, Results&) noexcept;
        bool fused;
    };

    // Filled from the compile-time switches alone. Holding a pointer to an AVX function is
    // harmless on any processor; only calling it needs the instructions.
    std::vector<Build> builds;
   #if FRAME_SIMD_X86
    builds.push_back ({ "SSE2", Level::sse2, runSse2, false });
   #endif
   #if FRAME_SIMD_AVX
    builds.push_back ({ "AVX", Level::avx, runAvx, false });
    builds.push_back ({ "AVX2", Level::avx2, runAvx2, true });
   #endif

    for (const auto& build : builds)
    {
        // Has to come before the call: running an instruction the processor lacks would end the
        // whole test program.
        if (build.level > Frame::Simd::bestLevel())
            continue;

        // Fresh zeros for each build, so nothing an earlier build wrote can hide a lane this one
        // leaves out.
        Results r;
        build.run (a, b, c, r);

        expectSameBits (plain.add, r.add, "add", build.name);
        expectSameBits (plain.sub, r.sub, "sub", build.name);
        expectSameBits (plain.mul, r.mul, "mul", build.name);
        expectSameBits (plain.max, r.max, "max", build.name);
        expectSameBits (plain.abs, r.abs, "abs", build.name);
        expectSameBits (plain.selectAtLeast, r.selectAtLeast, "selectAtLeast", build.name);
        expectSameBits (plain.floor, r.floor, "floor", build.name);
        expectSameBits (plain.finite, r.finite, "finite", build.name);

        // A fused multiply-add rounds once, after the sum, while the separate form rounds the
        // product as well, so the last bit may differ. The AVX2 build is therefore held to
        // std::fma and the others to the one-lane result.
        Row fusedOrNot {};
        for (size_t i = 0; i < (size_t) count; ++i)
            fusedOrNot[i] = build.fused ? std::fma (a[i], b[i], c[i]) : plain.multiplyAdd[i];

        expectSameBits (fusedOrNot, r.multiplyAdd, "multiplyAdd", build.name);

        for (size_t g = 0; g < (size_t) count / 8; ++g)
        {
            // The third row rises steadily, so the largest value is in the last lane of each
            // group. In group 0 all are negative, up to c[7] = -2.51, so a search that began from
            // zero would show.
            EXPECT_TRUE (sameBits (plain.largestLane[g], r.largestLane[g])) << build.name << " group " << g;
            EXPECT_EQ (plain.firstLane[g], r.firstLane[g]) << build.name;
        }

        // Lanes 16 .. 23 hold one value; lanes 9 and 10 differ, lane 3 is NaN.
        EXPECT_TRUE (r.sameAsFirst[2]) << build.name;
        // These are fixed expectations, not comparisons with the one-lane build, whose count of
        // one lane answers a different question.
        EXPECT_FALSE (r.sameAsFirst[1]) << build.name;
        EXPECT_FALSE (r.sameAsFirst[0]) << build.name;
    }
}

TEST (SimdOps, FirstLanesKeepsTheCountedLanesAndTransposeSwapsRowsAndColumns)
{
    Row a, b, c;
    fillInputs (a, b, c);

    // The width must be that of the build that filled the results, since both formulas below are
    // worked out from it.
    const auto check = [&] (const Results& r, int w, const char* build) {
        for (int i = 0; i < count; ++i)
        {
            // Block i / w keeps one lane more than the block before, starting again after w. At a
            // width of 4, block 2 keeps three lanes: lane 9 is its second and stays, lane 11 its
            // fourth and is cleared. With 64 lanes each count from 1 to w comes up.
            const auto kept = (i % w) < 1 + (i / w) % w;
            EXPECT_TRUE (sameBits (r.firstLanes[(size_t) i], kept ? a[(size_t) i] : 0.0f)) << build << " lane " << i;
        }

        // Lane j * w + k must come from k * w + j: at a width of 4, lane 1 holds c[4].
        for (int j = 0; j < w; ++j)
            for (int k = 0; k < w; ++k)
                EXPECT_EQ (r.transposed[(size_t) (j * w + k)], c[(size_t) (k * w + j)]) << build;
    };

    Results plain;
    runPlain (a, b, c, plain);
    check (plain, 1, "plain");

   #if FRAME_SIMD_X86
    Results sse2;
    runSse2 (a, b, c, sse2);
    check (sse2, 4, "SSE2");
   #endif

   #if FRAME_SIMD_AVX
    if (Frame::Simd::bestLevel() >= Level::avx)
    {
        Results avx;
        runAvx (a, b, c, avx);
        check (avx, 8, "AVX");
    }

    if (Frame::Simd::bestLevel() >= Level::avx2)
    {
        // Exact equality is fair, because a fused operation has one correctly rounded result.
        EXPECT_EQ (multiplyAddScalarAvx2 (0.1f, 0.2f, 0.3f), std::fma (0.1f, 0.2f, 0.3f));
    }
   #endif
}

TEST (SimdOps, LargestMagnitudeIsThePlainMaximumWhateverTheCountAndPassesOverNaN)
{
    // 23 is two registers of eight and seven over, so the counts below cover whole registers as
    // well as each possible remainder.
    std::array<float, 23> values {};
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = std::sin (1.9f * (float) i) * (float) (i % 7);

    // The NaN must be passed over. The -9.5 outweighs the other values, which stay below 6 in
    // magnitude, and is negative so that forgetting the absolute value would show.
    values[4] = std::numeric_limits<float>::quiet_NaN();
    values[11] = -9.5f;

    // The starting value of 0.25 wins only over short or quiet runs, and 20 wins over everything,
    // as the largest magnitude is 9.5.
    for (const auto from : { 0.0f, 0.25f, 20.0f })
    {
        for (int start = 0; start < 3; ++start)
        {
            // Begins at no values at all, where the answer is the starting value itself.
            for (int n = 0; start + n <= (int) values.size(); ++n)
            {
                // The comparison is false for NaN, so the reference skips it without a special
                // case.
                auto expected = from;
                for (int i = start; i < start + n; ++i)
                    if (std::abs (values[(size_t) i]) > expected)
                        expected = std::abs (values[(size_t) i]);

                EXPECT_EQ (Frame::largestMagnitude (values.data() + start, n, from), expected) << "from " << from << ", " << n << " values at " << start;
            }
        }
    }

    EXPECT_EQ (Frame::largestMagnitude (values.data(), 0), 0.0f);
    // A NaN starting value does survive, since no magnitude compares greater than it.
    EXPECT_TRUE (std::isnan (Frame::largestMagnitude (values.data(), 8, std::numeric_limits<float>::quiet_NaN())));
}

TEST (SimdOps, DoubleLanesKeepFiniteValuesBitForBitAndClearTheOthers)
{
    const auto nan = std::numeric_limits<double>::quiet_NaN();
    const auto inf = std::numeric_limits<double>::infinity();
    // The smallest subnormal is finite and must come through unchanged, not flushed to zero.
    const auto tiny = std::numeric_limits<double>::denorm_min();
    const auto huge = std::numeric_limits<double>::max();

    // Groups of four: all finite, one NaN, one infinity, all cleared, signed zeros and extremes.
    const std::vector<double> values { 1.5, -2.0, 0.25, 3.0e-300, 1.0, nan, 2.0, 4.0, -inf, 7.0, inf, -1.0,
                                       nan, -nan, inf, -inf, -0.0, 0.0, tiny, -tiny, huge, -huge, 1.0e300, -3.5 };

    // Walks the 24 values in whole registers, which works out evenly for widths of 2 and 4.
    // Without x86 support nothing calls it, hence the attribute.
    [[maybe_unused]] const auto check = [&values] (FinitenessOfRegister finiteness, size_t width, const char* build)
    {
        for (size_t group = 0; group < values.size(); group += width)
        {
            double cleared[4] {};
            auto mask = 0;
            auto all = false;
            finiteness (&values[group], cleared, mask, all);
            auto allExpected = true;

            for (size_t k = 0; k < width; ++k)
            {
                const auto value = values[group + k];
                // A cleared lane must be +0.0 even where the input was -inf, as the bits are
                // compared. The -0.0 in the list is finite and has to keep its sign.
                const auto expected = std::isfinite (value) ? value : 0.0;
                EXPECT_EQ (std::bit_cast<std::uint64_t> (cleared[k]), std::bit_cast<std::uint64_t> (expected)) << build << ", value " << group + k;
                EXPECT_EQ ((mask >> k & 1) != 0, std::isfinite (value)) << build << ", value " << group + k;
                allExpected = allExpected && std::isfinite (value);
            }

            EXPECT_EQ (all, allExpected) << build << ", values from " << group;
        }
    };

   #if FRAME_SIMD_X86
    check (finitenessSse2, 2, "SSE2");
   #endif

   #if FRAME_SIMD_AVX
    if (Frame::Simd::bestLevel() >= Level::avx)
        check (finitenessAvx, 4, "AVX");
   #endif
}
