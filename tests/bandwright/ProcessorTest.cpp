/*
 * Drives a complete processor through its parameters, saved state and audio blocks, and checks
 * what a host would see. Each test builds its own Rig, so no band, selection or transport position
 * carries over from one test to the next. The Rig connects the fake play head and then prepares
 * the processor; after that, every block is processed first and the play head advanced afterwards,
 * so the next block starts where the last one ended. Tests that judge a fade or a restart first
 * run enough blocks for the added band to fade in, since a fresh band looks the same as a
 * restarted one.
 */
#include "effects/equalisation/bandwright/Processor.h"

#include "FakePlayHead.h"
#include "ProcessorRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

using namespace Bandwright;

namespace
{
/** A prepared processor at 48 kHz with a transport at sample 0 that advances with every block. */
struct Rig : TestSupport::ProcessorRig<BandwrightProcessor>
{
    TestSupport::FakePlayHead playHead;

    Rig()
    {
        // Gives the play head a time in samples. The field is optional, and a test can empty it
        // again to act as a host that reports none.
        playHead.samples = 0;
        processor->setPlayHead (&playHead);
        prepare();
    }

    using ProcessorRig::set;
    // Declaring this overload would hide the inherited set functions, and the using line above
    // keeps them callable. Both forms are needed: this one takes a slot and row, the inherited one
    // a parameter ID such as "globalBypass".
    void set (int slot, BandRow row, float value) { processor->setBandValue (slot, row, value, true); }

    /** One block of a 1 kHz tone; the play head moves on while playing. */
    juce::AudioBuffer<float> block (int length = 512, int channels = 2)
    {
        // A step of 0.13 radians per sample at 48 kHz is about 993 Hz, close to the 1000 Hz at
        // which most tests place their band. The channel argument is ignored, so the channels
        // carry the same tone.
        auto buffer = feed (length, [] (int, int i) { return 0.25f * std::sin (0.13f * (float) i); }, { .channels = channels, .blockSize = length });
        playHead.advance (length, 48000.0);
        return buffer;
    }

    std::unique_ptr<juce::XmlElement> savedXml() { return TestSupport::xmlOf (state()); }

    /** True when the engine started over in the last block: an existing slot fades in again. */
    bool engineRestarted() const { return processor->getEngine().band (0).activity < 0.5; }
};
}

TEST (BandwrightProcessor, LaysOutGlobalBypassThenSeventeenParametersPerSlot)
{
    Rig rig;
    const auto& parameters = rig.processor->getParameters();
    // One global bypass plus 20 slots of 17 rows gives 1 + 20 * 17 = 341. This is an ASSERT
    // because the fixed index 340 below would be out of range in a shorter list.
    ASSERT_EQ (parameters.size(), 341);
    EXPECT_EQ (rig.processor->getBypassParameter(), rig.processor->core.parameters.getParameter ("globalBypass"));
    EXPECT_EQ (parameters[0]->getName (100), "Global bypass");

    // Slots count from 0 in code but from 1 in IDs and names, so slot 6 is "band7". Hosts address
    // parameters by index and saved states use the IDs, so a change to either breaks existing
    // projects.
    const auto* frequency = dynamic_cast<juce::RangedAudioParameter*> (parameters[(int) parameterIndex (6, BandRow::frequency)]);
    ASSERT_NE (frequency, nullptr);
    EXPECT_EQ (frequency->getParameterID(), "band7_frequency");
    EXPECT_EQ (frequency->getName (100), "Band 7 Frequency (Hz)");
    EXPECT_EQ (dynamic_cast<juce::RangedAudioParameter*> (parameters[340])->getParameterID(), "band20_drive");

    // The skews put each row's centre value in the middle of the knob's travel.
    const struct { BandRow row; float skew; float centre; } skews[] = {
        { BandRow::frequency, 0.2299f, 1000.0f }, { BandRow::q, 0.2239f, 1.0f }, { BandRow::ratio, 0.3755f, 4.0f },
        { BandRow::attack, 0.2306f, 10.0f },      { BandRow::release, 0.2289f, 150.0f }, { BandRow::gain, 1.0f, 0.0f },
        { BandRow::threshold, 1.0f, -30.0f },     { BandRow::drive, 1.0f, 12.0f },
    };

    for (const auto& s : skews)
    {
        // JUCE maps a knob position p to start + (end - start) * p^(1 / skew). For the frequency
        // row, 0.5^(1 / 0.2299) is about 0.049, which lands near 1000 Hz in a range that ends at
        // 20000. A skew of 1 is linear, so there the centre is simply the midpoint of the range.
        const auto& range = rig.processor->bandParameter (11, s.row)->getNormalisableRange();
        EXPECT_NEAR (range.skew, s.skew, 1.0e-4) << bandParameterId (11, s.row);
        // The tolerance is relative for large centres and absolute for small ones: 1 Hz at 1000
        // Hz, but 0.001 dB for the gain row, whose centre is 0.
        EXPECT_NEAR (range.convertFrom0to1 (0.5f), s.centre, 1.0e-3f * std::max (1.0f, std::abs (s.centre)));
        EXPECT_EQ (range.interval, 0.0f);
    }

    for (auto* parameter : parameters)
        EXPECT_EQ (dynamic_cast<juce::RangedAudioParameter*> (parameter)->getVersionHint(), 1);

    EXPECT_EQ (rig.processor->getTailLengthSeconds(), 3.0);
    EXPECT_EQ (rig.processor->getLatencySamples(), 0);
}

