/*
 * Drives the Hushline processor as a host would and checks what it answers, writes to the buffer
 * and publishes. A test sets parameters by id, chooses a bus layout if it needs one, prepares, and
 * then runs tone blocks whose last one is kept for inspection. Results come from that buffer and
 * from the processor's core: parameter snapshots, editor size and the analysis bus. A layout is
 * set before the prepare that uses it, since the blocks after it are sized for the new channel
 * count.
 */
#include "effects/dynamics/hushline/Processor.h"
#include "ParameterRows.h"
#include "ProcessorRig.h"

#include <gtest/gtest.h>

using namespace Hushline;

namespace
{
using Set = juce::AudioChannelSet;

// Adds to the shared rig a layout with a sidechain and a tone whose level differs between the main
// bus and the sidechain.
struct Rig : TestSupport::ProcessorRig<Processor>
{
    // The output takes the same channel set as the main input. Returns false if the processor
    // refuses the combination, so callers assert on it before they prepare.
    bool setLayout (Set main, Set sidechain)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (main);
        layout.inputBuses.add (sidechain);
        layout.outputBuses.add (main);
        return processor->setBusesLayout (layout);
    }

    /** Runs blocks of a tone on the main channels and the sidechain's (silent unless told), in
        blocks the size and width of buffer; buffer ends holding the last. */
    void run (int blocks, juce::AudioBuffer<float>& buffer, float mainAmplitude, float sidechainAmplitude = 0.0f, bool bypassed = false)
    {
        // The host buffer holds the main channels first and the sidechain's after them. With a
        // stereo main and four channels, 0 and 1 get mainAmplitude while 2 and 3 get
        // sidechainAmplitude.
        const auto main = processor->getChannelCountOfBus (true, 0);
        const auto length = buffer.getNumSamples();
        // The sine's index runs on across the blocks of one call and starts again at 0 in the next
        // call, which lets a test rebuild the expected input by itself. At 0.13 radians per sample
        // a period is about 48 samples, so a block of 480 or 512 holds some ten periods and its
        // magnitude comes close to the amplitude.
        buffer = feed (blocks * length, [&] (int c, int n) { return (c < main ? mainAmplitude : sidechainAmplitude) * std::sin (0.13f * (float) n); },
                       { .channels = buffer.getNumChannels(), .blockSize = length, .hostBypassed = bypassed });
    }
};
} // namespace

TEST (HushlineProcessor, ReportsItsNameLatencyTailBusesAndBypass)
{
    Rig rig;
    rig.prepare();
    auto& p = *rig.processor;
    EXPECT_EQ (p.getName(), "Hushline");
    EXPECT_EQ (p.getLatencySamples(), 0);
    EXPECT_EQ (p.getTailLengthSeconds(), 0.0);
    EXPECT_EQ (p.getNumPrograms(), 1);
    // Compared as a pointer: the host must be given the very parameter that the state and the
    // presets use, not a second one of the same name.
    EXPECT_EQ (p.getBypassParameter(), p.core.parameters.getParameter ("bypass"));

    ASSERT_EQ (p.getBusCount (true), 2);
    ASSERT_EQ (p.getBusCount (false), 1);
    EXPECT_EQ (p.getBus (true, 0)->getName(), "Main");
    EXPECT_EQ (p.getBus (false, 0)->getName(), "Main");
    EXPECT_EQ (p.getBus (true, 1)->getName(), "Sidechain");
    EXPECT_FALSE (p.getBus (true, 1)->isEnabledByDefault());
    EXPECT_EQ (p.getBus (true, 1)->getDefaultLayout(), Set::stereo());

    const struct { Set main, sidechain, output; bool accepted; } layouts[] = {
        { Set::stereo(), Set::disabled(), Set::stereo(), true },
        { Set::stereo(), Set::mono(), Set::stereo(), true },
        { Set::stereo(), Set::stereo(), Set::stereo(), true },
        { Set::mono(), Set::stereo(), Set::mono(), true },
        { Set::mono(), Set::disabled(), Set::stereo(), false },           // mono in, stereo out
        { Set::stereo(), Set::createLCR(), Set::stereo(), false },        // a sidechain of three channels
        { Set::create5point1(), Set::disabled(), Set::create5point1(), false },
    };

    // Asks about each layout without applying it, so the rows don't depend on one another and the
    // processor keeps its current buses.
    for (const auto& l : layouts)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (l.main);
        layout.inputBuses.add (l.sidechain);
        layout.outputBuses.add (l.output);
        EXPECT_EQ (p.isBusesLayoutSupported (layout), l.accepted)
            << l.main.getDescription() << " + " << l.sidechain.getDescription() << " -> " << l.output.getDescription();
    }
}

