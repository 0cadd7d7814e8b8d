/*
 * Drives the monitor engine without a processor and checks both what it plays and what it
 * measures. The rig owns the engine with its bus, readings, parameter snapshot, transport and
 * controls; a test changes those fields between calls, and the next process call picks them up.
 * Buffers are processed in place, so the samples left in them are the monitor output, while
 * loudness and correlation come back through the readings. Engine state carries over from call to
 * call within one rig, which is why most cases build a new one. The two long tests at the end
 * compare readings across transport behaviour and host block sizes.
 */
#include "effects/metering/gaugeview/MonitorEngine.h"
#include "effects/metering/gaugeview/Parameters.h"

#include "EngineBlocks.h"
#include "Signals.h"
#include "tests/frame/dsp/Material.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <vector>

using namespace Gaugeview;

namespace
{
Gaugeview::ParameterSnapshot defaults()
{
    // The empty braces zero the whole snapshot, so mute, dim, bypass and the measurement mode are
    // off or 0 unless a test sets them.
    Gaugeview::ParameterSnapshot s {};
    s[monitorIndex] = 0.0f;
    s[listenLowIndex] = 200.0f;
    s[listenHighIndex] = 4000.0f;
    s[referenceIndex] = -23.0f;
    s[peakHoldIndex] = 1.0f;
    return s;
}

/** A prepared engine with its bus and readings, processing blocks of given channel content. */
struct EngineRig
{
    std::unique_ptr<Frame::AnalysisBus> bus = std::make_unique<Frame::AnalysisBus>();
    std::unique_ptr<Loudness::LoudnessReadings> readings = std::make_unique<Loudness::LoudnessReadings>();
    MonitorEngine engine;
    Gaugeview::ParameterSnapshot snapshot = defaults();
    // Left as it is, this stands for a host that reports no transport; the transport test fills it
    // in.
    Loudness::TransportState transport;
    Loudness::ControlsCopy controls;
    double rate;
    int channels;

    explicit EngineRig (double sampleRate = 48000.0, int numChannels = 2) : rate (sampleRate), channels (numChannels)
    {
        // Prepares with the default snapshot, so a monitor mode set afterwards is a switch that
        // the engine ramps to, not its starting state.
        engine.prepare (rate, numChannels, snapshot, *readings);
    }

    /** Processes numSamples of constant left/right values; returns the last output frame. */
    std::pair<float, float> constant (float left, float right, int numSamples = 512, bool hostBypassed = false)
    {
        // The second buffer exists even for a mono rig, but the engine is then told of one
        // channel, and the returned pair repeats the left value.
        std::vector<float> l ((size_t) numSamples, left), r ((size_t) numSamples, right);
        float* ptrs[] { l.data(), r.data() };
        engine.process (ptrs, channels, numSamples, snapshot, *bus, *readings, transport, controls, hostBypassed);
        return { l.back(), channels == 2 ? r.back() : l.back() };
    }

    /** Processes a sine on both channels; returns the output's RMS over the last half. */
    float sineRms (double frequency, double seconds, float sign = 1.0f)
    {
        // The whole signal goes through in a single process call, and its phase starts at zero
        // again on each call. The RMS skips the first half, where filters and ramps are still
        // settling, and reads the left channel; a full-level pass gives 0.5 / sqrt(2) = 0.354.
        const auto n = (int) (seconds * rate);
        std::vector<float> l ((size_t) n), r ((size_t) n);
        // A sign of -1 inverts the right channel and 0 silences it.
        for (int i = 0; i < n; ++i)
            l[(size_t) i] = 0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * frequency * i / rate), r[(size_t) i] = sign * l[(size_t) i];
        float* ptrs[] { l.data(), r.data() };
        engine.process (ptrs, channels, n, snapshot, *bus, *readings, transport, controls, false);

        double sum = 0.0;
        for (int i = n / 2; i < n; ++i)
            sum += (double) l[(size_t) i] * l[(size_t) i];
        return (float) std::sqrt (sum / (n - n / 2));
    }

