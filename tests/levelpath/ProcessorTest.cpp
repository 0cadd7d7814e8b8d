/*
 * Checks what the Levelpath processor adds around its gain engine: the values it declares to the
 * host, host bypass, resets, mono layouts and state loading. The rig comes prepared at 48 kHz and
 * feeds constant input of one, so an output sample is the gain at that moment. A parameter change
 * alone ramps over 960 samples, almost four of the blocks used here. After a reset, a prepare or
 * an accepted state load, the next block starts at the parameter's gain instead.
 */
#include "effects/metering/levelpath/Processor.h"

#include "frame/ParameterTable.h"
#include "ProcessorRig.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
constexpr int blockSize = 256;

float toDb (float gain) { return 20.0f * std::log10 (gain); }

/** A Levelpath processor prepared at 48 kHz, fed blocks of constant input. */
struct Rig : TestSupport::PreparedRig<Levelpath::Processor, blockSize>
{
    // Takes effect in the next block, as a ramp unless a reset comes between.
    void setGain (float dB) { set ("gainDb", dB); }

    juce::AudioBuffer<float> block (bool hostBypassed = false, int channels = 2)
    {
        return feed (blockSize, [] (int, int) { return 1.0f; }, { .channels = channels, .hostBypassed = hostBypassed });
    }
};
}

TEST (LevelpathProcessor, DeclaresTheFrameValues)
{
    Rig rig;
    auto& p = *rig.processor;

    EXPECT_EQ (p.getName(), "Levelpath");
    // With no bypass parameter a JUCE host bypasses by calling the processor's bypassed path,
    // which the rig's hostBypassed flag stands for.
    EXPECT_EQ (p.getBypassParameter(), nullptr);
    EXPECT_EQ (p.getLatencySamples(), 0);
    EXPECT_EQ (p.getTailLengthSeconds(), 0.0);
    EXPECT_EQ (p.getNumPrograms(), 1);
    EXPECT_EQ (p.getProgramName (0), "Default");
    EXPECT_EQ (p.getParameters().size(), 1);
    EXPECT_EQ (p.getBus (true, 0)->getName(), "Main");
    EXPECT_EQ (p.getBus (false, 0)->getName(), "Main");
    EXPECT_EQ (p.core.editorWidth.load(), 900);
    EXPECT_EQ (p.core.editorHeight.load(), 500);

    auto* gain = dynamic_cast<juce::AudioParameterFloat*> (p.core.parameters.getParameter ("gainDb"));
    ASSERT_NE (gain, nullptr);
    EXPECT_EQ (gain->getName (64), "Gain (dB)");
    EXPECT_EQ (gain->range.start, -24.0f);
    EXPECT_EQ (gain->range.end, 24.0f);
    EXPECT_EQ (gain->getCurrentValueAsText(), "0.0");
}

TEST (LevelpathProcessor, HostBypassRunsTheBypassedPathToUnity)
{
    Rig rig;
    rig.setGain (12.0f);
    // The rig was prepared at 0 dB. The reset makes the next block start at 12 dB, so the bypass
    // below has the full gain to come down from.
    rig.processor->reset();
    rig.block();

    juce::AudioBuffer<float> last;
    // Five blocks are 1280 samples. The ramp of 960 ends inside the fourth, so the last block is
    // at unity throughout.
    for (int i = 0; i < 5; ++i)
        last = rig.block (true);

    EXPECT_FLOAT_EQ (last.getSample (0, blockSize - 1), 1.0f);
    EXPECT_FLOAT_EQ (last.getSample (1, blockSize - 1), 1.0f);
}

TEST (LevelpathProcessor, ResetStartsTheNextBlockAtTheParameterGain)
{
    Rig rig;
    rig.block();
    rig.setGain (-6.0f);
    // Resetting twice must do the same as once: the second call may not cancel the request that
    // the first one left for the next block.
    rig.processor->reset();
    rig.processor->reset();

    const auto out = rig.block();
    EXPECT_NEAR (toDb (out.getSample (0, 0)), -6.0f, 1e-4f);
    EXPECT_FALSE (rig.processor->getEngine().isRamping());

    // A change without a reset ramps.
    rig.setGain (0.0f);
    // From 0.50 the gain covers 256 of 960 steps in this block and ends near 0.63, well short of
    // unity.
    const auto ramped = rig.block();
    EXPECT_LT (ramped.getSample (0, blockSize - 1), 0.9f);
    EXPECT_TRUE (rig.processor->getEngine().isRamping());
}

