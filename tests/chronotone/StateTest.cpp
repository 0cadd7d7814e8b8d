// The plug-in state: the processor's MIDI guide as its last child, the checks and limits of its
// events, the schema, the bypass a Control reports, the selection, older states whose guide
// moves into the document, nesting refused before parsing, and damaged states that never break
// the instance nor change it when refused.

#include "FakeHost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <limits>

using namespace Chronotone;
using ChronotoneTest::FakeHost;
using Prototype::InstanceBinding;

namespace
{
// Each test gets a new fixture, which starts JUCE's message system before the test body runs and
// shuts it down after the body's locals are gone. Processors, parameters and timers made inside a
// test therefore never outlive it.
struct StateTest : ::testing::Test
{
    juce::ScopedJuceInitialiser_GUI juce;
};

// The engine knows a region by its address, so this value can be passed to setBypass, getView and
// selectItem. It means nothing once the region is gone, which is why a saved state can't contain
// it.
uint64_t keyOf (const Prototype::PlaybackRegion* region) { return (uint64_t) reinterpret_cast<uintptr_t> (region); }

juce::MemoryBlock saveState (Processor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}

void loadState (Processor& processor, const juce::MemoryBlock& block)
{
    // The call returns nothing, so a refused state can only be recognised by comparing what the
    // processor holds or saves before and after.
    processor.setStateInformation (block.getData(), (int) block.getSize());
}

std::unique_ptr<juce::XmlElement> xmlOf (const juce::MemoryBlock& block)
{
    // JUCE returns null when the magic number is missing or the text doesn't parse. Most callers
    // use the result at once, which is fine only for blocks the processor has just saved.
    return juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
}

juce::MemoryBlock blockOf (const juce::XmlElement& xml)
{
    // JUCE's own writer always produces well-formed text here. Malformed text or a chosen notation
    // has to go through blockOfText.
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (xml, block);
    return block;
}

/** A binary state around any text (JUCE's wrapper: magic number, length, text and a zero). */
juce::MemoryBlock blockOfText (const juce::String& text)
{
    // The text isn't parsed on the way, so it may be as broken as a test needs. The length counts
    // the closing zero: "<a/>" has 4 bytes, is announced as 5, and makes a block of 4 + 4 + 5 = 13
    // bytes.
    juce::MemoryOutputStream out;
    out.writeInt (0x21324356);
    out.writeInt ((int) text.getNumBytesAsUTF8() + 1);
    out.write (text.toRawUTF8(), text.getNumBytesAsUTF8() + 1);
    return out.getMemoryBlock();
}

/** An unbound instance that captured notes 0..count-1 (half of them with a known quarter position). */
std::unique_ptr<FakeHost> hostWithCapturedNotes (int count, Processor*& processor)
{
    // The pointer handed back belongs to this host, so a caller keeps the returned host for as
    // long as it uses the processor.
    auto host = std::make_unique<FakeHost>();
    processor = &host->addProcessor (0);
    // Capturing has to be on before the first block is processed, or the notes in it would pass by
    // unrecorded.
    processor->parameters.getParameter ("capture.enabled")->setValueNotifyingHost (1.0f);
    auto& info = host->playHeadOf (*processor).info;

    // Both loops advance done: 150 notes become one block of 100 and one of 50. At 5 samples
    // apart, the 100th note falls on sample 495 and still fits into the block of 512.
    for (int done = 0; done < count;)
    {
        juce::MidiBuffer midi;

        // The three moduli differ, so neighbouring notes differ in every field: note 130 has
        // channel 3, number 2 and velocity 4. The velocity starts at 1 because a note-on with
        // velocity 0 counts as a note-off in MIDI.
        for (int i = 0; i < 100 && done < count; ++i, ++done)
            midi.addEvent (juce::MidiMessage::noteOn (1 + done % 16, done % 128, (juce::uint8) (1 + done % 127)), i * 5);

        // By now done includes the notes of this block, so three notes give 120 BPM and quarter
        // position 0.375. The NaN tempo shows what capturing makes of a host that reports
        // nonsense.
        info.setBpm (done % 200 < 100 ? 120.0 : std::numeric_limits<double>::quiet_NaN());
        info.setPpqPosition (done * 0.125);
        juce::AudioBuffer<float> buffer (2, 512);
        buffer.clear();
        host->process (*processor, buffer, midi);
        // Moves the play head on by one block. Without this, the second block would be captured at
        // the same times as the first.
        info.setTimeInSamples (*info.getTimeInSamples() + 512);
    }

    // Captured events wait in a FIFO, and no message loop runs here to empty it. Draining by hand
    // makes the guide complete before a caller reads or saves it.
    processor->drainCaptureFifo();
    return host;
}

} // namespace