    /** Plays a stereo signal through the engine in host blocks of blockSize; a playing transport
        moves on by each block, a stopped one stays where it is. onBlock runs after every block
        with the number of samples played so far. */
    template <typename OnBlock>
    void play (std::vector<float> left, std::vector<float> right, int blockSize, OnBlock&& onBlock)
    {
        // The vectors are taken by value because the engine overwrites them, so callers can play
        // the same material again.
        size_t played = 0;
        TestSupport::inBlocks (left, &right, blockSize, [&] (float* const* ptrs, int, int n)
        {
            engine.process (ptrs, channels, n, snapshot, *bus, *readings, transport, controls, false);
            played += (size_t) n;

            // Moves on after the process call, so the engine sees the position of the first sample
            // in each block.
            if (transport.isPlaying)
                transport.position += n;

            onBlock (played);
        });
    }

    void play (std::vector<float> left, std::vector<float> right, int blockSize)
    {
        play (std::move (left), std::move (right), blockSize, [] (size_t) {});
    }
};

/** A 1 kHz sine at the same peak level in dBFS on both channels (EBU Tech 3341 case 1 at -23). */
std::vector<float> tone (double dbfs, double seconds, double rate = 48000.0)
{
    // Rounds to the nearest sample, since a product such as 0.35 * 48000 may land just under the
    // whole number and truncation would lose a sample. At -23 dBFS the amplitude is 10^(-23 / 20)
    // = 0.0708.
    return TestSignals::sine ((size_t) std::llround (seconds * rate), 1000.0, (float) std::pow (10.0, dbfs / 20.0), rate);
}
}

TEST (MonitorEngine, EachMatrixGivesItsPairAfterTheSwitchRamp)
{
    struct Case { MonitorMode mode; float left, right; };
    // Mid is half the sum, (0.5 + 0.25) / 2 = 0.375, and side half the difference, (0.5 - 0.25) /
    // 2 = 0.125. Side is heard with opposite signs left and right.
    const float L = 0.5f, R = 0.25f, M = 0.375f, S = 0.125f;
    const Case cases[] {
        { monitorStereo, L, R }, { monitorMono, M, M }, { monitorMid, M, M }, { monitorSide, S, -S },
        { monitorLeft, L, L }, { monitorRight, R, R },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.mode);
        EngineRig rig;
        rig.snapshot[monitorIndex] = (float) c.mode;
        // 480 samples are 10 ms at 48 kHz, and the last frame alone is compared, by which time the
        // ramp from stereo has to be over.
        const auto [left, right] = rig.constant (L, R, 480);
        EXPECT_NEAR (left, c.left, 1.0e-6);
        EXPECT_NEAR (right, c.right, 1.0e-6);
    }
}

TEST (MonitorEngine, SideIsSilentForEqualChannelsAndForMonoInput)
{
    EngineRig stereo;
    stereo.snapshot[monitorIndex] = monitorSide;
    const auto [l, r] = stereo.constant (0.3f, 0.3f, 480);
    EXPECT_EQ (l, 0.0f);
    EXPECT_EQ (r, 0.0f);

    // With one channel there is no difference to hear, so side is silent, while right falls back
    // to the single input channel and not to the 0.0 passed as its right value.
    EngineRig mono (48000.0, 1);
    mono.snapshot[monitorIndex] = monitorSide;
    EXPECT_EQ (mono.constant (0.3f, 0.0f, 480).first, 0.0f);
    mono.snapshot[monitorIndex] = monitorRight;
    EXPECT_FLOAT_EQ (mono.constant (0.3f, 0.0f, 480).first, 0.3f);
}