TEST (HushlineProcessor, ParametersFollowTheTable)
{
    Rig rig;

    // A row reads id, name, minimum, maximum, default and the text shown at the default. The
    // two-way choices are parameters from 0 to 1 whose text is a word.
    const TestSupport::ParameterRow rows[] = {
        { "mode", "Mode", 0, 1, 0, "Expander" },
        { "thresholdDb", "Threshold (dBFS)", -80, 0, -40, "-40.0" },
        { "hysteresisDb", "Hysteresis (dB)", 0, 12, 3, "3.0" },
        { "ratio", "Ratio", 1, 20, 2, "2.0" },
        { "attackMs", "Attack (ms)", 0.1f, 100, 2, "2.0" },
        { "holdMs", "Hold (ms)", 0, 1000, 50, "50.0" },
        { "releaseMs", "Release (ms)", 5, 3000, 150, "150.0" },
        { "rangeDb", "Range (dB)", 0, 80, 24, "24.0" },
        { "highpassHz", "Detector HP (Hz)", 20, 2000, 80, "80.0" },
        { "lowpassHz", "Detector LP (Hz)", 1000, 20000, 12000, "12000.0" },
        { "source", "Key source", 0, 1, 0, "Main" },
        { "listen", "Key Listen", 0, 1, 0, "Off" },
        { "bypass", "Bypass", 0, 1, 0, "Off" },
    };

    TestSupport::expectParameters (*rig.processor, rows);

    // An interval of 0 means that values don't snap to steps. Typed text therefore keeps digits
    // the display would round away: -12.34 must come back as -12.34, not as -12.3.
    auto* threshold = rig.processor->core.parameters.getParameter ("thresholdDb");
    EXPECT_EQ (threshold->getNormalisableRange().interval, 0.0f) << "continuous";
    EXPECT_NEAR (threshold->convertFrom0to1 (threshold->getValueForText ("-12.34")), -12.34f, 1e-4f);
}

TEST (HushlineProcessor, StateLoadsClampedAndIgnoresForeignRecords)
{
    Rig rig;
    rig.prepare();
    auto& core = rig.processor->core;

    // Values outside the limits are pulled to the nearest one rather than dropped: width 900
    // becomes 1000 and target 12 becomes 7, while the threshold of -30 is in range and loads as it
    // is.
    rig.load ("<VelmoraState schema=\"1\" editorWidth=\"900\" editorHeight=\"700\" selectedTarget=\"12\">"
              "<PARAM id=\"thresholdDb\" value=\"-30\"/></VelmoraState>");
    EXPECT_EQ (core.editorWidth.load(), 1000);
    EXPECT_EQ (core.editorHeight.load(), 760) << "a height of 700 loads as 760";
    EXPECT_EQ (core.extra ("selectedTarget").load(), 7);
    EXPECT_EQ (core.snapshot()[thresholdDbIndex], -30.0f);

    // This record has no schema attribute and still loads, as the threshold of -20 checked further
    // down shows. It also reaches the opposite limits: 2400 by 1500 for the editor and -1 for the
    // target.
    rig.load ("<VelmoraState editorWidth=\"9999\" editorHeight=\"9999\" selectedTarget=\"-5\"><PARAM id=\"thresholdDb\" value=\"-20\"/></VelmoraState>");
    EXPECT_EQ (core.editorWidth.load(), 2400);
    EXPECT_EQ (core.editorHeight.load(), 1500);
    EXPECT_EQ (core.extra ("selectedTarget").load(), -1);

    // Another schema, another tag, or another module's record under the shared tag change nothing.
    rig.load ("<VelmoraState schema=\"2\" editorWidth=\"1200\"><PARAM id=\"thresholdDb\" value=\"-10\"/></VelmoraState>");
    rig.load ("<HushlineState editorWidth=\"1200\"><PARAM id=\"thresholdDb\" value=\"-10\"/></HushlineState>");
    rig.load ("<VelmoraState editorWidth=\"1200\"><PARAM id=\"gainDb\" value=\"3\"/></VelmoraState>");
    // Both values still come from the second load. The width of 1200 in the refused records lies
    // within the limits, so 2400 here means that they were dropped whole, not just their
    // parameters.
    EXPECT_EQ (core.snapshot()[thresholdDbIndex], -20.0f);
    EXPECT_EQ (core.editorWidth.load(), 2400);

    // A round trip keeps everything.
    rig.set ("mode", 1.0f);
    rig.set ("releaseMs", 420.0f);
    juce::MemoryBlock saved;
    rig.processor->getStateInformation (saved);
    // The second processor is never prepared: loading a state must work before the host has given
    // a sample rate.
    Rig other;
    other.processor->setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_EQ (other.processor->core.snapshot(), core.snapshot());
    EXPECT_EQ (other.processor->core.editorWidth.load(), 2400);
}

