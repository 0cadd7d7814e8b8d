#include "IrFixtures.h"

#include "effects/reamp/tubevane/Processor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Tubevane;

namespace
{
juce::String text (std::string_view s) { return juce::String (s.data(), s.size()); }

/** A processor prepared at a rate for 512-sample blocks. */
struct ProcessorRig
{
    juce::ScopedJuceInitialiser_GUI juce;
    std::unique_ptr<Processor> processor = std::make_unique<Processor>();
    juce::MidiBuffer midi;
    std::shared_ptr<const TV::IR> unitResponse = TubevaneTest::makeIr (1, 48000.0, 1, [] (int, int) { return 1.0f; });

    explicit ProcessorRig (double rate = 48000.0) { processor->prepareToPlay (rate, 512); }

    const RigEngine& engine() const { return processor->getEngine(); }

    void setRaw (std::string_view id, float value) { processor->core.parameters.getRawParameterValue (text (id))->store (value); }

    /** Runs one block of a steady test signal and returns it. */
    juce::AudioBuffer<float> run (int length = 512, int channels = 2)
    {
        juce::AudioBuffer<float> buffer (channels, length);

        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < length; ++i)
                buffer.setSample (c, i, 0.25f * (float) (c + 1) * std::sin (0.01f * (float) i));

        processor->processBlock (buffer, midi);
        return buffer;
    }

    /** Hands over a rig that changes the cabinet (and, when given, the values). */
    CabinetConvolver* publishCabinet (const RigSnapshot* values = nullptr)
    {
        auto rig = std::make_unique<PreparedRig>();
        rig->convolver = std::make_unique<CabinetConvolver> (*unitResponse, 48000.0);
        rig->hasConvolver = true;
        auto* convolver = rig->convolver.get();

        if (values != nullptr)
        {
            rig->values = *values;
            rig->hasValues = true;
        }

        processor->publishRig (std::move (rig));
        return convolver;
    }

    void publishValues (const RigSnapshot& values)
    {
        auto rig = std::make_unique<PreparedRig>();
        rig->values = values;
        rig->hasValues = true;
        processor->publishRig (std::move (rig));
    }
};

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
    auto& p = *rig.processor;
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
    EXPECT_EQ (p.getLatencySamples(), 0);
    EXPECT_EQ (p.getBus (true, 0)->getName(), "Main");
    EXPECT_EQ (p.getBus (false, 0)->getName(), "Main");
    EXPECT_FALSE (p.hasEditor());
}

TEST (TubevaneProcessor, ProcessesTheLayoutsChannelsAndSilencesTheRest)
{
    ProcessorRig rig;

    // Four buffer channels on a stereo layout: two processed, two silent.
    const auto wide = rig.run (256, 4);
    EXPECT_GT (wide.getMagnitude (0, 0, 256), 0.1f);
    EXPECT_GT (wide.getMagnitude (1, 0, 256), 0.1f);
    EXPECT_EQ (wide.getMagnitude (2, 0, 256), 0.0f);
    EXPECT_EQ (wide.getMagnitude (3, 0, 256), 0.0f);

    // A buffer without channels: nothing to do, nothing breaks.
    juce::AudioBuffer<float> empty (0, 64);
    rig.processor->processBlock (empty, rig.midi);

    // A mono layout processes one channel.
    ProcessorRig mono;
    ASSERT_TRUE (mono.processor->setBusesLayout (layout (juce::AudioChannelSet::mono(), juce::AudioChannelSet::mono())));
    mono.processor->prepareToPlay (48000.0, 512);
    const auto out = mono.run (64, 2);
    EXPECT_GT (out.getMagnitude (0, 0, 64), 0.1f);
    EXPECT_EQ (out.getMagnitude (1, 0, 64), 0.0f);
}

TEST (TubevaneProcessor, BlocksRunInChunksOfAtMost32)
{
    ProcessorRig rig;

    struct Case
    {
        int block;
        std::vector<int> chunks;
    };

    const Case cases[] = { { 100, { 32, 32, 32, 4 } }, { 1, { 1 } }, { 32, { 32 } }, { 33, { 32, 1 } }, { 64, { 32, 32 } }, { 0, {} } };

    for (const auto& c : cases)
    {
        const_cast<RigEngine&> (rig.engine()).clearChunkLog();
        rig.run (c.block);
        ASSERT_EQ (rig.engine().getChunksLogged(), (int) c.chunks.size()) << c.block;

        for (int i = 0; i < (int) c.chunks.size(); ++i)
            EXPECT_EQ (rig.engine().getLoggedChunk (i), c.chunks[(size_t) i]) << c.block << " chunk " << i;
    }
}

