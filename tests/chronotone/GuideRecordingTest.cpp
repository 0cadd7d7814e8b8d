// Guide recording in the document engine: recordings and clearings as undo steps, passes, the
// recorded track's range, limits, the migration of an older state's guide, and the whole road
// from a bound instance's audio thread into the document's MIDI and sidechain guides.

#include "FakeHost.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <numeric>

using namespace Chronotone;
using ChronotoneTest::FakeHost;
using Prototype::InstanceBinding;

namespace
{
// Each test gets a fresh fixture, so JUCE is started before the test body and shut down after it.
// The rigs are locals of the test bodies, so their documents and processors are gone before JUCE
// is.
struct GuideRecordingTest : ::testing::Test
{
    juce::ScopedJuceInitialiser_GUI juce;
};

// The engine is asked about a region by its address taken as a number. A number that is no
// region's address, such as 0, 999 or 12345, therefore stands for an unknown region in the tests.
uint64_t keyOf (const Prototype::PlaybackRegion* region) { return (uint64_t) reinterpret_cast<uintptr_t> (region); }

// Builds a captured event as an instance would hand it over. Velocity is 100 for a note-on and 0
// for anything else; endSeconds matters to coverage, which is an interval and not a point.
CaptureEvent event (int32_t type, double seconds, int32_t pass = 0, int32_t note = 60, double endSeconds = 0.0)
{
    CaptureEvent e;
    e.type = type;
    e.seconds = seconds;
    e.pass = pass;
    e.note = note;
    e.velocity = type == CaptureEvent::noteOn ? 100 : 0;
    e.endSeconds = endSeconds;
    return e;
}

// An interval the capture ran through, carried as an event: the start goes into seconds and the
// end into endSeconds.
CaptureEvent coverage (double start, double end, int32_t pass = 0) { return event (CaptureEvent::coverage, start, pass, 0, end); }

// The stored counterpart of event, for guides that are put in place directly. Type 1 is a note-on
// here, and a message without a later note-off leaves its note held.
GuideMessage message (double seconds, int32_t pass = 0, int32_t type = 1, int32_t note = 60)
{
    GuideMessage m;
    m.seconds = seconds;
    m.pass = pass;
    m.type = type;
    m.note = note;
    m.velocity = type == 1 ? 100 : 0;
    return m;
}

/** Two tracks of silent regions: "Lead" with regions at 1..3 s and 4..5 s (two modifications),
    and "Other" with one region at 0..10 s. */
struct GuideRig
{
    // Objects may be added only inside an edit cycle, hence the single edit around all of them.
    // The document owns the regions; the rig keeps plain pointers that hold as long as the host
    // does.
    GuideRig()
    {
        host.edit ([&]
        {
            // 48000 * 12 samples are 12 s, so the longest region, 10 s from the source's start,
            // stays inside the source.
            auto& source = host.addSilentSource ("silence", 48000.0, 48000 * 12, 1);
            auto& lead = host.addTrack ("Lead");
            // The two Lead regions leave a gap at 3..4 s. The track's range runs from the first
            // start to the last end, 1..5 s, so the gap belongs to it.
            leadFirst = &host.addRegion (host.addModification (source, "lead1"), &lead, 1.0, 2.0);
            leadSecond = &host.addRegion (host.addModification (source, "lead2"), &lead, 4.0, 1.0);
            other = &host.addRegion (host.addModification (source, "other"), &host.addTrack ("Other"), 0.0, 10.0);
        });
    }

    DocumentEngine::Impl& body() { return host.body(); }

    GuideRecord midiGuide() { return host.midiGuide(); }
    GuideRecord sidechainGuide() { return host.sidechainGuide(); }

    // Puts a guide straight into the engine without an undo step, so the step counts in the tests
    // come from recording and clearing alone. The lock covers both lists and normalise, so nothing
    // that takes the lock sees the record half replaced.
    void setMidiGuide (std::vector<GuideMessage> messages, std::vector<CoverageInterval> intervals)
    {
        const std::lock_guard lock (body().engineMutex);
        body().midiGuide.messages = std::move (messages);
        body().midiGuide.coverage = std::move (intervals);
        body().midiGuide.normalise();
    }

    // Gives the label of the newest undo step, or an empty string when there is none, since back()
    // on an empty stack is undefined.
    juce::String lastUndoLabel()
    {
        const std::lock_guard lock (body().engineMutex);
        return body().undoStack.empty() ? juce::String() : body().undoStack.back().label;
    }

    size_t undoSteps()
    {
        const std::lock_guard lock (body().engineMutex);
        return body().undoStack.size();
    }

