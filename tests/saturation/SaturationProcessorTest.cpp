/*
 * Checks the saturation processor from outside: its declared interface, parameters, latency,
 * bypass, presets, saved state and bus layouts, and how it copes with bad numbers or no memory.
 * Each test builds its own Rig, so no settings carry over from one test to the next. Several send
 * noise through the rig and compare the output with the same noise delayed by the latency, where a
 * residue of exactly 0 means that no sample was altered. Others read the atomics in core, where
 * the analysis bus generation goes up on a prepare and on an engine reset. Settings have to be
 * written before the run, reset or state save that is meant to see them.
 */
#include "effects/saturation/saturation/Processor.h"

#include "FailingAllocations.h"
#include "GestureLog.h"
#include "BusChecks.h"
#include "ProcessorRig.h"
#include "Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Saturation;

namespace
{
constexpr int blockSize = 256;
// In samples, and the same at 44.1 kHz as at 96 kHz. The null checks shift the input by it, so
// output sample 61 is compared with input sample 0.
constexpr int latency = 61;

using Rig = TestSupport::PreparedRig<Processor, blockSize>; ///< a Saturation processor prepared at 48 kHz
using GestureLog = TestSupport::BasicGestureLog<juce::Array<int>>;
using TestSupport::stateWith;

juce::AudioBuffer<float> noise (int channels, int n, float amplitude = 0.5f) { return TestSignals::uniformNoiseBuffer (channels, n, amplitude); }

/** Largest difference between out and input delayed by the latency, from sample `from` on. */
float nullResidue (const juce::AudioBuffer<float>& out, const juce::AudioBuffer<float>& in, int from = 0)
{
    return TestSignals::nullResidue (out, in, latency, from);
}
}

TEST (SaturationProcessor, DeclaresItsNameBusesLatencyTailAndProgram)
{
    Rig rig;
    auto& p = *rig.processor;

    EXPECT_EQ (p.getName(), "Saturation");
    EXPECT_EQ (p.getLatencySamples(), latency);
    EXPECT_EQ (p.getTailLengthSeconds(), 0.5);
    EXPECT_EQ (p.getNumPrograms(), 1);
    EXPECT_EQ (p.getProgramName (0), "Default");
    EXPECT_EQ (p.getBus (true, 0)->getName(), "Main");
    EXPECT_EQ (p.getBus (false, 0)->getName(), "Main");
    // Compared as pointers: the host has to be handed the very object held in the parameter state,
    // not another one with an equal value.
    EXPECT_EQ (p.getBypassParameter(), p.core.parameters.getParameter ("bypass"));
    EXPECT_EQ (p.core.editorWidth.load(), 1600);
    EXPECT_EQ (p.core.editorHeight.load(), 1000);
    // -1 lies below the first preset index, 0, and is also what a state without a preset attribute
    // loads as.
    EXPECT_EQ (p.core.extra ("preset").load(), -1);
}

