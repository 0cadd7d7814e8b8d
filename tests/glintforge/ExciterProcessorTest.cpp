/*
 * Runs a prepared audio processor the way a host would: it sets parameters, pushes noise through
 * in blocks and compares the output with the input. Most audio checks rest on one idea: with
 * nothing added, the output must equal the input moved 61 samples later, bit for bit, so a residue
 * of exactly 0 is expected. The remaining tests cover bus layouts, the parameter list, presets,
 * saved state, gestures and a failed preparation. Parameter index 0 is bypass throughout, and
 * tests that change the bus layout prepare the processor again before running audio.
 */
#include "effects/saturation/glintforge/Processor.h"

#include "FailingAllocations.h"
#include "GestureLog.h"
#include "ProcessorRig.h"
#include "Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Glintforge;

namespace
{
constexpr int blockSize = 256;
// The delay is a fixed number of samples, so one constant serves at every sample rate tested here.
constexpr int latency = 61;

using Rig = TestSupport::PreparedRig<ExciterProcessor, blockSize>; ///< a Glintforge processor prepared at 48 kHz
using GestureLog = TestSupport::BasicGestureLog<juce::Array<int>>;
using TestSupport::stateWith;
using TestSignals::busesLayout;

// The same arguments must give the same samples. The bypass test builds its noise twice, once to
// run and once to compare with, and expects an exact null between the two.
juce::AudioBuffer<float> noise (int channels, int n, float amplitude = 0.5f) { return TestSignals::uniformNoiseBuffer (channels, n, amplitude); }

/** Largest difference between out and input delayed by the latency, from sample `from` on. */
float nullResidue (const juce::AudioBuffer<float>& out, const juce::AudioBuffer<float>& in, int from = 0)
{
    return TestSignals::nullResidue (out, in, latency, from);
}
}

TEST (ExciterProcessor, DeclaresItsNameLatencyTailAndBypass)
{
    Rig rig;
    auto& p = *rig.processor;
    EXPECT_EQ (p.getName(), "Glintforge");
    EXPECT_EQ (p.getLatencySamples(), latency);
    EXPECT_EQ (p.getTailLengthSeconds(), 1.0);
    // Compares pointers: the host must be handed the very parameter held in the tree, so that host
    // bypass and saved state act on one value.
    EXPECT_EQ (p.getBypassParameter(), p.core.parameters.getParameter ("bypass"));
    EXPECT_EQ (p.getBus (true, 0)->getName(), "Main");
    EXPECT_EQ (p.getBus (false, 0)->getName(), "Main");

    // The count stays at 61 while its duration changes: about 1.38 ms at 44.1 kHz but 0.64 ms at
    // 96 kHz.
    for (const auto r : { 44100.0, 96000.0, 22050.0 })
    {
        p.prepareToPlay (r, 64);
        EXPECT_EQ (p.getLatencySamples(), latency) << r;
    }
}

