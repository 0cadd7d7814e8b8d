/*
 * Estimates the peaks between the samples of a stereo signal: windowed-sinc filters interpolate 8
 * or 16 phases per sample, and each output is the largest magnitude over both channels and the
 * phases. The make functions build the coefficient tables, the constructor turns one into rows for
 * a vector kernel and picks that kernel, and processBlock appends input to a history and runs the
 * kernel over it. The history carries over between calls, so blocks must arrive in signal order,
 * with reset() before unrelated audio. A caller's threshold lets quiet passes skip the filtering.
 */
#include "TruePeakEstimator.h"

#include "frame/dsp/Constants.h"
#include "frame/dsp/Simd.h"
#include "frame/dsp/SimdOps.h"

#include <algorithm>
#include <cmath>

namespace Ceilmark
{

namespace
{
    using Frame::pi;
}

// Builds one row of taps per phase from a sinc shaped by the given window, which is called with
// the distance d in samples from the sinc's middle. The arithmetic is in double; only the
// normalised result is stored as float.
template <int Phases, int Taps>
template <typename Window>
PolyphaseTable<Phases, Taps> PolyphaseTable<Phases, Taps>::build (Window window)
{
    PolyphaseTable table;

    for (int p = 0; p < Phases; ++p)
    {
        std::array<double, Taps> values {};

        for (int n = 0; n < Taps; ++n)
        {
            // Tap n weights the sample n back, so phase p yields the signal centre - p / Phases
            // samples back. Phase 4 of 8 lies halfway between the sample centre back and the next
            // newer one.
            const auto d = (double) (n - centre) + (double) p / Phases;

            // The fraction of a phase can push the last tap beyond the window's edge, where the
            // window formulas no longer apply. With a centre of 64, n = 128 and p = 1 of 8 give d
            // = 64.125, so that tap stays 0.
            if (d > centre)
                continue;

            // At d = 0 the quotient would be 0 / 0; its limit is 1.
            const auto sinc = d == 0.0 ? 1.0 : std::sin (pi * d) / (pi * d);
            values[(size_t) n] = sinc * window (d);
        }

        // Dividing by the row's own sum gives each phase a gain of 1 for a constant signal, up to
        // rounding. Without it the phases would differ slightly in level and a steady input would
        // show false peaks.
        float sum = 0.0f;
        for (auto v : values)
            sum += (float) v;

        for (int n = 0; n < Taps; ++n)
            table.coefficient[(size_t) p][(size_t) n] = (float) values[(size_t) n] / sum;
    }

    return table;
}

// The window is flat at 1 up to 16 samples from the middle and then falls along a raised cosine to
// 0 at 64. For d = 40, t = (0.625 - 0.25) / 0.75 = 0.5, which gives a weight of 0.5.
PolyphaseTable<8, 129> makeEightTimesTable()
{
    return PolyphaseTable<8, 129>::build ([] (double d)
    {
        const auto t = std::max (0.0, (std::abs (d) / 64.0 - 0.25) / 0.75);
        return (1.0 + std::cos (pi * t)) / 2.0;
    });
}

// A Blackman window over 32 samples to each side: 1 in the middle, 0.42 - 0.08 = 0.34 at d = 16,
// and 0.42 - 0.5 + 0.08 = 0 at d = 32.
PolyphaseTable<16, 65> makeSixteenTimesTable()
{
    return PolyphaseTable<16, 65>::build ([] (double d)
    {
        return 0.42 + 0.5 * std::cos (pi * d / 32.0) + 0.08 * std::cos (2.0 * pi * d / 32.0);
    });
}

namespace
{
    /** The estimate kernel, written once and compiled once per register width so that only the
        AVX copies are compiled for AVX. A pass takes up to four phases at a time for three
        registers of neighbouring samples (twelve sums in flight), or one register at the end;
        each sum runs over the taps oldest first, so every sample is computed alike wherever it
        falls in a pass. */
   #define CEILMARK_ESTIMATE_KERNEL(Ops)                                                                     \
    template <int UsedTaps, int PhaseCount, int Groups>                                                      \
    inline void phasePeaks##Ops (const float* rows, const float* window, float* peaks) noexcept              \
    {                                                                                                        \
        using V = Ops::Vector;                                                                               \
        constexpr int w = Ops::width;                                                                        \
        V sums[PhaseCount][Groups];                                                                          \
                                                                                                             \
        for (int p = 0; p < PhaseCount; ++p)                                                                 \
            for (int g = 0; g < Groups; ++g)                                                                 \
                sums[p][g] = Ops::zero();                                                                    \
                                                                                                             \
        for (int k = 0; k < UsedTaps; ++k)                                                                   \
        {                                                                                                    \
            V x[Groups];                                                                                     \
            for (int g = 0; g < Groups; ++g)                                                                 \
                x[g] = Ops::load (window + k + g * w);                                                       \
                                                                                                             \
            for (int p = 0; p < PhaseCount; ++p)                                                             \
            {                                                                                                \
                const auto c = Ops::broadcast (rows + p * UsedTaps + k);                                     \
                for (int g = 0; g < Groups; ++g)                                                             \
                    sums[p][g] = Ops::multiplyAdd (c, x[g], sums[p][g]);                                     \
            }                                                                                                \
        }                                                                                                    \
                                                                                                             \
        for (int g = 0; g < Groups; ++g)                                                                     \
        {                                                                                                    \
            auto largest = Ops::load (peaks + g * w);                                                        \
            for (int p = 0; p < PhaseCount; ++p)                                                             \
                largest = Ops::max (Ops::abs (sums[p][g]), largest);                                         \
            Ops::store (peaks + g * w, largest);                                                             \
        }                                                                                                    \
    }                                                                                                        \
                                                                                                             \
    template <int Phases, int UsedTaps, int First>                                                           \
    inline void phaseChunks##Ops (const float* coefficients, const float* window, float* peaks, int padded) noexcept \
    {                                                                                                        \
        if constexpr (First < Phases)                                                                        \
        {                                                                                                    \
            constexpr int count = Phases - First < 4 ? Phases - First : 4;                                   \
            constexpr int w = Ops::width;                                                                    \
            const auto* rows = coefficients + (First - 1) * UsedTaps;                                        \
            int i = 0;                                                                                       \
                                                                                                             \
            for (; i + 3 * w <= padded; i += 3 * w)                                                          \
                phasePeaks##Ops<UsedTaps, count, 3> (rows, window + i, peaks + i);                           \
                                                                                                             \
            for (; i < padded; i += w)                                                                       \
                phasePeaks##Ops<UsedTaps, count, 1> (rows, window + i, peaks + i);                           \
                                                                                                             \
            phaseChunks##Ops<Phases, UsedTaps, First + count> (coefficients, window, peaks, padded);         \
        }                                                                                                    \
    }                                                                                                        \
                                                                                                             \
    /** peaks[i] = the largest of peaks[i] and every phase's magnitude but phase 0's, for count rounded  \
        up to whole registers. */                                                                            \
    template <int Phases, int UsedTaps>                                                                      \
    void estimate##Ops (const float* coefficients, const float* window, float* peaks, int count) noexcept    \
    {                                                                                                        \
        const auto padded = (count + Ops::width - 1) / Ops::width * Ops::width;                              \
        phaseChunks##Ops<Phases, UsedTaps, 1> (coefficients, window, peaks, padded);                         \
    }

