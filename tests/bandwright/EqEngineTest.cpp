#include "EngineRig.h"
#include "Signals.h"

#include "../frame/dsp/Material.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>

using namespace BandwrightTest;

namespace
{
constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();

std::vector<float> noise (size_t length, int seed, float amplitude = 0.25f)
{
    juce::Random random (seed);
    std::vector<float> v (length);

    for (auto& s : v)
        s = amplitude * (random.nextFloat() * 2.0f - 1.0f);

    return v;
}

using TestSignals::maxDifference;
}

TEST (EqEngine, WithEverySlotOffAudioPassesUnchangedBypassedOrNot)
{
    for (const auto bypassed : { false, true })
    {
        EngineRig rig;
        rig.settings.bypassed = bypassed;
        rig.settings.bands[4] = band (bell, 1000.0, 12.0);
        rig.settings.bands[4].active = false; // a slot with settings but not existing

        auto l = noise (5000, 1), r = noise (5000, 2);
        l[100] = notANumber;
        r[200] = std::numeric_limits<float>::infinity();
        const auto inL = l, inR = r;
        rig.run (l, r, 333);

        for (size_t n = 0; n < l.size(); ++n)
        {
            ASSERT_EQ (l[n], n == 100 ? 0.0f : inL[n]) << n;
            ASSERT_EQ (r[n], n == 200 ? 0.0f : inR[n]) << n;
        }
    }
}

TEST (EqEngine, OutputIsTheGuardedInputLimitedTo1e12BitForBit)
{
    // With no slot running (the short way) and with a running slot that changes nothing, each
    // build gives the guarded input plus the processed difference, limited to +/-1e12: huge
    // values at the limit, -0 as +0, non-finite values as 0.
    const std::vector<float> input { 1.0e20f, -1.0e20f, -0.0f, std::numeric_limits<float>::quiet_NaN(),
                                     std::numeric_limits<float>::infinity(), 0.5f, -3.0e38f, 1.0e-3f };
    const std::vector<float> expected { (float) 1.0e12, (float) -1.0e12, 0.0f, 0.0f, 0.0f, 0.5f, (float) -1.0e12, 1.0e-3f };

    for (const auto running : { false, true })
    {
        for (const auto level : { Frame::Simd::Level::plain, Frame::Simd::Level::sse2, Frame::Simd::Level::avx })
        {
            if (level > Frame::Simd::bestLevel())
                continue;

            EngineRig rig;
            rig.engine.useInstructionSet (level);

            if (running)
            {
                rig.settings.bands[3] = band (bell, 1000.0, 0.0);
                rig.settle (0.2);
            }

            auto l = input, r = input;
            rig.run (l, r);

            for (size_t n = 0; n < input.size(); ++n)
            {
                EXPECT_EQ (std::memcmp (&l[n], &expected[n], sizeof (float)), 0) << n << " " << l[n] << " " << running;
                EXPECT_EQ (std::memcmp (&r[n], &expected[n], sizeof (float)), 0) << n << " " << r[n] << " " << running;
            }
        }
    }
}

TEST (EqEngine, ZeroDecibelSlotsOfEveryScopeChangeNothing)
{
    for (int scope = 0; scope < 5; ++scope)
    {
        EngineRig rig;
        rig.settings.bands[0] = band (bell, 700.0, 0.0, 3.0, 1, scope);
        rig.settings.bands[1] = band (lowShelf, 200.0, 0.0, 1.0, 1, scope);
        auto l = noise (9600, 3), r = noise (9600, 4);
        const auto inL = l, inR = r;
        rig.run (l, r);
        EXPECT_LT (maxDifference (l, inL), 1.0e-7) << scope;
        EXPECT_LT (maxDifference (r, inR), 1.0e-7) << scope;
    }
}

TEST (EqEngine, ScopesActOnTheirOwnPartOfTheSignal)
{
    const auto boosted = [] (int scope, int channels, std::vector<float>& l, std::vector<float>& r) {
        EngineRig rig;
        rig.settings.bands[0] = band (bell, 1000.0, 9.0, 1.0, 1, scope);

        if (channels == 1)
            rig.run (l);
        else
            rig.run (l, r);

        return rig.display->channelCount.load();
    };

    const auto inL = noise (24000, 5), inR = noise (24000, 6);

    // A Left slot changes only the left channel; a Right slot only the right.
    {
        auto l = inL, r = inR;
        boosted (left, 2, l, r);
        EXPECT_GT (maxDifference (l, inL), 0.05);
        EXPECT_EQ (maxDifference (r, inR), 0.0);
    }
    {
        auto l = inL, r = inR;
        boosted (right, 2, l, r);
        EXPECT_EQ (maxDifference (l, inL), 0.0);
        EXPECT_GT (maxDifference (r, inR), 0.05);
    }

    // A Side slot leaves the mid untouched; a Mid slot the side.
    {
        auto l = inL, r = inR;
        boosted (side, 2, l, r);
        double midError = 0.0, sideChange = 0.0;

        for (size_t n = 0; n < l.size(); ++n)
        {
            midError = std::max (midError, (double) std::abs ((l[n] + r[n]) - (inL[n] + inR[n])));
            sideChange = std::max (sideChange, (double) std::abs ((l[n] - r[n]) - (inL[n] - inR[n])));
        }

        EXPECT_LT (midError, 1.0e-6);
        EXPECT_GT (sideChange, 0.05);
    }
    {
        auto l = inL, r = inR;
        boosted (mid, 2, l, r);
        double sideError = 0.0;

        for (size_t n = 0; n < l.size(); ++n)
            sideError = std::max (sideError, (double) std::abs ((l[n] - r[n]) - (inL[n] - inR[n])));

        EXPECT_LT (sideError, 1.0e-6);
    }

    // In mono a Side slot has no signal and changes nothing; every other scope uses the mono signal.
    for (int scope = 0; scope < 5; ++scope)
    {
        auto l = inL;
        std::vector<float> unused;
        EXPECT_EQ (boosted (scope, 1, l, unused), 1);

        if (scope == side)
            EXPECT_EQ (maxDifference (l, inL), 0.0);
        else
            EXPECT_GT (maxDifference (l, inL), 0.05) << scope;
    }
}

