/*
 * Drives a Modulation processor through its parameters, saved states, presets and a fake
 * transport, and compares audio, gestures and analysis data with fixed values. Each test builds
 * its own Rig, which ties the play head to the processor and prepares it unless told otherwise.
 * Rig::process runs one block and only then moves the transport, so parameters, bus layout and
 * position have to be set before the call. What the block did is read back from the buffer, the
 * engine's LFO phase or the core's analysis bus.
 */
#include "InstrumentMaterial.h"
#include "effects/timebased/modulation/Processor.h"
#include "FakePlayHead.h"
#include "GestureLog.h"
#include "ProcessorRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <vector>

namespace
{
constexpr int blockSize = 480;

using TestSupport::GestureLog;

/** A Modulation processor at 48 kHz with a fake transport that advances with every block. */
struct Rig : TestSupport::ProcessorRig<Modulation::Processor>
{
    TestSupport::FakePlayHead playHead;

    // Pass false when something such as the bus layout has to be set before prepareToPlay; the
    // test then calls prepareToPlay itself.
    explicit Rig (bool prepared = true)
    {
        playHead.bpm = 120.0;
        playHead.ppq = 0.0;
        playHead.signature = juce::AudioPlayHead::TimeSignature { 4, 4 };
        processor->setPlayHead (&playHead);

        if (prepared)
            processor->prepareToPlay (48000.0, blockSize);
    }

    /** Processes one block; the play head then moves on by the block while playing. */
    void process (juce::AudioBuffer<float>& buffer)
    {
        // The block must run before the advance: the processor then sees the position of the
        // block's first sample, which the LFO phase test counts on.
        processBlock (buffer);
        playHead.advance (buffer.getNumSamples(), 48000.0);
    }
};

// Cuts one stereo block out of two longer signals. Both must hold at least start + length samples,
// as the indices are not checked.
juce::AudioBuffer<float> bufferOf (const std::vector<float>& left, const std::vector<float>& right, int start, int length)
{
    juce::AudioBuffer<float> buffer (2, length);
    for (int i = 0; i < length; ++i)
    {
        buffer.setSample (0, i, left[(size_t) (start + i)]);
        buffer.setSample (1, i, right[(size_t) (start + i)]);
    }
    return buffer;
}
}

TEST (ModulationProcessor, DefaultsPassAudioUnchangedWithNoLatencyAndATwentyMillisecondTail)
{
    Rig rig;
    EXPECT_EQ (rig.processor->getName(), "Modulation");
    EXPECT_EQ (rig.processor->getLatencySamples(), 0);
    EXPECT_DOUBLE_EQ (rig.processor->getTailLengthSeconds(), 0.02);

    const auto chord = TestMaterial::guitarChord (48000.0, 0.5);
    const auto voice = TestMaterial::voiceTone (48000.0, 0.5);

    // Only whole blocks are run, so a remainder shorter than 480 samples would be left out. The
    // comparison is exact, without a tolerance: at the defaults the samples must come through bit
    // for bit.
    for (int start = 0; start + blockSize <= (int) chord.size(); start += blockSize)
    {
        auto buffer = bufferOf (chord, voice, start, blockSize);
        rig.process (buffer);

        for (int i = 0; i < blockSize; ++i)
        {
            ASSERT_EQ (buffer.getSample (0, i), chord[(size_t) (start + i)]);
            ASSERT_EQ (buffer.getSample (1, i), voice[(size_t) (start + i)]);
        }
    }

    // The tail follows the algorithm once the effect is mixed in.
    rig.processor->applyModulationPreset (3);
    // The tolerance accepts 0.11385 to 0.11395 s, that is 0.1139 to its last written digit.
    EXPECT_NEAR (rig.processor->getTailLengthSeconds(), 0.1139, 0.00005);
}

