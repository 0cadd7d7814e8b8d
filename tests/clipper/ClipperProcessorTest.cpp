/*
 * Tests the complete Clipper Processor through the calls a host makes: preparing, setting
 * parameters, running blocks, saving and loading state, and resetting. A Rig holds the processor;
 * set() changes a parameter and run() sends a buffer through in blocks, after which the tests look
 * at the returned audio, the parameter snapshot or the values published on core.analysisBus. Rig
 * (false) leaves the processor unprepared. Parameter changes made after preparing are ramped or
 * faded, so exact comparisons either wait for that to end or call reset() after the last change.
 */
#include "effects/saturation/clipper/Processor.h"

#include "FailingAllocations.h"
#include "GestureLog.h"
#include "ParameterRows.h"
#include "BusChecks.h"
#include "ProcessorRig.h"
#include "Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Clipper;

namespace
{
constexpr int blockSize = 256;
// Written out as a number instead of being read from the processor, so a change of its delay makes
// these tests fail.
constexpr int latency = 61;

using Rig = TestSupport::PreparedRig<Processor, blockSize>; ///< a Clipper processor prepared at 48 kHz
using GestureLog = TestSupport::BasicGestureLog<juce::Array<int>>;
using TestSupport::stateWith;

juce::AudioBuffer<float> noise (int channels, int n, float amplitude = 0.5f) { return TestSignals::uniformNoiseBuffer (channels, n, amplitude); }

/** Largest difference between out and input delayed by the latency, from sample `from` on. */
float nullResidue (const juce::AudioBuffer<float>& out, const juce::AudioBuffer<float>& in, int from = 0)
{
    // Compares each output sample with the input 61 samples earlier; zero therefore means a
    // bit-exact delayed copy.
    return TestSignals::nullResidue (out, in, latency, from);
}
}