TEST (SaturationProcessor, HasItsNineParametersInHostOrder)
{
    Rig rig;
    // The row order is part of the check: row i is compared with host parameter i and with
    // snapshot[i], so a row can't be moved without moving the parameter. A null text marks a
    // switch whose display text isn't checked.
    const struct { const char* id; const char* name; float defaultValue; const char* text; } cases[] = {
        { "style", "Style", 0.0f, "Tape" },
        { "driveDb", "Drive (dB)", 0.0f, "0.0" },
        { "tone", "Tone (%)", 50.0f, "50.0" },
        { "focus", "Focus", 0.0f, "Flat" },
        { "mix", "Mix (%)", 100.0f, "100.0" },
        { "outputDb", "Output (dB)", 0.0f, "0.0" },
        { "compensation", "Drive Compensation", 1.0f, nullptr },
        { "delta", "Delta", 0.0f, nullptr },
        { "bypass", "Bypass", 0.0f, nullptr },
    };

    const auto& all = rig.processor->getParameters();
    // Asserted, so that an added or removed parameter stops the test here instead of showing up as
    // a run of mismatches in shifted rows.
    ASSERT_EQ (all.size(), 9);
    const auto snapshot = rig.processor->core.snapshot();

    for (size_t i = 0; i < std::size (cases); ++i)
    {
        auto* p = dynamic_cast<juce::RangedAudioParameter*> (all[(int) i]);
        ASSERT_NE (p, nullptr);
        EXPECT_EQ (p->getParameterID(), cases[i].id);
        EXPECT_EQ (p->getName (64), cases[i].name);
        EXPECT_EQ (p->getVersionHint(), 1);
        EXPECT_EQ (snapshot[i], cases[i].defaultValue) << cases[i].id;
        if (cases[i].text != nullptr)
        {
            EXPECT_EQ (p->getCurrentValueAsText(), cases[i].text);
        }
    }

    auto* style = dynamic_cast<juce::AudioParameterChoice*> (rig.processor->core.parameters.getParameter ("style"));
    // A choice parameter's value is its index in this list, so 2 means Transformer. Reordering the
    // names would change what a stored 2 selects.
    EXPECT_EQ (style->choices, juce::StringArray ({ "Tape", "Tube", "Transformer", "Transistor" }));
    auto* focus = dynamic_cast<juce::AudioParameterChoice*> (rig.processor->core.parameters.getParameter ("focus"));
    EXPECT_EQ (focus->choices, juce::StringArray ({ "Flat", "Low", "High" }));
}

TEST (SaturationProcessor, LatencyIs61AtEveryRateAndBadRatesAreGuarded)
{
    Rig rig;

    // NaN has to stay last: the two checks after the loop read what the final prepare left behind,
    // which is the 48000 Hz fallback for an unusable rate.
    for (auto rate : { 44100.0, 96000.0, 8000.0, 384000.0, 0.0, std::numeric_limits<double>::quiet_NaN() })
    {
        rig.processor->prepareToPlay (rate, 512);
        EXPECT_EQ (rig.processor->getLatencySamples(), latency) << rate;
        EXPECT_TRUE (std::isfinite (rig.processor->core.analysisBus.sampleRate.load()));
    }

    EXPECT_EQ (rig.processor->core.sampleRate(), 48000.0);
    EXPECT_EQ (rig.processor->core.analysisBus.sampleRate.load(), 48000.0f);
}

TEST (SaturationProcessor, DefaultSettingsAreAnExactNullAgainstTheDelayedInput)
{
    // The default mix is 100 %, so this is the fully wet setting, and at 0 dB of drive it still
    // has to match the delayed input with no tolerance at all.
    Rig rig;
    const auto input = noise (2, 5000);
    EXPECT_EQ (nullResidue (rig.run (input, false, 300), input), 0.0f);
}

TEST (SaturationProcessor, BypassReachesTheDelayedInputExactlyAfterItsRamp)
{
    // Two routes lead to bypass. With host true the parameter stays off and the rig is told to run
    // bypassed; with host false the run is a normal one and the parameter asks for the bypass.
    for (const bool host : { false, true })
    {
        Rig rig;
        rig.set ("driveDb", 18.0f);
        rig.set ("style", 3.0f);
        rig.processor->reset();
        rig.run (noise (2, 2048));

        if (! host)
            rig.set ("bypass", 1.0f);

        // The comparison starts at sample 240, which is 5 ms at 48 kHz. That is past the ramp as
        // well as past the 61 samples left over from the previous run.
        const auto input = noise (2, 4096);
        const auto out = rig.run (input, host);
        // The dry ring carries the previous run's tail for the first 61 samples.
        EXPECT_EQ (nullResidue (out, input, 240), 0.0f) << host;
    }
}

