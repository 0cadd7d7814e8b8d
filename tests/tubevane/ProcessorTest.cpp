#include "ProcessorFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Tubevane;
using TubevaneTest::ProcessorRig;

namespace
{
/** A cabinet of one unit tap, built as the jobs build them. */
std::unique_ptr<CabinetConvolver> unitCabinet (double rate = 48000.0)
{
    static const auto unit = TubevaneTest::makeIr (1, 48000.0, 1, [] (int, int) { return 1.0f; });
    return std::make_unique<CabinetConvolver> (*unit, rate);
}

/** Hands over a rig that changes the cabinet (and, when given, the values). */
CabinetConvolver* publishCabinet (Processor& p, const RigSnapshot* values = nullptr)
{
    auto rig = std::make_unique<PreparedRig>();
    rig->convolver = unitCabinet();
    rig->hasConvolver = true;
    auto* convolver = rig->convolver.get();

    if (values != nullptr)
    {
        rig->values = *values;
        rig->hasValues = true;
    }

    p.publishRig (std::move (rig));
    return convolver;
}

void publishValues (Processor& p, const RigSnapshot& values)
{
    auto rig = std::make_unique<PreparedRig>();
    rig->values = values;
    rig->hasValues = true;
    p.publishRig (std::move (rig));
}

juce::AudioProcessor::BusesLayout layout (const juce::AudioChannelSet& in, const juce::AudioChannelSet& out)
{
    juce::AudioProcessor::BusesLayout l;
    l.inputBuses.add (in);
    l.outputBuses.add (out);
    return l;
}
} // namespace

TEST (TubevaneProcessor, AcceptsEqualMonoOrStereoLayoutsOnly)
{
    ProcessorRig rig;
    auto& p = rig.p();
    const auto mono = juce::AudioChannelSet::mono(), stereo = juce::AudioChannelSet::stereo();

    EXPECT_TRUE (p.isBusesLayoutSupported (layout (mono, mono)));
    EXPECT_TRUE (p.isBusesLayoutSupported (layout (stereo, stereo)));
    EXPECT_FALSE (p.isBusesLayoutSupported (layout (mono, stereo)));
    EXPECT_FALSE (p.isBusesLayoutSupported (layout (stereo, mono)));
    EXPECT_FALSE (p.isBusesLayoutSupported (layout (juce::AudioChannelSet::createLCR(), juce::AudioChannelSet::createLCR())));
    EXPECT_FALSE (p.isBusesLayoutSupported (layout (juce::AudioChannelSet::disabled(), stereo)));

    juce::AudioProcessor::BusesLayout noInput;
    noInput.outputBuses.add (stereo);
    EXPECT_FALSE (p.isBusesLayoutSupported (noInput));

    EXPECT_EQ (p.getName(), "Tubevane");
    EXPECT_EQ (p.getTailLengthSeconds(), 2.5);
    EXPECT_EQ (p.getLatencySamples(), p.getEngine().maxLatency());
    EXPECT_GT (p.getLatencySamples(), 0);
    EXPECT_EQ (p.getBus (true, 0)->getName(), "Main");
    EXPECT_EQ (p.getBus (false, 0)->getName(), "Main");
    EXPECT_TRUE (p.hasEditor());
}

TEST (TubevaneProcessor, BlocksBeforePreparationAreSilentAndTouchNothingUnbuilt)
{
    ProcessorRig rig (0.0);
    const auto out = rig.run (300, 2);
    EXPECT_EQ (out.getMagnitude (0, 300), 0.0f);
    EXPECT_EQ (rig.p().getCurrentConvolver(), nullptr);

    // A pending rig waits for the preparation, which drops it.
    publishCabinet (rig.p());
    rig.run (64);
    EXPECT_NE (rig.p().pendingRig.peek(), nullptr);
    rig.p().prepareToPlay (48000.0, 512);
    EXPECT_EQ (rig.p().pendingRig.peek(), nullptr);
    EXPECT_NE (rig.p().getCurrentConvolver(), nullptr); // the loaded cabinet, built by the preparation
    EXPECT_GT (rig.run (2048).getMagnitude (0, 2048), 0.0f);
}

