/*
 * Drives a prepared reverb processor as a host would and checks its declared parameters and
 * layouts, tail time, resets, bypass, saved state and presets. Rig::block feeds one constant block
 * and then moves the fake transport on, so consecutive blocks look continuous until a test shifts
 * the position itself. A reset shows in two ways: the next silent block comes out as exact
 * silence, and the generation on the analysis bus changes. Tests therefore read the generation
 * after a block has taken up earlier changes.
 */
#include "effects/timebased/reverb/Processor.h"

#include "frame/ParameterTable.h"
#include "FakePlayHead.h"
#include "ProcessorRig.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Reverb;

namespace
{
constexpr int blockSize = 256;

/** A Reverb processor prepared at 48 kHz with a fake transport. */
struct Rig : TestSupport::ProcessorRig<Processor>
{
    TestSupport::FakePlayHead playHead;

    Rig()
    {
        // The position is an optional value. Setting it makes the play head report one; a later
        // test empties it to act as a host without a position.
        playHead.samples = 0;
        processor->setPlayHead (&playHead);
        processor->prepareToPlay (48000.0, blockSize);
    }

    /** One block of constant input (or silence); the transport then advances by the block. */
    juce::AudioBuffer<float> block (float value = 0.0f, int channels = 2, bool hostBypassed = false)
    {
        juce::AudioBuffer<float> buffer (channels, blockSize);
        for (int c = 0; c < channels; ++c)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (c), value, blockSize);

        processBlock (buffer, hostBypassed);
        playHead.advance (blockSize, 48000.0);

        return buffer;
    }

    /** Drives a ringing tail: a few loud blocks. */
    void excite()
    {
        for (int i = 0; i < 8; ++i)
            block (0.5f);
    }

    /** True when the next silent block still carries reverb. */
    bool ringing() { return block().getMagnitude (0, blockSize) > 0.0f; }
};
}

TEST (ReverbProcessor, DeclaresItsNameBusesParametersAndProgram)
{
    Rig rig;
    auto& p = *rig.processor;
    EXPECT_EQ (p.getName(), "Reverb");
    EXPECT_EQ (p.getLatencySamples(), 0);
    EXPECT_EQ (p.getNumPrograms(), 1);
    EXPECT_EQ (p.getProgramName (0), "Default");
    EXPECT_EQ (p.getBus (true, 0)->getName(), "Main");
    EXPECT_EQ (p.getBus (false, 0)->getName(), "Main");
    EXPECT_EQ (p.getBypassParameter(), p.core.parameters.getParameter ("bypass"));
    EXPECT_EQ (p.core.editorWidth.load(), 1600);
    EXPECT_EQ (p.core.editorHeight.load(), 1000);
    EXPECT_EQ (p.core.extra ("preset").load(), -1);

    const auto& all = p.getParameters();
    ASSERT_EQ (all.size(), 14);
    // The host's parameter order must be the table's order, since snapshots are indexed by table
    // position. The id is built from data and size, which does not rely on a closing zero.
    for (size_t i = 0; i < parameterTable.size(); ++i)
    {
        auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (all[(int) i]);
        ASSERT_NE (withId, nullptr);
        EXPECT_EQ (withId->paramID, juce::String (parameterTable[i].id.data(), parameterTable[i].id.size()));
        EXPECT_EQ (withId->getVersionHint(), 1);
    }

    EXPECT_EQ (all[1]->getName (64), "Pre-delay (ms)");
    EXPECT_EQ (all[1]->getCurrentValueAsText(), "20.0");
    EXPECT_EQ (all[12]->getName (64), "Output (dB)");
    auto* character = dynamic_cast<juce::AudioParameterChoice*> (all[0]);
    ASSERT_NE (character, nullptr);
    EXPECT_EQ (character->choices, juce::StringArray ({ "Room", "Plate", "Hall" }));
}

