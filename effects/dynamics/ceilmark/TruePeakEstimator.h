#pragma once

#include <array>
#include <cstddef>

#if defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64)
 #include <xmmintrin.h>
 #define CEILMARK_SSE 1
#else
 #define CEILMARK_SSE 0
#endif

namespace Ceilmark
{

/** Windowed-sinc polyphase coefficients: phase p, tap n interpolates the signal at
    (n - Centre) + p / Phases samples back from the newest sample, each phase summing to 1. */
template <int Phases, int Taps>
struct PolyphaseTable
{
    static constexpr int centre = Taps / 2;

    /** coefficient[p][n]; window (d) shapes the sinc over |d| <= centre. */
    template <typename Window>
    static PolyphaseTable build (Window window);

    std::array<std::array<float, Taps>, Phases> coefficient {};
};

/** The 8x table of the first stage: 129 taps under a Tukey window flat over |d| <= 16. */
PolyphaseTable<8, 129> makeEightTimesTable();

/** The 16x table of the second stage: 65 taps under a Blackman window. */
PolyphaseTable<16, 65> makeSixteenTimesTable();

/** Estimates the true peak of a linked pair by evaluating every phase of a polyphase
    interpolator per input sample. Each channel's history is written twice so every
    convolution reads one contiguous run, and the taps are stored tap-major so all phases
    accumulate side by side. The estimate describes the sample Taps / 2 samples back. */
template <int Phases, int Taps>
class TruePeakEstimator
{
public:
    static constexpr int latency = Taps / 2;

    explicit TruePeakEstimator (const PolyphaseTable<Phases, Taps>& table) noexcept
    {
        // The oldest tap (n = Taps - 1) lies beyond the window for every phase; it is dropped.
        for (int k = 0; k < usedTaps; ++k)
            for (int p = 0; p < Phases; ++p)
                tapMajor[(size_t) k][(size_t) p] = table.coefficient[(size_t) p][(size_t) (usedTaps - 1 - k)];
        reset();
    }

    /** Clears both channel histories. */
    void reset() noexcept
    {
        for (auto& h : history)
            h.fill (0.0f);
        position = 0;
    }

    /** Enters one sample per channel and returns the largest interpolated magnitude. */
    float process (float left, float right) noexcept
    {
        history[0][(size_t) position] = history[0][(size_t) (position + usedTaps)] = left;
        history[1][(size_t) position] = history[1][(size_t) (position + usedTaps)] = right;
        position = position + 1 == usedTaps ? 0 : position + 1;

        // history[c][position .. position + usedTaps - 1] now runs from oldest to newest.
        const float* l = history[0].data() + position;
        const float* r = history[1].data() + position;

       #if CEILMARK_SSE
        static_assert (Phases % 4 == 0);
        constexpr int groups = Phases / 4;
        __m128 accL[groups], accR[groups];

        for (int g = 0; g < groups; ++g)
            accL[g] = accR[g] = _mm_setzero_ps();

        // With few phases, even and odd taps accumulate separately so the additions do not wait
        // on each other; with many, the phases alone keep enough additions in flight.
        constexpr int split = groups <= 2 ? 2 : 1;
        __m128 oddL[groups], oddR[groups];

        for (int g = 0; g < groups; ++g)
            oddL[g] = oddR[g] = _mm_setzero_ps();

        static_assert (usedTaps % 2 == 0);

        for (int k = 0; k < usedTaps; k += split)
        {
            const auto* c = tapMajor[(size_t) k].data();
            const auto xl = _mm_set1_ps (l[k]), xr = _mm_set1_ps (r[k]);

            for (int g = 0; g < groups; ++g)
            {
                const auto cg = _mm_load_ps (c + 4 * g);
                accL[g] = _mm_add_ps (accL[g], _mm_mul_ps (cg, xl));
                accR[g] = _mm_add_ps (accR[g], _mm_mul_ps (cg, xr));
            }

            if constexpr (split == 2)
            {
                const auto* d = tapMajor[(size_t) k + 1].data();
                const auto yl = _mm_set1_ps (l[k + 1]), yr = _mm_set1_ps (r[k + 1]);

                for (int g = 0; g < groups; ++g)
                {
                    const auto dg = _mm_load_ps (d + 4 * g);
                    oddL[g] = _mm_add_ps (oddL[g], _mm_mul_ps (dg, yl));
                    oddR[g] = _mm_add_ps (oddR[g], _mm_mul_ps (dg, yr));
                }
            }
        }

        for (int g = 0; g < groups; ++g)
        {
            accL[g] = _mm_add_ps (accL[g], oddL[g]);
            accR[g] = _mm_add_ps (accR[g], oddR[g]);
        }

        const auto signBits = _mm_set1_ps (-0.0f);
        auto largest = _mm_setzero_ps();

        for (int g = 0; g < groups; ++g)
            largest = _mm_max_ps (largest, _mm_max_ps (_mm_andnot_ps (signBits, accL[g]), _mm_andnot_ps (signBits, accR[g])));

        largest = _mm_max_ps (largest, _mm_movehl_ps (largest, largest));
        largest = _mm_max_ss (largest, _mm_shuffle_ps (largest, largest, 1));
        const float peak = _mm_cvtss_f32 (largest);
       #else
        std::array<float, Phases> accL {}, accR {};

        for (int k = 0; k < usedTaps; ++k)
        {
            const auto& c = tapMajor[(size_t) k];
            const auto xl = l[k], xr = r[k];

            for (int p = 0; p < Phases; ++p)
            {
                accL[(size_t) p] += c[(size_t) p] * xl;
                accR[(size_t) p] += c[(size_t) p] * xr;
            }
        }

        float peak = 0.0f;

        for (int p = 0; p < Phases; ++p)
        {
            const auto a = accL[(size_t) p] < 0.0f ? -accL[(size_t) p] : accL[(size_t) p];
            const auto b = accR[(size_t) p] < 0.0f ? -accR[(size_t) p] : accR[(size_t) p];
            peak = peak > a ? peak : a;
            peak = peak > b ? peak : b;
        }
       #endif

        return peak;
    }

private:
    static constexpr int usedTaps = Taps - 1;

    alignas (32) std::array<std::array<float, Phases>, usedTaps> tapMajor {};
    alignas (32) std::array<std::array<float, 2 * usedTaps>, 2> history {};
    int position = 0;
};

} // namespace Ceilmark