TEST (ClipperProcessor, DeclaresItsNameBusesTailAndProgram)
{
    Rig rig;
    auto& p = *rig.processor;
    EXPECT_EQ (p.getName(), "Clipper");
    EXPECT_EQ (p.getTailLengthSeconds(), 0.0);
    EXPECT_EQ (p.getNumPrograms(), 1);
    EXPECT_EQ (p.getBusCount (true), 1);
    EXPECT_EQ (p.getBusCount (false), 1);
    EXPECT_EQ (p.getBus (true, 0)->getName(), "Main");
    EXPECT_EQ (p.getBus (true, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    // The same object, not just an equal value: the host's bypass control and the plug-in's own
    // parameter have to stay one switch.
    EXPECT_EQ (p.getBypassParameter(), p.core.parameters.getParameter ("bypass"));
    EXPECT_TRUE (p.hasEditor());
}

TEST (ClipperProcessor, HasItsEightParametersInHostOrder)
{
    Rig rig;
    // A row holds the id, the name, the range, the default and the text shown for the default. The
    // order counts: the preset test below identifies parameters by these positions, 0 for mode up
    // to 7 for bypass.
    const TestSupport::ParameterRow rows[] = {
        { "mode", "Mode", 0, 1, 0, "Hard" },
        { "driveDb", "Drive (dB)", 0, 24, 0, "0.0" },
        { "ceilingDb", "Clip ceiling (not dBTP)", -24, 0, 0, "0.0" },
        { "softness", "Softness (%)", 0, 100, 50, "50.0" },
        { "mix", "Mix (%)", 0, 100, 100, "100.0" },
        { "outputDb", "Output (dB)", -24, 0, 0, "0.0" },
        { "delta", "Delta (driven minus clipped)", 0, 1, 0, "Off" },
        { "bypass", "Bypass", 0, 1, 0, "Off" },
    };

    TestSupport::expectParameters (*rig.processor, rows);

    auto* drive = rig.processor->core.parameters.getParameter ("driveDb");
    // The value is normalised to 0..1 first, as getText expects, and the display keeps one
    // decimal.
    EXPECT_EQ (drive->getText (drive->convertTo0to1 (12.345f), 100), "12.3");
    EXPECT_EQ (rig.processor->core.parameters.getParameter ("mode")->getText (1.0f, 100), "Soft");
}

TEST (ClipperProcessor, LatencyIs61AtEveryRateAndUnusableRatesAreGuarded)
{
    // Zero, negative and non-finite rates fall back to 48000, while a rate that is merely too high
    // is capped at 384000. Usable rates pass through unchanged.
    const struct { double given, used; } cases[] = {
        { 44100.0, 44100.0 }, { 48000.0, 48000.0 }, { 96000.0, 96000.0 },
        { 0.0, 48000.0 }, { -44100.0, 48000.0 }, { std::numeric_limits<double>::quiet_NaN(), 48000.0 },
        { std::numeric_limits<double>::infinity(), 48000.0 }, { 2.0e6, 384000.0 },
    };

    for (const auto& c : cases)
    {
        // Starts unprepared so that the rate under test is the first one the processor sees, with
        // no valid earlier rate to lean on.
        Rig rig (false);
        rig.processor->prepareToPlay (c.given, 512);
        EXPECT_EQ (rig.processor->getLatencySamples(), latency) << c.given;
        EXPECT_EQ (rig.processor->getEngine().getSampleRate(), c.used) << c.given;
        // The bus has to carry the rate actually used, not the one the host gave, or a display
        // scaled by it would be wrong.
        EXPECT_EQ (rig.processor->core.analysisBus.sampleRate.load(), (float) c.used) << c.given;

        const auto out = rig.run (noise (2, 600));
        for (int i = 0; i < 600; ++i)
            ASSERT_TRUE (std::isfinite (out.getSample (0, i)));
    }
}

TEST (ClipperProcessor, BlocksBeforeTheFirstPrepareLeaveTheAudioUnchanged)
{
    // No prepare has happened, so there is no delay either: input and output are compared at the
    // same index.
    Rig rig (false);
    const auto input = noise (2, 300);
    const auto out = rig.run (input);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 300; ++i)
            ASSERT_EQ (out.getSample (c, i), input.getSample (c, i));
}

TEST (ClipperProcessor, BypassReachesTheInputDelayedBy61ExactlyAfterItsFade)
{
    for (const bool host : { false, true })
    {
        Rig rig;
        rig.set ("driveDb", 18.0f);
        rig.set ("outputDb", -9.0f);
        // Lets the drive and output changes finish their 15 ms ramps (720 samples) before the
        // bypass starts, and fills the delay with real signal.
        rig.run (noise (2, 1024, 0.9f));

        if (! host)
            rig.set ("bypass", 1.0f);

        const auto input = noise (2, 2048, 0.9f);
        const auto out = rig.run (input, host);
        // The 5 ms fade takes 240 samples and reaches the output 61 samples late, so the match has
        // to be exact from sample 301 on.
        EXPECT_EQ (nullResidue (out, input, 240 + latency), 0.0f) << host;
    }
}

TEST (ClipperProcessor, APresetWritesSevenParametersOneGestureEachSwitchesDeltaOffAndLeavesBypass)
{
    Rig rig;
    // Three values the preset would not leave behind: bypass has to survive, while delta and mix
    // have to be overwritten.
    rig.set ("bypass", 1.0f);
    rig.set ("delta", 1.0f);
    rig.set ("mix", 20.0f);

    GestureLog log;
    rig.processor->addListener (&log);
    rig.processor->applyClipperPreset (1);
    rig.processor->removeListener (&log);

    // Softness and output already hold the preset's values, yet they get a gesture like the
    // others. Index 7, the bypass, must not appear.
    const juce::Array<int> written { 0, 1, 2, 3, 4, 5, 6 };
    EXPECT_EQ (log.begun, written);
    EXPECT_EQ (log.ended, written);

    const auto s = rig.processor->core.snapshot();
    // In parameter order: soft mode, 3 dB drive, -1 dB ceiling, softness 50, mix 100, output 0,
    // delta off, and the bypass still on.
    const float expected[] { 1.0f, 3.0f, -1.0f, 50.0f, 100.0f, 0.0f, 0.0f, 1.0f };
    for (size_t i = 0; i < s.size(); ++i)
        EXPECT_EQ (s[i], expected[i]) << parameterTable[i].id;

    EXPECT_EQ (rig.processor->core.presetText (s), "Presets");
    EXPECT_EQ (rig.processor->core.numExtras, 0u);
}

TEST (ClipperProcessor, EveryPresetHasItsValues)
{
    const struct { int index; float mode, drive, ceiling; } cases[] = { { 0, 0, 0, 0 }, { 1, 1, 3, -1 }, { 2, 0, 4, -1 } };

    for (const auto& c : cases)
    {
        Rig rig;
        // Moves softness and output away from their defaults, so the checks for 50 and 0 can only
        // pass if the preset writes them.
        rig.set ("softness", 10.0f);
        rig.set ("outputDb", -3.0f);
        ASSERT_TRUE (rig.processor->core.applyPreset (c.index));
        const auto s = rig.processor->core.snapshot();
        EXPECT_EQ (s[modeIndex], c.mode) << c.index;
        EXPECT_EQ (s[driveDbIndex], c.drive) << c.index;
        EXPECT_EQ (s[ceilingDbIndex], c.ceiling) << c.index;
        EXPECT_EQ (s[softnessIndex], 50.0f) << c.index;
        EXPECT_EQ (s[outputDbIndex], 0.0f) << c.index;
    }

    Rig rig;
    // Valid indices run from 0 to 2; one step outside on either side is refused through the return
    // value.
    EXPECT_FALSE (rig.processor->core.applyPreset (3));
    EXPECT_FALSE (rig.processor->core.applyPreset (-1));
}

TEST (ClipperProcessor, StateHoldsTheTreeSchemaAndEditorSizeOnly)
{
    Rig rig;
    rig.set ("driveDb", 12.5f);
    rig.set ("mode", 1.0f);
    // Both sizes lie inside the accepted limits, so they have to come back unchanged instead of
    // clamped.
    rig.processor->core.editorWidth = 1234;
    rig.processor->core.editorHeight = 876;

    juce::MemoryBlock state;
    rig.processor->getStateInformation (state);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "VelmoraClipperState");
    // Exactly three attributes, in a fixed order; a further one would change the saved format.
    ASSERT_EQ (xml->getNumAttributes(), 3);
    EXPECT_EQ (xml->getAttributeName (0), "schema");
    EXPECT_EQ (xml->getAttributeName (1), "editorWidth");
    EXPECT_EQ (xml->getAttributeName (2), "editorHeight");
    EXPECT_EQ (xml->getIntAttribute ("schema"), 1);

    // Loads into a second processor, so the values can only have come from the state block.
    Rig other;
    other.processor->setStateInformation (state.getData(), (int) state.getSize());
    const auto s = other.processor->core.snapshot();
    EXPECT_EQ (s[driveDbIndex], 12.5f);
    EXPECT_EQ (s[modeIndex], 1.0f);
    EXPECT_EQ (other.processor->core.editorWidth.load(), 1234);
    EXPECT_EQ (other.processor->core.editorHeight.load(), 876);
}

