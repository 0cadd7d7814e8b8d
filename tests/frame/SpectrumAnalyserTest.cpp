/*
 * Feeds synthetic signals with known spectra to the analyser and compares the bins it shows with
 * values worked out by hand or by a slow direct transform. Samples go in through push, one frame
 * of all channels at a time. Under the default schedule a later analyse call transforms the newest
 * samples, while the block schedule transforms inside push as soon as a block is full. Results are
 * read as linear power per curve and mostly compared in decibels, so the order push, analyse,
 * power matters in nearly all the tests.
 */
#include "frame/ui/SpectrumAnalyser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>

namespace
{
using Analyser = UI::SpectrumAnalyser;
constexpr double twoPi = 6.283185307179586;

// With retain at 0 an analysis replaces the shown power outright, so tests that leave it out can
// read exact levels after a single analysis.
Analyser::Options options (int order, std::vector<int> groups, float retain = 0.0f)
{
    Analyser::Options o;
    o.order = order;
    o.curveChannels = std::move (groups);
    o.retain = retain;
    return o;
}

/** Pushes n frames of a sine of the given frequency (in bins of the analyser) into every channel. */
void pushSine (Analyser& analyser, double bins, float amplitude, int n, int offset = 0)
{
    std::vector<float> frame ((size_t) analyser.numChannels());

    for (int i = 0; i < n; ++i)
    {
        // The phase runs from i + offset, so a second call continues the first one's sine when
        // offset is the number of frames already pushed. A phase jump would spread power into
        // neighbouring bins.
        std::fill (frame.begin(), frame.end(), amplitude * (float) std::sin (twoPi * bins * (i + offset) / analyser.fftSize()));
        analyser.push (frame.data());
    }
}

int loudestBin (std::span<const float> power)
{
    // The search skips bin 0, the constant component, but the distance is taken from begin, so the
    // result is still a true bin index.
    return (int) (std::max_element (power.begin() + 1, power.end()) - power.begin());
}

/** Power at a bin by a direct transform in double precision, with the analyser's scaling:
    Hann window, 1 for a full-scale sine at a bin centre. */
double directPower (const std::vector<float>& samples, int bin, bool symmetric)
{
    const auto n = (int) samples.size();
    std::complex<double> sum;

    for (int i = 0; i < n; ++i)
    {
        // The periodic window divides by n and the symmetric one by n - 1, which makes its last
        // sample zero like its first.
        const auto w = 0.5 - 0.5 * std::cos (twoPi * i / (symmetric ? n - 1 : n));
        sum += w * samples[(size_t) i] * std::polar (1.0, -twoPi * bin * i / n);
    }

    // A sine of amplitude A at a bin centre sums to A * n / 4: half from the window's mean, half
    // because a real sine splits between positive and negative frequency. Squaring and multiplying
    // by 16 / n² gives A².
    return std::norm (sum) * 16.0 / ((double) n * n);
}
}

TEST (SpectrumAnalyser, ASineAtABinCentreReadsItsAmplitudeInThatBin)
{
    const struct
    {
        int order;
        Analyser::Window window;
        Analyser::Schedule schedule;
        double bin;
        float amplitude;
    } cases[] = {
        { 11, Analyser::Window::periodicHann, Analyser::Schedule::latestOnAnalyse, 100.0, 1.0f },
        { 11, Analyser::Window::periodicHann, Analyser::Schedule::latestOnAnalyse, 7.0, 0.5f },
        { 10, Analyser::Window::symmetricHann, Analyser::Schedule::everyFullBlock, 200.0, 1.0f },
        { 10, Analyser::Window::symmetricHann, Analyser::Schedule::everyFullBlock, 33.0, 0.1f },
    };

    for (const auto& c : cases)
    {
        auto o = options (c.order, { 1 });
        o.window = c.window;
        o.schedule = c.schedule;
        Analyser analyser (o);
        pushSine (analyser, c.bin, c.amplitude, analyser.fftSize());
        // Under everyFullBlock the push has already transformed the block and this call finds
        // nothing new, so its result is not checked here.
        analyser.analyse (0.0);

        const auto power = analyser.power (0);
        // Amplitude takes 20 * log10 where power takes 10: an amplitude of 0.5 is a power of 0.25,
        // and both give -6.02 dB.
        const auto expectedDb = 20.0 * std::log10 (c.amplitude);
        ASSERT_TRUE (analyser.hasAnalysed());
        EXPECT_EQ (loudestBin (power), (int) c.bin) << c.order;
        EXPECT_NEAR (Analyser::decibels (power[(size_t) c.bin]), expectedDb, 0.05) << c.order << " bin " << c.bin;
        // A Hann window's leakage is gone three bins away.
        EXPECT_LT (Analyser::decibels (power[(size_t) c.bin + 3]), expectedDb - 60.0) << c.order;
    }
}