TEST (ReverbProcessor, AcceptsMatchingMonoOrStereoAndMonoToStereoOnly)
{
    Rig rig;
    using Set = juce::AudioChannelSet;
    // Mono may widen to stereo, but stereo is not folded down to mono, and an input is required.
    const struct { Set in, out; bool ok; } cases[] = {
        { Set::mono(), Set::mono(), true }, { Set::stereo(), Set::stereo(), true }, { Set::mono(), Set::stereo(), true },
        { Set::stereo(), Set::mono(), false }, { Set::create5point1(), Set::create5point1(), false },
        { Set::disabled(), Set::stereo(), false },
    };

    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.in);
        layout.outputBuses.add (c.out);
        EXPECT_EQ (rig.processor->checkBusesLayoutSupported (layout), c.ok) << c.in.getDescription() << " -> " << c.out.getDescription();
    }
}

TEST (ReverbProcessor, TailIsTwiceTheDecayPlusPreDelayPlusOneSecond)
{
    Rig rig;
    // With the defaults this is 2 * 1.5 + 0.02 + 1 = 4.02 s. The later settings give 2 * 12 + 0.25
    // + 1 = 25.25 s and 2 * 0.2 + 0 + 1 = 1.4 s.
    EXPECT_NEAR (rig.processor->getTailLengthSeconds(), 4.02, 1e-6);

    rig.set ("decay", 12.0f);
    rig.set ("predelay", 250.0f);
    EXPECT_NEAR (rig.processor->getTailLengthSeconds(), 25.25, 1e-6);

    rig.set ("decay", 0.2f);
    rig.set ("predelay", 0.0f);
    EXPECT_NEAR (rig.processor->getTailLengthSeconds(), 1.4, 1e-6);
}

TEST (ReverbProcessor, TransportJumpsOfThreeSamplesResetTheTail)
{
    // The offset is added to the position the transport has after the last block. Up to 2 samples
    // either way count as on time, and 3 reset the tail, also while stopped. A change between
    // playing and stopped is not treated as a jump, even 5000 samples away.
    const struct { const char* name; bool playing, nowPlaying; std::int64_t offset; bool keepsTail; } cases[] = {
        { "playing, on time", true, true, 0, true },
        { "playing, 2 samples off", true, true, 2, true },
        { "playing, 2 samples back", true, true, -2, true },
        { "playing, 3 samples off", true, true, 3, false },
        { "playing, 3 samples back", true, true, -3, false },
        { "start playing elsewhere", false, true, 5000, true },
        { "stop playing elsewhere", true, false, 5000, true },
        { "stopped, still", false, false, 0, true },
        { "stopped, moved", false, false, 3, false },
    };

    for (const auto& c : cases)
    {
        Rig rig;
        rig.playHead.playing = c.playing;
        rig.excite();
        // Read after the loud blocks, so that a change they cause themselves does not count.
        const auto generation = rig.processor->core.analysisBus.generation.load();

        rig.playHead.playing = c.nowPlaying;
        *rig.playHead.samples += c.offset;
        EXPECT_EQ (rig.ringing(), c.keepsTail) << c.name;
        EXPECT_EQ (rig.processor->core.analysisBus.generation.load() == generation, c.keepsTail) << c.name;
    }
}

TEST (ReverbProcessor, AfterAHostResetTheNextPositionIsTheNewReference)
{
    Rig rig;
    rig.excite();
    rig.processor->reset();
    *rig.playHead.samples += 10000;
    // Silent because the host reset cleared the tail. The loud blocks that follow run on from the
    // new position, and their tail must survive.
    EXPECT_FALSE (rig.ringing());

    rig.excite();
    EXPECT_TRUE (rig.ringing());
}

TEST (ReverbProcessor, WithoutAPositionNothingIsCompared)
{
    Rig rig;
    // First a play head that reports no position, then no play head at all. In both cases the tail
    // must ring on, as there is nothing to measure a jump against.
    rig.playHead.samples.reset();
    rig.excite();
    EXPECT_TRUE (rig.ringing());

    rig.processor->setPlayHead (nullptr);
    EXPECT_TRUE (rig.ringing());
}

