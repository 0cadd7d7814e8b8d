/*
 * Checks the tuner processor from the host's side: parameters, audio passed through, pitch
 * published on the analysis bus, and saved state. The audio tests play a repeating tone through a
 * rig that remembers how far it has played, so each output sample can be compared with the input
 * sample that produced it. That comparison uses no delay offset, so it relies on the processor
 * reporting and having zero latency. The state test instead builds records by hand and loads them
 * one after another into a single processor, where each step starts from what the previous one
 * left.
 */
#include "TunerMaterial.h"

#include "effects/metering/levelpath/Processor.h"
#include "effects/metering/notefinder/Processor.h"
#include "ParameterRows.h"
#include "ProcessorRig.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
constexpr int blockSize = 480;

struct Rig : TestSupport::PreparedRig<Notefinder::Processor, blockSize>
{
    std::vector<float> tone = NotefinderTest::note (NotefinderTest::Tone::sine, 110.0, 48000.0, 0.0, 2.0, 0.3);
    // Index in the tone of the next sample to play. It carries over between calls, so consecutive
    // plays join without a jump in phase.
    size_t position = 0;

    /** Blocks of the 110 Hz tone on every channel; returns the last. */
    juce::AudioBuffer<float> play (int blocks, bool hostBypassed = false, int channels = 2)
    {
        // The channel argument is ignored, so every channel gets the same signal. The index n
        // counts from the start of this call, which is why position may only move on after feed
        // returns.
        auto last = feed (blocks * blockSize, [&] (int, int n) { return tone[(position + (size_t) n) % tone.size()]; },
                          { .channels = channels, .hostBypassed = hostBypassed });
        position = (position + (size_t) (blocks * blockSize)) % tone.size();
        return last;
    }

    // Input sample behind a given output sample, counted back from the end of what was played; 1
    // means the last block. After 30 blocks position is 14400, so toneAt (1, 100) reads index
    // 14400 - 480 + 100 = 14020, before wrapping. Adding the tone's size first keeps the unsigned
    // subtraction from going below zero when position has just wrapped.
    float toneAt (int blockFromEnd, int sample) const
    {
        return tone[(position + tone.size() - (size_t) (blockFromEnd * blockSize) + (size_t) sample) % tone.size()];
    }
};
}

TEST (NotefinderProcessor, DeclaresItsParametersAndFrameValues)
{
    Rig rig;
    auto& p = *rig.processor;

    EXPECT_EQ (p.getName(), "Notefinder");
    EXPECT_EQ (p.getBypassParameter(), nullptr);
    EXPECT_EQ (p.getLatencySamples(), 0);
    EXPECT_EQ (p.getTailLengthSeconds(), 0.0);
    EXPECT_EQ (p.core.editorWidth.load(), 1600);
    EXPECT_EQ (p.core.editorHeight.load(), 1000);
    EXPECT_EQ (p.core.extra ("selectedTarget").load(), -1);

    // Each row holds id, name, minimum, maximum, default and the default's text. String values are
    // note numbers with C4 at 60, so E2 is 12 * 3 + 4 = 40. Strings 7 and 8 continue downwards
    // from string 1, to E1 and B0.
    const TestSupport::ParameterRow rows[] {
        { "mode", "Mode", 0, 3, 0, "Chromatic" },
        { "referenceA4", "Reference A4 (Hz)", 400, 480, 440, "440.0" },
        { "range", "Detection range", 0, 2, 0, "Instrument auto" },
        { "sensitivity", "Sensitivity (%)", 0, 100, 65, "65.0" },
        { "smoothing", "Display smoothing", 0, 2, 1, "Medium" },
        { "mute", "Mute", 0, 1, 0, "Off" },
        { "stringCount", "Custom string count", 1, 8, 6, "6" },
        { "string1", "Custom string 1", 12, 95, 40, "E2" },
        { "string2", "Custom string 2", 12, 95, 45, "A2" },
        { "string3", "Custom string 3", 12, 95, 50, "D3" },
        { "string4", "Custom string 4", 12, 95, 55, "G3" },
        { "string5", "Custom string 5", 12, 95, 59, "B3" },
        { "string6", "Custom string 6", 12, 95, 64, "E4" },
        { "string7", "Custom string 7", 12, 95, 28, "E1" },
        { "string8", "Custom string 8", 12, 95, 23, "B0" },
        { "guitarTuning", "Guitar tuning", 0, 1, 0, "Standard" },
        { "bassTuning", "Bass tuning", 0, 1, 0, "4 strings" },
    };

    TestSupport::expectParameters (p, rows);

    EXPECT_NE (dynamic_cast<juce::AudioParameterInt*> (p.core.parameters.getParameter ("string1")), nullptr);
    EXPECT_EQ (dynamic_cast<juce::AudioParameterChoice*> (p.core.parameters.getParameter ("range"))->choices.joinIntoString ("|"),
               "Instrument auto|Full (20-1500 Hz)|Low (20-350 Hz)");

    // The strings' texts both ways, as a host's generic editor uses them.
    juce::RangedAudioParameter& string1 = *p.core.parameters.getParameter ("string1");
    // Note names are read without regard to case and may use flats or sharps; a bare number is
    // taken as a note number and clamped to 12..95, so "100" gives 95 and "3" gives 12.
    for (const auto& [text, note] : { std::pair { "eb2", 39 }, std::pair { "100", 95 }, std::pair { "3", 12 }, std::pair { "F#3", 54 } })
        EXPECT_FLOAT_EQ (string1.convertFrom0to1 (string1.getValueForText (text)), (float) note) << text;
    EXPECT_EQ (string1.getText (string1.convertTo0to1 (61.0f), 8), "C#4");
}

