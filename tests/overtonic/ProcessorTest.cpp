/*
 * Checks the processor without its editor: parameter layout, bus layouts, sidechain tracking,
 * resets, bypass, saved state and scripted parameter changes. A rig feeds a looping 140 Hz tone
 * block by block and moves a fake transport after each one; tests then read the engine's lock, the
 * display state or the output. Most resets and settings take effect in the next block, so a test
 * makes its change, runs a block and looks afterwards. The tests that look at a lost lock rely on
 * one block being too short to regain it and on 40 being enough.
 */
#include "OvertonicTestSupport.h"
#include "effects/equalisation/overtonic/Processor.h"
#include "FakePlayHead.h"
#include "ProcessorRig.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>

using namespace Overtonic;
using OvertonicTest::harmonicTone;

namespace
{
using TestSupport::FakePlayHead;

/** A prepared processor at 48 kHz with a fake transport that advances with every block. */
struct Rig : TestSupport::ProcessorRig<OvertonicProcessor>
{
    FakePlayHead playHead;
    // Six equal harmonics of 140 Hz. Four seconds hold 560 whole cycles, so the loop wraps without
    // a jump that could disturb the lock.
    std::vector<float> tone = harmonicTone (140.0, 48000.0, 4.0, 6, 0.1);
    size_t position = 0;

    // Without a play head the processor gets no transport at all, so tests about other things
    // cannot meet a reset caused by position or play state.
    explicit Rig (bool withPlayHead = true)
    {
        // The position is optional. A value here means that the host reports its time in samples;
        // one test empties it later.
        playHead.samples = 0;

        if (withPlayHead)
            processor->setPlayHead (&playHead);

        processor->prepareToPlay (48000.0, 512);
    }

    void set (const juce::String& id, float plainValue)
    {
        // The id has to name an existing parameter, since the result is used unchecked. Hosts deal
        // in values from 0 to 1, so the plain value is converted first.
        auto* parameter = processor->core.parameters.getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
    }

    /** One stereo block of the tone (optionally on the host's bypass path); the play head moves on while playing. */
    juce::AudioBuffer<float> block (int length = 512, bool bypassed = false)
    {
        // Two channels are enough because the sidechain bus is off by default. The sidechain test
        // enables it and builds its own buffers of four.
        juce::AudioBuffer<float> buffer (2, length);

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < length; ++i)
                buffer.setSample (c, i, tone[(position + (size_t) i) % tone.size()]);

        position += (size_t) length;

        processBlock (buffer, bypassed);
        // Moved on after processing, so that a block sees the time of its own first sample and the
        // next one follows on without a gap.
        playHead.advance (length, 48000.0);

        return buffer;
    }

    // 40 blocks are 20480 samples, about 0.43 s, which the tests count on to reach a lock.
    void blocks (int count)
    {
        for (int i = 0; i < count; ++i)
            block();
    }

    bool locked() const { return processor->getEngine().lockedHz() > 0.0; }

    juce::MemoryBlock save() { return state(); }
    std::unique_ptr<juce::XmlElement> savedXml() { return TestSupport::xmlOf (state()); }
};
}

