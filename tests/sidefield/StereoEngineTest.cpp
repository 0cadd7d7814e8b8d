/*
 * Feeds generated signals through a stereo engine and checks the samples, meter peaks, scope
 * records and correlation readings that come back. Most tests edit a copy of the default snapshot,
 * build a Rig from it, run a whole signal and compare the output with the input or with a value
 * worked out here. The snapshot given at construction prepares the engine, so its settings hold
 * from the first sample; one changed afterwards is reached by a ramp, and the switching tests rely
 * on that difference. The last tests use drum and pad material and also print their figures.
 */
#include "StereoMaterial.h"

#include "effects/metering/sidefield/StereoEngine.h"
#include "EngineBlocks.h"
#include "frame/dsp/Constants.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>

using namespace Sidefield;
using namespace SidefieldTest;

namespace
{
// Returns a fresh snapshot on each call, so a test can overwrite the entries it is about without
// touching another test's settings.
ParameterSnapshot defaults() { return Frame::defaultSnapshot (parameterTable); }

/** A prepared engine with its own bus, run over whole signals in 512-sample blocks. */
struct Rig
{
    StereoEngine engine;
    std::unique_ptr<Frame::AnalysisBus> bus = std::make_unique<Frame::AnalysisBus>();
    // Handed to the engine again with every block, so changing an entry between runs acts like a
    // user moving a control: the engine ramps to it from the settings it was prepared with.
    ParameterSnapshot snapshot = defaults();
    double fs;

    // The engine is prepared with the snapshot it will then be run with, so no ramp is pending at
    // sample 0 and tests can compare from the first sample on.
    explicit Rig (double rate = 48000.0, ParameterSnapshot s = defaults()) : snapshot (s), fs (rate) { engine.prepare (rate, snapshot); }

    // The engine works in place on the by-value copy, which is then returned, so the caller's
    // input stays intact for comparison. Engine and bus state carry over from one call to the
    // next.
    Stereo run (Stereo signal, int blockSize = 512, int channels = 2, bool hostBypassed = false)
    {
        TestSupport::inBlocks (signal.left, &signal.right, blockSize, [&] (float** pointers, int, int count) {
            engine.process (pointers, channels, count, snapshot, *bus, hostBypassed);
        });

        return signal;
    }
};

// Phase runs from sample 0 in double precision and is rounded to float once per sample. With
// different frequencies left and right, the two channels hold both mid and side.
Stereo sines (double fs, size_t n, double hzL, double ampL, double hzR, double ampR, double phaseR = 0.0)
{
    Stereo s { std::vector<float> (n), std::vector<float> (n) };
    for (size_t i = 0; i < n; ++i)
    {
        s.left[i] = (float) (ampL * std::sin (twoPi * hzL * (double) i / fs));
        s.right[i] = (float) (ampR * std::sin (twoPi * hzR * (double) i / fs + phaseR));
    }
    return s;
}

// Samples lie between -0.5 and 0.5, and the fixed seed gives the same signal on every run, so
// exact comparisons and peak thresholds are repeatable. The channels are drawn alternately and are
// independent.
Stereo noise (size_t n, int seed = 3)
{
    juce::Random random (seed);
    Stereo s { std::vector<float> (n), std::vector<float> (n) };
    for (size_t i = 0; i < n; ++i)
    {
        s.left[i] = random.nextFloat() - 0.5f;
        s.right[i] = random.nextFloat() - 0.5f;
    }
    return s;
}

/** A side-only sine (L = -R) plus a mid sine of another frequency. */
Stereo sideTone (double fs, size_t n, double sideHz, double midHz)
{
    Stereo s { std::vector<float> (n), std::vector<float> (n) };
    for (size_t i = 0; i < n; ++i)
    {
        const auto t = (double) i / fs;
        const auto side = 0.25 * std::sin (twoPi * sideHz * t);
        const auto mid = 0.25 * std::sin (twoPi * midHz * t);
        // Adding the side to the left and subtracting it from the right means (L + R) / 2 gives
        // back the mid tone and (L - R) / 2 the side tone, so each can be measured apart from the
        // other.
        s.left[i] = (float) (mid + side);
        s.right[i] = (float) (mid - side);
    }
    return s;
}
}