TEST (NotefinderProcessor, HostBypassLetsAMutedSignalThroughAndKeepsTracking)
{
    Rig rig;
    rig.set ("mute", 1.0f);
    rig.processor->reset();
    auto out = rig.play (30);
    EXPECT_EQ (out.getMagnitude (0, 0, blockSize), 0.0f);
    // The pitch is still found while the output is silent, so the analysis must not depend on the
    // muted signal.
    EXPECT_NEAR (rig.processor->core.analysisBus.values[0].load(), 110.0f, 0.2f);

    out = rig.play (1, true);
    // The change from mute to bypass may be a fade, so early in the block the output only has to
    // stay within the input's magnitude. By sample 300, 6.25 ms in at 48 kHz, it must equal the
    // input exactly.
    EXPECT_LT (std::abs (out.getSample (0, 100)), std::abs (rig.toneAt (1, 100)) + 1e-6f);
    EXPECT_EQ (out.getSample (0, 300), rig.toneAt (1, 300));
    EXPECT_EQ (out.getSample (1, 479), rig.toneAt (1, 479));
    EXPECT_NEAR (rig.processor->core.analysisBus.values[0].load(), 110.0f, 0.2f);

    // Prepared again while the host bypasses: no dropout at all.
    rig.processor->prepareToPlay (48000.0, blockSize);
    // Mute is still on here, yet the very first sample must match: after a prepare there is no
    // earlier gain to fade from.
    out = rig.play (1, true);
    for (int i = 0; i < blockSize; ++i)
        ASSERT_EQ (out.getSample (0, i), rig.toneAt (1, i)) << i;
}

TEST (NotefinderProcessor, MonoLayoutsAndSurplusChannels)
{
    Rig rig;
    ASSERT_TRUE (rig.processor->setBusesLayout ({ { juce::AudioChannelSet::mono() }, { juce::AudioChannelSet::mono() } }));
    rig.processor->prepareToPlay (48000.0, blockSize);
    // The buffer has three channels for a mono layout. The two extra ones carry the tone on input
    // and must come out silent, without reaching the channel count or the second peak.
    const auto out = rig.play (30, false, 3);

    EXPECT_EQ (rig.processor->core.analysisBus.channels.load(), 1);
    EXPECT_EQ (out.getSample (0, 10), rig.toneAt (1, 10));
    EXPECT_EQ (out.getMagnitude (1, 0, blockSize), 0.0f);
    EXPECT_EQ (out.getMagnitude (2, 0, blockSize), 0.0f);
    EXPECT_EQ (rig.processor->core.analysisBus.peaks[1].load(), 0.0f);
    EXPECT_NEAR (rig.processor->core.analysisBus.values[0].load(), 110.0f, 0.2f);
}