TEST (OvertonicProcessor, LaysOutTheGlobalsThenNineParametersPerBand)
{
    Rig rig;
    const auto& parameters = rig.processor->getParameters();
    // Three globals and ten bands of nine parameters make 3 + 10 x 9 = 93. F is band 2, so its
    // gain sits at 3 + 2 x 9 = 21, and the last index, 92, is H8's dynamics switch. A changed
    // order would break hosts that refer to parameters by index.
    ASSERT_EQ (parameters.size(), 93);
    EXPECT_EQ (rig.processor->getBypassParameter(), rig.processor->core.parameters.getParameter ("globalBypass"));
    EXPECT_EQ (rig.processor->getName(), "Overtonic");
    EXPECT_EQ (rig.processor->getTailLengthSeconds(), 2.0);
    EXPECT_EQ (rig.processor->getLatencySamples(), 0);

    const auto idAt = [&] (int index) { return dynamic_cast<juce::RangedAudioParameter*> (parameters[index])->getParameterID(); };
    EXPECT_EQ (idAt (0), "globalBypass");
    EXPECT_EQ (idAt (1), "detectorSource");
    EXPECT_EQ (idAt (2), "sensibility");
    EXPECT_EQ (idAt (3), "S2_gain");
    EXPECT_EQ (idAt ((int) parameterIndex (2, BandRow::gain)), "F_gain");
    EXPECT_EQ (idAt (92), "H8_dynamics");
    EXPECT_EQ (parameters[0]->getName (100), "Global bypass");
    EXPECT_EQ (parameters[1]->getName (100), "Detector source");
    EXPECT_EQ (parameters[(int) parameterIndex (2, BandRow::gain)]->getName (100), "F Gain (dB)");
    EXPECT_EQ (parameters[(int) parameterIndex (0, BandRow::solo)]->getName (100), "S2 solo");
    EXPECT_EQ (parameters[(int) parameterIndex (9, BandRow::threshold)]->getName (100), "H8 Threshold (dBFS)");
    EXPECT_EQ (parameters[1]->getText (1.0f, 100), "Sidechain");

    for (int index = 0; index < parameters.size(); ++index)
        EXPECT_EQ (dynamic_cast<juce::RangedAudioParameter*> (parameters[index])->getVersionHint(), 1) << index;

    // Ranges, steps, skews (centre values at mid travel) and defaults of the band rows.
    struct Row { BandRow row; float minimum, maximum, skew, centre, defaultValue; };
    // The skew places the centre value at half travel: ln 0.5 / ln ((centre - min) / (max - min)).
    // For Q that is ln 0.5 / ln (0.9 / 19.9) = 0.22388, for ratio ln 0.5 / ln (3 / 19) = 0.37552.
    // Gain and threshold have their centre in the middle of the range and stay linear at 1.
    const Row rows[] = {
        { BandRow::gain, -32.0f, 32.0f, 1.0f, 0.0f, 0.0f },           { BandRow::q, 0.1f, 20.0f, 0.22388f, 1.0f, 1.0f },
        { BandRow::threshold, -60.0f, 0.0f, 1.0f, -30.0f, -24.0f },   { BandRow::ratio, 1.0f, 20.0f, 0.37552f, 4.0f, 2.0f },
        { BandRow::attack, 0.1f, 200.0f, 0.23064f, 10.0f, 10.0f },    { BandRow::release, 10.0f, 2000.0f, 0.26115f, 150.0f, 150.0f },
    };

    for (const auto& r : rows)
    {
        // Band 7 stands in for the others here; the test does not repeat the ranges for every
        // band.
        auto* parameter = rig.processor->bandParameter (7, r.row);
        const auto& range = parameter->getNormalisableRange();
        EXPECT_EQ (range.start, r.minimum) << bandParameterId (7, r.row);
        EXPECT_EQ (range.end, r.maximum) << bandParameterId (7, r.row);
        EXPECT_EQ (range.interval, 0.01f) << bandParameterId (7, r.row);
        EXPECT_NEAR (range.skew, r.skew, 1.0e-4) << bandParameterId (7, r.row);
        EXPECT_NEAR (range.convertFrom0to1 (0.5f), r.centre, 0.01f) << bandParameterId (7, r.row);
        // The default is stored as a value from 0 to 1, so it is converted back to plain units
        // before it is compared.
        EXPECT_EQ (parameter->convertFrom0to1 (parameter->getDefaultValue()), r.defaultValue) << bandParameterId (7, r.row);
    }

    const auto& sensibility = rig.processor->core.parameters.getParameter ("sensibility")->getNormalisableRange();
    EXPECT_EQ (sensibility.interval, 0.1f);
    EXPECT_EQ (rig.processor->globalValue (sensibilityIndex), 65.0f);
    EXPECT_EQ (rig.processor->core.parameters.getParameter ("F_gain")->getText (rig.processor->core.parameters.getParameter ("F_gain")->convertTo0to1 (3.25f), 100), "3.25");
}