TEST (EqEngine, RatesAndRequestedFrequenciesAreGuarded)
{
    const struct { double rate, guarded, requested, runs; } cases[] = {
        { 48000.0, 48000.0, 30000.0, 20000.0 },
        { 96000.0, 96000.0, 30000.0, 20000.0 },
        { 8000.0, 8000.0, 30000.0, 3600.0 },
        { 44100.0, 44100.0, 20000.0, 19845.0 },
        { 1.0e6, 768000.0, 5.0, 20.0 },
        { std::numeric_limits<double>::quiet_NaN(), 48000.0, std::numeric_limits<double>::quiet_NaN(), 1000.0 },
        { 4000.0, 8000.0, 1000.0, 1000.0 },
    };

    for (const auto& c : cases)
    {
        EngineRig rig (c.rate);
        EXPECT_EQ (rig.engine.sampleRate(), c.guarded) << c.rate;
        rig.settings.bands[2] = band (bell, c.requested, 6.0);
        rig.settle (0.05);
        EXPECT_NEAR (rig.engine.band (2).frequencyHz, c.runs, 1.0e-6 * c.runs) << c.rate;
        EXPECT_NEAR (rig.display->bands[2].frequencyHz.load(), c.runs, 1.0e-3 * c.runs) << c.rate;
        EXPECT_EQ (rig.display->sampleRate.load(), (float) c.guarded);
    }
}

TEST (EqEngine, DynamicGainTargetsFollowTheLevelOverTheThreshold)
{
    // A sine at the bell's frequency: its detector hears the whole sine, a mean square of a^2 / 2.
    // High enough that the detector's 5 ms smoothing leaves next to no ripple at twice its frequency.
    const struct { bool upward; double ratio, over, target; } cases[] = {
        { false, 2.0, 10.0, -5.0 }, { false, 2.0, 30.0, -12.0 }, { false, 2.0, -6.0, 0.0 },
        { true, 4.0, 3.0, 9.0 },    { true, 4.0, 5.0, 12.0 },   { true, 4.0, -3.0, 0.0 },
    };

    for (const auto& c : cases)
    {
        EngineRig rig;
        auto& b = rig.settings.bands[0];
        b = band (bell, 6000.0, 0.0, 1.0);
        b.dynamics = true;
        b.upward = c.upward;
        b.ratio = c.ratio;
        b.thresholdDb = -24.0;

        const auto levelDb = -24.0 + c.over;
        auto x = sine (6000.0, 48000.0, 0.5, std::sqrt (2.0 * std::pow (10.0, levelDb / 10.0)));
        rig.run (x);

        EXPECT_NEAR (rig.engine.band (0).levelDb, levelDb, 0.05) << c.over;
        EXPECT_NEAR (rig.engine.band (0).targetGainDb, c.target, 0.05) << c.upward << " " << c.over;
        EXPECT_NEAR (rig.engine.band (0).dynamicGainDb, c.target, 0.1) << c.upward << " " << c.over;
        EXPECT_NEAR (rig.display->bands[0].dynamicGainDb.load(), c.target, 0.1);
    }
}

TEST (EqEngine, ADynamicLowCutBelowItsThresholdLeavesTheLowEndUncut)
{
    EngineRig rig;
    auto& b = rig.settings.bands[0];
    b = band (lowCut, 300.0, 0.0, 1.0, 3);
    b.dynamics = true;
    b.thresholdDb = -6.0;

    auto x = sine (60.0, 48000.0, 1.0, 0.05); // about -29 dB, far below the threshold
    const auto dry = x;
    rig.run (x);
    EXPECT_NEAR (rmsDb (x, 24000, 48000), rmsDb (dry, 24000, 48000), 0.01);

    // The same cut without dynamics removes it.
    EngineRig plain;
    plain.settings.bands[0] = band (lowCut, 300.0, 0.0, 1.0, 3);
    auto y = sine (60.0, 48000.0, 1.0, 0.05);
    plain.run (y);
    EXPECT_LT (rmsDb (y, 24000, 48000), rmsDb (dry, 24000, 48000) - 50.0);
}

