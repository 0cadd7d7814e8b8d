/*
 * Computes the bell filters of a harmonic bank, a power's level in decibels and the squared
 * difference between a window and a shifted view of itself. Each build namespace wraps its
 * registers in a type V with the same set of operations and expands HarmonicBankKernel.inl against
 * it, so one kernel text serves two lanes as well as four. The two-lane builds run the bells
 * through runBellPairs, while the AVX2 build uses runBellWave, which overlaps the bands in time.
 * bankKernels and differenceKernels each hand out a table with one entry per build.
 * powerToDecibels stands outside the tables and shares splitScalar with the plain build.
 */
#include "HarmonicBank.h"

#include "frame/dsp/SimdOps.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

// Every build runs the same operations in the same order on each lane (the engine is compiled
// without contracting multiplies and adds), so plain, SSE2 and AVX2 give the same numbers.

namespace Overtonic
{

namespace
{
    constexpr double sqrtTwo = 1.4142135623730951;
    constexpr double lnTwo = 0.6931471805599453;
    constexpr double decibelsPerNeper = 4.3429448190325175;  // 10 / ln 10
    constexpr double exponentMagic = 4503599627370496.0 + 1023.0;  // 2^52 + the exponent's bias
    constexpr std::uint64_t magicBits = 0x4330000000000000ull;    // the bits of 2^52
    constexpr std::uint64_t mantissaBits = 0x000fffffffffffffull;
    constexpr std::uint64_t oneBits = 0x3ff0000000000000ull;

    /** ln m for m in [sqrt 0.5, sqrt 2] as 2 atanh ((m - 1) / (m + 1)), six terms; the vector
        builds' decibelsOf (in their own instruction-set regions) does the same. */
    template <typename Ops, typename T>
    forcedinline T mantissaLog (T m) noexcept
    {
        // With m in that range |t| stays below 0.172 and t2 below 0.03, so the series shrinks
        // fast: the first term left out, 2 t^13 / 13, is under 2e-11. Outside the range the error
        // grows quickly, which is why the split brings m close to 1 first.
        const auto t = Ops::div (Ops::sub (m, Ops::set1 (1.0)), Ops::add (m, Ops::set1 (1.0)));
        const auto t2 = Ops::mul (t, t);
        auto p = Ops::set1 (1.0 / 11.0);

        // Horner's scheme from the highest term down. The order of the terms is part of how the
        // result rounds, so a vector version has to walk them the same way to match.
        for (const auto c : { 1.0 / 9.0, 1.0 / 7.0, 1.0 / 5.0, 1.0 / 3.0, 1.0 })
            p = Ops::add (Ops::mul (p, t2), Ops::set1 (c));

        return Ops::mul (Ops::mul (Ops::set1 (2.0), t), p);
    }

    /** The sixteen interleaved running sums of a difference, added pairwise. */
    double combineSums (const double* sums) noexcept
    {
        // Rounded addition depends on its order, so every build ends in this one tree: 0 with 1, 2
        // with 3 and so on, then the eight pairs two by two. The callers must place sum k at index
        // k.
        double pairs[8];

        for (int k = 0; k < 8; ++k)
            pairs[k] = sums[2 * k] + sums[2 * k + 1];

        return ((pairs[0] + pairs[1]) + (pairs[2] + pairs[3])) + ((pairs[4] + pairs[5]) + (pairs[6] + pairs[7]));
    }

