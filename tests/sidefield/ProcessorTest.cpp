/*
 * Checks the Sidefield processor's declared parameters, its resets and ramps, its handling of
 * sample rates, both kinds of bypass, and its saved state. The signal is a constant per channel,
 * so the expected output of a sample can be worked out by hand and a ramp shows up as a change
 * over time. A changed setting ramps in unless a reset or a loaded state puts the engine there at
 * once, which is why the tests call reset between setting a value and playing.
 */
#include "effects/metering/levelpath/Processor.h"
#include "effects/metering/sidefield/Processor.h"
#include "ParameterRows.h"
#include "ProcessorRig.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
constexpr int blockSize = 256;

struct Rig : TestSupport::PreparedRig<Sidefield::Processor, blockSize>
{
    // The default levels differ in size and sign, so mid and side are both non-zero: mid is (0.5 -
    // 0.25) / 2 = 0.125 and side is (0.5 + 0.25) / 2 = 0.375.
    juce::AudioBuffer<float> block (float left = 0.5f, float right = -0.25f)
    {
        return feed (blockSize, [=] (int c, int) { return c == 0 ? left : right; });
    }
};
}

TEST (SidefieldProcessor, DeclaresItsParametersAndFrameValues)
{
    Rig rig;
    auto& p = *rig.processor;

    EXPECT_EQ (p.getName(), "Sidefield");
    EXPECT_EQ (p.getBypassParameter(), p.core.parameters.getParameter ("bypass"));
    EXPECT_EQ (p.getLatencySamples(), 0);
    EXPECT_EQ (p.getTailLengthSeconds(), 0.0);
    EXPECT_EQ (p.core.editorWidth.load(), 1600);
    EXPECT_EQ (p.core.editorHeight.load(), 1000);
    EXPECT_EQ (p.core.extra ("selectedTarget").load(), -1);

    // The columns are id, name, minimum, maximum, default and the text shown at the default.
    const TestSupport::ParameterRow rows[] {
        { "width", "Width (%)", 0.0f, 200.0f, 100.0f, "100.0" },
        { "lowMono", "Low Mono", 0.0f, 1.0f, 0.0f, "Off" },
        { "monoBelow", "Mono Below (Hz)", 30.0f, 500.0f, 120.0f, "120.0" },
        { "balance", "Balance (L/R)", -100.0f, 100.0f, 0.0f, "0.0" },
        { "outputDb", "Output (dB)", -24.0f, 12.0f, 0.0f, "0.0" },
        { "monitor", "Monitor", 0.0f, 5.0f, 0.0f, "Stereo" },
        { "bypass", "Bypass", 0.0f, 1.0f, 0.0f, "Off" },
    };

    TestSupport::expectParameters (p, rows);

    auto* monitor = dynamic_cast<juce::AudioParameterChoice*> (p.core.parameters.getParameter ("monitor"));
    ASSERT_NE (monitor, nullptr);
    EXPECT_EQ (monitor->choices.joinIntoString (","), "Stereo,Mono,Mid,Side,Left,Right");
    // 37.25 lies halfway between two values with one decimal, which pins the text down to 37.2 and
    // not 37.3.
    EXPECT_EQ (p.core.parameters.getParameter ("width")->getText (p.core.parameters.getParameter ("width")->convertTo0to1 (37.25f), 32), "37.2");
}

TEST (SidefieldProcessor, ResetPlacesTheEngineAtTheNewSettingsWithoutARamp)
{
    Rig rig;
    rig.block();
    rig.set ("width", 0.0f);
    // Called twice because a second reset in a row must leave the engine at the same place.
    rig.processor->reset();
    rig.processor->reset();

    const auto out = rig.block (0.5f, -0.25f);
    // At a width of 0 both channels carry the mid, 0.125, from the very first sample on.
    EXPECT_NEAR (out.getSample (0, 0), 0.125f, 1e-6f);
    EXPECT_NEAR (out.getSample (1, 0), 0.125f, 1e-6f);
    EXPECT_FALSE (rig.processor->getEngine().getRamps().isRamping());

    // Without a reset the next change ramps.
    rig.set ("width", 100.0f);
    const auto ramped = rig.block (0.5f, -0.25f);
    // A finished change would give 0.5 here. The first sample is still close to 0.125, and the
    // ramp outlasts the whole block of 256 samples.
    EXPECT_NEAR (ramped.getSample (0, 0), 0.125f, 0.01f);
    EXPECT_TRUE (rig.processor->getEngine().getRamps().isRamping());
}