TEST (HushlineProcessor, PresetsWriteEverythingButBypassAndSwitchListenOff)
{
    Rig rig;
    // Start from values that differ from the preset's, or at odds with the defaults, so that a
    // value left unwritten shows up.
    rig.set ("listen", 1.0f);
    rig.set ("bypass", 1.0f);
    rig.set ("source", 1.0f);

    ASSERT_TRUE (rig.processor->applyPreset (2));
    const auto s = rig.processor->core.snapshot();
    // Values in the order of parameterTable. Source and listen were set to 1 and must come back as
    // 0, while the last entry, bypass, stays at the 1 set above.
    const std::array<float, 13> tightGate { 1, -35, 3, 2, 2, 30, 150, 60, 80, 12000, 0, 0, 1 };
    for (size_t i = 0; i < s.size(); ++i)
        EXPECT_FLOAT_EQ (s[i], tightGate[i]) << parameterTable[i].id;

    EXPECT_EQ (rig.processor->core.extra ("selectedTarget").load(), -1) << "a preset leaves no trace in the state";
    // Presets run from 0 to 2. An index on either side is refused with false.
    EXPECT_FALSE (rig.processor->applyPreset (3));
    EXPECT_FALSE (rig.processor->applyPreset (-1));

    ASSERT_TRUE (rig.processor->applyPreset (0));
    EXPECT_EQ (rig.processor->core.snapshot()[rangeDbIndex], 0.0f);
    ASSERT_TRUE (rig.processor->applyPreset (1));
    EXPECT_EQ (rig.processor->core.snapshot()[rangeDbIndex], 18.0f);
    // Bypass has now survived three presets in a row.
    EXPECT_EQ (rig.processor->core.snapshot()[bypassIndex], 1.0f);
}

TEST (HushlineProcessor, ASilentOrAbsentSidechainClosesTheGateOnALoudInput)
{
    Rig rig;
    // Source 1 takes the key from the sidechain and mode 1 is the gate. Both stay set through the
    // layout changes below, so the cases differ only in buses and levels.
    rig.set ("source", 1.0f);
    rig.set ("mode", 1.0f);
    const auto& bus = rig.processor->core.analysisBus;

    // Sidechain enabled but silent.
    ASSERT_TRUE (rig.setLayout (Set::stereo(), Set::stereo()));
    rig.prepare();
    juce::AudioBuffer<float> four (4, 512);
    // 40 blocks of 512 are 20480 samples, about 427 ms at 48 kHz. That outlasts the default hold
    // of 50 ms and release of 150 ms, so the last block shows the gate at rest.
    rig.run (40, four, 0.5f);
    // values[2] carries the gate's state: 0 is closed and 2 is open.
    EXPECT_EQ (bus.values[2].load(), 0.0f);
    // A closed gate attenuates by the range and doesn't mute. The default of 24 dB leaves 0.5 *
    // 0.063, or about 0.032.
    EXPECT_NEAR (four.getMagnitude (0, 0, 512), 0.5f * std::pow (10.0f, -24.0f / 20.0f), 0.005f);
    EXPECT_EQ (four.getMagnitude (2, 0, 512), 0.0f) << "the sidechain's channels are left as the host gave them";

    // ... and sounding: the gate opens.
    rig.run (10, four, 0.5f, 0.3f);
    EXPECT_EQ (bus.values[2].load(), 2.0f);
    EXPECT_NEAR (four.getMagnitude (0, 0, 512), 0.5f, 0.01f);

    // Sidechain disabled: the key is silence.
    ASSERT_TRUE (rig.setLayout (Set::stereo(), Set::disabled()));
    rig.prepare();
    juce::AudioBuffer<float> two (2, 512);
    rig.run (40, two, 0.5f);
    EXPECT_EQ (bus.values[2].load(), 0.0f);
    // The bus counts the main channels, not those of the host buffer; the mono case below reads 1
    // although its buffer has two.
    EXPECT_EQ (bus.channels.load(), 2);

    // A mono main with a mono sidechain.
    ASSERT_TRUE (rig.setLayout (Set::mono(), Set::mono()));
    rig.prepare();
    juce::AudioBuffer<float> pair (2, 512);
    // The main input is silent here, so only the sidechain in channel 1 can have opened the gate.
    rig.run (10, pair, 0.0f, 0.3f);
    EXPECT_EQ (bus.values[2].load(), 2.0f);
    EXPECT_EQ (bus.channels.load(), 1);
}

