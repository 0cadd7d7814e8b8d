/*
 * Drives a prepared Pinchwell processor as a host would, through parameters, bus layouts, saved
 * state and audio blocks, and compares what comes back exactly or within small tolerances. Every
 * test builds its own rig, so nothing carries over between tests. Constant levels go through run
 * until the gain has settled, and the meters are then read from the atomics in processor->feed(),
 * which is not the rig's own feed that plays the audio. The engine reset asked for by a state load
 * or a host reset is carried out by the next block, so a test must process one before it looks.
 */
#include "effects/compressors/pinchwell/Processor.h"
#include "ProcessorRig.h"
#include "GestureLog.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Pinchwell;

namespace
{
/** A Pinchwell processor prepared at 48 kHz for blocks of 512. */
struct Rig : TestSupport::PreparedRig<Processor>
{
    /** Enables the sidechain (stereo) and prepares again. */
    void enableSidechain (const juce::AudioChannelSet& set = juce::AudioChannelSet::stereo())
    {
        auto layout = processor->getBusesLayout();
        layout.inputBuses.getReference (1) = set;
        // A fatal assertion needs a function that returns void, and on failure it leaves this
        // helper but not the calling test. The prepare comes after the layout change because the
        // rig was last prepared with the old channel counts.
        ASSERT_TRUE (processor->setBusesLayout (layout));
        processor->prepareToPlay (48000.0, 512);
    }

    /** Runs blocks of a constant main level (and sidechain level, where there is one). */
    juce::AudioBuffer<float> run (float mainLevel, float sidechainLevel = 0.0f, int blocks = 40, int length = 512)
    {
        // JUCE hands input and output over in one buffer, so it must have the larger of the two
        // counts. A mono main with a stereo key gives max (3, 1) = 3: channel 0 carries mainLevel,
        // channels 1 and 2 carry sidechainLevel. The default 40 blocks of 512 are 20480 samples,
        // about 427 ms at 48 kHz, which leaves the gain time to settle.
        const auto channels = std::max (processor->getTotalNumInputChannels(), processor->getTotalNumOutputChannels());
        const auto main = processor->getMainBusNumInputChannels();
        return feed (blocks * length, [&] (int c, int) { return c < main ? mainLevel : sidechainLevel; }, { .channels = channels, .blockSize = length });
    }
};

using TestSupport::GestureLog;
}

TEST (PinchwellProcessor, DeclaresItsParametersInHostOrderWithTheirRangesAndSkews)
{
    Rig rig;
    const auto& list = rig.processor->getParameters();
    const char* ids[] { "detectorSource", "threshold", "ratio", "makeup", "attack", "release", "attackShape", "releaseShape",
                        "autoGain", "detectorHPF", "globalBypass", "detectorHPFHz", "saturationStyle", "saturationMode", "amount" };
    // Fatal, because the loop below indexes the list up to 14.
    ASSERT_EQ (list.size(), 15);

    // The order matters beyond the host's display: index constants such as bypassIndex and
    // detectorHpfIndex address parameters by position, so one inserted in the middle would shift
    // those after it.
    for (int i = 0; i < 15; ++i)
        EXPECT_EQ (dynamic_cast<juce::RangedAudioParameter*> (list[i])->getParameterID(), ids[i]);

    struct Skew
    {
        const char* id;
        float skew;
    };

    // A skew of 1 is linear, and one below 1 gives the low end of the range more of the control's
    // travel. The tolerance is tight because a changed skew alters the value that a given
    // normalised position stands for.
    for (const auto& s : { Skew { "threshold", 1.0f }, Skew { "ratio", 0.375521f }, Skew { "makeup", 1.0f }, Skew { "attack", 0.231011f },
                           Skew { "release", 0.228915f }, Skew { "detectorHPFHz", 1.0f / 3.0f }, Skew { "amount", 1.0f } })
    {
        const auto& range = rig.processor->core.parameters.getParameter (s.id)->getNormalisableRange();
        EXPECT_NEAR (range.skew, s.skew, 1.0e-6f) << s.id;
    }

    auto* threshold = rig.processor->core.parameters.getParameter ("threshold");
    EXPECT_EQ (threshold->getName (64), "Threshold (dBFS)");
    // getText expects the normalised 0 to 1 value, hence getValue() and not -18. The 16 is the
    // longest text allowed.
    EXPECT_EQ (threshold->getText (threshold->getValue(), 16), "-18.00");
    EXPECT_EQ (rig.processor->core.parameters.getParameter ("detectorSource")->getCurrentValueAsText(), "Feedforward");
    EXPECT_EQ (rig.processor->getBypassParameter(), rig.processor->core.parameters.getParameter ("globalBypass"));
    EXPECT_EQ (rig.processor->getLatencySamples(), 61);
    EXPECT_EQ (rig.processor->getTailLengthSeconds(), 0.1);
}