TEST (StereoEngine, DefaultsPassEveryBitThroughInStereoAndMono)
{
    const auto input = noise (4000);

    for (const auto channels : { 2, 1 })
    {
        Rig rig;
        // 333 does not divide 4000, so twelve full blocks are followed by one of 4 samples, which
        // covers uneven and very short blocks as well.
        const auto out = rig.run (input, 333, channels);

        for (size_t i = 0; i < input.size(); ++i)
        {
            // Compares for equality, without a tolerance: at the defaults even a rounding error
            // from converting to mid and side and back would fail.
            ASSERT_EQ (out.left[i], input.left[i]) << channels << " channels, sample " << i;
            if (channels == 2)
            {
                ASSERT_EQ (out.right[i], input.right[i]) << i;
            }
        }
    }
}

TEST (StereoEngine, WidthZeroGivesTheMidOnBothSides)
{
    auto s = defaults();
    s[widthIndex] = 0.0f;
    Rig rig (48000.0, s);
    const auto input = noise (2000);
    const auto out = rig.run (input);

    for (size_t i = 0; i < input.size(); ++i)
    {
        const auto mid = 0.5f * (input.left[i] + input.right[i]);
        ASSERT_NEAR (out.left[i], mid, 1e-6f) << i;
        ASSERT_NEAR (out.right[i], mid, 1e-6f) << i;
    }
}

TEST (StereoEngine, WidthScalesTheSideAndKeepsTheMid)
{
    const auto input = noise (4800);

    for (const auto width : { 50.0f, 150.0f, 200.0f })
    {
        auto s = defaults();
        s[widthIndex] = width;
        Rig rig (48000.0, s);
        const auto out = rig.run (input);

        // Power ratios of output to input, with both band limits at 0 to take in the whole
        // spectrum. Width scales amplitude, hence 20 log10 for the expected value against 10 log10
        // for the measured power: width 50 should give -6.02 dB, 150 +3.52 dB and 200 +6.02 dB.
        const auto side = bandPower (sideOf (out), 48000.0, 0.0, 0.0) / bandPower (sideOf (input), 48000.0, 0.0, 0.0);
        const auto mid = bandPower (midOf (out), 48000.0, 0.0, 0.0) / bandPower (midOf (input), 48000.0, 0.0, 0.0);
        EXPECT_NEAR (10.0 * std::log10 (side), 20.0 * std::log10 (width / 100.0), 0.01) << width;
        EXPECT_NEAR (10.0 * std::log10 (mid), 0.0, 0.01) << width;
    }
}

TEST (StereoEngine, LowMonoRemovesALowSideToneAndKeepsAHighOne)
{
    constexpr double fs = 48000.0;
    auto s = defaults();
    s[lowMonoIndex] = 1.0f;
    s[monoBelowIndex] = 120.0f;

    // The 40 Hz tone sits at a third of the 120 Hz corner. A second-order slope would take off
    // only about 19 dB there (3 squared is 9), while a fourth-order one takes about 38 dB (81), so
    // the -36 dB limit demands the steeper kind. The -200 dB floor leaves the lower end
    // practically open.
    struct Case { double sideHz; double minDb, maxDb; };
    for (const auto c : { Case { 40.0, -200.0, -36.0 }, Case { 1000.0, -0.05, 0.05 } })
    {
        Rig rig (fs, s);
        const auto input = sideTone (fs, 48000, c.sideHz, 300.0);
        const auto out = rig.run (input);
        // Measuring starts at sample 24000, so the filter's start-up transient does not count
        // towards the tone's remaining level.
        const auto from = (size_t) (0.5 * fs);
        const auto keptDb = powerDb (bandPower (sideOf (out), fs, 0.0, 0.0, from)) - powerDb (bandPower (sideOf (input), fs, 0.0, 0.0, from));
        const auto midDb = powerDb (bandPower (midOf (out), fs, 0.0, 0.0, from)) - powerDb (bandPower (midOf (input), fs, 0.0, 0.0, from));

        std::printf ("[ measure  ] low mono at 120 Hz: side tone %.0f Hz %+.1f dB, mid %+.3f dB\n", c.sideHz, keptDb, midDb);
        EXPECT_GE (keptDb, c.minDb) << c.sideHz;
        EXPECT_LE (keptDb, c.maxDb) << c.sideHz;
        EXPECT_NEAR (midDb, 0.0, 0.01) << c.sideHz;
    }
}