TEST (BandwrightProcessor, AddingAndRemovingBandsKeepsSlotsAndTheirValues)
{
    Rig rig;
    auto& p = *rig.processor;

    // A slot used before comes back at the defaults, then the given frequency and gain.
    rig.set (0, BandRow::shape, (float) highCut);
    rig.set (0, BandRow::dynamics, 1.0f);
    EXPECT_EQ (p.addBand (250.0, -4.5), 0);
    EXPECT_EQ (p.bandValue (0, BandRow::shape), (float) bell);
    EXPECT_EQ (p.bandValue (0, BandRow::dynamics), 0.0f);
    // The value passes through the skewed 0 to 1 range and back, which costs some float precision,
    // hence a tolerance. The limits checked further down are range ends and come back exactly.
    EXPECT_NEAR (p.bandValue (0, BandRow::frequency), 250.0f, 0.01f);
    EXPECT_NEAR (p.bandValue (0, BandRow::gain), -4.5f, 1.0e-4f);
    EXPECT_EQ (p.selectedBand().load(), 0);

    // Out-of-range values are held by the parameters' ranges.
    EXPECT_EQ (p.addBand (50000.0, 99.0), 1);
    EXPECT_EQ (p.bandValue (1, BandRow::frequency), 20000.0f);
    EXPECT_EQ (p.bandValue (1, BandRow::gain), 30.0f);

    // Removing keeps every value, and the host can bring the band back as it was.
    rig.set (1, BandRow::shape, (float) lowShelf);
    p.removeBand (1);
    EXPECT_EQ (p.bandValue (1, BandRow::active), 0.0f);
    EXPECT_EQ (p.bandValue (1, BandRow::shape), (float) lowShelf);
    EXPECT_EQ (p.bandValue (1, BandRow::gain), 30.0f);
    // -1 stands for no selection.
    EXPECT_EQ (p.selectedBand().load(), -1);
    // Puts slot 1 back in use through its active value alone. The filling loop below relies on
    // this when it expects slot 2 as the first free one.
    rig.set (1, BandRow::active, 1.0f);
    EXPECT_EQ (p.bandValue (1, BandRow::shape), (float) lowShelf);
    // Slots run from 0 to 19, so both calls must do nothing. The later count of 20 would come out
    // short if either had switched off a band.
    p.removeBand (25);
    p.removeBand (-1);

    // Slots are taken lowest first; with all 20 used nothing changes.
    for (int expected = 2; expected < numSlots; ++expected)
        EXPECT_EQ (p.addBand (1000.0, 0.0), expected);

    EXPECT_EQ (p.countActiveBands(), 20);

    struct Counter final : juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override { ++changes; }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
        int changes = 0;
    } counter;

    p.addListener (&counter);
    // Slot 4 is neither the last band added nor -1, so a failed addBand that touched the selection
    // would show.
    p.selectedBand().store (4);
    EXPECT_EQ (p.addBand (1000.0, 0.0), -1);
    // The counter is destroyed before the rig, so it has to be unregistered while it still exists.
    p.removeListener (&counter);
    EXPECT_EQ (counter.changes, 0);
    EXPECT_EQ (p.selectedBand().load(), 4);
}

