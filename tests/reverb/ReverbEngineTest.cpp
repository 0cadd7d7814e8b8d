/*
 * Runs ReverbEngine directly, without a processor or editor, and compares its output and bus
 * values with exact sample counts and levels. EngineRig holds the engine, its bus and a parameter
 * snapshot: set() edits the snapshot, and the next run() or render() hands it to the engine along
 * with the audio. Engine state carries over between renders on one rig, so several tests step
 * through a fade by rendering pieces of chosen length. Tests that compare settings use a separate
 * rig for each of them. Unless a rig is given another rate, sample counts are at 48 kHz.
 */
#include "effects/timebased/reverb/ReverbEngine.h"
#include "EngineBlocks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <limits>
#include <memory>
#include <random>
#include <vector>

using namespace Reverb;

namespace
{
constexpr double fs = 48000.0;

// Lays the values of preset 0 over a zeroed snapshot, so an entry the preset does not cover would
// stay at 0.
Reverb::ParameterSnapshot defaults()
{
    Reverb::ParameterSnapshot s {};
    const auto base = reverbPresetValues (0);
    std::copy (base.begin(), base.end(), s.begin());
    return s;
}

/** An engine prepared with a snapshot; blocks of stereo audio run through it in place. */
struct EngineRig
{
    ReverbEngine engine;
    std::unique_ptr<ReverbBus> bus = std::make_unique<ReverbBus>();
    Reverb::ParameterSnapshot snapshot = defaults();

    // Prepares the engine with the same snapshot that later blocks pass, so the first block starts
    // settled. Anything changed by set() afterwards counts as a live change and goes through the
    // engine's ramps and crossfades.
    explicit EngineRig (double rate = fs, Reverb::ParameterSnapshot s = defaults(), Frame::Simd::Level level = Frame::Simd::bestLevel())
        : snapshot (s)
    {
        engine.prepare (rate, snapshot, level);
    }

    // Changes only the rig's copy. The engine sees the value at the next run(), or through an
    // explicit reset with the snapshot.
    void set (int index, float value) { snapshot[(size_t) index] = value; }

    /** Runs left/right in place (right may be empty for one input channel). */
    void run (std::vector<float>& left, std::vector<float>& right, int outputs = 2, bool hostBypass = false, int blockSize = 512)
    {
        // The input count is taken before right is given storage below. A one-channel source with
        // two outputs is thus still announced as one input, although two buffers are passed.
        const auto inputs = right.empty() ? 1 : 2;
        if (outputs == 2 && right.empty())
            right.assign (left.size(), 0.0f);

        TestSupport::inBlocks (left, right.empty() ? nullptr : &right, blockSize, [&] (float** channels, int, int n) {
            engine.process (channels, inputs, outputs, n, snapshot, *bus, hostBypass);
        });
    }

    /** Runs a stereo signal of n samples made by source (sample index -> value), returns the outputs. */
    template <typename Source>
    std::pair<std::vector<float>, std::vector<float>> render (int n, Source&& source, int blockSize = 512)
    {
        // Both channels get the same signal, and the index starts at 0 again in each call. A sine
        // rendered in several calls therefore restarts its phase at each of them.
        std::vector<float> l ((size_t) n), r ((size_t) n);
        for (int i = 0; i < n; ++i)
            l[(size_t) i] = r[(size_t) i] = source (i);
        run (l, r, 2, false, blockSize);
        return { l, r };
    }
};

auto impulse = [] (int i) { return i == 0 ? 1.0f : 0.0f; };
auto silence = [] (int) { return 0.0f; };

// Compares with exact zero, so even a tiny early leak counts as the first sample. Returns -1 when
// the whole buffer is zero.
int firstNonZero (const std::vector<float>& v)
{
    for (size_t i = 0; i < v.size(); ++i)
        if (v[i] != 0.0f)
            return (int) i;
    return -1;
}

// A NaN compares false inside std::max and leaves the running maximum alone, so finiteness needs
// its own check. The result is 0 when from lies past the end.
float peak (const std::vector<float>& v, size_t from = 0)
{
    float m = 0.0f;
    for (size_t i = from; i < v.size(); ++i)
        m = std::max (m, std::abs (v[i]));
    return m;
}

/** Wet only, flat filters, full early or late part. */
Reverb::ParameterSnapshot wetOnly (float lateBalance)
{
    // A late balance of 0 leaves only the early reflections and 100 only the late tail. The
    // remaining settings, pre-delay among them, stay at the defaults.
    auto s = defaults();
    s[mixIndex] = 100.0f;
    s[earlyLateIndex] = lateBalance;
    s[highpassIndex] = 20.0f;
    s[lowpassIndex] = 20000.0f;
    return s;
}
}