TEST (StereoEngine, FilterCornerStaysWithinItsLimitsAndTheRateIsGuarded)
{
    // In turn: a value kept as it is, one raised to the lower limit of 30 Hz, one cut to the upper
    // limit of 500 Hz, and one where the sample rate sets the limit, 400 Hz at a rate of 1000.
    EXPECT_DOUBLE_EQ (StereoEngine::filterFrequency (500.0f, 8000.0), 500.0);
    EXPECT_DOUBLE_EQ (StereoEngine::filterFrequency (10.0f, 48000.0), 30.0);
    EXPECT_DOUBLE_EQ (StereoEngine::filterFrequency (900.0f, 48000.0), 500.0);
    EXPECT_DOUBLE_EQ (StereoEngine::filterFrequency (500.0f, 1000.0), 400.0);

    // Rates that are too low, zero, negative or not finite must all fall back to 48000. NaN needs
    // its own case because every ordered comparison with it is false, so a plain "below the
    // minimum" check would let it through.
    for (const auto rate : { 4000.0, 0.0, -1.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity() })
    {
        StereoEngine engine;
        engine.prepare (rate, defaults());
        EXPECT_EQ (engine.getSampleRate(), 48000.0) << rate;
    }

    StereoEngine engine;
    auto s = defaults();
    s[monoBelowIndex] = 500.0f;
    engine.prepare (8000.0, s);
    // Shows that 8000 Hz is accepted and not replaced: tan(pi * 500 / 8000) is about 0.199,
    // whereas the 48000 fallback would give about 0.033.
    EXPECT_FLOAT_EQ (engine.getRamps()[StereoEngine::coefficientRamp].getTarget(), (float) std::tan (Frame::pi * 500.0 / 8000.0));
}

TEST (StereoEngine, BalanceSilencesOneSideAndLeavesTheOther)
{
    const auto input = noise (1000);

    for (const auto balance : { 100.0f, -100.0f })
    {
        auto s = defaults();
        s[balanceIndex] = balance;
        Rig rig (48000.0, s);
        const auto out = rig.run (input);

        for (size_t i = 0; i < input.size(); ++i)
        {
            // Positive balance mutes the left and negative the right. The other side must equal
            // its input exactly, so balance attenuates one channel and never boosts the opposite
            // one.
            ASSERT_EQ (balance > 0 ? out.left[i] : out.right[i], 0.0f) << i;
            ASSERT_EQ (balance > 0 ? out.right[i] : out.left[i], balance > 0 ? input.right[i] : input.left[i]) << i;
        }
    }
}

TEST (StereoEngine, MonitorModesPutTheirPartOnBothOutputs)
{
    const auto input = noise (1000);

    for (int mode = 0; mode < numMonitorModes; ++mode)
    {
        auto s = defaults();
        s[monitorIndex] = (float) mode;
        Rig rig (48000.0, s);
        const auto out = rig.run (input);

        for (size_t i = 0; i < input.size(); ++i)
        {
            const auto l = input.left[i], r = input.right[i];
            // Rows are indexed by the mode number, so they must stay in that order, and a new mode
            // needs a row of its own. Modes 1 and 2 share the same expected signal, the mid.
            const float expected[][2] = { { l, r }, { (l + r) * 0.5f, (l + r) * 0.5f }, { (l + r) * 0.5f, (l + r) * 0.5f },
                                          { (l - r) * 0.5f, (l - r) * 0.5f }, { l, l }, { r, r } };
            ASSERT_NEAR (out.left[i], expected[mode][0], 1e-6f) << monitorNames[(size_t) mode] << " " << i;
            ASSERT_NEAR (out.right[i], expected[mode][1], 1e-6f) << monitorNames[(size_t) mode] << " " << i;
        }
    }

    // The side of a mono input is silence.
    auto s = defaults();
    s[monitorIndex] = (float) monitorSide;
    Rig rig (48000.0, s);
    const auto out = rig.run (input, 512, 1);
    for (size_t i = 0; i < input.size(); ++i)
        ASSERT_EQ (out.left[i], 0.0f) << i;
}