    FakeHost host;
    Prototype::PlaybackRegion* leadFirst = nullptr;
    Prototype::PlaybackRegion* leadSecond = nullptr;
    Prototype::PlaybackRegion* other = nullptr;
    // Only the addresses are used, as the processor that records. Two members have different
    // addresses although both hold 0.
    const int recorder = 0, otherRecorder = 0;   // identities
};

// Wraps bare messages in a record so that timesOf can compare them with a guide from the engine.
GuideRecord guideOf (std::vector<GuideMessage> messages)
{
    GuideRecord guide;
    guide.messages = std::move (messages);
    return guide;
}

// Keeps the stored order and does not sort, so comparing the result checks the order of the
// messages as well as their times.
std::vector<double> timesOf (const GuideRecord& guide)
{
    std::vector<double> times;

    for (const auto& m : guide.messages)
        times.push_back (m.seconds);

    return times;
}
} // namespace

// Follows one guide through two recordings of the same track, then back and forward through the
// undo steps. The copies before and after are what undo and redo are measured against.
TEST_F (GuideRecordingTest, ARecordingErasesItsTrackRangeNumbersItsPassesAfterTheGuidesAndIsOneUndoStep)
{
    GuideRig rig;
    auto& engine = rig.host.engine();
    rig.setMidiGuide ({ message (0.5), message (2.0), message (5.5) }, { { 0.0, 6.0, 0 } });
    const auto before = rig.midiGuide();

    // Starting already erases the track's range, before any event arrives, so the copy to compare
    // with has to be taken above.
    engine.beginGuideRecording (keyOf (rig.leadFirst), &rig.recorder, false);
    const auto view = engine.getView (keyOf (rig.leadFirst));
    EXPECT_TRUE (view->recording);
    EXPECT_FALSE (view->recordingSidechain);
    EXPECT_EQ (view->recordingProcessor, &rig.recorder);

    // The track spans 1..5 s: what lay there is gone, what lay outside stays, and the note
    // held from 2 s across the range's end starts again there.
    auto guide = rig.midiGuide();
    EXPECT_EQ (timesOf (guide), (std::vector<double> { 0.5, 5.0, 5.5 }));
    // Coverage 0..6 s without 1..5 s leaves two pieces, 0..1 s and 5..6 s.
    ASSERT_EQ (guide.coverage.size(), 2u);
    EXPECT_EQ (guide.coverage[0].end, 1.0);
    EXPECT_EQ (guide.coverage[1].start, 5.0);
    EXPECT_EQ (guide.scope, "lead1");
    EXPECT_GT (guide.revision, before.revision);

    // Events inside the range (its end included) are kept with passes after the guide's.
    engine.recordGuideEvents ({ coverage (0.9, 2.0), event (CaptureEvent::noteOn, 0.99), event (CaptureEvent::noteOn, 1.5),
                                event (CaptureEvent::noteOff, 1.6), event (CaptureEvent::noteOn, 5.0), event (CaptureEvent::noteOn, 5.000001) },
                              &rig.recorder);
    guide = rig.midiGuide();
    // The new events come last although 1.5 s lies before 5.5 s, because pass goes before time.
    // The 5.0 in the middle is the restarted note of pass 0, the last one is the recorded event.
    EXPECT_EQ (timesOf (guide), (std::vector<double> { 0.5, 5.0, 5.5, 1.5, 1.6, 5.0 })) << "sorted by pass, then time";
    // The events arrive as pass 0, but the guide already uses pass 0, so they are stored as pass
    // 1.
    EXPECT_EQ (guide.messages[3].pass, 1);
    ASSERT_EQ (guide.coverage.size(), 3u);
    EXPECT_EQ (guide.coverage[2].start, 1.0) << "clipped to the range";
    EXPECT_EQ (guide.coverage[2].pass, 1);

    engine.endGuideRecording (&rig.recorder);
    EXPECT_FALSE (engine.getView (keyOf (rig.leadFirst))->recording);
    EXPECT_EQ (rig.lastUndoLabel(), "Record MIDI Guide");
    EXPECT_EQ (rig.undoSteps(), 1u);
    const auto after = rig.midiGuide();

    // A second recording's passes come after the first's.
    engine.beginGuideRecording (keyOf (rig.leadSecond), &rig.recorder, false);
    engine.recordGuideEvents ({ coverage (4.0, 4.5), event (CaptureEvent::noteOn, 4.2) }, &rig.recorder);
    // A null processor ends the recording whoever made it, whereas a processor's address has to
    // match the one that records.
    engine.endGuideRecording (nullptr);
    EXPECT_EQ (rig.midiGuide().messages.back().pass, 2);
    EXPECT_EQ (rig.undoSteps(), 2u);

    // The first undo takes back the second recording and the second undo the first. One redo then
    // leads to the state between them.
    engine.undo();
    EXPECT_EQ (timesOf (rig.midiGuide()), timesOf (after));
    engine.undo();
    EXPECT_EQ (timesOf (rig.midiGuide()), timesOf (before)) << "undo gives the guide as it was before the recording";
    EXPECT_EQ (rig.midiGuide().coverage.size(), 1u);
    engine.redo();
    EXPECT_EQ (timesOf (rig.midiGuide()), timesOf (after));
}