TEST (BandwrightProcessor, AddingABandWritesEachValueAsItsOwnGesture)
{
    Rig rig;

    struct Gestures final : juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
        void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override { begun.push_back (index); }
        void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override { ended.push_back (index); }
        std::vector<int> begun, ended;
    } gestures;

    rig.processor->addListener (&gestures);
    rig.processor->addBand (440.0, 3.0);
    rig.processor->removeListener (&gestures);

    // 16 defaults, then frequency, gain and "active" last.
    ASSERT_EQ (gestures.begun.size(), 19u);
    // Equal lists mean that every gesture begun was also ended, in the same order. A host could
    // otherwise go on treating a parameter as being held.
    EXPECT_EQ (gestures.begun, gestures.ended);
    EXPECT_EQ (gestures.begun.back(), (int) parameterIndex (0, BandRow::active));
    EXPECT_EQ (gestures.begun[17], (int) parameterIndex (0, BandRow::gain));
}

TEST (BandwrightProcessor, StateCarriesSchemaVersionSizeZoomAndSelection)
{
    Rig source;
    source.processor->addBand (3000.0, 5.0);
    source.processor->graphZoom().store (3);
    source.processor->selectedBand().store (0);
    source.processor->core.editorWidth.store (1300);

    const auto xml = source.savedXml();
    ASSERT_NE (xml, nullptr);
    EXPECT_TRUE (xml->hasTagName ("BandwrightState"));
    EXPECT_EQ (xml->getIntAttribute ("schemaVersion"), 1);
    EXPECT_EQ (xml->getIntAttribute ("graphZoom"), 3);
    EXPECT_EQ (xml->getIntAttribute ("selectedBand"), 0);
    EXPECT_EQ (xml->getIntAttribute ("editorWidth"), 1300);
    EXPECT_EQ (xml->getNumChildElements(), 341);

    // Each row leaves some attributes out and puts others out of range. A width of 500 is raised
    // to 960, a height of 2000 is cut to 1500, and band 25 becomes the last slot, 19. Missing
    // sizes load as 1600 by 1000, a missing zoom as 0 and a missing selection as -1. The rows
    // without schemaVersion must load as well.
    const struct { const char* attributes; int width, height, zoom, selected; } cases[] = {
        { R"(editorWidth="500" editorHeight="2000" selectedBand="25")", 960, 1500, 0, 19 },
        { R"(schemaVersion="1" graphZoom="-2" selectedBand="-7")", 1600, 1000, 0, -1 },
        { R"(graphZoom="9" editorWidth="1234")", 1234, 1000, 4, -1 },
    };

    for (const auto& c : cases)
    {
        Rig target;
        // Starts from a zoom that no row expects, so the first row shows that a missing graphZoom
        // resets the zoom rather than leaving the old one.
        target.processor->graphZoom().store (2);
        target.load (juce::String ("<BandwrightState ") + c.attributes + "><PARAM id=\"band1_active\" value=\"1\"/></BandwrightState>");
        EXPECT_EQ (target.processor->core.editorWidth.load(), c.width) << c.attributes;
        EXPECT_EQ (target.processor->core.editorHeight.load(), c.height) << c.attributes;
        EXPECT_EQ (target.processor->graphZoom().load(), c.zoom) << c.attributes;
        EXPECT_EQ (target.processor->selectedBand().load(), c.selected) << c.attributes;
        EXPECT_EQ (target.processor->bandValue (0, BandRow::active), 1.0f);
    }
}