TEST (OvertonicProcessor, DeclaresADisabledSidechainAndAcceptsItsLayouts)
{
    Rig rig;
    auto& p = *rig.processor;
    ASSERT_EQ (p.getBusCount (true), 2);
    EXPECT_EQ (p.getBus (true, 1)->getName(), "Sidechain");
    EXPECT_FALSE (p.getBus (true, 1)->isEnabled());
    EXPECT_EQ (p.getBus (true, 1)->getDefaultLayout(), juce::AudioChannelSet::stereo());

    const auto mono = juce::AudioChannelSet::mono(), stereo = juce::AudioChannelSet::stereo(), off = juce::AudioChannelSet::disabled();
    const auto layout = [] (juce::Array<juce::AudioChannelSet> ins, juce::Array<juce::AudioChannelSet> outs) {
        juce::AudioProcessor::BusesLayout l;
        l.inputBuses = ins;
        l.outputBuses = outs;
        return l;
    };

    // Accepted are equal main layouts, mono or stereo, with the sidechain off, mono or stereo.
    EXPECT_TRUE (p.checkBusesLayoutSupported (layout ({ stereo, off }, { stereo })));
    EXPECT_TRUE (p.checkBusesLayoutSupported (layout ({ stereo, stereo }, { stereo })));
    EXPECT_TRUE (p.checkBusesLayoutSupported (layout ({ stereo, mono }, { stereo })));
    EXPECT_TRUE (p.checkBusesLayoutSupported (layout ({ mono, off }, { mono })));
    EXPECT_FALSE (p.checkBusesLayoutSupported (layout ({ mono, off }, { stereo })));
    EXPECT_FALSE (p.checkBusesLayoutSupported (layout ({ stereo, off, off }, { stereo })));
    // The sidechain bus has to be listed even when it is off, so a single input bus is refused, as
    // is a third one above.
    EXPECT_FALSE (p.checkBusesLayoutSupported (layout ({ stereo }, { stereo })));
    EXPECT_FALSE (p.checkBusesLayoutSupported (layout ({ stereo, juce::AudioChannelSet::create5point1() }, { stereo })));
}

TEST (OvertonicProcessor, TheSidechainCanSetThePitchOfTheMainSignal)
{
    Rig rig (false);
    auto& p = *rig.processor;
    // The rig has already prepared the processor with the sidechain off. Enabling the bus changes
    // the channel count, so it has to be prepared again.
    ASSERT_TRUE (p.enableAllBuses());
    p.prepareToPlay (48000.0, 512);
    rig.set ("detectorSource", 1.0f);
    rig.set ("H2_gain", 9.0f);

    // Main: harmonics of 100 Hz; sidechain: a 150 Hz tone. The bands follow 150 Hz.
    const auto fs = 48000.0;
    // The main signal has no 150 Hz harmonic but does have one at 300 Hz, its third. That is where
    // H2 of the key falls, so the gain can be measured there.
    const auto main = harmonicTone (100.0, fs, 1.5, 6, 0.05);
    const auto key = harmonicTone (150.0, fs, 1.5, 3, 0.2);
    std::vector<float> out (main.size());

    // 72000 samples hold 140 full blocks. The last 320 samples of out stay at zero, where the Hann
    // window in gainAt is close to zero and they hardly weigh.
    for (size_t start = 0; start + 512 <= main.size(); start += 512)
    {
        // Channels 0 and 1 are the main bus, 2 and 3 the sidechain. The key sits in the left
        // sidechain channel alone, and the pitch still has to be found.
        juce::AudioBuffer<float> buffer (4, 512);

        for (int i = 0; i < 512; ++i)
        {
            buffer.setSample (0, i, main[start + (size_t) i]);
            buffer.setSample (1, i, main[start + (size_t) i]);
            buffer.setSample (2, i, key[start + (size_t) i]);
            buffer.setSample (3, i, 0.0f);
        }

        p.processBlock (buffer, rig.midi);
        std::copy (buffer.getReadPointer (0), buffer.getReadPointer (0) + 512, out.begin() + (long) start);

        // The sidechain passes through untouched.
        EXPECT_EQ (buffer.getSample (2, 100), key[start + 100]);
    }

    EXPECT_NEAR (p.display().fundamentalHz.load(), 150.0f, 0.2f);
    // Measured from 1 s to the end, which leaves the first second for the lock and the gain to
    // settle.
    EXPECT_NEAR (OvertonicTest::gainAt (main, out, 300.0, fs, (size_t) fs, out.size()), 9.0, 0.3) << "H2 of the key is 300 Hz";
}

