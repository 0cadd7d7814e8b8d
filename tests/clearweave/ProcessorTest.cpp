/*
 * Runs the whole processor as a host would and checks what it reports, which saved states it
 * takes, when it resets and what reaches the output. A test prepares the processor through the
 * rig, sets parameters or loads a state, processes blocks in place, then reads the parameter
 * snapshot, the buffer or the analysis bus. The bus's generation counter stands for resets: a test
 * reads it before and after a step and compares. Output lags input by 2048 samples, so checks on
 * sound must run past that. After a change of layout the processor is prepared again before the
 * next block.
 */
#include "effects/equalisation/clearweave/Processor.h"
#include "FakePlayHead.h"
#include "ProcessorRig.h"

#include <gtest/gtest.h>

#include <optional>

using namespace Clearweave;

namespace
{
using TestSupport::FakePlayHead;

using Rig = TestSupport::PreparedRig<Processor>;
} // namespace

TEST (ClearweaveProcessor, ReportsItsLatencyTailAndBuses)
{
    Rig rig;
    auto& p = *rig.processor;
    EXPECT_EQ (p.getLatencySamples(), 2048);
    // The tail is 4096 samples plus a fixed 0.05 s: 0.0853 + 0.05 = 0.1353 s at 48 kHz.
    EXPECT_NEAR (p.getTailLengthSeconds(), 4096.0 / 48000.0 + 0.05, 1e-9);
    EXPECT_NEAR (p.getTailLengthSeconds(), 0.1353, 0.0001);
    rig.prepare (4000.0);
    // At 4000 Hz, 4096 samples would last 1.024 s and make 1.074 s. The expected 0.562 s leaves
    // 0.512 s beside the fixed part, so the tail does not simply scale with the rate.
    EXPECT_NEAR (p.getTailLengthSeconds(), 0.562, 0.0001);
    EXPECT_EQ (p.getLatencySamples(), 2048);

    ASSERT_EQ (p.getBusCount (true), 2);
    EXPECT_EQ (p.getBus (true, 1)->getName(), "Sidechain");
    EXPECT_TRUE (p.getBus (true, 1)->isEnabledByDefault());
    EXPECT_EQ (p.getBypassParameter()->getName (64), "Global Bypass");

    using Set = juce::AudioChannelSet;
    // The output has to match Main, while the key may be mono, stereo or disabled whatever Main
    // is.
    const struct { Set in, key, out; bool accepted; } layouts[] = {
        { Set::stereo(), Set::disabled(), Set::stereo(), true }, { Set::stereo(), Set::mono(), Set::stereo(), true },
        { Set::mono(), Set::stereo(), Set::mono(), true },       { Set::stereo(), Set::stereo(), Set::mono(), false },
    };

    for (const auto& l : layouts)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (l.in);
        layout.inputBuses.add (l.key);
        layout.outputBuses.add (l.out);
        EXPECT_EQ (p.isBusesLayoutSupported (layout), l.accepted);
    }

    // A key that is not used must still be listed as a disabled bus; a layout that leaves the bus
    // out is refused.
    juce::AudioProcessor::BusesLayout withoutKey;
    withoutKey.inputBuses.add (Set::stereo());
    withoutKey.outputBuses.add (Set::stereo());
    EXPECT_FALSE (p.isBusesLayoutSupported (withoutKey));
}

TEST (ClearweaveProcessor, StatesOfAnotherTagOrSchemaChangeNothingAndValuesAreClamped)
{
    Rig rig;
    auto& core = rig.processor->core;
    const auto generation = core.analysisBus.generation.load();

    rig.load ("<VelmoraState schema=\"1\" selectedTarget=\"2\"><PARAM id=\"amount\" value=\"10\"/></VelmoraState>");
    rig.load ("<ClearweaveState schema=\"2\" selectedTarget=\"2\"><PARAM id=\"amount\" value=\"10\"/></ClearweaveState>");
    EXPECT_EQ (core.snapshot()[amountIndex], 50.0f);
    EXPECT_EQ (core.extra ("selectedTarget").load(), -1);

    juce::AudioBuffer<float> buffer (4, 64);
    buffer.clear();
    // One block runs before the counter is read, so that a reset put off until the next block
    // would show too.
    rig.processor->processBlock (buffer, rig.midi);
    EXPECT_EQ (core.analysisBus.generation.load(), generation) << "an ignored state raises no reset";

    // A state without a schema number is accepted. Its values are brought into range: target 9
    // becomes 4 and a width of 500 becomes 1080.
    rig.load ("<ClearweaveState selectedTarget=\"9\" editorWidth=\"500\"><PARAM id=\"amount\" value=\"10\"/></ClearweaveState>");
    EXPECT_EQ (core.snapshot()[amountIndex], 10.0f);
    EXPECT_EQ (core.extra ("selectedTarget").load(), 4);
    EXPECT_EQ (core.editorWidth.load(), 1080);
    rig.load ("<ClearweaveState schema=\"1\" selectedTarget=\"-7\"><PARAM id=\"amount\" value=\"10\"/></ClearweaveState>");
    EXPECT_EQ (core.extra ("selectedTarget").load(), -1);
}