TEST (BandwrightProcessor, ForeignVersionsAndOlderStatesLoadSafely)
{
    Rig rig;
    rig.processor->addBand (500.0, 2.0);
    rig.processor->graphZoom().store (2);

    // Another version, another tag or no XML at all: nothing changes.
    for (const auto* xml : { R"(<BandwrightState schemaVersion="2" graphZoom="4"><PARAM id="band1_gain" value="-9"/></BandwrightState>)",
                             R"(<OvertonicState schemaVersion="1" graphZoom="4"><PARAM id="band1_gain" value="-9"/></OvertonicState>)" })
    {
        // Both documents carry a gain of -9 and a zoom of 4, values that differ from the current 2
        // and 2, so even a partial load would be noticed.
        rig.load (xml);
        EXPECT_NEAR (rig.processor->bandValue (0, BandRow::gain), 2.0f, 1.0e-4f) << xml;
        EXPECT_EQ (rig.processor->graphZoom().load(), 2) << xml;
    }

    rig.processor->setStateInformation ("garbage", 7);
    EXPECT_NEAR (rig.processor->bandValue (0, BandRow::gain), 2.0f, 1.0e-4f);

    // A state saved without slot 20 restores slot 20 at its defaults, not at its current values.
    rig.processor->setBandValue (19, BandRow::active, 1.0f, true);
    rig.processor->setBandValue (19, BandRow::frequency, 8000.0f, true);
    auto xml = rig.savedXml();

    // Runs backwards because removing a child shifts the later ones down; a forward loop would
    // skip the element after each removal.
    for (int i = xml->getNumChildElements(); --i >= 0;)
        if (xml->getChildElement (i)->getStringAttribute ("id").startsWith ("band20_"))
            xml->removeChildElement (xml->getChildElement (i), true);

    // Moves slot 0 away from the saved gain of 2 dB. Finding 2 dB again afterwards proves that the
    // state was really applied and not refused as a whole.
    rig.processor->setBandValue (0, BandRow::gain, -1.0f, true);
    rig.load (xml->toString());
    EXPECT_EQ (rig.processor->bandValue (19, BandRow::active), 0.0f);
    EXPECT_NEAR (rig.processor->bandValue (19, BandRow::frequency), 1000.0f, 0.001f);
    EXPECT_NEAR (rig.processor->bandValue (0, BandRow::gain), 2.0f, 1.0e-4f);
}

TEST (BandwrightProcessor, TransportJumpsOfTwoSamplesAndPlayStateChangesRestartTheEngine)
{
    // The next block is expected to start where the last one ended, with one sample of tolerance
    // either way. After 40 blocks of 480 that is sample 19200: a start at 19201 or 19199 plays on,
    // 19202 or 19198 restarts.
    const struct { const char* name; std::int64_t move; bool playingAfter; bool restarts; } cases[] = {
        { "on time", 0, true, false },
        { "one sample late", 1, true, false },
        { "one sample early", -1, true, false },
        { "two samples late", 2, true, true },
        { "two samples early", -2, true, true },
        { "stopping", 0, false, true },
    };

    for (const auto& c : cases)
    {
        Rig rig;
        rig.processor->addBand (1000.0, 6.0);

        for (int b = 0; b < 40; ++b)
            rig.block (480);

        // 40 blocks are 0.4 s, enough for the new band to fade in. Without this check, an
        // unfinished fade would pass for a restart in every case.
        ASSERT_FALSE (rig.engineRestarted()) << c.name;
        *rig.playHead.samples += c.move;
        rig.playHead.playing = c.playingAfter;
        rig.block (16);
        EXPECT_EQ (rig.engineRestarted(), c.restarts) << c.name;
    }

    // Starting playback restarts it too.
    Rig rig;
    rig.playHead.playing = false;
    rig.processor->addBand (1000.0, 6.0);

    for (int b = 0; b < 40; ++b)
        rig.block (480);

    rig.playHead.playing = true;
    rig.block (16);
    EXPECT_TRUE (rig.engineRestarted());

    // While stopped, moving the position restarts nothing; a host without a time in samples
    // still restarts the engine when it starts or stops.
    rig.playHead.playing = false;
    // Takes up the restart caused by stopping. The 40 blocks that follow let the band fade in
    // again, so that the move of 96000 samples, two seconds, is judged on its own.
    rig.block (16);

    for (int b = 0; b < 40; ++b)
        rig.block (480);

    *rig.playHead.samples += 96000;
    rig.block (16);
    EXPECT_FALSE (rig.engineRestarted()) << "stopped and located";

    // With no position to compare, the change of play state is the only thing left that can
    // trigger the restart.
    rig.playHead.samples.reset();
    rig.playHead.playing = true;
    rig.block (16);
    EXPECT_TRUE (rig.engineRestarted()) << "started without a time in samples";

    // The host's reset and a state load restart it at the next block.
    for (int b = 0; b < 40; ++b)
        rig.block (480);

    rig.processor->reset();
    rig.block (16);
    EXPECT_TRUE (rig.engineRestarted());
}