TEST (ReverbProcessor, MonoInputFeedsBothOutputsAndExtraChannelsAreSilenced)
{
    Rig rig;
    auto& p = *rig.processor;
    ASSERT_TRUE (p.setBusesLayout ({ { juce::AudioChannelSet::mono() }, { juce::AudioChannelSet::stereo() } }));
    p.prepareToPlay (48000.0, blockSize);
    rig.set ("mix", 0.0f);
    p.reset();

    juce::AudioBuffer<float> buffer (2, blockSize);
    buffer.clear();
    juce::FloatVectorOperations::fill (buffer.getWritePointer (0), 0.25f, blockSize);
    p.processBlock (buffer, rig.midi);
    // The mix of 0 leaves the dry signal alone, and the right channel went in empty, so 0.25 here
    // must have been copied from the left input.
    EXPECT_EQ (buffer.getSample (1, 100), 0.25f);
    // The bus publishes the number of outputs, not the single input.
    EXPECT_EQ (p.core.analysisBus.channels.load(), 2);

    Rig stereo;
    // Four channels meet a stereo layout. The extra two go in filled with 0.5, so zeros there show
    // that they were cleared, while the first channel must still carry sound.
    juce::AudioBuffer<float> wide (4, blockSize);
    for (int c = 0; c < 4; ++c)
        juce::FloatVectorOperations::fill (wide.getWritePointer (c), 0.5f, blockSize);
    stereo.processor->processBlock (wide, stereo.midi);
    EXPECT_EQ (wide.getMagnitude (2, 0, blockSize), 0.0f);
    EXPECT_EQ (wide.getMagnitude (3, 0, blockSize), 0.0f);
    EXPECT_GT (wide.getMagnitude (0, 0, blockSize), 0.0f);
}

TEST (ReverbProcessor, HostBypassCrossfadesToTheDryInput)
{
    Rig rig;
    rig.excite();
    juce::AudioBuffer<float> last;
    // Three blocks are 768 samples, 16 ms. By the last sample the crossfade must be over and the
    // output exactly the input, although the tail was ringing when bypass came on.
    for (int i = 0; i < 3; ++i)
        last = rig.block (0.3f, 2, true);

    EXPECT_EQ (last.getSample (0, blockSize - 1), 0.3f);
    EXPECT_EQ (last.getSample (1, blockSize - 1), 0.3f);
}

