/*
 * Checks a stereo FIR line that runs two symmetric 1025-tap filters beside a dry tap delayed by
 * 512 samples, and the one-hot crossfade of weights. Tests feed signals through runThrough, which
 * keeps calling process because each call may take fewer samples than offered. Centre-tap kernels
 * turn the filters into plain gains, so a fade between designs can be read straight off the
 * output; random kernels exercise the full convolution. Positions count from prepare: edge changes
 * are picked up at checks 64 samples apart, which is what most expected indices rest on.
 */
#include "frame/dsp/LinearPhaseLine.h"
#include "frame/dsp/OneHotFade.h"
#include "Signals.h"

#include <juce_core/juce_core.h>

#include <limits>
#include <vector>

#include <gtest/gtest.h>

namespace
{
    using Line = Frame::LinearPhaseLine<2>;
    using Level = Frame::Simd::Level;
    // At this rate the fades have whole lengths: 10 ms are 480 samples and 5 ms are 240.
    constexpr double fs = 48000.0;

    std::vector<float> noise (size_t count, int seed, float level = 1.0f) { return TestSignals::randomNoise (count, seed, level); }

    /** Kernel 0 passes the centre sample times low / 1000, kernel 1 times high / 1000: a fade
        between two designs shows as a straight line between the two gains. */
    void centreGains (double, float low, float high, Line::Kernels& kernels) noexcept
    {
        for (auto& k : kernels)
            k.fill (0.0f);

        // Index 512 is the centre tap, the one tap without a mirror image, so its value is the
        // whole gain: an edge of 2000 gives 2.0.
        kernels[0][512] = low / 1000.0f;
        kernels[1][512] = high / 1000.0f;
    }

    /** Random coefficients, the same for the same edges. */
    void randomKernels (double, float low, float high, Line::Kernels& kernels) noexcept
    {
        // The seed depends on the edges alone, so two lines prepared alike get equal kernels: 3000
        // and 9000 give 30000, and moving the low edge to 3500 gives 33500.
        juce::Random random ((juce::int64) (low * 7.0f + high));
        for (auto& k : kernels)
            for (auto& c : k)
                c = (random.nextFloat() * 2.0f - 1.0f) / 64.0f;
    }

    /** Runs a whole signal through a line in blocks of blockSize; returns the filtered outputs
        of channel 0 (kernel 0 and 1) and the dry samples. */
    struct Result
    {
        // The filtered outputs come from channel 0 but dry comes from channel 1, so one run covers
        // both inputs.
        std::vector<float> first, second, dry;
        std::vector<int> runLengths;
    };

    Result runThrough (Line& line, const std::vector<float>& left, const std::vector<float>& right, int blockSize,
                       float low, float high)
    {
        Result result;
        Line::Run run;

        for (size_t start = 0; start < left.size(); start += (size_t) blockSize)
        {
            const auto count = (int) std::min<size_t> ((size_t) blockSize, left.size() - start);

            // process returns how many samples it took, and the inputs advance by that much. The
            // run is copied out before the next call reuses it.
            for (int done = 0; done < count;)
            {
                const float* inputs[2] { left.data() + start + (size_t) done, right.data() + start + (size_t) done };
                const auto length = line.process (inputs, 2, count - done, low, high, run);
                result.runLengths.push_back (length);

                for (int i = 0; i < length; ++i)
                {
                    result.first.push_back (run.filtered[0][0][(size_t) i]);
                    result.second.push_back (run.filtered[0][1][(size_t) i]);
                    result.dry.push_back (run.dry[1][(size_t) i]);
                }

                done += length;
            }
        }

        return result;
    }
}