TEST_F (StateTest, TheMidiGuideTravelsWithTheStateAsItsLastChild)
{
    Processor* original = nullptr;
    const auto host = hostWithCapturedNotes (150, original);
    const auto guide = original->getMidiGuide();
    ASSERT_EQ (guide.size(), 150u);

    const auto saved = saveState (*original);
    const auto xml = xmlOf (saved);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getIntAttribute ("schema"), 2);
    EXPECT_FALSE (xml->hasAttribute ("selectedModification")) << "no engine, no selection";

    // Looks the guide up by position, not by name, so a child written after it would make the test
    // fail.
    auto* stored = xml->getChildElement (xml->getNumChildElements() - 1);
    ASSERT_TRUE (stored->hasTagName ("MIDI_GUIDE"));
    ASSERT_EQ (stored->getNumChildElements(), 150);
    const auto* first = stored->getFirstChildElement();
    EXPECT_TRUE (first->hasTagName ("EVENT"));

    // The order of the attributes is part of the format checked here. An extra attribute fails in
    // the loop, since a StringArray gives an empty string beyond its end; a missing one fails in
    // the count below.
    const juce::StringArray order { "seconds", "ppq", "ppqKnown", "bpm", "pass", "channel", "note", "velocity", "type" };

    for (int a = 0; a < first->getNumAttributes(); ++a)
        EXPECT_EQ (first->getAttributeName (a), order[a]);

    EXPECT_EQ (first->getNumAttributes(), order.size());

    // Read back bit for bit, and written again as one guide, not two.
    Processor restored;
    loadState (restored, saved);
    const auto back = restored.getMidiGuide();
    // Has to stop the test on a mismatch, because the loop below indexes both guides with the size
    // of the first.
    ASSERT_EQ (back.size(), guide.size());

    // Compares doubles exactly, so the text must carry enough digits to give back the same bits.
    // As NaN never equals NaN, the bpm line also demands that the NaN tempo of the host didn't get
    // into the guide.
    for (size_t i = 0; i < guide.size(); ++i)
    {
        EXPECT_EQ (back[i].seconds, guide[i].seconds) << i;
        EXPECT_EQ (back[i].ppq, guide[i].ppq) << i;
        EXPECT_EQ (back[i].ppqKnown, guide[i].ppqKnown) << i;
        EXPECT_EQ (back[i].bpm, guide[i].bpm) << i;
        EXPECT_EQ (back[i].channel, guide[i].channel) << i;
        EXPECT_EQ (back[i].note, guide[i].note) << i;
        EXPECT_EQ (back[i].velocity, guide[i].velocity) << i;
        EXPECT_EQ (back[i].type, guide[i].type) << i;
        // The end of a note is not among the stored attributes, so it starts from 0 after a
        // restore.
        EXPECT_EQ (back[i].endSeconds, 0.0);
    }

    EXPECT_TRUE (restored.getDiagnosticText().contains (" / recorded 150 / "));
    // A restored guide left among the other children would be saved next to the new one and raise
    // this count by one.
    EXPECT_EQ (xmlOf (saveState (restored))->getNumChildElements(), xml->getNumChildElements());
}