TEST (BandwrightProcessor, ChannelsAndLayouts)
{
    Rig rig;
    rig.processor->addBand (1000.0, 9.0);

    // A third channel is neither read nor written.
    juce::AudioBuffer<float> three (3, 4800);
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 4800; ++i)
            three.setSample (c, i, 0.2f * std::sin (0.131f * (float) i));

    // processBlock works in place, so the input is copied first for comparison.
    const auto third = juce::AudioBuffer<float> (three);
    rig.processor->processBlock (three, rig.midi);
    // Sample 4000 is about 83 ms in, which leaves the new band time to become audible. It shows
    // that the first channel was processed, so the untouched third channel is not just the result
    // of an idle engine.
    EXPECT_GT (std::abs (three.getSample (0, 4000) - third.getSample (0, 4000)), 1.0e-3f);

    for (int i = 0; i < 4800; ++i)
        ASSERT_EQ (three.getSample (2, i), third.getSample (2, i)) << i;

    using Set = juce::AudioChannelSet;
    // Builds a layout with the same channel set on every input bus and a single output bus.
    // Accepted are mono to mono and stereo to stereo with exactly one input bus; a second input is
    // refused even when its channels match.
    const auto layout = [] (Set in, Set out, int inputs = 1) {
        juce::AudioProcessor::BusesLayout l;
        for (int i = 0; i < inputs; ++i)
            l.inputBuses.add (in);
        l.outputBuses.add (out);
        return l;
    };

    EXPECT_TRUE (rig.processor->checkBusesLayoutSupported (layout (Set::stereo(), Set::stereo())));
    EXPECT_TRUE (rig.processor->checkBusesLayoutSupported (layout (Set::mono(), Set::mono())));
    EXPECT_FALSE (rig.processor->checkBusesLayoutSupported (layout (Set::stereo(), Set::mono())));
    EXPECT_FALSE (rig.processor->checkBusesLayoutSupported (layout (Set::stereo(), Set::stereo(), 2)));
    EXPECT_FALSE (rig.processor->checkBusesLayoutSupported (layout (Set::create5point1(), Set::create5point1())));
}

