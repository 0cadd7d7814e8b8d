/*
 * Checks a loudness meter in two ways: against libebur128 fed the same audio, and against levels
 * worked out by hand for sines, silence and tiny buffers. Two generators supply interleaved float
 * audio from fixed inputs, so a failure repeats. A state has to be created with a mode mask before
 * frames are added, because the mask decides which readings can be asked for later. Readings
 * without a channel argument go through a helper that checks their status; the peak readings are
 * called directly.
 */
#include "effects/dynamics/ceilmark/LoudnessState.h"

#include <ebur128.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

using Ceilmark::LoudnessState;

namespace
{
constexpr unsigned int alwaysFed = 115; // momentary, short-term, sample and true peak, histogram
constexpr unsigned int gated = 79;      // momentary, short-term, integrated, loudness range, histogram
constexpr unsigned int everything = 127;

/** Stereo programme material: noise and tones whose level moves every couple of seconds. */
std::vector<float> programme (double rate, double seconds)
{
    const auto frames = (size_t) (rate * seconds);
    std::vector<float> x (2 * frames);
    std::mt19937 random (11);
    std::normal_distribution<float> noise (0.0f, 1.0f);
    // Each level lasts about 1.7 s. The sixth is silent, from 8.5 s to 10.2 s, so a programme of
    // 12 s also takes the windows through a gap and back up again.
    const float levels[] { 0.05f, 0.3f, 0.01f, 0.6f, 0.15f, 0.0f, 0.4f, 0.08f };

    for (size_t i = 0; i < frames; ++i)
    {
        const auto level = levels[(i / (size_t) (rate * 1.7)) % 8];
        const auto t = (double) i / rate;
        // The phase (220 + 300 t) t makes the instantaneous frequency 220 + 600 t, so the tone
        // sweeps from 220 Hz to 7420 Hz within 12 s and passes through much of the weighting
        // filter's curve.
        const auto tone = (float) std::sin (2.0 * 3.141592653589793 * (220.0 + 300.0 * t) * t);
        x[2 * i] = level * (0.5f * noise (random) + 0.5f * tone);
        x[2 * i + 1] = level * (0.3f * noise (random) + 0.7f * tone);
    }

    return x;
}

std::vector<float> sine (double rate, double seconds, double frequency, float amplitude, unsigned int channels)
{
    const auto frames = (size_t) (rate * seconds);
    std::vector<float> x (channels * frames);
    for (size_t i = 0; i < frames; ++i)
        for (unsigned int c = 0; c < channels; ++c)
            x[i * channels + c] = amplitude * (float) std::sin (2.0 * 3.141592653589793 * frequency * (double) i / rate);
    return x;
}

// Takes a pointer to a member so that one helper serves the readings that share this signature.
// Starting from NaN exposes a reading that reports success without writing, because NaN equals
// nothing and lies within no tolerance.
double query (LoudnessState::Status (LoudnessState::*q) (double&) const noexcept, const LoudnessState& s)
{
    double v = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ ((s.*q) (v), LoudnessState::success);
    return v;
}

/** Runs the same audio through this state and through libebur128 and compares every 100 ms. */
void compareWithLibrary (double rate, size_t chunk)
{
    SCOPED_TRACE (testing::Message() << rate << " Hz, chunks of " << chunk);
    const auto audio = programme (rate, 12.0);
    const auto frames = audio.size() / 2;

    LoudnessState ours;
    ASSERT_TRUE (ours.create (2, (unsigned long) rate, everything));
    auto* theirs = ebur128_init (2, (unsigned long) rate, EBUR128_MODE_M | EBUR128_MODE_S | EBUR128_MODE_I | EBUR128_MODE_LRA
                                                              | EBUR128_MODE_SAMPLE_PEAK | EBUR128_MODE_TRUE_PEAK | EBUR128_MODE_HISTOGRAM);
    ASSERT_NE (theirs, nullptr);

    const auto block = (size_t) std::lround (rate * 0.1);
    size_t done = 0, compared = 0;

    while (done < frames)
    {
        const auto n = std::min (chunk, frames - done);
        ours.addFrames (audio.data() + 2 * done, n);
        ebur128_add_frames_float (theirs, audio.data() + 2 * done, n);
        done += n;

        // Readings are compared where the fed length is a whole number of 100 ms blocks, and not
        // before 30 of them, when the 3 s short-term window is full. Chunks of 128 at 44100 Hz
        // meet a multiple of 4410 first at 282240 frames (6.4 s) and then at the end of the audio,
        // so that run compares twice.
        if (done % block == 0 && done >= 30 * block)
        {
            double m = 0, s = 0;
            ebur128_loudness_momentary (theirs, &m);
            ebur128_loudness_shortterm (theirs, &s);

            // A window without energy reads minus infinity, and the difference of two infinities
            // is NaN, which no tolerance accepts.
            if (std::isfinite (m))
            {
                ASSERT_NEAR (query (&LoudnessState::momentary, ours), m, 0.1) << "at " << done;
            }
            if (std::isfinite (s))
            {
                ASSERT_NEAR (query (&LoudnessState::shortTerm, ours), s, 0.1) << "at " << done;
            }
            ++compared;
        }
    }

    // Without this the test would pass with nothing compared if no chunk ended on a block
    // boundary.
    EXPECT_GT (compared, 0u);

    // The loudness range is not compared: this state counts a short-term block every 100 ms,
    // the library one every second.
    double integrated = 0;
    ebur128_loudness_global (theirs, &integrated);
    EXPECT_NEAR (query (&LoudnessState::integrated, ours), integrated, 0.1);

    for (unsigned int c = 0; c < 2; ++c)
    {
        double theirPeak = 0, ourPeak = 0, theirTrue = 0, ourTrue = 0;
        ebur128_sample_peak (theirs, c, &theirPeak);
        ebur128_true_peak (theirs, c, &theirTrue);
        ASSERT_EQ (ours.samplePeak (c, ourPeak), LoudnessState::success);
        ASSERT_EQ (ours.truePeak (c, ourTrue), LoudnessState::success);
        EXPECT_NEAR (20.0 * std::log10 (ourPeak), 20.0 * std::log10 (theirPeak), 0.2);
        EXPECT_NEAR (20.0 * std::log10 (ourTrue), 20.0 * std::log10 (theirTrue), 0.2);
    }

    ebur128_destroy (&theirs);
}
}

