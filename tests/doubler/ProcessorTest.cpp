/*
 * Drives the doubler as a host would, through bus layouts, prepareToPlay, processBlock, saved
 * states and presets, and reads the outcome from its parameters and the analysis bus in its core.
 * A shared rig builds the processor and sets parameters by name; tests that pass it false call
 * prepareToPlay themselves, after choosing a layout or rate. Resets are taken by the next
 * processBlock, so a block has to run before their effect can be read.
 */
#include "InstrumentMaterial.h"
#include "effects/timebased/doubler/Processor.h"
#include "GestureLog.h"
#include "ProcessorRig.h"
#include "Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace
{
// 10 ms at 48 kHz. The half-second signals below make exactly 50 blocks, so the loops that stop
// before an incomplete block drop nothing.
constexpr int blockSize = 480;

using TestSupport::GestureLog;
using Rig = TestSupport::PreparedRig<Doubler::Processor, blockSize>;
using TestSignals::busesLayout;
}

TEST (DoublerProcessor, ReportsNoLatencyAndAFixedTailAtEverySetting)
{
    Rig rig;
    EXPECT_EQ (rig.processor->getName(), "Doubler");
    EXPECT_EQ (rig.processor->getLatencySamples(), 0);
    EXPECT_EQ (rig.processor->getTailLengthSeconds(), 0.12);

    // The tail is a fixed time in seconds, so neither the longer delay nor the doubled rate may
    // move it; 0.12 s is twice the 60 ms set here.
    rig.set ("delayB", 60.0f);
    rig.set ("mix", 100.0f);
    rig.processor->prepareToPlay (96000.0, blockSize);
    EXPECT_EQ (rig.processor->getTailLengthSeconds(), 0.12);
    EXPECT_EQ (rig.processor->getLatencySamples(), 0);
}

TEST (DoublerProcessor, TakesMonoOrStereoInAndAMonoInputFeedsBothOutputs)
{
    Rig rig (false);
    const auto mono = juce::AudioChannelSet::mono(), stereo = juce::AudioChannelSet::stereo();
    EXPECT_TRUE (rig.processor->checkBusesLayoutSupported (busesLayout (mono, mono)));
    EXPECT_TRUE (rig.processor->checkBusesLayoutSupported (busesLayout (stereo, stereo)));
    EXPECT_TRUE (rig.processor->checkBusesLayoutSupported (busesLayout (mono, stereo)));
    EXPECT_FALSE (rig.processor->checkBusesLayoutSupported (busesLayout (stereo, mono)));

    // The layout goes in before prepareToPlay, so that preparation finds one input and two
    // outputs.
    ASSERT_TRUE (rig.processor->setBusesLayout (busesLayout (mono, stereo)));
    rig.processor->prepareToPlay (48000.0, blockSize);
    rig.set ("audition", 1.0f);

    // A mono voice comes out on both sides, placed by the voices' balance (A left, B right).
    const auto voice = TestMaterial::voiceTone (48000.0, 0.5);
    std::vector<float> left, right;

    for (int start = 0; start + blockSize <= (int) voice.size(); start += blockSize)
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        for (int i = 0; i < blockSize; ++i)
            buffer.setSample (0, i, voice[(size_t) (start + i)]), buffer.setSample (1, i, 123.0f);

        rig.processor->processBlock (buffer, rig.midi);
        left.insert (left.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + blockSize);
        right.insert (right.end(), buffer.getReadPointer (1), buffer.getReadPointer (1) + blockSize);
    }

    EXPECT_EQ (rig.processor->core.analysisBus.channels.load(), 2);
    const auto level = [] (const std::vector<float>& x) { double sum = 0.0; for (size_t i = 4800; i < x.size(); ++i) sum += (double) x[i] * x[i]; return sum; };
    EXPECT_GT (level (left), 0.0);
    EXPECT_GT (level (right), 0.0);
    EXPECT_LT (TestMaterial::correlation (left, right, 4800), 0.9);
}

