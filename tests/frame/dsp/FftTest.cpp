/*
 * Checks a power-of-two FFT that works in place on separate real and imaginary arrays. Small sizes
 * are compared with a directly summed DFT, and inverses must bring the input back. Other tests
 * demand equal results from each vector level, and from a transform run in pieces as from one run
 * whole. Real signals go through in two ways: two of them as the real and imaginary parts of one
 * transform, or one of length 2N packed into a transform of size N. The caller scales the inverses
 * of these real forms; the plain inverse scales itself.
 */
#include "frame/dsp/Fft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

namespace
{
using Complex = std::complex<double>;

// Sums every bin directly in double precision, which takes n * n steps; the tests therefore use it
// only up to 4096 samples.
std::vector<Complex> directDft (const std::vector<float>& re, const std::vector<float>& im)
{
    const auto n = re.size();
    std::vector<Complex> out (n);

    for (size_t k = 0; k < n; ++k)
    {
        Complex sum;

        for (size_t t = 0; t < n; ++t)
        {
            // The product is reduced modulo n first, which is allowed because the exponential
            // repeats every n. The angle stays within one turn and keeps its precision at large k
            // * t.
            const auto angle = -2.0 * 3.14159265358979323846 * (double) ((k * t) % n) / (double) n;
            sum += Complex (re[t], im[t]) * Complex (std::cos (angle), std::sin (angle));
        }

        out[k] = sum;
    }

    return out;
}

// The fixed seed makes a call repeatable, and different seeds give unrelated signals.
std::vector<float> randomSignal (size_t n, unsigned seed)
{
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> uniform (-1.0f, 1.0f);
    std::vector<float> x (n);

    for (auto& v : x)
        v = uniform (random);

    return x;
}

/** The largest difference from the reference, relative to the reference's largest magnitude. */
double relativeError (const std::vector<float>& re, const std::vector<float>& im, const std::vector<Complex>& reference)
{
    double worst = 0.0, scale = 0.0;

    for (size_t k = 0; k < reference.size(); ++k)
    {
        worst = std::max (worst, std::abs (Complex (re[k], im[k]) - reference[k]));
        scale = std::max (scale, std::abs (reference[k]));
    }

    // The lower bound on the scale avoids a division by zero for a silent reference.
    return worst / std::max (scale, 1e-30);
}

// plain comes first, so its result becomes the reference in the test that compares the levels.
const Frame::Simd::Level allLevels[] { Frame::Simd::Level::plain, Frame::Simd::Level::sse2, Frame::Simd::Level::avx,
                                       Frame::Simd::Level::avx2 };
} // namespace

TEST (Fft, ForwardIsTheDftAndInverseUndoesItAtEverySmallSize)
{
    for (int order = 1; order <= 11; ++order)
    {
        const Frame::Fft fft (order);
        const auto n = (size_t) fft.getSize();
        auto re = randomSignal (n, (unsigned) order), im = randomSignal (n, (unsigned) order + 100);
        const auto inputRe = re, inputIm = im;
        const auto reference = directDft (re, im);

        fft.forward (re.data(), im.data());
        EXPECT_LT (relativeError (re, im, reference), 2e-6) << "order " << order;

        // This inverse divides by n itself: the input returns without a scale factor being passed.
        fft.inverse (re.data(), im.data());

        for (size_t i = 0; i < n; ++i)
        {
            ASSERT_NEAR (re[i], inputRe[i], 2e-6) << "order " << order << " sample " << i;
            ASSERT_NEAR (im[i], inputIm[i], 2e-6) << "order " << order << " sample " << i;
        }
    }
}

TEST (Fft, EveryVectorWidthGivesTheSameBits)
{
    // Sizes 8 and 16 are close to the width of one vector, where the wide code has the least room;
    // 11 and 12 add an odd and an even larger order.
    for (const int order : { 3, 4, 11, 12 })
    {
        const auto n = (size_t) 1 << order;
        const auto signalRe = randomSignal (n, 7), signalIm = randomSignal (n, 8);
        std::vector<float> firstRe, firstIm;

        for (const auto level : allLevels)
        {
            const Frame::Fft fft (order, level);
            auto re = signalRe, im = signalIm;
            fft.forward (re.data(), im.data());

            // The first level only stores its result; the later ones must equal it with no
            // tolerance.
            if (firstRe.empty())
            {
                firstRe = re;
                firstIm = im;
                continue;
            }

            EXPECT_EQ (re, firstRe) << "order " << order << " width " << fft.getVectorWidth();
            EXPECT_EQ (im, firstIm) << "order " << order << " width " << fft.getVectorWidth();
        }
    }
}