TEST (ReverbProcessor, StateRoundTripsExactlyAndBadStateIsIgnored)
{
    Rig source;
    source.set ("decay", 7.25f);
    source.set ("character", 2.0f);
    source.set ("outputDb", -3.5f);
    source.processor->core.extra ("preset") = 3;
    source.processor->core.editorWidth = 1700;
    juce::MemoryBlock blob;
    source.processor->getStateInformation (blob);

    Rig target;
    target.processor->setStateInformation (blob.getData(), (int) blob.getSize());
    for (size_t i = 0; i < parameterTable.size(); ++i)
        EXPECT_EQ (target.processor->core.snapshot()[i], source.processor->core.snapshot()[i]) << parameterTable[i].id;
    EXPECT_EQ (target.processor->core.extra ("preset").load(), 3);
    EXPECT_EQ (target.processor->core.editorWidth.load(), 1700);

    juce::MemoryBlock again;
    target.processor->getStateInformation (again);
    // Saving the loaded state again must give the same bytes, so nothing is lost or rounded on the
    // way.
    EXPECT_EQ (again, blob);

    // Read after the load, so the step of one comes from the next block: that is where the new
    // state takes effect as a reset.
    const auto generation = target.processor->core.analysisBus.generation.load();
    target.block();
    EXPECT_EQ (target.processor->core.analysisBus.generation.load(), generation + 1);

    // Clamped extras, then blobs that change nothing.
    const auto withState = [] (const juce::String& xml)
    {
        juce::MemoryBlock block;
        juce::AudioProcessor::copyXmlToBinary (*juce::parseXML (xml), block);
        return block;
    };

    // Both extras are out of range: preset 9 is limited to 7 and an editor height of 600 to 800.
    const auto clamped = withState ("<VelmoraState preset=\"9\" editorHeight=\"600\"><PARAM id=\"decay\" value=\"2\"/></VelmoraState>");
    target.processor->setStateInformation (clamped.getData(), (int) clamped.getSize());
    EXPECT_EQ (target.processor->core.extra ("preset").load(), 7);
    EXPECT_EQ (target.processor->core.editorHeight.load(), 800);

    target.set ("decay", 3.0f);
    // Takes up the reset still pending from the load above. Without this block the generation read
    // next would rise later and the final comparison would fail.
    target.block();
    const auto stableGeneration = target.processor->core.analysisBus.generation.load();
    // Another tag, an unknown schema, and another module's record under the shared tag.
    for (const auto& xml : { juce::String ("<OtherState preset=\"2\"/>"), juce::String ("<VelmoraState schema=\"2\" preset=\"2\"/>"),
                             juce::String ("<VelmoraState preset=\"2\"><PARAM id=\"gainDb\" value=\"6\"/></VelmoraState>") })
    {
        const auto bad = withState (xml);
        target.processor->setStateInformation (bad.getData(), (int) bad.getSize());
    }
    const char garbage[] = "not a state at all";
    target.processor->setStateInformation (garbage, (int) sizeof (garbage));
    target.processor->setStateInformation (nullptr, 0);

    // Had a blob been accepted, its reset would raise the generation in this block.
    target.block();
    EXPECT_EQ (target.processor->core.extra ("preset").load(), 7);
    EXPECT_EQ (target.processor->core.snapshot()[decayIndex], 3.0f);
    EXPECT_EQ (target.processor->core.analysisBus.generation.load(), stableGeneration);
}

TEST (ReverbProcessor, PresetsWriteTheirValuesAndLeaveBypassAlone)
{
    Rig rig;
    rig.set ("bypass", 1.0f);
    // Decay and character start away from the preset's 1.5 and 0, so finding those values shows
    // that the preset wrote them. Bypass starts at 1 and must still be 1.
    rig.set ("decay", 9.0f);
    rig.set ("character", 2.0f);
    rig.processor->core.applyPreset (4);

    const auto s = rig.processor->core.snapshot();
    EXPECT_EQ (s[mixIndex], 100.0f);
    EXPECT_FLOAT_EQ (s[decayIndex], 1.5f);
    EXPECT_EQ (s[characterIndex], 0.0f);
    EXPECT_EQ (s[bypassIndex], 1.0f);

    rig.processor->core.applyPreset (2);
    const auto hall = rig.processor->core.snapshot();
    const auto expected = reverbPresetValues (2);
    // Value i of a preset belongs to parameter i of the table, so the order of the two must stay
    // the same.
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_NEAR (hall[i], expected[i], 1e-3f) << parameterTable[i].id;

    // An index on either side of the valid ones falls back to preset 0.
    EXPECT_EQ (reverbPresetValues (-1), reverbPresetValues (0));
    EXPECT_EQ (reverbPresetValues (7), reverbPresetValues (0));
}

TEST (ReverbProcessor, PrepareBumpsTheGenerationAndPublishesTheRate)
{
    Rig rig;
    // Some sound goes through first, so the zero peaks expected below are not merely those of an
    // unused bus.
    rig.block (0.5f);
    const auto generation = rig.processor->core.analysisBus.generation.load();
    rig.processor->prepareToPlay (44100.0, 512);
    EXPECT_EQ (rig.processor->core.analysisBus.generation.load(), generation + 1);
    EXPECT_EQ (rig.processor->core.analysisBus.sampleRate.load(), 44100.0f);
    for (auto& peak : rig.processor->core.analysisBus.peaks)
        EXPECT_EQ (peak.load(), 0.0f);
}