TEST (DoublerProcessor, GuardsTheHostsRateBeforeSizingItsLines)
{
    // 44100 is used as it is, while 4000 and NaN are replaced by 48000, so the processor ends up
    // prepared in each case.
    for (const auto& [hostRate, used] : { std::pair { 44100.0, 44100.0 }, std::pair { 4000.0, 48000.0 },
                                          std::pair { std::numeric_limits<double>::quiet_NaN(), 48000.0 } })
    {
        Rig rig (false);
        rig.processor->prepareToPlay (hostRate, blockSize);
        EXPECT_EQ (rig.processor->getEngine().getSampleRate(), used) << hostRate;
        EXPECT_TRUE (rig.processor->core.isPrepared()) << hostRate;
    }

    // A rate no line can be sized for leaves the processor passing audio through.
    Rig absurd (false);
    // 1.0e300 is finite and, unlike NaN, is not replaced by 48000; preparation fails instead. The
    // samples must then come back exactly, and the opposite signs would show up swapped or summed
    // channels.
    absurd.processor->prepareToPlay (1.0e300, blockSize);
    EXPECT_FALSE (absurd.processor->core.isPrepared());
    juce::AudioBuffer<float> buffer (2, 64);
    for (int i = 0; i < 64; ++i)
        buffer.setSample (0, i, 0.25f), buffer.setSample (1, i, -0.25f);
    absurd.processor->processBlock (buffer, absurd.midi);
    EXPECT_EQ (buffer.getSample (0, 63), 0.25f);
    EXPECT_EQ (buffer.getSample (1, 63), -0.25f);
}

TEST (DoublerProcessor, StatesClampTheEditorSizeAndNeverCarryAPreset)
{
    Rig rig;
    // A preset is applied first so that the missing attribute means something: even right after
    // one, the state names no preset.
    rig.processor->applyDoublerPreset (2);

    juce::MemoryBlock saved;
    rig.processor->getStateInformation (saved);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "VelmoraDoublerState");
    EXPECT_FALSE (xml->hasAttribute ("preset"));
    EXPECT_EQ (xml->getIntAttribute ("schema"), 1);

    // 700 lies below the smallest height and 3000 above the largest width, so they become 760 and
    // 2400.
    const auto clamped = rig.editedState ([] (juce::XmlElement& x) { x.setAttribute ("editorHeight", 700); x.setAttribute ("editorWidth", 3000); });
    rig.processor->setStateInformation (clamped.getData(), (int) clamped.getSize());
    EXPECT_EQ (rig.processor->core.editorHeight.load(), 760);
    EXPECT_EQ (rig.processor->core.editorWidth.load(), 2400);

    // Another tag or schema 2 changes nothing and raises no reset.
    juce::AudioBuffer<float> buffer (2, blockSize);
    buffer.clear();
    rig.processor->processBlock (buffer, rig.midi); // takes the reset of the load above
    rig.set ("tone", 80.0f);
    // Both states are made while tone is 80, this one carrying 10 instead, and tone then moves to
    // 20. A load that was accepted would show as a value other than 20.
    const auto otherTag = rig.editedState ([] (juce::XmlElement& x) { x.setTagName ("VelmoraState"); x.setAttribute ("tone", 10.0); });
    const auto schemaTwo = rig.editedState ([] (juce::XmlElement& x) { x.setAttribute ("schema", 2); });
    // Read only after a block has taken the earlier load's reset, which would otherwise count
    // against the two loads below. The block after them gives an unwanted reset its chance to
    // show.
    const auto generation = rig.processor->core.analysisBus.generation.load();

    rig.set ("tone", 20.0f);
    rig.processor->setStateInformation (otherTag.getData(), (int) otherTag.getSize());
    rig.processor->setStateInformation (schemaTwo.getData(), (int) schemaTwo.getSize());
    rig.processor->processBlock (buffer, rig.midi);
    EXPECT_FLOAT_EQ (rig.value (Doubler::toneIndex), 20.0f);
    EXPECT_EQ (rig.processor->core.analysisBus.generation.load(), generation);
}

