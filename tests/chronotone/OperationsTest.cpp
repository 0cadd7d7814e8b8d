// The processor's operations for the editor: the Details text line by line, operations on the
// selected item's track, guide tracks, presets, bypass, selection, recording and clearing, and
// every operation inert without a document.

#include "FakeHost.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Chronotone;
using ChronotoneTest::FakeHost;
using Prototype::InstanceBinding;

namespace
{
// Keeps JUCE's message system alive for a whole test. As a fixture member it is built before the
// test body and destroyed after the hosts and processors that are local to it.
struct OperationsTest : ::testing::Test
{
    juce::ScopedJuceInitialiser_GUI juce;
};

// The engine knows a region by its address, so a key is valid only while the region exists.
uint64_t keyOf (const Prototype::PlaybackRegion* region) { return (uint64_t) reinterpret_cast<uintptr_t> (region); }

// Reads the value in the parameter's own units. The id must exist, as the pointer returned for it
// is used unchecked.
float plainValue (Processor& processor, const char* id) { return processor.parameters.getRawParameterValue (id)->load(); }

// Hosts speak in values from 0 to 1, so the plain value is converted first. The change goes
// through the notifying call and reaches listeners as one from a host would.
void setPlain (Processor& processor, const char* id, float value)
{
    auto* parameter = processor.parameters.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

/** A state holding a MIDI guide of the given events (seconds, pass, channel, note, velocity,
    type, quarter position or NaN for unknown). */
struct StoredEvent { double seconds; int pass, channel, note, velocity, type; double ppq; };

juce::MemoryBlock stateWithGuide (const std::vector<StoredEvent>& events)
{
    juce::XmlElement root ("ChronotonePrototype");
    root.setAttribute ("schema", 2);
    auto* guide = root.createNewChildElement ("MIDI_GUIDE");

    for (const auto& e : events)
    {
        auto* event = guide->createNewChildElement ("EVENT");
        event->setAttribute ("seconds", e.seconds);
        // An unknown quarter position is written as 0 with ppqKnown 0, so NaN does not enter the
        // XML and a real position of 0 stays distinct.
        event->setAttribute ("ppq", std::isnan (e.ppq) ? 0.0 : e.ppq);
        event->setAttribute ("ppqKnown", std::isnan (e.ppq) ? 0 : 1);
        event->setAttribute ("pass", e.pass);
        event->setAttribute ("channel", e.channel);
        event->setAttribute ("note", e.note);
        event->setAttribute ("velocity", e.velocity);
        event->setAttribute ("type", e.type);
    }

    juce::MemoryBlock block;
    // Wraps the XML in JUCE's binary form, the same form getXmlFromBinary reads further down.
    juce::AudioProcessor::copyXmlToBinary (root, block);
    return block;
}

/** Two tracks: "Vocals" with three regions of one modification "shared" and one of "solo", and
    "Guide" with one region of "guide"; an editor-renderer instance on the vocals, the second
    region selected. */
struct TrackRig
{
    TrackRig()
    {
        // The whole model is built inside one edit, so the source, tracks and regions exist
        // together when the edit ends and the processor is added.
        host.edit ([&]
        {
            auto& source = host.addSilentSource ("s", 48000.0, 48000 * 10, 1, false);
            auto& vocals = host.addTrack ("Vocals");
            auto& shared = host.addModification (source, "shared");
            regions[0] = &host.addRegion (shared, &vocals, 0.0, 1.0);
            regions[1] = &host.addRegion (shared, &vocals, 1.0, 1.0);
            regions[2] = &host.addRegion (shared, &vocals, 2.0, 1.0);
            regions[3] = &host.addRegion (host.addModification (source, "solo"), &vocals, 3.0, 1.0);
            guideRegion = &host.addRegion (host.addModification (source, "guide"), &host.addTrack ("Guide"), 0.0, 4.0);
        });

        processor = &host.addProcessor (InstanceBinding::editorRendererRole);
        // The renderer is given the vocals' sequence alone. Operations on the selected track can
        // then be told from ones that wrongly spill over to "Guide".
        processor->getBinding().getEditorRenderer()->addRegionSequence (*regions[0]->getRegionSequence());
        // The timer's work is run by hand, before the selection, so the tests do not wait for a
        // message loop.
        processor->timerCallback();
        processor->selectItem ((int64_t) keyOf (regions[1]));
    }

    // Returns a copy made while the engine's mutex is held, so a test can examine it without the
    // lock. An unknown id throws from at() and does not create an empty modification.
    ModificationRecord record (const char* id)
    {
        const std::lock_guard lock (host.body().engineMutex);
        return host.body().modifications.at (id).record;
    }

    // Declared first and so destroyed last. The pointers below refer to objects obtained from it
    // and are not deleted here.
    FakeHost host;
    std::array<Prototype::PlaybackRegion*, 4> regions {};
    Prototype::PlaybackRegion* guideRegion = nullptr;
    Processor* processor = nullptr;
};

/** Counts a host's gestures and parameter notices. */
struct HostListener final : juce::AudioProcessorListener
{
    // Indexing the map creates an entry on the first notice, so an empty map proves that no
    // parameter was reported at all.
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override { ++changes[index]; }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override { ++begins[index]; }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override { ++ends[index]; }
    std::map<int, int> changes, begins, ends;
};
} // namespace

TEST_F (OperationsTest, TheDetailsTextTellsTheBindingTheCaptureAndTheLastTwentyGuideEvents)
{
    TrackRig rig;
    auto& processor = *rig.processor;

    std::vector<StoredEvent> events;

    // The formulas mix all the kinds of event: each third is a note-off with velocity 0, each even
    // one has no quarter position, and the last is an all-notes-off. The extra 1e-7 s vanishes
    // when times are printed with six decimals.
    for (int i = 1; i <= 25; ++i)
        events.push_back ({ i * 0.5 + 1.0e-7, i / 10, 1 + i % 16, 40 + i, i % 3 == 0 ? 0 : 90, i % 3 == 0 ? 0 : i == 25 ? 2 : 1,
                            i % 2 == 0 ? std::numeric_limits<double>::quiet_NaN() : i * 1.25 });

    const auto state = stateWithGuide (events);
    processor.setStateInformation (state.getData(), (int) state.getSize());
    processor.timerCallback();
    // The state built above names no selected modification, so the region is selected again after
    // loading.
    processor.selectItem ((int64_t) keyOf (rig.regions[1]));

    {
        const std::lock_guard lock (rig.host.body().engineMutex);
        // The document's guide gets 3 events against the instance's 25, so a text that mixed up
        // the two guides would show the wrong count.
        rig.host.body().midiGuide.messages.resize (3);
        rig.host.body().midiGuide.coverage = { { 0.0, 1.0, 0 }, { 2.0, 3.0, 0 } };
    }

    // A block at 12.345678 s, quarter 24.6913 at 120 bpm, after a jump: pass 1.
    auto& info = rig.host.playHeadOf (processor).info;
    juce::AudioBuffer<float> buffer (2, 64);
    buffer.clear();
    // A first block at the play head's initial position, so that the next one counts as a jump.
    rig.host.process (processor, buffer);
    // Without a sample position the block's time has to come from the seconds set next, which
    // differ from the old position.
    info.setTimeInSamples ({});
    info.setTimeInSeconds (12.345678);
    info.setPpqPosition (24.691356);
    info.setBpm (120.0);
    rig.host.process (processor, buffer);

    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 1), 1);
    // The third block stays at the same position and adds one note-on. Recording is off, so it is
    // counted as received while the recorded count remains 25.
    rig.host.process (processor, buffer, midi);

    // Held until the text is composed, so its diagnostic text stays valid. The pointer can be
    // null, in which case that part is expected to be empty.
    const auto renderState = rig.host.document().renderStateSlot.acquire();
    const auto& counters = rig.host.document().counters;
    juce::String expected;
    expected << "Chronotone: original-source analysis and one-pass prepared pitch/time rendering\n"
             << "ARA binding observed\n"
             << "Instance roles: Playback no / Editor renderer yes / Editor view no\n"
             << "Shared cached blocks 0 / fallback blocks 0 / idle blocks " << counters.idleBlocks.load() << "\n"
             << "Assigned playback regions 0 | ARA archives stored/restored 0 / 0\n"
             << (renderState ? renderState->diagnosticText : juce::String())
             << "\nMIDI received 1 / recorded 25 / queue or capacity drops 0\n"
             << "Host seconds 12.345678 / PPQ 24.691356 / BPM 120.000 / seek-loop pass 1\n";

    // The last twenty of 25 events are numbers 6 to 25, and event i sits at index i - 1.
    for (int i = 6; i <= 25; ++i)
    {
        const auto& e = events[(size_t) i - 1];
        expected << juce::String (e.seconds, 6) << " s | pass " << e.pass << " ch " << e.channel << " note " << e.note << " "
                 << (e.type == 1 ? "ON" : e.type == 0 ? "OFF" : "ALL OFF") << " vel " << e.velocity << " | PPQ "
                 << (std::isnan (e.ppq) ? juce::String ("unavailable") : juce::String (e.ppq, 6)) << "\n";
    }

    // The status line is taken from the view and not written out, so the comparison checks its
    // place in the text and not its wording.
    const auto view = processor.getView();
    ASSERT_NE (view, nullptr);
    expected << "\n" << view->status << "\nCaptured document guide 3 events / 2 coverage intervals\n";

    const auto text = processor.getDiagnosticText();
    EXPECT_EQ (text, expected);
    // These two lines are spelled out by hand because the loop above could share a formatting
    // mistake with the code. For i = 6 the time is 3 s, the channel 1 + 6 and the note 40 + 6.
    EXPECT_TRUE (text.contains ("3.000000 s | pass 0 ch 7 note 46 OFF vel 0 | PPQ unavailable\n"));
    EXPECT_TRUE (text.contains ("12.500000 s | pass 2 ch 10 note 65 ALL OFF vel 90 | PPQ 31.250000\n"));
    EXPECT_FALSE (text.contains (" note 45 ")) << "the fifth event is not listed";
}