TEST (EqEngine, StructureChangesFadeOutSwapAndFadeBackIn)
{
    EngineRig rig;
    rig.settings.bands[0] = band (bell, 1000.0, 12.0, 1.0);
    auto warm = sine (1000.0, 48000.0, 0.3, 0.2);
    rig.run (warm);
    ASSERT_NEAR (rig.engine.band (0).activity, 1.0, 1.0e-6);

    // Bell -> High Shelf: one step of 16 samples at a time, noting when the structure swaps.
    rig.settings.bands[0].shape = highShelf;
    int swappedAt = -1;
    double lowestActivity = 1.0;
    std::vector<float> out;

    for (int step = 0; step < 1200; ++step)
    {
        auto x = sine (1000.0, 48000.0, 16.0 / 48000.0, 0.2);

        for (size_t n = 0; n < x.size(); ++n) // keep the sine's phase running
            x[n] = (float) (0.2 * std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * (double) (step * 16 + (int) n + 14400) / 48000.0));

        rig.run (x);
        out.insert (out.end(), x.begin(), x.end());
        lowestActivity = std::min (lowestActivity, rig.engine.band (0).activity);

        if (swappedAt < 0 && rig.engine.band (0).settings.shape == highShelf)
            swappedAt = step * 16;
    }

    const auto seconds = swappedAt / 48000.0;
    std::printf ("[ figures  ] bell -> high shelf: structure swapped after %.1f ms\n", 1000.0 * seconds);
    EXPECT_GT (seconds, 0.09);
    EXPECT_LT (seconds, 0.13);
    EXPECT_LT (lowestActivity, 1.0e-4);
    EXPECT_NEAR (rig.engine.band (0).activity, 1.0, 1.0e-3);

    // No click: the output never steps by more than the boosted sine can move in a sample.
    double largestStep = 0.0;
    for (size_t n = 1; n < out.size(); ++n)
        largestStep = std::max (largestStep, (double) std::abs (out[n] - out[n - 1]));

    EXPECT_LT (largestStep, 0.8 * 2.0 * juce::MathConstants<double>::pi * 1000.0 / 48000.0 * 1.1);
}

TEST (EqEngine, FrequencyGainAndQGlideWithoutRestartingTheSlot)
{
    EngineRig rig;
    rig.settings.bands[0] = band (bell, 1000.0, 6.0, 1.0);
    rig.settle (0.2);

    rig.settings.bands[0].frequencyHz = 4000.0;
    rig.settings.bands[0].gainDb = -6.0;
    rig.settings.bands[0].q = 4.0;
    std::vector<float> l (16), r (16);
    rig.run (l, r);

    const double slow = std::exp (-16.0 / (0.025 * 48000.0)), fast = std::exp (-16.0 / (0.012 * 48000.0));
    const auto& s = rig.engine.band (0);
    EXPECT_TRUE (s.initialised);
    EXPECT_NEAR (s.activity, 1.0, 1.0e-6);
    EXPECT_NEAR (std::log (s.frequencyHz), std::log (4000.0) + (std::log (1000.0) - std::log (4000.0)) * slow, 1.0e-12);
    EXPECT_NEAR (s.gainDb, -6.0 + 12.0 * fast, 1.0e-12);
    EXPECT_NEAR (s.q, 4.0 - 3.0 * slow, 1.0e-12);

    rig.settle (0.3);
    EXPECT_NEAR (rig.engine.band (0).frequencyHz, 4000.0, 0.05);
    EXPECT_NEAR (rig.engine.band (0).gainDb, -6.0, 1.0e-4);
}

TEST (EqEngine, BypassFadesToTheDryInputAndBack)
{
    EngineRig rig;
    rig.settings.bands[0] = band (bell, 1000.0, 12.0, 1.0);
    auto warm = noise (24000, 7);
    rig.run (warm);

    rig.settings.bypassed = true;
    auto x = noise ((size_t) (0.1 * 48000), 8);
    const auto dry = x;
    rig.run (x);

    // 8 ms time constant: within -100 dB of the processed part after about 92 ms.
    EXPECT_LT (rig.engine.wetAmount(), 1.0e-5 * 1.2);
    EXPECT_LT (maxDifference (x, dry, (size_t) (0.095 * 48000)), 1.0e-5);
    EXPECT_NEAR (rig.engine.wetAmount(), std::exp (-0.1 / 0.008), 1.0e-9);

    rig.settings.bypassed = false;
    auto y = noise (4800, 9);
    rig.run (y);
    EXPECT_NEAR (rig.engine.wetAmount(), 1.0 - std::exp (-0.1 / 0.008), 1.0e-6);
    EXPECT_NEAR (rig.display->wetAmount.load(), rig.engine.wetAmount(), 1.0e-6);
}

TEST (EqEngine, ANonFiniteSampleIsSilenceAndLeavesNoTrace)
{
    const auto run = [] (float special) {
        EngineRig rig;
        rig.settings.bands[0] = band (bell, 300.0, 9.0, 2.0);
        rig.settings.bands[1] = band (lowCut, 60.0, 0.0, 1.0, 4);
        rig.settings.bands[1].dynamics = true;
        rig.settings.bands[2] = band (highShelf, 5000.0, -4.0);
        rig.settings.bands[2].saturation = true;
        rig.settings.bands[2].driveDb = 12.0;
        auto l = noise (9600, 10), r = noise (9600, 11);
        l[3000] = special;
        r[3000] = special;
        rig.run (l, r);
        return std::make_pair (l, r);
    };

    const auto clean = run (0.0f);

    for (const auto special : { notANumber, std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity() })
    {
        const auto out = run (special);
        EXPECT_EQ (out.first, clean.first);
        EXPECT_EQ (out.second, clean.second);
    }
}