TEST (OvertonicProcessor, JumpsOfTwoSamplesAndPlayStateChangesReset)
{
    Rig rig;
    rig.blocks (40);
    ASSERT_TRUE (rig.locked());

    // A one-sample jump while playing is no reset; two samples are.
    *rig.playHead.samples += 1;
    // The lock survives, and the next expected position counts on from this shifted one.
    rig.block();
    EXPECT_TRUE (rig.locked());
    *rig.playHead.samples -= 2;
    // Two samples back from the position after the last block. Measured from the count before the
    // first shift it would be just one, so the reset shows that the processor compares with its
    // latest block.
    rig.block();
    // One block is 10.7 ms, about one and a half periods of 140 Hz, so a lock lost in it cannot be
    // back by its end.
    EXPECT_FALSE (rig.locked());

    // Stopping resets; stopped, the position may move freely; starting resets again.
    rig.blocks (40);
    ASSERT_TRUE (rig.locked());
    rig.playHead.playing = false;
    rig.block();
    EXPECT_FALSE (rig.locked());
    rig.blocks (40);
    ASSERT_TRUE (rig.locked());
    *rig.playHead.samples += 48000;
    // A whole second of movement, yet no reset, because position is compared only while the
    // transport plays.
    rig.block();
    EXPECT_TRUE (rig.locked());
    rig.playHead.playing = true;
    rig.block();
    EXPECT_FALSE (rig.locked());

    // A host without a time in samples still resets on play-state changes.
    rig.playHead.samples.reset();
    rig.blocks (40);
    ASSERT_TRUE (rig.locked());
    rig.playHead.playing = false;
    rig.block();
    EXPECT_FALSE (rig.locked());

    // The host's reset and a state load reset at the next block.
    rig.blocks (40);
    ASSERT_TRUE (rig.locked());
    // The call just leaves a request. The lock is still there right after it and goes when the
    // next block is processed.
    rig.processor->reset();
    EXPECT_TRUE (rig.locked());
    rig.block();
    EXPECT_FALSE (rig.locked());
    rig.blocks (40);
    // The state is saved from this same rig and holds the same settings, so it is the loading
    // itself that causes the reset and not a changed value.
    const auto state = rig.save();
    rig.processor->setStateInformation (state.getData(), (int) state.getSize());
    rig.block();
    EXPECT_FALSE (rig.locked());
}

TEST (OvertonicProcessor, SwitchingTheDetectorSourceRestartsOnlyTheTracker)
{
    Rig rig (false);
    rig.blocks (40);
    const auto locked = rig.processor->getEngine().lockedHz();
    ASSERT_GT (locked, 0.0);

    rig.set ("detectorSource", 1.0f);
    rig.block();
    // The bands keep the frequency they had, so a change of source causes no jump in the sound,
    // while the tracker starts again with nothing to analyse yet.
    EXPECT_EQ (rig.processor->getEngine().lockedHz(), locked);
    EXPECT_FALSE (rig.processor->getEngine().tracker().analysing());
    EXPECT_EQ (rig.processor->getEngine().trackingStatus(), (int) tracking);
    // Four more blocks are about 43 ms. The status then falls back to held, as the new source
    // brings no pitch.
    rig.blocks (4);
    EXPECT_EQ (rig.processor->getEngine().trackingStatus(), (int) held) << "the disabled sidechain feeds silence";
}

TEST (OvertonicProcessor, NonFiniteParametersReadAsTheirDefaults)
{
    Rig rig (false);
    auto& tree = rig.processor->core.parameters;
    // Written straight into the raw value that the snapshot reads, which goes round the range
    // limits of the parameter's own setter.
    tree.getRawParameterValue ("F_ratio")->store (std::numeric_limits<float>::quiet_NaN());
    tree.getRawParameterValue ("F_gain")->store (std::numeric_limits<float>::infinity());
    tree.getRawParameterValue ("sensibility")->store (std::numeric_limits<float>::quiet_NaN());
    tree.getRawParameterValue ("H3_solo")->store (std::numeric_limits<float>::quiet_NaN());

    const auto settings = settingsFromSnapshot (rig.processor->core.snapshot());
    // Infinity is replaced just as NaN is. The gain becomes its default of 0 and not the maximum
    // of 32, and a switch reads as off.
    EXPECT_EQ (settings.bands[2].ratio, 2.0);
    EXPECT_EQ (settings.bands[2].gainDb, 0.0);
    EXPECT_EQ (settings.sensibility, 65.0);
    EXPECT_FALSE (settings.bands[4].solo);

    // Runs the same values through the audio path, to show that the engine gets the replaced ratio
    // as well and not just the direct call above.
    rig.blocks (10);
    EXPECT_EQ (rig.processor->getEngine().band (2).ratio, 2.0);

    // Values beyond the range from a raw snapshot: sensibility is held to 0..100, the rest to the engine.
    auto snapshot = rig.processor->core.snapshot();
    // Edits a copy of the snapshot, so the conversion is tested alone. 140 is held to 100, and a
    // switch needs no exact 1: 0.7 counts as on.
    snapshot[(size_t) sensibilityIndex] = 140.0f;
    snapshot[parameterIndex (2, BandRow::ratio)] = std::numeric_limits<float>::quiet_NaN();
    snapshot[(size_t) detectorSourceIndex] = 1.0f;
    snapshot[(size_t) globalBypassIndex] = 0.7f;
    const auto raw = settingsFromSnapshot (snapshot);
    EXPECT_EQ (raw.sensibility, 100.0);
    EXPECT_EQ (raw.bands[2].ratio, 2.0);
    EXPECT_TRUE (raw.useSidechain);
    EXPECT_TRUE (raw.bypassed);
}