TEST (StereoEngine, SwitchesCrossfadeOverFiveMillisecondsAndLevelsOverTwenty)
{
    constexpr double fs = 48000.0;
    const auto steady = sines (fs, 4800, 440.0, 0.5, 660.0, 0.5);

    // Ramp lengths in samples at 48 kHz: 5 ms is 240 for the switches, 20 ms is 960 for the
    // levels.
    struct Case { const char* what; int index; float value; int rampSamples; };
    for (const auto c : { Case { "bypass", bypassIndex, 1.0f, 240 }, Case { "monitor Left", monitorIndex, (float) monitorLeft, 240 },
                          Case { "output -12 dB", outputDbIndex, -12.0f, 960 }, Case { "width 0", widthIndex, 0.0f, 960 } })
    {
        auto before = defaults();
        // A width of 50 makes the processed signal differ from the dry one. At the default
        // settings the engine passes its input unchanged, so switching to bypass would alter
        // nothing and the ramp could not be seen.
        before[widthIndex] = 50.0f;
        auto after = before;
        after[(size_t) c.index] = c.value;

        // The target: the same change already settled.
        Rig settled (fs, after);
        const auto target = settled.run (steady);

        Rig rig (fs, before);
        // Changed after the engine was prepared and before the first block, so the ramp starts at
        // sample 0 and an index in the output is also the time since the change.
        rig.snapshot = after;
        const auto out = rig.run (steady);

        // Ends as one past the last sample that differs from the settled run, which is the number
        // of samples the change took. Comparison is exact, so a ramp that stopped a rounding error
        // short of its target would never count as settled.
        auto settledFrom = 0;
        for (int i = 0; i < (int) steady.size(); ++i)
            if (out.left[(size_t) i] != target.left[(size_t) i] || out.right[(size_t) i] != target.right[(size_t) i])
                settledFrom = i + 1;

        // The ramp lands on its target exactly at its last step, and not long before.
        EXPECT_LE (settledFrom, c.rampSamples) << c.what;
        // The 24 samples of slack allow for the last steps, where the remaining difference can be
        // too small to change the rounded output.
        EXPECT_GT (settledFrom, c.rampSamples - 24) << c.what;
    }
}

TEST (StereoEngine, BypassReachesTheDryInputAndMetersKeepRunning)
{
    auto s = defaults();
    s[widthIndex] = 0.0f;
    s[outputDbIndex] = -6.0f;
    Rig rig (48000.0, s);
    const auto input = noise (1024);
    rig.run (input);

    rig.snapshot[bypassIndex] = 1.0f;
    // Cleared so that the first run's peak cannot satisfy the check below. The processed signal
    // stays under about 0.25 (a mid of at most 0.5, then -6 dB), so a reading above 0.4 has to
    // come from the dry level.
    rig.bus->peaks[0] = 0.0f;
    const auto out = rig.run (input);

    // Starts at 240 because the 5 ms crossfade into bypass is over by then; from there on the
    // output must equal the input exactly.
    for (size_t i = 240; i < input.size(); ++i)
    {
        ASSERT_EQ (out.left[i], input.left[i]) << i;
        ASSERT_EQ (out.right[i], input.right[i]) << i;
    }

    EXPECT_GT (rig.bus->peaks[0].load(), 0.4f);
}