TEST_F (GuideRecordingTest, TheSidechainGuideRecordsUnderItsOwnLabelAndLeavesTheMidiGuide)
{
    GuideRig rig;
    auto& engine = rig.host.engine();
    // The note at 2 s lies inside the Other track's range of 0..10 s, so it would be erased if a
    // sidechain recording touched the MIDI guide.
    rig.setMidiGuide ({ message (2.0) }, { { 1.0, 3.0, 0 } });

    engine.beginGuideRecording (keyOf (rig.other), &rig.recorder, true);
    EXPECT_TRUE (engine.getView (keyOf (rig.other))->recordingSidechain);
    engine.recordGuideEvents ({ coverage (0.0, 1.0), event (CaptureEvent::noteOn, 0.25), event (CaptureEvent::noteOff, 0.26) }, &rig.recorder);
    engine.endGuideRecording (&rig.recorder);

    EXPECT_EQ (timesOf (rig.sidechainGuide()), (std::vector<double> { 0.25, 0.26 }));
    EXPECT_EQ (rig.sidechainGuide().scope, "other");
    EXPECT_EQ (timesOf (rig.midiGuide()), (std::vector<double> { 2.0 })) << "the other track's MIDI guide is untouched";
    EXPECT_EQ (rig.lastUndoLabel(), "Record sidechain Guide");

    // The sidechain guide was empty before the recording, so undo has to leave it empty again.
    engine.undo();
    EXPECT_TRUE (rig.sidechainGuide().messages.empty());
}

// Checks who may feed and end a recording: the processor that began it, or a caller that passes
// null. Events and endings from another processor are ignored.
TEST_F (GuideRecordingTest, OnlyTheRecordingProcessorFeedsAndEndsItsRecording)
{
    GuideRig rig;
    auto& engine = rig.host.engine();

    engine.recordGuideEvents ({ event (CaptureEvent::noteOn, 1.5) }, &rig.recorder);
    EXPECT_TRUE (rig.midiGuide().messages.empty()) << "nothing records";

    engine.beginGuideRecording (keyOf (rig.leadFirst), &rig.recorder, false);
    // Both calls come from a processor that did not begin the recording, so neither the note nor
    // the ending may have an effect.
    engine.recordGuideEvents ({ event (CaptureEvent::noteOn, 1.5) }, &rig.otherRecorder);
    engine.endGuideRecording (&rig.otherRecorder);
    EXPECT_TRUE (rig.midiGuide().messages.empty());
    // Key 0 is no region, yet the view shows the recording: that state belongs to the document and
    // not to the region asked for.
    EXPECT_TRUE (engine.getView (0)->recording);

    // Null is accepted as the sender here. Of the two events only the note-on is stored;
    // captureStart controls recording and is not part of the guide.
    engine.recordGuideEvents ({ event (CaptureEvent::noteOn, 1.5), event (CaptureEvent::captureStart, 1.5) }, nullptr);
    EXPECT_EQ (rig.midiGuide().messages.size(), 1u) << "a marker is no message";

    // A recording of an unknown region does not start; the running one ends first.
    engine.beginGuideRecording (12345, &rig.otherRecorder, false);
    EXPECT_FALSE (engine.getView (0)->recording);
    EXPECT_EQ (rig.undoSteps(), 1u);
}

