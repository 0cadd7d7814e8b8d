#include "effects/metering/gaugeview/MonitorEngine.h"
#include "effects/metering/gaugeview/Parameters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

using namespace Gaugeview;

namespace
{
Gaugeview::ParameterSnapshot defaults()
{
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
    Loudness::TransportState transport;
    Loudness::ControlsCopy controls;
    double rate;
    int channels;

    explicit EngineRig (double sampleRate = 48000.0, int numChannels = 2) : rate (sampleRate), channels (numChannels)
    {
        engine.prepare (rate, numChannels, snapshot, *readings);
    }

    /** Processes numSamples of constant left/right values; returns the last output frame. */
    std::pair<float, float> constant (float left, float right, int numSamples = 512, bool hostBypassed = false)
    {
        std::vector<float> l ((size_t) numSamples, left), r ((size_t) numSamples, right);
        float* ptrs[] { l.data(), r.data() };
        engine.process (ptrs, channels, numSamples, snapshot, *bus, *readings, transport, controls, hostBypassed);
        return { l.back(), channels == 2 ? r.back() : l.back() };
    }

    /** Processes a sine on both channels; returns the output's RMS over the last half. */
    float sineRms (double frequency, double seconds, float sign = 1.0f)
    {
        const auto n = (int) (seconds * rate);
        std::vector<float> l ((size_t) n), r ((size_t) n);
        for (int i = 0; i < n; ++i)
            l[(size_t) i] = 0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * frequency * i / rate), r[(size_t) i] = sign * l[(size_t) i];
        float* ptrs[] { l.data(), r.data() };
        engine.process (ptrs, channels, n, snapshot, *bus, *readings, transport, controls, false);

        double sum = 0.0;
        for (int i = n / 2; i < n; ++i)
            sum += (double) l[(size_t) i] * l[(size_t) i];
        return (float) std::sqrt (sum / (n - n / 2));
    }
};
}

TEST (MonitorEngine, EachMatrixGivesItsPairAfterTheSwitchRamp)
{
    struct Case { MonitorMode mode; float left, right; };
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

    EngineRig mono (48000.0, 1);
    mono.snapshot[monitorIndex] = monitorSide;
    EXPECT_EQ (mono.constant (0.3f, 0.0f, 480).first, 0.0f);
    mono.snapshot[monitorIndex] = monitorRight;
    EXPECT_FLOAT_EQ (mono.constant (0.3f, 0.0f, 480).first, 0.3f);
}

TEST (MonitorEngine, BandEdgesOrderAndLimitTheListenFrequencies)
{
    struct Case { double low, high, rate, highPass, lowPass; };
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
    rig.sineRms (1000.0, 1.0);
    EXPECT_EQ (rig.constant (0.5f, 0.5f, 480).first, 0.0f);
    EXPECT_NEAR (rig.readings->momentary.load(), 20.0f * std::log10 (0.5f), 0.2);
    EXPECT_NEAR (rig.readings->correlation.load(), 1.0f, 1.0e-6);

    rig.snapshot[muteIndex] = 0.0f;
    rig.snapshot[dimIndex] = 1.0f;
    const auto [l, r] = rig.constant (0.5f, 0.25f, 480);
    EXPECT_FLOAT_EQ (l, 0.05f);
    EXPECT_FLOAT_EQ (r, 0.025f);
}

TEST (MonitorEngine, BypassReachesTheInputWithinFiveMilliseconds)
{
    for (const bool host : { false, true })
    {
        SCOPED_TRACE (host);
        EngineRig rig;
        rig.snapshot[monitorIndex] = monitorSide;
        rig.constant (0.5f, 0.25f, 480);
        rig.snapshot[bypassIndex] = host ? 0.0f : 1.0f;
        const auto [l, r] = rig.constant (0.5f, 0.25f, 240, host);
        EXPECT_FLOAT_EQ (l, 0.5f);
        EXPECT_FLOAT_EQ (r, 0.25f);
    }
}

TEST (MonitorEngine, NonFiniteInputBecomesZeroAndHugeInputIsClamped)
{
    EngineRig rig;
    rig.snapshot[bypassIndex] = 1.0f;
    rig.engine.reset (rig.snapshot, *rig.readings);

    const auto nan = std::numeric_limits<float>::quiet_NaN();
    const auto [l, r] = rig.constant (nan, std::numeric_limits<float>::infinity(), 64);
    EXPECT_EQ (l, 0.0f);
    EXPECT_EQ (r, 0.0f);
    EXPECT_FLOAT_EQ (rig.constant (3.0e7f, -3.0e7f, 64).first, 1.0e6f);

    EngineRig fresh;
    fresh.constant (nan, nan, 48000);
    EXPECT_TRUE (std::isinf (fresh.readings->momentary.load())) << "the meter sees silence, not NaN";
}

TEST (MonitorEngine, CorrelationReadsPolarityAndIsNaNForASilentChannel)
{
    EngineRig rig;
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
    EXPECT_EQ (rig.bus->scope.numReady(), 100);
    Frame::AnalysisBus::ScopeRecord last {};
    rig.bus->scope.drain ([&] (const auto& r) { last = r; });
    EXPECT_EQ (last, (Frame::AnalysisBus::ScopeRecord { 0.5f, 0.25f, 0.5f, 0.25f }));
}

TEST (MonitorEngine, FilterResetKeepsTheIntegratedReading)
{
    EngineRig rig;
    rig.sineRms (1000.0, 3.0);
    const auto integrated = rig.readings->integrated.load();
    ASSERT_FALSE (std::isnan (integrated));

    rig.engine.resetFilters();
    rig.sineRms (1000.0, 0.2);
    EXPECT_FLOAT_EQ (rig.readings->integrated.load(), integrated);
    EXPECT_TRUE (std::isnan (rig.readings->momentary.load()));

    rig.engine.reset (rig.snapshot, *rig.readings);
    EXPECT_TRUE (std::isnan (rig.readings->integrated.load()));
}