TEST (ReverbEngine, BeforeThePreparationAudioPassesUnchanged)
{
    ReverbEngine engine;
    auto bus = std::make_unique<ReverbBus>();
    // The 100.0 lies above the input limit of 32, so its unchanged return shows that not even the
    // limiter runs before prepare().
    std::vector<float> l { 0.5f, -0.25f, 100.0f }, r { 0.1f, 0.2f, 0.3f };
    float* channels[2] { l.data(), r.data() };
    engine.process (channels, 2, 2, 3, defaults(), *bus, false);

    EXPECT_EQ (l, (std::vector<float> { 0.5f, -0.25f, 100.0f }));
    EXPECT_EQ (r, (std::vector<float> { 0.1f, 0.2f, 0.3f }));
    EXPECT_FALSE (engine.isPrepared());
}

TEST (ReverbEngine, SampleRateIsClampedToTheSupportedRange)
{
    // Rates are held between 8000 and 384000. Zero and negative rates end at the lower limit,
    // while NaN, which has no order, falls back to 48000.
    const struct { double host, used; } cases[] = {
        { 48000.0, 48000.0 }, { 4000.0, 8000.0 }, { 1.0e6, 384000.0 },
        { std::numeric_limits<double>::quiet_NaN(), 48000.0 }, { 0.0, 8000.0 }, { -44100.0, 8000.0 },
    };

    for (const auto& c : cases)
    {
        ReverbEngine engine;
        engine.prepare (c.host, defaults());
        EXPECT_EQ (engine.getSampleRate(), c.used) << c.host;
    }
}

TEST (ReverbEngine, CrossfadeAndRecordIntervalsFollowTheRate)
{
    // The lengths are 250 ms, 30 ms and 5 ms in samples. At 44100 the last comes to 220.5 and is
    // cut to 220.
    const struct { double rate; int tankFade, preDelayFade, meterInterval; } cases[] = {
        { 48000.0, 12000, 1440, 240 }, { 8000.0, 2000, 240, 40 }, { 44100.0, 11025, 1323, 220 },
    };

    for (const auto& c : cases)
    {
        ReverbEngine engine;
        engine.prepare (c.rate, defaults());
        EXPECT_EQ (engine.getTankFadeLength(), c.tankFade);
        EXPECT_EQ (engine.getPreDelayFadeLength(), c.preDelayFade);
        EXPECT_EQ (engine.getMeterInterval(), c.meterInterval);
    }
}

TEST (ReverbEngine, FirstReflectionOfAnImpulseArrivesAfterPreDelayAndFirstTap)
{
    // The first left tap lies 153 samples after the pre-delay. At 48 samples per millisecond, 20
    // ms adds 960 and 5 ms adds 240.
    const struct { float preDelayMs; int expected; } cases[] = { { 0.0f, 153 }, { 20.0f, 960 + 153 }, { 5.0f, 240 + 153 } };

    for (const auto& c : cases)
    {
        auto s = wetOnly (0.0f);
        s[predelayIndex] = c.preDelayMs;
        EngineRig rig (fs, s);
        const auto [l, r] = rig.render (4000, impulse);
        EXPECT_EQ (firstNonZero (l), c.expected) << c.preDelayMs;
        // The right channel's first tap is at 157, so it trails the left by four samples whatever
        // the pre-delay: at 20 ms, 960 + 157 = 1117.
        EXPECT_EQ (firstNonZero (r), 157 + c.expected - 153) << c.preDelayMs;
    }
}

TEST (ReverbEngine, SizeAndCharacterRoundHalvesToEven)
{
    // Ties go to the even neighbour: 50.5 becomes 50, 51.5 becomes 52 and 0.5 becomes 0. Values
    // out of range are held at the ends, so a size of 150 gives 100 and a character of -3 gives 0.
    const struct { float character, size; int c, k; } cases[] = {
        { 0.0f, 50.4f, 0, 50 }, { 0.0f, 49.6f, 0, 50 }, { 0.0f, 50.5f, 0, 50 }, { 0.0f, 51.5f, 0, 52 },
        { 2.4f, 150.0f, 2, 100 }, { -3.0f, -1.0f, 0, 0 }, { 1.5f, 0.5f, 2, 0 },
    };

    for (const auto& c : cases)
    {
        auto s = defaults();
        s[characterIndex] = c.character;
        s[sizeIndex] = c.size;
        const auto [character, size] = ReverbEngine::configurationIndex (s);
        EXPECT_EQ (character, c.c) << c.character;
        EXPECT_EQ (size, c.k) << c.size;
    }
}

