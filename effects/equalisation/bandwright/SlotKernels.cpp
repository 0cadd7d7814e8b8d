#include "SlotKernels.h"

#include "frame/dsp/SimdOps.h"

#include <limits>

namespace Bandwright::SlotKernels
{

namespace
{
   #if FRAME_SIMD_X86
    using Frame::SimdOps::allFinite, Frame::SimdOps::finiteMask, Frame::SimdOps::zeroUnlessFinite;
   #endif

    namespace PlainBuild
    {
        /** Both lanes through the one-lane template. */
        void runStereoSlot (EqBandState& s, int length, double levelCoefficient, double dcCoefficient, Chunk& c) noexcept
        {
            using Two = std::array<double, 2>;
            runSlot<2> (s, length, levelCoefficient, dcCoefficient,
                        [&c] (int i, Two& d, Two& x) {
                            d = { c.dryL ((size_t) i), c.dryR ((size_t) i) };
                            x = { c.left ((size_t) i), c.right ((size_t) i) };
                        },
                        [&c] (int i, const Two& delta) {
                            c.left ((size_t) i) += delta[0];
                            c.right ((size_t) i) += delta[1];
                        });
        }

        /** Slot after slot, each sample by sample with all its filters in line. */
        bool runChunkSlots (Bands& bands, int lanes, int length, double levelCoefficient, double dcCoefficient, Chunk& c) noexcept
        {
            auto any = false;

            for (auto& s : bands)
            {
                if (! isRunning (s))
                    continue;

                runSlotOfScope (s, lanes, length, levelCoefficient, dcCoefficient, c, runStereoSlot);
                any = true;
            }

            return any;
        }
    }

   #if FRAME_SIMD_X86
    namespace Sse2Build
    {
        /** One state-variable section for two stereo pairs of lanes, each pair with its own
            coefficients, as two SSE2 pairs. */
        struct SectionQuad
        {
            static constexpr bool wide = false;

            SectionQuad() noexcept = default;

            SectionQuad (const FilterSection& first, const FilterSection& second,
                         const std::array<SectionState, 2>& firstState, const std::array<SectionState, 2>& secondState) noexcept
                : a (first), b (second),
                  aS1 (_mm_set_pd (firstState[1].s1, firstState[0].s1)), aS2 (_mm_set_pd (firstState[1].s2, firstState[0].s2)),
                  bS1 (_mm_set_pd (secondState[1].s1, secondState[0].s1)), bS2 (_mm_set_pd (secondState[1].s2, secondState[0].s2))
            {
            }

            void process (__m128d inA, __m128d inB, __m128d& outA, __m128d& outB) noexcept
            {
                outA = Frame::processSectionPair (aS1, aS2, inA, a);
                outB = Frame::processSectionPair (bS1, bS2, inB, b);
            }

            void storeTo (std::array<SectionState, 2>& firstState, std::array<SectionState, 2>& secondState) const noexcept
            {
                const auto high = [] (__m128d v) { return _mm_cvtsd_f64 (_mm_unpackhi_pd (v, v)); };
                firstState[0] = { _mm_cvtsd_f64 (aS1), _mm_cvtsd_f64 (aS2) };
                firstState[1] = { high (aS1), high (aS2) };
                secondState[0] = { _mm_cvtsd_f64 (bS1), _mm_cvtsd_f64 (bS2) };
                secondState[1] = { high (bS1), high (bS2) };
            }

            FilterSection a {}, b {};
            __m128d aS1 {}, aS2 {}, bS1 {}, bS2 {};
        };

       #include "StereoSlot.inl"
    }
   #endif

   #if FRAME_SIMD_AVX
    FRAME_SIMD_BEGIN_AVX
    namespace AvxBuild
    {
        /** A first section's coefficient in the two low lanes, a second one's in the two high lanes. */
        __m256d both (double first, double second) noexcept { return _mm256_set_pd (second, second, first, first); }

        /** One state-variable section for two stereo pairs of lanes, each pair with its own
            coefficients, as one four-lane section; each lane computes what processSectionPair
            computes for it. */
        struct SectionQuad
        {
            static constexpr bool wide = true;

            SectionQuad() noexcept = default;

            SectionQuad (const FilterSection& first, const FilterSection& second,
                         const std::array<SectionState, 2>& firstState, const std::array<SectionState, 2>& secondState) noexcept
            {
                a1 = both (first.a1, second.a1);
                a2 = both (first.a2, second.a2);
                a3 = both (first.a3, second.a3);
                m0 = both (first.m0, second.m0);
                m1 = both (first.m1, second.m1);
                m2 = both (first.m2, second.m2);
                s1 = _mm256_set_pd (secondState[1].s1, secondState[0].s1, firstState[1].s1, firstState[0].s1);
                s2 = _mm256_set_pd (secondState[1].s2, secondState[0].s2, firstState[1].s2, firstState[0].s2);
            }