TEST (EqEngine, TheAnalyserCountAdvancesEveryBlockAndSurvivesResets)
{
    EngineRig rig;
    rig.settings.bands[0] = band (bell, 1000.0, 6.0);
    const struct { int length; bool bypassed; } blocks[] = { { 512, false }, { 0, false }, { 7, true }, { 1000, true }, { 33, false } };
    std::uint32_t expected = 0;

    for (const auto& b : blocks)
    {
        rig.settings.bypassed = b.bypassed;
        std::vector<float> l ((size_t) b.length, 0.5f), r ((size_t) b.length, -0.25f);
        float* channels[2] { l.data(), r.data() };
        rig.engine.process (channels, 2, b.length, rig.settings, *rig.display);
        expected += (std::uint32_t) b.length;
        EXPECT_EQ (rig.display->analyser.count(), expected);
    }

    // The newest sample of each ring: dry left, dry right, output left, output right.
    EXPECT_EQ (rig.display->analyser.read (0, expected - 1), 0.5f);
    EXPECT_EQ (rig.display->analyser.read (1, expected - 1), -0.25f);

    rig.engine.reset();
    std::vector<float> l (10), r (10);
    rig.run (l, r);
    EXPECT_EQ (rig.display->analyser.count(), expected + 10);
}

TEST (EqEngine, MaterialFiguresOfADynamicBandOnADrumLoopAndAStaticCurveOnAVoice)
{
    const double fs = 48000.0;

    // A dynamic bell on the kick: compression of 4:1 above -30 dBFS, 5 ms attack, 120 ms release.
    {
        auto loop = DspTest::drumLoop (fs, 4.0);
        EngineRig rig (fs);
        auto& b = rig.settings.bands[0];
        b = band (bell, 60.0, 0.0, 1.0);
        b.dynamics = true;
        b.thresholdDb = -30.0;
        b.ratio = 4.0;
        b.attackMs = 5.0;
        b.releaseMs = 120.0;

        double deepest = 0.0, beforeKick = 0.0, afterKick = 0.0;
        int kicks = 0;
        const auto beat = (size_t) (0.5 * fs);

        for (size_t start = 0; start < loop.left.size(); start += 480)
        {
            std::vector<float> l (loop.left.begin() + (long) start, loop.left.begin() + (long) start + 480);
            std::vector<float> r (loop.right.begin() + (long) start, loop.right.begin() + (long) start + 480);
            rig.run (l, r, 480);
            const auto gain = rig.engine.band (0).dynamicGainDb;
            deepest = std::min (deepest, gain);
            const auto end = start + 480;

            if (end > beat && end % beat == 0)
                beforeKick += gain;

            if (end > beat && end % beat == 4800)
            {
                afterKick += gain;
                ++kicks;
            }
        }

        beforeKick /= kicks;
        afterKick /= kicks;
        std::printf ("[ figures  ] drum loop, dynamic 60 Hz bell 4:1 above -30 dBFS: deepest %.2f dB, 100 ms into a kick %.2f dB,"
                     " just before the next kick %.2f dB (means over %d kicks)\n", deepest, afterKick, beforeKick, kicks);
        EXPECT_LT (deepest, -6.0);
        EXPECT_GE (deepest, -12.0);
        EXPECT_LT (afterKick, -3.0);
        EXPECT_GT (beforeKick, afterKick + 2.0) << "the gain recovers between kicks";
    }

    // A voice through a typical vocal curve: 80 Hz low cut 12 dB/oct, -3 dB at 300 Hz, +3 dB shelf at 8 kHz.
    {
        auto voice = DspTest::voiceTone (fs, 2.0);
        const auto dry = voice;
        EngineRig rig (fs);
        rig.settings.bands[0] = band (lowCut, 80.0, 0.0, 1.0, 1);
        rig.settings.bands[1] = band (bell, 300.0, -3.0, 1.4);
        rig.settings.bands[2] = band (highShelf, 8000.0, 3.0, 0.7);
        rig.run (voice);

        std::printf ("[ figures  ] voice through low cut 80 Hz, bell -3 dB 300 Hz, shelf +3 dB 8 kHz (measured vs drawn):\n");
        const std::vector<float> in (dry.begin() + 24000, dry.end()), out (voice.begin() + 24000, voice.end());

        for (const auto harmonic : { 1, 2, 5, 10, 57 })
        {
            const auto hz = 140.0 * harmonic; // vibrato smears the partials; the ratio is still the curve there
            const auto measured = toDb (std::abs (transformAt (out, hz, fs) / transformAt (in, hz, fs)));
            std::complex<double> drawn { 1.0, 0.0 };
            for (int slot = 0; slot < 3; ++slot)
                drawn *= bandResponse ({ rig.settings.bands[(size_t) slot], 1.0, 0.0, 0.0 }, hz, fs);

            std::printf ("[ figures  ]   %7.0f Hz: measured %+6.2f dB, drawn %+6.2f dB\n", hz, measured, toDb (std::abs (drawn)));
            EXPECT_NEAR (measured, toDb (std::abs (drawn)), 0.5) << hz;
        }
    }
}