TEST (ModulationProcessor, AMonoLayoutProcessesOneChannelAndRecordsItTwice)
{
    Rig rig (false);
    juce::AudioProcessor::BusesLayout mono;
    mono.inputBuses.add (juce::AudioChannelSet::mono());
    mono.outputBuses.add (juce::AudioChannelSet::mono());
    ASSERT_TRUE (rig.processor->setBusesLayout (mono));

    juce::AudioProcessor::BusesLayout monoToStereo;
    monoToStereo.inputBuses.add (juce::AudioChannelSet::mono());
    monoToStereo.outputBuses.add (juce::AudioChannelSet::stereo());
    // This only asks whether the layout would be accepted; the mono layout set above stays in
    // force for the rest of the test.
    EXPECT_FALSE (rig.processor->checkBusesLayoutSupported (monoToStereo));

    rig.processor->prepareToPlay (48000.0, blockSize);
    rig.set ("mix", 50.0f);
    // Set before the block is processed, because the drain below expects a record for each of its
    // 480 samples.
    rig.processor->core.analysisBus.editorOpen = 1;

    juce::AudioBuffer<float> buffer (1, blockSize);
    for (int i = 0; i < blockSize; ++i)
        buffer.setSample (0, i, 0.25f * std::sin (0.05f * (float) i));

    rig.process (buffer);
    EXPECT_EQ (rig.processor->core.analysisBus.channels.load(), 1);

    int records = 0;
    // A record holds its values in left and right pairs at 0/1, 2/3 and 4/5. With one channel the
    // second of each pair must repeat the first, so a reader of the scope needs no special case
    // for mono.
    rig.processor->core.analysisBus.scope.drain ([&records] (const auto& r)
    {
        ++records;
        EXPECT_EQ (r[1], r[0]);
        EXPECT_EQ (r[3], r[2]);
        EXPECT_EQ (r[5], r[4]);
    });
    EXPECT_EQ (records, blockSize);
}

TEST (ModulationProcessor, StatesClampTheirIntegersAndLoadWithoutASchema)
{
    Rig rig;
    // Each row stores one integer and names what must come back. The rows show limits of -1 to 7
    // for the target, 1080 to 2400 for the width and at least 760 for the height; 1200 lies inside
    // and is kept.
    const struct { const char* property; int stored, loaded; } cases[] {
        { "selectedTarget", 9, 7 }, { "selectedTarget", -5, -1 }, { "editorWidth", 500, 1080 }, { "editorWidth", 9000, 2400 },
        { "editorHeight", 100, 760 }, { "editorHeight", 1200, 1200 },
    };

    for (const auto& c : cases)
    {
        // The lambda changes one attribute in the XML of the current state, so everything else in
        // it stays as the processor wrote it.
        const auto state = rig.editedState ([&c] (juce::XmlElement& xml) { xml.setAttribute (c.property, c.stored); });
        rig.processor->setStateInformation (state.getData(), (int) state.getSize());
        const auto loaded = juce::String (c.property) == "selectedTarget" ? rig.processor->core.extra ("selectedTarget").load()
                          : juce::String (c.property) == "editorWidth"    ? rig.processor->core.editorWidth.load()
                                                                          : rig.processor->core.editorHeight.load();
        EXPECT_EQ (loaded, c.loaded) << c.property << " " << c.stored;
    }

    // A state without "schema" loads; one of schema 2 or another tag changes nothing.
    rig.set ("depth", 55.0f);
    // All three states are taken while depth is 55. Depth then moves to 10, so a state that loads
    // shows as 55 and one that is refused leaves 10.
    const auto withoutSchema = rig.editedState ([] (juce::XmlElement& xml) { xml.removeAttribute ("schema"); });
    const auto schemaTwo = rig.editedState ([] (juce::XmlElement& xml) { xml.setAttribute ("schema", 2); });
    const auto otherTag = rig.editedState ([] (juce::XmlElement& xml) { xml.setTagName ("VelmoraDoublerState"); });

    rig.set ("depth", 10.0f);
    rig.processor->setStateInformation (schemaTwo.getData(), (int) schemaTwo.getSize());
    rig.processor->setStateInformation (otherTag.getData(), (int) otherTag.getSize());
    EXPECT_FLOAT_EQ (rig.value (Modulation::depthIndex), 10.0f);

    rig.processor->setStateInformation (withoutSchema.getData(), (int) withoutSchema.getSize());
    EXPECT_FLOAT_EQ (rig.value (Modulation::depthIndex), 55.0f);
}