TEST (SaturationProcessor, APresetWritesEightParametersOneGestureEachAndLeavesBypass)
{
    Rig rig;
    // Three values that differ from the expected result or from the default: the preset has to
    // bring delta back to 0 and mix back to 100, while bypass has to stay at 1.
    rig.set ("bypass", 1.0f);
    rig.set ("delta", 1.0f);
    rig.set ("mix", 30.0f);

    GestureLog log;
    rig.processor->addListener (&log);
    rig.processor->core.applyPreset (2);
    // The log is a local that dies before the rig does, so it has to be unregistered or the
    // processor would keep a dangling listener.
    rig.processor->removeListener (&log);

    // The exact list proves three things at once: one gesture per parameter, ascending order, and
    // no gesture for bypass, whose index is 8.
    EXPECT_EQ (log.begun, juce::Array<int> ({ 0, 1, 2, 3, 4, 5, 6, 7 }));
    EXPECT_EQ (log.ended, log.begun);
    EXPECT_FALSE (log.changed.contains (bypassIndex));

    const auto s = rig.processor->core.snapshot();
    const std::array<float, 9> expected { (float) tube, 8.0f, 50.0f, 0.0f, 100.0f, 0.0f, 1.0f, 0.0f, 1.0f };
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ (s[i], expected[i]) << parameterTable[i].id;
}

TEST (SaturationProcessor, EveryPresetSetsItsStyleAndDrive)
{
    Rig rig;
    const struct { int index; int style; float drive; } cases[] = {
        { 0, tape, 0.0f }, { 1, tape, 6.0f }, { 2, tube, 8.0f }, { 3, transformer, 6.0f }, { 4, transistor, 12.0f },
    };

    for (const auto& c : cases)
    {
        // 27 dB occurs in no row, so a preset that forgot to write the drive would be caught,
        // including preset 0, whose drive equals the default.
        rig.set ("driveDb", 27.0f);
        rig.processor->core.applyPreset (c.index);
        const auto s = rig.processor->core.snapshot();
        EXPECT_EQ (s[styleIndex], (float) c.style) << c.index;
        EXPECT_EQ (s[driveDbIndex], c.drive) << c.index;
    }

    // An index outside the list writes nothing.
    for (const auto index : { -3, 9 })
    {
        rig.set ("driveDb", 27.0f);
        EXPECT_FALSE (rig.processor->core.applyPreset (index));
        EXPECT_EQ (rig.processor->core.snapshot()[driveDbIndex], 27.0f) << index;
    }
}

TEST (SaturationProcessor, StateRoundTripsWithSizeAndPreset)
{
    Rig rig;
    rig.set ("driveDb", 12.5f);
    rig.set ("focus", 2.0f);
    // Both sizes lie inside the accepted range of 1000 to 2400 by 720 to 1500, so they have to
    // come back unchanged rather than clamped.
    rig.processor->core.editorWidth = 1234;
    rig.processor->core.editorHeight = 876;
    rig.processor->core.extra ("preset") = 3;

    juce::MemoryBlock state;
    rig.processor->getStateInformation (state);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "VelmoraState");
    EXPECT_EQ (xml->getIntAttribute ("schema"), 1);

    // A second rig starts at the defaults, so the values found in it can have come only from the
    // loaded state.
    Rig other;
    other.processor->setStateInformation (state.getData(), (int) state.getSize());
    const auto s = other.processor->core.snapshot();
    EXPECT_EQ (s[driveDbIndex], 12.5f);
    EXPECT_EQ (s[focusIndex], 2.0f);
    EXPECT_EQ (other.processor->core.editorWidth.load(), 1234);
    EXPECT_EQ (other.processor->core.editorHeight.load(), 876);
    EXPECT_EQ (other.processor->core.extra ("preset").load(), 3);
}

