#include "SlotKernels.h"

namespace Bandwright::SlotKernels
{

namespace
{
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
    }

   #if FRAME_SIMD_X86
    namespace Sse2Build
    {
        /** The detector and the single cascade section of both lanes, as two pairs. */
        struct Front
        {
            explicit Front (const EqBandState& s) noexcept
                : detector (s.detector), section (s.cascade.sections[0]),
                  detectorS1 (_mm_set_pd (s.detectorInState[1].s1, s.detectorInState[0].s1)),
                  detectorS2 (_mm_set_pd (s.detectorInState[1].s2, s.detectorInState[0].s2)),
                  cascadeS1 (_mm_set_pd (s.cascadeState[1][0].s1, s.cascadeState[0][0].s1)),
                  cascadeS2 (_mm_set_pd (s.cascadeState[1][0].s2, s.cascadeState[0][0].s2))
            {
            }

            void process (__m128d dry, __m128d x, __m128d& d, __m128d& y) noexcept
            {
                d = Frame::processSectionPair (detectorS1, detectorS2, dry, detector);
                y = Frame::processSectionPair (cascadeS1, cascadeS2, x, section);
            }

            void storeTo (EqBandState& s) const noexcept
            {
                const auto high = [] (__m128d v) { return _mm_cvtsd_f64 (_mm_unpackhi_pd (v, v)); };
                s.detectorInState[0] = { _mm_cvtsd_f64 (detectorS1), _mm_cvtsd_f64 (detectorS2) };
                s.detectorInState[1] = { high (detectorS1), high (detectorS2) };
                s.cascadeState[0][0] = { _mm_cvtsd_f64 (cascadeS1), _mm_cvtsd_f64 (cascadeS2) };
                s.cascadeState[1][0] = { high (cascadeS1), high (cascadeS2) };
            }

            FilterSection detector, section;
            __m128d detectorS1, detectorS2, cascadeS1, cascadeS2;
        };

       #include "StereoSlot.inl"
    }
   #endif

   #if FRAME_SIMD_AVX
    FRAME_SIMD_BEGIN_AVX
    namespace AvxBuild
    {
        /** A detector coefficient in the two low lanes, a cascade one in the two high lanes. */
        __m256d both (double detector, double cascade) noexcept { return _mm256_set_pd (cascade, cascade, detector, detector); }

        /** Each lane as it is when finite, else 0. */
        __m256d zeroUnlessFinite (__m256d v) noexcept
        {
            return _mm256_and_pd (v, _mm256_cmp_pd (_mm256_sub_pd (v, v), _mm256_setzero_pd(), _CMP_EQ_OQ));
        }

        /** The detector and the single cascade section of both lanes as one four-lane section:
            detector left, detector right, cascade left, cascade right, each with its own
            coefficients, each lane computing what processSectionPair computes for it. */
        struct Front
        {
            explicit Front (const EqBandState& s) noexcept
            {
                const auto& d = s.detector;
                const auto& c = s.cascade.sections[0];
                a1 = both (d.a1, c.a1);
                a2 = both (d.a2, c.a2);
                a3 = both (d.a3, c.a3);
                m0 = both (d.m0, c.m0);
                m1 = both (d.m1, c.m1);
                m2 = both (d.m2, c.m2);
                s1 = _mm256_set_pd (s.cascadeState[1][0].s1, s.cascadeState[0][0].s1, s.detectorInState[1].s1, s.detectorInState[0].s1);
                s2 = _mm256_set_pd (s.cascadeState[1][0].s2, s.cascadeState[0][0].s2, s.detectorInState[1].s2, s.detectorInState[0].s2);
            }

            void process (__m128d dry, __m128d x, __m128d& d, __m128d& y) noexcept
            {
                const auto in = _mm256_insertf128_pd (_mm256_castpd128_pd256 (dry), x, 1);
                const auto difference = _mm256_sub_pd (in, s2);
                const auto bp = _mm256_add_pd (_mm256_mul_pd (a1, s1), _mm256_mul_pd (a2, difference));
                const auto lp = _mm256_add_pd (_mm256_add_pd (s2, _mm256_mul_pd (a2, s1)), _mm256_mul_pd (a3, difference));
                const auto two = _mm256_set1_pd (2.0);
                s1 = _mm256_sub_pd (_mm256_mul_pd (two, bp), s1);
                s2 = _mm256_sub_pd (_mm256_mul_pd (two, lp), s2);
                auto out = _mm256_add_pd (_mm256_add_pd (_mm256_mul_pd (m0, in), _mm256_mul_pd (m1, bp)), _mm256_mul_pd (m2, lp));
                const auto check = _mm256_add_pd (_mm256_add_pd (s1, s2), out);

                if (_mm256_movemask_pd (_mm256_cmp_pd (_mm256_sub_pd (check, check), _mm256_setzero_pd(), _CMP_EQ_OQ)) != 15) [[unlikely]]
                {
                    s1 = zeroUnlessFinite (s1);
                    s2 = zeroUnlessFinite (s2);
                    out = zeroUnlessFinite (out);
                }

                d = _mm256_castpd256_pd128 (out);
                y = _mm256_extractf128_pd (out, 1);
            }

            void storeTo (EqBandState& s) const noexcept
            {
                alignas (32) double first[4], second[4];
                _mm256_store_pd (first, s1);
                _mm256_store_pd (second, s2);
                s.detectorInState[0] = { first[0], second[0] };
                s.detectorInState[1] = { first[1], second[1] };
                s.cascadeState[0][0] = { first[2], second[2] };
                s.cascadeState[1][0] = { first[3], second[3] };
            }

            __m256d a1, a2, a3, m0, m1, m2, s1, s2;
        };

       #include "StereoSlot.inl"
    }
    FRAME_SIMD_END_AVX
   #endif
}

const Frame::Simd::Kernels<StereoSlot>& stereoSlots() noexcept
{
    static constexpr Frame::Simd::Kernels<StereoSlot> kernels {
        PlainBuild::runStereoSlot,
       #if FRAME_SIMD_X86
        Sse2Build::runStereoSlot,
       #else
        nullptr,
       #endif
       #if FRAME_SIMD_AVX
        AvxBuild::runStereoSlot,
       #else
        nullptr,
       #endif
        nullptr
    };

    return kernels;
}

} // namespace Bandwright::SlotKernels