TEST (LinearPhaseLine, EveryKernelBuildMatchesADoubleConvolution)
{
    // A history of 1025 + 64 samples and four random half kernels.
    const auto x = noise (1100, 3);
    std::array<std::vector<float>, 4> halves;
    for (size_t h = 0; h < halves.size(); ++h)
        halves[h] = noise (513, 10 + (int) h, 0.05f);

    const auto kernels = Frame::LinearPhase::convolveKernels();
    const auto best = Frame::Simd::bestLevel();

    for (const auto level : { Level::plain, Level::sse2, Level::avx, Level::avx2 })
    {
        // Builds above the best level reported for this machine are skipped, so a run covers just
        // the levels the processor offers.
        if (level > best)
            continue;

        const auto convolve = kernels.pick (level);

        // Counts 7 and 33 are not multiples of 4 or 8, so a vectorised loop also has to get its
        // leftover samples right.
        for (const auto numHalves : { 1, 2, 3, 4 })
            for (const auto count : { 1, 7, 33, 64 })
            {
                std::array<std::array<float, 64>, 4> out {};
                const float* in[4] { halves[0].data(), halves[1].data(), halves[2].data(), halves[3].data() };
                float* outputs[4] { out[0].data(), out[1].data(), out[2].data(), out[3].data() };
                // Sample 1024 is the first with 1024 older ones behind it. With a count of 64 the
                // reads span x[0] to x[1087], inside the 1100 samples.
                const auto* newest = x.data() + 1024;
                convolve (newest, count, in, numHalves, outputs);

                for (int h = 0; h < numHalves; ++h)
                    for (int i = 0; i < count; ++i)
                    {
                        double expected = 0.0;
                        // The half kernel is mirrored around tap 512: tap 1000 reads entry 24, the
                        // same as tap 24. Summing in double keeps the reference's own rounding far
                        // below the tolerance.
                        for (int k = 0; k < 1025; ++k)
                            expected += (double) halves[(size_t) h][(size_t) std::min (k, 1024 - k)] * (double) newest[i - k];

                        ASSERT_NEAR (out[(size_t) h][(size_t) i], expected, 2.0e-6)
                            << Frame::Simd::levelName (level) << " halves " << numHalves << " sample " << i;
                    }
            }
    }
}

TEST (LinearPhaseLine, TheDryTapIsTheGuardedInput512SamplesLateWhateverTheBlocks)
{
    auto left = noise (5000, 1, 40.0f), right = noise (5000, 2);
    // Zero times NaN is NaN, so even with one non-zero tap an unguarded NaN would spoil each
    // output whose window covers it. Guarded before the history, it shows up as a single zero at
    // output 700 + 512 = 1212.
    left[700] = std::numeric_limits<float>::quiet_NaN();
    right[900] = std::numeric_limits<float>::infinity();

    for (const auto blockSize : { 1, 37, 64, 512, 5000 })
    {
        Line line (centreGains);
        line.prepare (fs, 1000.0f, 1000.0f);
        const auto result = runThrough (line, left, right, blockSize, 1000.0f, 1000.0f);
        ASSERT_EQ (result.dry.size(), right.size());

        for (size_t i = 0; i < right.size(); ++i)
        {
            // The first 512 outputs are zero because the history is still silent after prepare.
            const auto expectedLeft = i >= 512 ? Frame::guardSample (left[i - 512], 32.0f) : 0.0f;
            const auto expectedRight = i >= 512 ? Frame::guardSample (right[i - 512], 32.0f) : 0.0f;
            ASSERT_EQ (result.dry[i], expectedRight) << blockSize << " at " << i;
            ASSERT_EQ (result.first[i], expectedLeft) << "the centre tap alone: " << blockSize << " at " << i;
        }

        for (const auto length : result.runLengths)
            EXPECT_LE (length, 64);
    }
}

TEST (LinearPhaseLine, RunsEndAtEveryCheckCountedFromThePreparation)
{
    Line line (centreGains);
    line.prepare (fs, 1000.0f, 1000.0f);
    const auto x = noise (300, 4);
    const auto result = runThrough (line, x, x, 100, 1000.0f, 1000.0f);
    // Checks fall at 64, 128, 192 and 256, and a run ends at a check or at the block's end. The
    // block from 100 to 200 therefore splits into 28 up to 128, 64 up to 192 and 8 more.
    EXPECT_EQ (result.runLengths, (std::vector<int> { 64, 36, 28, 64, 8, 56, 44 }));
}