TEST (SpectrumAnalyser, AOneKilohertzSineAt48kHzPeaksInTheNearestBinWithinTheWindowsScallopingLoss)
{
    Analyser analyser (options (11, { 1 }));
    const auto rate = 48000.0;
    // 1000 Hz is 1000 * 2048 / 48000 = 42.67 bins, so the tone lies a third of a bin below bin 43.
    pushSine (analyser, 1000.0 * analyser.fftSize() / rate, 1.0f, 4096);
    analyser.analyse (0.0);

    const auto bin = analyser.nearestBin (1000.0, rate);
    const auto level = Analyser::decibels (analyser.power (0)[(size_t) bin]);
    std::printf ("[ figures  ] 1 kHz full-scale sine at 48 kHz: bin %d (%.1f Hz) reads %.2f dB\n", bin, analyser.binHz (bin, rate), level);

    EXPECT_EQ (bin, 43);
    EXPECT_EQ (loudestBin (analyser.power (0)), bin);
    // A Hann window loses about 0.6 dB a third of a bin off centre and 1.42 dB at the worst offset
    // of half a bin, so -1.5 holds for any tone read at its nearest bin.
    EXPECT_GT (level, -1.5f);
    EXPECT_LT (level, 0.0f);
}

TEST (SpectrumAnalyser, EveryBinMatchesADirectTransformOfTheLatestSamples)
{
    for (const auto symmetric : { false, true })
    {
        auto o = options (10, { 1 });
        o.window = symmetric ? Analyser::Window::symmetricHann : Analyser::Window::periodicHann;
        Analyser analyser (o);

        std::mt19937 random (7);
        std::normal_distribution<float> noise (0.0f, 0.2f);
        std::vector<float> latest;

        // More than one ring's worth, so the ring has wrapped and the oldest sample sits mid-ring.
        for (int i = 0; i < 1500; ++i)
        {
            const auto v = noise (random) + 0.3f * (float) std::sin (0.05 * i);
            analyser.push ({ v });
            latest.push_back (v);
        }

        analyser.analyse (0.0);
        // Of the 1500 samples the first 476 go, leaving the 1024 that the analyser's transform
        // should cover, oldest first.
        latest.erase (latest.begin(), latest.end() - analyser.fftSize());

        // The bins reach from next to the constant component up to 511, the last one below half
        // the sample rate at bin 512.
        for (const auto bin : { 1, 8, 100, 333, 511 })
            EXPECT_NEAR (Analyser::decibels (analyser.power (0)[(size_t) bin]),
                         10.0 * std::log10 (directPower (latest, bin, symmetric)), 0.01) << bin << " symmetric " << symmetric;
    }
}

TEST (SpectrumAnalyser, ACurveIsTheMeanPowerOfItsChannels)
{
    // Curves as the editors group them: a stereo pair, a single channel, another pair.
    Analyser analyser (options (11, { 2, 1, 2 }));
    const auto bin = 64;

    for (int i = 0; i < analyser.fftSize(); ++i)
    {
        const auto s = (float) std::sin (twoPi * bin * i / analyser.fftSize());
        // The groups { 2, 1, 2 } take channels in order: 0 and 1 form curve 0, channel 2 is curve
        // 1, and 3 and 4 form curve 2.
        analyser.push ({ s, 0.0f, 0.0f, s, s });
    }

    analyser.analyse (0.0);
    EXPECT_EQ (analyser.numCurves(), 3);
    EXPECT_EQ (analyser.numChannels(), 5);
    EXPECT_NEAR (Analyser::decibels (analyser.power (0)[bin]), -3.01, 0.02); // one loud channel of two
    // Exact equality is fair because a transform of zeros is exactly zero. It also shows that no
    // neighbouring channel leaks into this curve.
    EXPECT_EQ (analyser.power (1)[bin], 0.0f);
    EXPECT_NEAR (Analyser::decibels (analyser.power (2)[bin]), 0.0, 0.02);    // two equal channels
}