TEST (TubevaneProcessor, ProcessesTheLayoutsChannelsAndSilencesTheRest)
{
    ProcessorRig rig;
    rig.run (2048);

    // Four buffer channels on a stereo layout: two processed, two silent.
    const auto wide = rig.run (512, 4);
    EXPECT_GT (wide.getMagnitude (0, 0, 512), 1.0e-3f);
    EXPECT_GT (wide.getMagnitude (1, 0, 512), 1.0e-3f);
    EXPECT_EQ (wide.getMagnitude (2, 0, 512), 0.0f);
    EXPECT_EQ (wide.getMagnitude (3, 0, 512), 0.0f);

    // A buffer without channels: nothing to do, nothing breaks.
    juce::AudioBuffer<float> empty (0, 64);
    rig.p().processBlock (empty, rig.midi);

    // A mono layout processes one channel.
    ProcessorRig mono;
    ASSERT_TRUE (mono.p().setBusesLayout (layout (juce::AudioChannelSet::mono(), juce::AudioChannelSet::mono())));
    mono.p().prepareToPlay (48000.0, 512);
    mono.run (2048, 2);
    const auto out = mono.run (512, 2);
    EXPECT_GT (out.getMagnitude (0, 0, 512), 1.0e-3f);
    EXPECT_EQ (out.getMagnitude (1, 0, 512), 0.0f);
}

TEST (TubevaneProcessor, BlockSizesDoNotChangeTheOutput)
{
    // The processor walks every block in chunks of at most 32; what comes out does not depend on
    // how the host cut the stream.
    std::vector<float> reference;

    for (const auto block : { 512, 100, 1, 33, 7 })
    {
        ProcessorRig rig;
        std::vector<float> out;

        while (out.size() < 4096)
        {
            const auto b = rig.run (block);
            out.insert (out.end(), b.getReadPointer (0), b.getReadPointer (0) + block);
        }

        out.resize (4096);

        if (reference.empty())
            reference = out;
        else
            EXPECT_EQ (out, reference) << block;
    }
}

TEST (TubevaneProcessor, CabinetCrossfadeLasts50MillisecondsAndHoldsBackTheNextRig)
{
    EXPECT_EQ (Processor::crossfadeLength (48000.0), 2400);
    EXPECT_EQ (Processor::crossfadeLength (44100.0), 2205);
    EXPECT_EQ (Processor::crossfadeLength (10.0), 1);
    EXPECT_EQ (Processor::crossfadeLength (0.0), 1);

    ProcessorRig rig;
    auto& p = rig.p();
    const auto* loaded = p.getCurrentConvolver();
    const auto freeAtStart = p.getRetiredFreeSlots();
    auto* first = publishCabinet (p);

    rig.run (512);
    EXPECT_EQ (p.getCurrentConvolver(), first);
    EXPECT_EQ (p.getPreviousConvolver(), loaded);
    EXPECT_EQ (p.getCrossfadeRemaining(), 2400 - 512);
    EXPECT_EQ (p.getRetiredFreeSlots(), freeAtStart - 1); // the emptied rig

    // A second cabinet waits until the first fade is over.
    auto* second = publishCabinet (p);
    int blocks = 1;

    while (p.getCurrentConvolver() == first)
    {
        rig.run (512);
        ++blocks;
        ASSERT_LT (blocks, 20);
    }

    EXPECT_EQ (blocks, 6); // 2400 samples take five blocks of 512
    EXPECT_EQ (p.getCurrentConvolver(), second);
    EXPECT_EQ (p.getPreviousConvolver(), first);

    // At the end of the second fade the first cabinet is handed back, not freed on the audio thread.
    for (int i = 0; i < 5; ++i)
        rig.run (512);

    EXPECT_EQ (p.getPreviousConvolver(), nullptr);
    EXPECT_EQ (p.getCrossfadeRemaining(), 0);
    p.drainRetired();
    EXPECT_EQ (p.getRetiredFreeSlots(), freeAtStart);
}