TEST_F (OperationsTest, WithoutADocumentEveryOperationIsInertButClearingEmptiesTheInstancesGuide)
{
    FakeHost host;
    // With no role given, the instance is not attached to a document and there is neither a view
    // nor a Control to act on.
    auto& processor = host.addProcessor (0);
    const auto state = stateWithGuide ({ { 1.0, 0, 1, 60, 90, 1, 0.0 }, { 1.5, 0, 1, 60, 0, 0, 0.0 } });
    processor.setStateInformation (state.getData(), (int) state.getSize());
    // The guide must hold something beforehand, or emptying it at the end would prove nothing.
    ASSERT_EQ (processor.getMidiGuide().size(), 2u);

    HostListener listener;
    processor.addListener (&listener);

    EXPECT_EQ (processor.getView(), nullptr);
    // Operations with a result report failure; the ones without a result further down must simply
    // change nothing.
    EXPECT_FALSE (processor.setNoteOffset (1, 100.0, true));
    EXPECT_FALSE (processor.splitNote (1, 0.5));
    EXPECT_FALSE (processor.mergeNotes ({ 1, 2 }));
    EXPECT_FALSE (processor.resetNoteEdits ({ 1 }));
    EXPECT_FALSE (processor.addAnchor (0.1, 0.2));
    EXPECT_FALSE (processor.moveAnchor (1, 0.3, true));
    EXPECT_FALSE (processor.deleteAnchor (1));
    EXPECT_FALSE (processor.setAnchorLocked (1, true));
    processor.selectItem (77);
    processor.setGuideTrack (5);
    processor.analyseTrack (true);
    processor.beginEdit ("Drag");
    processor.endEdit();
    processor.previewTrackAlignment();
    processor.setProposalRejected (0, true);
    processor.applyTrackAlignment();
    processor.resetForSource();
    processor.undo();
    processor.redo();
    processor.setCompareOriginal (true);
    processor.setGuideRecording (true);
    processor.applyPitchPreset (2);
    processor.applyAlignmentPreset (3);
    processor.setBypass (true);

    EXPECT_EQ (processor.selectedItem.load(), 0);
    // Recording and bypass were both asked for above, yet their parameters keep their values, so
    // the host does not show a state that nothing carries out.
    EXPECT_EQ (plainValue (processor, "capture.enabled"), 0.0f);
    EXPECT_EQ (plainValue (processor, "bypass"), 0.0f);
    EXPECT_TRUE (listener.changes.empty()) << "nothing reached the host";
    EXPECT_TRUE (listener.begins.empty());

    EXPECT_FALSE (processor.isBypassed());
    // Done after the listener checks, because setting the parameter directly does notify the host.
    processor.getBypassParameter()->setValueNotifyingHost (1.0f);
    EXPECT_TRUE (processor.isBypassed()) << "the parameter, as no Control answers";

    processor.clearGuide();
    EXPECT_TRUE (processor.getMidiGuide().empty());
    // The count in the text follows the guide, so it falls from 2 to 0.
    EXPECT_TRUE (processor.getDiagnosticText().contains (" / recorded 0 / "));
    // The listener is destroyed before the host, so it has to be taken off first.
    processor.removeListener (&listener);
}

