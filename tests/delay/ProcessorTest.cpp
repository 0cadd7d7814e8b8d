/*
 * Exercises the Delay processor from outside, through the calls a host makes, and checks bus
 * layouts, tail length, tempo and metre, echo positions, transport jumps, saved state, presets and
 * bypass. Each test builds at least one fresh Rig, sets parameters by ID, pushes blocks through it
 * where audio matters, and then reads the samples, the parameter snapshot or the atomics on
 * core.analysisBus. The fake transport moves on after each block, so the next block continues
 * seamlessly unless a test shifts the position. Expected numbers rest on 48 kHz, blockSize and 120
 * BPM unless a test says otherwise.
 */
#include "effects/timebased/delay/Processor.h"

#include "frame/ParameterTable.h"
#include "FakePlayHead.h"
#include "ProcessorRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <tuple>

namespace
{
// 480 samples are 10 ms at 48 kHz, so a quarter note at 120 BPM (24000 samples) is exactly 50
// blocks.
constexpr int blockSize = 480;

/** A Delay processor at 48 kHz with a fake transport that advances with every block. */
struct Rig : TestSupport::ProcessorRig<Delay::Processor>
{
    TestSupport::FakePlayHead playHead;

    Rig()
    {
        playHead.bpm = 120.0;
        playHead.signature = juce::AudioPlayHead::TimeSignature { 4, 4 };
        // The position must hold a value, because the transport tests dereference it to shift the
        // play head.
        playHead.samples = 0;
        // The processor stores only this pointer, so playHead has to be alive whenever a block is
        // processed. The base class has already created the processor when this body runs.
        processor->setPlayHead (&playHead);
        processor->prepareToPlay (48000.0, blockSize);
    }

    /** Processes one block; the play head then moves on by the block while playing. */
    void process (juce::AudioBuffer<float>& buffer, bool hostBypassed = false)
    {
        processBlock (buffer, hostBypassed);
        playHead.advance (buffer.getNumSamples(), 48000.0);
    }

    juce::AudioBuffer<float> silentBlock (int channels = 2, int length = blockSize)
    {
        juce::AudioBuffer<float> buffer (channels, length);
        // A new AudioBuffer holds uninitialised samples, so the silence has to be written.
        buffer.clear();
        return buffer;
    }

    // Reset counter published by the processor. Tests compare two readings of it and do not rely
    // on its absolute value.
    std::uint32_t generation() const { return processor->core.analysisBus.generation.load(); }
};
}

TEST (DelayProcessor, DeclaresItsValues)
{
    Rig rig;
    auto& p = *rig.processor;

    EXPECT_EQ (p.getName(), "Delay");
    EXPECT_EQ (p.getLatencySamples(), 0);
    EXPECT_EQ (p.getNumPrograms(), 1);
    EXPECT_EQ (p.getProgramName (0), "Default");
    EXPECT_EQ (p.getBus (true, 0)->getName(), "Main");
    EXPECT_EQ (p.getBus (false, 0)->getName(), "Main");
    ASSERT_NE (p.getBypassParameter(), nullptr);
    EXPECT_EQ (p.getBypassParameter(), p.core.parameters.getParameter ("bypass"));
    EXPECT_EQ (p.core.editorWidth.load(), 1600);
    EXPECT_EQ (p.core.editorHeight.load(), 1000);
    EXPECT_EQ (p.core.extra ("preset").load(), -1);

    const auto& parameters = p.getParameters();
    // The size is asserted before the loop because i also indexes parameterTable. The loop then
    // pins the order of registration to the order of the table.
    ASSERT_EQ (parameters.size(), 16);
    for (int i = 0; i < parameters.size(); ++i)
    {
        auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (parameters[i]);
        ASSERT_NE (withId, nullptr);
        // The ID is built from pointer and size, so the text in the table needs no terminating
        // null.
        EXPECT_EQ (withId->getParameterID(), juce::String (Delay::parameterTable[(size_t) i].id.data(), Delay::parameterTable[(size_t) i].id.size()));
        EXPECT_EQ (withId->getVersionHint(), 1);
    }

    // Divisions are stored as choice indices: 9 reads as "1/4", and 6 is the eighth note that
    // gives the 12000-sample right echo further down.
    const auto defaults = p.core.snapshot();
    EXPECT_EQ (defaults[Delay::timeLIndex], 500.0f);
    EXPECT_EQ (defaults[Delay::divisionLIndex], 9.0f);
    EXPECT_EQ (defaults[Delay::divisionRIndex], 6.0f);
    EXPECT_EQ (defaults[Delay::syncIndex], 1.0f);
    EXPECT_EQ (defaults[Delay::mixIndex], 20.0f);
    // getText() takes the normalised 0 to 1 value, not the 30 that is displayed; 16 is the maximum
    // text length.
    EXPECT_EQ (p.core.parameters.getParameter ("feedback")->getText (p.core.parameters.getParameter ("feedback")->getValue(), 16), "30.0");
    EXPECT_EQ (p.core.parameters.getParameter ("divisionL")->getCurrentValueAsText(), "1/4");
}