TEST_F (StateTest, EventsFailingACheckAreSkippedAndVelocityAndPassAreNotChecked)
{
    // A case changes one event of three. With kept set all three must come back, otherwise exactly
    // two, so one bad event never costs the whole guide.
    struct Case { const char* what; std::function<void (juce::XmlElement&)> change; bool kept; };
    const Case cases[] {
        { "as saved", [] (auto&) {}, true },
        { "channel 0", [] (auto& e) { e.setAttribute ("channel", 0); }, false },
        { "channel 17", [] (auto& e) { e.setAttribute ("channel", 17); }, false },
        { "no channel (read as 0)", [] (auto& e) { e.removeAttribute ("channel"); }, false },
        { "note 128", [] (auto& e) { e.setAttribute ("note", 128); }, false },
        { "note -1", [] (auto& e) { e.setAttribute ("note", -1); }, false },
        { "type 3", [] (auto& e) { e.setAttribute ("type", 3); }, false },
        { "type as text", [] (auto& e) { e.setAttribute ("type", "on"); }, false },
        { "seconds NaN", [] (auto& e) { e.setAttribute ("seconds", "nan"); }, false },
        { "seconds infinite", [] (auto& e) { e.setAttribute ("seconds", "inf"); }, false },
        { "seconds not a number", [] (auto& e) { e.setAttribute ("seconds", "12abc"); }, false },
        { "ppq NaN", [] (auto& e) { e.setAttribute ("ppq", "nan"); }, false },
        { "bpm infinite", [] (auto& e) { e.setAttribute ("bpm", "-inf"); }, false },
        { "no seconds (read as 0)", [] (auto& e) { e.removeAttribute ("seconds"); }, true },
        { "velocity 300", [] (auto& e) { e.setAttribute ("velocity", 300); }, true },
        { "pass -7", [] (auto& e) { e.setAttribute ("pass", -7); }, true },
        { "pass not a number", [] (auto& e) { e.setAttribute ("pass", "many"); }, true },
        { "channel written as 3.0", [] (auto& e) { e.setAttribute ("channel", "3.0"); }, true },
        { "another tag", [] (auto& e) { e.setTagName ("NOTE"); }, true },
    };

    Processor* source = nullptr;
    const auto host = hostWithCapturedNotes (3, source);
    const auto saved = saveState (*source);

    for (const auto& c : cases)
    {
        auto xml = xmlOf (saved);
        auto* guide = xml->getChildByName ("MIDI_GUIDE");
        // Changes the middle event, which is events[1] in the restored guide as long as nothing is
        // skipped. The value checks below rely on that index.
        c.change (*guide->getChildElement (1));

        // A new instance for each case, so no event of an earlier case can be counted.
        Processor processor;
        loadState (processor, blockOf (*xml));
        const auto events = processor.getMidiGuide();
        EXPECT_EQ (events.size(), c.kept ? 3u : 2u) << c.what;

        // For values that are let through, the checks show how they are read: 300 and -7 stay as
        // they are without clamping, text gives 0, and "3.0" counts as the whole number 3.
        if (c.kept)
        {
            const juce::String what (c.what);

            if (what == "velocity 300")
                EXPECT_EQ (events[1].velocity, 300);
            else if (what == "pass -7")
                EXPECT_EQ (events[1].pass, -7);
            else if (what == "pass not a number")
                EXPECT_EQ (events[1].pass, 0);
            else if (what == "no seconds (read as 0)")
                EXPECT_EQ (events[1].seconds, 0.0);
            else if (what == "channel written as 3.0")
                EXPECT_EQ (events[1].channel, 3);
        }
    }
}