TEST_F (GuideRecordingTest, CoverageOfOnePassJoinsAcrossGapsOfAtMostATenthOfAMillisecond)
{
    GuideRig rig;
    auto& engine = rig.host.engine();
    engine.beginGuideRecording (keyOf (rig.other), &rig.recorder, false);
    // The gaps are 0.09 ms, which joins 1.0..1.5 with 1.50009..2.0, and 0.2 ms, which does not
    // join. The last interval touches 2.5 s without a gap but stays apart because it is another
    // pass.
    engine.recordGuideEvents ({ coverage (1.0, 1.5), coverage (1.50009, 2.0), coverage (2.0002, 2.5), coverage (2.5, 3.0, 1) }, &rig.recorder);

    const auto guide = rig.midiGuide();
    ASSERT_EQ (guide.coverage.size(), 3u);
    EXPECT_EQ (guide.coverage[0].start, 1.0);
    EXPECT_EQ (guide.coverage[0].end, 2.0);
    EXPECT_EQ (guide.coverage[1].start, 2.0002);
    // The guide was empty, so there is no earlier pass to number after and the events keep passes
    // 0 and 1.
    EXPECT_EQ (guide.coverage[2].pass, 1);
}

TEST_F (GuideRecordingTest, AGuideAtItsLimitsTakesNoMoreAndSaysSo)
{
    // The text names the case when an expectation fails. Each case fills one list and leaves the
    // other empty, so the two limits are tested apart.
    struct Case { const char* what; size_t messages; size_t intervals; };
    const Case cases[] { { "262,144 messages", GuideRecord::maxMessages, 0 }, { "65,536 coverage intervals", 0, GuideRecord::maxCoverage } };

    for (const auto& c : cases)
    {
        GuideRig rig;
        std::vector<GuideMessage> messages;
        std::vector<CoverageInterval> intervals;

        for (size_t i = 0; i < c.messages; ++i)
            messages.push_back (message (6.0 + (double) i * 1.0e-5));

        for (size_t i = 0; i < c.intervals; ++i)
            intervals.push_back ({ 6.0 + (double) i * 1.0e-3, 6.0 + (double) i * 1.0e-3 + 5.0e-4, 0 });

        rig.setMidiGuide (std::move (messages), std::move (intervals));
        auto& engine = rig.host.engine();
        engine.beginGuideRecording (keyOf (rig.leadFirst), &rig.recorder, false);
        // One more note is enough to meet the limit. In the second case it is refused although the
        // message list is empty, because the coverage list is full.
        engine.recordGuideEvents ({ event (CaptureEvent::noteOn, 1.5) }, &rig.recorder);

        const auto view = engine.getView (keyOf (rig.leadFirst));
        EXPECT_EQ (view->status, "MIDI capture practical limit reached; stop recording") << c.what;
        EXPECT_EQ (view->midiGuide.messages.size(), c.messages) << c.what;
        EXPECT_EQ (engine.getView (keyOf (rig.other))->status, view->status) << "every region shows it";

        engine.endGuideRecording (nullptr);
        // Ending the recording replaces the message about the limit; the copy of the view taken
        // before still holds the old text to compare with.
        EXPECT_NE (engine.getView (keyOf (rig.leadFirst))->status, view->status) << "until the next change";
    }
}

// Builds up three undo steps, the ended recording and two clearings, and takes two of them back.
// Whatever is checked afterwards starts from a stack of one.
TEST_F (GuideRecordingTest, ClearingErasesTheTrackOrWithoutAKnownRegionEverythingAsOneUndoStep)
{
    GuideRig rig;
    auto& engine = rig.host.engine();
    const std::vector<GuideMessage> messages { message (0.5), message (2.0), message (4.5), message (7.0) };
    rig.setMidiGuide (messages, { { 0.0, 8.0, 0 } });

    // A running recording ends first (its own undo step).
    engine.beginGuideRecording (keyOf (rig.other), &rig.recorder, false);
    // Starting on the Other track erased 0..10 s and with it all these messages, so the guide is
    // filled again to give the clearing something to erase.
    rig.setMidiGuide (messages, { { 0.0, 8.0, 0 } });
    engine.clearGuideScope (keyOf (rig.leadSecond), false);
    EXPECT_FALSE (engine.getView (0)->recording);
    // The notes at 2.0 and 4.5 s fall into 1..5 s and go. The one at 4.5 s was still held at the
    // end of the range, so a note-on at 5.0 s takes its place.
    EXPECT_EQ (timesOf (rig.midiGuide()), (std::vector<double> { 0.5, 5.0, 7.0 })) << "the Lead track spans 1..5 s; the held note restarts";
    EXPECT_EQ (rig.lastUndoLabel(), "Clear MIDI Guide scope");
    EXPECT_EQ (rig.undoSteps(), 2u);

    // 999 is no region's key, so there is no track to limit the clearing and the whole guide goes,
    // coverage included.
    engine.clearGuideScope (999, false);
    EXPECT_TRUE (rig.midiGuide().messages.empty());
    EXPECT_TRUE (rig.midiGuide().coverage.empty());

    engine.undo();
    EXPECT_EQ (timesOf (rig.midiGuide()), (std::vector<double> { 0.5, 5.0, 7.0 }));
    engine.undo();
    EXPECT_EQ (timesOf (rig.midiGuide()), timesOf (guideOf (messages)));

    // An empty guide is no step; the sidechain guide's clearing has the same label.
    engine.clearGuideScope (keyOf (rig.other), true);
    // Two undos left one of the three steps. Clearing the empty sidechain guide must not add
    // another.
    EXPECT_EQ (rig.undoSteps(), 1u);
    {
        const std::lock_guard lock (rig.body().engineMutex);
        // Set by hand under the engine's lock, as setMidiGuide fills only the MIDI guide.
        rig.body().sidechainGuide.messages = { message (3.0) };
    }
    engine.clearGuideScope (keyOf (rig.other), true);
    EXPECT_TRUE (rig.sidechainGuide().messages.empty());
    EXPECT_EQ (rig.lastUndoLabel(), "Clear MIDI Guide scope");
    EXPECT_EQ (timesOf (rig.midiGuide()), timesOf (guideOf (messages))) << "the MIDI guide is left alone";
}