    // Gives mantissaLog the operations it expects of an Ops type on a single double, so that
    // powerToDecibels can use the same series as a register type.
    struct ScalarOps
    {
        static double set1 (double x) noexcept { return x; }
        static double add (double a, double b) noexcept { return a + b; }
        static double sub (double a, double b) noexcept { return a - b; }
        static double mul (double a, double b) noexcept { return a * b; }
        static double div (double a, double b) noexcept { return a / b; }
    };
}

namespace
{
    /** x as 2^e m with m in [sqrt 0.5, sqrt 2], from its exponent and mantissa bits. */
    void splitScalar (double x, double& e, double& m) noexcept
    {
        std::uint64_t bits;
        std::memcpy (&bits, &x, sizeof (bits));
        // The shift leaves the biased exponent in the low bits, and the bits of 2^52 on top make a
        // double worth 2^52 plus that number. Subtracting exponentMagic then gives the exponent
        // without an integer conversion: for x = 100 the biased exponent is 1029 and e becomes 6.
        // A sign bit would be shifted in too and add 2048, so x must not be negative.
        const auto exponentWord = (bits >> 52) | magicBits;
        // Replacing the exponent field by that of 1.0 puts m in [1, 2): 100 gives 1.5625.
        const auto mantissaWord = (bits & mantissaBits) | oneBits;
        std::memcpy (&e, &exponentWord, sizeof (e));
        std::memcpy (&m, &mantissaWord, sizeof (m));
        e -= exponentMagic;

        // Folds the upper part of [1, 2) below 1 to keep m in the range the series needs: 1.5625
        // becomes 0.78125 while e goes from 6 to 7, and 2^7 x 0.78125 is still 100.
        if (m > sqrtTwo)
        {
            m *= 0.5;
            e += 1.0;
        }
    }
}

// Adds e ln 2 to ln m and scales by 10 / ln 10. For 100 the sum is 7 x 0.693147 - 0.246860 =
// 4.605170, which gives 20 dB. Zero needs no branch: its exponent field is 0, so it comes out as a
// finite value near -3080 dB where std::log10 would give minus infinity.
double powerToDecibels (double x) noexcept
{
    double e, m;
    splitScalar (x, e, m);
    return (e * lnTwo + mantissaLog<ScalarOps> (m)) * decibelsPerNeper;
}

namespace
{
    namespace PlainBuild
    {
        /** Two lanes in plain code, with the SSE2 instructions' rules for max, min and compares. */
        struct V
        {
            static constexpr int width = 2;
            double lane[2];

            struct Mask
            {
                bool lane[2];
            };

            static V set1 (double x) noexcept { return { { x, x } }; }
            static V load (const double* p) noexcept { return { { p[0], p[1] } }; }
            // load fills a register with width doubles, while pair spreads two doubles over the
            // whole of it. At width 2 these are the same; the AVX2 type repeats the two values in
            // both halves.
            static V pair (const double* p) noexcept { return load (p); }
            static void store (double* p, V v) noexcept { p[0] = v.lane[0]; p[1] = v.lane[1]; }
            static V add (V a, V b) noexcept { return { { a.lane[0] + b.lane[0], a.lane[1] + b.lane[1] } }; }
            static V sub (V a, V b) noexcept { return { { a.lane[0] - b.lane[0], a.lane[1] - b.lane[1] } }; }
            static V mul (V a, V b) noexcept { return { { a.lane[0] * b.lane[0], a.lane[1] * b.lane[1] } }; }
            static V div (V a, V b) noexcept { return { { a.lane[0] / b.lane[0], a.lane[1] / b.lane[1] } }; }
            // If either operand is NaN the comparison is false and b is returned, so the argument
            // order matters: max (x, floor) turns a NaN x into floor, max (floor, x) lets it
            // through. min behaves alike.
            static V max (V a, V b) noexcept { return { { a.lane[0] > b.lane[0] ? a.lane[0] : b.lane[0], a.lane[1] > b.lane[1] ? a.lane[1] : b.lane[1] } }; }
            static V min (V a, V b) noexcept { return { { a.lane[0] < b.lane[0] ? a.lane[0] : b.lane[0], a.lane[1] < b.lane[1] ? a.lane[1] : b.lane[1] } }; }
            static Mask greater (V a, V b) noexcept { return { { a.lane[0] > b.lane[0], a.lane[1] > b.lane[1] } }; }
            static Mask both (Mask a, Mask b) noexcept { return { { a.lane[0] && b.lane[0], a.lane[1] && b.lane[1] } }; }
            static V select (Mask m, V a, V b) noexcept { return { { m.lane[0] ? a.lane[0] : b.lane[0], m.lane[1] ? a.lane[1] : b.lane[1] } }; }
            static bool any (Mask m) noexcept { return m.lane[0] || m.lane[1]; }
            // Leaves the larger of the two lanes in both of them, so the pair then carries one
            // common value.
            static V pairMax (V a) noexcept { return max (a, { { a.lane[1], a.lane[0] } }); }
            // An infinity or a NaN minus itself is NaN, which compares unequal to 0, so only
            // finite lanes pass. This relies on strict floating-point rules: a compiler told to
            // assume finite maths could reduce the test to true.
            static bool allFinite (V a) noexcept { return a.lane[0] - a.lane[0] == 0.0 && a.lane[1] - a.lane[1] == 0.0; }
            static V zeroUnlessFinite (V a) noexcept
            {
                return { { a.lane[0] - a.lane[0] == 0.0 ? a.lane[0] : 0.0, a.lane[1] - a.lane[1] == 0.0 ? a.lane[1] : 0.0 } };
            }
        };