TEST (MonitorEngine, BandEdgesOrderAndLimitTheListenFrequencies)
{
    struct Case { double low, high, rate, highPass, lowPass; };
    // At 44.1 kHz the limits are 0.4 x 44100 = 17640 for the high-pass and 0.45 x 44100 = 19845
    // for the low-pass, so two equal requests up there still leave a band between them. Swapped
    // edges are put in order, and 10 Hz is raised to the 20 Hz floor.
    const Case cases[] {
        { 20000, 20000, 44100, 17640, 19845 },
        { 4000, 200, 48000, 200, 4000 },
        { 200, 4000, 48000, 200, 4000 },
        { 10, 100, 48000, 20, 100 },
        { 30000, 30000, 48000, 19200, 21600 },
    };

    for (const auto& c : cases)
    {
        const auto [fh, fl] = MonitorEngine::bandEdges (c.low, c.high, c.rate);
        EXPECT_DOUBLE_EQ (fh, c.highPass);
        EXPECT_DOUBLE_EQ (fl, c.lowPass);
    }
}

TEST (MonitorEngine, BandListenPassesTheBandAndCutsOutsideIt)
{
    struct Case { double frequency; float minRms, maxRms; };
    // The band is the default 200 to 4000 Hz. The tone inside it keeps its RMS of about 0.354;
    // those outside must fall to 0.03 or less, which is at least 21 dB down.
    const Case cases[] { { 1000.0, 0.33f, 0.36f }, { 30.0, 0.0f, 0.03f }, { 15000.0, 0.0f, 0.03f } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.frequency);
        EngineRig rig;
        rig.snapshot[monitorIndex] = monitorBand;
        const auto rms = rig.sineRms (c.frequency, 0.5);
        EXPECT_GE (rms, c.minRms);
        EXPECT_LE (rms, c.maxRms);
    }
}

TEST (MonitorEngine, MuteSilencesAndDimScalesWhileTheMeterStillMeasures)
{
    EngineRig rig;
    rig.snapshot[muteIndex] = 1.0f;
    // One second of tone fills the 400 ms momentary window, so the short constant block after it
    // hardly moves the reading.
    rig.sineRms (1000.0, 1.0);
    EXPECT_EQ (rig.constant (0.5f, 0.5f, 480).first, 0.0f);
    // The meter reads the input ahead of the mute: a 0.5 peak sine on both channels measures 20
    // log10(0.5) = -6.02.
    EXPECT_NEAR (rig.readings->momentary.load(), 20.0f * std::log10 (0.5f), 0.2);
    EXPECT_NEAR (rig.readings->correlation.load(), 1.0f, 1.0e-6);

    rig.snapshot[muteIndex] = 0.0f;
    rig.snapshot[dimIndex] = 1.0f;
    // Dim is 20 dB, a factor of 0.1, so 0.5 becomes 0.05 and 0.25 becomes 0.025.
    const auto [l, r] = rig.constant (0.5f, 0.25f, 480);
    EXPECT_FLOAT_EQ (l, 0.05f);
    EXPECT_FLOAT_EQ (r, 0.025f);
}

TEST (MonitorEngine, BypassReachesTheInputWithinFiveMilliseconds)
{
    // The bypass parameter and the host's own bypass flag have to act alike, so each is tried with
    // the other off.
    for (const bool host : { false, true })
    {
        SCOPED_TRACE (host);
        EngineRig rig;
        rig.snapshot[monitorIndex] = monitorSide;
        rig.constant (0.5f, 0.25f, 480);
        rig.snapshot[bypassIndex] = host ? 0.0f : 1.0f;
        // 240 samples are 5 ms at 48 kHz. The engine starts from the side signal, 0.125 and
        // -0.125, and its last frame must already equal the input.
        const auto [l, r] = rig.constant (0.5f, 0.25f, 240, host);
        EXPECT_FLOAT_EQ (l, 0.5f);
        EXPECT_FLOAT_EQ (r, 0.25f);
    }
}