TEST (LinearPhaseLine, AnEdgeMovedByMoreThanHalfAHertzFadesToTheNewDesignOver10Ms)
{
    const auto ones = [] (size_t n) { return std::vector<float> (n, 1.0f); };

    // A move of 0.4 Hz designs nothing.
    {
        Line line (centreGains);
        line.prepare (fs, 1000.0f, 2000.0f);
        const auto result = runThrough (line, ones (4096), ones (4096), 512, 1000.4f, 1999.6f);
        EXPECT_EQ (line.getDesignedLow(), 1000.0f);
        EXPECT_EQ (line.getDesignedHigh(), 2000.0f);
        EXPECT_EQ (result.first.back(), 1.0f);
    }

    // 10 Hz, first seen 36 samples after a check: the new design starts at the next check, its
    // first sample already moves, and the fade lasts 480 samples at 48 kHz.
    Line line (centreGains);
    line.prepare (fs, 1000.0f, 2000.0f);
    // 612 is 9 x 64 + 36, which leaves 28 samples to the check at 640. It also exceeds the 512
    // samples of delay, so the output has settled at 1.
    const auto before = runThrough (line, ones (612), ones (612), 612, 1000.0f, 2000.0f);
    EXPECT_EQ (before.first.back(), 1.0f);

    const auto after = runThrough (line, ones (1000), ones (1000), 1000, 1010.0f, 2000.0f);
    EXPECT_EQ (after.first[0], 1.0f) << "samples before the check keep the old design";
    EXPECT_EQ (after.first[27], 1.0f);
    EXPECT_NEAR (after.first[28], 1.0f + 0.01f / 480.0f, 1e-6f) << "the check 28 samples on redesigns";
    // Sample 28 is already step 1 of the fade, so offset 239 is step 240, the midpoint between 1.0
    // and 1.01, and offset 479 is step 480, the last.
    EXPECT_NEAR (after.first[28 + 239], 1.005f, 1e-5f);
    EXPECT_NEAR (after.first[28 + 479], 1.01f, 1e-6f);
    EXPECT_EQ (after.first[600], 1.01f);
    EXPECT_EQ (after.second[100], 2.0f) << "the unmoved edge's filter stays";

    // A further move during a fade waits for its end and the next check.
    Line waiting (centreGains);
    waiting.prepare (fs, 1000.0f, 2000.0f);
    // 576 is 9 x 64, so the next call starts right on a check and its 64 samples are the first 64
    // steps of the fade.
    runThrough (waiting, ones (576), ones (576), 64, 1000.0f, 2000.0f);
    runThrough (waiting, ones (64), ones (64), 64, 1010.0f, 2000.0f);
    ASSERT_TRUE (waiting.isFading());
    const auto moved = runThrough (waiting, ones (1024), ones (1024), 64, 1020.0f, 2000.0f);
    // Index 300 is step 64 + 301 = 365. The fade's last step is index 415, and the next check is
    // at 448, so the output rests at 1.01 in between.
    EXPECT_NEAR (moved.first[300], 1.0f + 0.01f * 365.0f / 480.0f, 1e-5f) << "still the first fade";
    EXPECT_EQ (moved.first[447], 1.01f) << "the first fade has ended";
    EXPECT_NEAR (moved.first[448], 1.01f + 0.01f / 480.0f, 1e-6f) << "the next check after the fade redesigns";
    EXPECT_EQ (moved.first[1023], 1.02f);
}