TEST (DelayProcessor, AcceptsMonoStereoAndMonoToStereoOnly)
{
    Rig rig;
    using Set = juce::AudioChannelSet;
    // Mono may widen to stereo, but stereo may not fold down to mono, the input may not be
    // disabled, and 5.1 is refused even with matching sides.
    const struct { Set input, output; bool supported; } cases[] = {
        { Set::mono(), Set::mono(), true },
        { Set::stereo(), Set::stereo(), true },
        { Set::mono(), Set::stereo(), true },
        { Set::stereo(), Set::mono(), false },
        { Set::disabled(), Set::stereo(), false },
        { Set::create5point1(), Set::create5point1(), false },
    };

    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.input);
        layout.outputBuses.add (c.output);
        EXPECT_EQ (rig.processor->checkBusesLayoutSupported (layout), c.supported)
            << c.input.getDescription() << " -> " << c.output.getDescription();
    }
}

TEST (DelayProcessor, TailFollowsTheLongerTimeAndTheFeedback)
{
    // The tail is the longer of the two times multiplied by the repeats, plus 0.5 s. The repeat
    // counts match the smallest n with feedback^n at or below 0.0001: 0.3^7 is about 0.00022 and
    // 0.3^8 about 0.00007, so 30 % gives 8 repeats and 0.5 * 8 + 0.5 = 4.5 s. In the third row the
    // right side is longer, so 2.0 * 180 + 0.5 = 360.5 s.
    const struct { bool sync; float timeL, timeR, feedback; double tail; } cases[] = {
        { true, 500.0f, 250.0f, 30.0f, 4.5 },      // synced 1/4 at 120 BPM: 8 repeats
        { false, 500.0f, 250.0f, 0.0f, 1.0 },      // one repeat
        { false, 300.0f, 2000.0f, 95.0f, 360.5 },  // 180 repeats
        { false, 1.0f, 1.0f, 50.0f, 0.5 + 0.001 * 14 },
    };

    for (const auto& c : cases)
    {
        // No block is processed in this test, so the synced row also needs 120 BPM to apply before
        // the first block.
        Rig rig;
        rig.set ("sync", c.sync ? 1.0f : 0.0f);
        rig.set ("timeL", c.timeL);
        rig.set ("timeR", c.timeR);
        rig.set ("feedback", c.feedback);
        EXPECT_NEAR (rig.processor->getTailLengthSeconds(), c.tail, 1.0e-4) << c.timeL << " / " << c.feedback;
    }
}

TEST (DelayProcessor, TailUsesTheTempoOfTheLastBlock)
{
    Rig rig;
    // At 60 BPM a synced quarter lasts 1 s instead of 0.5 s, and the default feedback of 30 %
    // still gives 8 repeats.
    rig.playHead.bpm = 60.0;
    auto buffer = rig.silentBlock();
    rig.process (buffer);
    EXPECT_NEAR (rig.processor->getTailLengthSeconds(), 1.0 * 8 + 0.5, 1.0e-4);
}

TEST (DelayProcessor, UnusableTempoFallsBackTo120Bpm)
{
    const auto nan = std::numeric_limits<double>::quiet_NaN();
    // 90 and 1000 BPM are taken as they are, while zero, negative, 1500, NaN and missing tempos
    // give 120 and raise the fallback flag. NaN needs its own row because every ordered comparison
    // with it is false, so a plain "too low or too high" test would let it pass. In the last row
    // the 90 must not be used, since the play head is marked absent.
    const struct { bool present; std::optional<double> bpm; float used; bool fallback; } cases[] = {
        { true, 90.0, 90.0f, false },
        { true, 1000.0, 1000.0f, false },
        { true, 0.0, 120.0f, true },
        { true, -60.0, 120.0f, true },
        { true, 1500.0, 120.0f, true },
        { true, nan, 120.0f, true },
        { true, std::nullopt, 120.0f, true },
        { false, 90.0, 120.0f, true },
    };

    for (const auto& c : cases)
    {
        Rig rig;
        rig.playHead.present = c.present;
        rig.playHead.bpm = c.bpm;
        auto buffer = rig.silentBlock();
        rig.process (buffer);
        EXPECT_EQ (rig.processor->core.analysisBus.tempoBpm.load(), c.used);
        EXPECT_EQ (rig.processor->core.analysisBus.tempoFallback.load(), c.fallback);
    }
}