TEST (LoudnessState, AgreesWithTheReferenceLibraryAt44100And48000)
{
    // The middle size is exactly one block. Neither 128 nor 1000 divides 4410 or 4800, so with
    // them blocks are completed in the middle of a call.
    for (double rate : { 44100.0, 48000.0 })
        for (size_t chunk : { (size_t) 128, (size_t) std::lround (rate * 0.1), (size_t) 1000 })
            compareWithLibrary (rate, chunk);
}

TEST (LoudnessState, FilterReproducesTheStandardCoefficientsAt48000)
{
    LoudnessState s;
    ASSERT_TRUE (s.create (2, 48000, alwaysFed));

    // Shelf and high-pass of the standard, combined into one fourth-order filter.
    const double pb[] { 1.53512486, -2.69169619, 1.19839281 };
    const double pa[] { 1.0, -1.69065929, 0.73248077 };
    const double ra[] { 1.0, -1.99004745, 0.99007225 };
    // Cascading two filters multiplies their polynomials. The high-pass numerator is 1, -2, 1,
    // hence the factors of 2: the second term is -2.69169619 - 2 * 1.53512486 = -5.76194591.
    const double b[] { pb[0], pb[1] - 2 * pb[0], pb[0] - 2 * pb[1] + pb[2], pb[1] - 2 * pb[2], pb[2] };
    const double a[] { 1.0, pa[1] + ra[1], pa[1] * ra[1] + pa[2] + ra[2], pa[1] * ra[2] + pa[2] * ra[1], pa[2] * ra[2] };

    for (size_t i = 0; i < 5; ++i)
    {
        EXPECT_NEAR (s.numerator()[i], b[i], 1e-7) << i;
        EXPECT_NEAR (s.denominator()[i], a[i], 1e-7) << i;
    }
}

