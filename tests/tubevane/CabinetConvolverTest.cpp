#include "IrFixtures.h"

#include "effects/reamp/tubevane/CabinetConvolver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

using namespace Tubevane;
using namespace TubevaneTest;

namespace
{
/** A response from explicit taps at 48 kHz, decoded as a loaded file would be. */
std::shared_ptr<const TV::IR> irOf (const std::vector<float>& left, const std::vector<float>& right)
{
    return makeIr (2, 48000.0, (int) left.size(), [&] (int c, int i) { return c == 0 ? left[(size_t) i] : right[(size_t) i]; });
}

struct Output
{
    std::vector<float> left, right;
};

Output run (CabinetConvolver& convolver, const std::vector<float>& left, const std::vector<float>& right)
{
    Output out { std::vector<float> (left.size()), std::vector<float> (left.size()) };

    for (size_t i = 0; i < left.size(); ++i)
        convolver.processSample (left[i], right[i], out.left[i], out.right[i]);

    return out;
}

/** The full linear convolution of x with h, in double, for the first n outputs; x is mostly
    zero, so only its non-zero samples are spread. */
std::vector<double> directConvolution (const std::vector<float>& x, const std::vector<float>& h, size_t n)
{
    std::vector<double> y (n);

    for (size_t i = 0; i < x.size() && i < n; ++i)
    {
        if (x[i] == 0.0f)
            continue;

        for (size_t k = 0; k < h.size() && i + k < n; ++k)
            y[i + k] += (double) x[i] * h[k];
    }

    return y;
}
} // namespace

TEST (TubevaneCabinetConvolver, ASingleUnitTapPassesTheInputFromTheFirstSample)
{
    const auto ir = irOf ({ 1.0f }, { 1.0f });
    CabinetConvolver convolver (*ir, 48000.0);
    EXPECT_EQ (convolver.getLength(), 1);
    EXPECT_EQ (convolver.getNumPartitions(), 0);

    std::vector<float> left (300), right (300);
    std::mt19937 random (5);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);

    for (size_t i = 0; i < left.size(); ++i)
    {
        left[i] = noise (random);
        right[i] = noise (random);
    }

    const auto out = run (convolver, left, right);
    EXPECT_EQ (out.left, left);
    EXPECT_EQ (out.right, right);
}

TEST (TubevaneCabinetConvolver, Tap64IsHeardExactly64SamplesLate)
{
    for (const auto taps : { 64, 65, 128, 129, 200 })
    {
        std::vector<float> h ((size_t) taps, 0.0f);
        h.back() = 1.0f;
        const auto ir = irOf (h, h);
        CabinetConvolver convolver (*ir, 48000.0);
        EXPECT_EQ (convolver.getNumPartitions(), (taps - 1) / 64) << taps;

        for (const auto offset : { 0, 13, 63 })
        {
            convolver.reset();
            std::vector<float> x (400, 0.0f);
            x[(size_t) offset] = 1.0f;
            const auto out = run (convolver, x, x);

            for (size_t i = 0; i < x.size(); ++i)
            {
                const auto expected = (int) i == offset + taps - 1 ? 1.0f : 0.0f;
                ASSERT_NEAR (out.left[i], expected, 1.0e-6f) << taps << " taps, impulse at " << offset << ", sample " << i;
                ASSERT_NEAR (out.right[i], expected, 1.0e-6f);
            }
        }
    }
}

TEST (TubevaneCabinetConvolver, LongRandomResponsesEqualDirectConvolution)
{
    struct Case
    {
        double irRate;
        int frames;
    };

    // Two seconds at the host rate (1499 partitions), and a response that is resampled first.
    for (const auto& c : { Case { 48000.0, 96000 }, Case { 44100.0, 30000 } })
    {
        std::mt19937 random (11);
        std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
        std::vector<float> hl ((size_t) c.frames), hr ((size_t) c.frames);

        for (int i = 0; i < c.frames; ++i)
        {
            const auto decay = (float) std::exp (-3.0 * i / c.frames);
            hl[(size_t) i] = noise (random) * decay;
            hr[(size_t) i] = noise (random) * decay;
        }

        const auto ir = makeIr (2, c.irRate, c.frames, [&] (int ch, int i) { return ch == 0 ? hl[(size_t) i] : hr[(size_t) i]; });
        ASSERT_NE (ir, nullptr);
        const auto taps = TV::resampleIr (*ir, 48000.0);
        CabinetConvolver convolver (*ir, 48000.0);
        ASSERT_TRUE (convolver.isComplete());
        EXPECT_EQ (convolver.getLength(), (int) taps[0].size());

        // A burst of noise, then scattered impulses: every partition meets every slice.
        const auto n = taps[0].size() + 3000;
        std::vector<float> xl (n), xr (n);

        for (size_t i = 0; i < 200; ++i)
        {
            xl[i] = noise (random);
            xr[i] = noise (random);
        }

        for (int k = 0; k < 12; ++k)
        {
            const auto at = (size_t) std::uniform_int_distribution<int> (200, (int) n - 1) (random);
            xl[at] = noise (random);
            xr[at] = noise (random);
        }

        const auto out = run (convolver, xl, xr);
        const auto expectedLeft = directConvolution (xl, taps[0], n);
        const auto expectedRight = directConvolution (xr, taps[1], n);
        double worst = 0.0, energy = 0.0;

        for (size_t i = 0; i < n; ++i)
        {
            worst = std::max ({ worst, std::abs (out.left[i] - expectedLeft[i]), std::abs (out.right[i] - expectedRight[i]) });
            energy += expectedLeft[i] * expectedLeft[i];
        }

        const auto rmsLevel = std::sqrt (energy / (double) n);
        std::printf ("[ figures ] %.0f Hz response of %d frames: %d partitions, worst error %.2e at rms %.3f\n", c.irRate, c.frames,
                     convolver.getNumPartitions(), worst, rmsLevel);
        EXPECT_LT (worst, 1.0e-5 * rmsLevel) << c.irRate;
    }
}