TEST (MonitorEngine, NonFiniteInputBecomesZeroAndHugeInputIsClamped)
{
    EngineRig rig;
    rig.snapshot[bypassIndex] = 1.0f;
    // Resetting with this snapshot makes bypass the starting state. Without it the 64-sample runs,
    // 1.3 ms each, could end while the engine is still switching over.
    rig.engine.reset (rig.snapshot, *rig.readings);

    const auto nan = std::numeric_limits<float>::quiet_NaN();
    const auto [l, r] = rig.constant (nan, std::numeric_limits<float>::infinity(), 64);
    EXPECT_EQ (l, 0.0f);
    EXPECT_EQ (r, 0.0f);
    // Bypassed audio is limited too: 3.0e7 comes out as 1.0e6.
    EXPECT_FLOAT_EQ (rig.constant (3.0e7f, -3.0e7f, 64).first, 1.0e6f);

    EngineRig fresh;
    fresh.constant (nan, nan, 48000);
    // Negative infinity is the reading of a filled window of silence, whereas NaN means that no
    // reading exists yet.
    EXPECT_TRUE (std::isinf (fresh.readings->momentary.load())) << "the meter sees silence, not NaN";
}

TEST (MonitorEngine, CorrelationReadsPolarityAndIsNaNForASilentChannel)
{
    EngineRig rig;
    // All three runs share one rig, so each 0.1 s must be long enough for the previous polarity to
    // leave the reading. A silent right channel has no power to divide by, hence NaN.
    rig.sineRms (1000.0, 0.1);
    EXPECT_NEAR (rig.readings->correlation.load(), 1.0f, 1.0e-5);
    rig.sineRms (1000.0, 0.1, -1.0f);
    EXPECT_NEAR (rig.readings->correlation.load(), -1.0f, 1.0e-5);
    rig.sineRms (1000.0, 0.1, 0.0f);
    EXPECT_TRUE (std::isnan (rig.readings->correlation.load()));
}

TEST (MonitorEngine, ScopeReceivesTheInputOnlyWhileTheEditorIsOpen)
{
    EngineRig rig;
    rig.snapshot[monitorIndex] = monitorSide;
    rig.constant (0.5f, 0.25f, 100);
    EXPECT_EQ (rig.bus->scope.numReady(), 0);

    rig.bus->editorOpen = 1;
    rig.constant (0.5f, 0.25f, 100);
    // Exactly 100 records, one per sample of the second call; nothing from the first call was kept
    // for later.
    EXPECT_EQ (rig.bus->scope.numReady(), 100);
    Frame::AnalysisBus::ScopeRecord last {};
    rig.bus->scope.drain ([&] (const auto& r) { last = r; });
    // Monitoring side would give 0.125 and -0.125 at the output, so 0.5 and 0.25 show that the
    // scope is fed from the input.
    EXPECT_EQ (last, (Frame::AnalysisBus::ScopeRecord { 0.5f, 0.25f, 0.5f, 0.25f }));
}

TEST (MonitorEngine, FilterResetKeepsTheIntegratedReading)
{
    EngineRig rig;
    rig.sineRms (1000.0, 3.0);
    const auto integrated = rig.readings->integrated.load();
    ASSERT_FALSE (std::isnan (integrated));

    rig.engine.resetFilters();
    // 0.2 s is too short to complete a 400 ms block, so after the filter reset there is no
    // momentary value yet and nothing new can join the integrated one. The full reset further down
    // clears both.
    rig.sineRms (1000.0, 0.2);
    EXPECT_FLOAT_EQ (rig.readings->integrated.load(), integrated);
    EXPECT_TRUE (std::isnan (rig.readings->momentary.load()));

    rig.engine.reset (rig.snapshot, *rig.readings);
    EXPECT_TRUE (std::isnan (rig.readings->integrated.load()));
}