TEST (ReverbEngine, CharacterChangeCrossfadesTwoTanksOverAQuarterSecond)
{
    EngineRig rig;
    rig.render (1024, [] (int i) { return std::sin (0.05f * (float) i) * 0.3f; });
    EXPECT_FALSE (rig.bus->spaceTransition.load());

    rig.set (characterIndex, 2.0f);
    // Size 50 is the default the rig still uses, so these are the taps of the configuration being
    // faded to.
    const auto hallTaps = rig.engine.getConfiguration (Reverb::hall, 50).earlyTapsLeft;

    // 24 blocks of 500 samples make exactly the 12000 of the fade, so the flag has to drop with
    // the last block and not one block earlier or later.
    for (int block = 1; block <= 24; ++block)
    {
        rig.render (500, [] (int i) { return std::sin (0.05f * (float) i) * 0.3f; }, 500);
        EXPECT_EQ (rig.bus->spaceTransition.load(), block < 24) << block;
        // The published tap time is that of the new space from the first block on, not only once
        // the fade is over.
        EXPECT_FLOAT_EQ (rig.bus->earlyTapMs[11].load(), (float) (hallTaps[11] * 1000.0 / fs));
    }

    EXPECT_EQ (rig.engine.heardConfiguration().character, (int) Reverb::hall);
}

TEST (ReverbEngine, ChangesDuringACrossfadeWaitForItsEnd)
{
    EngineRig rig;
    rig.set (sizeIndex, 80.0f);
    rig.render (6000, silence, 500);
    // Asked for halfway through the fade to 80. The engine finishes that fade first, so after
    // 12000 samples size 80 is heard and nothing is moving.
    rig.set (sizeIndex, 20.0f);
    rig.render (6000, silence, 500);
    EXPECT_EQ (rig.engine.heardConfiguration().sizeIndex, 80);
    EXPECT_FALSE (rig.engine.isTransitioning());

    // The waiting size is picked up at the start of the next block, which begins a second fade.
    // heardConfiguration() then already names the new target.
    rig.render (500, silence, 500);
    EXPECT_TRUE (rig.engine.isTransitioning());
    EXPECT_EQ (rig.engine.heardConfiguration().sizeIndex, 20);
}

TEST (ReverbEngine, PreDelayChangeCrossfadesAndQueuesAFurtherMove)
{
    EngineRig rig;
    EXPECT_DOUBLE_EQ (rig.engine.getPreDelaySamples(), 960.0);

    rig.set (predelayIndex, 40.0f);
    // One sample short of the 1440-sample fade. The fade is still running, and the reported delay
    // is already the target, 40 ms or 1920 samples.
    rig.render (1439, silence, 1439);
    EXPECT_TRUE (rig.engine.isPreDelayFading());
    EXPECT_DOUBLE_EQ (rig.engine.getPreDelaySamples(), 1920.0);
    rig.render (1, silence);
    EXPECT_FALSE (rig.engine.isPreDelayFading());

    rig.set (predelayIndex, 20.0f);
    rig.render (100, silence);
    // This move arrives 100 samples into the fade to 20 ms and has to wait.
    rig.set (predelayIndex, 60.0f);
    // 100 + 1340 completes the 1440 samples. Unlike a size change, the waiting pre-delay starts
    // within the same call, so the engine is fading again, now towards 60 ms or 2880 samples.
    rig.render (1340, silence);
    EXPECT_TRUE (rig.engine.isPreDelayFading());
    EXPECT_DOUBLE_EQ (rig.engine.getPreDelaySamples(), 2880.0);
    rig.render (1440, silence);
    EXPECT_FALSE (rig.engine.isPreDelayFading());
}

