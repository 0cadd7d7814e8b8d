/*
 * Checks the reverb from its parts upward: delay line reads, then the values computed for a
 * character, size and rate, then the whole tank. The tank tests go through TankRig, which prepares
 * the tank before giving it a Room configuration and then feeds single samples. The last test
 * feeds blocks instead and compares them with ReferenceTank, a plain per-sample form of the
 * algorithm. Both sides of that comparison get the same configuration, so a wrong table value
 * would move them alike and has to be caught by the table tests.
 */
#include "effects/timebased/reverb/DelayLine.h"
#include "effects/timebased/reverb/ReverbConfiguration.h"
#include "effects/timebased/reverb/ReverbTank.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <bit>
#include <iostream>
#include <numeric>
#include <random>
#include <vector>

using namespace Reverb;

namespace
{
// The line lengths and tap positions expected at this rate are counts of samples, so they do not
// hold for another one.
constexpr double fs = 48000.0;
}

TEST (ReverbDelayLine, ReadsWholeAndFractionalDelaysAndNothingOlderThanItsWrites)
{
    DelayLine line;
    line.prepare (64);

    // The ramp makes a value tell its age: a whole delay of d reads 11 - d, and a delay of 1 is
    // the newest sample.
    for (int i = 1; i <= 10; ++i)
        line.write ((float) i);

    EXPECT_EQ (line.read (0.5), 0.0f);
    EXPECT_EQ (line.read (1.0), 10.0f);
    EXPECT_EQ (line.read (3.0), 8.0f);
    // 2.25 lies a quarter of the way from delay 2 (value 9) to delay 3 (value 8), so linear
    // interpolation gives 8.75.
    EXPECT_FLOAT_EQ (line.read (2.25), 0.75f * 9.0f + 0.25f * 8.0f);
    EXPECT_EQ (line.read (10.0), 1.0f);
    // Delay 10 holds 1 and delay 11 was not written yet and counts as 0, so halfway between them
    // is 0.5.
    EXPECT_FLOAT_EQ (line.read (10.5), 0.5f);
    EXPECT_EQ (line.read (11.0), 0.0f);
    EXPECT_EQ (line.read (1000.0), 0.0f);

    line.clear();
    EXPECT_EQ (line.read (1.0), 0.0f);
}

TEST (ReverbDelayLine, StoresNonFiniteSamplesAsZero)
{
    DelayLine line;
    line.prepare (16);
    // Bad samples are replaced on writing, because a NaN that got into a feedback loop would
    // circulate for good.
    line.write (std::numeric_limits<float>::quiet_NaN());
    line.write (std::numeric_limits<float>::infinity());
    EXPECT_EQ (line.read (1.0), 0.0f);
    EXPECT_EQ (line.read (2.0), 0.0f);
}

TEST (ReverbConfigurationTable, RoomAtHalfSizeHasTheTabledLengthsTapsAndCoefficients)
{
    const auto c = makeReverbConfiguration (room, 50, fs);
    EXPECT_EQ (c.lineLengths[0], 674.0);
    EXPECT_EQ (c.lineLengths[15], 3921.0);
    EXPECT_EQ (c.earlyTapsLeft[0], 153.0);
    EXPECT_EQ (c.earlyTapsLeft[11], 4512.0);
    EXPECT_EQ (c.earlyTapsRight[0], 157.0);
    EXPECT_EQ (c.earlyTapsRight[11], 4652.0);
    EXPECT_EQ (c.allpassCount, 3);
    EXPECT_EQ (c.allpassLengths[0], 64.0);
    EXPECT_EQ (c.allpassLengths[1], 103.0);
    EXPECT_EQ (c.allpassLengths[2], 182.0);
    // With t = tan (pi 4500 / 48000) = 0.3033 the coefficient is t / (1 + t) = 0.2327.
    EXPECT_NEAR (c.dampingCoefficient, 0.23274f, 1e-5f);
    // Dividing this exponent by a decay time in seconds and taking exp() gives the gain for one
    // pass; ln 1000 stands for 60 dB.
    EXPECT_NEAR (c.decayExponents[0], -std::log (1000.0) * 674.0 / fs, 1e-12);
    EXPECT_EQ (c.character, room);
    EXPECT_EQ (c.sizeIndex, 50);
}