TEST (EqEngine, StereoKernelsComputeWhatOneLaneComputes)
{
    // The stereo Global path runs both lanes side by side in vector registers; fed the same
    // signal on both channels, each must equal the single-lane path sample for sample.
    const auto configure = [] (EqSettings& settings) {
        settings.bands[0] = band (lowCut, 90.0, 0.0, 1.3, 4);
        settings.bands[0].dynamics = true;
        settings.bands[0].thresholdDb = -30.0;
        settings.bands[1] = band (bell, 400.0, 5.0, 2.0);
        settings.bands[1].saturation = true;
        settings.bands[1].driveDb = 15.0;
        settings.bands[1].saturationType = tube;
        settings.bands[2] = band (highShelf, 5000.0, -6.0, 0.8);
        settings.bands[2].dynamics = true;
        settings.bands[2].upward = true;
        settings.bands[2].ratio = 3.0;
        settings.bands[2].saturation = true;
        settings.bands[2].driveDb = 24.0;
        settings.bands[2].saturationType = transistor;
        settings.bands[3] = band (highCut, 12000.0, 0.0, 0.7, 2);
        settings.bands[3].saturation = true;
        settings.bands[3].driveDb = 6.0;
    };

    auto loop = DspTest::drumLoop (48000.0, 1.0);
    EngineRig mono, stereo;
    configure (mono.settings);
    configure (stereo.settings);

    auto single = loop.left;
    auto left = loop.left, right = loop.left;

    // Change the shaper type half way, so the crossfade of the weights runs as well.
    const auto half = single.size() / 2;
    std::vector<float> singleA (single.begin(), single.begin() + (long) half), singleB (single.begin() + (long) half, single.end());
    std::vector<float> leftA (left.begin(), left.begin() + (long) half), leftB (left.begin() + (long) half, left.end());
    std::vector<float> rightA (leftA), rightB (leftB);

    mono.run (singleA, nullptr, 441);
    stereo.run (leftA, rightA, 441);
    mono.settings.bands[1].saturationType = tape;
    stereo.settings.bands[1].saturationType = tape;
    mono.run (singleB, nullptr, 441);
    stereo.run (leftB, rightB, 441);

    EXPECT_EQ (leftA, singleA);
    EXPECT_EQ (rightA, singleA);
    EXPECT_EQ (leftB, singleB);
    EXPECT_EQ (rightB, singleB);
    EXPECT_GT (maxDifference (singleB, std::vector<float> (loop.left.begin() + (long) half, loop.left.end())), 0.01);
}

TEST (EqEngine, EveryInstructionSetBuildComputesTheSameSamples)
{
    // Single-section and cut slots, dynamics and saturation, on a stereo drum loop: the plain,
    // SSE2 and AVX builds of the stereo slots (those this processor runs) agree to the bit.
    const auto run = [] (Frame::Simd::Level level) {
        auto loop = DspTest::drumLoop (48000.0, 0.5);
        EngineRig rig;
        rig.engine.useInstructionSet (level);
        rig.settings.bands[0] = band (bell, 120.0, 6.0, 1.5);
        rig.settings.bands[0].dynamics = true;
        rig.settings.bands[0].thresholdDb = -30.0;
        rig.settings.bands[1] = band (lowCut, 50.0, 0.0, 1.0, 3);
        rig.settings.bands[2] = band (highShelf, 7000.0, 4.0);
        rig.settings.bands[2].saturation = true;
        rig.settings.bands[2].driveDb = 18.0;
        rig.settings.bands[3] = band (bell, 2500.0, -5.0, 3.0);
        rig.settings.bands[3].saturation = true;
        rig.settings.bands[3].saturationType = transistor;
        rig.settings.bands[3].driveDb = 12.0;
        rig.run (loop.left, loop.right, 300);
        return loop;
    };

    const auto plain = run (Frame::Simd::Level::plain);

    for (const auto level : { Frame::Simd::Level::sse2, Frame::Simd::Level::avx })
    {
        if (level > Frame::Simd::bestLevel())
            continue;

        const auto other = run (level);
        EXPECT_EQ (other.left, plain.left) << Frame::Simd::levelName (level);
        EXPECT_EQ (other.right, plain.right) << Frame::Simd::levelName (level);
    }
}

namespace
{
/** A script of settings changes at sample positions, run through an engine in blocks of
    irregular sizes; returns the output (left then right, or left alone in mono). */
struct MidPlayScript
{
    int channels = 2;
    double seconds = 1.2;
    std::vector<std::pair<double, std::function<void (EqSettings&)>>> changes;