TEST (PinchwellProcessor, AcceptsMonoOrStereoMainWithASidechainOfAtMostTwoChannels)
{
    Rig rig;
    const auto mono = juce::AudioChannelSet::mono(), stereo = juce::AudioChannelSet::stereo();
    ASSERT_EQ (rig.processor->getBusCount (true), 2);
    EXPECT_EQ (rig.processor->getBus (true, 1)->getName(), "Sidechain");
    EXPECT_FALSE (rig.processor->getBus (true, 1)->isEnabled());

    // Main input and output must match in width, so stereo to mono is refused. The key may differ
    // from the main in width or be disabled, but the three channels of LCR are one too many.
    struct Case
    {
        juce::AudioChannelSet in, out, side;
        bool accepted;
    };

    for (const auto& c : { Case { mono, mono, stereo, true }, Case { stereo, stereo, mono, true },
                           Case { stereo, stereo, juce::AudioChannelSet::disabled(), true }, Case { stereo, mono, stereo, false },
                           Case { stereo, stereo, juce::AudioChannelSet::createLCR(), false } })
    {
        juce::AudioProcessor::BusesLayout layout;
        // Input bus 0 is the main and bus 1 the sidechain, the same order that enableSidechain
        // relies on.
        layout.inputBuses = { c.in, c.side };
        layout.outputBuses = { c.out };
        EXPECT_EQ (rig.processor->checkBusesLayoutSupported (layout), c.accepted) << c.in.getDescription() << " " << c.side.getDescription();
    }
}

TEST (PinchwellProcessor, TheSidechainKeysTheCompressorAndItsChannelsAreLeftAlone)
{
    Rig rig;
    rig.set ("detectorSource", sidechain);

    // Disabled: no reduction, the peak reads 0.
    rig.run (0.5f);
    // A main level of 0.5 is far over the threshold, so a reduction of exactly 0 shows that the
    // detector does not fall back to the main input when the sidechain is off.
    EXPECT_EQ (rig.processor->feed().gainReductionDb.load(), 0.0f);
    EXPECT_EQ (rig.processor->feed().sidechainPeak.load(), 0.0f);

    // Enabled with a silent key: the same; with a loud key: a quiet main is compressed.
    rig.enableSidechain();
    rig.run (0.5f, 0.0f);
    EXPECT_EQ (rig.processor->feed().gainReductionDb.load(), 0.0f);

    // The main at 0.01 is -40 dBFS, well below the -18 dB threshold, so the reduction can come
    // from the key alone. The key at 0.5 is -6.02 dBFS, 11.98 dB over; three quarters of that, as
    // a ratio of 4 gives, is 8.985 dB.
    const auto out = rig.run (0.01f, 0.5f);
    EXPECT_NEAR (rig.processor->feed().gainReductionDb.load(), 8.985f, 0.01f);
    EXPECT_EQ (rig.processor->feed().sidechainPeak.load(), 0.5f);
    // Channels 2 and 3 hold the key behind the stereo main. Exact equality shows they leave the
    // processor as they came in, with no gain applied.
    EXPECT_EQ (out.getSample (2, 100), 0.5f);
    EXPECT_EQ (out.getSample (3, 100), 0.5f);
    // 8.985 dB down is a factor of about 0.355, so 0.01 comes out near 0.00355.
    EXPECT_NEAR (out.getSample (0, 100), 0.01f * std::pow (10.0f, -8.985f / 20.0f), 1.0e-5f);

    // A mono main with a stereo key: the key starts at the second buffer channel.
    auto layout = rig.processor->getBusesLayout();
    layout.inputBuses = { juce::AudioChannelSet::mono(), juce::AudioChannelSet::stereo() };
    layout.outputBuses = { juce::AudioChannelSet::mono() };
    ASSERT_TRUE (rig.processor->setBusesLayout (layout));
    rig.processor->prepareToPlay (48000.0, 512);
    // The same 8.985 dB as with a stereo main. Had channel 1 been taken for main audio, or the key
    // been read from channel 2 onwards only, the levels alone would not tell, but reading the key
    // from channel 0 would give no reduction.
    rig.run (0.01f, 0.5f);
    EXPECT_NEAR (rig.processor->feed().gainReductionDb.load(), 8.985f, 0.01f);
}

