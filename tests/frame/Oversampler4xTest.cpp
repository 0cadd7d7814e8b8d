/*
 * Sends test signals up to four times the rate and back down through Oversampler4x, and compares
 * the results with several references. These are JUCE's own oversampler sample by sample,
 * responses computed from the filter taps, the input delayed by 61 samples, and the class itself
 * with other block sizes, instruction levels or histories. roundTrip() carries many of the tests:
 * for each block it calls upsample(), may change the high-rate samples in place, then calls
 * downsample(). Some tests also print what they measured.
 */
#include "frame/dsp/Oversampler4x.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <random>
#include <vector>

namespace
{
using Frame::Oversampler4x;
using Signal = std::vector<std::vector<float>>;

constexpr double pi = 3.14159265358979323846;
// Counted at the base rate, where one sample lasts as long as four at the high rate.
constexpr int latency = 61;

// The same arguments give the same signal within a run, so two oversamplers can be fed alike.
Signal noise (int channels, int length, unsigned seed, float amplitude = 0.5f)
{
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> dist (-amplitude, amplitude);
    Signal s ((size_t) channels, std::vector<float> ((size_t) length));

    for (auto& channel : s)
        for (auto& v : channel)
            v = dist (random);

    return s;
}

/** A memoryless curve applied at the high rate, so that tests see the oversampled signal too. */
float shaper (float x) noexcept
{
    // Keeps no state, so a result that changes with the block size cannot come from the curve.
    return x - 0.3f * x * x * x;
}

/** Runs the signal up, optionally through the shaper, and down again in blocks of the given
    sizes, taken in turn. */
Signal roundTrip (Oversampler4x& os, const Signal& input, const std::vector<int>& blockSizes, bool shape)
{
    // Needs at least one channel, and a list of block sizes that is not empty and holds only sizes
    // above 0: the size is picked with a modulo, and a 0 would never advance start.
    const auto channels = input.size();
    const auto length = (int) input[0].size();
    Signal output (channels, std::vector<float> ((size_t) length));
    std::vector<const float*> in (channels);
    std::vector<float*> out (channels);
    size_t turn = 0;

    for (int start = 0; start < length;)
    {
        // The last block is cut to what is left. With sizes 512 and 77 and 6000 samples, ten pairs
        // cover 5890 and the next block is 110, not 512.
        const auto n = std::min (blockSizes[turn++ % blockSizes.size()], length - start);

        for (size_t ch = 0; ch < channels; ++ch)
        {
            in[ch] = input[ch].data() + start;
            out[ch] = output[ch].data() + start;
        }

        auto high = os.upsample (juce::dsp::AudioBlock<const float> (in.data(), channels, (size_t) n));
        EXPECT_EQ (high.getNumSamples(), (size_t) (4 * n));

        if (shape)
            for (size_t ch = 0; ch < high.getNumChannels(); ++ch)
                for (size_t i = 0; i < high.getNumSamples(); ++i)
                    high.setSample ((int) ch, (int) i, shaper (high.getSample ((int) ch, (int) i)));

        // downsample() is handed only the output. Its input is the block that upsample() returned,
        // with the changes made there, so the two calls come in pairs with the same n.
        os.downsample (juce::dsp::AudioBlock<float> (out.data(), channels, (size_t) n));
        start += n;
    }

    return output;
}

std::unique_ptr<Oversampler4x> makeOversampler (int maxBlock, int channels, Frame::Simd::Level level = Frame::Simd::bestLevel())
{
    auto os = std::make_unique<Oversampler4x>();
    os->prepare (maxBlock, channels, level);
    return os;
}

using JuceOversampling = juce::dsp::Oversampling<float>;

std::unique_ptr<JuceOversampling> makeJuceOversampler (int channels, bool integerLatency, int maxBlock)
{
    // The 2 is an exponent: JUCE oversamples by 2 to the power of 2, which is 4. With
    // integerLatency it adds a fractional delay that makes the whole latency an integer.
    auto os = std::make_unique<JuceOversampling> ((size_t) channels, 2, JuceOversampling::filterHalfBandFIREquiripple, true, integerLatency);
    os->initProcessing ((size_t) maxBlock);
    return os;
}

/** |H| of a set of taps at a frequency given as a fraction of their own rate. */
double magnitudeAt (const std::vector<float>& taps, double normalised)
{
    // The Fourier sum at a single frequency. At 0 it is the plain sum of the taps; at 0.5 the taps
    // alternate in sign.
    std::complex<double> sum;
    for (size_t k = 0; k < taps.size(); ++k)
        sum += (double) taps[k] * std::polar (1.0, -2.0 * pi * normalised * (double) k);
    return std::abs (sum);
}

/** Amplitude and phase of the sinusoid at omega (radians per sample) in x[from .. to), fitted by least squares. */
std::complex<double> sinusoidIn (const std::vector<float>& x, double omega, int from, int to)
{
    // Sums for the two normal equations that give a and b. n counts from the start of the signal
    // and not of the window, so two results for the same omega can be compared in phase.
    double cc = 0, ss = 0, cs = 0, xc = 0, xs = 0;

    for (int n = from; n < to; ++n)
    {
        const auto c = std::cos (omega * n), s = std::sin (omega * n);
        cc += c * c; ss += s * s; cs += c * s;
        xc += x[(size_t) n] * c; xs += x[(size_t) n] * s;
    }

    // Becomes 0 when omega is 0 or the window has fewer than two samples; callers must stay clear
    // of both.
    const auto det = cc * ss - cs * cs;
    const auto a = (xc * ss - xs * cs) / det;
    const auto b = (xs * cc - xc * cs) / det;
    return { a, -b }; // a cos + b sin = Re ((a - ib) e^{i omega n})
}

double toDb (double gain) { return 20.0 * std::log10 (gain); }
}