TEST_F (GuideRecordingTest, AnOlderStatesGuideMovesIntoAnEmptyDocumentGuideOnceAndNotAsAnUndoStep)
{
    GuideRig rig;
    auto& engine = rig.host.engine();
    // Pass 0 begins before the region at 1..3 s, pass 1 lies inside it and pass 2 after it, so
    // each meets the region's bounds in another way.
    const std::vector<CaptureEvent> legacy { event (CaptureEvent::noteOn, 0.5, 0), event (CaptureEvent::noteOff, 1.4, 0),
                                             event (CaptureEvent::noteOn, 1.2, 1), event (CaptureEvent::noteOff, 2.5, 1),
                                             event (CaptureEvent::noteOn, 3.5, 2) };

    engine.migrateLegacyMidiGuide (legacy, 4242);
    EXPECT_TRUE (rig.midiGuide().messages.empty()) << "an unknown region takes nothing";
    engine.migrateLegacyMidiGuide ({}, keyOf (rig.leadFirst));
    EXPECT_TRUE (rig.midiGuide().coverage.empty());

    engine.migrateLegacyMidiGuide (legacy, keyOf (rig.leadFirst));
    const auto guide = rig.midiGuide();
    // The messages move over unclipped, those at 0.5 and 3.5 s included; the region's bounds limit
    // the coverage alone.
    EXPECT_EQ (guide.messages.size(), 5u);
    EXPECT_EQ (guide.scope, "lead1");
    EXPECT_EQ (rig.undoSteps(), 0u);

    // Per pass: from its first event (not before the region) to just after its last (not after it).
    ASSERT_EQ (guide.coverage.size(), 2u) << "pass 2 lies after the region 1..3 s";
    // Pass 0 runs from 0.5 to 1.4 s but its coverage starts at the region's 1.0 s. The end lies
    // one sample at 48 kHz after the last event, so that event is inside the interval.
    EXPECT_EQ (guide.coverage[0].start, 1.0);
    EXPECT_DOUBLE_EQ (guide.coverage[0].end, 1.4 + 1.0 / 48000.0);
    EXPECT_EQ (guide.coverage[1].start, 1.2);
    EXPECT_DOUBLE_EQ (guide.coverage[1].end, 2.5 + 1.0 / 48000.0);

    // The guide now has messages, so a second migration is turned away as a whole, even with a
    // pass number the guide does not use.
    engine.migrateLegacyMidiGuide ({ event (CaptureEvent::noteOn, 2.0, 5) }, keyOf (rig.leadFirst));
    EXPECT_EQ (rig.midiGuide().messages.size(), 5u) << "a guide with messages is kept";
}

//==============================================================================
namespace
{
/** The guide rig with an editor-renderer instance on the Lead track, playing from 1 s. */
struct RecorderRig : GuideRig
{
    // The instance has to exist before its guide input can be turned on, which prepares it again.
    explicit RecorderRig (bool guideInput = false)
    {
        processor = &addEditor();

        if (guideInput)
            host.setGuideInput (*processor, true);
    }