TEST (MonitorEngine, AStoppedTransportThatStaysPutIsNoJumpButALocateIs)
{
    // Manual mode, the run switch on. Each case first measures 20 s of material with the
    // transport stopped at one position or playing, then starts or stops it where it is when
    // `toggles`, locates by `locate` samples and plays a 0.35 s burst 20 dB louder before pausing. A jump restarts only the gating block in assembly,
    // so the burst, shorter than a 400 ms block, leaves the integrated reading where it was;
    // without a jump it joins the blocks already assembling and lifts the reading.
    enum Material { case1, drums };
    struct Case { const char* name; Material material; bool playing; int blockSize; bool toggles; int locate; bool restarts; };
    // The tolerance is 240 samples, 5 ms at 48 kHz: a locate by 240 passes as no jump and one by
    // 241 in either direction restarts the block.
    const Case cases[] {
        { "stopped, blocks of 32", case1, false, 32, false, 0, false },
        { "stopped, blocks of 512", case1, false, 512, false, 0, false },
        { "stopped, blocks of 4096", case1, false, 4096, false, 0, false },
        { "playing, blocks of 512", case1, true, 512, false, 0, false },
        { "playing, blocks of 4096", case1, true, 4096, false, 0, false },
        { "playing, stops in place", case1, true, 512, true, 0, false },
        { "stopped, plays from there", case1, false, 512, true, 0, false },
        { "playing, locate +240", case1, true, 512, false, 240, false },
        { "playing, locate +241", case1, true, 512, false, 241, true },
        { "playing, locate -241", case1, true, 512, false, -241, true },
        { "stopped, locate +240", case1, false, 512, false, 240, false },
        { "stopped, locate +241", case1, false, 512, false, 241, true },
        { "drum loop, stopped, 512", drums, false, 512, false, 0, false },
        { "drum loop, playing, 512", drums, true, 512, false, 0, false },
    };

    constexpr double rate = 48000.0;
    const auto loop = DspTest::drumLoop (rate, 20.0);
    // The tone has a known loudness of -23 LUFS; the drum loop has none, so its expected value
    // comes from the reference run below.
    const auto materialFor = [&] (Material m) { return m == case1 ? DspTest::DrumLoop { tone (-23.0, 20.0), tone (-23.0, 20.0) } : loop; };

    // The drum loop's loudness as a host without a transport measures it: nothing is ever a jump.
    EngineRig reference;
    reference.play (loop.left, loop.right, 512);
    const auto drumsIntegrated = reference.readings->integrated.load();
    ASSERT_TRUE (std::isfinite (drumsIntegrated));

    std::printf ("%-26s %12s %12s %10s %12s\n", "Manual mode", "integrated", "expected", "measured", "burst lifts");

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EngineRig rig (rate);
        rig.transport = { true, c.playing, true, 96000 };

        const auto material = materialFor (c.material);
        rig.play (material.left, material.right, c.blockSize);
        const auto integrated = rig.readings->integrated.load();
        const auto measured = rig.readings->measuredSeconds.load();
        const auto expected = c.material == case1 ? -23.0f : drumsIntegrated;

        EXPECT_EQ (rig.readings->status.load(), Loudness::running);
        EXPECT_NEAR (measured, 20.0f, 0.01f);
        EXPECT_NEAR (integrated, expected, 0.1f);

        // Unequal acts as exclusive or: toggles flips the playing state and otherwise leaves it
        // alone.
        rig.transport.isPlaying = c.playing != c.toggles;
        rig.transport.position += c.locate;
        // For the tone, the burst completes three 400 ms blocks, 100 ms apart, holding 25, 50 and
        // 75 percent of it. Added to the 197 blocks from 20 s, they lift the mean power by a
        // factor of about 1.74, or 2.4 LU, well over the limit of 1 below.
        rig.play (tone (-3.0, 0.35), tone (-3.0, 0.35), c.blockSize);
        // Paused before the tail is played: if those 0.2 s were measured, 0.35 + 0.2 s would fill
        // a 400 ms block after a restart and let the burst count after all.
        rig.controls.running = false;
        rig.play (tone (-23.0, 0.2), tone (-23.0, 0.2), c.blockSize);
        const auto lift = rig.readings->integrated.load() - integrated;

        if (c.restarts)
            EXPECT_NEAR (lift, 0.0f, 0.01f);
        else
            EXPECT_GT (lift, 1.0f);

        std::printf ("%-26s %12.2f %12.2f %10.2f %12.2f\n", c.name, integrated, expected, measured, lift);
    }
}