TEST_F (StateTest, AtMost65536EventsAreReadAndTheFirstOnesAreKept)
{
    juce::MemoryOutputStream text;
    text << "<ChronotonePrototype schema=\"2\"><MIDI_GUIDE>";

    // Event i lies at i milliseconds, so its time tells its position: "65535e-3" is 65.535 s. The
    // events have no ppq, bpm or velocity, which is no reason to skip them.
    for (int i = 0; i < 70000; ++i)
        text << "<EVENT seconds=\"" << i << "e-3\" channel=\"1\" note=\"60\" type=\"1\"/>";

    text << "</MIDI_GUIDE></ChronotonePrototype>";

    Processor restored;
    loadState (restored, blockOfText (text.toString()));
    const auto events = restored.getMidiGuide();
    // Of 70,000 events the last 4,464 are dropped. The time of the last one kept shows that the
    // limit cuts the end of the list and not its start.
    ASSERT_EQ (events.size(), 65536u);
    EXPECT_DOUBLE_EQ (events.back().seconds, 65535 * 0.001);
    EXPECT_EQ (restored.guideEventCount.load(), 65536);
}

TEST_F (StateTest, AStateOfAnotherSchemaRestoresNothingNotEvenTheSize)
{
    Processor* source = nullptr;
    const auto host = hostWithCapturedNotes (4, source);
    // A valid width that differs from the default of 1600, so that a size restored despite the
    // wrong schema would show.
    source->editorWidth = 2000;
    const auto saved = saveState (*source);

    // "2.5" is the subtle case: read as an integer it would become 2, the current schema, and the
    // state would be let in.
    for (const auto* schema : { "3", "0", "-1", "2.5", "two", "" })
    {
        auto xml = xmlOf (saved);

        if (juce::String (schema).isEmpty())
            xml->removeAttribute ("schema");
        else
            xml->setAttribute ("schema", schema);

        Processor processor;
        processor.parameters.getParameter ("pitch.strength")->setValueNotifyingHost (0.5f);
        // Taken after the parameter was set, so the comparison below also catches a refusal that
        // resets the instance to its defaults. The two blocks must match byte for byte.
        const auto before = saveState (processor);
        loadState (processor, blockOf (*xml));
        EXPECT_EQ (processor.editorWidth.load(), 1600) << schema;
        EXPECT_TRUE (processor.getMidiGuide().empty()) << schema;
        EXPECT_EQ (saveState (processor), before) << schema;
    }

    // A size or role that is not a number reads as its default; numbers are clamped.
    struct Size { juce::var width, height, role; int expectedWidth, expectedHeight, expectedRole; };
    // The limits are 1000 to 2400 for the width, 720 to 1500 for the height and 0 to 2 for the
    // role. Infinity counts as a number and is clamped, so "inf" gives role 2, while "nan" gives
    // the default. A fraction is cut off, not rounded: "1.9" gives role 1.
    const Size sizes[] {
        { 900, 5000, -4, 1000, 1500, 0 },
        { 2401, 719, 7, 2400, 720, 2 },
        { "nan", "wide", "1.9", 1600, 1000, 1 },
        { "1e9", "-1e9", "inf", 2400, 720, 2 },
    };

    for (const auto& s : sizes)
    {
        auto xml = xmlOf (saved);
        xml->setAttribute ("editorWidth", s.width.toString());
        xml->setAttribute ("editorHeight", s.height.toString());
        xml->setAttribute ("guideRole", s.role.toString());
        Processor processor;
        loadState (processor, blockOf (*xml));
        EXPECT_EQ (processor.editorWidth.load(), s.expectedWidth) << s.width.toString();
        EXPECT_EQ (processor.editorHeight.load(), s.expectedHeight) << s.height.toString();
        EXPECT_EQ (processor.guideRole.load(), s.expectedRole) << s.role.toString();
    }
}