TEST (DoublerProcessor, PresetsWriteTheBaseThenTheirOwnValuesThenClearAudition)
{
    Rig rig;
    rig.set ("bypass", 1.0f);
    rig.set ("audition", 1.0f);

    GestureLog log;
    rig.processor->addListener (&log);
    ASSERT_TRUE (rig.processor->applyDoublerPreset (2)); // Tight Guitar
    // Removed before the later presets, so the log holds the gestures of one preset, 11 + 10 + 1 =
    // 22 entries. The log is also destroyed before the rig, and the processor must not keep a
    // pointer to it.
    rig.processor->removeListener (&log);

    // Eleven base values, the ten of the preset's own up to "mix", then "audition".
    std::vector<int> expected;
    for (int i = Doubler::delayAIndex; i <= Doubler::outputDbIndex; ++i)
        expected.push_back (i);
    for (int i = Doubler::delayAIndex; i <= Doubler::mixIndex; ++i)
        expected.push_back (i);
    expected.push_back (Doubler::auditionIndex);

    EXPECT_EQ (log.begun, expected);
    EXPECT_EQ (log.ended, expected);
    EXPECT_FLOAT_EQ (rig.value (Doubler::delayAIndex), 12.0f);
    EXPECT_FLOAT_EQ (rig.value (Doubler::panBIndex), 55.0f);
    EXPECT_NEAR (rig.value (Doubler::driftRateIndex), 0.3f, 1.0e-6f);
    EXPECT_FLOAT_EQ (rig.value (Doubler::auditionIndex), 0.0f);
    // Bypass was switched on at the start and is absent from the expected gestures, so a preset
    // leaves it as the user set it.
    EXPECT_FLOAT_EQ (rig.value (Doubler::bypassIndex), 1.0f);

    ASSERT_TRUE (rig.processor->applyDoublerPreset (4)); // Send Voices
    EXPECT_FLOAT_EQ (rig.value (Doubler::delayAIndex), 18.0f);
    EXPECT_FLOAT_EQ (rig.value (Doubler::mixIndex), 100.0f);

    ASSERT_TRUE (rig.processor->applyDoublerPreset (3)); // Wide Chorus Double
    EXPECT_FLOAT_EQ (rig.value (Doubler::panAIndex), -100.0f);
    EXPECT_NEAR (rig.value (Doubler::driftRateIndex), 0.65f, 1.0e-6f);

    EXPECT_FALSE (rig.processor->applyDoublerPreset (0));
    EXPECT_FALSE (rig.processor->applyDoublerPreset (5));
}

TEST (DoublerProcessor, AResetClearsTheVoicesPeaksAndOffsets)
{
    Rig rig;
    rig.set ("detune", 15.0f);
    auto& bus = rig.processor->core.analysisBus;
    const auto chord = TestMaterial::guitarChord (48000.0, 0.5);

    for (int start = 0; start + blockSize <= (int) chord.size(); start += blockSize)
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        for (int i = 0; i < blockSize; ++i)
            buffer.setSample (0, i, chord[(size_t) (start + i)]), buffer.setSample (1, i, chord[(size_t) (start + i)]);
        rig.processor->processBlock (buffer, rig.midi);
    }

    // These two make sure there is something to clear; without them the zeros after the reset
    // would prove nothing.
    EXPECT_GT (bus.peaks[2].load(), 0.0f);
    EXPECT_NE (bus.values[0].load(), 0.0f);

    rig.processor->reset();
    // A block of no samples lets the processor take the reset without moving the voices on. With
    // samples in it, the drift phase checked last would already have left its starting point.
    juce::AudioBuffer<float> silence (2, 0);
    rig.processor->processBlock (silence, rig.midi);
    EXPECT_EQ (bus.peaks[2].load(), 0.0f);
    EXPECT_EQ (bus.values[0].load(), 0.0f);
    EXPECT_EQ (bus.values[1].load(), 0.0f);
    // The phase is kept in cycles, so 2 pi turns it into radians: voice 0 starts at 0.73, about
    // 0.116 of a cycle.
    EXPECT_DOUBLE_EQ (rig.processor->getEngine().getVoice (0).phase1 * 2.0 * std::numbers::pi, 0.73);
}