TEST (Fft, RealPairsMatchTheirOwnComplexTransforms)
{
    for (const int order : { 2, 9, 11, 12 })
    {
        const Frame::Fft fft (order);
        const auto n = (size_t) fft.getSize();
        const auto bins = (size_t) fft.getNumBins();
        const auto a = randomSignal (n, 1), b = randomSignal (n, 2);
        const std::vector<float> zeros (n, 0.0f);
        // Each signal gets a reference of its own, with a zero imaginary part.
        const auto refA = directDft (a, zeros), refB = directDft (b, zeros);

        auto re = a, im = b;
        std::vector<float> aRe (bins), aIm (bins), bRe (bins), bIm (bins);
        // With a in the real and b in the imaginary part, one transform holds both spectra. They
        // can be told apart because a real signal's spectrum is conjugate symmetric: A[k] is half
        // of Z[k] plus the conjugate of Z[n - k], and B[k] follows from their difference.
        fft.forwardRealPair (re.data(), im.data(), { aRe.data(), aIm.data() }, { bRe.data(), bIm.data() });

        // Only the first bins are compared, since the upper ones of a real signal mirror them.
        const std::vector<Complex> halfA (refA.begin(), refA.begin() + (long) bins), halfB (refB.begin(), refB.begin() + (long) bins);
        EXPECT_LT (relativeError (aRe, aIm, halfA), 2e-6) << order;
        EXPECT_LT (relativeError (bRe, bIm, halfB), 2e-6) << order;

        // The same pair given in bit-reversed order gives the same bits.
        std::vector<float> permutedRe (n), permutedIm (n), cRe (bins), cIm (bins), dRe (bins), dIm (bins);
        for (size_t i = 0; i < n; ++i)
        {
            // For order 2 the samples 0, 1, 2, 3 go to places 0, 2, 1, 3. Input already in this
            // order must be announced by the order argument.
            permutedRe[(size_t) fft.bitReversed ((int) i)] = a[i];
            permutedIm[(size_t) fft.bitReversed ((int) i)] = b[i];
        }
        fft.forwardRealPair (permutedRe.data(), permutedIm.data(), { cRe.data(), cIm.data() }, { dRe.data(), dIm.data() },
                             Frame::Fft::Order::bitReversed);
        EXPECT_EQ (cRe, aRe);
        EXPECT_EQ (dIm, bIm);

        // The scale 1 / n is passed here, and the two signals come back in re and im, overwriting
        // what the forward transform left there.
        fft.inverseRealPair ({ aRe.data(), aIm.data() }, { bRe.data(), bIm.data() }, re.data(), im.data(), 1.0f / (float) n);

        for (size_t i = 0; i < n; ++i)
        {
            ASSERT_NEAR (re[i], a[i], 2e-6) << i;
            ASSERT_NEAR (im[i], b[i], 2e-6) << i;
        }
    }
}

TEST (Fft, RealTransformsInStepsGiveTheSameBitsAsInOneGo)
{
    // One real signal of 2N samples (its even samples in re, odd ones in im) transformed, split,
    // joined and inverted piece by piece in uneven ranges, against the whole-transform calls, at
    // every vector width.
    for (const auto level : allLevels)
    {
        // The pairs include spans equal to the whole size (2^4 = 16 and 2^12 = 4096) and spans far
        // below it, such as 512 in a transform of 32768.
        for (const auto& [order, span] : { std::pair { 4, 16 }, std::pair { 9, 16 }, std::pair { 12, 256 }, std::pair { 12, 4096 },
                                            std::pair { 15, 512 } })
        {
            const Frame::Fft fft (order, level);
            const auto n = (size_t) fft.getSize();
            const auto signal = randomSignal (2 * n, 3);
            std::vector<float> re (n), im (n);

            for (size_t m = 0; m < n; ++m)
            {
                // The butterfly steps do no reordering, so the packed signal has to be placed in
                // bit-reversed order beforehand.
                re[(size_t) fft.bitReversed ((int) m)] = signal[2 * m];
                im[(size_t) fft.bitReversed ((int) m)] = signal[2 * m + 1];
            }

            auto steppedRe = re, steppedIm = im;
            // A real signal of 2N samples has N + 1 distinct bins, from DC up to and including
            // Nyquist.
            std::vector<float> xRe (n + 1), xIm (n + 1), yRe (n + 1), yIm (n + 1);
            fft.forwardReal (re.data(), im.data(), { xRe.data(), xIm.data() }, Frame::Fft::Order::bitReversed);

            const auto steps = fft.getNumButterflySteps (span);

            // The steps run in ascending order and must all be done before the split, because
            // later steps work on the results of earlier ones.
            for (int step = 0; step < steps; ++step)
                fft.butterflyStep (steppedRe.data(), steppedIm.data(), span, step);

            // Each index k also serves its mirror n - k, so ranges over 0 to n / 2 fill all n + 1
            // bins. The end is exclusive: with n = 512 the last range runs from 232 to 257.
            for (size_t from = 0; from <= n / 2; from += 29)
                fft.splitReal (steppedRe.data(), steppedIm.data(), { yRe.data(), yIm.data() }, (int) from, (int) std::min (n / 2 + 1, from + 29));

            const auto where = "order " + std::to_string (order) + " span " + std::to_string (span) + " width "
                               + std::to_string (fft.getVectorWidth());
            EXPECT_EQ (steppedRe, re) << where;
            EXPECT_EQ (steppedIm, im) << where;
            EXPECT_EQ (yRe, xRe) << where;
            EXPECT_EQ (yIm, xIm) << where;

            const auto scale = 1.0f / (float) n;
            fft.inverseReal ({ xRe.data(), xIm.data() }, re.data(), im.data(), scale);

            // Steps of 31 instead of 29 put the range borders at other places than in the split.
            // The scale is applied here, so the steps after it need none.
            for (size_t from = 0; from <= n / 2; from += 31)
                fft.joinReal ({ yRe.data(), yIm.data() }, steppedRe.data(), steppedIm.data(), scale, (int) from, (int) std::min (n / 2 + 1, from + 31));

            // The arrays are passed in swapped order on purpose: a forward transform with real and
            // imaginary parts exchanged is the unscaled inverse. The same butterfly steps thus
            // serve both directions.
            for (int step = 0; step < steps; ++step)
                fft.butterflyStep (steppedIm.data(), steppedRe.data(), span, step);

            EXPECT_EQ (steppedRe, re) << where;
            EXPECT_EQ (steppedIm, im) << where;
        }
    }
}