TEST_F (OperationsTest, PresetsAndCompareReachEveryModificationOfTheSelectedTrackAndOnlyThat)
{
    TrackRig rig;
    auto& processor = *rig.processor;

    processor.applyPitchPreset (2);   // "Tight Melody"
    // The expected settings are made by the same function from defaults, so this test is about
    // which records receive the preset and not about its numbers.
    const auto tight = RegionSettings::withPitchPreset (RegionSettings(), 2);
    EXPECT_TRUE (rig.record ("shared").settings.approximatelyEquals (tight));
    EXPECT_TRUE (rig.record ("solo").settings.approximatelyEquals (tight));
    EXPECT_TRUE (rig.record ("guide").settings.approximatelyEquals (RegionSettings()));
    // The tolerance allows for the trip through the parameter's 0 to 1 range in single precision.
    EXPECT_NEAR (plainValue (processor, "pitch.strength"), tight[RegionRow::pitchStrength], 1.0e-4f) << "the parameters follow";

    processor.applyAlignmentPreset (3);   // "Grid Assist": the pitch rows stay
    // Builds on the pitch preset already applied. Starting from defaults would expect the pitch
    // rows to be reset.
    const auto both = RegionSettings::withAlignmentPreset (tight, 3);
    EXPECT_TRUE (rig.record ("shared").settings.approximatelyEquals (both));
    EXPECT_NEAR (plainValue (processor, "align.strength"), both[RegionRow::alignStrength], 1.0e-4f);

    processor.setCompareOriginal (true);
    auto& engine = rig.host.engine();
    // Region 1 is the selected one. The checks use another region of the same modification and the
    // region of the other modification.
    EXPECT_TRUE (engine.getControl (keyOf (rig.regions[0]))->compareOriginal.load());
    EXPECT_TRUE (engine.getControl (keyOf (rig.regions[3]))->compareOriginal.load());
    EXPECT_FALSE (engine.getControl (keyOf (rig.guideRegion))->compareOriginal.load());

    // Presets are settings, not undo steps; undo of an edit brings the parameters back too.
    EXPECT_FALSE (engine.getView (0)->canUndo);
}

