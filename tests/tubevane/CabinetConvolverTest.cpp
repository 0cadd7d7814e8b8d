/*
 * Checks a stereo cabinet convolver, fed one sample at a time, against outputs that can be worked
 * out separately. Short responses are compared with pure delays, longer ones with double-precision
 * convolutions built from the taps that TV::resampleIr returns, so the resampler itself is not
 * under test. A convolver keeps its history between calls, which is why tests that reuse one call
 * reset() before the next signal, and why two tests examine reset() itself. Later tests run the
 * whole processor at several block sizes and compare the two channels for exact independence. The
 * random signals come from fixed seeds, so a failure repeats.
 */
#include "IrFixtures.h"
#include "ProcessorFixtures.h"
#include "TubevaneTestSupport.h"

#include "effects/reamp/tubevane/CabinetConvolver.h"
#include "effects/reamp/tubevane/ComplexFft.h"

#include "../support/InstrumentMaterial.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <random>

using namespace Tubevane;
using namespace TubevaneTest;

namespace
{
/** A response from explicit taps at 48 kHz, decoded as a loaded file would be. */
std::shared_ptr<const TV::IR> irOf (const std::vector<float>& left, const std::vector<float>& right)
{
    // The length is taken from left alone, so right must hold at least as many taps or the lambda
    // reads past its end.
    return makeIr (2, 48000.0, (int) left.size(), [&] (int c, int i) { return c == 0 ? left[(size_t) i] : right[(size_t) i]; });
}

struct Output
{
    std::vector<float> left, right;
};

// Gives exactly as many outputs as inputs and does not flush the tail; a caller that wants the
// tail appends zeros. The convolver is neither reset before nor after, and right must be at least
// as long as left.
Output run (CabinetConvolver& convolver, const std::vector<float>& left, const std::vector<float>& right)
{
    Output out { std::vector<float> (left.size()), std::vector<float> (left.size()) };

    for (size_t i = 0; i < left.size(); ++i)
        convolver.processSample (left[i], right[i], out.left[i], out.right[i]);

    return out;
}

/** The discrete Fourier transform in double precision (n a power of two), in place; the
    inverse includes 1/n. */
void transform (std::vector<std::complex<double>>& a, bool inverse)
{
    // complexFft leaves the inverse unscaled, hence the division that follows.
    Tubevane::complexFft (a, inverse);

    if (inverse)
        for (auto& v : a)
            v /= (double) a.size();
}

/** The exact linear convolution of each channel of x with its own response h, in double through
    the transform (both channels as one complex signal), for the first n outputs. */
std::array<std::vector<double>, 2> exactConvolution (const std::array<std::vector<float>, 2>& x, const std::array<std::vector<float>, 2>& h,
                                                     size_t n)
{
    // The transform convolves circularly, so it needs room for the whole linear result of x + h -
    // 1 samples, or the tail would wrap onto the start. For 212000 input samples and 384000 taps
    // the sum is 596000 and the loop stops at 1048576.
    size_t points = 1;

    while (points < x[0].size() + h[0].size())
        points *= 2;

    // Packs channel 0 as the real part and channel 1 as the imaginary part, so one transform
    // serves both. The loop runs over channel 0's length, and channel 1 must not be shorter; the
    // remaining points stay zero as padding.
    const auto pair = [points] (const std::array<std::vector<float>, 2>& v) {
        std::vector<std::complex<double>> z (points);

        for (size_t i = 0; i < v[0].size(); ++i)
            z[i] = { v[0][i], v[1][i] };

        transform (z, false);
        return z;
    };

    const auto zx = pair (x), zh = pair (h);
    std::vector<std::complex<double>> y (points);

    for (size_t k = 0; k < points; ++k)
    {
        // Each channel's own spectrum from the pair's: left = (Z(k) + Z*(-k)) / 2, right = (Z(k) - Z*(-k)) / 2i.
        const auto mirror = (points - k) % points;
        // The separation works because the spectrum of a real signal is conjugate-symmetric. The
        // factor -0.5i is 1 / 2i, and bin 0 is its own mirror, since points % points is 0.
        const auto xl = 0.5 * (zx[k] + std::conj (zx[mirror])), xr = std::complex<double> (0.0, -0.5) * (zx[k] - std::conj (zx[mirror]));
        const auto hl = 0.5 * (zh[k] + std::conj (zh[mirror])), hr = std::complex<double> (0.0, -0.5) * (zh[k] - std::conj (zh[mirror]));
        // Adding i times the right product packs the two results again, so after the inverse the
        // left output is the real part and the right output the imaginary part.
        y[k] = xl * hl + std::complex<double> (0.0, 1.0) * xr * hr;
    }

    transform (y, true);
    std::array<std::vector<double>, 2> out { std::vector<double> (n), std::vector<double> (n) };

    // Outputs beyond the transform's size are past the end of the convolution and keep the zero
    // they were created with.
    for (size_t i = 0; i < n && i < points; ++i)
    {
        out[0][i] = y[i].real();
        out[1][i] = y[i].imag();
    }

    return out;
}

/** The full linear convolution of x with h, in double, for the first n outputs; x is mostly
    zero, so only its non-zero samples are spread. */
std::vector<double> directConvolution (const std::vector<float>& x, const std::vector<float>& h, size_t n)
{
    // Needs no transform, which makes it a reference independent of complexFft. Its cost is the
    // number of nonzero inputs times the taps, so it suits sparse input only.
    std::vector<double> y (n);

    for (size_t i = 0; i < x.size() && i < n; ++i)
    {
        if (x[i] == 0.0f)
            continue;

        // Tails that run past n are cut off, just as the convolver's output ends with its input.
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
    // With a tap of exactly 1 the result must be bit-identical, and 300 samples cross several
    // 64-sample blocks.
    EXPECT_EQ (out.left, left);
    EXPECT_EQ (out.right, right);
}

TEST (TubevaneCabinetConvolver, Tap64IsHeardExactly64SamplesLate)
{
    // The lengths sit on both sides of the block edges: 64 taps need 0 partitions, 65 and 128 need
    // 1, 129 needs 2, and 200 needs 199 / 64 = 3.
    for (const auto taps : { 64, 65, 128, 129, 200 })
    {
        std::vector<float> h ((size_t) taps, 0.0f);
        // With only the last tap set, the response is a pure delay of taps - 1 samples, so 65 taps
        // delay by 64.
        h.back() = 1.0f;
        const auto ir = irOf (h, h);
        CabinetConvolver convolver (*ir, 48000.0);
        EXPECT_EQ (convolver.getNumPartitions(), (taps - 1) / 64) << taps;

        // Places the impulse at the start, in the middle and at the last sample of a 64-sample
        // block. The latest expected output is 63 + 199 = 262, well inside the 400 samples.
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
        // Seeding inside the loop keeps each case independent of the one before it.
        std::mt19937 random (11);
        std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
        std::vector<float> hl ((size_t) c.frames), hr ((size_t) c.frames);

        for (int i = 0; i < c.frames; ++i)
        {
            // Falls from 1 to about e^-3 = 0.05 over the response, so the late partitions still
            // contribute enough for an error there to show.
            const auto decay = (float) std::exp (-3.0 * i / c.frames);
            hl[(size_t) i] = noise (random) * decay;
            hr[(size_t) i] = noise (random) * decay;
        }

        const auto ir = makeIr (2, c.irRate, c.frames, [&] (int ch, int i) { return ch == 0 ? hl[(size_t) i] : hr[(size_t) i]; });
        ASSERT_NE (ir, nullptr);
        // The reference uses the response after resampling, the same taps the convolver is
        // expected to use, so a difference found below comes from the convolution.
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
            // The upper bound is inclusive, hence n - 1. Two draws of the same position simply
            // overwrite, which does no harm because the references are computed from the finished
            // input.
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
            // The worst error covers both channels, while the level it is compared with comes from
            // the left channel alone.
            worst = std::max ({ worst, std::abs (out.left[i] - expectedLeft[i]), std::abs (out.right[i] - expectedRight[i]) });
            energy += expectedLeft[i] * expectedLeft[i];
        }

        const auto rmsLevel = std::sqrt (energy / (double) n);
        std::printf ("[ figures ] %.0f Hz response of %d frames: %d partitions, worst error %.2e at rms %.3f\n", c.irRate, c.frames,
                     convolver.getNumPartitions(), worst, rmsLevel);
        // The bound is relative to the output's level: 1e-5 of the rms is -100 dB.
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

    // 1000 samples are 15 blocks of 64 plus 40, so the reset arrives with a block partly filled.
    run (convolver, loud, loud);
    convolver.reset();

    std::vector<float> impulse (700, 0.0f);
    impulse[0] = 1.0f;
    const auto out = run (convolver, impulse, impulse);

    // The 200 samples after the 500-tap response must be silent, which is where leftovers of the
    // loud noise could still appear.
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

    // A silent response gives 1 instead of a division by zero. The lower limit is exclusive: a
    // peak equal to the smallest normal float gives 1, while four times that value is still
    // inverted, to about 2.1e37, which a float can hold.
    for (const auto& c : { Case { 0.5f, 2.0f }, Case { 0.0f, 1.0f }, Case { 1.0f, 1.0f }, Case { 4.0f, 0.25f }, Case { 0.01f, 100.0f },
                           Case { 1.0e-11f, 1.0e11f }, Case { 4.0f * smallest, 0.25f / smallest }, Case { smallest, 1.0f } })
    {
        // The peak is negative and sits in the left channel only, so the gain must come from the
        // magnitude, and the silent right channel must not turn it neutral.
        const auto ir = irOf ({ 0.0f, -c.peak, 0.1f * c.peak }, { 0.0f, 0.0f, 0.0f });
        ASSERT_NE (ir, nullptr);
        EXPECT_FLOAT_EQ (CabinetConvolver (*ir, 48000.0).normGain, c.gain) << c.peak;
        EXPECT_TRUE (std::isfinite (CabinetConvolver (*ir, 48000.0).normGain)) << c.peak;
    }

    // A response no loader would hand out: a sample that is not finite leaves the gain neutral.
    TV::IR broken;
    broken.channelSamples = { std::vector<float> { 0.5f, std::numeric_limits<float>::infinity() }, std::vector<float> { 0.5f, 0.0f } };
    EXPECT_EQ (CabinetConvolver::normGainFor (broken), 1.0f);
    // NaN is tried separately from infinity because comparisons with NaN are false, so a plain
    // search for the maximum could pass over it.
    broken.channelSamples[0][1] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ (CabinetConvolver::normGainFor (broken), 1.0f);
}

TEST (TubevaneCabinetConvolver, EveryLengthAtEveryRateEqualsTheExactConvolution)
{
    // Responses given at 48 kHz and resampled to the host's rate as a loaded file would be, then
    // noise and instrument material (a strummed chord left, a voice right) over half the response
    // and the full tail after it, against the exact convolution in double.
    for (const auto rate : { 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        for (const auto seconds : { 0.001, 0.2, 2.0 })
        {
            // Rounding guards against a product such as 0.001 x 48000 landing just below 48 and
            // being truncated to 47.
            const auto frames = (int) std::lround (seconds * 48000.0);
            const auto ir = makeIr (2, 48000.0, frames, decayingNoise (9, frames));
            ASSERT_NE (ir, nullptr);
            const auto taps = TV::resampleIr (*ir, rate);
            CabinetConvolver convolver (*ir, rate);
            ASSERT_TRUE (convolver.isComplete());

            const auto length = taps[0].size();
            const auto played = length / 2 + 20000;
            // The full convolution has played + length - 1 samples, so n includes the whole tail.
            const auto n = played + length;
            const auto chord = TestMaterial::guitarChord (rate, (double) played / rate);
            const auto voice = TestMaterial::voiceTone (rate, (double) played / rate);
            std::mt19937 random (21);
            std::uniform_real_distribution<float> noise (-0.5f, 0.5f);
            std::array<std::vector<float>, 2> noiseInput { std::vector<float> (played), std::vector<float> (played) };

            for (size_t i = 0; i < played; ++i)
                for (auto& channel : noiseInput)
                    channel[i] = noise (random);

            // Lists the convolver's segments as count x partition size, for the printed line only.
            juce::String plan;

            for (const auto& segment : convolver.getSegments())
                plan << " " << segment.count << "x" << segment.size;

            // Both pairs must have the same type for this list to compile, so chord and voice are
            // wrapped in an array of two vectors like noiseInput.
            for (const auto& [material, input] : { std::pair { "noise", noiseInput }, std::pair { "chord/voice", std::array { chord, voice } } })
            {
                convolver.reset();
                std::array<std::vector<float>, 2> output { std::vector<float> (n), std::vector<float> (n) };

                // Once its material ends, a channel is fed zeros, which brings the tail out.
                for (size_t i = 0; i < n; ++i)
                    convolver.processSample (i < input[0].size() ? input[0][i] : 0.0f, i < input[1].size() ? input[1][i] : 0.0f, output[0][i],
                                             output[1][i]);

                // The input is dense here, so directConvolution would need about 212000 x 384000
                // products in the longest case at 192 kHz; the transform keeps that affordable.
                const auto expected = exactConvolution (input, taps, n);
                double errorEnergy = 0.0, energy = 0.0, worst = 0.0;

                for (size_t c = 0; c < 2; ++c)
                {
                    for (size_t i = 0; i < n; ++i)
                    {
                        const auto error = (double) output[c][i] - expected[c][i];
                        errorEnergy += error * error;
                        energy += expected[c][i] * expected[c][i];
                        worst = std::max (worst, std::abs (error));
                    }
                }

                // The tiny floor keeps log10 away from zero when the output matches exactly.
                const auto errorDb = 10.0 * std::log10 (std::max (errorEnergy, 1.0e-300) / energy);
                // The energy was summed over two channels of n samples, hence the 2n in the rms.
                const auto worstDb = 20.0 * std::log10 (std::max (worst, 1.0e-300) / std::sqrt (energy / (2.0 * (double) n)));
                std::printf ("[ figures ] %3.0f kHz, %5.3f s response (%zu taps,%s): %s error %.1f dB, worst sample %.1f dB of rms\n", rate / 1000.0,
                             seconds, length, plan.toRawUTF8(), material, errorDb, worstDb);
                // -120 dB in energy is an rms error of one millionth of the output's rms.
                EXPECT_LT (errorDb, -120.0) << rate << " Hz, " << seconds << " s, " << material;
            }
        }
    }
}

TEST (TubevaneCabinetConvolver, NothingLeaksPastAResetInTheLongPartitions)
{
    // A two-second response at 192 kHz: loud noise up to a point inside the long partitions'
    // blocks (their work half done), a reset, then one impulse must give the response alone.
    const auto ir = makeIr (2, 48000.0, 96000, decayingNoise (4, 96000.0));
    ASSERT_NE (ir, nullptr);
    const auto taps = TV::resampleIr (*ir, 192000.0);
    CabinetConvolver convolver (*ir, 192000.0);
    const auto length = taps[0].size();
    // The largest magnitude of the left response: the greater of its maximum and its negated
    // minimum.
    const auto peak = std::max (*std::max_element (taps[0].begin(), taps[0].end()), -*std::min_element (taps[0].begin(), taps[0].end()));
    std::mt19937 random (6);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);

    // Measured against blocks of 16384, the first reset falls before one is full, the second 777
    // samples into the fourth (49929), and the third 1699 samples into the seventh.
    for (const auto resetAt : { 5001, 3 * 16384 + 777, 100003 })
    {
        float left, right;

        for (int i = 0; i < resetAt; ++i)
            convolver.processSample (noise (random), noise (random), left, right);

        convolver.reset();
        auto worst = 0.0f;

        // Runs 40000 samples past the end of the response, more than two blocks of 16384, so that
        // work left over from before the reset has time to surface.
        for (size_t i = 0; i < length + 40000; ++i)
        {
            // The right channel gets a different, inverted impulse, so swapped or mixed channels
            // would not match the expected values.
            convolver.processSample (i == 0 ? 1.0f : 0.0f, i == 0 ? -0.5f : 0.0f, left, right);
            const auto expectedLeft = i < length ? taps[0][i] : 0.0f, expectedRight = i < length ? -0.5f * taps[1][i] : 0.0f;
            worst = std::max ({ worst, std::abs (left - expectedLeft), std::abs (right - expectedRight) });
        }

        std::printf ("[ figures ] reset after %d samples: worst difference from the response %.1f dB of its peak\n", resetAt,
                     20.0 * std::log10 (std::max (worst, 1.0e-30f) / peak));
        EXPECT_LT (worst, 1.0e-5f * peak) << resetAt;
    }
}

TEST (TubevaneCabinetConvolver, ALongCabinetSoundsTheSameInEveryHostBlockSizeAndOversampling)
{
    // The whole rig with a two-second cabinet (its longest partitions start 0.34 s in): every host
    // block size gives the output of 512-sample blocks, at every oversampling choice, up to the
    // oversamplers' own rounding (-90 dB).
    // A response of about unit gain, so that nothing reaches the output's limits.
    const auto frames = 96000;
    const auto noise = decayingNoise (12, frames);
    // Holds noise by reference, so noise has to outlive each rig that writes the file from this
    // function.
    const SampleFunction response = [&] (int c, int i) { return 0.02f * noise (c, i); };
    const auto chord = TestMaterial::guitarChord (48000.0, 0.25);
    const auto total = 48000;

    for (int live = 0; live < 4; ++live)
    {
        std::vector<float> reference;
        auto worst = 0.0f;

        // 512 must come first, because the first output becomes the reference for the others. The
        // other sizes also end on a short block: with 7 the last one holds a single sample, with
        // 4096 it holds 2944.
        for (const auto block : { 512, 1, 7, 4096, 8192 })
        {
            // The callback writes the response to a WAV file and stores that file's path in
            // lastCabinet, the way the cabinet reaches the processor in this test.
            ProcessorRig rig (48000.0, true, [&] (ProcessorHome& home) {
                const auto file = home.temp.write ("long cabinet.wav", wavBytes (2, 48000.0, frames, response, 0));
                home.lastCabinet.getParentDirectory().createDirectory();
                home.lastCabinet.replaceWithText (file.getFullPathName());
            });
            // Confirms that the long cabinet was really loaded; without it the comparison could
            // pass on some other response. File and host share 48 kHz, so the length stays at
            // 96000.
            ASSERT_EQ (rig.p().getCurrentConvolver()->getLength(), frames);
            // The oversampling choice is set before prepareToPlay, so that preparation already
            // sees it.
            rig.setRaw ("live", (float) live);
            rig.p().prepareToPlay (48000.0, block);
            std::vector<float> output;

            for (int start = 0; start < total; start += block)
            {
                const auto count = std::min (block, total - start);
                juce::AudioBuffer<float> buffer (2, count);

                // Both channels get the same quarter-second chord; after its 12000 samples the
                // input is silent and mainly the cabinet's tail is heard.
                for (int i = 0; i < count; ++i)
                    for (int c = 0; c < 2; ++c)
                        buffer.setSample (c, i, start + i < (int) chord.size() ? chord[(size_t) (start + i)] : 0.0f);

                rig.p().processBlock (buffer, rig.midi);
                // Only the right channel is kept for the comparison.
                output.insert (output.end(), buffer.getReadPointer (1), buffer.getReadPointer (1) + count);
            }

            if (reference.empty())
                reference = output;

            for (size_t i = 0; i < output.size(); ++i)
                worst = std::max (worst, std::abs (output[i] - reference[i]));
        }

        const auto level = TubevaneTest::rms (reference);
        std::printf ("[ figures ] %s: output rms %.1f dBFS, largest difference between block sizes %.1f dB of it\n",
                     std::string (oversamplingChoices[(size_t) live]).c_str(), TubevaneTest::db (level), TubevaneTest::db (worst / level));
        // Makes sure there is a real signal to compare, since nearly silent outputs would say
        // little about the block size.
        EXPECT_GT (level, 0.01);
        // 3e-5 of the level is about -90.5 dB.
        EXPECT_LT (worst, 3.0e-5 * level) << "live " << live;
    }
}


TEST (TubevaneCabinetConvolver, EachChannelIsWorkedOnItsOwn)
{
    // Through every partition size of a two-second response at 192 kHz: a mono source through a
    // mono response gives two identical channels, and the left output does not change, not even
    // in its last bit, when only the right input does.
    const auto ir = makeIr (1, 48000.0, 96000, decayingNoise (8, 96000.0));
    ASSERT_NE (ir, nullptr);
    // Two convolvers with the same response run side by side, so the right input is the only thing
    // that differs between them.
    CabinetConvolver first (*ir, 192000.0), second (*ir, 192000.0);
    const auto chord = TestMaterial::guitarChord (192000.0, 1.0);
    const auto voice = TestMaterial::voiceTone (192000.0, 1.0);
    const auto n = (size_t) first.getLength() + 100000;
    size_t monoDifferences = 0, leftDifferences = 0;

    for (size_t i = 0; i < n; ++i)
    {
        const auto x = i < chord.size() ? chord[i] : 0.0f;
        float l1, r1, l2, r2;
        first.processSample (x, x, l1, r1);
        second.processSample (x, i < voice.size() ? voice[i] : 0.0f, l2, r2);
        // Exact inequality counts a change in the last bit, and also NaN, which is unequal to
        // itself. Packing both channels into one complex transform, as exactConvolution does,
        // could let rounding from one channel reach the other and show up here.
        monoDifferences += l1 != r1 ? 1 : 0;
        leftDifferences += l1 != l2 ? 1 : 0;
    }

    EXPECT_EQ (monoDifferences, 0u);
    EXPECT_EQ (leftDifferences, 0u);
}