TEST (Oversampler4x, ReportsJucesWholeLatencyOf61Samples)
{
    const auto os = makeOversampler (256, 2);
    EXPECT_EQ (os->getLatencyInSamples(), latency);
    EXPECT_EQ (os->getLatencyInSamples(), (int) makeJuceOversampler (2, true, 256)->getLatencyInSamples());
}

TEST (Oversampler4x, UpsamplingMatchesJucesOversamplerBitForBit)
{
    constexpr int block = 256;
    const auto input = noise (2, 40 * block, 7);
    auto ours = makeOversampler (block, 2);
    auto juce = makeJuceOversampler (2, true, block);
    int mismatches = 0;

    for (int start = 0; start < (int) input[0].size(); start += block)
    {
        const float* in[2] { input[0].data() + start, input[1].data() + start };
        const juce::dsp::AudioBlock<const float> chunk (in, 2, (size_t) block);

        const auto a = ours->upsample (chunk);
        const auto b = juce->processSamplesUp (chunk);
        ASSERT_EQ (a.getNumSamples(), b.getNumSamples());

        // Adds up the differing samples, so a mismatch shows as one number and not as up to 81920
        // separate failures. There is no reset between blocks, so the history carried from block
        // to block is compared too.
        for (int ch = 0; ch < 2; ++ch)
            for (size_t i = 0; i < a.getNumSamples(); ++i)
                mismatches += a.getSample (ch, (int) i) != b.getSample (ch, (int) i);
    }

    EXPECT_EQ (mismatches, 0);
}