TEST (DelayProcessor, TimeSignatureSetsTheBarLength)
{
    // Beats are counted in quarters: 4 * numerator / denominator, so 7/8 gives 3.5 beats, and 3.5
    // * 500 ms = 1750 ms at 120 BPM. A zero or negative part makes the signature unusable and 4/4
    // takes its place.
    const struct { int numerator, denominator; float beatsPerBar, barMs; } cases[] = {
        { 4, 4, 4.0f, 2000.0f }, { 7, 8, 3.5f, 1750.0f }, { 6, 8, 3.0f, 1500.0f },
        { 3, 4, 3.0f, 1500.0f }, { 0, 4, 4.0f, 2000.0f }, { 4, 0, 4.0f, 2000.0f }, { -3, 4, 4.0f, 2000.0f },
    };

    for (const auto& c : cases)
    {
        Rig rig;
        // Division 15 makes the left delay one bar long, so timeMs[0] shows the effect of the
        // signature directly.
        rig.set ("divisionL", 15.0f);
        rig.playHead.signature = juce::AudioPlayHead::TimeSignature { c.numerator, c.denominator };
        auto buffer = rig.silentBlock();
        rig.process (buffer);
        EXPECT_EQ (rig.processor->core.analysisBus.beatsPerBar.load(), c.beatsPerBar) << c.numerator << "/" << c.denominator;
        EXPECT_FLOAT_EQ (rig.processor->core.analysisBus.timeMs[0].load(), c.barMs) << c.numerator << "/" << c.denominator;
    }
}

TEST (DelayProcessor, SyncedQuarterAt120BpmEchoesAfter24000Samples)
{
    Rig rig;
    // A fully wet mix removes the dry impulse at sample 0, and zero feedback stops further
    // repeats. The one-element lists at the end depend on both.
    rig.set ("mix", 100.0f);
    rig.set ("feedback", 0.0f);
    rig.set ("highpass", 20.0f);
    rig.set ("lowpass", 20000.0f);
    rig.processor->reset();

    std::vector<int> loud[2];
    // 51 blocks cover samples 0 to 24479. That is just enough, because sample 24000 is the first
    // sample of block 50.
    for (int b = 0; b < 51; ++b)
    {
        auto buffer = rig.silentBlock();
        if (b == 0)
            buffer.setSample (0, 0, 1.0f), buffer.setSample (1, 0, 1.0f);
        rig.process (buffer);

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < blockSize; ++i)
                if (std::abs (buffer.getSample (c, i)) > 0.1f)
                    loud[c].push_back (b * blockSize + i);
    }

    // The left side runs at a quarter note, 60 / 120 * 48000 = 24000 samples, and the right side
    // at an eighth, which is half of that.
    EXPECT_EQ (loud[0], (std::vector<int> { 24000 }));
    EXPECT_EQ (loud[1], (std::vector<int> { 12000 }));
}

TEST (DelayProcessor, TransportJumpsOfThreeSamplesResetWhilePlayStateHolds)
{
    // The shift comes on top of the normal advance. After one block the play head stands at 480,
    // so a shift of 3 presents 483 where 480 is due.
    struct Step { bool playing; juce::int64 shift; bool resets; };
    // A deviation of 2 samples is tolerated and one of 3 in either direction counts as a jump.
    // Stopping exactly at the due position is no jump.
    const struct { const char* name; Step step; } cases[] = {
        { "steady playback", { true, 0, false } },
        { "2 samples off while playing", { true, 2, false } },
        { "3 samples off while playing", { true, 3, true } },
        { "3 samples back while playing", { true, -3, true } },
        { "stopping playback", { false, 0, false } },
    };

    for (const auto& c : cases)
    {
        Rig rig;
        auto buffer = rig.silentBlock();
        rig.process (buffer);
        const auto before = rig.generation();

        rig.playHead.playing = c.step.playing;
        *rig.playHead.samples += c.step.shift;
        rig.process (buffer);
        EXPECT_EQ (rig.generation() != before, c.step.resets) << c.name;
    }
}