    std::vector<float> run (Frame::Simd::Level level, EqDisplayState* display = nullptr,
                            const std::function<void (const EqEngine&)>& afterBlock = {}) const
    {
        auto loop = DspTest::drumLoop (48000.0, seconds, 7);
        EngineRig rig;
        rig.engine.useInstructionSet (level);
        juce::Random sizes (11);
        size_t next = 0;

        for (size_t start = 0; start < loop.left.size();)
        {
            while (next < changes.size() && (size_t) (changes[next].first * 48000.0) <= start)
                changes[next++].second (rig.settings);

            const auto length = std::min ((size_t) (1 + sizes.nextInt (700)), loop.left.size() - start);
            float* pointers[2] { loop.left.data() + start, loop.right.data() + start };
            rig.engine.process (pointers, channels, (int) length, rig.settings, display != nullptr ? *display : *rig.display);
            start += length;

            if (afterBlock)
                afterBlock (rig.engine);
        }

        auto out = loop.left;

        if (channels == 2)
            out.insert (out.end(), loop.right.begin(), loop.right.end());

        return out;
    }
};

/** Slots of every shape, slope and scope, with dynamics and saturation switched on and off,
    types, shapes and frequencies changed, and the bypass engaged, all while audio runs; then a
    second of settled settings, every slot removed and one brought back. */
MidPlayScript everythingSwitchedMidPlay (int channels)
{
    MidPlayScript script;
    script.channels = channels;
    script.seconds = 2.6;
    script.changes = {
        { 0.0, [] (EqSettings& s) {
             s.bands[0] = band (bell, 150.0, 5.0, 1.4);
             s.bands[1] = band (bell, 900.0, -4.0, 2.5);
             s.bands[2] = band (lowCut, 45.0, 0.0, 1.2, 3);
             s.bands[3] = band (highShelf, 6000.0, 3.0, 0.9, 1, mid);
             s.bands[4] = band (bell, 2500.0, 6.0, 3.0, 1, side);
             s.bands[5] = band (lowShelf, 200.0, -3.0, 1.0, 1, left);
             s.bands[5].saturation = true;
             s.bands[5].driveDb = 10.0;
             s.bands[6] = band (highCut, 11000.0, 0.0, 0.8, 4, right);
             s.bands[6].dynamics = true;
             s.bands[7] = band (bell, 4000.0, 2.0, 1.0);
             s.bands[7].saturation = true; // with no drive: the shaper waits
             s.bands[9] = band (highCut, 14000.0, 0.0, 1.0, 0);
             s.bands[11] = band (lowShelf, 90.0, 4.0, 0.7);
             s.bands[11].dynamics = true;
             s.bands[11].upward = true;
             s.bands[11].ratio = 3.0;
             s.bands[11].thresholdDb = -40.0;
         } },
        { 0.25, [] (EqSettings& s) {
             s.bands[1].dynamics = true;
             s.bands[1].thresholdDb = -36.0;
             s.bands[0].saturation = true;
             s.bands[0].driveDb = 12.0;
             s.bands[7].driveDb = 8.0;
         } },
        { 0.4, [] (EqSettings& s) {
             s.bands[1].saturation = true;
             s.bands[1].driveDb = 18.0;
             s.bands[1].saturationType = transistor;
             s.bands[2].dynamics = true;
             s.bands[2].thresholdDb = -45.0;
             s.bands[9].saturation = true;
             s.bands[9].driveDb = 20.0;
             s.bands[12] = band (bell, 300.0, -6.0, 4.0);
         } },
        { 0.55, [] (EqSettings& s) {
             s.bands[0].saturationType = tube;
             s.bands[3].shape = bell;
             s.bands[12].frequencyHz = 1200.0;
             s.bands[11].saturation = true;
             s.bands[11].driveDb = 24.0;
             s.bypassed = true;
         } },
        { 0.7, [] (EqSettings& s) {
             s.bypassed = false;
             s.bands[1].dynamics = false;
             s.bands[0].saturation = false;
             s.bands[4].bypass = true;
             s.bands[13] = band (highCut, 3000.0, 0.0, 2.0, 2);
             s.bands[13].saturation = true;
             s.bands[13].driveDb = 14.0;
             s.bands[13].saturationType = tube;
         } },
        { 0.9, [] (EqSettings& s) {
             s.bands[1].saturation = false;
             s.bands[2].active = false;
             s.bands[12].slope = 3; // a bell's slope is structure too
             s.bands[4].bypass = false;
         } },
        { 1.1, [] (EqSettings& s) {
             s.bands[1].active = false; // the last slots whose dynamic gains never come to rest
             s.bands[6].active = false;
             s.bands[11].active = false;
         } },
        { 2.0, [] (EqSettings& s) {
             for (auto& b : s.bands)
                 b.active = false;
         } },
        { 2.3, [] (EqSettings& s) { s.bands[0].active = true; } },
    };
    return script;
}
}

/** Slots of every scope standing still for a second, some saturating, then dynamics and
    saturation switched on where they were off, a type changed and a slot added. */
MidPlayScript switchedOnAfterStandingStill (int channels)
{
    MidPlayScript script;
    script.channels = channels;
    script.seconds = 2.2;
    script.changes = {
        { 0.0, [] (EqSettings& s) {
             s.bands[1] = band (bell, 120.0, 5.0, 1.5);
             s.bands[2] = band (lowCut, 40.0, 0.0, 1.1, 2);
             s.bands[4] = band (highShelf, 7000.0, -3.0, 0.8, 1, mid);
             s.bands[5] = band (bell, 3000.0, 4.0, 2.0, 1, side);
             s.bands[6] = band (lowShelf, 250.0, 2.0, 1.0, 1, left);
             s.bands[7] = band (bell, 1500.0, -5.0, 3.0);
             s.bands[7].saturation = true;
             s.bands[7].driveDb = 12.0;
             s.bands[7].saturationType = transistor;
             s.bands[8] = band (highCut, 12000.0, 0.0, 0.9, 3);
             s.bands[8].saturationType = tube; // waits with its weights on the way
             s.bands[10] = band (bell, 600.0, 3.0, 1.2, 1, right);
         } },
        { 1.2, [] (EqSettings& s) { s.bands[8].saturationType = transistor; } }, // the weights glide while all stands still
        { 1.5, [] (EqSettings& s) {
             s.bands[1].dynamics = true;
             s.bands[1].thresholdDb = -40.0;
             s.bands[8].saturation = true;
             s.bands[8].driveDb = 15.0;
             s.bands[2].dynamics = true;
             s.bands[2].upward = true;
             s.bands[2].thresholdDb = -50.0;
             s.bands[7].saturationType = tape;
             s.bands[5].saturation = true;
             s.bands[5].driveDb = 20.0;
             s.bands[12] = band (bell, 9000.0, 6.0, 4.0);
         } },
        { 1.8, [] (EqSettings& s) {
             s.bands[1].saturation = true;
             s.bands[1].driveDb = 10.0;
             s.bands[7].dynamics = true;
         } },
        { 1.9, [] (EqSettings& s) {
             for (auto& b : s.bands)
                 b.dynamics = b.saturation = false;
         } },
    };
    return script;
}