TEST_F (OperationsTest, AGuideTrackMakesAnotherTracksOutputTheReferenceAndNoneLeavesTheReference)
{
    TrackRig rig;
    auto& processor = *rig.processor;

    // The track is named by the key of one of its regions, but the records store the id of that
    // region's modification.
    processor.setGuideTrack ((int64_t) keyOf (rig.guideRegion));
    EXPECT_EQ (rig.record ("shared").guide, "guide");
    EXPECT_EQ (rig.record ("solo").guide, "guide");
    EXPECT_EQ (rig.record ("shared").settings[RegionRow::alignReference], 0.0f);
    EXPECT_EQ (rig.record ("solo").settings[RegionRow::alignReference], 0.0f);
    EXPECT_EQ (plainValue (processor, "align.reference"), 0.0f) << "\"Other track ARA\"";

    setPlain (processor, "align.reference", 2.0f);
    // Lets the new reference reach the records before the guide is removed, as the last check
    // reads it from the record.
    processor.timerCallback();
    processor.setGuideTrack (0);
    EXPECT_EQ (rig.record ("shared").guide, "");
    EXPECT_EQ (rig.record ("solo").guide, "");
    // Removing the guide must not put the reference back to 0, the value that choosing one had
    // set.
    EXPECT_EQ (rig.record ("shared").settings[RegionRow::alignReference], 2.0f) << "unchanged";

    // One undo step per modification ("Select audio Guide"); undo brings the parameters along.
    processor.undo();
    processor.undo();
    // Removing the guide touched two modifications and so made two steps. Checking after both
    // undos keeps the test free of the order in which they were stored.
    EXPECT_EQ (rig.record ("shared").guide, "guide");
}