TEST (ModulationProcessor, PresetsWriteTheirActiveControlsEachAsAGestureAndKeepTheRest)
{
    Rig rig;
    rig.set ("chorusCenterMs", 30.0f);
    rig.set ("bypass", 1.0f);

    GestureLog log;
    rig.processor->addListener (&log);
    ASSERT_TRUE (rig.processor->applyModulationPreset (4)); // Slow Phaser
    // Removed at once so that the log holds this preset's gestures alone, and because log is
    // destroyed before rig at the end of the test.
    rig.processor->removeListener (&log);

    // Nine shared controls and the phaser's center and feedback: eleven gestures, in layout order.
    const std::vector<int> expected { Modulation::algorithmIndex, Modulation::rateHzIndex, Modulation::syncIndex, Modulation::divisionIndex,
                                      Modulation::waveIndex, Modulation::depthIndex, Modulation::stereoDegIndex,
                                      Modulation::phaserCenterHzIndex, Modulation::phaserFeedbackIndex, Modulation::mixIndex,
                                      Modulation::outputDbIndex };
    // Comparing both lists shows that each gesture that was begun was also ended, in the same
    // order.
    EXPECT_EQ (log.begun, expected);
    EXPECT_EQ (log.ended, expected);
    // The chorus center and bypass were set before the preset and are not among the controls it
    // writes, so they keep the user's values.
    EXPECT_FLOAT_EQ (rig.value (Modulation::chorusCenterMsIndex), 30.0f);
    EXPECT_FLOAT_EQ (rig.value (Modulation::bypassIndex), 1.0f);
    EXPECT_FLOAT_EQ (rig.value (Modulation::algorithmIndex), 2.0f);
    EXPECT_NEAR (rig.value (Modulation::rateHzIndex), 0.15f, 1.0e-6f);
    EXPECT_FLOAT_EQ (rig.value (Modulation::phaserFeedbackIndex), 35.0f);
    EXPECT_EQ (rig.processor->core.extra ("selectedTarget").load(), 4);

    // Every preset lands on its own values for its active controls; other numbers do nothing.
    for (int number = 1; number <= Modulation::numPresets; ++number)
    {
        ASSERT_TRUE (rig.processor->applyModulationPreset (number));
        // The snapshot is read back from the parameters, so a preset value must also survive the
        // way through its parameter closely enough to count as unchanged.
        EXPECT_FALSE (Modulation::isPresetChanged (number, rig.processor->core.snapshot())) << number;
    }

    EXPECT_FALSE (rig.processor->applyModulationPreset (0));
    EXPECT_FALSE (rig.processor->applyModulationPreset (6));
    // The refused numbers 0 and 6 leave the selection at 5, the last preset the loop applied.
    EXPECT_EQ (rig.processor->core.extra ("selectedTarget").load(), 5);
}