TEST (OvertonicProcessor, HostBypassAndGlobalBypassBothFadeToDryWithoutStoppingTheTracker)
{
    // The host can bypass through its own processing call or through the parameter. Both have to
    // end in the same dry output, so the same checks run for each.
    for (const auto viaHost : { true, false })
    {
        Rig rig (false);
        rig.set ("F_gain", 12.0f);
        rig.blocks (60);
        ASSERT_TRUE (rig.locked());

        if (! viaHost)
            rig.set ("globalBypass", 1.0f);

        const auto count = rig.processor->display().analyser.count();
        juce::AudioBuffer<float> last;

        for (int i = 0; i < 10; ++i)
        {
            // Noted before the block, since block moves position on and the input is looked up
            // again for the comparison.
            const auto start = rig.position;
            last = rig.block (512, viaHost);

            // Nine blocks, or 96 ms, are left for the fade. Just the tenth has to match the dry
            // tone, to within 1e-5.
            if (i == 9)
            {
                for (int n = 0; n < 512; ++n)
                    EXPECT_NEAR (last.getSample (0, n), rig.tone[(start + (size_t) n) % rig.tone.size()], 1.0e-5f) << viaHost;
            }
        }

        // 10 x 512 = 5120. The analyser goes on taking one sample per frame during bypass, so the
        // graph stays alive.
        EXPECT_EQ (rig.processor->display().analyser.count() - count, 5120u);
        EXPECT_LT (rig.processor->display().wetAmount.load(), 1.0e-3f);
        EXPECT_EQ (rig.processor->getEngine().trackingStatus(), (int) tracking);
    }
}