TEST (Oversampler4x, DownsamplingMatchesJucesFiltersGivenTheSignalSixHighRateSamplesLate)
{
    // JUCE's down path without its fractional-delay compensation, fed the same high-rate signal
    // six samples later, must give exactly what ours gives: the same filters, and the six
    // samples are the delay that makes ours whole.
    constexpr int block = 128, highBlock = 4 * block, blocks = 40, padding = 6;
    const auto high = noise (2, blocks * highBlock, 11);
    // Upsampled only to obtain the two writable high-rate blocks, whose samples are then all
    // overwritten.
    const Signal silence (2, std::vector<float> ((size_t) block));
    const float* quiet[2] { silence[0].data(), silence[1].data() };
    auto ours = makeOversampler (block, 2);
    auto juce = makeJuceOversampler (2, false, block);
    Signal outA (2, std::vector<float> ((size_t) block)), outB = outA;
    float* outsA[2] { outA[0].data(), outA[1].data() };
    float* outsB[2] { outB[0].data(), outB[1].data() };
    int mismatches = 0;

    for (int b = 0; b < blocks; ++b)
    {
        auto a = ours->upsample (juce::dsp::AudioBlock<const float> (quiet, 2, (size_t) block));
        auto j = juce->processSamplesUp (juce::dsp::AudioBlock<const float> (quiet, 2, (size_t) block));

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < highBlock; ++i)
            {
                // Position in the whole signal, so the delay of six reaches across blocks: the
                // first sample of block 1 has k = 512 and JUCE gets sample 506 there. The first
                // six samples of all are zeros.
                const auto k = b * highBlock + i;
                a.setSample (ch, i, high[(size_t) ch][(size_t) k]);
                j.setSample (ch, i, k >= padding ? high[(size_t) ch][(size_t) (k - padding)] : 0.0f);
            }

        ours->downsample (juce::dsp::AudioBlock<float> (outsA, 2, (size_t) block));
        // Needs a name because processSamplesDown() takes its block by non-const reference.
        juce::dsp::AudioBlock<float> blockB (outsB, 2, (size_t) block);
        juce->processSamplesDown (blockB);

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < block; ++i)
                mismatches += outA[(size_t) ch][(size_t) i] != outB[(size_t) ch][(size_t) i];
    }

    EXPECT_EQ (mismatches, 0);
}

TEST (Oversampler4x, StageResponsesAreJucesDesignMeasuredThroughTheFilters)
{
    // Impulse responses of the whole up and down paths at the high rate, against the product
    // of the stages' responses computed from JUCE's taps.
    auto os = makeOversampler (1024, 1);
    std::vector<float> impulse (1024, 0.0f);
    impulse[0] = 1.0f;
    const float* in[1] { impulse.data() };
    const auto high = os->upsample (juce::dsp::AudioBlock<const float> (in, 1, 1024));
    // Copied out, because the same oversampler is used again for the down path.
    std::vector<float> up (high.getChannelPointer (0), high.getChannelPointer (0) + 4 * 1024);

    // The down path's response, phase by phase: an impulse at high-rate sample p lands on the
    // base-rate outputs with the taps p, p + 4, p + 8, ...
    std::vector<float> down (4 * 256, 0.0f);
    for (int phase = 0; phase < 4; ++phase)
    {
        // Clears what the previous phase left in the filters; otherwise its tail would add to this
        // response.
        os->reset();
        const std::vector<float> quiet (256, 0.0f);
        const float* q[1] { quiet.data() };
        auto view = os->upsample (juce::dsp::AudioBlock<const float> (q, 1, 256));
        // Output m answers to the last of its four high-rate samples, 4m + 3, so an impulse at 3 -
        // phase lies 4m + phase samples back. Phase 0 sets sample 3 and reads taps 0, 4, 8; phase
        // 3 sets sample 0 and reads taps 3, 7, 11.
        view.setSample (0, 3 - phase, 1.0f);
        std::vector<float> out (256);
        float* o[1] { out.data() };
        os->downsample (juce::dsp::AudioBlock<float> (o, 1, 256));

        for (int m = 0; m < 256; ++m)
            down[(size_t) (4 * m + phase)] = out[(size_t) m];
    }

    double worstUp = 0, worstDown = 0, worstImageDb = -400.0;

    for (double f = 0.0; f < 0.5; f += 0.0025) // fraction of the high rate
    {
        // Stage 0 runs at half the high rate, so f = 0.1 of the high rate is 0.2 of its own. The
        // factor 4 is the gain of the up path, which makes up for the zeros between input samples.
        const auto expectUp = 4.0 * magnitudeAt (os->getUpTaps (0), 2 * f) * magnitudeAt (os->getUpTaps (1), f);
        const auto expectDown = magnitudeAt (os->getDownTaps (0), 2 * f) * magnitudeAt (os->getDownTaps (1), f);
        worstUp = std::max (worstUp, std::abs (magnitudeAt (up, f) - expectUp));
        worstDown = std::max (worstDown, std::abs (magnitudeAt (down, f) - expectDown));

        // Divided by the gain of 4, so that the image level is relative to the passband.
        if (f > 0.1375) // above the first stage's stopband edge, 0.55 of the base rate
            worstImageDb = std::max (worstImageDb, toDb (magnitudeAt (up, f) / 4.0));
    }

    EXPECT_LT (worstUp, 4e-6);
    EXPECT_LT (worstDown, 1e-6);
    EXPECT_LT (worstImageDb, -80.0); // the design asks for -90 dB and reaches about -83
    std::printf ("stage responses: largest deviation from JUCE's design up %.2g, down %.2g; images at %.1f dB\n",
                 worstUp, worstDown, worstImageDb);
}