TEST_F (OperationsTest, EditsOfTheSelectedItemAreUndoableAndAGestureIsOneStep)
{
    TrackRig rig;
    auto& processor = *rig.processor;
    {
        // The note is planted straight in the record under the engine's mutex, so it leaves no
        // undo step that would upset the counts below.
        const std::lock_guard lock (rig.host.body().engineMutex);
        NoteRecord n;
        n.id = 42;
        n.start = 1.1;
        n.end = 1.5;
        n.centre = 60.0;
        rig.host.body().modifications.at ("shared").record.notes = { n };
    }

    // Both offsets fall between beginEdit and endEdit, so they share one undo step that carries
    // this label.
    processor.beginEdit ("Move selected notes");
    EXPECT_TRUE (processor.setNoteOffset (42, 30.0, false));
    EXPECT_TRUE (processor.setNoteOffset (42, 60.0, false));
    processor.endEdit();
    EXPECT_EQ (rig.record ("shared").notes[0].offset, 60.0);

    {
        const std::lock_guard lock (rig.host.body().engineMutex);
        ASSERT_EQ (rig.host.body().undoStack.size(), 1u);
        EXPECT_EQ (rig.host.body().undoStack.back().label, "Move selected notes");
    }

    // The split point lies inside the note's 1.1 to 1.5 s, so it succeeds and adds a second step.
    EXPECT_TRUE (processor.splitNote (42, 1.3));
    EXPECT_FALSE (processor.setNoteOffset (42, 4000.0, true)) << "refused by the engine";
    // Takes back the split and not the refused offset: an operation that returns false leaves no
    // step behind.
    processor.undo();
    EXPECT_EQ (rig.record ("shared").notes.size(), 1u);
    processor.undo();
    // Undoing the gesture goes back to 0 in one go, without stopping at the intermediate 30.
    EXPECT_EQ (rig.record ("shared").notes[0].offset, 0.0);
    processor.redo();
    EXPECT_EQ (rig.record ("shared").notes[0].offset, 60.0);
}

TEST_F (OperationsTest, SetBypassIsOneGestureThatReachesTheRegionsAndIsBypassedReadsThem)
{
    TrackRig rig;
    auto& processor = *rig.processor;
    HostListener listener;
    processor.addListener (&listener);

    processor.setBypass (true);
    // Index 3 is the place of the bypass parameter in the processor's list, so adding a parameter
    // before it would shift these checks.
    EXPECT_EQ (listener.begins[3], 1);
    EXPECT_EQ (listener.ends[3], 1);
    EXPECT_EQ (listener.changes[3], 1);
    EXPECT_EQ (plainValue (processor, "bypass"), 1.0f);
    // Region 3 belongs to another modification than the selected one, which shows that bypass
    // covers the instance's regions and not just the selection.
    EXPECT_TRUE (rig.host.engine().getControl (keyOf (rig.regions[3]))->effectiveBypass());
    EXPECT_TRUE (processor.isBypassed());

    // A region switched back by the engine answers for the instance.
    rig.host.engine().setBypass (keyOf (rig.regions[0]), false);
    // One region switched off is enough for the answer to change, although setBypass was last
    // called with true.
    EXPECT_FALSE (processor.isBypassed());
    processor.removeListener (&listener);
}