TEST (StereoEngine, NonFiniteSamplesReadAsSilenceAndNothingNonFiniteComesOut)
{
    auto input = noise (2048);
    input.left[100] = std::numeric_limits<float>::quiet_NaN();
    input.right[100] = std::numeric_limits<float>::quiet_NaN();
    input.left[700] = std::numeric_limits<float>::infinity();
    // Both values are finite and pass a per-sample check, but their difference of 6e38 exceeds the
    // largest float, about 3.4e38, so the overflow arises only once the side is formed.
    input.right[900] = 3.0e38f;
    input.left[900] = -3.0e38f;

    // At the defaults the engine passes the input: the damaged sample alone is silent.
    Rig plain;
    const auto passed = plain.run (input);
    EXPECT_EQ (passed.left[100], 0.0f);
    EXPECT_EQ (passed.right[100], 0.0f);
    EXPECT_EQ (passed.left[101], input.left[101]);

    auto s = defaults();
    s[widthIndex] = 150.0f;
    s[lowMonoIndex] = 1.0f;
    Rig rig (48000.0, s);
    const auto out = rig.run (input);

    for (size_t i = 0; i < input.size(); ++i)
        ASSERT_TRUE (std::isfinite (out.left[i]) && std::isfinite (out.right[i])) << i;

    // The side filter keeps working after the overflowing sample.
    EXPECT_NEAR (out.left[2000], 0.5f * (input.left[2000] + input.right[2000]) + 1.5f * 0.5f * (input.left[2000] - input.right[2000]), 0.2f);
    // A tolerance of 0.2 alone could accept an output stuck at zero when the expected value is
    // small, so silence is ruled out separately.
    EXPECT_NE (out.left[2000], 0.0f);
}

TEST (StereoEngine, PublishesPeaksAlwaysAndScopeRecordsOnlyWhileAnEditorIsOpen)
{
    Rig rig;
    // One period of 100 Hz at 48 kHz is 480 samples, so the 512 samples contain a full cycle and
    // the peaks reach the amplitudes.
    auto input = sines (48000.0, 512, 100.0, 0.5, 100.0, 0.25);
    rig.run (input);
    EXPECT_EQ (rig.bus->scope.numReady(), 0);
    EXPECT_NEAR (rig.bus->peaks[0].load(), 0.5f, 1e-3f);
    EXPECT_NEAR (rig.bus->peaks[1].load(), 0.25f, 1e-3f);
    EXPECT_NEAR (rig.bus->peaks[2].load(), 0.5f, 1e-3f);
    EXPECT_NEAR (rig.bus->peaks[3].load(), 0.25f, 1e-3f);

    rig.bus->editorOpen = 1;
    rig.snapshot[balanceIndex] = 100.0f;
    // Preparing again puts the new balance in force at once. Without it the left output would fade
    // out over a ramp and the first records would not read 0.
    rig.engine.prepare (48000.0, rig.snapshot);
    rig.run (input);
    ASSERT_EQ (rig.bus->scope.numReady(), 512);

    int index = 0;
    rig.bus->scope.drain ([&] (const Frame::AnalysisBus::ScopeRecord& r)
    {
        // output left, output right, input left, input right
        EXPECT_EQ (r[0], 0.0f);
        EXPECT_FLOAT_EQ (r[1], input.right[(size_t) index]);
        EXPECT_FLOAT_EQ (r[2], input.left[(size_t) index]);
        EXPECT_FLOAT_EQ (r[3], input.right[(size_t) index]);
        ++index;
    });

    // A mono channel meters as both inputs.
    Rig mono;
    mono.run (input, 512, 1);
    // The unused right signal has half the left's amplitude, so the two peaks can match only if
    // the second comes from the mono channel.
    EXPECT_EQ (mono.bus->peaks[1].load(), mono.bus->peaks[0].load());
}

//==============================================================================
// What a user hears on generated material: width, mono compatibility and low mono.
namespace
{
// Measurements of one signal. The side-to-mid and mono figures are ratios in dB, while the low and
// high side figures are levels and mean something only against another reading.
struct Reading
{
    double correlation, sideToMidDb, monoLossDb, lowSideDb, highSideDb;
};

Reading read (const Stereo& s, double fs)
{
    const auto from = (size_t) (0.5 * fs);
    const auto side = sideOf (s), mid = midOf (s);
    const auto stereoPower = 0.5 * (bandPower (s.left, fs, 0.0, 0.0, from) + bandPower (s.right, fs, 0.0, 0.0, from));
    // Mono loss is the mid's power against the average power of the two channels: 0 dB for
    // identical channels, about -3 dB for equally loud unrelated ones, and far lower as they
    // approach opposite polarity.
    return { correlation (s, from),
             powerDb (bandPower (side, fs, 0.0, 0.0, from)) - powerDb (bandPower (mid, fs, 0.0, 0.0, from)),
             powerDb (bandPower (mid, fs, 0.0, 0.0, from)) - powerDb (stereoPower),
             powerDb (bandPower (side, fs, 0.0, 80.0, from)),
             powerDb (bandPower (side, fs, 1000.0, 0.0, from)) };
}

void print (const char* material, const char* setting, const Reading& r)
{
    std::printf ("[ measure  ] %-10s %-22s correlation %+5.2f  side/mid %+6.1f dB  mono sum %+5.1f dB  side <80 Hz %6.1f dB  side >1 kHz %6.1f dB\n",
                 material, setting, r.correlation, r.sideToMidDb, r.monoLossDb, r.lowSideDb, r.highSideDb);
}
}