TEST (MonitorEngine, CorrelationReadsTheSameWhateverTheHostBlockSize)
{
    // Uncorrelated white noise and a sine against its cosine both have a true correlation of 0.
    // Readings are taken after every host block from 0.5 s on; every 1024 samples, where the
    // blocks of all sizes end together, the readings of all block sizes must agree.
    constexpr double rate = 48000.0;
    constexpr double seconds = 3.0;
    constexpr int commonBoundary = 1024;
    // 144000 samples hold 140 full stretches of 1024 and 640 more, so the last readings enter the
    // range check but not the comparison between block sizes.
    const auto count = (size_t) (rate * seconds);

    std::vector<float> cosine (count);
    for (size_t i = 0; i < count; ++i)
        cosine[i] = 0.5f * (float) std::cos (juce::MathConstants<double>::twoPi * 440.0 * (double) i / rate);

    // Where knownTruth is false, the drum loop, there is no expected correlation, and the test
    // asks for equal readings across block sizes.
    struct Signal { const char* name; std::vector<float> left, right; bool knownTruth; };
    const auto drums = DspTest::drumLoop (rate, seconds);
    const Signal signals[] {
        { "white noise, uncorrelated", TestSignals::uniformNoise (count, 0.5f, 11), TestSignals::uniformNoise (count, 0.5f, 12), true },
        { "440 Hz sine / cosine", TestSignals::sine (count, 440.0, 0.5f, rate), cosine, true },
        { "drum loop", drums.left, drums.right, false },
    };

    std::printf ("%-26s %6s %9s %9s %9s\n", "correlation after 0.5 s", "block", "lowest", "highest", "vs 1024");

    for (const auto& s : signals)
    {
        std::vector<float> atBoundaries1024;

        // 1024 has to come first, because its readings become the baseline for the other sizes;
        // its own pass compares them with themselves.
        for (const int blockSize : { 1024, 256, 32 })
        {
            SCOPED_TRACE (std::string (s.name) + ", blocks of " + std::to_string (blockSize));
            EngineRig rig (rate);
            auto lowest = std::numeric_limits<float>::infinity();
            auto highest = -lowest;
            int missing = 0;
            std::vector<float> atBoundaries;

            rig.play (s.left, s.right, blockSize, [&] (size_t played)
            {
                const auto reading = rig.readings->correlation.load();

                if (played >= (size_t) (0.5 * rate))
                {
                    // NaN is counted separately because std::min and std::max, with the running
                    // value as first argument, keep that value and would hide a missing reading.
                    missing += std::isnan (reading) ? 1 : 0;
                    lowest = std::min (lowest, reading);
                    highest = std::max (highest, reading);
                }

                if (played % commonBoundary == 0)
                    atBoundaries.push_back (reading);
            });

            EXPECT_EQ (missing, 0);

            if (s.knownTruth)
            {
                EXPECT_GE (lowest, -0.05f);
                EXPECT_LE (highest, 0.05f);
            }

            if (blockSize == 1024)
                atBoundaries1024 = atBoundaries;

            // Stops the test here on a length mismatch, as the loop below indexes both vectors
            // with the same i.
            ASSERT_EQ (atBoundaries.size(), atBoundaries1024.size());
            int differing = 0;
            float apart = 0.0f;

            for (size_t i = 0; i < atBoundaries.size(); ++i)
            {
                const auto a = atBoundaries[i], b = atBoundaries1024[i];

                // Boundaries before 0.5 s are compared too and may have no reading yet, so NaN on
                // both sides counts as equal. Numbers have to match exactly, without a tolerance.
                if (a != b && ! (std::isnan (a) && std::isnan (b)))
                {
                    ++differing;
                    apart = std::max (apart, std::abs (a - b));
                }
            }

            EXPECT_EQ (differing, 0);
            std::printf ("%-26s %6d %9.3f %9.3f %9.4f\n", s.name, blockSize, lowest, highest, apart);
        }
    }
}