TEST (ModulationProcessor, APresetCountsAsChangedOnlyWhenAnActiveControlMovesAwayFromIt)
{
    auto values = Modulation::modulationPresetValues (3); // Jet Flange
    EXPECT_FALSE (Modulation::isPresetChanged (3, values));

    // A depth of 70.04 still counts as the preset and 71 does not: the comparison has a tolerance,
    // so a tiny deviation does not mark a preset as edited.
    values[Modulation::depthIndex] = 70.04f;
    EXPECT_FALSE (Modulation::isPresetChanged (3, values));

    values[Modulation::depthIndex] = 71.0f;
    EXPECT_TRUE (Modulation::isPresetChanged (3, values));

    values = Modulation::modulationPresetValues (3);
    // Controls of the other algorithms and bypass are not active in this preset, so even large
    // moves of them do not count.
    values[Modulation::phaserCenterHzIndex] = 2000.0f;
    values[Modulation::chorusCenterMsIndex] = 30.0f;
    values[Modulation::bypassIndex] = 1.0f;
    EXPECT_FALSE (Modulation::isPresetChanged (3, values));

    // The three edits above stay in place; the flanger's own feedback is what turns the result to
    // changed.
    values[Modulation::flangerFeedbackIndex] = -60.0f;
    EXPECT_TRUE (Modulation::isPresetChanged (3, values));
    // Number 0 names no preset, so nothing can have moved away from it, whatever the values are.
    EXPECT_FALSE (Modulation::isPresetChanged (0, values));
}

TEST (ModulationProcessor, TheLfoFollowsThePlayHeadAndItsFallbacks)
{
    Rig rig;
    rig.set ("sync", 1.0f);
    auto& bus = rig.processor->core.analysisBus;

    // Quarters at 120 BPM from 10.25 beats: a quarter into a cycle of half a second.
    rig.playHead.ppq = 10.25;
    // With a single sample the phase read afterwards is the start phase plus one step: 0.25 + 2 Hz
    // / 48000.
    juce::AudioBuffer<float> buffer (2, 1);
    buffer.clear();
    rig.process (buffer);
    EXPECT_NEAR (rig.processor->getEngine().getLfoPhase(), 0.25 + 2.0 / 48000.0, 1.0e-9);
    EXPECT_EQ (bus.syncStatus.load(), Modulation::positionSync);
    EXPECT_FLOAT_EQ (bus.lfoRateHz.load(), 2.0f);

    // 1200 BPM is not accepted as a tempo, so even with a position the rate falls back to 2 Hz, a
    // quarter at 120 BPM. 90 BPM without a position still sets the rate, 90 / 60 = 1.5 Hz.
    const struct { std::optional<double> bpm, ppq; bool present; int status; float rate; } cases[] {
        { 1200.0, 3.0, true, Modulation::tempoFallback, 2.0f },
        { 90.0, std::nullopt, true, Modulation::tempoOnly, 1.5f },
        { std::nullopt, std::nullopt, true, Modulation::tempoFallback, 2.0f },
        { std::nullopt, std::nullopt, false, Modulation::tempoFallback, 2.0f },
    };

    for (const auto& c : cases)
    {
        rig.playHead.bpm = c.bpm;
        rig.playHead.ppq = c.ppq;
        rig.playHead.present = c.present;
        juce::AudioBuffer<float> block (2, blockSize);
        block.clear();
        rig.process (block);
        EXPECT_EQ (bus.syncStatus.load(), c.status) << c.bpm.value_or (-1.0);
        EXPECT_FLOAT_EQ (bus.lfoRateHz.load(), c.rate) << c.bpm.value_or (-1.0);
    }

    // A jump of the position only moves the phase: nothing is reset.
    const auto generation = bus.generation.load();
    // The last row left the transport absent and without a tempo, so the fake starts again from
    // its own defaults.
    rig.playHead = {};
    rig.playHead.ppq = 1000.5;
    juce::AudioBuffer<float> block (2, blockSize);
    block.clear();
    rig.process (block);
    EXPECT_EQ (bus.generation.load(), generation);
    // 1000.5 quarters leave half a cycle, and 480 samples at 2 Hz add 0.02, so the phase ends at
    // 0.52.
    EXPECT_NEAR (rig.processor->getEngine().getLfoPhase(), 0.5 + blockSize * 2.0 / 48000.0, 1.0e-9);
}