TEST (ClipperProcessor, StateSizesAreClampedAndForeignOrCorruptStatesChangeNothing)
{
    // Widths are held within 1000 to 2400 and heights within 720 to 1500, each on its own: 500 by
    // 5000 becomes 1000 by 1500. Missing sizes give 1600 by 1000. The first two cases have no
    // schema attribute and still load.
    const struct { const char* attributes; int width, height; } cases[] = {
        { R"(editorWidth="500" editorHeight="5000")", 1000, 1500 },
        { R"(editorWidth="3000" editorHeight="100")", 2400, 720 },
        { R"(schema="1")", 1600, 1000 },
    };

    for (const auto& c : cases)
    {
        Rig rig;
        const auto state = stateWith (juce::String ("<VelmoraClipperState ") + c.attributes + R"(><PARAM id="mix" value="40"/></VelmoraClipperState>)");
        rig.processor->setStateInformation (state.getData(), (int) state.getSize());
        EXPECT_EQ (rig.processor->core.editorWidth.load(), c.width) << c.attributes;
        EXPECT_EQ (rig.processor->core.editorHeight.load(), c.height) << c.attributes;
        EXPECT_EQ (rig.processor->core.snapshot()[mixIndex], 40.0f) << c.attributes;
    }

    Rig rig;
    rig.set ("driveDb", 5.0f);
    // 18 is the length of the text without its closing zero.
    const juce::MemoryBlock corrupt ("not a state at all", 18);
    const auto wrongTag = stateWith (R"(<VelmoraState editorWidth="1200"><PARAM id="driveDb" value="1"/></VelmoraState>)");
    // Right tag and a valid width, but another schema number: this alone is enough for the state
    // to be refused.
    const auto wrongSchema = stateWith (R"(<VelmoraClipperState schema="2" editorWidth="1200"><PARAM id="driveDb" value="1"/></VelmoraClipperState>)");

    for (const auto* block : { &corrupt, &wrongTag, &wrongSchema })
    {
        rig.processor->setStateInformation (block->getData(), (int) block->getSize());
        EXPECT_EQ (rig.processor->core.snapshot()[driveDbIndex], 5.0f);
        // Still the default 1600. The refused XML states ask for 1200, which is within the limits,
        // so clamping cannot explain the result.
        EXPECT_EQ (rig.processor->core.editorWidth.load(), 1600);
    }
}

