/*
 * Tests the whole Gaugeview processor through the calls a host makes: layout, prepare, process,
 * reset, and saving and loading state. The rig feeds it a continuous 1 kHz sine, and the tests
 * then read the results from the public readings, controls and core values. Measurement outlives a
 * host reset but not a state load, which also leaves it paused until it is started again. The
 * remaining tests cover the declared parameters, target selections, transport conversion, the mono
 * layout and unusable input.
 */
#include "effects/metering/gaugeview/Processor.h"

#include "frame/ParameterTable.h"
#include "ProcessorRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Gaugeview;

namespace
{
constexpr int blockSize = 512;

/** A Gaugeview processor prepared at 48 kHz and fed 1 kHz sines. */
struct Rig : TestSupport::ProcessorRig<Processor>
{
    int played = 0; ///< samples of the sine played so far

    explicit Rig (bool mono = false)
    {
        // The layout has to change before prepare is called, so that the processor is set up for
        // one channel from the start.
        if (mono)
        {
            auto layout = processor->getBusesLayout();
            layout.inputBuses.getReference (0) = juce::AudioChannelSet::mono();
            layout.outputBuses.getReference (0) = juce::AudioChannelSet::mono();
            EXPECT_TRUE (processor->setBusesLayout (layout));
        }

        prepare (48000.0, blockSize);
    }

    /** Plays seconds (in whole blocks) of a 1 kHz sine at dbfs on every input, going on from
        where the last ended. */
    void sine (double dbfs, double seconds)
    {
        const auto amplitude = (float) std::pow (10.0, dbfs / 20.0);
        // Rounds up to whole blocks: 3 s is 144000 samples, or 281.25 blocks, and becomes 282 x
        // 512 = 144384.
        const auto samples = ((int) (seconds * 48000.0) + blockSize - 1) / blockSize * blockSize;
        // Adding played to n continues the phase of the previous call. The lambda reads played by
        // reference, so it may be raised only after the feed.
        feed (samples, [&] (int, int n) { return amplitude * (float) std::sin (juce::MathConstants<double>::twoPi * 1000.0 * (played + n) / 48000.0); },
              { .channels = processor->getTotalNumInputChannels() });
        played += samples;
    }

    float integrated() const { return processor->readings.integrated.load(); }
};
}

TEST (GaugeviewProcessor, DeclaresTheFrameValues)
{
    Rig rig;
    auto& p = *rig.processor;

    EXPECT_EQ (p.getName(), "Gaugeview");
    EXPECT_EQ (p.getLatencySamples(), 0);
    EXPECT_EQ (p.getProgramName (0), "Default");
    EXPECT_EQ (p.getBypassParameter(), p.core.parameters.getParameter ("bypass"));
    EXPECT_EQ (p.core.editorWidth.load(), 1600);
    EXPECT_EQ (p.core.editorHeight.load(), 1000);

    const auto& parameters = p.getParameters();
    // Stops the test on a wrong count, since the loop indexes the parameters, the names and the
    // table together. Their order is part of what is checked.
    ASSERT_EQ (parameters.size(), 9);
    const char* names[] { "Monitor", "Listen Low (Hz)", "Listen High (Hz)", "Dim -20dB", "Mute",
                          "Loudness reference (LUFS)", "Peak hold", "Measurement", "Bypass monitor" };
    for (int i = 0; i < 9; ++i)
    {
        auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (parameters[i]);
        ASSERT_NE (withId, nullptr);
        // The table's id is passed with its length, so the comparison does not rely on a
        // terminating zero.
        EXPECT_EQ (withId->getParameterID(), juce::String (parameterTable[(size_t) i].id.data(), parameterTable[(size_t) i].id.size()));
        EXPECT_EQ (withId->getName (64), names[i]);
    }

    auto* monitor = dynamic_cast<juce::AudioParameterChoice*> (p.core.parameters.getParameter ("monitor"));
    ASSERT_NE (monitor, nullptr);
    EXPECT_EQ (monitor->choices[6], "Band");
    EXPECT_EQ (p.core.parameters.getParameter ("reference")->getCurrentValueAsText(), "-23.0");
    EXPECT_EQ (p.core.parameters.getParameter ("peakHold")->getValue(), 1.0f);
}

TEST (GaugeviewProcessor, HostResetKeepsTheMeasurementAndAStateLoadClearsAndPausesIt)
{
    Rig rig;
    rig.sine (-20.0, 3.0);
    ASSERT_NEAR (rig.integrated(), -20.0f, 0.1);
    const auto generation = rig.processor->core.analysisBus.generation.load();

    rig.processor->reset();
    // 0.2 s is shorter than the 400 ms momentary window, so momentary has no value after the reset
    // while integrated keeps its old one.
    rig.sine (-20.0, 0.2);
    EXPECT_NEAR (rig.integrated(), -20.0f, 0.1);
    EXPECT_TRUE (std::isnan (rig.processor->readings.momentary.load()));
    EXPECT_EQ (rig.processor->core.analysisBus.generation.load(), generation + 1);

    // Even the processor's own state clears and pauses the measurement. The second of sine after
    // it must therefore leave integrated without a value.
    rig.load (rig.state());
    EXPECT_FALSE (rig.processor->controls.running.load());
    rig.sine (-20.0, 1.0);
    EXPECT_TRUE (std::isnan (rig.integrated()));
    EXPECT_EQ (rig.processor->readings.status.load(), Loudness::paused);

    // Sets the switch and raises the request counter, the same two changes that the editor's start
    // button makes.
    rig.processor->controls.running = true;
    rig.processor->controls.startRequests += 1;
    rig.sine (-20.0, 1.0);
    EXPECT_NEAR (rig.integrated(), -20.0f, 0.1);
}