TEST (ClearweaveProcessor, AJumpOfThreeSamplesResetsAndTwoDoesNot)
{
    Rig rig;
    FakePlayHead head;
    head.samples = 0;
    rig.processor->setPlayHead (&head);
    auto& generation = rig.processor->core.analysisBus.generation;
    juce::AudioBuffer<float> buffer (4, 256);

    // The extra samples move the play head off the place where the last block ended; the 256 added
    // afterwards are the normal advance of one block.
    const auto block = [&] (juce::int64 extra) {
        buffer.clear();
        *head.samples += extra;
        rig.processor->processBlock (buffer, rig.midi);
        *head.samples += 256;
    };

    block (0);
    // Read after the first block, so that whatever starting up does to the counter stays out of
    // the comparison.
    const auto before = generation.load();
    block (0);
    block (2);
    EXPECT_EQ (generation.load(), before);
    block (3);
    EXPECT_EQ (generation.load(), before + 1);

    // Stopped at one place: no jump, however many blocks.
    head.playing = false;
    // This block advances the head by 256 as usual; taking that back leaves it standing where the
    // block began. The counter is read after that, so the checks cover standing still and not the
    // act of stopping.
    block (0);
    *head.samples -= 256;
    const auto stopped = generation.load();
    for (int i = 0; i < 4; ++i)
    {
        buffer.clear();
        rig.processor->processBlock (buffer, rig.midi);
    }
    EXPECT_EQ (generation.load(), stopped);
    // The head is destroyed before the rig, so the processor must let go of its pointer first.
    rig.processor->setPlayHead (nullptr);
}

TEST (ClearweaveProcessor, AMonoKeyReachesBothLanesAndADisabledKeyCutsNothing)
{
    Rig rig;
    auto& p = *rig.processor;
    Frame::setParameterFromUi (p.core.parameters, "audition", 2.0f);

    // Stereo Main, mono key: the key's one channel is heard on both sides.
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (juce::AudioChannelSet::stereo());
    layout.inputBuses.add (juce::AudioChannelSet::mono());
    layout.outputBuses.add (juce::AudioChannelSet::stereo());
    ASSERT_TRUE (p.setBusesLayout (layout));
    p.prepareToPlay (48000.0, 512);

    juce::AudioBuffer<float> buffer (3, 512);
    float left = 0.0f, right = 0.0f;
    // Eight blocks are 4096 samples, twice the latency, so the tone fills the second half of the
    // run. One period is about 126 samples, so its peak of 0.25 is reached many times.
    for (int b = 0; b < 8; ++b)
    {
        // The last block's output still lies in the Main channels and would be fed back in as
        // input.
        buffer.clear();
        for (int i = 0; i < 512; ++i)
            buffer.setSample (2, i, 0.25f * std::sin (0.05f * (float) (b * 512 + i)));
        p.processBlock (buffer, rig.midi);
        left = std::max (left, buffer.getMagnitude (0, 0, 512));
        right = std::max (right, buffer.getMagnitude (1, 0, 512));
    }
    EXPECT_NEAR (left, 0.25f, 0.01f);
    EXPECT_NEAR (right, 0.25f, 0.01f);
    EXPECT_EQ (p.core.analysisBus.sidechainChannels.load(), 1);

    // The key disabled: no cut, no fault, and the bus says so.
    Frame::setParameterFromUi (p.core.parameters, "audition", 0.0f);
    Frame::setParameterFromUi (p.core.parameters, "maxReductionDb", 12.0f);
    layout.inputBuses.getReference (1) = juce::AudioChannelSet::disabled();
    ASSERT_TRUE (p.setBusesLayout (layout));
    p.prepareToPlay (48000.0, 512);
    // The count is already 0 here, before a block has run with the new layout.
    EXPECT_EQ (p.core.analysisBus.sidechainChannels.load(), 0);

    juce::AudioBuffer<float> two (2, 512);
    std::vector<float> input;
    std::vector<float> output;
    juce::Random random (3);
    for (int b = 0; b < 12; ++b)
    {
        for (int i = 0; i < 512; ++i)
        {
            const auto x = random.nextFloat() - 0.5f;
            input.push_back (x);
            two.setSample (0, i, x);
            two.setSample (1, i, x);
        }
        p.processBlock (two, rig.midi);
        for (int i = 0; i < 512; ++i)
            output.push_back (two.getSample (0, i));
    }
    // The first 2048 outputs are the latency. From there the 6144 samples must equal the delayed
    // input, although a cut of up to 12 dB is allowed.
    for (size_t i = 2048; i < output.size(); ++i)
        ASSERT_NEAR (output[i], input[i - 2048], 2e-6f) << i;
}

TEST (ClearweaveProcessor, VocalSpaceWritesThirteenGesturesKeepsBypassAndSetsAuditionOff)
{
    // Counts begins and ends apart, so that a gesture left open would show as a difference.
    struct Gestures final : juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
        void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override { begun.push_back (index); }
        void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int) override { ++ended; }
        std::vector<int> begun;
        int ended = 0;
    } gestures;

    Rig rig;
    auto& p = *rig.processor;
    // Both values differ from what is expected later: bypass must survive the starting point and
    // audition must not. They are set before the listener is added, so they stay out of its
    // counts.
    Frame::setParameterFromUi (p.core.parameters, "bypass", 1.0f);
    Frame::setParameterFromUi (p.core.parameters, "audition", 2.0f);
    p.addListener (&gestures);
    p.applyStartingPoint (1);
    p.removeListener (&gestures);

    EXPECT_EQ (gestures.begun.size(), 13u);
    EXPECT_EQ (gestures.ended, 13);
    const auto s = p.core.snapshot();
    EXPECT_EQ (s[bypassIndex], 1.0f);
    EXPECT_EQ (s[auditionIndex], 0.0f);
    EXPECT_NEAR (s[amountIndex], 60.0f, 1e-4f);
    EXPECT_NEAR (s[focusLowHzIndex], 300.0f, 1e-3f);
    EXPECT_NEAR (s[focusHighHzIndex], 8000.0f, 1e-2f);
    EXPECT_EQ (s[processingModeIndex], 1.0f);
    EXPECT_EQ (p.core.extra ("selectedTarget").load(), 1);
}