TEST (TubevaneProcessor, RigsWaitWhileTwoOrFewerRetireSlotsAreFree)
{
    ProcessorRig rig;
    auto& p = rig.p();
    auto values = defaultRigSnapshot();
    int adopted = 0;

    for (int attempt = 0; attempt < 40; ++attempt)
    {
        values[Row::input] = (float) (attempt % 20);
        publishValues (p, values);
        rig.run (64);

        if (p.pendingRig.peek() != nullptr)
            break;

        EXPECT_EQ (p.getLastSnapshot(), values);
        ++adopted;
    }

    // 31 usable slots; adoption stops with 2 left.
    EXPECT_EQ (adopted, 29);
    EXPECT_EQ (p.getRetiredFreeSlots(), 2);

    p.drainRetired();
    rig.run (64);
    EXPECT_EQ (p.pendingRig.peek(), nullptr);
    EXPECT_EQ (p.getLastSnapshot(), values);
}

TEST (TubevaneProcessor, ABlockOverlappingARigWriteKeepsThePreviousValues)
{
    ProcessorRig rig;
    auto& p = rig.p();
    rig.run (64);
    const auto before = p.getLastSnapshot();

    // Odd sequence: a writer is between its first and last value.
    p.rigSequence.beginWrite();
    rig.setRaw ("input", 6.0f);
    auto values = defaultRigSnapshot();
    values[Row::output] = -3.0f;
    publishValues (p, values);
    rig.run (64);
    EXPECT_EQ (p.getLastSnapshot(), before);
    EXPECT_NE (p.pendingRig.peek(), nullptr);

    p.rigSequence.endWrite();
    rig.run (64);
    EXPECT_EQ (p.pendingRig.peek(), nullptr);
    EXPECT_EQ (p.getLastSnapshot(), values); // the rig's own values win for the adopting block
    rig.run (64);
    EXPECT_EQ (p.getLastSnapshot()[Row::input], 6.0f);

    // A counter that moved while the values were read: the read is not used.
    RigSequence sequence;
    auto begin = sequence.readBegin();
    EXPECT_TRUE (sequence.readIsConsistent (begin));
    sequence.beginWrite();
    sequence.endWrite();
    EXPECT_FALSE (sequence.readIsConsistent (begin));
    sequence.beginWrite();
    begin = sequence.readBegin();
    EXPECT_FALSE (sequence.readIsConsistent (begin));
}

TEST (TubevaneProcessor, PendingRigsCarryAnUnadoptedCabinetOver)
{
    ProcessorRig rig;
    auto& p = rig.p();
    auto* cabinet = publishCabinet (p);

    auto values = defaultRigSnapshot();
    values[Row::output] = -10.0f;
    publishValues (p, values); // displaces the first rig before any block ran

    rig.run (64);
    EXPECT_EQ (p.getCurrentConvolver(), cabinet);
    EXPECT_EQ (p.getLastSnapshot()[Row::output], -10.0f);
    EXPECT_GT (p.getCrossfadeRemaining(), 0);

    // Preparing again drops pending rigs and rebuilds the loaded cabinet; the next block starts clean.
    publishCabinet (p);
    p.prepareToPlay (48000.0, 512);
    EXPECT_EQ (p.pendingRig.peek(), nullptr);
    ASSERT_NE (p.getCurrentConvolver(), nullptr); // the loaded response's, not the published single tap (its address may be reused)
    EXPECT_EQ (p.getCurrentConvolver()->getLength(), (int) TV::resampleIr (*p.getCurrentIr(), 48000.0)[0].size());
    EXPECT_EQ (p.getCrossfadeRemaining(), 0);
}