TEST (ReverbEngine, BypassReachesTheLimitedDryInputWithinFiveMillisecondsAndRestartsSilent)
{
    EngineRig rig;
    rig.render (4800, [] (int i) { return std::sin (0.01f * (float) i); });

    rig.set (bypassIndex, 1.0f);
    // The even samples exceed the limit and the odd ones do not. Bypassed output is therefore the
    // input held at 32, not the raw input.
    const auto [l, r] = rig.render (480, [] (int i) { return i % 2 == 0 ? 100.0f : -0.5f; });
    // 240 samples are 5 ms. From there on the match is exact, so no trace of the wet signal or of
    // the fade may remain.
    for (size_t i = 240; i < l.size(); ++i)
    {
        ASSERT_EQ (l[i], i % 2 == 0 ? 32.0f : -0.5f) << i;
        ASSERT_EQ (r[i], l[i]);
    }

    rig.set (bypassIndex, 0.0f);
    // The loud sine from before the bypass must not come back. With silent input, an exact zero
    // for a whole second shows that the stored tail was cleared.
    const auto [tailL, tailR] = rig.render (48000, silence);
    EXPECT_EQ (peak (tailL), 0.0f);
    EXPECT_EQ (peak (tailR), 0.0f);
}

TEST (ReverbEngine, HostBypassActsLikeTheBypassParameter)
{
    EngineRig rig;
    rig.render (2400, [] (int i) { return std::sin (0.01f * (float) i); });
    // Opposite signs on the two sides show that the channels are passed through separately. 960
    // samples are 20 ms, well past the bypass fade.
    std::vector<float> l (960, 0.25f), r (960, -0.25f);
    rig.run (l, r, 2, true);
    EXPECT_EQ (l.back(), 0.25f);
    EXPECT_EQ (r.back(), -0.25f);
}

TEST (ReverbEngine, BadInputIsLimitedOrSilencedAndNeverRingsForever)
{
    auto s = defaults();
    s[mixIndex] = 0.0f;
    EngineRig dry (fs, s);
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    const auto inf = std::numeric_limits<float>::infinity();
    // Finite values beyond the limit are held at 32 in either direction, but NaN and both
    // infinities become 0, not the limit. With the mix at 0 the output shows this directly.
    std::vector<float> l { 100.0f, -100.0f, nan, inf, -inf, 0.5f }, r (l);
    dry.run (l, r);
    EXPECT_EQ (l, (std::vector<float> { 32.0f, -32.0f, 0.0f, 0.0f, 0.0f, 0.5f }));

    EngineRig wet (fs, wetOnly (60.0f));
    // The longest tail these tests use, with no damping, so a bad value caught in the feedback
    // would have the best chance to persist.
    wet.set (decayIndex, 12.0f);
    wet.set (dampingIndex, 0.0f);
    const auto [burstL, burstR] = wet.render (48000, [=] (int i)
    {
        // The tests run in order, so an index divisible by both 7 and 11, such as 77, is NaN. The
        // bad samples are scattered among good ones and do not arrive as a single burst.
        return i % 7 == 0 ? nan : i % 11 == 0 ? inf : i % 13 == 0 ? -inf : std::sin (0.3f * (float) i);
    });
    for (size_t i = 0; i < burstL.size(); ++i)
        ASSERT_TRUE (std::isfinite (burstL[i]) && std::isfinite (burstR[i])) << i;

    std::pair<std::vector<float>, std::vector<float>> tail;
    // A 12 s decay loses 60 dB in 12 s, so 40 s is about 200 dB. Only the last second is kept, and
    // its limit of 1.0e-6 is -120 dB.
    for (int second = 0; second < 40; ++second)
        tail = wet.render (48000, silence);
    EXPECT_LT (peak (tail.first), 1.0e-6f);
    EXPECT_LT (peak (tail.second), 1.0e-6f);
}

TEST (ReverbEngine, DuckTakesEighteenDecibelsOffTheWetSignalOfALoudInput)
{
    const auto loud = [] (int i) { return 0.5f * std::sin (0.02f * (float) i); };
    EngineRig plain (fs, wetOnly (60.0f));
    // Both rigs differ only in the duck amount, so the ratio of their outputs is the duck gain
    // itself.
    auto duckedSettings = wetOnly (60.0f);
    duckedSettings[duckIndex] = 100.0f;
    EngineRig ducked (fs, duckedSettings);

    const auto a = plain.render (24000, loud);
    const auto b = ducked.render (24000, loud);
    EXPECT_EQ (plain.bus->duckDb.load(), 0.0f);
    EXPECT_FLOAT_EQ (ducked.bus->duckDb.load(), 18.0f);

    // 18 dB down is a factor of about 0.126.
    const auto expected = std::pow (10.0f, -18.0f / 20.0f);
    // The first 250 ms are left out, as the duck gain still has to settle. The tolerance has a
    // fixed part as well, because near zero crossings a relative one alone would be too strict.
    for (size_t i = 12000; i < a.first.size(); i += 97)
        ASSERT_NEAR (b.first[i], a.first[i] * expected, 1e-5f + 1e-4f * std::abs (a.first[i])) << i;
}