        /** x as 2^e m with m in [sqrt 0.5, sqrt 2], lane by lane as powerToDecibels splits it. */
        void splitPower (V x, V& e, V& m) noexcept
        {
            for (int lane = 0; lane < 2; ++lane)
                splitScalar (x.lane[lane], e.lane[lane], m.lane[lane]);
        }

        // Declared ahead of the include so that the shared kernel text can call it, and defined
        // after it because the body needs runBellPairs. The include is expanded inside each
        // build's namespace, where V and splitPower mean that build's own.
        void runBells (HarmonicBank&, double*, const double*, int) noexcept;

       #include "HarmonicBankKernel.inl"

        void runBells (HarmonicBank& b, double* run, const double* steps, int length) noexcept { runBellPairs (b, run, steps, length); }

        // Sums the squares of window[i] - window[i + lag] over 512 samples, so 512 + lag doubles
        // must be readable. Sample i goes to sum i mod 16: sums[3] takes samples 3, 19, 35 and so
        // on, 32 of them. The sixteen sums match the lanes of eight SSE2 or four AVX2 registers,
        // which keeps the order of additions equal across the builds.
        double difference (const double* window, int lag) noexcept
        {
            const auto* b = window + lag;
            double sums[16] {};

            for (int j = 0; j < 512; j += 16)
                for (int k = 0; k < 16; ++k)
                {
                    const auto d = window[j + k] - b[j + k];
                    sums[k] += d * d;
                }

            return combineSums (sums);
        }
    }

   #if FRAME_SIMD_X86
    namespace Sse2Build
    {
        struct V
        {
            static constexpr int width = 2;
            __m128d v;

            using Mask = __m128d;

            static V set1 (double x) noexcept { return { _mm_set1_pd (x) }; }
            // An aligned load, like pair and store here: p must lie on a 16-byte boundary or the
            // access may fault.
            static V load (const double* p) noexcept { return { _mm_load_pd (p) }; }
            static V pair (const double* p) noexcept { return { _mm_load_pd (p) }; }
            static void store (double* p, V a) noexcept { _mm_store_pd (p, a.v); }
            static V add (V a, V b) noexcept { return { _mm_add_pd (a.v, b.v) }; }
            static V sub (V a, V b) noexcept { return { _mm_sub_pd (a.v, b.v) }; }
            static V mul (V a, V b) noexcept { return { _mm_mul_pd (a.v, b.v) }; }
            static V div (V a, V b) noexcept { return { _mm_div_pd (a.v, b.v) }; }
            static V max (V a, V b) noexcept { return { _mm_max_pd (a.v, b.v) }; }
            static V min (V a, V b) noexcept { return { _mm_min_pd (a.v, b.v) }; }
            static Mask greater (V a, V b) noexcept { return _mm_cmpgt_pd (a.v, b.v); }
            static Mask both (Mask a, Mask b) noexcept { return _mm_and_pd (a, b); }
            // The compare sets all bits of a lane or none, so a survives where the mask is set and
            // b where it is clear. SSE2 has no blend instruction, hence the three bitwise steps.
            static V select (Mask m, V a, V b) noexcept { return { _mm_or_pd (_mm_and_pd (m, a.v), _mm_andnot_pd (m, b.v)) }; }
            static bool any (Mask m) noexcept { return _mm_movemask_pd (m) != 0; }
            static V pairMax (V a) noexcept { return { _mm_max_pd (a.v, _mm_shuffle_pd (a.v, a.v, 1)) }; }
            static bool allFinite (V a) noexcept { return Frame::SimdOps::allFinite (a.v); }
            static V zeroUnlessFinite (V a) noexcept { return { Frame::SimdOps::zeroUnlessFinite (a.v) }; }
        };