TEST (StereoEngine, OnDrumsAndAPadWidthAndLowMonoDoWhatTheySay)
{
    constexpr double fs = 48000.0;
    const std::pair<const char*, Stereo> materials[] { { "drum loop", drumLoop (fs, 4.0) }, { "wide pad", widePad (fs, 4.0) } };

    for (const auto& [name, input] : materials)
    {
        const auto dry = read (input, fs);
        print (name, "input", dry);

        // Above any possible coefficient, so the first width passes its comparison and each later
        // one is held against the width before it.
        auto previousCorrelation = 2.0;
        for (const auto width : { 0.0f, 50.0f, 100.0f, 150.0f, 200.0f })
        {
            auto s = defaults();
            s[widthIndex] = width;
            Rig rig (fs, s);
            const auto r = read (rig.run (input), fs);
            // The character pointer belongs to a temporary string that lives until the end of this
            // statement. Storing it in a variable first would leave it dangling.
            print (name, juce::String ("width " + juce::String ((int) width) + " %").toRawUTF8(), r);

            // Wider never correlates more; the side moves by the width's ratio in dB.
            EXPECT_LT (r.correlation, previousCorrelation) << name << " " << width;
            previousCorrelation = r.correlation;

            // Width 0 has no finite dB ratio, as log10(0) is minus infinity, so it is checked by
            // near-perfect correlation instead.
            if (width == 0.0f)
            {
                EXPECT_GT (r.correlation, 0.9999) << name;
            }
            else
                EXPECT_NEAR (r.sideToMidDb - dry.sideToMidDb, 20.0 * std::log10 (width / 100.0), 0.05) << name << " " << width;
        }

        for (const auto below : { 60.0f, 120.0f, 250.0f })
        {
            auto s = defaults();
            s[lowMonoIndex] = 1.0f;
            s[monoBelowIndex] = below;
            Rig rig (fs, s);
            const auto r = read (rig.run (input), fs);
            print (name, juce::String ("low mono " + juce::String ((int) below) + " Hz").toRawUTF8(), r);

            // The side's bass goes, its highs stay.
            EXPECT_LT (r.lowSideDb, dry.lowSideDb - (below >= 250.0f ? 30.0 : below >= 120.0f ? 15.0 : 5.0)) << name << " " << below;
            EXPECT_NEAR (r.highSideDb, dry.highSideDb, 0.1) << name << " " << below;
        }
    }
}