TEST (ReverbEngine, WetFilterCornersKeepTheLowPassAboveTheHighPass)
{
    // The low-pass is kept at least 1.1 times above the high-pass, so 2000 Hz gives 2200, and at
    // most 0.45 of the sample rate, so 8000 Hz gives 3600. The last two rows lie within both
    // bounds and stay as set.
    const struct { double hp, lp, rate, expectedHp, expectedLp; } cases[] = {
        { 2000.0, 1000.0, 48000.0, 2000.0, 2200.0 },
        { 2000.0, 20000.0, 8000.0, 2000.0, 3600.0 },
        { 150.0, 12000.0, 48000.0, 150.0, 12000.0 },
        { 2000.0, 20000.0, 48000.0, 2000.0, 20000.0 },
    };

    for (const auto& c : cases)
    {
        const auto corners = ReverbEngine::wetFilterCorners (c.hp, c.lp, c.rate);
        EXPECT_DOUBLE_EQ (corners.highpass, c.expectedHp);
        EXPECT_NEAR (corners.lowpass, c.expectedLp, 1e-9);
    }

    // The same rule has to hold on the engine's own path from snapshot to filters, not just in the
    // static helper.
    auto s = defaults();
    s[highpassIndex] = 2000.0f;
    s[lowpassIndex] = 1000.0f;
    EngineRig rig (fs, s);
    EXPECT_NEAR (rig.engine.getWetFilterCorners().lowpass, 2200.0, 1e-3);
}

TEST (ReverbEngine, WidthScalesOnlyTheSideOfTheWetSignal)
{
    std::mt19937 random (3);
    std::uniform_real_distribution<float> noise (-0.5f, 0.5f);
    std::vector<float> sourceL (9600), sourceR (9600);
    for (size_t i = 0; i < sourceL.size(); ++i)
    {
        sourceL[i] = noise (random);
        sourceR[i] = noise (random);
    }

    const auto runWidth = [&] (float width)
    {
        EngineRig rig (fs, wetOnly (60.0f));
        rig.set (widthIndex, width);
        // The width was changed after prepare(), so the reset makes it take hold from the first
        // sample. Otherwise it would ramp in, and the comparisons near the start would not hold.
        rig.engine.reset (rig.snapshot);
        auto l = sourceL, r = sourceR;
        rig.run (l, r);
        return std::make_pair (l, r);
    };

    const auto mono = runWidth (0.0f);
    const auto normal = runWidth (100.0f);
    const auto wide = runWidth (150.0f);

    for (size_t i = 0; i < sourceL.size(); i += 13)
    {
        // At width 0 both sides are identical to the bit. At 150 the difference of the channels
        // grows by 1.5 while their sum is unchanged, so a mono fold-down sounds the same at any of
        // the three widths.
        ASSERT_EQ (mono.first[i], mono.second[i]);
        ASSERT_NEAR (wide.first[i] - wide.second[i], 1.5f * (normal.first[i] - normal.second[i]), 1e-5f);
        ASSERT_NEAR (wide.first[i] + wide.second[i], normal.first[i] + normal.second[i], 1e-5f);
    }
}