TEST_F (OperationsTest, SelectingAnotherItemWhileRecordingStopsTheCapture)
{
    TrackRig rig;
    auto& processor = *rig.processor;
    processor.setGuideRecording (true);
    // Stops the test here if recording did not start, since the checks below would then pass
    // without any capture to stop.
    ASSERT_TRUE (rig.host.engine().getView (0)->recording);

    processor.selectItem ((int64_t) keyOf (rig.regions[3]));
    // The parameter goes back as well as the engine, so the host does not go on showing an active
    // capture.
    EXPECT_EQ (plainValue (processor, "capture.enabled"), 0.0f);
    EXPECT_FALSE (rig.host.engine().getView (0)->recording);
    // Stopping the capture does not swallow the selection: the new item is taken in the same call.
    EXPECT_EQ ((uint64_t) processor.selectedItem.load(), keyOf (rig.regions[3]));
    EXPECT_EQ (processor.getView()->selectedItem.modificationID, "solo");

    // The saved state names the new selection's modification.
    juce::MemoryBlock state;
    processor.getStateInformation (state);
    // The id is stored and not the key, because a key is an address and means nothing in a later
    // session.
    EXPECT_EQ (juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize())->getStringAttribute ("selectedModification"), "solo");
}

TEST_F (OperationsTest, RecordingChoosesMidiOrTheSidechainByTheAlignmentReference)
{
    TrackRig rig;
    auto& processor = *rig.processor;
    // The reference is set before recording starts, as it decides the source: 3 takes the
    // sidechain and 1 takes MIDI.
    setPlain (processor, "align.reference", 3.0f);
    processor.setGuideRecording (true);
    EXPECT_TRUE (rig.host.engine().getView (0)->recordingSidechain);
    // Stopped before the reference changes, so the second recording makes its choice anew.
    processor.setGuideRecording (false);

    setPlain (processor, "align.reference", 1.0f);
    processor.setGuideRecording (true);
    EXPECT_FALSE (rig.host.engine().getView (0)->recordingSidechain);
    processor.setGuideRecording (false);
    EXPECT_FALSE (rig.host.engine().getView (0)->recording);
}

TEST_F (OperationsTest, ClearingStopsTheRecordingClearsTheTrackAndTheInstancesGuide)
{
    TrackRig rig;
    auto& processor = *rig.processor;
    setPlain (processor, "align.reference", 1.0f);
    processor.setGuideRecording (true);

    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 90), 10);
    // 72000 samples are 1.5 s at 48 kHz, which puts the note inside the track's 0 to 4 s and so
    // within reach of clearing.
    rig.host.playHeadOf (processor).info.setTimeInSamples (48000 + 24000);
    juce::AudioBuffer<float> buffer (2, 512);
    buffer.clear();
    rig.host.process (processor, buffer, midi);
    // Drained by hand so that the note captured during the block is in the guides before they are
    // examined.
    processor.drainCaptureFifo();

    {
        const std::lock_guard lock (rig.host.body().engineMutex);
        rig.host.body().midiGuide.messages.push_back ({ 6.0, 0.0, 0.0, 0.0, 0, 1, 61, 90, 1, false });   // after the track
    }

    // The message at 6 s went into the document's guide alone, so the instance's guide holds just
    // the captured note.
    ASSERT_EQ (processor.getMidiGuide().size(), 1u);
    processor.clearGuide();
    EXPECT_EQ (plainValue (processor, "capture.enabled"), 0.0f);
    EXPECT_TRUE (processor.getMidiGuide().empty());

    const auto view = processor.getView();
    EXPECT_FALSE (view->recording);
    // The two guides are cleared differently: the instance's is emptied, while the document's
    // loses the captured note at 1.5 s and keeps the one at 6 s.
    ASSERT_EQ (view->midiGuide.messages.size(), 1u) << "only the track's 0..4 s are cleared";
    EXPECT_EQ (view->midiGuide.messages[0].note, 61);

    {
        const std::lock_guard lock (rig.host.body().engineMutex);
        EXPECT_EQ (rig.host.body().undoStack.back().label, "Clear MIDI Guide scope");
    }

    processor.undo();
    // Undo restores the document's guide to both notes.
    EXPECT_EQ (processor.getView()->midiGuide.messages.size(), 2u);
}