TEST (LoudnessState, SineAtMinus20ReadsMinus20LufsInStereoAndAbout23InMono)
{
    struct Case
    {
        unsigned int channels;
        double expected;
    };

    // A sine of amplitude 0.1 has a mean square of 0.005. Two equal channels add up to 0.01, which
    // is -20 dB; one channel alone gives 10 log10 (0.005) = -23.01. The weighting gain at 997 Hz
    // cancels the constant offset of the loudness formula.
    for (const auto& c : { Case { 2, -20.0 }, Case { 1, -23.01 } })
    {
        LoudnessState s;
        ASSERT_TRUE (s.create (c.channels, 48000, gated));
        const auto audio = sine (48000.0, 5.0, 997.0, 0.1f, c.channels);
        s.addFrames (audio.data(), audio.size() / c.channels);

        EXPECT_NEAR (query (&LoudnessState::momentary, s), c.expected, 0.1);
        EXPECT_NEAR (query (&LoudnessState::shortTerm, s), c.expected, 0.1);
        EXPECT_NEAR (query (&LoudnessState::integrated, s), c.expected, 0.1);
    }
}

TEST (LoudnessState, BlockRingAndBufferedAudioGiveTheSameWindows)
{
    for (unsigned int channels : { 1u, 2u })
    {
        LoudnessState s;
        ASSERT_TRUE (s.create (channels, 44100, gated));
        ASSERT_EQ (s.framesPerBlock(), 4410u);
        auto audio = programme (44100.0, 6.0);
        // Mono takes the first half of the interleaved samples as one channel: 264600 samples, or
        // 60 blocks, as many as in stereo.
        if (channels == 1)
            audio.resize (audio.size() / 2);

        for (size_t done = 0; done < audio.size() / channels; done += 4410)
        {
            s.addFrames (audio.data() + done * channels, 4410);

            // done is the count before this call, so checking starts with the 31st block, when a
            // window of 30 blocks is full.
            if (done < 4410 * 30)
                continue;

            for (size_t blocks : { 4u, 30u })
            {
                ASSERT_NEAR (s.intervalEnergy (blocks * 4410), s.bufferedIntervalEnergy (blocks * 4410),
                             1e-9 * s.bufferedIntervalEnergy (blocks * 4410) + 1e-15);
            }
        }
    }
}

TEST (LoudnessState, LoudnessRangeSpansTheQuietAndLoudParts)
{
    for (unsigned int mode : { gated, gated & ~(unsigned int) LoudnessState::modeHistogram })
    {
        LoudnessState s;
        ASSERT_TRUE (s.create (2, 48000, mode));
        const auto loud = sine (48000.0, 10.0, 997.0, 0.1f, 2);      // -20 LUFS
        const auto quiet = sine (48000.0, 10.0, 997.0, 0.031623f, 2); // -30 LUFS
        s.addFrames (loud.data(), loud.size() / 2);
        s.addFrames (quiet.data(), quiet.size() / 2);

        EXPECT_NEAR (query (&LoudnessState::loudnessRange, s), 10.0, 0.2) << mode;
        // Ten seconds at full power and ten at a tenth of it average to (1 + 0.1) / 2 = 0.55,
        // which is 2.6 dB below the loud part: about -22.6 LUFS. The relative gate of the standard
        // lies 10 LU lower, near -32.6, so the -30 LUFS part still counts.
        EXPECT_NEAR (query (&LoudnessState::integrated, s), -20.0 + 10.0 * std::log10 (0.55), 0.1) << mode;
    }
}

TEST (LoudnessState, CreationRejectsWhatItCannotMeasure)
{
    LoudnessState s;
    EXPECT_FALSE (s.create (0, 48000, gated));
    EXPECT_FALSE (s.create (65, 48000, gated));
    EXPECT_FALSE (s.create (2, 15, gated));
    EXPECT_FALSE (s.create (2, 2822401, gated));
    // Clears the momentary bit and keeps the rest: the other readings are refused without it.
    EXPECT_FALSE (s.create (2, 48000, gated & ~1u));
    EXPECT_FALSE (s.exists());
    EXPECT_TRUE (s.create (64, 22050, gated));
    EXPECT_EQ (s.framesPerBlock(), 2205u);
}