    // May be called again for a second instance: the host holds each processor through its own
    // pointer, so references to earlier ones stay valid when its list grows.
    Processor& addEditor()
    {
        auto& instance = host.addProcessor (InstanceBinding::editorRendererRole);
        instance.getBinding().getEditorRenderer()->addRegionSequence (*leadFirst->getRegionSequence());
        // Calls the instance's timer step by hand, so the test does not depend on a running
        // message loop.
        instance.timerCallback();
        // Sample 48000 is 1 s at the default rate of 48 kHz, the start of the Lead track's range.
        // Earlier blocks would be captured outside it.
        host.playHeadOf (instance).info.setTimeInSamples (48000);
        return instance;
    }

    /** One block of the instance, with the guide pair after the main pair when given. */
    void block (Processor& instance, juce::MidiBuffer& midi, const juce::AudioBuffer<float>* guide = nullptr, int guideOffset = 0)
    {
        const auto length = 512;
        // Channels 0 and 1 are the main pair and 2 and 3 the guide pair, the order in which the
        // processor expects them once its guide input is on.
        juce::AudioBuffer<float> buffer (guide != nullptr ? 4 : 2, length);
        buffer.clear();

        // A mono guide goes to both guide channels, as the channel index is held at its last one.
        // The guide must have 512 samples left from guideOffset.
        if (guide != nullptr)
            for (int c = 0; c < 2; ++c)
                buffer.copyFrom (2 + c, 0, *guide, std::min (c, guide->getNumChannels() - 1), guideOffset, length);

        host.process (instance, buffer, midi);
        auto& info = host.playHeadOf (instance).info;

        // A playing host moves on by one block, so blocks in a row join without a gap. A stopped
        // host gives the same position again.
        if (info.getIsPlaying())
            info.setTimeInSamples (*info.getTimeInSamples() + length);
    }

    void block (Processor& instance)
    {
        juce::MidiBuffer none;
        block (instance, none);
    }

    // The switch is a parameter stored as a float, so anything from 0.5 up counts as on.
    bool captureEnabled (Processor& instance) { return instance.parameters.getRawParameterValue ("capture.enabled")->load() >= 0.5f; }

    Processor* processor = nullptr;
};
} // namespace

TEST_F (GuideRecordingTest, AnEditorInstanceRecordsWhatItsAudioThreadCapturedIntoTheDocument)
{
    RecorderRig rig;
    auto& processor = *rig.processor;
    processor.setGuideRecording (true);
    EXPECT_TRUE (rig.captureEnabled (processor));
    EXPECT_TRUE (rig.host.engine().getView (0)->recording) << "the switch starts the recording at once";

    // Four blocks from 1 s with a note each; a drain after the second.
    std::vector<double> played;

    for (int b = 0; b < 4; ++b)
    {
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, 60 + b, (juce::uint8) 90), 100);
        midi.addEvent (juce::MidiMessage::noteOff (1, 60 + b), 400);
        // The expected time is the block's start plus the event's sample offset. The first note-on
        // is at 48100 / 48000, about 1.00208 s.
        played.push_back ((48000 + b * 512 + 100) / 48000.0);
        played.push_back ((48000 + b * 512 + 400) / 48000.0);
        rig.block (processor, midi);

        // Draining in the middle spreads the capture over two deliveries, and the result must
        // still be one recording with one interval.
        if (b == 1)
            processor.drainCaptureFifo();
    }

    processor.setGuideRecording (false);
    // A block after the switch is off moves the play head on but must not be captured; the
    // coverage checked below ends after four blocks.
    rig.block (processor);
    processor.drainCaptureFifo();

    const auto guide = rig.midiGuide();
    ASSERT_EQ (guide.messages.size(), played.size());

    for (size_t i = 0; i < played.size(); ++i)
        EXPECT_NEAR (guide.messages[i].seconds, played[i], 1.0e-12) << i;

    ASSERT_EQ (guide.coverage.size(), 1u) << "four blocks in a row";
    EXPECT_DOUBLE_EQ (guide.coverage[0].start, 1.0);
    // Four blocks are 2048 samples, so the interval ends at about 1.04267 s.
    EXPECT_DOUBLE_EQ (guide.coverage[0].end, 1.0 + 4 * 512 / 48000.0);
    EXPECT_EQ (guide.noteSpans.size(), 4u);
    EXPECT_EQ (processor.getMidiGuide().size(), 8u) << "the instance keeps its own copy";
    EXPECT_EQ (rig.lastUndoLabel(), "Record MIDI Guide");
    EXPECT_FALSE (rig.host.engine().getView (0)->recording);
    EXPECT_TRUE (processor.getDiagnosticText().endsWith ("Captured document guide 8 events / 1 coverage intervals\n"));

    // Recording again empties the instance's own guide first.
    processor.setGuideRecording (true);
    EXPECT_TRUE (processor.getMidiGuide().empty());
    processor.setGuideRecording (false);
}