TEST (OvertonicProcessor, StateCarriesVersionSizeZoomAndSelectionWithClamps)
{
    Rig source (false);
    // Each value differs from its default, so a field that was not saved or loaded would show up
    // below.
    source.set ("H3_gain", -7.5f);
    source.processor->graphZoom().store (3);
    source.processor->selectedBand().store (6);
    source.processor->core.editorWidth.store (1200);

    const auto xml = source.savedXml();
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "OvertonicState");
    EXPECT_EQ (xml->getIntAttribute ("schemaVersion"), 1);
    EXPECT_EQ (xml->getIntAttribute ("editorWidth"), 1200);
    EXPECT_EQ (xml->getIntAttribute ("editorHeight"), 1000);
    EXPECT_EQ (xml->getIntAttribute ("graphZoom"), 3);
    EXPECT_EQ (xml->getIntAttribute ("selectedBand"), 6);

    // The integer properties come in the record's order.
    const juce::StringArray expectedOrder { "schemaVersion", "editorWidth", "editorHeight", "graphZoom", "selectedBand" };
    juce::StringArray order;

    // Picks out the known names in the order they are found and passes over others, so further
    // attributes would not break the test.
    for (int i = 0; i < xml->getNumAttributes(); ++i)
        if (expectedOrder.contains (xml->getAttributeName (i)))
            order.add (xml->getAttributeName (i));

    EXPECT_EQ (order, expectedOrder);

    // A fresh processor holds defaults, so what it shows after loading must have come from the
    // blob.
    Rig target (false);
    const auto blob = source.save();
    target.processor->setStateInformation (blob.getData(), (int) blob.getSize());
    EXPECT_EQ (target.processor->bandValue (4, BandRow::gain), -7.5f);
    EXPECT_EQ (target.processor->graphZoom().load(), 3);
    EXPECT_EQ (target.processor->selectedBand().load(), 6);
    EXPECT_EQ (target.processor->core.editorWidth.load(), 1200);

    struct Case { const char* attributes; int width, height, zoom, band; };
    // Values beyond the limits go to the nearest one: width 900 to 2400, height 800 to 1500, zoom
    // 0 to 3, band 0 to 9. The first two cases carry no schemaVersion and still load. The last
    // leaves the properties out and gets their defaults.
    const Case cases[] = {
        { R"(graphZoom="-1" selectedBand="12" editorWidth="700" editorHeight="2000")", 900, 1500, 0, 9 },
        { R"(graphZoom="7" selectedBand="-3" editorWidth="9999" editorHeight="10")", 2400, 800, 3, 0 },
        { R"(schemaVersion="1")", 1600, 1000, 0, 2 },
    };

    // The cases share one target. The third follows one that set 2400 x 800, so its 1600 x 1000
    // shows that missing properties return to their defaults instead of keeping the previous
    // values.
    for (const auto& c : cases)
    {
        target.load (juce::String ("<OvertonicState ") + c.attributes + "><PARAM id=\"F_gain\" value=\"4.5\"/></OvertonicState>");
        EXPECT_EQ (target.processor->core.editorWidth.load(), c.width) << c.attributes;
        EXPECT_EQ (target.processor->core.editorHeight.load(), c.height) << c.attributes;
        EXPECT_EQ (target.processor->graphZoom().load(), c.zoom) << c.attributes;
        EXPECT_EQ (target.processor->selectedBand().load(), c.band) << c.attributes;

        // Parameters the state lacks come back at their defaults.
        EXPECT_EQ (target.processor->bandValue (2, BandRow::gain), 4.5f);
        // The load before the loop had set this gain to -7.5, so the 0 shows a real return to the
        // default.
        EXPECT_EQ (target.processor->bandValue (4, BandRow::gain), 0.0f);
        EXPECT_EQ (target.processor->globalValue (sensibilityIndex), 65.0f);
    }

    // Another tag, another version, or no XML at all change nothing.
    target.set ("H5_q", 3.0f);
    target.processor->selectedBand().store (5);
    target.load (R"(<BandwrightState schemaVersion="1" selectedBand="1"><PARAM id="H5_q" value="9"/></BandwrightState>)");
    target.load (R"(<OvertonicState schemaVersion="2" selectedBand="1"><PARAM id="H5_q" value="9"/></OvertonicState>)");
    // Seven bytes that hold no saved XML. The call has to leave everything as it is.
    target.processor->setStateInformation ("garbage", 7);
    EXPECT_NEAR (target.processor->bandValue (6, BandRow::q), 3.0f, 1.0e-5f);
    EXPECT_EQ (target.processor->selectedBand().load(), 5);
}

TEST (OvertonicProcessor, SetBandParameterFindsTheBandsParameterWithoutAGesture)
{
    Rig rig (false);
    auto& p = *rig.processor;

    // Records the index of each changed parameter and counts gesture starts, as a host would see
    // them.
    struct Gestures final : juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override { changed.push_back (index); }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
        void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int) override { ++gestures; }
        std::vector<int> changed;
        int gestures = 0;
    } log;

    p.addListener (&log);
    // Five calls, of which two may get through: 4.256 snaps to 4.26 and 50 is held to the maximum
    // Q of 20. An unknown name, band 10 (the last is 9) and NaN are ignored without a
    // notification.
    p.setBandParameter (3, "gain", 4.256);
    p.setBandParameter (3, "q", 50.0);
    p.setBandParameter (3, "volume", 1.0);
    p.setBandParameter (10, "gain", 1.0);
    p.setBandParameter (3, "ratio", std::numeric_limits<double>::quiet_NaN());
    // The log is destroyed before the rig, so it has to be removed first or the processor would
    // keep a pointer to a dead listener.
    p.removeListener (&log);

    EXPECT_NEAR (p.bandValue (3, BandRow::gain), 4.26f, 1.0e-4f) << "snapped to the 0.01 step";
    EXPECT_EQ (p.bandValue (3, BandRow::q), 20.0f);
    EXPECT_NEAR (p.bandValue (3, BandRow::ratio), 2.0f, 1.0e-5f);
    // Comparing the whole list also proves that the three ignored calls sent nothing and that the
    // two others sent one change each.
    EXPECT_EQ (log.changed, (std::vector<int> { (int) parameterIndex (3, BandRow::gain), (int) parameterIndex (3, BandRow::q) }));
    EXPECT_EQ (log.gestures, 0);
}