TEST (DelayProcessor, WhileStoppedAMovedPositionResetsAndAStillOneDoesNot)
{
    Rig rig;
    rig.playHead.playing = false;
    auto buffer = rig.silentBlock();
    rig.process (buffer);
    rig.process (buffer);
    // Read after two blocks at the same position, so anything counted at the start is already
    // included.
    const auto before = rig.generation();
    rig.process (buffer);
    EXPECT_EQ (rig.generation(), before);

    *rig.playHead.samples += 48000;
    rig.process (buffer);
    EXPECT_EQ (rig.generation(), before + 1);

    // Starting playback from there is no jump.
    rig.playHead.playing = true;
    // The position is still the one from the block before, so only the play state changes here.
    rig.process (buffer);
    EXPECT_EQ (rig.generation(), before + 1);
}

TEST (DelayProcessor, TransportJumpClearsTheEchoes)
{
    Rig rig;
    rig.set ("mix", 100.0f);
    auto loud = rig.silentBlock();
    loud.setSample (0, 0, 1.0f);
    rig.process (loud);

    *rig.playHead.samples += 96000;
    float largest = 0.0f;
    // 60 blocks are 28800 samples, which goes past the 24000 samples after which the impulse would
    // have returned on the left. The peak must be exactly 0, so even a faint remainder fails.
    for (int b = 0; b < 60; ++b)
    {
        auto buffer = rig.silentBlock();
        rig.process (buffer);
        largest = std::max (largest, buffer.getMagnitude (0, blockSize));
    }
    EXPECT_EQ (largest, 0.0f);
}

TEST (DelayProcessor, StateRoundTripsAndClampsItsIntegers)
{
    Rig rig;
    rig.set ("feedback", 65.0f);
    // The preset number and the editor size are not parameters. They sit beside them in core, so
    // the saved state has to carry them separately.
    rig.processor->core.extra ("preset") = 3;
    rig.processor->core.editorWidth = 1200;
    juce::MemoryBlock saved;
    rig.processor->getStateInformation (saved);

    Rig other;
    other.processor->setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_EQ (other.processor->core.snapshot()[Delay::feedbackIndex], 65.0f);
    EXPECT_EQ (other.processor->core.extra ("preset").load(), 3);
    EXPECT_EQ (other.processor->core.editorWidth.load(), 1200);

    // Loads one XML state into a fresh processor and returns the preset, the editor size and
    // whether a reset was counted. One block runs before the counter is read, so that start-up is
    // not mistaken for an effect of the load; the second block lets a reset show up.
    const auto load = [] (const char* xml)
    {
        Rig r;
        juce::MemoryBlock block;
        juce::AudioProcessor::copyXmlToBinary (*juce::parseXML (xml), block);
        auto buffer = r.silentBlock();
        r.process (buffer);
        const auto before = r.generation();
        r.processor->setStateInformation (block.getData(), (int) block.getSize());
        r.process (buffer);
        return std::tuple { r.processor->core.extra ("preset").load(), r.processor->core.editorWidth.load(), r.processor->core.editorHeight.load(),
                            r.generation() != before };
    };

    // A record holding none of the Delay's parameters (another module's under the shared tag) is not loaded.
    EXPECT_EQ (load (R"(<VelmoraState schema="1" preset="9" editorWidth="900" editorHeight="2000"><PARAM id="mix" value="50"/></VelmoraState>)"),
               std::tuple (7, 1100, 1500, true));
    // A record without a schema attribute still loads. The preset -4 is raised to -1, and absent
    // sizes read 1600 x 1000. In the case before this one, preset 9 is lowered to 7, width 900
    // raised to 1100 and height 2000 lowered to 1500.
    EXPECT_EQ (load (R"(<VelmoraState preset="-4"><PARAM id="mix" value="50"/></VelmoraState>)"), std::tuple (-1, 1600, 1000, true));
    EXPECT_EQ (load (R"(<VelmoraState schema="1" preset="2" editorWidth="1200"/>)"), std::tuple (-1, 1600, 1000, false));
    EXPECT_EQ (load (R"(<VelmoraState schema="2" preset="2" editorWidth="1200"/>)"), std::tuple (-1, 1600, 1000, false));
    EXPECT_EQ (load (R"(<OtherState schema="1" preset="2" editorWidth="1200"/>)"), std::tuple (-1, 1600, 1000, false));

    Rig junk;
    const char garbage[] = "not a state";
    // Neither these bytes nor a null pointer with size 0 may move the preset from its initial -1.
    junk.processor->setStateInformation (garbage, (int) sizeof (garbage));
    junk.processor->setStateInformation (nullptr, 0);
    EXPECT_EQ (junk.processor->core.extra ("preset").load(), -1);
}