TEST_F (StateTest, TextsNestedDeeperThanSixteenLevelsAreRefusedBeforeTheyAreParsed)
{
    const auto nested = [] (int levels, const juce::String& extra = {})
    {
        // The root, then levels - 1 more elements inside each other.
        return "<?xml version=\"1.0\"?>\n" + extra + "<ChronotonePrototype schema=\"2\" editorWidth=\"2000\">"
             + juce::String::repeatedString ("<a>", levels - 1) + juce::String::repeatedString ("</a>", levels - 1) + "</ChronotonePrototype>";
    };

    struct Case { const char* what; juce::String text; bool restores; };
    // JUCE's parser calls itself for each nested element, so 200,000 levels could exhaust the
    // stack; the depth must be known before parsing starts. A document type is refused at only two
    // levels because an entity can hide further elements from a scan of the raw text. Tags within
    // comments or character data are not elements and don't count.
    const Case cases[] {
        { "16 levels", nested (16), true },
        { "17 levels", nested (17), false },
        { "200,000 levels", nested (200000), false },
        { "a document type", nested (2, "<!DOCTYPE x [<!ENTITY e \"<a><a></a></a>\">]>\n"), false },
        { "an entity the scan does not know", "<ChronotonePrototype schema=\"2\" editorWidth=\"2000\" x=\"&e;\"/>", false },
        { "comments and character data", "<!-- <a><a> --><ChronotonePrototype schema=\"2\" editorWidth=\"2000\"><![CDATA[<a><a>]]></ChronotonePrototype>", true },
        { "a value with a less-than sign", "<ChronotonePrototype schema=\"2\" editorWidth=\"2000\" x=\"a<b\"/>", false },
        { "escaped characters", "<ChronotonePrototype schema=\"2\" editorWidth=\"2000\" x=\"&lt;&amp;&#65;&#x42;&quot;\"/>", true },
    };

    for (const auto& c : cases)
    {
        Processor processor;
        loadState (processor, blockOfText (c.text));
        // The width serves as the marker: 2000 comes from the text, and 1600 is the default that a
        // new instance keeps after a refusal.
        EXPECT_EQ (processor.editorWidth.load(), c.restores ? 2000 : 1600) << c.what;
    }
}

//==============================================================================
namespace
{
/** A track of two regions of two modifications, an editor-renderer instance that sees it, and
    the document's MIDI guide. */
struct EditorRig
{
    EditorRig()
    {
        // The model is built inside one edit of the host. Both regions share a track but have
        // different modifications, so tests can tell which of the two was selected or changed.
        host.edit ([&]
        {
            auto& source = host.addSilentSource ("s", 48000.0, 48000 * 6, 1);
            auto& track = host.addTrack ("Vocals");
            first = &host.addRegion (host.addModification (source, "modA"), &track, 0.0, 2.0);
            second = &host.addRegion (host.addModification (source, "modB"), &track, 2.0, 2.0);
        });

        // Must follow the edit, since addEditor reads the region sequence of the first region.
        processor = &addEditor();
    }

    Processor& addEditor()
    {
        auto& instance = host.addProcessor (InstanceBinding::editorRendererRole);
        // The sequence tells the editor renderer which regions it shows. The tick after it is
        // called by hand and lets the instance pick the first of them as its selection.
        instance.getBinding().getEditorRenderer()->addRegionSequence (*first->getRegionSequence());
        instance.timerCallback();
        return instance;
    }

    GuideRecord midiGuide()
    {
        // The guide is copied while the engine's mutex is held, so callers can examine the result
        // without a lock and compare it with later copies.
        const std::lock_guard lock (host.body().engineMutex);
        return host.body().midiGuide;
    }

    // The pointers below lead into objects of this host and own nothing.
    FakeHost host;
    Prototype::PlaybackRegion* first = nullptr;
    Prototype::PlaybackRegion* second = nullptr;
    Processor* processor = nullptr;
};
} // namespace

TEST_F (StateTest, TheBypassTheRegionsPlayIsTheBypassSaved)
{
    EditorRig rig;
    auto& processor = *rig.processor;
    ASSERT_EQ (processor.parameters.getRawParameterValue ("bypass")->load(), 0.0f);

    // Sets the bypass in the engine and leaves the parameter alone. A save that only copied the
    // parameter would write the 0 checked above.
    rig.host.engine().setBypass (keyOf (rig.first), true);
    const auto xml = xmlOf (saveState (processor));
    const auto* bypass = xml->getChildByAttribute ("id", "bypass");
    ASSERT_NE (bypass, nullptr);
    EXPECT_EQ (bypass->getDoubleAttribute ("value"), 1.0);
    EXPECT_TRUE (processor.isBypassed());

    // Without a Control the parameter is saved as it is.
    Processor unbound;
    EXPECT_EQ (xmlOf (saveState (unbound))->getChildByAttribute ("id", "bypass")->getDoubleAttribute ("value"), 0.0);
}