TEST (SpectrumAnalyser, EachAnalysisBlendsIntoTheShownPowerAndOnlyNewSamplesAnalyseAgain)
{
    Analyser analyser (options (11, { 1 }, 0.7f));
    const auto bin = 50;
    pushSine (analyser, bin, 1.0f, analyser.fftSize());

    ASSERT_TRUE (analyser.analyse (1.0 / 30.0));
    // Shown power becomes 0.7 * old + 0.3 * new. From 0 and a full-scale sine that is 0.3, and the
    // next analysis gives 0.7 * 0.3 + 0.3 = 0.51.
    EXPECT_NEAR (analyser.power (0)[bin], 0.3f, 1.0e-4f);
    EXPECT_FALSE (analyser.analyse (1.0 / 30.0)); // nothing new: the shown power stays
    EXPECT_NEAR (analyser.power (0)[bin], 0.3f, 1.0e-4f);

    // A single new sample is enough to allow another analysis. The offset continues the sine, so
    // the window still sees a clean tone of power 1.
    pushSine (analyser, bin, 1.0f, 1, analyser.fftSize());
    ASSERT_TRUE (analyser.analyse (1.0 / 30.0));
    EXPECT_NEAR (analyser.power (0)[bin], 0.51f, 1.0e-3f);

    // After these 40 further steps the distance from 1 has shrunk to 0.7^42, about 3e-7, far
    // inside the tolerance.
    for (int tick = 0; tick < 40; ++tick)
    {
        pushSine (analyser, bin, 1.0f, 1, analyser.fftSize() + 1 + tick);
        analyser.analyse (1.0 / 30.0);
    }

    EXPECT_NEAR (Analyser::decibels (analyser.power (0)[bin]), 0.0, 0.02);

    analyser.clear();
    EXPECT_FALSE (analyser.hasAnalysed());
    EXPECT_EQ (analyser.power (0)[bin], 0.0f);
    // clear also drops the pending samples, so there is nothing left to analyse until new ones are
    // pushed.
    EXPECT_FALSE (analyser.analyse (0.0));
}

TEST (SpectrumAnalyser, BlockScheduleTransformsEachFullBlockOnceWithoutOverlap)
{
    auto o = options (10, { 1 });
    o.schedule = Analyser::Schedule::everyFullBlock;
    o.window = Analyser::Window::symmetricHann;
    Analyser analyser (o);

    // One frame short of the 1024 that fill a block, so no transform has run yet.
    pushSine (analyser, 40, 1.0f, 1023);
    EXPECT_FALSE (analyser.hasAnalysed());
    pushSine (analyser, 40, 1.0f, 1, 1023);
    EXPECT_TRUE (analyser.hasAnalysed());
    EXPECT_EQ (loudestBin (analyser.power (0)), 40);

    // The next block shows only its own samples: half a block of another tone is not enough.
    pushSine (analyser, 90, 1.0f, 1000);
    EXPECT_EQ (loudestBin (analyser.power (0)), 40);
    pushSine (analyser, 90, 1.0f, 24, 1000);
    EXPECT_EQ (loudestBin (analyser.power (0)), 90);
    // With retain at 0 and no overlap, nothing of the 40-bin tone may remain; 1e-6 is -60 dB.
    EXPECT_LT (analyser.power (0)[40], 1.0e-6f);
    EXPECT_FALSE (analyser.analyse (0.0));
}

TEST (SpectrumAnalyser, TheLongTermAverageStartsAtTheFirstAnalysisAndStepsWithElapsedTime)
{
    auto o = options (11, { 1 }, 0.7f);
    o.averageSeconds = 3.0;
    Analyser analyser (o);
    const auto bin = 20;

    pushSine (analyser, bin, 1.0f, analyser.fftSize());
    analyser.analyse (5.0);
    // The average starts from the unsmoothed power: with retain at 0.7 the shown power is only 0.3
    // at this point.
    EXPECT_NEAR (analyser.averagePower (0)[bin], 1.0f, 1.0e-4f); // primed, whatever the step

    // Silence: each analysis moves the average by 1 - exp (-dt / 3); a long stall counts as 0.25 s.
    pushSine (analyser, bin, 0.0f, analyser.fftSize());
    analyser.analyse (10.0);
    // The 10 seconds passed above count as 0.25, so the step is 1 - exp (-0.0833), about 0.08, and
    // the average falls to about 0.92.
    const auto step = 1.0 - std::exp (-0.25 / 3.0);
    EXPECT_NEAR (analyser.averagePower (0)[bin], 1.0 - step, 1.0e-4);

    // The window already holds only silence; this one sample is there to let analyse run again. A
    // thirtieth of a second over 3 seconds gives the exponent -1/90.
    pushSine (analyser, bin, 0.0f, 1);
    analyser.analyse (1.0 / 30.0);
    EXPECT_NEAR (analyser.averagePower (0)[bin], (1.0 - step) * std::exp (-1.0 / 90.0), 1.0e-4);
}