        void splitPower (V x, V& e, V& m) noexcept;

        void runBells (HarmonicBank&, double*, const double*, int) noexcept;

       #include "HarmonicBankKernel.inl"


        // Does splitScalar's work on two lanes at once. The lanes may fall on different sides of
        // sqrt 2, so both outcomes are computed and a mask picks: of 3 and 5, the first goes from
        // 2^1 x 1.5 to 2^2 x 0.75 and the second stays 2^2 x 1.25.
        void splitPower (V x, V& e, V& m) noexcept
        {
            const auto bits = _mm_castpd_si128 (x.v);
            const auto exponent = _mm_sub_pd (_mm_castsi128_pd (_mm_or_si128 (_mm_srli_epi64 (bits, 52), _mm_set1_epi64x ((long long) magicBits))),
                                              _mm_set1_pd (exponentMagic));
            const auto mantissa = _mm_castsi128_pd (_mm_or_si128 (_mm_and_si128 (bits, _mm_set1_epi64x ((long long) mantissaBits)),
                                                                  _mm_set1_epi64x ((long long) oneBits)));
            const auto big = _mm_cmpgt_pd (mantissa, _mm_set1_pd (sqrtTwo));
            m.v = _mm_or_pd (_mm_and_pd (big, _mm_mul_pd (mantissa, _mm_set1_pd (0.5))), _mm_andnot_pd (big, mantissa));
            // The mask and 1.0 give 1.0 in the folded lanes and 0.0 in the others, so this one
            // addition serves both cases.
            e.v = _mm_add_pd (exponent, _mm_and_pd (big, _mm_set1_pd (1.0)));
        }

        void runBells (HarmonicBank& b, double* run, const double* steps, int length) noexcept { runBellPairs (b, run, steps, length); }

        double difference (const double* window, int lag) noexcept
        {
            const auto* b = window + lag;
            __m128d s[8];

            for (auto& v : s)
                v = _mm_setzero_pd();

            for (int j = 0; j < 512; j += 16)
                for (int k = 0; k < 8; ++k)
                {
                    // The window must start on a 16-byte boundary; the even offsets j + 2 k then
                    // stay on one. The shifted view can start at an odd lag, so it needs the
                    // unaligned load.
                    const auto d = _mm_sub_pd (_mm_load_pd (window + j + 2 * k), _mm_loadu_pd (b + j + 2 * k));
                    s[k] = _mm_add_pd (s[k], _mm_mul_pd (d, d));
                }

            alignas (16) double sums[16];

            for (int k = 0; k < 8; ++k)
                _mm_store_pd (sums + 2 * k, s[k]);

            return combineSums (sums);
        }
    }
   #endif

   #if FRAME_SIMD_AVX
    FRAME_SIMD_BEGIN_AVX2
    namespace Avx2Build
    {
        // Four lanes seen as two pairs, one in each 128-bit half. load and store need 32-byte
        // boundaries here, whereas pair reads its two doubles without that demand.
        struct V
        {
            static constexpr int width = 4;
            __m256d v;

            using Mask = __m256d;