TEST (DelayProcessor, PresetsWriteTheirValuesButNeverBypass)
{
    Rig rig;
    // Both values are moved first so that the outcome is visible: colour must drop from 80 to the
    // preset's 0, while bypass must keep its 1.
    rig.set ("bypass", 1.0f);
    rig.set ("color", 80.0f);
    rig.processor->core.applyPreset (2);

    const auto s = rig.processor->core.snapshot();
    EXPECT_EQ (s[Delay::timeLIndex], 90.0f);
    EXPECT_EQ (s[Delay::timeRIndex], 110.0f);
    EXPECT_EQ (s[Delay::syncIndex], 0.0f);
    EXPECT_EQ (s[Delay::feedbackIndex], 10.0f);
    EXPECT_EQ (s[Delay::colorIndex], 0.0f);
    EXPECT_EQ (s[Delay::bypassIndex], 1.0f);

    rig.processor->core.applyPreset (1);
    EXPECT_EQ (rig.processor->core.snapshot()[Delay::routingIndex], 1.0f);
    EXPECT_EQ (rig.processor->core.snapshot()[Delay::divisionLIndex], 6.0f);

    rig.processor->core.applyPreset (5);
    // Neither of these two calls may disturb the routing that preset 1 wrote.
    rig.processor->core.applyPreset (-1);
    EXPECT_EQ (rig.processor->core.snapshot()[Delay::routingIndex], 1.0f);
}

TEST (DelayProcessor, ExtraBufferChannelsComeOutSilentAndMonoFeedsStereo)
{
    Rig rig;
    juce::AudioBuffer<float> four (4, blockSize);
    for (int c = 0; c < 4; ++c)
        juce::FloatVectorOperations::fill (four.getWritePointer (c), 0.5f, blockSize);
    // The processor runs in stereo here, so channels 2 and 3 lie outside its layout and have to be
    // cleared although they arrive holding 0.5.
    rig.process (four);
    EXPECT_EQ (four.getMagnitude (2, 0, blockSize), 0.0f);
    EXPECT_EQ (four.getMagnitude (3, 0, blockSize), 0.0f);
    EXPECT_GT (four.getMagnitude (0, 0, blockSize), 0.0f);

    Rig mono;
    mono.processor->releaseResources();
    // The layout changes between releaseResources() and prepareToPlay(), so the processor is
    // prepared again for one input and two outputs.
    mono.processor->setPlayConfigDetails (1, 2, 48000.0, blockSize);
    mono.processor->prepareToPlay (48000.0, blockSize);
    mono.set ("sync", 0.0f);
    // 5 ms are 240 samples at 48 kHz, so the echo lands inside the single block that is processed.
    mono.set ("timeL", 5.0f);
    mono.set ("timeR", 5.0f);
    mono.set ("mix", 100.0f);
    mono.processor->reset();
    ASSERT_EQ (mono.processor->getTotalNumInputChannels(), 1);
    ASSERT_EQ (mono.processor->getTotalNumOutputChannels(), 2);

    // Only channel 1 carries the source; the stereo routing echoes it on both outputs.
    auto buffer = mono.silentBlock();
    buffer.setSample (0, 0, 1.0f);
    buffer.setSample (1, 0, 0.7f);
    mono.process (buffer);
    EXPECT_EQ (mono.processor->core.analysisBus.channels.load(), 2);
    EXPECT_GT (buffer.getSample (0, 240), 0.5f);
    EXPECT_GT (buffer.getSample (1, 240), 0.5f);
    // The 0.7 in the second channel is not an input in this layout and must not remain in the
    // output.
    EXPECT_EQ (buffer.getSample (1, 0), 0.0f);
}

TEST (DelayProcessor, HostBypassPassesTheDryInputAfterTheRamp)
{
    Rig rig;
    auto first = rig.silentBlock();
    first.setSample (0, 0, 1.0f);
    rig.process (first);

    juce::AudioBuffer<float> buffer (2, blockSize);
    for (int c = 0; c < 2; ++c)
        juce::FloatVectorOperations::fill (buffer.getWritePointer (c), 0.3f, blockSize);
    rig.process (buffer, true);

    // Going over to the dry signal may take the first 240 samples (5 ms); after that the output
    // must equal the input exactly. ASSERT ends the test at the first wrong sample instead of
    // reporting each one.
    for (int i = 240; i < blockSize; ++i)
        ASSERT_EQ (buffer.getSample (0, i), 0.3f) << i;
}