TEST (Oversampler4x, RoundTripIsTheInputDelayedBy61SamplesInPhaseAndWithinThePassbandRipple)
{
    auto os = makeOversampler (512, 1);

    // The ripple bound: each stage's largest passband deviation up to 0.44 of the base rate,
    // the narrowest passband of the four, added up.
    double rippleDb = 0;
    for (int s = 0; s < 2; ++s)
        for (const auto* taps : { &os->getUpTaps (s), &os->getDownTaps (s) })
        {
            // Largest deviation of one filter in dB. Stage 0 runs at twice the base rate and stage
            // 1 at four times, so 0.44 becomes 0.22 and 0.11 of their own rates. Gains in dB add
            // along the chain, so the sum of the four bounds the whole.
            double worst = 0;
            for (double f = 0; f <= 0.44; f += 0.001)
                worst = std::max (worst, std::abs (toDb (magnitudeAt (*taps, f / (s == 0 ? 2.0 : 4.0)))));
            rippleDb += worst;
        }

    std::printf ("passband ripple bound %.5f dB\n%8s %8s %12s %12s\n", rippleDb, "rate", "Hz", "phase deg", "level dB");

    for (const auto rate : { 44100.0, 48000.0, 96000.0 })
        for (const auto hz : { 20.0, 100.0, 1000.0, 5000.0, 10000.0, 12500.0, 16000.0, 18000.0 })
        {
            constexpr int length = 24000;
            const auto omega = 2.0 * pi * hz / rate;
            Signal input (1, std::vector<float> (length));
            for (int n = 0; n < length; ++n)
                input[0][(size_t) n] = (float) (0.5 * std::sin (omega * n + 0.3));

            os->reset();
            const auto output = roundTrip (*os, input, { 512 }, false);

            // Compare with the input 61 samples late over the settled part.
            std::vector<float> delayed ((size_t) length, 0.0f);
            std::copy (input[0].begin(), input[0].end() - latency, delayed.begin() + latency);
            // Starts at 2000 to leave out the 61 samples of delay and the filters' start-up, which
            // are no steady sinusoid.
            const auto got = sinusoidIn (output[0], omega, 2000, length);
            const auto want = sinusoidIn (delayed, omega, 2000, length);
            const auto phaseDeg = std::arg (got / want) * 180.0 / pi;
            const auto levelDb = toDb (std::abs (got) / std::abs (want));

            std::printf ("%8.0f %8.0f %12.6f %12.6f\n", rate, hz, phaseDeg, levelDb);
            // The high frequencies make this strict: at 18 kHz and a rate of 48000, a delay wrong
            // by one sample would turn the phase by 135 degrees.
            EXPECT_LT (std::abs (phaseDeg), 0.5) << rate << " Hz rate, " << hz << " Hz";
            EXPECT_LE (std::abs (levelDb), rippleDb + 1e-4) << rate << " Hz rate, " << hz << " Hz";
        }
}