TEST (TubevaneProcessor, CabinetCrossfadeLasts50MillisecondsAndHoldsBackTheNextRig)
{
    EXPECT_EQ (Processor::crossfadeLength (48000.0), 2400);
    EXPECT_EQ (Processor::crossfadeLength (44100.0), 2205);
    EXPECT_EQ (Processor::crossfadeLength (10.0), 1);
    EXPECT_EQ (Processor::crossfadeLength (0.0), 1);

    ProcessorRig rig;
    auto& p = *rig.processor;
    const auto freeAtStart = p.getRetiredFreeSlots();
    auto* first = rig.publishCabinet();

    rig.run (512);
    EXPECT_EQ (p.getCurrentConvolver(), first);
    EXPECT_EQ (p.getPreviousConvolver(), nullptr);
    EXPECT_EQ (p.getCrossfadeRemaining(), 2400 - 512);
    EXPECT_EQ (p.getRetiredFreeSlots(), freeAtStart - 1); // the emptied rig

    // The last chunk of that block started 2400 - 480 samples before the end of the fade.
    EXPECT_FLOAT_EQ (rig.engine().getLastRampStart(), 1.0f - (2400.0f - 480.0f) / 2400.0f);
    EXPECT_FLOAT_EQ (rig.engine().getLastRampStep(), 1.0f / 2400.0f);

    // A second cabinet waits until the first fade is over.
    auto* second = rig.publishCabinet();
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
    const auto freeBefore = p.getRetiredFreeSlots();

    for (int i = 0; i < 5; ++i)
        rig.run (512);

    EXPECT_EQ (p.getPreviousConvolver(), nullptr);
    EXPECT_EQ (p.getCrossfadeRemaining(), 0);
    EXPECT_EQ (p.getRetiredFreeSlots(), freeBefore - 1);
    EXPECT_EQ (rig.engine().getLastRampStep(), 0.0f);

    p.drainRetired();
    EXPECT_EQ (p.getRetiredFreeSlots(), freeAtStart);
}