TEST (SaturationProcessor, StateValuesAreClampedAndMissingOnesTakeDefaults)
{
    // Widths are held to 1000..2400, heights to 720..1500 and the preset to -1..7. In the first
    // row 500 becomes 1000, 5000 becomes 1500 and 9 becomes 7. An absent attribute gives 1600,
    // 1000 or -1, and the fraction in 1100.7 is dropped, not rounded up.
    const struct { const char* attributes; int width, height, preset; } cases[] = {
        { R"(preset="9" editorWidth="500" editorHeight="5000")", 1000, 1500, 7 },
        { R"(preset="-4" editorWidth="3000" editorHeight="100")", 2400, 720, -1 },
        { R"(schema="1")", 1600, 1000, -1 },
        { R"(preset="2" editorWidth="1100.7")", 1100, 1000, 2 },
    };

    // Every record names one of the module's parameters; one that names none is another module's.

    for (const auto& c : cases)
    {
        Rig rig;
        const auto state = stateWith (juce::String ("<VelmoraState ") + c.attributes + R"(><PARAM id="tone" value="40"/></VelmoraState>)");
        rig.processor->setStateInformation (state.getData(), (int) state.getSize());
        EXPECT_EQ (rig.processor->core.editorWidth.load(), c.width) << c.attributes;
        EXPECT_EQ (rig.processor->core.editorHeight.load(), c.height) << c.attributes;
        EXPECT_EQ (rig.processor->core.extra ("preset").load(), c.preset) << c.attributes;
    }
}

TEST (SaturationProcessor, ForeignOrCorruptStateChangesNothing)
{
    Rig rig;
    rig.set ("driveDb", 5.0f);
    rig.processor->core.extra ("preset") = 1;

    // 18 is the length of the text without its terminating zero.
    const juce::MemoryBlock corrupt ("not a state at all", 18);
    // The preset and width in these two records are both in range and differ from the rig's, so a
    // load that stopped halfway would still show in the checks below.
    const auto wrongTag = stateWith (R"(<OtherState preset="3" editorWidth="1200"/>)");
    const auto wrongSchema = stateWith (R"(<VelmoraState schema="2" preset="3" editorWidth="1200"/>)");

    for (const auto* block : { &corrupt, &wrongTag, &wrongSchema })
    {
        rig.processor->setStateInformation (block->getData(), (int) block->getSize());
        EXPECT_EQ (rig.processor->core.snapshot()[driveDbIndex], 5.0f);
        EXPECT_EQ (rig.processor->core.extra ("preset").load(), 1);
        EXPECT_EQ (rig.processor->core.editorWidth.load(), 1600);
    }

    rig.processor->setStateInformation (nullptr, 0);
    EXPECT_EQ (rig.processor->core.extra ("preset").load(), 1);
}

TEST (SaturationProcessor, ALoadedStateResetsTheEngineOnTheNextBlockAndBumpsTheGeneration)
{
    Rig rig;
    const auto before = rig.processor->core.analysisBus.generation.load();
    // Leaves noise in the dry delay. Without a reset its last 61 samples would come out at the
    // start of the next run.
    rig.run (noise (2, 512));

    juce::MemoryBlock state;
    rig.processor->getStateInformation (state);
    rig.processor->setStateInformation (state.getData(), (int) state.getSize());
    // Loading alone must not move the generation: the reset is left to the next processed block,
    // and the count goes up there.
    EXPECT_EQ (rig.processor->core.analysisBus.generation.load(), before);

    // After the reset the dry delay is empty again: the first 61 samples are silent.
    const auto input = noise (2, 256);
    const auto out = rig.run (input);
    EXPECT_EQ (rig.processor->core.analysisBus.generation.load(), before + 1);
    EXPECT_EQ (out.getMagnitude (0, latency), 0.0f);
    EXPECT_EQ (nullResidue (out, input), 0.0f);
}