TEST (TubevaneProcessor, OfflineRenderingJumpsToItsInstanceAndBack)
{
    ProcessorRig rig;
    auto& p = rig.p();
    rig.run (64);
    EXPECT_EQ (p.getEngine().currentInstance(), 1); // "live" 2x

    // A change of "live" switches over the engine's own fade.
    rig.setRaw ("live", 2.0f);
    rig.run (64);
    EXPECT_TRUE (p.oversamplingSwitching.load());
    EXPECT_EQ (p.activeOversampling.load(), 1);

    // Offline: the next block resets and jumps straight to "offline" (8x), cancelling the switch,
    // and the cabinet restarts (its block position shows it).
    rig.run (20);
    p.setNonRealtime (true);
    rig.run (40);
    EXPECT_EQ (p.getCurrentConvolver()->getPosition(), 40);
    EXPECT_EQ (p.activeOversampling.load(), 3);
    EXPECT_FALSE (p.oversamplingSwitching.load());

    // Setting the same mode again is no change.
    p.setNonRealtime (true);
    rig.run (40);
    EXPECT_EQ (p.getCurrentConvolver()->getPosition(), 16);

    p.setNonRealtime (false);
    rig.run (40);
    EXPECT_EQ (p.getCurrentConvolver()->getPosition(), 40);
    EXPECT_EQ (p.activeOversampling.load(), 2);

    // Preparing for offline rendering starts on the "offline" instance.
    p.setNonRealtime (true);
    p.prepareToPlay (48000.0, 512);
    EXPECT_EQ (p.getEngine().currentInstance(), 3);
}

TEST (TubevaneProcessor, AResetRestartsEngineAndCabinetsAtTheNextBlock)
{
    ProcessorRig rig;
    auto& p = rig.p();
    rig.run (100);
    const auto* cabinet = p.getCurrentConvolver();
    EXPECT_EQ (cabinet->getPosition(), 100 % 64);

    p.reset();
    EXPECT_EQ (cabinet->getPosition(), 100 % 64); // only asked for
    rig.run (10);
    EXPECT_EQ (cabinet->getPosition(), 10);
    EXPECT_EQ (p.getCurrentConvolver(), cabinet); // the cabinet stays loaded

    // After a reset silence in is silence out.
    p.reset();
    juce::AudioBuffer<float> zeros (2, 4096);
    zeros.clear();
    p.processBlock (zeros, rig.midi);
    EXPECT_EQ (zeros.getMagnitude (0, 4096), 0.0f);
}

TEST (TubevaneProcessor, AnUnusableHostRateFallsBackTo48kHz)
{
    for (const auto rate : { -44100.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity() })
    {
        ProcessorRig rig (rate);
        EXPECT_EQ (rig.p().core.sampleRate(), 48000.0) << rate;
        EXPECT_EQ (rig.p().getEngine().getSampleRate(), 48000.0) << rate;

        publishCabinet (rig.p());
        rig.run (100);
        EXPECT_EQ (rig.p().getCrossfadeRemaining(), 2400 - 100) << rate;
    }

    ProcessorRig usual (96000.0);
    EXPECT_EQ (usual.p().getEngine().getSampleRate(), 96000.0);
}

TEST (TubevaneProcessor, NonFiniteInputLeavesFiniteOutputAndTheMetersSeeTheBlock)
{
    ProcessorRig rig;
    juce::AudioBuffer<float> buffer (2, 64);
    buffer.clear();
    buffer.setSample (0, 3, std::numeric_limits<float>::quiet_NaN());
    buffer.setSample (1, 5, std::numeric_limits<float>::infinity());
    buffer.setSample (0, 10, 0.5f);
    buffer.setSample (1, 11, 100.0f);
    rig.p().processBlock (buffer, rig.midi);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 64; ++i)
            ASSERT_TRUE (std::isfinite (buffer.getSample (c, i)));

    auto& peaks = rig.p().core.analysisBus.peaks;
    EXPECT_EQ (peaks[0].load(), 0.5f);
    EXPECT_EQ (peaks[1].load(), 64.0f);
    EXPECT_LE (peaks[2].load(), RigEngine::sampleLimit);
    EXPECT_LE (peaks[3].load(), RigEngine::sampleLimit);
}

TEST (TubevaneProcessor, DestructionFreesPendingAndRetiredObjects)
{
    ProcessorRig rig;
    publishCabinet (rig.p());
    rig.run (64);
    publishCabinet (rig.p());
    rig.p().requestFactoryRig (2);
    rig.processor.reset(); // a pending rig, a cabinet in use, a retired rig and a job: freed without a leak report
    SUCCEED();
}