TEST (BandwrightProcessor, NonFiniteParametersReadAsTheirDefaults)
{
    Rig rig;
    rig.processor->addBand (2000.0, 8.0);

    // A NaN written straight into the tree (as a broken host might) reads as the default.
    rig.processor->core.parameters.getRawParameterValue ("band1_gain")->store (std::numeric_limits<float>::quiet_NaN());
    // Storing into the raw value skips the range limits that setBandValue goes through. Infinity
    // must read as the default bell and not be clamped to the highest shape, unlike the finite 9.0
    // further down, which becomes 4.
    rig.processor->core.parameters.getRawParameterValue ("band1_shape")->store (std::numeric_limits<float>::infinity());
    rig.processor->core.parameters.getRawParameterValue ("band1_active")->store (std::numeric_limits<float>::quiet_NaN());

    const auto settings = rig.processor->snapshotBands();
    EXPECT_EQ (settings.bands[0].gainDb, 0.0);
    EXPECT_EQ (settings.bands[0].shape, bell);
    EXPECT_FALSE (settings.bands[0].active);

    // The raw values are still not finite during these blocks, so the audio path itself has to
    // read them through the same replacement by defaults.
    for (int b = 0; b < 10; ++b)
    {
        const auto out = rig.block();
        for (int i = 0; i < out.getNumSamples(); ++i)
            ASSERT_TRUE (std::isfinite (out.getSample (0, i)));
    }

    // Choices round to the nearest index, ties to even, within their range.
    ParameterSnapshot snapshot {};
    // The two ties are needed together: rounding halves up would give 3 and 4, and truncating 2
    // and 3. Only ties to even gives 2 and 4.
    snapshot[parameterIndex (3, BandRow::slope)] = 2.5f;
    snapshot[parameterIndex (3, BandRow::scope)] = 3.5f;
    snapshot[parameterIndex (3, BandRow::shape)] = 9.0f;
    snapshot[parameterIndex (3, BandRow::type)] = -4.0f;
    const auto rounded = settingsFromSnapshot (snapshot);
    EXPECT_EQ (rounded.bands[3].slope, 2);
    EXPECT_EQ (rounded.bands[3].scope, 4);
    EXPECT_EQ (rounded.bands[3].shape, 4);
    EXPECT_EQ (rounded.bands[3].saturationType, 0);

    // The same indices as rounding to nearest (ties to even) and clamping, for every tie,
    // fraction and far value.
    for (auto v = -12.0f; v <= 12.0f; v += 0.125f)
    {
        // Steps of 0.125 are exact in binary, so v hits every tie precisely. The nextafter values
        // lie just beside it: 2.5 gives 2, while the next float above gives 3. The factor 1.0e30
        // yields finite values far beyond the range of int.
        for (const auto value : { v, v * 1.0e30f, std::nextafter (v, 100.0f), std::nextafter (v, -100.0f) })
        {
            snapshot[parameterIndex (5, BandRow::shape)] = value;
            snapshot[parameterIndex (5, BandRow::type)] = value;
            const auto settings = settingsFromSnapshot (snapshot);
            // The inner clamp to 100 comes before the cast because converting a float that does
            // not fit into an int is undefined behaviour. It cannot change the result, as the
            // outer clamp ends at 4.
            EXPECT_EQ (settings.bands[5].shape, std::clamp ((int) std::nearbyint (std::clamp (value, -100.0f, 100.0f)), 0, 4)) << value;
            EXPECT_EQ (settings.bands[5].saturationType, std::clamp ((int) std::nearbyint (std::clamp (value, -100.0f, 100.0f)), 0, 2)) << value;
        }
    }
}

TEST (BandwrightProcessor, HostBypassAndGlobalBypassFadeToTheDryInput)
{
    for (const auto viaHost : { false, true })
    {
        Rig rig;
        rig.processor->addBand (1000.0, 12.0);

        // 200 ms for the band to fade in, so that there is a clear difference from the dry signal
        // to fade out.
        for (int b = 0; b < 20; ++b)
            rig.block (480);

        if (! viaHost)
            rig.set ("globalBypass", 1.0f);

        juce::AudioBuffer<float> buffer (2, 9600);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 9600; ++i)
                buffer.setSample (c, i, 0.2f * std::sin (0.1309f * (float) i));

        const auto dry = juce::AudioBuffer<float> (buffer);

        rig.processBlock (buffer, viaHost);

        // 8 ms time constant: the processed part is about -100 dB after 92 ms, and falling.
        for (int i = 5280; i < 9600; ++i)
            ASSERT_NEAR (buffer.getSample (0, i), dry.getSample (0, i), 2.0e-6f) << viaHost << " " << i;

        // After 10 samples, about 0.2 ms, some 97% of the processed part remains. A hard switch
        // would leave no difference here.
        EXPECT_GT (std::abs (buffer.getSample (0, 10) - dry.getSample (0, 10)), 0.01f) << "it fades rather than switches";
        EXPECT_LT (rig.processor->display().wetAmount.load(), 1.0e-5f);
    }
}