TEST (TubevaneProcessor, RigsWaitWhileTwoOrFewerRetireSlotsAreFree)
{
    ProcessorRig rig;
    auto& p = *rig.processor;
    auto values = defaultRigSnapshot();
    int adopted = 0;

    for (int attempt = 0; attempt < 40; ++attempt)
    {
        values[Row::input] = (float) (attempt % 20);
        rig.publishValues (values);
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
    auto& p = *rig.processor;
    rig.run (64);
    const auto before = p.getLastSnapshot();

    // Odd sequence: a writer is between its first and last value.
    p.rigSequence.beginWrite();
    rig.setRaw ("input", 6.0f);
    auto values = defaultRigSnapshot();
    values[Row::output] = -3.0f;
    rig.publishValues (values);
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
    auto& p = *rig.processor;
    auto* cabinet = rig.publishCabinet();

    auto values = defaultRigSnapshot();
    values[Row::output] = -10.0f;
    rig.publishValues (values); // displaces the first rig before any block ran

    rig.run (64);
    EXPECT_EQ (p.getCurrentConvolver(), cabinet);
    EXPECT_EQ (p.getLastSnapshot()[Row::output], -10.0f);
    EXPECT_GT (p.getCrossfadeRemaining(), 0);

    // Preparing again drops pending rigs and cabinets; the next block starts clean.
    rig.publishCabinet();
    p.prepareToPlay (48000.0, 512);
    EXPECT_EQ (p.pendingRig.peek(), nullptr);
    EXPECT_EQ (p.getCurrentConvolver(), nullptr);
    EXPECT_EQ (p.getCrossfadeRemaining(), 0);
}

TEST (TubevaneProcessor, OfflineRenderingJumpsToItsInstanceAndBack)
{
    ProcessorRig rig;
    auto& p = *rig.processor;
    auto* cabinet = rig.publishCabinet();
    rig.run (64);
    EXPECT_EQ (rig.engine().currentInstance(), 1); // "live" 2x

    // A change of "live" switches over the engine's own fade.
    rig.setRaw ("live", 2.0f);
    rig.run (64);
    EXPECT_TRUE (p.oversamplingSwitching.load());
    EXPECT_EQ (p.activeOversampling.load(), 1);

    // Offline: the next block resets and jumps straight to "offline" (8x), cancelling the switch.
    const auto resets = rig.engine().getResetCount();
    float l, r;
    cabinet->processSample (1.0f, 1.0f, l, r);
    p.setNonRealtime (true);
    rig.run (64);
    EXPECT_EQ (rig.engine().getResetCount(), resets + 1);
    EXPECT_EQ (cabinet->getPosition(), 0);
    EXPECT_EQ (p.activeOversampling.load(), 3);
    EXPECT_FALSE (p.oversamplingSwitching.load());

    // Setting the same mode again is no change.
    p.setNonRealtime (true);
    rig.run (64);
    EXPECT_EQ (rig.engine().getResetCount(), resets + 1);

    p.setNonRealtime (false);
    rig.run (64);
    EXPECT_EQ (rig.engine().getResetCount(), resets + 2);
    EXPECT_EQ (p.activeOversampling.load(), 2);

    // Preparing for offline rendering starts on the "offline" instance.
    p.setNonRealtime (true);
    p.prepareToPlay (48000.0, 512);
    EXPECT_EQ (rig.engine().currentInstance(), 3);
}

TEST (TubevaneProcessor, AResetRestartsEngineAndCabinetsAtTheNextBlock)
{
    ProcessorRig rig;
    auto& p = *rig.processor;
    auto* cabinet = rig.publishCabinet();
    rig.run (64);

    float l, r;
    cabinet->processSample (1.0f, 1.0f, l, r);
    p.reset();
    EXPECT_EQ (rig.engine().getResetCount(), 0); // only asked for
    EXPECT_EQ (cabinet->getPosition(), 1);
    rig.run (64);
    EXPECT_EQ (rig.engine().getResetCount(), 1);
    EXPECT_EQ (cabinet->getPosition(), 0);
    EXPECT_EQ (p.getCurrentConvolver(), cabinet); // the cabinet stays loaded

    rig.run (64);
    EXPECT_EQ (rig.engine().getResetCount(), 1);
}

TEST (TubevaneProcessor, AnUnusableHostRateFallsBackTo48kHz)
{
    for (const auto rate : { 0.0, -44100.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity() })
    {
        ProcessorRig rig (rate);
        EXPECT_EQ (rig.processor->core.sampleRate(), 48000.0) << rate;
        EXPECT_EQ (rig.engine().getSampleRate(), 48000.0) << rate;

        rig.publishCabinet();
        rig.run (100);
        EXPECT_EQ (rig.processor->getCrossfadeRemaining(), 2400 - 100) << rate;
    }

    ProcessorRig usual (96000.0);
    EXPECT_EQ (usual.engine().getSampleRate(), 96000.0);
}

TEST (TubevaneProcessor, NonFiniteInputComesOutAsZeroAndTheMetersSeeTheBlock)
{
    ProcessorRig rig;
    juce::AudioBuffer<float> buffer (2, 64);
    buffer.clear();
    buffer.setSample (0, 3, std::numeric_limits<float>::quiet_NaN());
    buffer.setSample (1, 5, std::numeric_limits<float>::infinity());
    buffer.setSample (0, 10, 0.5f);
    buffer.setSample (1, 11, 100.0f);
    rig.processor->processBlock (buffer, rig.midi);

    EXPECT_EQ (buffer.getSample (0, 3), 0.0f);
    EXPECT_EQ (buffer.getSample (1, 5), 0.0f);
    EXPECT_EQ (buffer.getSample (0, 10), 0.5f);
    EXPECT_EQ (buffer.getSample (1, 11), 64.0f);

    auto& peaks = rig.processor->core.analysisBus.peaks;
    EXPECT_EQ (peaks[0].load(), 0.5f);
    EXPECT_EQ (peaks[1].load(), 64.0f);
    EXPECT_EQ (peaks[2].load(), 0.5f);
    EXPECT_EQ (peaks[3].load(), 64.0f);
}

TEST (TubevaneProcessor, DestructionFreesPendingAndRetiredObjects)
{
    ProcessorRig rig;
    rig.publishCabinet();
    rig.run (64);
    rig.publishCabinet();
    rig.processor.reset(); // a pending rig, a cabinet in use and a retired rig: all freed without a leak report
    SUCCEED();
}