            static V set1 (double x) noexcept { return { _mm256_set1_pd (x) }; }
            static V load (const double* p) noexcept { return { _mm256_load_pd (p) }; }
            static V pair (const double* p) noexcept { return { _mm256_broadcast_pd (reinterpret_cast<const __m128d*> (p)) }; }
            static void store (double* p, V a) noexcept { _mm256_store_pd (p, a.v); }
            static V add (V a, V b) noexcept { return { _mm256_add_pd (a.v, b.v) }; }
            static V sub (V a, V b) noexcept { return { _mm256_sub_pd (a.v, b.v) }; }
            static V mul (V a, V b) noexcept { return { _mm256_mul_pd (a.v, b.v) }; }
            static V div (V a, V b) noexcept { return { _mm256_div_pd (a.v, b.v) }; }
            static V max (V a, V b) noexcept { return { _mm256_max_pd (a.v, b.v) }; }
            static V min (V a, V b) noexcept { return { _mm256_min_pd (a.v, b.v) }; }
            // The ordered, quiet compare is false for a lane with a NaN, as > is in plain code.
            static Mask greater (V a, V b) noexcept { return _mm256_cmp_pd (a.v, b.v, _CMP_GT_OQ); }
            static Mask both (Mask a, Mask b) noexcept { return _mm256_and_pd (a, b); }
            // blendv takes its second argument where the mask's sign bit is set, so b comes first
            // and a second.
            static V select (Mask m, V a, V b) noexcept { return { _mm256_blendv_pd (b.v, a.v, m) }; }
            static bool any (Mask m) noexcept { return _mm256_movemask_pd (m) != 0; }
            // The permute swaps neighbours within each 128-bit half and never crosses between
            // them, so each pair gets its own maximum: 1, 5, 7, 2 becomes 5, 5, 7, 7.
            static V pairMax (V a) noexcept { return { _mm256_max_pd (a.v, _mm256_permute_pd (a.v, 0b0101)) }; }
            static bool allFinite (V a) noexcept { return Frame::SimdOps::allFinite (a.v); }
            static V zeroUnlessFinite (V a) noexcept { return { Frame::SimdOps::zeroUnlessFinite (a.v) }; }
        };

        void splitPower (V x, V& e, V& m) noexcept;

        void runBells (HarmonicBank&, double*, const double*, int) noexcept;

       #include "HarmonicBankKernel.inl"


        void splitPower (V x, V& e, V& m) noexcept
        {
            const auto bits = _mm256_castpd_si256 (x.v);
            const auto exponent = _mm256_sub_pd (_mm256_castsi256_pd (_mm256_or_si256 (_mm256_srli_epi64 (bits, 52), _mm256_set1_epi64x ((long long) magicBits))),
                                                 _mm256_set1_pd (exponentMagic));
            const auto mantissa = _mm256_castsi256_pd (_mm256_or_si256 (_mm256_and_si256 (bits, _mm256_set1_epi64x ((long long) mantissaBits)),
                                                                        _mm256_set1_epi64x ((long long) oneBits)));
            const auto big = _mm256_cmp_pd (mantissa, _mm256_set1_pd (sqrtTwo), _CMP_GT_OQ);
            m.v = _mm256_blendv_pd (mantissa, _mm256_mul_pd (mantissa, _mm256_set1_pd (0.5)), big);
            e.v = _mm256_add_pd (exponent, _mm256_and_pd (big, _mm256_set1_pd (1.0)));
        }