TEST (LinearPhaseLine, TheBestKernelAndThePlainOneAgreeThroughAFade)
{
    const auto left = noise (6000, 5), right = noise (6000, 6);
    Line plain (randomKernels), best (randomKernels);
    // Just this line is pinned to the plain build; the other keeps its default choice.
    plain.useKernel (Level::plain);

    for (auto* line : { &plain, &best })
        line->prepare (fs, 3000.0f, 9000.0f);

    // Both lines were prepared at 3000, so asking for 3500 makes them redesign and the comparison
    // covers the fade as well as the steady filters.
    const auto a = runThrough (plain, left, right, 300, 3500.0f, 9000.0f);
    const auto b = runThrough (best, left, right, 300, 3500.0f, 9000.0f);

    for (size_t i = 0; i < a.first.size(); ++i)
    {
        ASSERT_NEAR (a.first[i], b.first[i], 2.0e-6f) << i;
        ASSERT_NEAR (a.second[i], b.second[i], 2.0e-6f) << i;
    }
}

TEST (OneHotFade, CrossfadesLinearlyBetweenChoicesAndSelectsNoneOutsideTheRange)
{
    Frame::OneHotFade<3> fade;
    fade.prepare (fs, 0.005);
    fade.reset (0);
    Frame::OneHotFade<3>::Weights w {};

    // Moving from choice 0 to 2 takes 240 steps, halfway through which the weights are 0.5, 0 and
    // 0.5. The choice in between must stay silent.
    fade.select (2);
    for (int i = 0; i < 240; ++i)
    {
        fade.next (w);
        ASSERT_NEAR (w[0] + w[1] + w[2], 1.0f, 1e-6f) << i;
        ASSERT_EQ (w[1], 0.0f);
    }

    EXPECT_EQ (w, (Frame::OneHotFade<3>::Weights { 0.0f, 0.0f, 1.0f }));
    EXPECT_FALSE (fade.isFading());

    // Valid choices for three weights are 0 to 2, so 3 is already outside, and NaN must not reach
    // an integer conversion.
    for (const auto value : { -1.0f, 3.0f, std::numeric_limits<float>::quiet_NaN() })
        EXPECT_EQ (Frame::OneHotFade<3>::choiceOf (value), -1) << value;

    EXPECT_EQ (Frame::OneHotFade<3>::choiceOf (1.0f), 1);
    // Resetting to -1 takes effect without a fade: the very next weights are all zero.
    fade.reset (Frame::OneHotFade<3>::choiceOf (7.0f));
    fade.next (w);
    EXPECT_EQ (w, (Frame::OneHotFade<3>::Weights {}));
}

TEST (LinearPhaseLine, FiltersLeftIdleKeepTheHistoryAndResumeAtOnce)
{
    const auto x = noise (3000, 7);
    Line always (randomKernels), idle (randomKernels);
    always.prepare (fs, 2000.0f, 6000.0f);
    idle.prepare (fs, 2000.0f, 6000.0f);
    Line::Run a, b;

    for (int done = 0; done < 3000;)
    {
        const float* inputs[2] { x.data() + done, x.data() + done };
        // None of the filters, then the second alone, then both; a redesign fades meanwhile.
        const auto mask = done < 1000 ? 0u : done < 2000 ? 2u : Line::allKernels;
        // Runs end at multiples of 64, so the move is first seen at 512 and its 480-sample fade
        // ends at 992. The mask changes only at 1024, so the idle line must advance the fade while
        // computing no filter.
        const auto high = done < 500 ? 6000.0f : 7000.0f;
        const auto length = always.process (inputs, 2, 3000 - done, 2000.0f, high, a);
        ASSERT_EQ (idle.process (inputs, 2, 3000 - done, 2000.0f, high, b, mask), length);

        for (int i = 0; i < length; ++i)
        {
            ASSERT_EQ (a.dry[0][(size_t) i], b.dry[0][(size_t) i]);
            // Bit k of the mask asks for kernel k, and a kernel's output is compared only while
            // its bit is set. The dry tap has to match under every mask.
            if (mask != 0u)
                ASSERT_NEAR (a.filtered[1][1][(size_t) i], b.filtered[1][1][(size_t) i], 1e-6f) << done + i;
            if (mask == Line::allKernels)
                ASSERT_NEAR (a.filtered[0][0][(size_t) i], b.filtered[0][0][(size_t) i], 1e-6f) << done + i;
        }

        done += length;
    }
}