TEST_F (GuideRecordingTest, WithTheHostStoppedARecordingStartsAndStopsWithoutCapturingAnything)
{
    RecorderRig rig;
    auto& processor = *rig.processor;
    rig.host.playHeadOf (processor).info.setIsPlaying (false);

    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 90), 10);
    // Changes the parameter as a host would, without setGuideRecording. The recording then begins
    // through the block and the drain that follow: the block leaves a start marker and the drain
    // acts on it.
    processor.parameters.getParameter ("capture.enabled")->setValueNotifyingHost (1.0f);
    rig.block (processor, midi);
    processor.drainCaptureFifo();
    EXPECT_TRUE (rig.host.engine().getView (0)->recording) << "the start marker began the recording";

    processor.parameters.getParameter ("capture.enabled")->setValueNotifyingHost (0.0f);
    rig.block (processor, midi);
    processor.drainCaptureFifo();

    EXPECT_FALSE (rig.host.engine().getView (0)->recording);
    EXPECT_TRUE (rig.midiGuide().messages.empty());
    EXPECT_TRUE (rig.midiGuide().coverage.empty());
    EXPECT_TRUE (processor.getMidiGuide().empty());
    // The note of each block was counted on arrival although neither was captured, so the counter
    // does not depend on the transport.
    EXPECT_EQ (processor.midiReceived.load(), 2);
}

TEST_F (GuideRecordingTest, OfTwoInstancesRecordingAtOnceTheOneTheEngineDoesNotRecordSwitchesItselfOff)
{
    RecorderRig rig;
    auto& first = *rig.processor;
    auto& second = rig.addEditor();

    first.parameters.getParameter ("capture.enabled")->setValueNotifyingHost (1.0f);
    second.parameters.getParameter ("capture.enabled")->setValueNotifyingHost (1.0f);
    // One block each puts a start marker into both instances. The engine hears of them in the
    // order in which they are drained, not in the order of the blocks.
    rig.block (first);
    rig.block (second);

    first.drainCaptureFifo();
    EXPECT_EQ (rig.host.engine().getView (0)->recordingProcessor, &first);
    second.drainCaptureFifo();
    EXPECT_EQ (rig.host.engine().getView (0)->recordingProcessor, &second) << "the later start takes the recording over";
    // Losing the recording does not switch the first instance off at once; it finds out in its own
    // next drain.
    EXPECT_TRUE (rig.captureEnabled (first));

    first.drainCaptureFifo();
    EXPECT_FALSE (rig.captureEnabled (first));
    EXPECT_TRUE (rig.captureEnabled (second));
    EXPECT_EQ (rig.host.engine().getView (0)->recordingProcessor, &second);

    // Its stop marker later changes nothing.
    rig.block (first);
    first.drainCaptureFifo();
    EXPECT_TRUE (rig.host.engine().getView (0)->recording);
}