TEST (PinchwellProcessor, PresetsWriteFourteenGesturesNeverTheBypassAndTrackModification)
{
    Rig rig;
    // With no preset chosen the index is -1, and that state counts as modified.
    EXPECT_EQ (rig.processor->preset().load(), -1);
    EXPECT_TRUE (rig.processor->isPresetModified());

    // Bypass is switched on before the listener is added, so its own change is not logged and a
    // preset that cleared it would show below.
    rig.set ("globalBypass", 1.0f);
    GestureLog log;
    rig.processor->addListener (&log);
    rig.processor->applyCompressorPreset (3);
    rig.processor->removeListener (&log);

    // Fifteen parameters less the bypass make fourteen. The equal lists show that each gesture
    // begun was also ended, in the same order.
    EXPECT_EQ (log.begun.size(), 14u);
    EXPECT_EQ (log.ended, log.begun);
    EXPECT_EQ (std::count (log.begun.begin(), log.begun.end(), bypassIndex), 0);
    EXPECT_EQ (rig.value (detectorHpfIndex), 1.0f);
    EXPECT_NEAR (rig.value (detectorHpfHzIndex), 60.0f, 1.0e-3f);
    EXPECT_EQ (rig.value (bypassIndex), 1.0f);
    EXPECT_EQ (rig.processor->preset().load(), 3);
    EXPECT_FALSE (rig.processor->isPresetModified());

    // A move of 0.004 or less keeps the preset; more marks it modified.
    rig.set ("ratio", 4.0f);
    auto* ratio = rig.processor->core.parameters.getParameter ("ratio");
    ratio->setValueNotifyingHost (ratio->convertTo0to1 (4.003f));
    EXPECT_FALSE (rig.processor->isPresetModified());
    ratio->setValueNotifyingHost (ratio->convertTo0to1 (4.01f));
    EXPECT_TRUE (rig.processor->isPresetModified());

    // Every preset matches its table afterwards; other indices change nothing.
    for (int index = 0; index < 4; ++index)
    {
        // Runs upwards so that preset 3 is the current one afterwards, which the last check of
        // this test depends on.
        rig.processor->applyCompressorPreset (index);
        EXPECT_FALSE (rig.processor->isPresetModified()) << index;
    }

    const auto before = rig.processor->core.snapshot();
    // 4 and -1 lie just outside the valid 0 to 3. They must be ignored, not clamped, unlike a
    // preset index read from saved state.
    rig.processor->applyCompressorPreset (4);
    rig.processor->applyCompressorPreset (-1);
    EXPECT_EQ (rig.processor->core.snapshot(), before);
    EXPECT_EQ (rig.processor->preset().load(), 3);
}

TEST (PinchwellProcessor, StateKeepsSizeAndPresetClampsThemAndRefusesOthers)
{
    Rig rig;
    rig.processor->applyCompressorPreset (1);
    rig.processor->core.editorWidth = 1800;
    rig.processor->core.editorHeight = 900;

    juce::MemoryBlock saved;
    rig.processor->getStateInformation (saved);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "Pinchwell");
    EXPECT_EQ (xml->getIntAttribute ("schema"), 1);
    EXPECT_EQ (xml->getIntAttribute ("width"), 1800);
    EXPECT_EQ (xml->getIntAttribute ("height"), 900);
    EXPECT_EQ (xml->getIntAttribute ("preset"), 1);

    Rig other;
    other.processor->setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_EQ (other.processor->core.snapshot(), rig.processor->core.snapshot());
    EXPECT_EQ (other.processor->preset().load(), 1);
    EXPECT_EQ (other.processor->core.editorWidth.load(), 1800);

    struct Case
    {
        const char* what;
        std::function<void (juce::XmlElement&)> change;
        int width, height, preset;
    };

    // Both cases edit the state of rig and load it into the same other processor in turn. The
    // first leaves 2400, 760 and 3 there, so the 1600, 1000 and -1 of the second must be defaults
    // for absent attributes and cannot be values left standing.
    const Case cases[] {
        { "out of range", [] (juce::XmlElement& x) { x.setAttribute ("width", 5000); x.setAttribute ("height", 100); x.setAttribute ("preset", 9); }, 2400, 760, 3 },
        { "no size, no preset, no schema", [] (juce::XmlElement& x) { x.removeAttribute ("width"); x.removeAttribute ("height"); x.removeAttribute ("preset"); x.removeAttribute ("schema"); }, 1600, 1000, -1 },
    };

    for (const auto& c : cases)
    {
        const auto state = rig.editedState (c.change);
        other.processor->setStateInformation (state.getData(), (int) state.getSize());
        EXPECT_EQ (other.processor->core.editorWidth.load(), c.width) << c.what;
        EXPECT_EQ (other.processor->core.editorHeight.load(), c.height) << c.what;
        EXPECT_EQ (other.processor->preset().load(), c.preset) << c.what;
    }

    // "schema" is written but never read: a state of a later schema loads every value.
    rig.set ("threshold", -31.0f);
    // Changed after preset 1 was applied, so the snapshots compared below differ from the plain
    // preset. The saved index is still 1, because moving a parameter does not clear it.
    rig.set ("amount", 64.0f);

    for (const auto* schema : { "7", "2" })
    {
        Rig later;
        const auto state = rig.editedState ([&] (juce::XmlElement& x) { x.setAttribute ("schema", schema); });
        later.processor->setStateInformation (state.getData(), (int) state.getSize());
        EXPECT_EQ (later.processor->core.snapshot(), rig.processor->core.snapshot()) << schema;
        EXPECT_EQ (later.processor->preset().load(), 1) << schema;
        EXPECT_EQ (later.processor->core.editorWidth.load(), 1800) << schema;
    }

    // Another tag, damaged data: nothing changes.
    other.processor->core.editorWidth = 1234;
    const auto tierglideRecord = rig.editedState ([] (juce::XmlElement& x) { x.setTagName ("Tierglide"); });
    other.processor->setStateInformation (tierglideRecord.getData(), (int) tierglideRecord.getSize());
    EXPECT_EQ (other.processor->core.editorWidth.load(), 1234);

    other.processor->setStateInformation ("junk", 4);
    EXPECT_EQ (other.processor->core.editorWidth.load(), 1234);
}