TEST (ReverbConfigurationTable, LargestHallFitsItsLines)
{
    const auto c = makeReverbConfiguration (hall, 100, fs);
    EXPECT_EQ (c.lineLengths[15], 17629.0);
    // The bound is 20168 samples, the size ReferenceTank gives its lines; the rest above 17629
    // leaves room for modulation, which lengthens the read.
    EXPECT_LT (c.lineLengths[15], (int) (0.42 * fs) + 8);
    EXPECT_EQ (c.earlyTapsRight[11], 18213.0);
    // 1.017 is the factor by which the opposite channel's taps are read later: 18213 becomes about
    // 18523, within 24008.
    EXPECT_LT (c.earlyTapsRight[11] * 1.017, (int) (0.5 * fs) + 8);
    EXPECT_EQ (c.allpassCount, 5);
}

TEST (ReverbConfigurationTable, SmallestPlateUsesAllSixAllpasses)
{
    const auto c = makeReverbConfiguration (plate, 0, fs);
    EXPECT_EQ (c.lineLengths[0], 140.0);
    EXPECT_EQ (c.allpassCount, 6);
    const std::array<double, 6> expected { 17, 33, 44, 60, 90, 117 };
    EXPECT_EQ (c.allpassLengths, expected);
}

TEST (ReverbConfigurationTable, EarlyGainsFallGeometricallyAndSumToNineTenths)
{
    for (int character = 0; character < numCharacters; ++character)
    {
        const auto c = makeReverbConfiguration (character, 50, fs);
        EXPECT_NEAR (std::accumulate (c.earlyGains.begin(), c.earlyGains.end(), 0.0f), 0.9f, 1e-6f);
    }

    // Neighbouring Room gains have the ratio 0.78, and 0.9 * 0.22 / (1 - 0.78^12) gives the first
    // one, 0.20858.
    const auto roomGains = makeReverbConfiguration (room, 0, fs).earlyGains;
    EXPECT_NEAR (roomGains[0], 0.20858f, 1e-5f);
    EXPECT_NEAR (roomGains[1], 0.16269f, 1e-5f);
    EXPECT_NEAR (roomGains[2], 0.12690f, 1e-5f);
}

TEST (ReverbConfigurationTable, DampingCornerIsLimitedToFourTenthsOfTheRate)
{
    // Undoes g = t / (1 + t), so that atan() of the result leads back to the corner in Hz.
    const auto corner = [] (double g) { return g / (1.0 - g); }; // tan (pi fc / fs)
    // At 8 kHz the limit is 0.4 * 8000 = 3200 Hz, below all three corners, so the characters meet
    // there; at the higher rates the limit does not bind.
    const struct { int character; double rate, cornerHz; } cases[] = {
        { plate, 192000.0, 6000.0 }, { room, 48000.0, 4500.0 }, { hall, 48000.0, 3500.0 },
        { room, 8000.0, 3200.0 }, { plate, 8000.0, 3200.0 }, { hall, 8000.0, 3200.0 },
    };

    for (const auto& c : cases)
    {
        const auto g = (double) makeReverbConfiguration (c.character, 50, c.rate).dampingCoefficient;
        EXPECT_NEAR (std::atan (corner (g)) * c.rate / 3.141592653589793, c.cornerHz, 0.01) << c.character << " @ " << c.rate;
    }
}

TEST (ReverbConfigurationTable, TableIsCharacterMajorForEverySize)
{
    ConfigurationTable table;
    table.build (fs);

    // An entry carries its own character and size, so swapped indices or a wrong stride would show
    // as a mismatch.
    for (int c = 0; c < numCharacters; ++c)
        for (int k : { 0, 37, 100 })
        {
            EXPECT_EQ (table.get (c, k).character, c);
            EXPECT_EQ (table.get (c, k).sizeIndex, k);
        }
}

namespace
{
/** A Room tank at size 50 prepared at 48 kHz. */
struct TankRig
{
    ReverbTank tank;

    // The configuration must be made for the rate given to prepare(), since its lengths are in
    // samples.
    TankRig()
    {
        tank.prepare (fs);
        tank.setConfiguration (makeReverbConfiguration (room, 50, fs));
    }

    // Runs one stereo sample with modulation held at 0.15. A balance of 1 leaves just the late
    // lines in the output, 0 just the early reflections.
    std::pair<float, float> step (float left, float right, float balance, float decay = 1.5f, float damping = 0.5f)
    {
        float l = 0.0f, r = 0.0f;
        tank.process (l, r, left, right, decay, damping, 0.15f, fs, balance);
        return { l, r };
    }
};
}