TEST (GaugeviewProcessor, StateKeepsTheReferenceSelectionsAndIgnoresForeignRecords)
{
    Rig rig;
    // Out of range on purpose: 40 is stored as 15, and the limited value is what the state then
    // carries.
    rig.processor->setSpectrumReference (40);
    rig.processor->setTargetProfile (7);
    EXPECT_EQ (rig.processor->core.extra ("spectrumReference").load(), 15);

    const auto state = rig.state();

    Rig other;
    other.load (state);
    EXPECT_EQ (other.processor->core.extra ("spectrumReference").load(), 15);
    EXPECT_EQ (other.processor->core.extra ("targetProfile").load(), 7);

    const juce::String foreign ("<VelmoraState schema=\"1\"/>");
    other.processor->setStateInformation (foreign.toRawUTF8(), (int) foreign.getNumBytesAsUTF8());
    EXPECT_EQ (other.processor->core.extra ("targetProfile").load(), 7);
    // Still paused by the load of the valid state above; the foreign record changed nothing.
    EXPECT_TRUE (other.processor->controls.running.load() == false);
}

TEST (GaugeviewProcessor, PointTargetsWriteTheReferenceOnce)
{
    struct Case { int selection; int stored; float reference; };
    // Selections 1, 2 and 3 write a reference of their own, while 7 leaves it alone. -4 and 99 are
    // limited to 0 and 15, which do not write one either.
    const Case cases[] { { 2, 2, -18.0f }, { 3, 3, -14.0f }, { 7, 7, -12.0f }, { -4, 0, -12.0f }, { 99, 15, -12.0f }, { 1, 1, -23.0f } };

    Rig rig;
    rig.set ("reference", -12.0f);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.selection);
        // Rows that expect no write put -12 back first, so that a value left by an earlier row,
        // such as -14, cannot be taken for a write by this one.
        if (c.reference == -12.0f)
            rig.set ("reference", -12.0f);
        rig.processor->setTargetProfile (c.selection);
        EXPECT_EQ (rig.processor->core.extra ("targetProfile").load(), c.stored);
        EXPECT_NEAR (rig.get ("reference"), c.reference, 1.0e-4);
    }
}

TEST (GaugeviewProcessor, TransportIsReadInSamplesOrFromSeconds)
{
    juce::AudioPlayHead::PositionInfo info;
    info.setIsPlaying (true);
    info.setTimeInSeconds (1.5);
    auto t = Processor::readTransport (info, 48000.0);
    EXPECT_TRUE (t.hasInfo && t.isPlaying && t.positionValid);
    // Without a sample position the seconds are converted: 1.5 x 48000 = 72000. Once the host
    // gives samples, as below, they take precedence over the seconds.
    EXPECT_EQ (t.position, 72000);

    info.setTimeInSamples (1234);
    t = Processor::readTransport (info, 48000.0);
    EXPECT_EQ (t.position, 1234);

    // A position without any time still counts as transport information, just without a valid
    // position; no position at all gives neither.
    juce::AudioPlayHead::PositionInfo empty;
    t = Processor::readTransport (empty, 48000.0);
    EXPECT_TRUE (t.hasInfo);
    EXPECT_FALSE (t.positionValid);

    t = Processor::readTransport ({}, 48000.0);
    EXPECT_FALSE (t.hasInfo);
}

TEST (GaugeviewProcessor, MonoLayoutReadsThreeDecibelsBelowStereo)
{
    Rig stereo, mono (true);
    ASSERT_EQ (mono.processor->getTotalNumInputChannels(), 1);
    // 4 s fills the 3 s short-term window in both rigs. Loudness adds up channel power, so one
    // channel instead of two equal ones reads 10 log10(2) = 3.01 dB lower.
    stereo.sine (-20.0, 4.0);
    mono.sine (-20.0, 4.0);
    EXPECT_NEAR (mono.processor->readings.shortTerm.load(), stereo.processor->readings.shortTerm.load() - 3.01f, 0.02);
}

TEST (GaugeviewProcessor, BadInputNeverReachesTheOutputOrTheMeter)
{
    Rig rig;
    rig.sine (-20.0, 3.0);
    const auto integrated = rig.integrated();

    // Four channels, two more than the processor uses. The extra pair holds 1.0, so the silence
    // checked below shows that surplus channels are cleared as well.
    juce::AudioBuffer<float> buffer (4, blockSize);
    buffer.clear();
    for (int i = 0; i < blockSize; ++i)
    {
        buffer.setSample (0, i, std::numeric_limits<float>::quiet_NaN());
        buffer.setSample (1, i, std::numeric_limits<float>::infinity());
        buffer.setSample (2, i, 1.0f);
        buffer.setSample (3, i, 1.0f);
    }
    rig.processor->processBlock (buffer, rig.midi);

    for (int c = 0; c < 4; ++c)
        EXPECT_EQ (buffer.getMagnitude (c, 0, blockSize), 0.0f) << c;

    EXPECT_FLOAT_EQ (rig.integrated(), integrated);

    // Zero, NaN and an implausibly low rate all fall back to 48 kHz.
    for (const double rate : { 0.0, std::numeric_limits<double>::quiet_NaN(), 100.0 })
    {
        rig.processor->prepareToPlay (rate, blockSize);
        EXPECT_EQ (rig.processor->core.analysisBus.sampleRate.load(), 48000.0f);
    }
}