    using Frame::SimdOps::Plain;
    // Eight phases run as 1 to 4 and then 5 to 7; sixteen run as three groups of four and then 13
    // to 15. The count is rounded up to whole registers, so a kernel reads the window and writes
    // peaks beyond count: with eight floats per register, 20 samples are handled as 24, in one
    // pass of three registers. Both buffers need room for that.
    CEILMARK_ESTIMATE_KERNEL (Plain)

   #if FRAME_SIMD_X86
    using Frame::SimdOps::Sse2;
    CEILMARK_ESTIMATE_KERNEL (Sse2)
   #endif

   #if FRAME_SIMD_AVX
    using Frame::SimdOps::Avx;
    using Frame::SimdOps::Avx2;

    FRAME_SIMD_BEGIN_AVX
    CEILMARK_ESTIMATE_KERNEL (Avx)
    FRAME_SIMD_END_AVX

    FRAME_SIMD_BEGIN_AVX2
    CEILMARK_ESTIMATE_KERNEL (Avx2)
    FRAME_SIMD_END_AVX
   #endif

   #undef CEILMARK_ESTIMATE_KERNEL

    template <int Phases, int UsedTaps>
    Frame::Simd::Kernels<void (*) (const float*, const float*, float*, int) noexcept> estimateKernels() noexcept
    {
        // The plain kernel is entered in every build, so the constructor's pick() has at least
        // that one; the others are added only where the build supports their instruction set.
        Frame::Simd::Kernels<void (*) (const float*, const float*, float*, int) noexcept> kernels;
        kernels.plain = estimatePlain<Phases, UsedTaps>;
       #if FRAME_SIMD_X86
        kernels.sse2 = estimateSse2<Phases, UsedTaps>;
       #endif
       #if FRAME_SIMD_AVX
        kernels.avx = estimateAvx<Phases, UsedTaps>;
        kernels.avx2 = estimateAvx2<Phases, UsedTaps>;
       #endif
        return kernels;
    }
}

// Stores the table's rows in reverse tap order, so that a kernel can walk coefficients and window
// upwards together, and derives the gain bound that processBlock uses for its quiet test.
template <int Phases, int Taps>
TruePeakEstimator<Phases, Taps>::TruePeakEstimator (const PolyphaseTable<Phases, Taps>& table) noexcept
{
    // Row p - 1 holds phase p, oldest tap first: k multiplies the sample usedTaps - 1 - k back.
    double widest = 1.0;

    // Phase 0 gets no row because processBlock reads it straight from the window. It passes a
    // sample on unchanged, which is why widest starts at 1.
    for (int p = 1; p < Phases; ++p)
    {
        double sum = 0.0;

        for (int k = 0; k < usedTaps; ++k)
        {
            const auto c = table.coefficient[(size_t) p][(size_t) (usedTaps - 1 - k)];
            coefficients[(size_t) ((p - 1) * usedTaps + k)] = c;
            // A filter's output cannot exceed the sum of its absolute coefficients times the
            // largest input magnitude, so the widest sum bounds every phase.
            sum += std::abs ((double) c);
        }

        widest = std::max (widest, sum);
    }

    // The sums' rounding can carry an estimate a few ulp past the exact bound.
    windowGain = (float) (widest * 1.001);
    // Picked once here, so processBlock only calls through the pointer.
    kernel = estimateKernels<Phases, usedTaps>().pick();
    reset();
}

template <int Phases, int Taps>
void TruePeakEstimator<Phases, Taps>::reset() noexcept
{
    for (auto& h : history)
        h.fill (0.0f);

    // Windows start kept samples before end, so end must never be smaller than kept. After a reset
    // the first windows therefore reach back into zeros.
    end = kept;
}

template <int Phases, int Taps>
void TruePeakEstimator<Phases, Taps>::processBlock (const float* left, const float* right, float* peaks, int count,
                                                    float ignoreAtOrBelow) noexcept
{
    // Long blocks are split into passes of at most maxBlock samples; a count of 0 changes nothing.
    while (count > 0)
    {
        const auto n = count < maxBlock ? count : maxBlock;

        // New samples are appended until a pass no longer fits. Only then do the last kept samples
        // move to the front, so most of the history need not be shifted on each pass.
        if (end + n > historyLength)
        {
            for (auto& h : history)
                std::copy (h.begin() + (end - kept), h.begin() + end, h.begin());

            end = kept;
        }

        std::copy_n (left, n, history[0].data() + end);
        std::copy_n (right, n, history[1].data() + end);

        // The window of the pass's sample i runs from window[i] to window[i + usedTaps - 1].
        const auto* windowLeft = history[0].data() + end - kept;
        const auto* windowRight = history[1].data() + end - kept;
        // Covers the kept older samples as well as the n new ones, since the windows reach back
        // into them and a loud sample there can still raise an estimate. With a windowGain of 2
        // and a threshold of 1, a largest magnitude of 0.4 gives 0.8 and the pass is skipped. A
        // threshold of 0 or less turns the test off.
        const auto quiet = ignoreAtOrBelow > 0.0f
                        && std::max (Frame::largestMagnitude (windowLeft, kept + n), Frame::largestMagnitude (windowRight, kept + n)) * windowGain
                               <= ignoreAtOrBelow;

        if (quiet)
        {
            // The 0 stands for "not above the threshold" and is not an estimate; a caller that
            // needs the real level of quiet material has to pass 0 as ignoreAtOrBelow.
            std::fill_n (peaks, n, 0.0f);
        }
        else
        {
            // Phase 0 is the sample latency samples back itself.
            const auto back = usedTaps - 1 - latency;

            // These magnitudes are also the starting values of the kernels, which only ever raise
            // what they find in passPeaks.
            for (int i = 0; i < n; ++i)
                passPeaks[(size_t) i] = std::max (std::abs (windowLeft[i + back]), std::abs (windowRight[i + back]));

            // Both channels run over the same passPeaks, so the second call continues from the
            // first one's maxima and the result is linked across the channels.
            kernel (coefficients.data(), windowLeft, passPeaks.data(), n);
            kernel (coefficients.data(), windowRight, passPeaks.data(), n);
            // The kernels write whole registers and may go past n, so they work on passPeaks and
            // only n values reach the caller's buffer. The surplus values come from history beyond
            // the new samples and are dropped here.
            std::copy_n (passPeaks.data(), n, peaks);
        }

        // Advances after a quiet pass too: its samples are already in the history, and the next
        // windows reach back to them.
        end += n;
        left += n;
        right += n;
        peaks += n;
        count -= n;
    }
}

// The member definitions are in this source file, so other files can link only against the sizes
// instantiated here. They match the two make functions; a further size needs a line here and a
// table of its own.
template class TruePeakEstimator<8, 129>;
template class TruePeakEstimator<16, 65>;

} // namespace Ceilmark