            void process (__m128d inA, __m128d inB, __m128d& outA, __m128d& outB) noexcept
            {
                const auto out = processWide (_mm256_insertf128_pd (_mm256_castpd128_pd256 (inA), inB, 1));
                outA = _mm256_castpd256_pd128 (out);
                outB = _mm256_extractf128_pd (out, 1);
            }

            /** processWide without the finiteness check. */
            __m256d processUnchecked (__m256d in) noexcept
            {
                const auto difference = _mm256_sub_pd (in, s2);
                const auto bp = _mm256_add_pd (_mm256_mul_pd (a1, s1), _mm256_mul_pd (a2, difference));
                const auto lp = _mm256_add_pd (_mm256_add_pd (s2, _mm256_mul_pd (a2, s1)), _mm256_mul_pd (a3, difference));
                const auto two = _mm256_set1_pd (2.0);
                s1 = _mm256_sub_pd (_mm256_mul_pd (two, bp), s1);
                s2 = _mm256_sub_pd (_mm256_mul_pd (two, lp), s2);
                return _mm256_add_pd (_mm256_add_pd (_mm256_mul_pd (m0, in), _mm256_mul_pd (m1, bp)), _mm256_mul_pd (m2, lp));
            }

            /** processUnchecked, adding the outputs to a sum that turns non-finite for good once
                an output does (or, harmlessly, when the sum itself grows too large). */
            __m256d processUnchecked (__m256d in, __m256d& outputs) noexcept
            {
                const auto out = processUnchecked (in);
                outputs = _mm256_add_pd (outputs, out);
                return out;
            }

            /** After a stretch of processUnchecked: whether a value processWide checks may have
                been non-finite on the way. Each update subtracts a state's old value from its new
                one, so a state that turns non-finite stays so: the end states tell for the
                states, the outputs' sum for the outputs. */
            bool nonFiniteAfter (__m256d outputs) const noexcept
            {
                return ! allFinite (_mm256_add_pd (_mm256_add_pd (outputs, s1), s2));
            }

            __m256d processWide (__m256d in) noexcept
            {
                const auto difference = _mm256_sub_pd (in, s2);
                const auto bp = _mm256_add_pd (_mm256_mul_pd (a1, s1), _mm256_mul_pd (a2, difference));
                const auto lp = _mm256_add_pd (_mm256_add_pd (s2, _mm256_mul_pd (a2, s1)), _mm256_mul_pd (a3, difference));
                const auto two = _mm256_set1_pd (2.0);
                s1 = _mm256_sub_pd (_mm256_mul_pd (two, bp), s1);
                s2 = _mm256_sub_pd (_mm256_mul_pd (two, lp), s2);
                auto out = _mm256_add_pd (_mm256_add_pd (_mm256_mul_pd (m0, in), _mm256_mul_pd (m1, bp)), _mm256_mul_pd (m2, lp));
                if (! allFinite (_mm256_add_pd (_mm256_add_pd (s1, s2), out))) [[unlikely]]
                {
                    s1 = zeroUnlessFinite (s1);
                    s2 = zeroUnlessFinite (s2);
                    out = zeroUnlessFinite (out);
                }

                return out;
            }

            void storeTo (std::array<SectionState, 2>& firstState, std::array<SectionState, 2>& secondState) const noexcept
            {
                alignas (32) double first[4], second[4];
                _mm256_store_pd (first, s1);
                _mm256_store_pd (second, s2);
                firstState[0] = { first[0], second[0] };
                firstState[1] = { first[1], second[1] };
                secondState[0] = { first[2], second[2] };
                secondState[1] = { first[3], second[3] };
            }

            __m256d a1 {}, a2 {}, a3 {}, m0 {}, m1 {}, m2 {}, s1 {}, s2 {};
        };

       #include "StereoSlot.inl"
    }
    FRAME_SIMD_END_AVX
   #endif
}

const Frame::Simd::Kernels<ChunkSlots>& chunkSlots() noexcept
{
    static constexpr Frame::Simd::Kernels<ChunkSlots> kernels {
        PlainBuild::runChunkSlots,
       #if FRAME_SIMD_X86
        Sse2Build::runChunkSlots,
       #else
        nullptr,
       #endif
       #if FRAME_SIMD_AVX
        AvxBuild::runChunkSlots,
       #else
        nullptr,
       #endif
        nullptr
    };

    return kernels;
}

} // namespace Bandwright::SlotKernels