TEST (LoudnessState, QueriesOutsideItsModeOrChannelsFail)
{
    LoudnessState momentaryOnly, live;
    ASSERT_TRUE (momentaryOnly.create (2, 48000, LoudnessState::modeMomentary));
    ASSERT_TRUE (live.create (2, 48000, alwaysFed));
    double v = 123.0;

    EXPECT_EQ (momentaryOnly.shortTerm (v), LoudnessState::invalidMode);
    EXPECT_EQ (live.integrated (v), LoudnessState::invalidMode);
    EXPECT_EQ (live.loudnessRange (v), LoudnessState::invalidMode);
    EXPECT_EQ (momentaryOnly.samplePeak (0, v), LoudnessState::invalidMode);
    EXPECT_EQ (v, 123.0) << "a failed query leaves its output alone";
    // Channels count from 0, so 2 is the first one outside a stereo state. The mode includes true
    // peak, which leaves the channel as the reason for the failure.
    EXPECT_EQ (live.truePeak (2, v), LoudnessState::invalidChannel);
    EXPECT_EQ (live.previousSamplePeak (5, v), LoudnessState::invalidChannel);
}

TEST (LoudnessState, EmptyOrSilentMeasurementsGiveMinusInfinityNeverNaN)
{
    LoudnessState s;
    ASSERT_TRUE (s.create (2, 48000, gated));
    EXPECT_EQ (query (&LoudnessState::integrated, s), -std::numeric_limits<double>::infinity());
    EXPECT_EQ (query (&LoudnessState::loudnessRange, s), 0.0);
    EXPECT_FALSE (s.hasShortTermBlocks());

    const std::vector<float> silence (2 * 48000 * 4, 0.0f);
    s.addFrames (silence.data(), 48000 * 4);
    EXPECT_EQ (query (&LoudnessState::momentary, s), -std::numeric_limits<double>::infinity());
    EXPECT_EQ (query (&LoudnessState::shortTerm, s), -std::numeric_limits<double>::infinity());
    EXPECT_EQ (query (&LoudnessState::integrated, s), -std::numeric_limits<double>::infinity());
    EXPECT_FALSE (s.hasShortTermBlocks());

    const auto tone = sine (48000.0, 3.1, 997.0, 0.1f, 2);
    s.addFrames (tone.data(), tone.size() / 2);
    EXPECT_TRUE (s.hasShortTermBlocks());
}

TEST (LoudnessState, ResetsClearOnlyTheirOwnParts)
{
    LoudnessState s;
    ASSERT_TRUE (s.create (2, 48000, everything));
    const auto tone = sine (48000.0, 4.0, 997.0, 0.5f, 2);
    s.addFrames (tone.data(), tone.size() / 2);
    double peak = 0.0;

    // The resets run from the narrow ones to the full one, and the checks after each show what it
    // cleared or left for the next.
    s.resetFilterState();
    ASSERT_EQ (s.samplePeak (0, peak), LoudnessState::success);
    EXPECT_NEAR (peak, 0.5, 1e-3);
    EXPECT_NEAR (query (&LoudnessState::integrated, s), -6.0, 0.1) << "histograms stay";
    EXPECT_EQ (query (&LoudnessState::momentary, s), -std::numeric_limits<double>::infinity()) << "windows restart";

    s.resetPeakState();
    s.samplePeak (0, peak);
    EXPECT_EQ (peak, 0.0);
    s.truePeak (1, peak);
    EXPECT_EQ (peak, 0.0);

    s.resetFullState();
    EXPECT_EQ (query (&LoudnessState::integrated, s), -std::numeric_limits<double>::infinity());
    EXPECT_FALSE (s.hasShortTermBlocks());
}

TEST (LoudnessState, PreviousPeaksDescribeOnlyTheLastCall)
{
    LoudnessState s;
    ASSERT_TRUE (s.create (1, 48000, alwaysFed));
    const float loud[] { 0.9f, -0.2f, 0.1f };
    const float quiet[] { 0.1f, -0.2f, 0.05f };
    double v = 0.0;

    s.addFrames (loud, 3);
    s.addFrames (quiet, 3);
    s.previousSamplePeak (0, v);
    // The largest magnitude comes from the negative sample, -0.2, so the sign has to be dropped.
    // The 0.9 of the first call lives on in the running peak.
    EXPECT_FLOAT_EQ ((float) v, 0.2f);
    s.samplePeak (0, v);
    EXPECT_FLOAT_EQ ((float) v, 0.9f);
    s.previousTruePeak (0, v);
    // A lower bound is enough: interpolated values between samples can exceed the samples
    // themselves.
    EXPECT_GE (v, 0.2);
}