TEST (PinchwellProcessor, ALoadOrAResetResetsTheEngineAtTheNextBlockAndBumpsTheGeneration)
{
    Rig rig;
    rig.run (0.5f);
    ASSERT_GT (rig.processor->getEngine().getGainReductionDb(), 8.0f);
    const auto generation = rig.processor->feed().generation.load();

    juce::MemoryBlock saved;
    rig.processor->getStateInformation (saved);
    rig.processor->setStateInformation (saved.getData(), (int) saved.getSize());
    // Loading alone does not bump the generation; the block that follows does.
    EXPECT_EQ (rig.processor->feed().generation.load(), generation);

    // One silent sample is enough to trigger the pending reset. It is far too short for more than
    // 8 dB of reduction to release by itself, so the exact 0 below comes from the reset.
    rig.run (0.0f, 0.0f, 1, 1);
    EXPECT_EQ (rig.processor->feed().generation.load(), generation + 1);
    EXPECT_EQ (rig.processor->getEngine().getGainReductionDb(), 0.0f);

    rig.run (0.5f);
    rig.processor->reset();
    rig.run (0.0f, 0.0f, 1, 1);
    EXPECT_EQ (rig.processor->feed().generation.load(), generation + 2);
    EXPECT_EQ (rig.processor->getEngine().getGainReductionDb(), 0.0f);

    // Preparing bumps the generation at once, with no block needed.
    rig.processor->prepareToPlay (44100.0, 256);
    EXPECT_EQ (rig.processor->feed().generation.load(), generation + 3);
}

TEST (PinchwellProcessor, NonFiniteParametersReadAsDefaultsAndUnusableRatesAsFallback)
{
    Rig reference, broken;
    const auto expected = reference.run (0.5f, 0.0f, 10);

    // Writes to the raw atomics, which skips the parameter's own range handling and puts NaN
    // directly where the processor reads it. The output must then match an untouched rig sample
    // for sample.
    for (const auto* id : { "threshold", "ratio", "detectorSource", "attack" })
        *broken.processor->core.parameters.getRawParameterValue (id) = std::numeric_limits<float>::quiet_NaN();

    const auto got = broken.run (0.5f, 0.0f, 10);

    for (int i = 0; i < 512; ++i)
        ASSERT_EQ (got.getSample (0, i), expected.getSample (0, i)) << i;

    for (const auto rate : { 0.0, -1.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity() })
    {
        broken.processor->prepareToPlay (rate, 512);
        EXPECT_EQ (broken.processor->core.sampleRate(), 48000.0);
        // 240 samples at the fallback rate of 48 kHz are 5 ms, so the decimation follows the
        // corrected rate and not the one passed in.
        EXPECT_EQ (broken.processor->getEngine().getHistoryDecimation(), 240);
    }
}

TEST (PinchwellProcessor, HostBypassCrossfadesToTheDelayedInput)
{
    Rig rig;
    juce::AudioBuffer<float> buffer (2, 512);
    juce::Random random (2);
    std::vector<float> input;

    for (int b = 0; b < 20; ++b)
    {
        for (int i = 0; i < 512; ++i)
        {
            const auto x = random.nextFloat() - 0.5f;
            input.push_back (x);
            buffer.setSample (0, i, x);
            buffer.setSample (1, i, x);
        }

        rig.processor->processBlockBypassed (buffer, rig.midi);
    }

    // The nineteen earlier blocks, about 203 ms, let the crossfade finish, so the last block can
    // be compared exactly. With start at 9728, output sample 0 must equal input 9667: the delay is
    // the reported latency of 61, and the first 61 samples reach back into the block before.
    const auto start = (int) input.size() - 512;
    for (int i = 0; i < 512; ++i)
        ASSERT_EQ (buffer.getSample (0, i), input[(size_t) (start + i - 61)]) << i;
}