TEST (NotefinderProcessor, AResetEmptiesTheRingAndTheBusShowsTheHostRate)
{
    Rig rig;
    rig.play (30);
    ASSERT_GT (rig.processor->getTracker().getPitch(), 0.0);

    rig.processor->reset();
    // One block of 480 samples is too short to yield a pitch by itself, so a reading here would
    // mean that audio from before the reset had survived.
    rig.play (1);
    EXPECT_EQ (rig.processor->getTracker().getPitch(), 0.0);
    EXPECT_EQ (rig.processor->core.analysisBus.values[0].load(), 0.0f);

    rig.processor->prepareToPlay (4000.0, blockSize);
    // The bus reports the host's rate as given, while the tracker keeps to 48000 Hz at this very
    // low one. Preparing also clears the published pitch.
    EXPECT_EQ (rig.processor->core.analysisBus.sampleRate.load(), 4000.0f);
    EXPECT_EQ (rig.processor->getTracker().getSampleRate(), 48000.0);
    EXPECT_EQ (rig.processor->core.analysisBus.values[0].load(), 0.0f);
}

TEST (NotefinderProcessor, StateClampsTheTargetAndRefusesOtherRecords)
{
    // Declared before the processors, so that JUCE is set up before they are built and shut down
    // only after they are destroyed.
    juce::ScopedJuceInitialiser_GUI juce;
    const auto record = [] (const char* xml)
    {
        juce::MemoryBlock block;
        juce::AudioProcessor::copyXmlToBinary (*juce::parseXML (xml), block);
        return block;
    };

    Notefinder::Processor p;
    auto own = record ("<VelmoraState schema=\"1\" editorWidth=\"3000\" editorHeight=\"10\" selectedTarget=\"12\">"
                       "<PARAM id=\"mode\" value=\"1\"/><PARAM id=\"string3\" value=\"61\"/></VelmoraState>");
    p.setStateInformation (own.getData(), (int) own.getSize());
    // The target is a string index from 0 to 7, with -1 for none chosen, so 12 is clamped to 7 and
    // -5 further down to -1. The editor size is clamped as well, 3000 by 10 becoming 2400 by 760.
    EXPECT_EQ (p.core.extra ("selectedTarget").load(), 7);
    EXPECT_EQ (p.core.editorWidth.load(), 2400);
    EXPECT_EQ (p.core.editorHeight.load(), 760);
    EXPECT_FLOAT_EQ (p.core.parameters.getRawParameterValue ("mode")->load(), 1.0f);
    EXPECT_FLOAT_EQ (p.core.parameters.getRawParameterValue ("string3")->load(), 61.0f);

    // This record has no schema and no editor size. It is accepted all the same, and the width
    // returns to its default of 1600 instead of keeping the 2400 from the record before.
    auto negative = record ("<VelmoraState selectedTarget=\"-5\"><PARAM id=\"mode\" value=\"2\"/></VelmoraState>");
    p.setStateInformation (negative.getData(), (int) negative.getSize());
    EXPECT_EQ (p.core.extra ("selectedTarget").load(), -1);
    EXPECT_FLOAT_EQ (p.core.parameters.getRawParameterValue ("mode")->load(), 2.0f);
    EXPECT_EQ (p.core.editorWidth.load(), 1600);

    // Another tag, another schema and a Levelpath record (same tag, none of these parameters).
    auto otherTag = record ("<ClearweaveState selectedTarget=\"3\"><PARAM id=\"mode\" value=\"3\"/></ClearweaveState>");
    auto otherSchema = record ("<VelmoraState schema=\"2\" selectedTarget=\"3\"><PARAM id=\"mode\" value=\"3\"/></VelmoraState>");
    Levelpath::Processor levelpath;
    // Differs from the -1 held by the processor under test, so that taking over this target would
    // be noticed.
    levelpath.core.extra ("selectedTarget") = 3;
    juce::MemoryBlock levelpathRecord;
    levelpath.getStateInformation (levelpathRecord);

    for (const auto* block : { &otherTag, &otherSchema, &levelpathRecord })
    {
        // A refused record must change nothing, not even in part: target -1, mode 2 and width 1600
        // all remain from the last accepted record. The two handwritten records ask for target 3
        // and mode 3, so loading either would show.
        p.setStateInformation (block->getData(), (int) block->getSize());
        EXPECT_EQ (p.core.extra ("selectedTarget").load(), -1);
        EXPECT_FLOAT_EQ (p.core.parameters.getRawParameterValue ("mode")->load(), 2.0f);
        EXPECT_EQ (p.core.editorWidth.load(), 1600);
    }
}