TEST (SidefieldProcessor, AnUnusableRateRunsTheEngineAt48kButTheBusShowsTheHostRate)
{
    Rig rig;
    rig.processor->prepareToPlay (4000.0, blockSize);
    // 4000 Hz is replaced for the engine only. The bus keeps the rate the host gave, so the two
    // values may differ.
    EXPECT_EQ (rig.processor->getEngine().getSampleRate(), 48000.0);
    EXPECT_EQ (rig.processor->core.analysisBus.sampleRate.load(), 4000.0f);

    rig.processor->prepareToPlay (96000.0, blockSize);
    EXPECT_EQ (rig.processor->getEngine().getSampleRate(), 96000.0);
    EXPECT_EQ (rig.processor->core.analysisBus.sampleRate.load(), 96000.0f);
}

TEST (SidefieldProcessor, HostBypassAndTheBypassParameterBothCrossfadeToTheInput)
{
    Rig rig;
    rig.set ("width", 0.0f);
    rig.processor->reset();
    rig.block();

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::FloatVectorOperations::fill (buffer.getWritePointer (0), 0.5f, blockSize);
    juce::FloatVectorOperations::fill (buffer.getWritePointer (1), -0.25f, blockSize);
    rig.processor->processBlockBypassed (buffer, rig.midi);
    // The crossfade is shorter than the block, so the last sample has to equal the input exactly.
    EXPECT_EQ (buffer.getSample (0, blockSize - 1), 0.5f);
    EXPECT_EQ (buffer.getSample (1, blockSize - 1), -0.25f);

    // Lets the output fade back from the host's bypass to the processed signal, so that the next
    // crossfade starts from 0.125.
    rig.block();
    rig.set ("bypass", 1.0f);
    const auto out = rig.block();
    // The bypass ramp takes 240 samples and has moved (i + 1) / 240 of the way at sample i. At
    // sample 100 that is 101 / 240, which gives 0.5 - 0.375 x 0.579 = 0.283; at sample 239 it is
    // complete and the input is exact.
    EXPECT_NEAR (out.getSample (0, 100), 0.5f - (0.5f - 0.125f) * (1.0f - 101.0f / 240.0f), 1e-5f);
    EXPECT_EQ (out.getSample (0, 239), 0.5f);
    EXPECT_EQ (out.getSample (1, blockSize - 1), -0.25f);
}

TEST (SidefieldProcessor, StateLoadsItsOwnRecordAndRefusesLevelpaths)
{
    Rig source;
    source.set ("width", 140.0f);
    source.set ("monitor", 3.0f);
    // Both values are out of range on purpose: they come back as 2400 and 7.
    source.processor->core.editorWidth = 5000;
    source.processor->core.extra ("selectedTarget") = 9;
    juce::MemoryBlock state;
    source.processor->getStateInformation (state);

    Rig rig;
    rig.processor->setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_FLOAT_EQ (rig.processor->core.parameters.getRawParameterValue ("width")->load(), 140.0f);
    EXPECT_FLOAT_EQ (rig.processor->core.parameters.getRawParameterValue ("monitor")->load(), 3.0f);
    EXPECT_EQ (rig.processor->core.editorWidth.load(), 2400);
    EXPECT_EQ (rig.processor->core.extra ("selectedTarget").load(), 7);

    // The loaded settings are in place from the next block's first sample.
    const auto out = rig.block (0.5f, 0.5f);
    EXPECT_NEAR (out.getSample (0, 0), 0.0f, 1e-6f);

    // Levelpath writes the same tag; its record holds none of Sidefield's parameters.
    auto levelpath = std::make_unique<Levelpath::Processor>();
    // The foreign record holds a target of 2, so a load that took over just the shared attributes
    // would change the 7 checked below.
    Frame::setParameterFromUi (levelpath->core.parameters, "gainDb", 6.0f);
    levelpath->core.extra ("selectedTarget") = 2;
    juce::MemoryBlock foreign;
    levelpath->getStateInformation (foreign);

    rig.processor->setStateInformation (foreign.getData(), (int) foreign.getSize());
    EXPECT_FLOAT_EQ (rig.processor->core.parameters.getRawParameterValue ("width")->load(), 140.0f);
    EXPECT_EQ (rig.processor->core.editorWidth.load(), 2400);
    EXPECT_EQ (rig.processor->core.extra ("selectedTarget").load(), 7);
}