TEST (ReverbTank, SilenceInGivesExactSilenceOut)
{
    TankRig rig;

    // 10000 steps are more than twice the last line's 3921 samples, so recirculated signal is
    // covered as well.
    for (int i = 0; i < 10000; ++i)
    {
        const auto [l, r] = rig.step (0.0f, 0.0f, 0.6f);
        ASSERT_EQ (l, 0.0f);
        ASSERT_EQ (r, 0.0f);
    }
}

TEST (ReverbTank, FirstEarlyReflectionArrivesAfterTheFirstTap)
{
    TankRig rig;
    constexpr float balance = 0.6f;
    // A tap takes 0.8 from its own channel and 0.2 from the other; the right input is silent, so
    // 0.4 * 0.8 = 0.32 of the first gain remains.
    const auto expected = (1.0f - balance) * rig.tank.getConfiguration().earlyGains[0] * 0.8f;

    auto [first, unused] = rig.step (1.0f, 0.0f, balance);
    ASSERT_EQ (first, 0.0f);

    // The taps are read before the new input is written, so the impulse from step 0 sits at delay
    // n on step n. It meets the first left tap, 153, on step 153 and not earlier.
    for (int n = 1; n < 153; ++n)
    {
        const auto [l, r] = rig.step (0.0f, 0.0f, balance);
        ASSERT_EQ (l, 0.0f) << n;
    }

    const auto [l, r] = rig.step (0.0f, 0.0f, balance);
    EXPECT_FLOAT_EQ (l, expected);
}

TEST (ReverbTank, DecayGainsLoseSixtyDecibelsInTheDecayTime)
{
    TankRig rig;
    // One silent step is enough to have the gains computed. Full damping leaves the highs a tenth
    // of the decay time, 0.15 s of 1.5 s.
    rig.step (0.0f, 0.0f, 0.6f, 1.5f, 1.0f);
    EXPECT_NEAR (rig.tank.getLowGain (0), 0.9374f, 1e-4f);
    EXPECT_NEAR (rig.tank.getHighGain (0), std::exp (-std::log (1000.0) * 674.0 / fs / 0.15), 1e-6);

    TankRig shortest;
    // A tenth of 0.2 s is exactly 0.02 s, the shortest decay time the highs can get.
    shortest.step (0.0f, 0.0f, 0.6f, 0.2f, 1.0f);
    EXPECT_NEAR (shortest.tank.getHighGain (0), std::exp (-std::log (1000.0) * 674.0 / fs / 0.02), 1e-6);
}

TEST (ReverbTank, ClearSilencesARingingTank)
{
    TankRig rig;
    rig.step (1.0f, 1.0f, 1.0f);

    for (int i = 0; i < 5000; ++i)
        rig.step (0.0f, 0.0f, 1.0f);

    rig.tank.clear();
    // The run is longer than the last line's 3921 samples, so a sample left behind by clear()
    // would have time to come out.
    for (int i = 0; i < 5000; ++i)
    {
        const auto [l, r] = rig.step (0.0f, 0.0f, 1.0f);
        ASSERT_EQ (l, 0.0f);
        ASSERT_EQ (r, 0.0f);
    }
}

TEST (ReverbDelayLine, ShortenedLineReadsWithinItsNewLengthAndKeepsItsStorage)
{
    DelayLine line;
    line.prepare (1000);
    line.setLength (50);
    EXPECT_EQ (line.length(), 50);
    EXPECT_FALSE (line.isFull());

    // 48 writes already fill a line of length 50, and 48 is then the longest delay that still
    // reads a different sample.
    for (int i = 1; i <= 48; ++i)
        line.write ((float) i);

    EXPECT_TRUE (line.isFull());
    EXPECT_EQ (line.read (1.0), 48.0f);
    EXPECT_EQ (line.read (48.0), 1.0f);
    EXPECT_EQ (line.read (300.0), 1.0f); // delays beyond the length read at its end

    // A length above the prepared storage is cut to 1000, and setting a length empties the line,
    // so the 48 written last is gone.
    line.setLength (5000);
    EXPECT_EQ (line.length(), 1000);
    EXPECT_EQ (line.read (1.0), 0.0f);
}

namespace
{
/** The tank as its algorithm reads, one sample at a time with exact sines, for comparison. */
struct ReferenceTank
{
    ReverbConfiguration c;
    std::array<DelayLine, numLines> lines;
    std::array<DelayLine, 2> earlyLines;
    std::array<std::array<DelayLine, numAllpasses>, 2> allpassLines;
    std::array<float, numLines> dampingStates {}, lowGains {}, highGains {};
    // Phases count in turns from 0 to 1 and start spread out: 0.618, 0.236, 0.854 for the first
    // three lines.
    std::array<double, numLines> lfoPhases {};
    int gainCounter = 0;