TEST (ReverbEngine, MonoOutputAveragesTheWetChannelsOverTheFirstInput)
{
    auto s = defaults();
    s[mixIndex] = 50.0f;
    EngineRig stereo (fs, s), mono (fs, s);
    std::vector<float> source (4800);
    // A sine for the first half and silence for the second, so both the direct sound and the bare
    // tail are compared.
    for (size_t i = 0; i < source.size(); ++i)
        source[i] = std::sin (0.03f * (float) i) * (i < 2400 ? 1.0f : 0.0f);

    auto l = source, r = std::vector<float> (source.size(), 0.0f), unused = std::vector<float>();
    std::vector<float> ml = source;
    std::vector<float> empty;
    stereo.run (l, empty, 2);   // one input feeds both sides
    // With one output the second vector stays empty and no second buffer is passed. In the stereo
    // run above, the vector named empty is filled with the right output, which the loop below
    // reads.
    mono.run (ml, unused, 1);

    for (size_t i = 0; i < source.size(); i += 7)
        ASSERT_NEAR (ml[i], 0.5f * (l[i] + empty[i]), 1e-6f) << i;

    // With one channel in and one out, the second entry of both peak pairs has nothing to measure
    // and stays at 0.
    EXPECT_EQ (mono.bus->peaks[1].load(), 0.0f);
    EXPECT_EQ (mono.bus->peaks[3].load(), 0.0f);
    EXPECT_GT (mono.bus->peaks[2].load(), 0.0f);
}

TEST (ReverbEngine, LevelRecordsArriveEveryFiveMillisecondsOnlyWhileAnEditorIsOpen)
{
    for (const auto rate : { 48000.0, 8000.0 })
    {
        EngineRig rig (rate);
        const auto interval = rig.engine.getMeterInterval();
        // Blocks of 100 do not line up with the interval of 240 samples, and at 8000 Hz one block
        // spans two and a half intervals of 40. Records must be cut by sample count and not by
        // block.
        rig.render (interval * 10, silence, 100);
        EXPECT_EQ (rig.bus->levelFifo.numReady(), 0);
        EXPECT_EQ (rig.bus->scope.numReady(), 0);

        rig.bus->editorOpen = 1;
        rig.render (interval * 10, [] (int i) { return i == 5 ? 0.5f : 0.0f; }, 100);
        // Ten intervals give ten level records, but the scope receives one frame per sample.
        EXPECT_EQ (rig.bus->levelFifo.numReady(), 10);
        EXPECT_EQ (rig.bus->scope.numReady(), interval * 10);

        LevelRecord first {};
        // The single 0.5 at sample 5 falls in the first interval, so only the first record can
        // show it. The counter in the lambda keeps that record and lets the others drain.
        rig.bus->levelFifo.drain ([&first, n = 0] (const LevelRecord& record) mutable { if (n++ == 0) first = record; });
        EXPECT_FLOAT_EQ (first[levelInput], 0.5f);
    }
}

TEST (ReverbEngine, ResetSilencesTheTailAndSnapsRamps)
{
    EngineRig rig (fs, wetOnly (60.0f));
    rig.render (4800, [] (int i) { return std::sin (0.01f * (float) i); });
    rig.engine.reset (rig.snapshot);
    // Silence in must give exact zeros, not just a low level, so nothing may be left in the delay
    // lines or filters.
    const auto [l, r] = rig.render (4800, silence);
    EXPECT_EQ (peak (l), 0.0f);
    EXPECT_EQ (peak (r), 0.0f);
}

namespace
{
/** RT60 of the late tail from the Schroeder backward integral, fitted between -5 and -35 dB. */
double measureRt60 (float decaySeconds)
{
    // Damping would make high frequencies die sooner, and modulation or a pre-delay would disturb
    // the slope. With these off, the tail follows the decay setting alone.
    auto s = wetOnly (100.0f);
    s[decayIndex] = decaySeconds;
    s[dampingIndex] = 0.0f;
    s[modulationIndex] = 0.0f;
    s[predelayIndex] = 0.0f;
    EngineRig rig (fs, s);
    // One and a half decay times plus half a second leave room below -35 dB. A decay of 4 s
    // renders 6.5 s, or 312000 samples.
    const auto length = (int) (fs * (decaySeconds * 1.5 + 0.5));
    const auto [l, r] = rig.render (length, impulse);

    std::vector<double> energy ((size_t) length);
    double sum = 0.0;
    // Summing from the end makes energy[i] the energy still to come from sample i on, in a single
    // pass. This never rises with i, so the searches below can stop at the first crossing.
    for (int i = length - 1; i >= 0; --i)
    {
        sum += (double) l[(size_t) i] * l[(size_t) i] + (double) r[(size_t) i] * r[(size_t) i];
        energy[(size_t) i] = sum;
    }

    const auto levelAt = [&] (int i) { return 10.0 * std::log10 (energy[(size_t) i] / energy[0]); };
    int t5 = 0, t35 = 0;
    while (t5 < length - 1 && levelAt (t5) > -5.0) ++t5;
    t35 = t5;
    while (t35 < length - 1 && levelAt (t35) > -35.0) ++t35;
    // From -5 to -35 dB is half of the 60 dB wanted, so the time between them is doubled. Starting
    // at -5 keeps the onset out of the fit.
    return 2.0 * (t35 - t5) / fs;
}
}