TEST (Fft, RealSignalsThroughHalfSizeTransformsMatchTheDftAndComeBack)
{
    for (const int order : { 1, 2, 6, 11 })
    {
        const Frame::Fft fft (order);
        const auto n = (size_t) fft.getSize();
        const auto signal = randomSignal (2 * n, 5);
        const std::vector<float> zeros (2 * n, 0.0f);
        const auto reference = directDft (signal, zeros);

        std::vector<float> re (n), im (n), xRe (n + 1), xIm (n + 1);

        for (size_t m = 0; m < n; ++m)
        {
            // Even samples form the real part and odd ones the imaginary part, here in natural
            // order, which is the default of forwardReal.
            re[m] = signal[2 * m];
            im[m] = signal[2 * m + 1];
        }

        fft.forwardReal (re.data(), im.data(), { xRe.data(), xIm.data() });
        EXPECT_LT (relativeError (xRe, xIm, { reference.begin(), reference.begin() + (long) n + 1 }), 2e-6) << order;

        // The factor is 1 / n although the signal has 2n samples, because the complex transform
        // underneath has n points.
        fft.inverseReal ({ xRe.data(), xIm.data() }, re.data(), im.data(), 1.0f / (float) n);

        for (size_t m = 0; m < n; ++m)
        {
            ASSERT_NEAR (re[m], signal[2 * m], 2e-6) << order << " sample " << 2 * m;
            ASSERT_NEAR (im[m], signal[2 * m + 1], 2e-6) << order << " sample " << 2 * m + 1;
        }
    }
}

TEST (Fft, LargeTransformsFindTheirSineAndComeBack)
{
    // The largest size the suite uses (a long linear-phase design), checked on a sine at bin 1000.
    const Frame::Fft fft (17);
    // 2^17 = 131072 points, far too many for the direct DFT, so the expected spectrum is known
    // from theory instead.
    const auto n = (size_t) fft.getSize();
    std::vector<float> re (n), im (n, 0.0f);

    for (size_t i = 0; i < n; ++i)
        re[i] = (float) std::cos (2.0 * 3.14159265358979323846 * 1000.0 * (double) i / (double) n);

    const auto input = re;
    fft.forward (re.data(), im.data());

    // A cosine of amplitude 1 splits evenly between bin 1000 and its mirror n - 1000, with n / 2 =
    // 65536 in each. The tolerance of 0.05 is below a millionth of that.
    EXPECT_NEAR (re[1000], (float) n / 2.0f, 0.05f);
    EXPECT_NEAR (re[n - 1000], (float) n / 2.0f, 0.05f);
    float elsewhere = 0.0f;

    // Everything outside the two peaks is rounding noise, and its largest magnitude must stay
    // under the same bound.
    for (size_t k = 0; k < n; ++k)
        if (k != 1000 && k != n - 1000)
            elsewhere = std::max (elsewhere, std::hypot (re[k], im[k]));

    EXPECT_LT (elsewhere, 0.05f);

    fft.inverse (re.data(), im.data());

    for (size_t i = 0; i < n; i += 97)
        ASSERT_NEAR (re[i], input[i], 1e-5) << i;
}

TEST (Fft, OrdersOutsideTheTablesAreRefused)
{
    // The valid orders run from 1 to maxOrder; the constructor throws on the first value beyond
    // either end.
    EXPECT_THROW (Frame::Fft (0), std::invalid_argument);
    EXPECT_THROW (Frame::Fft (Frame::Fft::maxOrder + 1), std::invalid_argument);
}