TEST_F (StateTest, TheSelectedModificationComesBackAsTheSelection)
{
    EditorRig rig;
    auto& processor = *rig.processor;
    processor.selectItem ((int64_t) keyOf (rig.second));
    const auto saved = saveState (processor);
    // The modification's persistent ID is saved instead of the region's key, so the selection can
    // be found again where the same region has another address.
    EXPECT_EQ (xmlOf (saved)->getStringAttribute ("selectedModification"), "modB");

    auto& other = rig.addEditor();
    // The second editor starts on the first region, so ending up on the second one must come from
    // the state.
    EXPECT_EQ ((uint64_t) other.selectedItem.load(), keyOf (rig.first));
    loadState (other, saved);
    // Loading clears the selection and only remembers the ID. The region is looked up at the next
    // tick, so code reading the selection in between has to cope with 0.
    EXPECT_EQ (other.selectedItem.load(), 0);
    other.timerCallback();
    EXPECT_EQ ((uint64_t) other.selectedItem.load(), keyOf (rig.second));

    // Without one, the timer takes the editor renderer's first region.
    auto xml = xmlOf (saved);
    // The editor is still on the second region here, so a return to the first also shows that a
    // state without an ID drops the old selection.
    xml->removeAttribute ("selectedModification");
    loadState (other, blockOf (*xml));
    other.timerCallback();
    EXPECT_EQ ((uint64_t) other.selectedItem.load(), keyOf (rig.first));
}

TEST_F (StateTest, AnOlderStatesGuideAndSettingsReachTheDocumentAtTheNextTick)
{
    Processor* source = nullptr;
    const auto host = hostWithCapturedNotes (6, source);
    source->parameters.getParameter ("pitch.strength")->setValueNotifyingHost (0.4f);
    auto xml = xmlOf (saveState (*source));
    // Turns a current state into an older one by its schema number alone; the guide and the
    // settings stay in place.
    xml->setAttribute ("schema", 1);
    xml->removeAttribute ("selectedModification");
    const auto legacy = blockOf (*xml);

    EditorRig rig;
    auto& processor = *rig.processor;
    loadState (processor, legacy);
    // Loading leaves the document untouched and only marks the guide as pending. The tick moves
    // it, and until then both checks must hold.
    EXPECT_TRUE (processor.legacyGuidePending.load());
    EXPECT_TRUE (rig.midiGuide().messages.empty());

    processor.timerCallback();
    EXPECT_FALSE (processor.legacyGuidePending.load());
    const auto guide = rig.midiGuide();
    EXPECT_EQ (guide.messages.size(), 6u);
    // The guide is tied to the modification of the region the editor has selected, here the first
    // one.
    EXPECT_EQ (guide.scope, "modA");
    EXPECT_FALSE (rig.host.engine().getView (0)->canUndo) << "a migration is not an undo step";

    // The restored settings went to every modification of the track.
    for (const auto* region : { rig.first, rig.second })
        EXPECT_NEAR (rig.host.engine().getView (keyOf (region))->record.settings[RegionRow::pitchStrength], 40.0f, 1.0e-3f);

    // A document that has a guide keeps it; a current state hands no guide over.
    auto& again = rig.addEditor();
    // This instance brings six events to a document that already has six. The count must stay at 6
    // and not become 12, and the pending mark is cleared even though nothing was moved.
    loadState (again, legacy);
    again.timerCallback();
    EXPECT_EQ (rig.midiGuide().messages.size(), 6u);
    EXPECT_FALSE (again.legacyGuidePending.load());

    xml->setAttribute ("schema", 2);
    // Needs a new document, because the first one has a guide by now and would take no other in
    // any case.
    EditorRig fresh;
    loadState (*fresh.processor, blockOf (*xml));
    fresh.processor->timerCallback();
    EXPECT_TRUE (fresh.midiGuide().messages.empty());
}