TEST (TubevaneCabinetConvolver, NothingLeaksPastAReset)
{
    std::vector<float> h (500);
    std::mt19937 random (2);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);

    for (auto& v : h)
        v = noise (random);

    const auto ir = irOf (h, h);
    CabinetConvolver convolver (*ir, 48000.0);

    // Loud noise up to an odd position inside a block, then a reset and one impulse.
    std::vector<float> loud (1000);

    for (auto& v : loud)
        v = noise (random);

    run (convolver, loud, loud);
    convolver.reset();

    std::vector<float> impulse (700, 0.0f);
    impulse[0] = 1.0f;
    const auto out = run (convolver, impulse, impulse);

    for (size_t i = 0; i < impulse.size(); ++i)
        ASSERT_NEAR (out.left[i], i < h.size() ? h[i] : 0.0f, 2.0e-6f) << i;
}

TEST (TubevaneCabinetConvolver, NormGainUndoesThePeakOfAnyResponseAboveTheSmallestNormalFloat)
{
    struct Case
    {
        float peak;
        float gain;
    };

    const auto smallest = std::numeric_limits<float>::min();

    for (const auto& c : { Case { 0.5f, 2.0f }, Case { 0.0f, 1.0f }, Case { 1.0f, 1.0f }, Case { 4.0f, 0.25f }, Case { 0.01f, 100.0f },
                           Case { 1.0e-11f, 1.0e11f }, Case { 4.0f * smallest, 0.25f / smallest }, Case { smallest, 1.0f } })
    {
        const auto ir = irOf ({ 0.0f, -c.peak, 0.1f * c.peak }, { 0.0f, 0.0f, 0.0f });
        ASSERT_NE (ir, nullptr);
        EXPECT_FLOAT_EQ (CabinetConvolver (*ir, 48000.0).normGain, c.gain) << c.peak;
        EXPECT_TRUE (std::isfinite (CabinetConvolver (*ir, 48000.0).normGain)) << c.peak;
    }

    // A response no loader would hand out: a sample that is not finite leaves the gain neutral.
    TV::IR broken;
    broken.channelSamples = { std::vector<float> { 0.5f, std::numeric_limits<float>::infinity() }, std::vector<float> { 0.5f, 0.0f } };
    EXPECT_EQ (CabinetConvolver::normGainFor (broken), 1.0f);
    broken.channelSamples[0][1] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ (CabinetConvolver::normGainFor (broken), 1.0f);
}

TEST (TubevaneCabinetConvolver, TheFftMatchesTheDiscreteTransform)
{
    const auto ir = irOf ({ 1.0f }, { 1.0f });
    CabinetConvolver convolver (*ir, 48000.0);
    std::array<CabinetConvolver::Complex, 128> x {}, y {}, back {};
    std::mt19937 random (8);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);

    for (auto& v : x)
        v = { noise (random), noise (random) };

    convolver.fft128 (x.data(), y.data(), false);

    for (int k = 0; k < 128; k += 7)
    {
        std::complex<double> sum;

        for (int n = 0; n < 128; ++n)
            sum += std::complex<double> (x[(size_t) n]) * std::polar (1.0, -2.0 * 3.141592653589793 * k * n / 128.0);

        EXPECT_NEAR (y[(size_t) k].real(), sum.real(), 2.0e-4) << k;
        EXPECT_NEAR (y[(size_t) k].imag(), sum.imag(), 2.0e-4) << k;
    }

    convolver.fft128 (y.data(), back.data(), true);

    for (size_t n = 0; n < 128; ++n)
        EXPECT_NEAR (std::abs (back[n] - x[n]), 0.0f, 1.0e-5f) << n;
}