TEST (EqEngine, EveryBuildMatchesThePlainBuildWhenFeaturesStartAfterSlotsStoodStill)
{
    // While every slot stands still the vector builds run whole blocks in long spans with no
    // control steps; the detectors and band filters of slots without dynamics or saturation run
    // on all the same, so switching those on later continues from the very same states.
    for (const auto channels : { 2, 1 })
    {
        const auto script = switchedOnAfterStandingStill (channels);

        // The levels the engine shows, block by block.
        const auto levels = [] (std::vector<double>& trace) {
            return [&trace] (const EqEngine& engine) {
                for (int slot = 0; slot < numSlots; ++slot)
                    trace.push_back (engine.band (slot).levelDb);
            };
        };

        std::vector<double> plainLevels;
        const auto plain = script.run (Frame::Simd::Level::plain, nullptr, levels (plainLevels));

        for (const auto level : { Frame::Simd::Level::sse2, Frame::Simd::Level::avx, Frame::Simd::Level::avx2 })
        {
            if (level > Frame::Simd::bestLevel())
                continue;

            int steadyBlocks = 0;
            std::vector<double> otherLevels;
            const auto other = script.run (level, nullptr, [&] (const EqEngine& engine) {
                steadyBlocks = engine.steadyBlockCount();
                levels (otherLevels) (engine);
            });

            EXPECT_EQ (otherLevels, plainLevels) << Frame::Simd::levelName (level) << ", " << channels << " channels";

            ASSERT_EQ (other.size(), plain.size());
            size_t differing = 0;

            for (size_t n = 0; n < plain.size(); ++n)
                differing += std::memcmp (&other[n], &plain[n], sizeof (float)) != 0 ? 1 : 0;

            EXPECT_EQ (differing, 0u) << Frame::Simd::levelName (level) << ", " << channels << " channels";
            EXPECT_GT (steadyBlocks, 30) << Frame::Simd::levelName (level) << ", " << channels << " channels";
        }
    }
}

TEST (EqEngine, EveryBuildMatchesThePlainBuildWhileFeaturesSwitchMidPlay)
{
    // The plain build is the reference: each slot sample by sample with every filter of the slot
    // in line, every control step in full, no short way through chunks without a running slot.
    // The vector builds reorder and share the filter work, skip the glides of settled slots and
    // pass silent chunks straight through. Switching dynamics and saturation on and off while
    // audio runs starts filters from the states they kept: the builds must agree bit for bit, in
    // stereo and mono, along with what they publish.
    for (const auto channels : { 2, 1 })
    {
        const auto script = everythingSwitchedMidPlay (channels);
        auto plainDisplay = std::make_unique<EqDisplayState>();
        const auto plain = script.run (Frame::Simd::Level::plain, plainDisplay.get());
        int settledBlocks = 0;

        for (const auto level : { Frame::Simd::Level::sse2, Frame::Simd::Level::avx, Frame::Simd::Level::avx2 })
        {
            if (level > Frame::Simd::bestLevel())
                continue;

            auto display = std::make_unique<EqDisplayState>();
            const auto other = script.run (level, display.get(), [&settledBlocks] (const EqEngine& engine) {
                for (int slot = 0; slot < numSlots; ++slot)
                    if (engine.band (slot).settled)
                        return (void) ++settledBlocks;
            });
            ASSERT_EQ (other.size(), plain.size());
            size_t differing = 0;

            for (size_t n = 0; n < plain.size(); ++n)
                differing += std::memcmp (&other[n], &plain[n], sizeof (float)) != 0 ? 1 : 0;

            EXPECT_EQ (differing, 0u) << Frame::Simd::levelName (level) << ", " << channels << " channels";

            for (size_t slot = 0; slot < (size_t) numSlots; ++slot)
            {
                const auto& a = display->bands[slot];
                const auto& b = plainDisplay->bands[slot];
                EXPECT_EQ (a.levelDb.load(), b.levelDb.load()) << slot;
                EXPECT_EQ (a.dynamicGainDb.load(), b.dynamicGainDb.load()) << slot;
                EXPECT_EQ (a.activity.load(), b.activity.load()) << slot;
            }
        }

        // Settled slots did take their short way for a good part of the run.
        if (Frame::Simd::bestLevel() > Frame::Simd::Level::plain)
            EXPECT_GT (settledBlocks, 50) << channels;
    }

    // The script does change the sound at each step.
    const auto dry = everythingSwitchedMidPlay (2);
    MidPlayScript untouched;
    untouched.changes = {};
    EXPECT_GT (maxDifference (dry.run (Frame::Simd::Level::plain), untouched.run (Frame::Simd::Level::plain)), 0.05);
}