TEST (Oversampler4x, BlockSizesFrom1To4096GiveIdenticalOutput)
{
    const auto input = noise (2, 24000, 3, 1.0f);
    auto reference = makeOversampler (4096, 2);
    // The reference takes the largest blocks, five of 4096 and a rest of 3520. The schedules go
    // down to single samples, where the filters depend almost wholly on history kept between
    // calls.
    const auto expected = roundTrip (*reference, input, { 4096 }, true);

    const std::vector<std::vector<int>> schedules {
        { 1 }, { 2 }, { 3 }, { 7 }, { 8 }, { 31 }, { 64 }, { 255 }, { 256 }, { 511 }, { 1000 }, { 4095 },
        { 1, 4096, 5, 17, 300, 2, 999, 64, 3 },
    };

    for (const auto& sizes : schedules)
    {
        auto os = makeOversampler (4096, 2);
        const auto output = roundTrip (*os, input, sizes, true);
        // Compares floats exactly, without a tolerance.
        EXPECT_EQ (output, expected) << "first block size " << sizes.front();
    }
}

TEST (Oversampler4x, EveryInstructionLevelGivesTheSameOutput)
{
    using Frame::Simd::Level;
    const auto input = noise (2, 6000, 5, 1.0f);
    auto plain = makeOversampler (512, 2, Level::plain);
    // Makes sure the reference really runs the plain code; otherwise the loop might compare a
    // level with itself.
    ASSERT_EQ (plain->getLevel(), Level::plain);
    const auto expected = roundTrip (*plain, input, { 512, 77 }, true);

    for (const auto level : { Level::sse2, Level::avx, Level::avx2 })
    {
        auto os = makeOversampler (512, 2, level);
        // The level in use may be lower than the one asked for, and AVX is the highest: asking for
        // avx2 gives avx at most.
        EXPECT_LE (os->getLevel(), std::min (level, Level::avx));
        EXPECT_EQ (roundTrip (*os, input, { 512, 77 }, true), expected) << Frame::Simd::levelName (os->getLevel());
    }
}

TEST (Oversampler4x, ResetForgetsEveryHistoryAndChannelsStayApart)
{
    const auto first = noise (3, 3000, 9);
    const auto second = noise (3, 3000, 10);
    auto fresh = makeOversampler (256, 3);
    const auto expected = roundTrip (*fresh, second, { 256 }, true);

    auto used = makeOversampler (256, 3);
    // The output is dropped, since this run serves only to fill the histories with another signal
    // before the reset.
    roundTrip (*used, first, { 100 }, true);
    used->reset();
    EXPECT_EQ (roundTrip (*used, second, { 256 }, true), expected);

    // Each channel alone through a one-channel oversampler gives the same as within the three.
    for (size_t ch = 0; ch < 3; ++ch)
    {
        auto single = makeOversampler (256, 1);
        EXPECT_EQ (roundTrip (*single, Signal { second[ch] }, { 256 }, true)[0], expected[ch]) << ch;
    }
}

TEST (Oversampler4x, UnpreparedOrShortOfChannelsItLeavesTheRestAlone)
{
    Oversampler4x os;
    std::vector<float> samples (64, 0.25f);
    const float* in[1] { samples.data() };
    // Before prepare() there is no high-rate block to hand out, so the result has no channels, and
    // the downsample() below leaves its output as it was.
    EXPECT_EQ (os.upsample (juce::dsp::AudioBlock<const float> (in, 1, 64)).getNumChannels(), 0u);
    float* out[1] { samples.data() };
    os.downsample (juce::dsp::AudioBlock<float> (out, 1, 64));
    EXPECT_EQ (samples, std::vector<float> (64, 0.25f));

    // Prepared for one channel, a stereo block: only the first channel is oversampled and written.
    os.prepare (64, 1);
    std::vector<float> left (64, 0.5f), right (64, 0.75f);
    const float* pair[2] { left.data(), right.data() };
    EXPECT_EQ (os.upsample (juce::dsp::AudioBlock<const float> (pair, 2, 64)).getNumChannels(), 1u);
    // The outputs are the input buffers themselves, so a channel that is not written keeps its old
    // values.
    float* outs[2] { left.data(), right.data() };
    os.downsample (juce::dsp::AudioBlock<float> (outs, 2, 64));
    EXPECT_EQ (right, std::vector<float> (64, 0.75f));
    // The first outputs hold the filters' start-up and not yet the constant 0.5, so a written
    // channel must differ.
    EXPECT_NE (left, std::vector<float> (64, 0.5f));
}