TEST (HushlineProcessor, HostBypassGivesTheInputAfterFiveMilliseconds)
{
    Rig rig;
    rig.set ("mode", 1.0f);
    // The widest range leaves a closed gate's output at 1/10000 of its input, so gated and
    // bypassed samples can't be mistaken for each other.
    rig.set ("rangeDb", 80.0f);
    rig.prepare();
    juce::AudioBuffer<float> buffer (2, 480);
    // 0.001 is -60 dBFS, 20 dB under the default threshold, and 100 blocks of 480 last a full
    // second.
    rig.run (100, buffer, 0.001f);   // quiet: the gate closes
    ASSERT_EQ (rig.processor->core.analysisBus.values[2].load(), 0.0f);

    // Rebuilds the input of the bypassed block, since run overwrites its buffer with the output.
    // Only channel 0 is filled and compared.
    juce::AudioBuffer<float> input (2, 480);
    for (int i = 0; i < 480; ++i)
        input.setSample (0, i, 0.001f * std::sin (0.13f * (float) i));
    rig.run (1, buffer, 0.001f, 0.0f, true);
    // 240 samples are 5 ms at 48 kHz. From there the comparison is exact: the fade has to end on
    // the input itself, not on something close to it.
    for (int i = 240; i < 480; ++i)
        ASSERT_EQ (buffer.getSample (0, i), input.getSample (0, i)) << i;
    // Five samples in, the fade is only about 2% of the way along, so the output must still be
    // mostly the closed gate's. This catches a bypass that jumps to the input at once.
    EXPECT_LT (std::abs (buffer.getSample (0, 5)), std::abs (input.getSample (0, 5)) * 0.1f + 1e-9f);
}

TEST (HushlineProcessor, ABlockBeforePreparePassesAndNonFiniteInputComesOutFinite)
{
    Rig rig;
    juce::AudioBuffer<float> buffer (2, 64);
    for (int i = 0; i < 64; ++i)
        buffer.setSample (0, i, 0.25f), buffer.setSample (1, i, -0.5f);
    // No prepare has run yet, so the engine has no rate. The block must pass unchanged, and the
    // different constants per channel would show a swap or a mix.
    rig.processor->processBlock (buffer, rig.midi);
    EXPECT_EQ (buffer.getSample (0, 63), 0.25f);
    EXPECT_EQ (buffer.getSample (1, 0), -0.5f);

    rig.prepare();
    buffer.setSample (0, 3, std::numeric_limits<float>::quiet_NaN());
    buffer.setSample (1, 7, std::numeric_limits<float>::infinity());
    // Storing through the raw atomic goes around the parameter's range, so the NaN reaches the
    // engine's snapshot together with the bad samples in the same block.
    auto* threshold = rig.processor->core.parameters.getRawParameterValue ("thresholdDb");
    threshold->store (std::numeric_limits<float>::quiet_NaN());
    rig.processor->processBlock (buffer, rig.midi);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 64; ++i)
            ASSERT_TRUE (std::isfinite (buffer.getSample (c, i)));
}

// A rate that isn't a number becomes 48000, and others are held between 8000 and 384000. Engine
// and analysis bus must agree on the guarded value, because time and frequency readings are
// derived from it.
TEST (HushlineProcessor, TheRateIsGuardedAndEveryPreparationOrResetSendsAMarker)
{
    const struct { double rate, guarded; } rates[] = {
        { 44100.0, 44100.0 }, { std::numeric_limits<double>::quiet_NaN(), 48000.0 }, { 4000.0, 8000.0 }, { 1.0e6, 384000.0 },
    };
    for (const auto& r : rates)
    {
        Rig rig;
        rig.prepare (r.rate);
        EXPECT_EQ (rig.processor->getEngine().getSampleRate(), r.guarded) << r.rate;
        EXPECT_EQ (rig.processor->core.analysisBus.sampleRate.load(), (float) r.guarded) << r.rate;
    }

    Rig rig;
    rig.prepare();
    auto& bus = rig.processor->core.analysisBus;
    bus.editorOpen = 1;
    juce::AudioBuffer<float> buffer (2, 480);
    rig.run (2, buffer, 0.1f);
    rig.processor->reset();
    rig.run (2, buffer, 0.1f);

    std::vector<float> states;
    bus.scope.drain ([&] (const auto& record) { states.push_back (record[2]); });
    // Two blocks of 480 samples yield four records, one per 240 samples. With a marker before each
    // group that makes 2 * (1 + 4) = 10: markers at 0 and 5, records at 1 to 4 and 6 to 9.
    ASSERT_EQ (states.size(), 10u);
    EXPECT_EQ (states[0], -1.0f);
    EXPECT_EQ (states[5], -1.0f) << "the reset's marker comes before the records after it";
    // The tone of 0.1 is -20 dBFS, above the default threshold, so the last record reports an open
    // gate.
    EXPECT_EQ (states[9], 2.0f);
}