TEST (EqEngine, EveryBuildMatchesThePlainBuildForLongRowsOfGlobalSlots)
{
    // Long rows of Global slots in stereo: bells, shelves and 12 dB cuts (one section each), a
    // dynamic cut, a steeper cut and a saturating bell among them, and gaps; slots come, fade,
    // move and go, so the rows regroup while audio runs. The vector builds run such rows and
    // their detectors and band filters several slots to a pass: they must agree with the plain
    // build to the bit, levels and dynamic gains included.
    MidPlayScript script;
    script.seconds = 1.6;
    script.changes = {
        { 0.0, [] (EqSettings& s) {
             const int shapes[] { bell, lowShelf, bell, highCut, bell, highShelf, bell, bell, lowCut, bell, bell, bell, lowCut, bell, bell, bell, bell };

             for (size_t slot = 0; slot < std::size (shapes); ++slot)
                 s.bands[slot] = band (shapes[slot], 50.0 * std::pow (1.45, (double) slot), slot % 2 == 0 ? 5.0 : -4.0, 0.7 + 0.2 * (double) slot);

             s.bands[3].frequencyHz = 9000.0;
             s.bands[4].dynamics = true;
             s.bands[4].thresholdDb = -40.0;
             s.bands[6].active = false;
             s.bands[8].frequencyHz = 70.0;
             s.bands[8].dynamics = true;
             s.bands[8].upward = true;
             s.bands[8].thresholdDb = -50.0;
             s.bands[9].saturation = true;
             s.bands[9].driveDb = 12.0;
             s.bands[12].frequencyHz = 30.0;
             s.bands[12].slope = 3;
         } },
        { 0.3, [] (EqSettings& s) {
             s.bands[6].active = true;
             s.bands[9].saturation = false;
         } },
        { 0.6, [] (EqSettings& s) {
             s.bands[2].bypass = true;
             s.bands[12].active = false;
         } },
        { 0.9, [] (EqSettings& s) {
             s.bands[3].frequencyHz = 4000.0;
             s.bands[13].gainDb = -9.0;
         } },
        { 1.2, [] (EqSettings& s) {
             for (size_t slot = 1; slot < s.bands.size(); ++slot)
                 s.bands[slot].active = slot % 5 == 0;
         } },
    };

    auto plainDisplay = std::make_unique<EqDisplayState>();
    const auto plain = script.run (Frame::Simd::Level::plain, plainDisplay.get());

    for (const auto level : { Frame::Simd::Level::sse2, Frame::Simd::Level::avx, Frame::Simd::Level::avx2 })
    {
        if (level > Frame::Simd::bestLevel())
            continue;

        auto display = std::make_unique<EqDisplayState>();
        const auto other = script.run (level, display.get());
        ASSERT_EQ (other.size(), plain.size());
        size_t differing = 0;

        for (size_t n = 0; n < plain.size(); ++n)
            differing += std::memcmp (&other[n], &plain[n], sizeof (float)) != 0 ? 1 : 0;

        EXPECT_EQ (differing, 0u) << Frame::Simd::levelName (level);

        for (size_t slot = 0; slot < (size_t) numSlots; ++slot)
        {
            EXPECT_EQ (display->bands[slot].levelDb.load(), plainDisplay->bands[slot].levelDb.load()) << slot;
            EXPECT_EQ (display->bands[slot].dynamicGainDb.load(), plainDisplay->bands[slot].dynamicGainDb.load()) << slot;
        }
    }
}

TEST (EqEngine, EveryBuildMatchesThePlainBuildOnRandomSlotsThroughSilenceHoldsLoudAndNonFiniteStretches)
{
    // Random slots, most of them Global and saturating, on noise of random level with stretches
    // of silence and of held values (segments too short for the antiderivative), a loud burst,
    // non-finite samples and shaper types switched for a while; blocks of random sizes, odd ones
    // included. Every vector build gives the plain build's samples to the bit.
    for (int trial = 0; trial < 40; ++trial)
    {
        juce::Random random (1000 + trial);
        EqSettings settings;

        for (int k = 1 + random.nextInt (20); --k >= 0;)
        {
            auto& b = settings.bands[(size_t) random.nextInt (numSlots)];
            b = band (random.nextInt (6), 30.0 * std::pow (2.0, random.nextDouble() * 9.5), random.nextDouble() * 24.0 - 12.0,
                      0.2 + random.nextDouble() * 8.0, random.nextInt (4), random.nextInt (10) < 7 ? global : random.nextInt (5));
            b.dynamics = random.nextBool();
            b.thresholdDb = -50.0 + 40.0 * random.nextDouble();
            b.saturation = random.nextInt (10) < 7;
            b.saturationType = random.nextInt (3);
            b.driveDb = random.nextDouble() * 24.0;
        }

        const auto amplitude = (float) std::pow (10.0, random.nextDouble() * 5.0 - 3.0);
        const auto run = [&] (Frame::Simd::Level level) {
            auto l = noise (12000, 5 + trial, amplitude), r = noise (12000, 77 + trial, amplitude);
            std::fill (l.begin() + 3000, l.begin() + 3400, 0.0f);
            std::fill (r.begin() + 3000, r.begin() + 3400, 0.0f);
            std::fill (l.begin() + 5000, l.begin() + 5300, 0.3f);
            std::fill (r.begin() + 5000, r.begin() + 5300, -0.2f);
            std::for_each (l.begin() + 9000, l.begin() + 9050, [] (float& x) { x *= 1000.0f; });
            l[7001] = notANumber;
            r[8003] = std::numeric_limits<float>::infinity();

            EngineRig rig;
            rig.engine.useInstructionSet (level);
            auto s = settings;
            juce::Random sizes (trial);

            for (size_t start = 0; start < l.size();)
            {
                if (start > 6000 && start < 6600)
                    for (auto& b : s.bands)
                        b.saturationType = (b.saturationType + 1) % 3;

                const auto length = std::min ((size_t) (1 + sizes.nextInt (300)), l.size() - start);
                float* pointers[2] { l.data() + start, r.data() + start };
                rig.engine.process (pointers, 2, (int) length, s, *rig.display);
                start += length;
            }

            l.insert (l.end(), r.begin(), r.end());
            return l;
        };

        const auto plain = run (Frame::Simd::Level::plain);

        for (const auto level : { Frame::Simd::Level::sse2, Frame::Simd::Level::avx })
        {
            if (level > Frame::Simd::bestLevel())
                continue;

            const auto other = run (level);
            size_t differing = 0;

            for (size_t n = 0; n < plain.size(); ++n)
                differing += std::memcmp (&plain[n], &other[n], sizeof (float)) != 0 ? 1 : 0;

            EXPECT_EQ (differing, 0u) << "trial " << trial << ", " << Frame::Simd::levelName (level);
        }
    }
}