TEST (SaturationProcessor, MonoLayoutProcessesOneChannel)
{
    Rig rig;
    auto& p = *rig.processor;
    // The layout is changed before the prepare that follows, so that the engine is prepared for
    // one channel.
    ASSERT_TRUE (p.setBusesLayout ({ { juce::AudioChannelSet::mono() }, { juce::AudioChannelSet::mono() } }));
    EXPECT_FALSE (p.checkBusesLayoutSupported ({ { juce::AudioChannelSet::mono() }, { juce::AudioChannelSet::stereo() } }));
    p.prepareToPlay (48000.0, blockSize);
    // Set before the run, as an open editor does, so that the run leaves 1024 mono samples to
    // drain at the end.
    p.core.analysisBus.editorOpen = 1;

    const auto input = noise (1, 1024);
    const auto out = rig.run (input);

    EXPECT_EQ (nullResidue (out, input), 0.0f);
    EXPECT_EQ (p.core.analysisBus.channels.load(), 1);
    TestSupport::expectMonoPeaks (p.core.analysisBus);
    EXPECT_EQ (TestSupport::drainMonoRecords (p.core.analysisBus), 1024);
}

TEST (SaturationProcessor, NonFiniteInputAndParametersGiveFiniteOutputThenSilence)
{
    Rig rig;
    rig.set ("driveDb", 30.0f);
    rig.set ("compensation", 0.0f);
    // Stored straight into the raw atomics, because the usual setter works through a normalised
    // value and its range. This way the processor itself meets the NaN and the infinity.
    rig.processor->core.parameters.getRawParameterValue ("tone")->store (std::numeric_limits<float>::quiet_NaN());
    rig.processor->core.parameters.getRawParameterValue ("outputDb")->store (std::numeric_limits<float>::infinity());

    auto input = noise (2, 2048, 4.0f);
    TestSignals::sprinkleNonFinite (input);

    const auto out = rig.run (input, false, 97);
    ASSERT_TRUE (TestSignals::allFinite (out));

    // Three seconds of silence give filters and delays time to empty. Only the last 512 samples
    // are measured; a NaN caught in any feedback state would still be there.
    juce::AudioBuffer<float> silence (2, 48000 * 3);
    silence.clear();
    const auto tail = rig.run (silence);
    EXPECT_LT (tail.getMagnitude (0, 48000 * 3 - 512, 512), 1e-6f);
}

TEST (SaturationProcessor, PrepareBumpsTheGenerationAndClearsThePeaks)
{
    Rig rig;
    const auto before = rig.processor->core.analysisBus.generation.load();
    rig.run (noise (2, 512));
    // A precondition: if the run had left no peak, the check that preparing clears the peaks would
    // prove nothing.
    ASSERT_GT (rig.processor->core.analysisBus.peaks[0].load(), 0.0f);

    rig.processor->prepareToPlay (44100.0, 128);
    EXPECT_EQ (rig.processor->core.analysisBus.generation.load(), before + 1);
    TestSupport::expectClearedAt (rig.processor->core.analysisBus, 44100.0f);
}

TEST (SaturationProcessor, RunningOutOfMemoryWhilePreparingLeavesAPassThroughInsteadOfThrowing)
{
    Rig rig;
    auto& p = *rig.processor;
    // With 20 dB of drive a working engine would change the samples, so an identical output shows
    // that the engine was left out.
    rig.set ("driveDb", 20.0f);

    auto threw = false;
    {
        // The inner braces limit the failing allocations to this one prepare call. The
        // expectations, the run and the second prepare below all come after the object is
        // destroyed.
        const TestSupport::FailingAllocations failing;
        try { p.prepareToPlay (96000.0, 512); } catch (...) { threw = true; }
    }

    EXPECT_FALSE (threw);
    EXPECT_FALSE (p.getEngine().isPrepared());
    // A pass-through adds no delay, so it has to report 0, and sample i of the output is compared
    // with sample i of the input.
    EXPECT_EQ (p.getLatencySamples(), 0);

    const auto input = noise (2, 512);
    const auto out = rig.run (input);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 512; ++i)
            ASSERT_EQ (out.getSample (c, i), input.getSample (c, i));

    // The failure must not stick: preparing again with memory available restores the engine and
    // its latency.
    p.prepareToPlay (96000.0, 512);
    EXPECT_TRUE (p.getEngine().isPrepared());
    EXPECT_EQ (p.getLatencySamples(), latency);
}