TEST (Oversampler4x, RealWorldMaterialNullsAgainstTheDelayedInput)
{
    // What a user hears of the round trip alone: a sweep, a voice-like tone and a drum loop,
    // each against itself 61 samples late.
    constexpr double rate = 48000.0;
    constexpr int length = 96000;
    Signal sweep (1, std::vector<float> (length)), voice (1, std::vector<float> (length)), drums (1, std::vector<float> (length));
    std::mt19937 random (4);
    std::normal_distribution<float> hiss (0.0f, 1.0f);
    double phase = 0;

    for (int n = 0; n < length; ++n)
    {
        const auto t = n / rate;
        // The frequency is added up sample by sample because it changes all the time: 20 Hz at the
        // start, 600 Hz after one second, 18 kHz after two.
        phase += 2.0 * pi * 20.0 * std::pow (900.0, t / 2.0) / rate; // 20 Hz to 18 kHz in 2 s
        sweep[0][(size_t) n] = (float) (0.5 * std::sin (phase));

        double v = 0; // 140 Hz with 24 falling harmonics and a slow vibrato
        // Harmonic h has level 1/h, and the highest is 24 x 140 = 3360 Hz. The vibrato shifts the
        // time by up to half a millisecond, five times a second.
        for (int h = 1; h <= 24; ++h)
            v += std::sin (2.0 * pi * 140.0 * h * (t + 0.0005 * std::sin (2.0 * pi * 5.0 * t))) / h;
        voice[0][(size_t) n] = (float) (0.15 * v);

        const auto beat = std::fmod (t, 0.25);
        // A decaying sine every quarter of a second, whose pitch starts at 3 x 55 = 165 Hz and
        // falls towards 55 Hz.
        const auto kick = std::sin (2.0 * pi * 55.0 * beat * (1.0 + 2.0 * std::exp (-beat * 30.0))) * std::exp (-beat * 12.0);
        // A burst of noise in the first 30 ms of each quarter second, halfway between the kicks.
        // Noise reaches beyond the filters' passband, and what they remove there stays in the
        // difference, so the drums have a looser limit.
        const auto hat = std::fmod (t + 0.125, 0.25) < 0.03 ? 0.2 * hiss (random) * std::exp (-std::fmod (t + 0.125, 0.25) * 150.0) : 0.0;
        drums[0][(size_t) n] = (float) (0.6 * kick + hat);
    }

    for (const auto& [name, signal, limitDb] : { std::tuple { "sweep to 18 kHz", &sweep, -55.0 },
                                                 std::tuple { "voice-like tone", &voice, -55.0 },
                                                 std::tuple { "drum loop", &drums, -20.0 } })
    {
        auto os = makeOversampler (512, 1);
        const auto output = roundTrip (*os, *signal, { 512 }, false);
        double error = 0, power = 0;

        // Leaves out the delay and 4000 samples of settling, which also keeps n - latency from
        // going below 0.
        for (int n = latency + 4000; n < length; ++n)
        {
            const auto want = (*signal)[0][(size_t) (n - latency)];
            error += std::pow (output[0][(size_t) n] - want, 2.0);
            power += (double) want * want;
        }

        // error and power are sums of squares, hence 10 and not 20 times the logarithm: -20 dB
        // means the difference holds a hundredth of the signal's energy.
        const auto nullDb = 10.0 * std::log10 (error / power);
        std::printf ("round trip null, %s: %.1f dB\n", name, nullDb);
        EXPECT_LT (nullDb, limitDb) << name;
    }
}