    ReferenceTank (const ReverbConfiguration& configuration, double rate) : c (configuration)
    {
        for (auto& line : lines)
            line.prepare ((int) (0.42 * rate) + 8);
        for (auto& line : earlyLines)
            line.prepare ((int) (0.5 * rate) + 8);
        for (auto& channel : allpassLines)
            for (auto& line : channel)
                line.prepare ((int) (0.06 * rate) + 8);
        for (size_t n = 0; n < lfoPhases.size(); ++n)
            lfoPhases[n] = std::fmod ((double) (n + 1) * 0.61803398875, 1.0);
    }

    // Within a sample a line is read before it is written, so a delay of d means exactly d samples
    // ago; writing first would shorten the delays by one.
    std::pair<float, float> process (float xL, float xR, float T, float D, float M, double fs, float B)
    {
        // Gains are refreshed once in 32 samples, so a change of T or D between refreshes waits
        // for the next one.
        if (gainCounter == 0)
        {
            // For T = 3 and D = 0.4 the highs decay in (1 - 0.36) * 3 = 1.92 s.
            const auto high = std::max (0.02, (1.0 - 0.9 * D) * T);
            for (size_t n = 0; n < (size_t) numLines; ++n)
            {
                lowGains[n] = (float) std::exp (c.decayExponents[n] / T);
                highGains[n] = (float) std::exp (c.decayExponents[n] / high);
            }
        }
        gainCounter = (gainCounter + 1) % 32;

        std::array<float, 2> x { xL, xR }, early {}, u {};
        for (size_t ch = 0; ch < 2; ++ch)
        {
            const auto& taps = ch == 0 ? c.earlyTapsLeft : c.earlyTapsRight;
            for (size_t n = 0; n < 12; ++n)
                early[ch] += c.earlyGains[n] * (0.8f * earlyLines[ch].read (taps[n])
                                                + ((n & 1) == 0 ? 0.2f : -0.2f) * earlyLines[1 - ch].read (1.017 * taps[n]));
        }
        for (size_t ch = 0; ch < 2; ++ch)
        {
            auto v = x[ch];
            for (size_t m = 0; m < (size_t) c.allpassCount; ++m)
            {
                // A Schroeder allpass: the same coefficient must appear in the output and in the
                // write, as that gives the even response. The right channel's delays are 3.7 %
                // longer, 64 becoming 66.4, so the two sides smear differently.
                const auto y = allpassLines[ch][m].read (c.allpassLengths[m] * (ch == 0 ? 1.0 : 1.037)) - c.allpassCoefficient * v;
                allpassLines[ch][m].write (v + c.allpassCoefficient * y);
                v = y;
            }
            u[ch] = v;
        }
        earlyLines[0].write (xL);
        earlyLines[1].write (xR);

        std::array<float, numLines> y {};
        float lateL = 0.0f, lateR = 0.0f;
        for (size_t n = 0; n < (size_t) numLines; ++n)
        {
            lfoPhases[n] += lineModulationRates[n] / fs;
            if (lfoPhases[n] >= 1.0)
                lfoPhases[n] -= 1.0;
            // modulationDepth is in seconds; times fs it becomes the swing in samples around the
            // line's length.
            const auto w = lines[n].read (c.lineLengths[n] + std::sin (2.0 * 3.141592653589793 * lfoPhases[n]) * c.modulationDepth * fs * M);
            // Left flips sign on bit 0 of n and right on bit 1, giving + - + - and + + - - for the
            // first four lines, so the outputs differ.
            lateL += (n & 1) != 0 ? -0.25f * w : 0.25f * w;
            lateR += (n & 2) != 0 ? -0.25f * w : 0.25f * w;
            // A one-pole filter splits w into low and w - low, which add up to w again. From state
            // 0 with w = 1 and a coefficient of 0.2327, low is 0.2327 and the new state 0.4655.
            const auto v = (w - dampingStates[n]) * c.dampingCoefficient;
            const auto low = dampingStates[n] + v;
            dampingStates[n] = low + v;
            y[n] = lowGains[n] * low + highGains[n] * (w - low);
        }
        // A fast Hadamard transform in four passes with spans 1, 2, 4 and 8. It raises the energy
        // 16-fold, which the factor 0.25 at the write undoes, so that the loss comes from the
        // decay gains.
        for (size_t span = 1; span < (size_t) numLines; span *= 2)
            for (size_t block = 0; block < (size_t) numLines; block += 2 * span)
                for (size_t p = block; p < block + span; ++p)
                {
                    const auto a = y[p], b = y[p + span];
                    y[p] = a + b;
                    y[p + span] = a - b;
                }
        const auto ch = (unsigned) c.character;
        for (unsigned n = 0; n < (unsigned) numLines; ++n)
        {
            const auto sign = (std::popcount ((ch + 1) & n) & 1) != 0 ? -1.0f : 1.0f;
            lines[n].write (0.25f * sign * y[(5 * n + 3 * ch) % 16]
                            + 0.25f * (u[0] * ((n & 4) != 0 ? -1.0f : 1.0f) + u[1] * ((n & 8) != 0 ? -1.0f : 1.0f)));
        }
        return { lateL * B + (1.0f - B) * early[0], lateR * B + (1.0f - B) * early[1] };
    }
};
}