TEST (StereoEngine, PublishesTheOutputsCorrelationForEachTenthOfASecondWhateverTheHostBlockSize)
{
    // After every host block the bus holds the reading of the last whole 100 ms of output: its
    // coefficient (0 with one side silent) and whether it had signal (above -120 dBFS).
    constexpr double fs = 48000.0;
    constexpr size_t span = 4800;
    const auto drums = drumLoop (fs, 3.0);
    auto lateDrums = drums;
    std::fill_n (lateDrums.left.begin(), 48000, 0.0f);
    std::fill_n (lateDrums.right.begin(), 48000, 0.0f);
    // Both damaged samples fall in the same 100 ms span, 96000 to 100799, so that span's reading
    // must cope with them and later ones must not be affected.
    lateDrums.left[96000] = std::numeric_limits<float>::quiet_NaN();
    lateDrums.right[100000] = -std::numeric_limits<float>::infinity();

    const auto with = [] (std::initializer_list<std::pair<int, float>> settings)
    {
        auto s = defaults();
        for (const auto& [index, value] : settings)
            s[(size_t) index] = value;
        return s;
    };

    const struct
    {
        const char* name;
        Stereo input;
        ParameterSnapshot settings;
        int channels;
    } cases[] = {
        { "drum loop", drums, defaults(), 2 },
        { "wide pad, 150 %, low mono", widePad (fs, 3.0), with ({ { widthIndex, 150.0f }, { lowMonoIndex, 1.0f } }), 2 },
        { "drums, balance +100 %", drums, with ({ { balanceIndex, 100.0f } }), 2 },
        { "pad, mono layout", widePad (fs, 3.0), defaults(), 1 },
        { "drums after 1 s silence", lateDrums, defaults(), 2 },
    };

    std::printf ("[ figures  ] %-26s %6s %9s %9s %9s %12s\n", "correlation", "block", "lowest", "highest", "no signal", "off its span");

    for (const auto& c : cases)
    {
        for (const int blockSize : { 32, 333, 1024, 8192 })
        {
            SCOPED_TRACE (std::string (c.name) + ", blocks of " + std::to_string (blockSize));
            Rig rig (fs, c.settings);
            // Processed in place, so at any point the samples before the processed count are
            // engine output and the spans below can be summed from them.
            auto out = c.input;
            size_t processed = 0;
            int offSpan = 0, silentReadings = 0, readings = 0;
            auto lowest = std::numeric_limits<float>::infinity(), highest = -lowest;

            TestSupport::inBlocks (out.left, &out.right, blockSize, [&] (float** pointers, int, int n) {
                rig.engine.process (pointers, c.channels, n, rig.snapshot, *rig.bus, false);
                processed += (size_t) n;

                const auto value = rig.bus->values[StereoEngine::correlationValue].load();
                const auto signal = rig.bus->values[StereoEngine::signalValue].load();
                float expectedValue = 0.0f, expectedSignal = 0.0f;

                // Rounds down to the last completed span. With blocks of 333, the fifteenth ends
                // at 4995 and gives 4800, so samples 0 to 4799 count. With blocks of 8192, the
                // second ends at 16384 and gives 14400, so only 9600 to 14399 count and the spans
                // finished earlier in that block are passed over. Before 4800 samples both
                // expected values are 0.
                if (const auto end = processed / span * span; end > 0)
                {
                    double ll = 0.0, rr = 0.0, lr = 0.0;
                    for (auto i = end - span; i < end; ++i)
                    {
                        const auto l = (double) out.left[i], r = (double) (c.channels == 2 ? out.right[i] : out.left[i]);
                        ll += l * l;
                        rr += r * r;
                        lr += l * r;
                    }

                    // Signal is judged by the mean square averaged over both channels, hence twice
                    // the span. A channel muted by balance therefore still leaves it at 1, while
                    // the product guard below gives a coefficient of 0 instead of dividing by
                    // zero.
                    expectedSignal = (float) ((ll + rr) / (2.0 * span)) > StereoEngine::silentMeanSquare ? 1.0f : 0.0f;
                    expectedValue = expectedSignal > 0.0f && ll * rr > 1.0e-20 ? (float) (lr / std::sqrt (ll * rr)) : 0.0f;
                }

                ++readings;
                // Adds 0 when both values agree and 1 otherwise; a NaN reading fails the
                // comparison and is counted too. Counting instead of asserting per block lets the
                // run finish and print its figures before the single check at the end.
                offSpan += signal == expectedSignal && std::abs (value - expectedValue) <= 1.0e-6f ? 0 : 1;
                silentReadings += signal > 0.0f ? 0 : 1;

                if (signal > 0.0f)
                {
                    lowest = std::min (lowest, value);
                    highest = std::max (highest, value);
                }
            });

            std::printf ("[ figures  ] %-26s %6d %9.3f %9.3f %9d %7d of %d\n", c.name, blockSize, lowest, highest, silentReadings, offSpan, readings);
            EXPECT_EQ (offSpan, 0);
        }
    }
}