TEST (ReverbEngine, LateTailDecayTracksTheDecaySetting)
{
    for (const auto decay : { 0.5f, 1.5f, 4.0f })
    {
        const auto rt60 = measureRt60 (decay);
        std::cout << "[ RT60     ] decay " << decay << " s -> measured " << rt60 << " s\n";
        // The tolerance is a tenth of the setting, so 1.5 s may measure from 1.35 to 1.65 s.
        EXPECT_NEAR (rt60, decay, 0.1 * decay);
    }
}

TEST (ReverbEngine, OutputDoesNotDependOnTheBlockSize)
{
    // Every rate's shortest lines and taps, crossfades, pre-delay moves, a modulation ramp and a
    // bypass: the result must match sample by sample, whatever the host's block size, with the
    // kernels of every instruction set.
    struct Case { double rate; int character; Frame::Simd::Level level; };
    std::vector<Case> cases;

    // The comparison relies on the levels being ordered from plain upwards. Sets this processor
    // cannot run are left out, as their kernels would stop the test with an illegal instruction.
    for (const auto level : { Frame::Simd::Level::plain, Frame::Simd::Level::sse2, Frame::Simd::Level::avx, Frame::Simd::Level::avx2 })
        if (level <= Frame::Simd::bestLevel())
            for (const auto& [rate, character] : { std::pair { 48000.0, plate }, { 8000.0, plate }, { 44100.0, hall } })
                cases.push_back ({ rate, character, level });

    for (const auto& c : cases)
    {
        const auto renderWith = [&c] (int blockSize)
        {
            auto s = defaults();
            s[(size_t) characterIndex] = (float) c.character;
            s[(size_t) sizeIndex] = 0.0f;
            s[(size_t) modulationIndex] = 100.0f;
            EngineRig rig (c.rate, s, c.level);
            // The generator is created anew with a fixed seed in each render, so the renders
            // compared below get the same input.
            std::mt19937 random (3);
            std::uniform_real_distribution<float> noise (-0.5f, 0.5f);
            const auto chunk = (int) (0.1 * c.rate);
            std::vector<float> left, right;

            // Settings change only at the start of a 100 ms chunk, so they fall on the same sample
            // whatever the block size. The size fade begun in step 2 lasts 250 ms and overlaps the
            // modulation ramp of step 3 and the pre-delay move of step 4.
            for (int step = 0; step < 8; ++step)
            {
                rig.set (sizeIndex, step >= 2 ? 60.0f : 0.0f);
                rig.set (predelayIndex, step >= 4 ? 80.0f : 20.0f);
                rig.set (bypassIndex, step == 6 ? 1.0f : 0.0f);
                rig.set (modulationIndex, step == 3 ? 40.0f : 100.0f);
                std::vector<float> l ((size_t) chunk), r ((size_t) chunk);

                for (size_t i = 0; i < l.size(); ++i)
                {
                    l[i] = noise (random);
                    r[i] = noise (random);
                }

                rig.run (l, r, 2, false, blockSize);
                left.insert (left.end(), l.begin(), l.end());
                right.insert (right.end(), r.begin(), r.end());
            }

            return std::make_pair (left, right);
        };

        // Blocks of one sample leave no room for block-wise shortcuts, which makes them the
        // reference.
        const auto reference = renderWith (1);

        // Neither size divides a chunk evenly, so short last blocks occur as well. 37 also leaves
        // a remainder for kernels that work on groups of samples.
        for (const auto blockSize : { 512, 37 })
        {
            const auto [left, right] = renderWith (blockSize);
            ASSERT_EQ (left.size(), reference.first.size());

            for (size_t i = 0; i < left.size(); ++i)
            {
                ASSERT_EQ (left[i], reference.first[i]) << Frame::Simd::levelName (c.level) << ", " << c.rate << " Hz, block "
                                                         << blockSize << ", sample " << i;
                ASSERT_EQ (right[i], reference.second[i]) << Frame::Simd::levelName (c.level) << ", " << c.rate << " Hz, block "
                                                           << blockSize << ", sample " << i;
            }
        }
    }
}