TEST (ReverbTank, EveryInstructionSetFollowsTheSampleBySampleAlgorithm)
{
    // The kernels run chunks of registers with the line oscillators drawn straight through each
    // 32-sample stretch; against the algorithm run a sample at a time with exact sines the
    // difference stays far below anything audible.
    struct Case { int character, size; double rate; float modulation; };
    constexpr Case cases[] { { plate, 0, 48000.0, 1.0f }, { hall, 100, 44100.0, 0.6f }, { room, 50, 8000.0, 1.0f }, { room, 50, 96000.0, 0.15f } };

    for (const auto level : { Frame::Simd::Level::plain, Frame::Simd::Level::sse2, Frame::Simd::Level::avx, Frame::Simd::Level::avx2 })
    {
        // Skips levels this processor cannot run; the comparison relies on the enumerators rising
        // with capability.
        if (level > Frame::Simd::bestLevel())
            continue;

        for (const auto& c : cases)
        {
            const auto configuration = makeReverbConfiguration (c.character, c.size, c.rate);
            ReferenceTank reference (configuration, c.rate);
            ReverbTank tank;
            tank.prepare (c.rate, level);
            tank.setConfiguration (configuration);

            const auto length = (int) (0.75 * c.rate);
            std::vector<float> inL ((size_t) length), inR ((size_t) length), outL ((size_t) length), outR ((size_t) length);
            std::vector<float> decay ((size_t) length, 3.0f), damping ((size_t) length, 0.4f), balance ((size_t) length, 0.7f);
            std::vector<float> modulation ((size_t) length, c.modulation);
            std::mt19937 random (11);
            std::uniform_real_distribution<float> noise (-0.5f, 0.5f);

            for (size_t i = 0; i < inL.size(); ++i)
            {
                // Noise fills the first third and silence the rest, so both the build-up and the
                // free decay are compared.
                inL[i] = i < inL.size() / 3 ? noise (random) : 0.0f;
                inR[i] = i < inR.size() / 3 ? noise (random) : 0.0f;
            }

            // 100 is not a multiple of 32, so blocks end inside a gain stretch and its position
            // must carry over to the next call.
            for (int start = 0; start < length; start += 100)
            {
                const auto n = std::min (100, length - start);
                const auto s = (size_t) start;
                tank.processBlock (outL.data() + s, outR.data() + s, inL.data() + s, inR.data() + s, n,
                                   { decay.data() + s, damping.data() + s, modulation.data() + s, balance.data() + s }, c.rate);
            }

            double signal = 0.0, error = 0.0;

            for (size_t i = 0; i < inL.size(); ++i)
            {
                const auto [l, r] = reference.process (inL[i], inR[i], decay[i], damping[i], modulation[i], c.rate, balance[i]);
                signal += (double) l * l + (double) r * r;
                error += ((double) l - outL[i]) * ((double) l - outL[i]) + ((double) r - outR[i]) * ((double) r - outR[i]);
            }

            // The floor keeps the logarithm finite if both outputs are identical. -110 dB means an
            // error energy below 1e-11 of the signal's.
            const auto errorDb = 10.0 * std::log10 (std::max (error, 1.0e-300) / signal);
            std::cout << "[ TANK     ] " << Frame::Simd::levelName (level) << ", character " << c.character << ", size " << c.size
                      << ", " << c.rate << " Hz: difference from the reference " << errorDb << " dB\n";
            EXPECT_LT (errorDb, -110.0);
        }
    }
}