        /** Bells of consecutive bands as a wavefront: each register holds two bands, lanes
            { later left, later right, earlier left, earlier right }, and every band runs one
            sample behind the band before it, fed by that band's output of the same sample from
            the previous pass, so all their recursions overlap. Each lane computes what the
            two-lane builds compute for it. */
        template <int Pairs>
        void runBellWave (HarmonicBank& b, size_t firstBand, double* run, const double* steps, int length) noexcept
        {
            // Two registers hold four bands, so the last is 3 samples behind: on pass 3 the bands
            // work on samples 3, 2, 1 and 0.
            constexpr int delay = 2 * Pairs - 1;  // the last band's lag behind the first
            // _mm256_set_pd lists its lanes from the highest down, so later fills lanes 0 and 1
            // and earlier fills lanes 2 and 3. The two channels of a band share each coefficient.
            const auto lanes = [] (double later, double earlier) { return V { _mm256_set_pd (earlier, earlier, later, later) }; };

            // Coefficients, targets and filter states live in these local registers for the whole
            // run; the bank sees the new coefficients and states only after the last pass.
            __m256d a1[Pairs], a2[Pairs], a3[Pairs], m1[Pairs], goalA1[Pairs], goalA2[Pairs], goalA3[Pairs], goalM1[Pairs];
            V s1[Pairs], s2[Pairs];
            __m256d previous[Pairs];

            for (int g = 0; g < Pairs; ++g)
            {
                const auto e = firstBand + (size_t) (2 * g), l = e + 1;
                const auto& c = b.bell[e];
                const auto& d = b.bell[l];
                a1[g] = lanes (d.a1, c.a1).v;
                a2[g] = lanes (d.a2, c.a2).v;
                a3[g] = lanes (d.a3, c.a3).v;
                m1[g] = lanes (d.m1, c.m1).v;
                goalA1[g] = lanes (b.bellTarget[l].a1, b.bellTarget[e].a1).v;
                goalA2[g] = lanes (b.bellTarget[l].a2, b.bellTarget[e].a2).v;
                goalA3[g] = lanes (b.bellTarget[l].a3, b.bellTarget[e].a3).v;
                goalM1[g] = lanes (b.bellTarget[l].m1, b.bellTarget[e].m1).v;
                const auto& p = b.bellState[e];
                const auto& q = b.bellState[l];
                s1[g].v = _mm256_set_pd (p[1].s1, p[0].s1, q[1].s1, q[0].s1);
                s2[g].v = _mm256_set_pd (p[1].s2, p[0].s2, q[1].s2, q[0].s2);
                previous[g] = _mm256_setzero_pd();
            }

            // A lane without a sample this pass moves nothing (a step of 0) and keeps its state.
            const auto share = [steps, length] (int sample) { return sample >= 0 && sample < length ? steps[sample] : 0.0; };

            // The first band is done after length passes and the last needs delay more: five
            // samples through four bands take 8 passes.
            for (int i = 0; i < length + delay; ++i)
            {
                // On the other passes each band has a sample and the restoring below can be
                // skipped. With delay 3 and length 64, the edges are passes 0 to 2 and 64 to 66;
                // with a length of 3 or less, every pass is one.
                const auto edge = i < delay || i >= length;

                // Later pairs first: each takes what the pair before it gave in the previous pass.
                for (int g = Pairs - 1; g >= 0; --g)
                {
                    const auto earlier = i - 2 * g, later = earlier - 1;
                    // Each band moves its coefficients by the step of the sample it is working on,
                    // not of the pass, so the lag doesn't shift the smoothing against the audio.
                    const auto t = lanes (share (later), share (earlier));
                    const V x1 { a1[g] }, x2 { a2[g] }, x3 { a3[g] }, x4 { m1[g] };
                    a1[g] = step (x1, V { goalA1[g] }, t).v;
                    a2[g] = step (x2, V { goalA2[g] }, t).v;
                    a3[g] = step (x3, V { goalA3[g] }, t).v;
                    m1[g] = step (x4, V { goalM1[g] }, t).v;

                    // Pass i loads sample i and afterwards stores sample i - delay, so run can be
                    // filtered in place. Past the end the clamp keeps the address inside run; the
                    // value read there only meets lanes without a sample. The cast leaves the
                    // upper half undefined, and the permute below doesn't use it.
                    const auto feed = g == 0 ? _mm256_castpd128_pd256 (_mm_load_pd (run + 2 * std::clamp (i, 0, length - 1))) : previous[g - 1];
                    // 0x21 moves the upper half of previous[g] down and puts the lower half of
                    // feed on top. So the later band gets what the earlier one gave in the
                    // previous pass, and the earlier band gets the new input or the output of the
                    // pair before.
                    const V x { _mm256_permute2f128_pd (previous[g], feed, 0x21) };
                    const auto kept1 = s1[g], kept2 = s2[g];
                    const auto y = runSection<true> (s1[g], s2[g], x, V { a1[g] }, V { a2[g] }, V { a3[g] }, V { m1[g] });

                    if (edge)
                    {
                        // -1 sets the sign bit that blendv tests: lanes with a sample take the
                        // advanced state, the others get back the state kept before runSection.
                        const auto runs = _mm256_castsi256_pd (_mm256_set_epi64x (earlier >= 0 && earlier < length ? -1 : 0, earlier >= 0 && earlier < length ? -1 : 0,
                                                                                  later >= 0 && later < length ? -1 : 0, later >= 0 && later < length ? -1 : 0));
                        s1[g].v = _mm256_blendv_pd (kept1.v, s1[g].v, runs);
                        s2[g].v = _mm256_blendv_pd (kept2.v, s2[g].v, runs);
                    }

                    previous[g] = y.v;
                }

                const auto last = i - delay;

                // The last band is the later one of the last register, so its finished sample sits
                // in the lower half.
                if (last >= 0)
                    _mm_store_pd (run + 2 * last, _mm256_castpd256_pd128 (previous[Pairs - 1]));
            }

            alignas (32) double values[4];

            // Writes the moved coefficients back beside the states, so the next call goes on from
            // where this one stopped on the way to bellTarget. Lanes 0 and 2 are enough for a
            // coefficient, since both channels of a band hold the same value.
            for (int g = 0; g < Pairs; ++g)
            {
                const auto e = firstBand + (size_t) (2 * g), l = e + 1;
                const auto unpack = [&values] (__m256d v, double& later, double& earlier) {
                    _mm256_store_pd (values, v);
                    later = values[0];
                    earlier = values[2];
                };

                unpack (a1[g], b.bell[l].a1, b.bell[e].a1);
                unpack (a2[g], b.bell[l].a2, b.bell[e].a2);
                unpack (a3[g], b.bell[l].a3, b.bell[e].a3);
                unpack (m1[g], b.bell[l].m1, b.bell[e].m1);
                _mm256_store_pd (values, restart (s1[g]).v);
                b.bellState[l][0].s1 = values[0];
                b.bellState[l][1].s1 = values[1];
                b.bellState[e][0].s1 = values[2];
                b.bellState[e][1].s1 = values[3];
                _mm256_store_pd (values, restart (s2[g]).v);
                b.bellState[l][0].s2 = values[0];
                b.bellState[l][1].s2 = values[1];
                b.bellState[e][0].s2 = values[2];
                b.bellState[e][1].s2 = values[3];
            }
        }