TEST (ClipperProcessor, ALoadedStateResetsTheEngineAndTheStatisticsOnTheNextBlock)
{
    Rig rig;
    rig.set ("ceilingDb", -12.0f);
    auto& bus = rig.processor->core.analysisBus;
    // Read after the Rig has prepared, because preparing raises the generation as well.
    const auto before = bus.generation.load();
    rig.run (noise (2, 512, 0.9f));
    // Noise of up to 0.9 against a ceiling of 0.25 is sure to clip. Without this check the zeros
    // further down could pass on a bus that had never been written.
    ASSERT_GT (bus.values[0].load(), 0.0f);
    ASSERT_GT (bus.peaks[0].load(), 0.0f);

    juce::MemoryBlock state;
    rig.processor->getStateInformation (state);
    rig.processor->setStateInformation (state.getData(), (int) state.getSize());
    // Loading only requests the reset; the generation moves when the next block carries it out.
    EXPECT_EQ (bus.generation.load(), before);

    // An empty block: the reset happens, nothing is processed and published afresh.
    juce::AudioBuffer<float> empty (2, 0);
    rig.processor->processBlock (empty, rig.midi);
    // One step exactly: a load leads to a single reset.
    EXPECT_EQ (bus.generation.load(), before + 1);
    for (auto& p : bus.peaks)
        EXPECT_EQ (p.load(), 0.0f);
    EXPECT_EQ (bus.values[0].load(), 0.0f);
    EXPECT_EQ (bus.values[1].load(), 0.0f);

    // After the reset the alignment ring is empty again: the first 61 samples are silent.
    rig.set ("bypass", 1.0f);
    // Has to come after the bypass is set: the reset jumps to the current settings, so no fade
    // disturbs the exact comparison from the first sample on.
    rig.processor->reset();
    const auto input = noise (2, 256);
    const auto out = rig.run (input);
    EXPECT_EQ (out.getMagnitude (0, latency), 0.0f);
    EXPECT_EQ (nullResidue (out, input), 0.0f);
}