TEST (SpectrumAnalyser, BandPowerWeighsBinsByTheirOverlapWithTheBand)
{
    Analyser analyser (options (11, { 1 }));
    std::vector<float> bins ((size_t) analyser.numBins(), 0.0f);
    const auto rate = 2048.0; // 1 Hz per bin
    bins[100] = 1.0f;

    // The result is the overlap-weighted sum divided by the band's width, a mean rather than a
    // total. Bin 100 spans 99.5 to 100.5 Hz, so a 2 Hz band holding all of it reads 0.5, as does a
    // 1 Hz band holding half of it.
    EXPECT_FLOAT_EQ (analyser.bandPower (bins, 99.5, 100.5, rate), 1.0f);
    EXPECT_FLOAT_EQ (analyser.bandPower (bins, 99.5, 101.5, rate), 0.5f);
    EXPECT_FLOAT_EQ (analyser.bandPower (bins, 100.0, 101.0, rate), 0.5f);
    EXPECT_FLOAT_EQ (analyser.bandPower (bins, 200.0, 300.0, rate), 0.0f);
    // A reversed band and a sample rate of zero both give zero instead of a negative or undefined
    // width.
    EXPECT_FLOAT_EQ (analyser.bandPower (bins, 300.0, 200.0, rate), 0.0f);
    EXPECT_FLOAT_EQ (analyser.bandPower (bins, 99.5, 100.5, 0.0), 0.0f);

    const auto third = analyser.thirdOctavePower (bins, 100.0, rate); // 89.1 .. 112.2 Hz
    EXPECT_NEAR (third, 1.0f / (100.0f * (std::pow (2.0f, 1.0f / 6.0f) - std::pow (2.0f, -1.0f / 6.0f))), 1.0e-4f);

    EXPECT_EQ (analyser.nearestBin (1000.0, 48000.0), 43);
    // The result stays within 1 to 1023, leaving out the constant bin and the one at half the
    // rate: 30000 Hz would be bin 1280. NaN lands on 1, so the result can still be used as an
    // index.
    EXPECT_EQ (analyser.nearestBin (0.0, 48000.0), 1);
    EXPECT_EQ (analyser.nearestBin (30000.0, 48000.0), 1023);
    EXPECT_EQ (analyser.nearestBin (std::nan (""), 48000.0), 1);
}

TEST (SpectrumAnalyser, DecibelsFloorAtMinus120)
{
    EXPECT_FLOAT_EQ (Analyser::decibels (1.0f), 0.0f);
    EXPECT_FLOAT_EQ (Analyser::decibels (0.0f), -120.0f);
    EXPECT_FLOAT_EQ (Analyser::decibels (-1.0f), -120.0f);
    // NaN passes through instead of being floored, so a broken spectrum does not look like
    // silence.
    EXPECT_TRUE (std::isnan (Analyser::decibels (std::nanf (""))));
}

TEST (SpectrumAnalyser, MusicLikeMaterialShowsItsPartialsAboveTheNoiseFloor)
{
    // A voice-like tone (a 220 Hz fundamental with falling harmonics) over quiet noise at 48 kHz,
    // fed in 30 Hz ticks as an editor would, shown with the editors' 0.7 smoothing.
    Analyser analyser (options (11, { 2 }, 0.7f));
    const auto rate = 48000.0;
    std::mt19937 random (3);
    std::normal_distribution<float> noise (0.0f, 0.001f);
    int n = 0;

    // A tick brings 48000 / 30 = 1600 frames, fewer than the 2048 of a transform, so successive
    // windows overlap. After 30 ticks the smoothing has reached all but 0.7^30 of the final level.
    for (int tick = 0; tick < 30; ++tick)
    {
        for (int i = 0; i < 1600; ++i, ++n)
        {
            float v = 0.0f;

            for (int h = 1; h <= 8; ++h)
                v += 0.4f / (float) h * (float) std::sin (twoPi * 220.0 * h * n / rate);

            analyser.push ({ v + noise (random), v + noise (random) });
        }

        analyser.analyse (1.0 / 30.0);
    }

    for (int h = 1; h <= 8; ++h)
    {
        const auto hz = 220.0 * h;
        const auto bin = analyser.nearestBin (hz, rate);
        const auto level = Analyser::decibels (analyser.power (0)[(size_t) bin]);
        std::printf ("[ figures  ] harmonic %d (%.0f Hz, %.2f dBFS) reads %.1f dB\n", h, hz, 20.0 * std::log10 (0.4 / h), level);
        // The tolerance leaves room for the window's loss of up to 1.42 dB between bins, plus a
        // little for noise and neighbouring partials.
        EXPECT_NEAR (level, 20.0 * std::log10 (0.4 / h), 1.6) << h;
    }

    const auto floor = Analyser::decibels (analyser.power (0)[(size_t) analyser.nearestBin (15000.0, rate)]);
    std::printf ("[ figures  ] noise floor at 15 kHz: %.1f dB per bin\n", floor);
    // White noise of deviation s averages 6 * s² / 2048 per bin with this window and scaling; for
    // 0.001 that is about -85 dB, well clear of the limit.
    EXPECT_LT (floor, -70.0f);
}