TEST_F (GuideRecordingTest, OnsetsOfADrumLoopOnTheTimingGuideInputBecomeTheSidechainGuide)
{
    constexpr double rate = 48000.0;
    const auto loop = ChronotoneTest::drumLoop (rate);
    RecorderRig rig (true);
    auto& processor = *rig.processor;
    auto* reference = processor.parameters.getParameter ("align.reference");
    // setValueNotifyingHost takes a value from 0 to 1, so the choice's index 3 has to be converted
    // first.
    reference->setValueNotifyingHost (reference->convertTo0to1 (3.0f));   // "Sidechain snapshot"
    processor.setGuideRecording (true);
    EXPECT_TRUE (rig.host.engine().getView (0)->recordingSidechain);

    // Whole blocks only; a remainder shorter than 512 samples is left out, so no block reads past
    // the end of the loop.
    const auto blocks = loop.audio.getNumSamples() / 512;

    for (int b = 0; b < blocks; ++b)
    {
        juce::MidiBuffer midi;
        // Note 70 differs from the 60 of the onsets, so a captured MIDI note would show up in the
        // checks below.
        midi.addEvent (juce::MidiMessage::noteOn (1, 70, (juce::uint8) 90), 5);   // MIDI is not captured in sidechain mode
        rig.block (processor, midi, &loop.audio, b * 512);

        // Draining every eighth block keeps what waits in the queue small over the length of the
        // loop.
        if (b % 8 == 7)
            processor.drainCaptureFifo();
    }

    processor.setGuideRecording (false);
    const auto guide = rig.sidechainGuide();
    EXPECT_TRUE (rig.midiGuide().messages.empty());
    EXPECT_TRUE (processor.getMidiGuide().empty());
    ASSERT_EQ (guide.coverage.size(), 1u);
    EXPECT_NEAR (guide.coverage[0].end - guide.coverage[0].start, std::min (blocks * 512 / rate, 4.0), 1.0e-9) << "within the track's 1..5 s";

    // Each onset: a note 60 at velocity 100 and its note off 10 ms later.
    std::vector<double> onsets;

    for (size_t i = 0; i < guide.messages.size(); ++i)
    {
        const auto& m = guide.messages[i];

        if (m.type != 1)
            continue;

        // The play head started at 1 s, so taking that off gives the time within the loop, which
        // is how loop.hits counts.
        onsets.push_back (m.seconds - 1.0);
        EXPECT_EQ (m.note, 60);
        EXPECT_EQ (m.velocity, 100);
        EXPECT_EQ (m.channel, 1);
        EXPECT_FALSE (m.known);
    }

    // One note-on and one note-off per onset, and no other messages.
    EXPECT_EQ (guide.messages.size(), 2 * onsets.size());
    EXPECT_EQ (guide.noteSpans.size(), onsets.size());

    for (const auto& span : guide.noteSpans)
        EXPECT_NEAR (span.end - span.start, 0.01, 1.0e-9);

    // Every hit of the loop found once, close after where it starts.
    std::vector<double> errors;

    for (const auto hit : loop.hits)
    {
        // Looks for the onset closest to the hit and counts it if it is less than 20 ms away.
        // Without any onsets the result is end(), which is tested before it is read.
        const auto nearest = std::min_element (onsets.begin(), onsets.end(), [hit] (double a, double b) { return std::abs (a - hit) < std::abs (b - hit); });

        if (nearest != onsets.end() && std::abs (*nearest - hit) < 0.02)
            errors.push_back (*nearest - hit);
    }

    const auto mean = errors.empty() ? 0.0 : std::accumulate (errors.begin(), errors.end(), 0.0) / (double) errors.size();
    // Compares by size but keeps the sign, so the printed value tells whether the onset was early
    // or late. An empty list gives 0, as there is no element to read.
    const auto worst = errors.empty() ? 0.0 : *std::max_element (errors.begin(), errors.end(), [] (double a, double b) { return std::abs (a) < std::abs (b); });
    std::cout << "sidechain onsets of a two-bar drum loop at 120 bpm: " << errors.size() << " of " << loop.hits.size() << " hits found, "
              << onsets.size() << " onsets in all; onset minus hit: mean " << mean * 1000.0 << " ms, largest " << worst * 1000.0 << " ms" << std::endl;
    EXPECT_EQ (errors.size(), loop.hits.size());
    // The count above shows that each hit has an onset near it; this one rules out extra onsets
    // between the hits or double ones on a hit.
    EXPECT_EQ (onsets.size(), loop.hits.size());
    EXPECT_LT (std::abs (worst), 0.002);
}

TEST_F (GuideRecordingTest, InSidechainModeWithTheTimingGuideInputOffNothingIsCaptured)
{
    // Built without the guide input, the one difference in setup from the test before.
    RecorderRig rig;
    auto& processor = *rig.processor;
    auto* reference = processor.parameters.getParameter ("align.reference");
    reference->setValueNotifyingHost (reference->convertTo0to1 (3.0f));
    processor.setGuideRecording (true);

    const auto loop = ChronotoneTest::drumLoop (48000.0);

    for (int b = 0; b < 40; ++b)
    {
        // The host hands the pair over anyway: the disabled input is not read.
        juce::AudioBuffer<float> buffer (4, 512);
        buffer.clear();
        // Fills only the first guide channel. 40 blocks need 20480 samples of the loop.
        buffer.copyFrom (2, 0, loop.audio, 0, b * 512, 512);
        rig.host.process (processor, buffer);
        // The rig's block helper is not used here, so the test moves the play head itself: after
        // block b to the start of block b + 1.
        rig.host.playHeadOf (processor).info.setTimeInSamples (48000 + (b + 1) * 512);
    }

    processor.setGuideRecording (false);
    EXPECT_TRUE (rig.sidechainGuide().messages.empty());
    EXPECT_TRUE (rig.sidechainGuide().coverage.empty());
    // A recording that captured nothing still leaves its undo step, since starting it may have
    // erased the track's range.
    EXPECT_EQ (rig.lastUndoLabel(), "Record sidechain Guide");
}