TEST (ClipperProcessor, MonoLayoutProcessesOneChannelAndRepeatsItInTheRecords)
{
    Rig rig;
    auto& p = *rig.processor;
    ASSERT_TRUE (p.setBusesLayout ({ { juce::AudioChannelSet::mono() }, { juce::AudioChannelSet::mono() } }));
    // Input and output must have the same channel count, and layouts beyond stereo are refused.
    EXPECT_FALSE (p.checkBusesLayoutSupported ({ { juce::AudioChannelSet::mono() }, { juce::AudioChannelSet::stereo() } }));
    EXPECT_FALSE (p.checkBusesLayoutSupported ({ { juce::AudioChannelSet::create5point1() }, { juce::AudioChannelSet::create5point1() } }));
    // Prepares again after the layout change, so that the processor is set up for one channel.
    p.prepareToPlay (48000.0, blockSize);
    // Records are queued only while an editor counts as open, so this has to be set before the
    // run.
    p.core.analysisBus.editorOpen = 1;
    rig.set ("bypass", 1.0f);
    p.reset();

    const auto input = noise (1, 1024);
    const auto out = rig.run (input);

    EXPECT_EQ (nullResidue (out, input), 0.0f);
    EXPECT_EQ (p.core.analysisBus.channels.load(), 1);
    TestSupport::expectMonoPeaks (p.core.analysisBus);
    // One record per sample, with all four blocks of 256 still waiting in the queue when it is
    // drained.
    EXPECT_EQ (TestSupport::drainMonoRecords (p.core.analysisBus), 1024);
}

TEST (ClipperProcessor, NonFiniteInputAndParametersGiveFiniteOutput)
{
    Rig rig;
    rig.set ("driveDb", 24.0f);
    rig.set ("mode", 1.0f);
    // Stores straight into the raw values, past the range limits that a normal parameter change
    // goes through, so the processor itself has to cope with NaN and infinity.
    rig.processor->core.parameters.getRawParameterValue ("ceilingDb")->store (std::numeric_limits<float>::quiet_NaN());
    rig.processor->core.parameters.getRawParameterValue ("outputDb")->store (std::numeric_limits<float>::infinity());

    auto input = noise (2, 2048, 4.0f);
    TestSignals::sprinkleNonFinite (input);

    // 97 does not divide 2048, so after 21 full blocks a short one of 11 samples follows.
    const auto out = rig.run (input, false, 97);
    ASSERT_TRUE (TestSignals::allFinite (out));

    EXPECT_TRUE (std::isfinite (rig.processor->core.analysisBus.values[1].load()));
}

TEST (ClipperProcessor, PrepareBumpsTheGenerationAndClearsPeaksAndValues)
{
    Rig rig;
    const auto before = rig.processor->core.analysisBus.generation.load();
    rig.set ("ceilingDb", -12.0f);
    rig.run (noise (2, 512));
    ASSERT_GT (rig.processor->core.analysisBus.peaks[0].load(), 0.0f);

    // Uses another rate than before, so the cleared bus also has to show the new one.
    rig.processor->prepareToPlay (44100.0, 128);
    EXPECT_EQ (rig.processor->core.analysisBus.generation.load(), before + 1);
    TestSupport::expectClearedAt (rig.processor->core.analysisBus, 44100.0f);
}

TEST (ClipperProcessor, RunningOutOfMemoryWhilePreparingLeavesAPassThroughInsteadOfThrowing)
{
    Rig rig;
    auto& p = *rig.processor;
    rig.set ("driveDb", 20.0f);

    auto threw = false;
    {
        // Lives only for the inner scope: allocations fail during prepareToPlay and work again
        // before the checks below, which may allocate themselves.
        const TestSupport::FailingAllocations failing;
        try { p.prepareToPlay (96000.0, 512); } catch (...) { threw = true; }
    }

    EXPECT_FALSE (threw);
    // The Rig had prepared successfully before, so the failed attempt also has to withdraw that
    // earlier prepared state.
    EXPECT_FALSE (p.core.isPrepared());
    // The audio now passes without delay, so keeping the 61 samples reported earlier would make a
    // host shift it wrongly.
    EXPECT_EQ (p.getLatencySamples(), 0);

    const auto input = noise (2, 512);
    // 20 dB of drive is set, yet the samples have to come back identical and undelayed.
    const auto out = rig.run (input);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 512; ++i)
            ASSERT_EQ (out.getSample (c, i), input.getSample (c, i));

    // A failure is not final: the same call succeeds once memory is available, and the latency is
    // reported again.
    p.prepareToPlay (96000.0, 512);
    EXPECT_TRUE (p.getEngine().isPrepared());
    EXPECT_EQ (p.getLatencySamples(), latency);
}