TEST (ExciterProcessor, AcceptsOneBusEachWayDisabledMonoOrStereoAndEqualWhenBothAreOn)
{
    Rig rig (false);
    auto& p = *rig.processor;
    const auto mono = juce::AudioChannelSet::mono(), stereo = juce::AudioChannelSet::stereo(), off = juce::AudioChannelSet::disabled();

    // One side may be off while the other is mono or stereo. When both are on, their channel
    // counts must agree, and more than two channels are refused even if they match.
    const struct { juce::AudioChannelSet in, out; bool accepted; } cases[] = {
        { stereo, stereo, true }, { mono, mono, true }, { off, stereo, true }, { stereo, off, true }, { off, mono, true },
        { mono, stereo, false }, { stereo, mono, false },
        { juce::AudioChannelSet::create5point1(), juce::AudioChannelSet::create5point1(), false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (p.checkBusesLayoutSupported (busesLayout (c.in, c.out)), c.accepted) << c.in.getDescription() << " / " << c.out.getDescription();

    // Both inputs are stereo, which is fine alone, so the refusal can only come from the number of
    // buses.
    auto twoInputs = busesLayout (stereo, stereo);
    twoInputs.inputBuses.add (stereo);
    EXPECT_FALSE (p.checkBusesLayoutSupported (twoInputs));
}

TEST (ExciterProcessor, HasItsNineteenParametersWithTheirSkewsAndTexts)
{
    Rig rig;
    const auto& parameters = rig.processor->getParameters();
    // Has to stop the test on failure, because the loop below indexes 19 entries without looking
    // at the size.
    ASSERT_EQ (parameters.size(), 19);

    // Order is checked along with content, since entry i is compared with parameter i. The preset
    // test depends on it when it looks for bypass at index 0.
    const char* ids[] = { "bypass", "mix", "output",
                          "bottom.enable", "bottom.low", "bottom.high", "bottom.amount", "bottom.drive", "bottom.style", "bottom.tone", "bottom.audition",
                          "air.enable", "air.low", "air.high", "air.amount", "air.drive", "air.style", "air.tone", "air.audition" };
    const char* names[] = { "Global bypass", "Mix (%)", "Output (dB)",
                            "Bottom enable", "Bottom Source Low (Hz)", "Bottom Source High (Hz)", "Bottom Amount (%)", "Bottom Drive (dB)",
                            "Bottom Style", "Bottom Tone (%)", "Bottom Audition Added",
                            "Air enable", "Air Source Low (Hz)", "Air Source High (Hz)", "Air Amount (%)", "Air Drive (dB)",
                            "Air Style", "Air Tone (%)", "Air Audition Added" };
    // Same order as the ids, in real units; switches and styles are given as their index.
    const float defaults[] = { 0, 100, 0, 1, 40, 180, 0, 6, 0, 45, 0, 1, 4000, 12000, 0, 6, 0, 65, 0 };

    for (int i = 0; i < 19; ++i)
    {
        auto* p = dynamic_cast<juce::RangedAudioParameter*> (parameters[i]);
        EXPECT_EQ (p->getParameterID(), ids[i]);
        EXPECT_EQ (p->getName (100), names[i]);
        // A JUCE parameter holds its default as a 0 to 1 proportion, so it is converted back
        // before comparing with real units.
        EXPECT_NEAR (p->convertFrom0to1 (p->getDefaultValue()), defaults[i], 1e-3f) << ids[i];
    }

    auto& tree = rig.processor->core.parameters;
    // JUCE raises the fraction of the range to the power of the skew, so half travel sits at
    // 0.5^(1/skew) of the range. That is about 0.138 for bottom.low, which gives low values more
    // travel, and about 0.667 for output, which favours the upper part. A skew of 1 is linear.
    EXPECT_NEAR (tree.getParameter ("bottom.low")->getNormalisableRange().skew, 0.3499f, 1e-4f);
    EXPECT_NEAR (tree.getParameter ("air.high")->getNormalisableRange().skew, 0.5664f, 1e-4f);
    EXPECT_NEAR (tree.getParameter ("output")->getNormalisableRange().skew, 1.7095f, 1e-4f);
    EXPECT_EQ (tree.getParameter ("mix")->getNormalisableRange().skew, 1.0f);
    // Ties the skew to a value that can be read off: 6000 Hz sits at the middle of the control.
    EXPECT_NEAR (tree.getParameter ("air.low")->convertTo0to1 (6000.0f), 0.5f, 1e-5f);

    EXPECT_EQ (tree.getParameter ("bottom.low")->getCurrentValueAsText(), "40.0");
    EXPECT_EQ (tree.getParameter ("air.high")->getCurrentValueAsText(), "12000.0");
    EXPECT_EQ (tree.getParameter ("bottom.style")->getCurrentValueAsText(), "Warm");
    EXPECT_EQ (tree.getParameter ("air.style")->getText (1.0f, 100), "Edge");

    // Typed texts: a k multiplies by 1000, then the range clamps.
    const struct { const char* id; const char* text; float value; } typed[] = {
        { "air.low", "2k", 2000.0f }, { "air.high", "4.5k", 4500.0f }, { "air.low", "12 kHz", 12000.0f },
        { "bottom.low", "2k", 600.0f }, { "mix", "1k", 100.0f }, { "output", "-3.5", -3.5f },
    };

    for (const auto& t : typed)
    {
        auto* p = tree.getParameter (t.id);
        // The text is parsed to a proportion and then read back in real units, so the range limit
        // shows: "2k" becomes 2000, which bottom.low holds at 600, and "1k" becomes 1000, which
        // mix holds at 100.
        EXPECT_NEAR (p->convertFrom0to1 (p->getValueForText (t.text)), t.value, 0.01f) << t.id << " " << t.text;
    }
}

TEST (ExciterProcessor, APresetWritesEighteenParametersOneGestureEachAndIsRemembered)
{
    Rig rig;
    // Both are moved off their defaults first, so the test can tell bypass being left alone from
    // mix being written back to 100.
    rig.set ("bypass", 1.0f);
    rig.set ("mix", 40.0f);

    GestureLog log;
    // Attached after the two writes above, so the log holds the preset's gestures and nothing
    // else.
    rig.processor->addListener (&log);
    rig.processor->applyPreset (3);
    rig.processor->removeListener (&log);

    // 19 parameters less bypass.
    EXPECT_EQ (log.begun.size(), 18);
    // Comparing the lists rather than their sizes shows that the gestures closed belong to the
    // same parameters, in the same order, as those opened.
    EXPECT_EQ (log.ended, log.begun);
    EXPECT_FALSE (log.begun.contains (0));
    EXPECT_EQ (rig.processor->preset().load(), 3);
    EXPECT_EQ (rig.get ("bypass"), 1.0f);
    EXPECT_EQ (rig.get ("mix"), 100.0f);
    EXPECT_FLOAT_EQ (rig.get ("bottom.amount"), 25.0f);
    EXPECT_EQ (rig.get ("bottom.style"), 1.0f);
    EXPECT_FLOAT_EQ (rig.get ("bottom.tone"), 60.0f);
    EXPECT_FALSE (rig.processor->isPresetModified());

    // Within 0.01 of the preset is unmodified; bypass is never compared.
    rig.set ("bottom.tone", 60.005f);
    EXPECT_FALSE (rig.processor->isPresetModified());
    rig.set ("bypass", 0.0f);
    EXPECT_FALSE (rig.processor->isPresetModified());
    rig.set ("bottom.tone", 60.02f);
    EXPECT_TRUE (rig.processor->isPresetModified());

    // Preset numbers are limited to 0 to 4, so 9 selects the last and -2 the first, and the
    // limited number is what is remembered.
    rig.processor->applyPreset (9);
    EXPECT_EQ (rig.processor->preset().load(), 4);
    rig.processor->applyPreset (-2);
    EXPECT_EQ (rig.processor->preset().load(), 0);
}

TEST (ExciterProcessor, PresetValuesStartFromTheBaseSet)
{
    const auto presence = ExciterProcessor::presetValues (4);
    EXPECT_EQ (presence.sections[bottom].amount, 10.0f);
    EXPECT_EQ (presence.sections[bottom].tone, 50.0f);
    EXPECT_EQ (presence.sections[air].amount, 15.0f);
    EXPECT_EQ (presence.sections[air].style, 1.0f);
    EXPECT_EQ (presence.sections[air].tone, 70.0f);
    // This and the mix below equal the parameter defaults: a preset states its differences and
    // takes the rest from the base set.
    EXPECT_EQ (presence.sections[air].low, 4000.0f);
    EXPECT_EQ (presence.mix, 100.0f);
    EXPECT_FALSE (presence.bypass);

    const auto softAir = ExciterProcessor::presetValues (2);
    EXPECT_EQ (softAir.sections[air].amount, 20.0f);
    EXPECT_EQ (softAir.sections[air].tone, 55.0f);
    EXPECT_EQ (softAir.sections[bottom].amount, 0.0f);

    // 17 is limited to 4, so this reads the same air style as the preset checked at the top.
    EXPECT_EQ (ExciterProcessor::presetValues (17).sections[air].style, 1.0f);
    EXPECT_EQ (presetNames(), juce::StringArray ({ "Neutral", "Air & Weight", "Soft Air", "Small Speaker Bass", "Presence" }));
}

TEST (ExciterProcessor, StateKeepsSizePresetAndParametersAndDropsDiagnosticLayouts)
{
    Rig rig;
    // The edit after the preset makes the two disagree. Loading must restore air.tone at 80 and
    // still report preset 1, so the preset number must not cause the preset to be applied over the
    // loaded values.
    rig.processor->applyPreset (1);
    rig.set ("air.tone", 80.0f);
    rig.processor->core.editorWidth = 1234;
    rig.processor->core.editorHeight = 876;

    // A record from an older build carries "diagnosticLayouts": it loads, but is not saved again.
    juce::MemoryBlock state;
    rig.processor->getStateInformation (state);
    auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "VelmoraGlintforgeState");
    EXPECT_EQ (xml->getIntAttribute ("schema"), 1);
    EXPECT_EQ (xml->getIntAttribute ("preset"), 1);
    EXPECT_EQ (xml->getIntAttribute ("editorWidth"), 1234);
    xml->setAttribute ("diagnosticLayouts", 3);
    juce::MemoryBlock withDiagnostics;
    juce::AudioProcessor::copyXmlToBinary (*xml, withDiagnostics);

    // A fresh processor, so each value found below must have come from the record and not from
    // earlier calls.
    Rig other;
    other.processor->setStateInformation (withDiagnostics.getData(), (int) withDiagnostics.getSize());
    EXPECT_FLOAT_EQ (other.get ("air.tone"), 80.0f);
    EXPECT_FLOAT_EQ (other.get ("bottom.amount"), 15.0f);
    EXPECT_EQ (other.processor->preset().load(), 1);
    EXPECT_EQ (other.processor->core.editorWidth.load(), 1234);
    EXPECT_EQ (other.processor->core.editorHeight.load(), 876);

    juce::MemoryBlock saved;
    other.processor->getStateInformation (saved);
    const auto again = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
    EXPECT_FALSE (again->hasAttribute ("diagnosticLayouts"));
}

TEST (ExciterProcessor, LoadedValuesAreClampedAndAMissingParameterLoadsAtItsDefault)
{
    Rig rig;
    rig.set ("bottom.tone", 80.0f);
    rig.set ("air.amount", 33.0f);

    // This record has no schema attribute and is still accepted. Its preset 7 is limited to 4, and
    // its 500 by 500 editor is raised to the minimum of 1000 by 760.
    const auto state = stateWith (R"(<VelmoraGlintforgeState preset="7" editorWidth="500" editorHeight="500">)"
                                  R"(<PARAM id="air.amount" value="12"/></VelmoraGlintforgeState>)");
    rig.processor->setStateInformation (state.getData(), (int) state.getSize());
    // Back to the default of 45 and not left at 80: loading replaces the whole parameter set, so
    // nothing from the previous session leaks into it.
    EXPECT_EQ (rig.get ("bottom.tone"), 45.0f);
    EXPECT_EQ (rig.get ("air.amount"), 12.0f);
    EXPECT_EQ (rig.processor->preset().load(), 4);
    EXPECT_EQ (rig.processor->core.editorWidth.load(), 1000);
    EXPECT_EQ (rig.processor->core.editorHeight.load(), 760);

    // With the attributes absent, the preset returns to 0 and the width to 1600, instead of
    // keeping the 4 and 1000 of the load before.
    const auto missing = stateWith (R"(<VelmoraGlintforgeState><PARAM id="mix" value="50"/></VelmoraGlintforgeState>)");
    rig.processor->setStateInformation (missing.getData(), (int) missing.getSize());
    EXPECT_EQ (rig.processor->preset().load(), 0);
    EXPECT_EQ (rig.processor->core.editorWidth.load(), 1600);

    // A marker value: two of the blocks below carry mix 50 and preset 2, so seeing 20 and 0
    // afterwards shows that a refused record changes neither.
    rig.set ("mix", 20.0f);
    const juce::MemoryBlock corrupt ("not a state", 11);
    const auto wrongTag = stateWith (R"(<VelmoraState preset="2"><PARAM id="mix" value="50"/></VelmoraState>)");
    // Only the schema number sets this apart from a loadable record; a schema of 1 or none at all
    // is accepted.
    const auto wrongSchema = stateWith (R"(<VelmoraGlintforgeState schema="2" preset="2"><PARAM id="mix" value="50"/></VelmoraGlintforgeState>)");

    for (const auto* block : { &corrupt, &wrongTag, &wrongSchema })
    {
        rig.processor->setStateInformation (block->getData(), (int) block->getSize());
        EXPECT_EQ (rig.get ("mix"), 20.0f);
        EXPECT_EQ (rig.processor->preset().load(), 0);
    }
}

TEST (ExciterProcessor, NonFiniteParametersReadAsTheirDefaults)
{
    Rig rig;
    // Moved off its default first, so the 6 expected below must be the default and not the last
    // good value.
    rig.set ("bottom.drive", 20.0f);
    // Stores into the raw atomic directly, going round the parameter's own range handling, to put
    // a value there that a normal write would not.
    rig.processor->core.parameters.getRawParameterValue ("bottom.drive")->store (std::numeric_limits<float>::quiet_NaN());
    rig.processor->core.parameters.getRawParameterValue ("mix")->store (std::numeric_limits<float>::infinity());
    rig.processor->core.parameters.getRawParameterValue ("bypass")->store (std::numeric_limits<float>::quiet_NaN());

    const auto s = rig.processor->snapshotParameters();
    EXPECT_EQ (s.sections[bottom].drive, 6.0f);
    EXPECT_EQ (s.mix, 100.0f);
    EXPECT_FALSE (s.bypass);

    // The bad values are still in place during this run, and the noise is well above full scale,
    // so the output stays finite only if the audio path also reads the replacements.
    const auto out = rig.run (noise (2, 2048, 4.0f));
    for (int i = 0; i < 2048; ++i)
        ASSERT_TRUE (std::isfinite (out.getSample (0, i)));
}

TEST (ExciterProcessor, NeutralSettingsAndBypassAreTheDelayedInput)
{
    Rig rig;
    const auto input = noise (2, 4096, 0.8f);
    EXPECT_EQ (nullResidue (rig.run (input), input), 0.0f);

    // Audible, then bypassed by the host: exact once the fade has snapped.
    rig.set ("bottom.amount", 80.0f);
    rig.set ("air.amount", 80.0f);
    // Shows that the added sound is really there; otherwise the exact null under bypass would
    // prove nothing.
    EXPECT_GT (nullResidue (rig.run (input), input, 2048), 1e-4f);
    // Bypass comes from the run's second argument here, while the bypass parameter stays off. The
    // first 4096 samples are left out of the comparison to give the fade time to end.
    const auto bypassed = rig.run (noise (2, 8192, 0.8f), true);
    EXPECT_EQ (nullResidue (bypassed, noise (2, 8192, 0.8f), 4096), 0.0f);
}

TEST (ExciterProcessor, ADisabledInputOrOutputGivesSilenceAndMonoProcessesOneChannel)
{
    Rig rig;
    auto& p = *rig.processor;
    // The layout is changed before preparing, so that the preparation sees the new channel counts.
    ASSERT_TRUE (p.setBusesLayout (busesLayout (juce::AudioChannelSet::disabled(), juce::AudioChannelSet::stereo())));
    p.prepareToPlay (48000.0, blockSize);
    // The buffer arrives full of noise although the input bus is off, so silence means that the
    // processor cleared it and did not let it through.
    const auto silent = rig.run (noise (2, 512));
    EXPECT_EQ (silent.getMagnitude (0, 512), 0.0f);

    ASSERT_TRUE (p.setBusesLayout (busesLayout (juce::AudioChannelSet::mono(), juce::AudioChannelSet::mono())));
    p.prepareToPlay (48000.0, blockSize);
    // Frames for the display are published while this flag is set, so it must be on before the
    // run.
    p.bus().editorOpen = true;
    const auto input = noise (1, 1024);
    EXPECT_EQ (nullResidue (rig.run (input), input), 0.0f);

    int frames = 0;
    // A mono signal fills both sides of a frame. One frame per sample gives 1024, and all four
    // blocks wait in the bus until this drain.
    p.bus().frames.drain ([&] (const auto& f) { EXPECT_EQ (f[inputLeft], f[inputRight]); ++frames; });
    EXPECT_EQ (frames, 1024);
}

TEST (ExciterProcessor, AHostResetClearsTheEngineOnTheNextBlock)
{
    Rig rig;
    // Fills the delay with sound, so that there is something for the reset to clear.
    rig.run (noise (2, 1024));
    rig.processor->reset();

    const auto input = noise (2, 256);
    const auto out = rig.run (input);
    // Without the clear, these 61 samples would be the end of the earlier noise.
    EXPECT_EQ (out.getMagnitude (0, latency), 0.0f);
    EXPECT_EQ (nullResidue (out, input), 0.0f);
}

TEST (ExciterProcessor, SetParameterValueWritesRealUnitsWithAnOptionalGesture)
{
    Rig rig;
    GestureLog log;
    rig.processor->addListener (&log);
    rig.processor->setParameterValue ("air.high", 9000.0f, true);
    rig.processor->setParameterValue ("air.low", 2000.0f, false);
    // An unknown id is ignored without opening a gesture. Together with the write that asks for
    // none, this leaves a single gesture in the log.
    rig.processor->setParameterValue ("no.such", 1.0f, true);
    rig.processor->removeListener (&log);

    EXPECT_NEAR (rig.get ("air.high"), 9000.0f, 0.01f);
    EXPECT_NEAR (rig.get ("air.low"), 2000.0f, 0.01f);
    EXPECT_EQ (log.begun.size(), 1);
    EXPECT_EQ (log.ended.size(), 1);
}

TEST (ExciterProcessor, RunningOutOfMemoryWhilePreparingLeavesAPassThroughInsteadOfThrowing)
{
    Rig rig;
    auto& p = *rig.processor;
    // Makes the processed sound differ from the input, so the pass-through below cannot be
    // mistaken for normal running.
    rig.set ("bottom.amount", 80.0f);

    auto threw = false;
    {
        // Allocation fails only inside this scope. The outcome goes into a plain flag and is
        // checked after the brace, where the test framework can allocate again.
        const TestSupport::FailingAllocations failing;
        try { p.prepareToPlay (96000.0, 512); } catch (...) { threw = true; }
    }

    EXPECT_FALSE (threw);
    EXPECT_FALSE (p.core.isPrepared());
    // The pass-through has no delay, so reporting 61 would make the host shift the track for
    // nothing. The comparison below is accordingly made without a shift.
    EXPECT_EQ (p.getLatencySamples(), 0);

    const auto input = noise (2, 512);
    const auto out = rig.run (input);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 512; ++i)
            ASSERT_EQ (out.getSample (c, i), input.getSample (c, i));

    // The failure is not permanent: a later preparation with memory available restores processing
    // and the latency.
    p.prepareToPlay (96000.0, 512);
    EXPECT_TRUE (p.core.isPrepared());
    EXPECT_EQ (p.getLatencySamples(), latency);
}