        void runBells (HarmonicBank& b, double* run, const double* steps, int length) noexcept
        {
            // With a length of 0 the wave would still make its delay passes, and its clamp would
            // get the bounds 0 and -1, which std::clamp doesn't allow.
            if (length <= 0)
                return;

            // Bands 0 to 3, 4 to 7 and 8 to 9 in turn, each group over the whole of run. A group
            // filters what the group before it left there, so the calls must stay in this order.
            runBellWave<2> (b, 0, run, steps, length);
            runBellWave<2> (b, 4, run, steps, length);
            runBellWave<1> (b, 8, run, steps, length);
        }

        double difference (const double* window, int lag) noexcept
        {
            const auto* b = window + lag;
            __m256d s[4];

            for (auto& v : s)
                v = _mm256_setzero_pd();

            for (int j = 0; j < 512; j += 16)
                for (int k = 0; k < 4; ++k)
                {
                    // s[k] carries sums 4 k to 4 k + 3, so storing the registers one after another
                    // gives combineSums the same layout as the other builds. The window must start
                    // on a 32-byte boundary here.
                    const auto d = _mm256_sub_pd (_mm256_load_pd (window + j + 4 * k), _mm256_loadu_pd (b + j + 4 * k));
                    s[k] = _mm256_add_pd (s[k], _mm256_mul_pd (d, d));
                }

            alignas (32) double sums[16];

            for (int k = 0; k < 4; ++k)
                _mm256_store_pd (sums + 4 * k, s[k]);

            return combineSums (sums);
        }
    }
    FRAME_SIMD_END_AVX
   #endif
}

const Frame::Simd::Kernels<BankKernel>& bankKernels() noexcept
{
    // The entries go by position: plain, SSE2, one that is null in every configuration, and AVX2.
    // Only the plain one is sure to be there, so an entry has to be checked before it is called.
    // Static storage keeps the returned reference valid.
    static constexpr Frame::Simd::Kernels<BankKernel> kernels {
        PlainBuild::runBank,
       #if FRAME_SIMD_X86
        Sse2Build::runBank,
       #else
        nullptr,
       #endif
        nullptr,
       #if FRAME_SIMD_AVX
        Avx2Build::runBank,
       #else
        nullptr,
       #endif
    };

    return kernels;
}

const Frame::Simd::Kernels<DifferenceKernel>& differenceKernels() noexcept
{
    // The order and the null entries follow the table in bankKernels; a build added to one belongs
    // at the same position in the other.
    static constexpr Frame::Simd::Kernels<DifferenceKernel> kernels {
        PlainBuild::difference,
       #if FRAME_SIMD_X86
        Sse2Build::difference,
       #else
        nullptr,
       #endif
        nullptr,
       #if FRAME_SIMD_AVX
        Avx2Build::difference,
       #else
        nullptr,
       #endif
    };

    return kernels;
}

} // namespace Overtonic