TEST_F (StateTest, RestoringEndsTheInstancesRecording)
{
    EditorRig rig;
    auto& processor = *rig.processor;
    // Saved before recording starts, so the capture parameter in this state is off.
    const auto saved = saveState (processor);
    processor.setGuideRecording (true);
    ASSERT_TRUE (rig.host.engine().getView (0)->recording);

    loadState (processor, saved);
    // No tick comes in between: the restore itself has to end the recording in the engine.
    EXPECT_FALSE (rig.host.engine().getView (0)->recording);
    EXPECT_EQ (processor.parameters.getRawParameterValue ("capture.enabled")->load(), 0.0f);
}

//==============================================================================
TEST_F (StateTest, DamagedStatesNeverBreakTheInstanceAndWhenRefusedChangeNothing)
{
    Processor* source = nullptr;
    const auto host = hostWithCapturedNotes (120, source);

    // Moves all parameters to 0.3, so that an accepted state differs clearly from what the
    // receiving instance had.
    for (auto* parameter : source->getParameters())
        parameter->setValueNotifyingHost (0.3f);

    const auto real = saveState (*source);
    const auto realText = xmlOf (real)->toString();
    // The fixed seed makes each run produce the same damage, so a failure can be repeated.
    juce::Random random (2024);

    // With mustRefuse set, the instance must save exactly what it saved before. Otherwise both
    // outcomes are allowed, and only the checks on the instance's values apply.
    struct Mutation { juce::String kind; juce::MemoryBlock data; bool mustRefuse; };
    std::vector<Mutation> mutations;

    const auto withText = [] (const juce::String& text) { return blockOfText (text); };

    for (int i = 0; i < 60; ++i)
    {
        auto cut = real;
        // The new size is at least one byte short and may be 0. Losing nothing but the closing
        // zero leaves the text complete, so a refusal can't be demanded.
        cut.setSize ((size_t) random.nextInt ((int) real.getSize()));
        mutations.push_back ({ "truncated", cut, false });

        auto flipped = real;

        // Flips one to eight bits anywhere, in the header as well as in the text. The same bit may
        // be hit twice and return to its old value.
        for (int bits = 1 + random.nextInt (8); --bits >= 0;)
        {
            const auto at = (size_t) random.nextInt ((int) flipped.getSize());
            static_cast<uint8_t*> (flipped.getData())[at] ^= (uint8_t) (1 << random.nextInt (8));
        }

        mutations.push_back ({ "bit flips", flipped, false });

        // A value of an attribute replaced by something else.
        const juce::StringArray values { "nan", "inf", "-inf", "1e308", "-1e308", "99999999999999999999", "", "abc", "0x10", "1,5", " 2 ", "-0" };
        auto text = realText;
        // Searches onwards from a random place for the start of a value. When none follows, the
        // text is used unchanged.
        const auto quote = text.indexOf (random.nextInt (text.length()), "=\"");

        if (quote > 0)
        {
            // The value runs from quote + 2 to the next quotation mark, and only that part is
            // exchanged: channel="5" may become channel="inf". The XML stays well-formed, so the
            // damage gets past the parser and reaches the code that reads the values.
            const auto end = text.indexOf (quote + 2, "\"");
            text = text.substring (0, quote + 2) + values[random.nextInt (values.size())] + text.substring (end);
        }

        mutations.push_back ({ "value", withText (text), false });
    }

    const auto guideStart = realText.indexOf ("<EVENT");
    const auto firstEvent = realText.substring (guideStart, realText.indexOf (guideStart, "/>") + 2);
    const auto manyEvents = juce::String::repeatedString (firstEvent, 70000);

    // The copies go in front of the 120 real events, 70,120 in all, so the reader has to stop at
    // its limit of 65,536.
    mutations.push_back ({ "huge count", withText (realText.replace ("<MIDI_GUIDE>", "<MIDI_GUIDE>" + manyEvents)), false });
    // The 5,000 elements are never closed. The depth alone exceeds sixteen levels, so the text
    // must be refused.
    mutations.push_back ({ "deep nesting", withText (realText.replace ("<MIDI_GUIDE>", "<MIDI_GUIDE>" + juce::String::repeatedString ("<x>", 5000))), true });
    // Renames the opening and the closing tag alike: the text still parses, and only the name of
    // the root is wrong.
    mutations.push_back ({ "foreign root", withText (realText.replace ("ChronotonePrototype", "VelmoraState")), true });
    mutations.push_back ({ "no magic number", [&] { auto b = real; static_cast<uint8_t*> (b.getData())[0] ^= 0xff; return b; }(), true });
    // An empty block passes a null pointer and the size 0.
    mutations.push_back ({ "nothing", juce::MemoryBlock(), true });
    // Byte 7 is the highest byte of the little-endian length, so the state claims over two billion
    // bytes. Reading only what is there and refusing the state are both acceptable; reading past
    // the end is not.
    mutations.push_back ({ "a length beyond the data", [&] { auto b = real; static_cast<uint8_t*> (b.getData())[7] = 0x7f; return b; }(), false });

    // Schemas 1 and 2 can be read, so only 0 and 3 must be refused.
    for (const auto* schema : { "0", "1", "2", "3" })
        mutations.push_back ({ juce::String ("schema ") + schema, withText (realText.replace ("schema=\"2\"", juce::String ("schema=\"") + schema + "\"")),
                               juce::String (schema) == "0" || juce::String (schema) == "3" });

    int accepted = 0, refused = 0;

    for (const auto& mutation : mutations)
    {
        FakeHost fakeHost;
        auto& processor = fakeHost.addProcessor (0);
        processor.parameters.getParameter ("pitch.transition")->setValueNotifyingHost (0.9f);
        // A width that is neither the default nor the saved one, so a reset would show in the
        // comparison just as a restore does.
        processor.editorWidth = 1234;
        const auto before = saveState (processor);

        processor.setStateInformation (mutation.data.getData(), (int) mutation.data.getSize());
        const auto after = saveState (processor);

        // A state that was read but changed nothing counts as refused too, as only the saved
        // result is compared.
        if (after == before)
            ++refused;
        else
            ++accepted;

        if (mutation.mustRefuse)
            EXPECT_EQ (after, before) << mutation.kind;

        for (auto* parameter : processor.getParameters())
            ASSERT_TRUE (std::isfinite (parameter->getValue()) && parameter->getValue() >= 0.0f && parameter->getValue() <= 1.0f) << mutation.kind;

        ASSERT_LE (processor.getMidiGuide().size(), 65536u) << mutation.kind;

        // These are the bounds that the reader checks event by event. They must hold for whatever
        // a damaged state left in the guide.
        for (const auto& event : processor.getMidiGuide())
            ASSERT_TRUE (std::isfinite (event.seconds) && event.channel >= 1 && event.channel <= 16 && event.note >= 0 && event.note <= 127
                         && event.type >= 0 && event.type <= 2) << mutation.kind;

        EXPECT_TRUE (processor.editorWidth.load() == 1234 || (processor.editorWidth.load() >= 1000 && processor.editorWidth.load() <= 2400));

        // The instance still plays.
        juce::AudioBuffer<float> buffer (2, 256);
        buffer.clear();
        fakeHost.process (processor, buffer);
        ASSERT_TRUE (processor.getDiagnosticText().isNotEmpty());
    }

    std::cout << "damaged states: " << mutations.size() << " (truncations, bit flips, odd values, a huge count, deep nesting, foreign roots, "
              << "schemas 0 to 3): " << accepted << " restored, " << refused << " refused, none broke the instance" << std::endl;
    // If all states had gone the same way, the loop would have tested only one of the two paths.
    EXPECT_GT (accepted, 0);
    EXPECT_GT (refused, 0);
}