TEST (LevelpathProcessor, MonoLayoutMetersOnlyTheFirstChannel)
{
    Rig rig;
    auto& p = *rig.processor;
    // The first list holds the input buses and the second the output buses. The rig was prepared
    // for stereo, so a prepare has to follow before a mono block is fed.
    ASSERT_TRUE (p.setBusesLayout ({ { juce::AudioChannelSet::mono() }, { juce::AudioChannelSet::mono() } }));
    p.prepareToPlay (48000.0, blockSize);

    rig.block (false, 1);

    EXPECT_EQ (p.core.analysisBus.channels.load(), 1);
    EXPECT_FLOAT_EQ (p.core.analysisBus.peaks[0].load(), 1.0f);
    EXPECT_EQ (p.core.analysisBus.peaks[1].load(), 0.0f);
    EXPECT_FLOAT_EQ (p.core.analysisBus.peaks[2].load(), 1.0f);
    EXPECT_EQ (p.core.analysisBus.peaks[3].load(), 0.0f);
}

TEST (LevelpathProcessor, PrepareClearsThePeaks)
{
    Rig rig;
    rig.block();
    // Makes sure there is a peak to clear; otherwise the loop below would pass without proving
    // anything.
    ASSERT_GT (rig.processor->core.analysisBus.peaks[0].load(), 0.0f);

    rig.processor->prepareToPlay (44100.0, blockSize);
    for (auto& peak : rig.processor->core.analysisBus.peaks)
        EXPECT_EQ (peak.load(), 0.0f);
    // The new rate shows that it was this prepare that reached the bus, not the rig's own at 48
    // kHz.
    EXPECT_EQ (rig.processor->core.analysisBus.sampleRate.load(), 44100.0f);
}

TEST (LevelpathProcessor, StateLoadAppliesTheGainAtOnceButAnIgnoredLoadChangesNothing)
{
    // A separate processor writes the state, so nothing in the one under test can hold these
    // values before the load.
    Rig source;
    source.setGain (-9.0f);
    source.processor->core.editorWidth = 1000;
    source.processor->core.extra ("selectedTarget") = 4;
    juce::MemoryBlock state;
    source.processor->getStateInformation (state);

    Rig rig;
    // Lets the engine settle at 0 dB first. The -9 dB in the next block's first sample then proves
    // that the load made the engine jump.
    rig.block();
    rig.processor->setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_EQ (rig.processor->core.editorWidth.load(), 1000);
    EXPECT_EQ (rig.processor->core.extra ("selectedTarget").load(), 4);

    const auto out = rig.block();
    EXPECT_NEAR (toDb (out.getSample (0, 0)), -9.0f, 1e-4f);

    // A foreign record leaves the gain where it is and asks for no reset.
    juce::MemoryBlock foreign;
    juce::AudioProcessor::copyXmlToBinary (*juce::parseXML ("<VelmoraState schema=\"2\"><PARAM id=\"gainDb\" value=\"3\"/></VelmoraState>"), foreign);
    rig.processor->setStateInformation (foreign.getData(), (int) foreign.getSize());
    // The parameter changes right after the ignored load. Had that load asked for a reset, the
    // next block would start at 0 dB; instead it ramps from -9 dB, and one step of 0.0007 on 0.355
    // stays within the tolerance.
    rig.setGain (0.0f);
    const auto ramped = rig.block();
    EXPECT_NEAR (toDb (ramped.getSample (0, 0)), -9.0f, 0.1f);
    EXPECT_FLOAT_EQ (rig.processor->core.parameters.getRawParameterValue ("gainDb")->load(), 0.0f);
}
