// The editor window over a test host's document: its sizes and layout, the texts it writes, the
// track choosers, the numeric fields, the edit buttons and keys, the canvas's edits as undo
// steps, the setting cards and the track overview; snapshots of both modes and of the window
// without a document.

#include "EditorSnapshot.h"
#include "EditorRig.h"
#include "FakeHost.h"
#include "NumberTexts.h"
#include "TestSignals.h"

#include "chronotone/editor/Cards.h"
#include "chronotone/editor/Editor.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Chronotone;
using ChronotoneTest::FakeHost;
using Prototype::InstanceBinding;

namespace
{
constexpr double rate = 48000.0;

// The region's address serves as its key for the processor and the engine, so it holds just as
// long as the region lives.
uint64_t keyOf (const Prototype::PlaybackRegion& region) { return (uint64_t) reinterpret_cast<uintptr_t> (&region); }

std::unique_ptr<Editor> openEditor (Processor& processor)
{
    return std::unique_ptr<Editor> (dynamic_cast<Editor*> (processor.createEditor()));
}

void setPlain (Processor& processor, std::string_view id, float value)
{
    // A string_view need not end in a zero byte, so its length goes along with its data.
    auto* parameter = processor.parameters.getParameter (juce::String (id.data(), id.size()));
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

/** Track "Lead" holds a three-note melody twice (two items of one source, the second 0.5 s after
    the first ends), track "Guide" the same melody 30 ms late. The editor instance is bound to the
    lead track with the first item selected, both tracks analysed. */
struct DocumentRig
{
    FakeHost host;
    Prototype::PlaybackRegion* lead = nullptr;
    Prototype::PlaybackRegion* leadAgain = nullptr;
    Prototype::PlaybackRegion* guide = nullptr;
    Processor* processor = nullptr;
    double length = 0.0;

    DocumentRig()
    {
        const auto line = ChronotoneTest::melody (rate, { 57.0, 60.0, 64.0 }, 0.4, 0.2);
        // 0.03 * 48000 = 1440 samples of silence ahead of the guide's melody.
        const auto delay = (int) std::round (0.03 * rate);
        juce::AudioBuffer<float> late (1, line.getNumSamples() + delay);
        // A new AudioBuffer holds undefined samples, and the copy below starts after the delay, so
        // without clearing the first 1440 could be noise.
        late.clear();
        late.copyFrom (0, delay, line, 0, 0, line.getNumSamples());
        // Seconds of the undelayed melody. All three items use it, so the guide item ends 30 ms
        // before its longer source does.
        length = line.getNumSamples() / rate;

        host.edit ([&]
        {
            auto& leadSource = host.addSource ("leadSource", line, rate);
            auto& guideSource = host.addSource ("guideSource", late, rate);
            auto& leadTrack = host.addTrack ("Lead");
            // The two lead items have modifications of their own over one source, so an edit to
            // the notes of "lead" does not touch "leadAgain".
            lead = &host.addRegion (host.addModification (leadSource, "lead"), &leadTrack, 0.0, length, 0.0, {}, "Verse");
            leadAgain = &host.addRegion (host.addModification (leadSource, "leadAgain"), &leadTrack, length + 0.5, length, 0.0, {}, "Chorus");
            guide = &host.addRegion (host.addModification (guideSource, "guide"), &host.addTrack ("Guide"), 0.0, length, 0.0, {}, "Double");
        });

        processor = &host.addProcessor (InstanceBinding::editorRendererRole);
        processor->getBinding().getEditorRenderer()->addRegionSequence (*lead->getRegionSequence());
        processor->timerCallback();
        processor->selectItem ((int64_t) keyOf (*lead));
        // ASSERT macros return from the function and cannot stand in a constructor, so a setup
        // that does not settle is reported and the test goes on.
        EXPECT_TRUE (host.settle());
        // The guide item is not the selected one, so it is analysed by its key; analyseTrack
        // handles the lead track. The second settle waits for both.
        host.engine().analyseItem (keyOf (*guide), false);
        processor->analyseTrack (false);
        EXPECT_TRUE (host.settle());
    }

    // Asks the processor afresh at each call. A View held by a test stays as it was, so it can be
    // compared with a later one.
    std::shared_ptr<const View> view() { return processor->getView(); }

    // Indices follow the current list, so a split or a removed note shifts them. Tests that follow
    // a note through edits keep its id. An index past the end throws.
    NoteRecord note (int index) { return notes().at ((size_t) index); }

    // Returns a copy, since the View it comes from may be released as soon as the call ends.
    std::vector<NoteRecord> notes() { return view()->record.notes; }

    double offsetOf (int64_t id)
    {
        for (const auto& n : notes())
            if (n.id == id)
                return n.offset;

        // NaN equals nothing, so a missing note fails an EXPECT_EQ instead of passing as an offset
        // of 0.
        return std::nan ("");
    }

    /** A preview against the guide track, so that the View carries proposals. */
    void previewAgainstGuide()
    {
        // The guide has to be set before the preview is asked for, and the proposals are there
        // once the host has settled.
        processor->setGuideTrack ((int64_t) keyOf (*guide));
        processor->previewTrackAlignment();
        EXPECT_TRUE (host.settle());
    }
};

struct EditorTest : ::testing::Test
{
    juce::ScopedJuceInitialiser_GUI juce;
};

/** Clicks the middle of a note's edited rectangle on the canvas. */
void clickNote (Editor& editor, int64_t id, juce::ModifierKeys modifiers = juce::ModifierKeys::leftButtonModifier)
{
    auto& canvas = editor.canvas;

    // Searches the canvas's own View, which may be older than the processor's: after an edit the
    // window must refresh before a note is clicked.
    for (const auto& note : canvas.getView()->record.notes)
    {
        if (note.id != id)
            continue;

        // Passing true asks for the edited rectangle, which lies higher or lower than the detected
        // one once the note has an offset.
        const auto centre = canvas.noteBounds (note, true).getCentre();
        canvas.mouseDown (TestSupport::mouseEvent (canvas, centre, modifiers));
        canvas.mouseUp (TestSupport::mouseEvent (canvas, centre, modifiers));
        return;
    }

    ADD_FAILURE() << "no note " << id << " on the canvas";
}

/** A click on a button as its handler sees it. */
void press (juce::Button& button)
{
    ASSERT_TRUE (button.onClick != nullptr);
    // Calls the handler straight away: the click itself does not flip the toggle state and a
    // disabled button runs too, so tests check isEnabled apart from pressing.
    button.onClick();
}

juce::String comboItems (juce::ComboBox& combo)
{
    juce::StringArray items;

    // IDs go into the text next to the names, since selections are made by ID: two tracks read
    // "1=Lead|2=Guide".
    for (int i = 0; i < combo.getNumItems(); ++i)
        items.add (juce::String (combo.getItemId (i)) + "=" + combo.getItemText (i));

    return items.joinIntoString ("|");
}
} // namespace

//==============================================================================
TEST_F (EditorTest, OpensAtTheStoredSizeWithinItsLimitsAndStoresEveryResize)
{
    struct Case { int width, height, expectedWidth, expectedHeight; };

    // 800 x 600 lies below both minima and 3000 x 2000 above both maxima, so each is pulled to the
    // limit; the third fits and stays as it is.
    for (const auto& c : { Case { 800, 600, 1000, 860 }, Case { 3000, 2000, 2400, 1500 }, Case { 1600, 1000, 1600, 1000 } })
    {
        FakeHost host;
        auto& processor = host.addProcessor (0);
        processor.editorWidth = c.width;
        processor.editorHeight = c.height;
        auto editor = openEditor (processor);
        ASSERT_NE (editor, nullptr);
        EXPECT_EQ (editor->getWidth(), c.expectedWidth) << c.width;
        EXPECT_EQ (editor->getHeight(), c.expectedHeight) << c.height;
        // The limited size goes back to the processor: a stored 800 has become 1000.
        EXPECT_EQ (processor.editorWidth.load(), c.expectedWidth);
    }

    // A bound document's stored size wins, each dimension by itself; a size of 0 is ignored.
    FakeHost host;
    auto& processor = host.addProcessor (InstanceBinding::editorRendererRole);
    processor.editorWidth = 1200;
    processor.editorHeight = 900;
    // Width 1800 comes from the document; its height of 0 counts as unset, so the processor's 900
    // applies.
    host.document().setStoredEditorSize (1800, 0);
    auto editor = openEditor (processor);
    EXPECT_EQ (editor->getBounds(), juce::Rectangle<int> (0, 0, 1800, 900));

    editor->setSize (1300, 1100);
    EXPECT_EQ (processor.editorWidth.load(), 1300);
    EXPECT_EQ (processor.editorHeight.load(), 1100);
    // A resize is written to the processor and to the bound document, so the two agree when the
    // next window opens.
    EXPECT_EQ (host.document().getStoredEditorSize(), std::make_pair (1300, 1100));

    auto* constrainer = editor->getConstrainer();
    ASSERT_NE (constrainer, nullptr);
    EXPECT_EQ (constrainer->getMinimumWidth(), 1000);
    EXPECT_EQ (constrainer->getMinimumHeight(), 860);
    EXPECT_EQ (constrainer->getMaximumWidth(), 2400);
    EXPECT_EQ (constrainer->getMaximumHeight(), 1500);
}

TEST_F (EditorTest, LaysOutItsRowsAndCardStripAtTheSmallestAndDefaultSizes)
{
    FakeHost host;
    auto& processor = host.addProcessor (0);
    processor.editorWidth = 1000;
    processor.editorHeight = 860;
    auto editor = openEditor (processor);
    auto& e = *editor;

    EXPECT_EQ (e.presetCombo.getBounds(), juce::Rectangle<int> (410, 12, 260, 30));
    // The right-hand group hangs on the right margin: the documentation button ends at 960 + 28 =
    // 988, 12 px from the edge, bypass ends 8 px before that button and Details 10 px before
    // bypass.
    EXPECT_EQ (e.bypassToggle.getBounds(), juce::Rectangle<int> (852, 12, 100, 30));
    EXPECT_EQ (e.detailsButton.getBounds(), juce::Rectangle<int> (762, 12, 80, 30));
    EXPECT_EQ (e.documentationButton.getBounds(), juce::Rectangle<int> (960, 12, 28, 30));
    // 976 is the window width without 12 px on either side. Overview, canvas, fields and zoom row
    // follow each other 4 px apart: 163 + 72 + 4 = 239, 239 + 260 + 4 = 503, 503 + 30 + 4 = 537.
    EXPECT_EQ (e.canvas.getBounds(), juce::Rectangle<int> (12, 239, 976, 260));
    // The preset box ends at 410 + 260 = 670 and Details starts at 762, so the text has 676 to
    // 757.
    EXPECT_EQ (e.connectionTextBounds(), juce::Rectangle<int> (676, 16, 81, 24))
        << "the connection text starts after the preset box and ends before Details";
    EXPECT_EQ (e.detailsView.getBounds(), e.canvas.getBounds());
    EXPECT_EQ (e.fields[Editor::noteCentsField].getBounds(), juce::Rectangle<int> (82, 503, 65, 30));
    EXPECT_EQ (e.fields[Editor::noteEndField].getBounds(), juce::Rectangle<int> (398, 503, 75, 30));
    EXPECT_EQ (e.overview.getBounds(), juce::Rectangle<int> (12, 163, 976, 72));

    // Tabs row: 12 + 88 + 6 + 140 + 16 + 82 + 92 + 68 + 68 + 123 = 695; Compare Original takes 157 from the right.
    EXPECT_EQ (e.recordToggle.getBounds(), juce::Rectangle<int> (572, 57, 123, 32));
    EXPECT_EQ (e.compareToggle.getBounds(), juce::Rectangle<int> (831, 57, 157, 32));
    // It fills the space between the two toggles, 3 px from either: 695 + 3 = 698 and 698 + 130 +
    // 3 = 831.
    EXPECT_EQ (e.midiChannelCombo.getBounds(), juce::Rectangle<int> (698, 57, 130, 32));

    // Track row: c = max(200, 240) = 240.
    EXPECT_EQ (e.targetCombo.getBounds(), juce::Rectangle<int> (104, 97, 240, 30));
    EXPECT_EQ (e.guideCombo.getBounds(), juce::Rectangle<int> (450, 97, 240, 30));
    EXPECT_EQ (e.clearGuideButton.getBounds(), juce::Rectangle<int> (894, 97, 94, 30));

    // Zoom row, pitch mode: "-" "+" "Fit" "<" ">" each with a gap of 3, Snap, then the note edits.
    EXPECT_EQ (e.zoomOutButton.getBounds(), juce::Rectangle<int> (12, 537, 32, 29));
    EXPECT_EQ (e.snapToggle.getBounds(), juce::Rectangle<int> (201, 537, 125, 29));
    EXPECT_EQ (e.splitButton.getBounds(), juce::Rectangle<int> (326, 537, 55, 29));
    EXPECT_EQ (e.resetEditsButton.getBounds(), juce::Rectangle<int> (563, 537, 87, 29));
    EXPECT_EQ (e.selectionLine.getBounds(), juce::Rectangle<int> (12, 567, 820, 23));
    EXPECT_EQ (e.resetForSourceButton.getBounds(), juce::Rectangle<int> (846, 567, 142, 24));

    // w = 976: the strip is 1392 wide and scrolls; each card is (1392 - 30) / 4 = 340 wide.
    EXPECT_EQ (e.cardViewport.getBounds(), juce::Rectangle<int> (12, 598, 976, 232));
    EXPECT_EQ (e.cardStrip.getWidth(), 1392);
    EXPECT_EQ (e.cardStrip.getHeight(), 218);
    EXPECT_TRUE (e.cardViewport.canScrollHorizontally());
    EXPECT_EQ (e.cards[Editor::targetScaleCard]->getBounds(), juce::Rectangle<int> (0, 0, 340, 218));
    // Cards stand 10 px apart, so the fourth starts at 3 * (340 + 10) = 1050; 1392 - 30 leaves
    // 340.5 per card, rounded down.
    EXPECT_EQ (e.cards[Editor::selectedNoteCard]->getBounds(), juce::Rectangle<int> (1050, 0, 340, 218));
    EXPECT_EQ (e.inspectorLabel.getBounds(), juce::Rectangle<int> (1062, 44, 316, 165));
    EXPECT_EQ (e.pitchClassToggles[7].getBounds(), juce::Rectangle<int> (63, 176, 53, 27));
    EXPECT_EQ (e.coverageLine.getBounds(), juce::Rectangle<int> (12, 837, 976, 20));

    for (const auto card : { Editor::timingStrengthCard, Editor::gridOffsetsCard, Editor::polarityPhaseCard, Editor::referenceCard })
        EXPECT_FALSE (e.cards[(size_t) card]->isVisible());

    // The canvas takes the whole extra height: 1000 - 860 = 140 turns 260 into 400 and moves the
    // fields from 503 to 643.
    e.setSize (1400, 1000);
    EXPECT_EQ (e.presetCombo.getX(), 560);
    EXPECT_EQ (e.canvas.getHeight(), 400);
    EXPECT_EQ (e.fields[Editor::noteCentsField].getY(), 643);

    e.setSize (1600, 1000);
    // Now the viewport's 1600 - 24 = 1576 is wider than 1392, so the strip fills it and a card
    // gets (1576 - 30) / 4 = 386 px, the second one starting at 396.
    EXPECT_EQ (e.cardStrip.getWidth(), 1576);
    // With room to spare the text stays 130 px wide and ends at 1357, again 5 px before Details.
    EXPECT_EQ (e.connectionTextBounds(), juce::Rectangle<int> (1227, 16, 130, 24));
    EXPECT_EQ (e.cards[Editor::correctionCard]->getBounds(), juce::Rectangle<int> (396, 0, 386, 218));
}

TEST_F (EditorTest, TheTimingTabShowsTheAlignmentCardsButtonsAndPresets)
{
    FakeHost host;
    auto& processor = host.addProcessor (0);
    processor.editorWidth = 1000;
    processor.editorHeight = 860;
    auto editor = openEditor (processor);
    auto& e = *editor;

    // ID 0 means that no preset is chosen; the box then shows the prompt for the current mode.
    EXPECT_EQ (e.presetCombo.getText(), "Pitch preset");
    EXPECT_EQ (e.presetCombo.getSelectedId(), 0);
    EXPECT_EQ (comboItems (e.presetCombo), "1=Neutral|2=Gentle Vocal|3=Tight Melody|4=MIDI Guided");
    EXPECT_TRUE (e.pitchTab.getToggleState());
    EXPECT_FALSE (e.previewButton.isVisible());
    EXPECT_FALSE (e.fields[Editor::anchorTimeField].isVisible());

    // The handler itself must switch the two tabs' toggle states, since press does not.
    press (e.timingTab);

    EXPECT_EQ (e.getMode(), 1);
    EXPECT_EQ (e.canvas.getMode(), TimelineCanvas::timingMode);
    EXPECT_TRUE (e.timingTab.getToggleState());
    EXPECT_FALSE (e.pitchTab.getToggleState());
    EXPECT_EQ (e.presetCombo.getText(), "Alignment preset");
    EXPECT_EQ (e.presetCombo.getSelectedId(), 0);
    EXPECT_EQ (comboItems (e.presetCombo), "1=Neutral|2=Tight Doubles|3=Loose Doubles|4=Grid Assist");

    for (auto* shown : std::initializer_list<juce::Component*> { &e.previewButton, &e.applyButton, &e.rejectMatchToggle, &e.addAnchorButton,
                                                                 &e.lockAnchorToggle, &e.deleteAnchorButton, &e.fields[Editor::anchorTimeField],
                                                                 &e.alignmentStatus })
        EXPECT_TRUE (shown->isVisible());

    for (auto* hidden : std::initializer_list<juce::Component*> { &e.splitButton, &e.mergeButton, &e.octaveUpButton, &e.inspectorLabel,
                                                                  &e.pitchClassToggles[0] })
        EXPECT_FALSE (hidden->isVisible());

    // The timing tools take the place of the note tools: Add Anchor starts at 326 like Split in
    // pitch mode.
    EXPECT_EQ (e.addAnchorButton.getBounds(), juce::Rectangle<int> (326, 537, 100, 29));
    EXPECT_EQ (e.rejectMatchToggle.getBounds(), juce::Rectangle<int> (601, 537, 120, 29));
    EXPECT_EQ (e.fields[Editor::anchorTimeField].getBounds(), juce::Rectangle<int> (601, 503, 75, 30));
    EXPECT_EQ (e.cards[Editor::referenceCard]->getBounds(), juce::Rectangle<int> (0, 0, 340, 218));
    EXPECT_EQ (e.cards[Editor::polarityPhaseCard]->getBounds(), juce::Rectangle<int> (1050, 0, 340, 218));
    EXPECT_EQ (e.alignmentStatus.getBounds(), juce::Rectangle<int> (12, 86, 316, 120));
    EXPECT_FALSE (e.cards[Editor::targetScaleCard]->isVisible());
}

TEST_F (EditorTest, WithoutADocumentItSaysHowToConnectAndDisablesTheDocumentControls)
{
    FakeHost host;
    // With no role the processor stays unbound, which the checks on isAraBindingObserved and the
    // disabled controls rest on.
    auto& processor = host.addProcessor (0);
    auto editor = openEditor (processor);
    auto& e = *editor;

    EXPECT_EQ (e.statusLine.getText(), "Insert as the first track effect on an audio track to connect ARA, then choose a region.");
    EXPECT_FALSE (processor.isAraBindingObserved());

    for (auto* disabled : std::initializer_list<juce::Component*> { &e.targetCombo, &e.guideCombo, &e.analyzeButton, &e.reanalyzeButton,
                                                                    &e.recordToggle, &e.clearGuideButton, &e.addAnchorButton, &e.compareToggle,
                                                                    &e.midiChannelCombo, &e.undoButton, &e.redoButton, &e.previewButton,
                                                                    &e.applyButton, &e.splitButton, &e.fields[0] })
        EXPECT_FALSE (disabled->isEnabled());

    EXPECT_FALSE (e.resetForSourceButton.isVisible());
    EXPECT_EQ (e.selectionLine.getText(), "Select a note, anchor or alignment arrow. Ctrl-click notes for multiple selection.");
    EXPECT_TRUE (e.inspectorLabel.getText().startsWith ("Select a note to inspect its pitch and source coordinates.\n\n"));

    juce::StringArray channels { "1=MIDI All channels" };

    // ID 1 stands for all channels, so channel n has ID n + 1 and channel 16 has 17.
    for (int n = 1; n <= 16; ++n)
        channels.add (juce::String (n + 1) + "=MIDI channel " + juce::String (n));

    EXPECT_EQ (comboItems (e.midiChannelCombo), channels.joinIntoString ("|"));

    // The combo follows the host parameter.
    setPlain (processor, "midi.channel", 5.0f);
    // Value 5 is channel 5 and ID 6. No refresh is called, so the box follows the parameter by
    // itself.
    EXPECT_EQ (e.midiChannelCombo.getSelectedId(), 6);

    // The Details view takes the canvas's place and shows the processor's text.
    press (e.detailsButton);
    EXPECT_TRUE (e.isDetailsShown());
    EXPECT_TRUE (e.detailsView.isVisible());
    EXPECT_FALSE (e.canvas.isVisible());
    EXPECT_EQ (e.detailsButton.getButtonText(), "Editor");
    EXPECT_TRUE (e.detailsView.getText().contains ("ARA not bound: ordinary host-input neutral pass-through"));
}

TEST_F (EditorTest, TheTrackChoosersListEachTrackOnceAndTheGuideExcludesTheTargetsOwn)
{
    DocumentRig rig;
    auto editor = openEditor (*rig.processor);
    auto& e = *editor;

    // The lead track holds two items and is listed once, so the list goes by track and not by
    // item.
    EXPECT_EQ (comboItems (e.targetCombo), "1=Lead|2=Guide");
    EXPECT_EQ (e.targetCombo.getSelectedId(), 1);
    // ID 1 is the entry for no guide, so tracks start at 2. The target's own track is left out.
    EXPECT_EQ (comboItems (e.guideCombo), "1=Choose another track's ARA output|2=Guide / final ARA timing");
    EXPECT_EQ (e.guideCombo.getSelectedId(), 1);
    EXPECT_TRUE (e.targetCombo.isEnabled());
    EXPECT_TRUE (e.midiChannelCombo.isEnabled());

    // A guide set elsewhere shows in the chooser without running the chooser's own operation
    // (which would also switch the reference to "Other track ARA").
    rig.host.engine().setGuideTrack (keyOf (*rig.lead), keyOf (*rig.guide));
    e.refresh();
    EXPECT_EQ (e.guideCombo.getSelectedId(), 2);
    // Reference 2 is the grid, 0 another track's output. It stays 2 here, which shows that refresh
    // set the box without running its handler.
    EXPECT_EQ (rig.view()->record.settings[RegionRow::alignReference], 2.0f);
    rig.host.engine().setGuideTrack (keyOf (*rig.lead), 0);
    e.refresh();
    EXPECT_EQ (e.guideCombo.getSelectedId(), 1);

    // Choosing the guide track makes it the reference of the lead track.
    e.guideCombo.setSelectedId (2, juce::sendNotificationSync);
    // The synchronous notification runs the handler before setSelectedId returns, so the View read
    // below already has the guide.
    EXPECT_EQ (e.guideCombo.getSelectedId(), 2);
    EXPECT_EQ (rig.view()->guideItem.region, rig.guide);
    EXPECT_EQ (rig.view()->record.settings[RegionRow::alignReference], 0.0f);

    // "Choose another track's ARA output" removes it again.
    e.guideCombo.setSelectedId (1, juce::sendNotificationSync);
    EXPECT_EQ (rig.view()->guideItem.region, nullptr);

    // Selecting the guide track as target rebuilds the guide list around it.
    e.targetCombo.setSelectedId (2, juce::sendNotificationSync);
    EXPECT_EQ (rig.processor->selectedItem.load(), (int64_t) keyOf (*rig.guide));
    EXPECT_EQ (comboItems (e.guideCombo), "1=Choose another track's ARA output|2=Lead / final ARA timing");
    EXPECT_EQ (e.targetCombo.getSelectedId(), 2);
}

TEST_F (EditorTest, ANewTargetTrackEndsTheAuditionAndTheRecordingBeforeTheItemChanges)
{
    DocumentRig rig;
    auto editor = openEditor (*rig.processor);
    auto& e = *editor;

    e.compareToggle.setToggleState (true, juce::sendNotificationSync);
    e.recordToggle.setToggleState (true, juce::sendNotificationSync);
    // The toggle sets capture.enabled; the View reports the recording after the next timer
    // callback, and further down its end shows the same way.
    rig.processor->timerCallback();
    e.refresh();
    ASSERT_TRUE (rig.view()->recording);
    EXPECT_TRUE (e.recordToggle.getToggleState());
    EXPECT_EQ (rig.processor->parameters.getRawParameterValue ("capture.enabled")->load(), 1.0f);

    auto& engine = rig.host.engine();
    EXPECT_TRUE (engine.getControl (keyOf (*rig.lead))->compareOriginal.load());

    e.targetCombo.setSelectedId (2, juce::sendNotificationSync);

    EXPECT_FALSE (e.compareToggle.getToggleState());
    // The lead item is no longer selected, yet its flag has to be down: left up, it would keep
    // playing the original with no toggle on screen to end it.
    EXPECT_FALSE (engine.getControl (keyOf (*rig.lead))->compareOriginal.load());
    EXPECT_EQ (rig.processor->parameters.getRawParameterValue ("capture.enabled")->load(), 0.0f);
    rig.processor->timerCallback();
    EXPECT_FALSE (rig.view()->recording);
    EXPECT_FALSE (e.recordToggle.getToggleState());

    // Auditioning the original lasts only while the window is open.
    e.compareToggle.setToggleState (true, juce::sendNotificationSync);
    EXPECT_TRUE (engine.getControl (keyOf (*rig.guide))->compareOriginal.load());
    editor.reset();
    EXPECT_FALSE (engine.getControl (keyOf (*rig.guide))->compareOriginal.load());
}

TEST_F (EditorTest, VisitingANumericFieldCommitsNothingAndTypedTextCommitsOnReturnOrFocusLoss)
{
    DocumentRig rig;
    auto editor = openEditor (*rig.processor);
    auto& e = *editor;
    ASSERT_GE (rig.notes().size(), 3u);
    const auto id = rig.note (1).id;

    // 12.34 shows as "12.3": a field that committed its own text on focus loss would change the
    // offset to 12.3 and fail the checks below.
    ASSERT_TRUE (rig.processor->setNoteOffset (id, 12.34, true));
    e.refresh();
    // The refresh above has to come first, because the canvas finds the note at the place its
    // offset gives it.
    clickNote (e, id);
    ASSERT_EQ (e.canvas.getSelection(), std::vector<int64_t> { id });
    auto& cents = e.fields[Editor::noteCentsField];
    auto& start = e.fields[Editor::noteStartField];
    EXPECT_TRUE (cents.isEnabled());
    EXPECT_EQ (cents.getText(), "12.3");

    const auto anchorsBefore = rig.view()->record.anchors.size();
    const auto noteStart = rig.note (1).start;
    EXPECT_EQ (start.getText(), juce::String (noteStart, 4)) << "no anchors moved, so host time = source time";

    // In and out of both fields: nothing changes and no undo step is pushed.
    rig.processor->undo();   // the offset edit above is the only undo step
    rig.processor->redo();
    cents.onFocusLost();
    start.onFocusLost();
    start.onReturnKey();
    EXPECT_DOUBLE_EQ (rig.offsetOf (id), 12.34);
    EXPECT_EQ (rig.view()->record.anchors.size(), anchorsBefore);
    rig.processor->undo();
    // Had a visit pushed a step of its own, this undo would have gone back to 12.34 and not to 0.
    EXPECT_EQ (rig.offsetOf (id), 0.0) << "the last undo step is still the first offset edit";
    rig.processor->redo();
    e.refresh();

    // Typed values commit: 2000 is limited to +1200, an empty field reads 0.
    cents.setText ("2000", false);
    // Passing false to setText keeps the field from notifying, so the commit comes from the Return
    // key alone.
    cents.onReturnKey();
    EXPECT_EQ (rig.offsetOf (id), 1200.0);
    EXPECT_EQ (cents.getText(), "1200.0");
    cents.setText ("", false);
    cents.onReturnKey();
    EXPECT_EQ (rig.offsetOf (id), 0.0);

    // Leaving the start field after typing adds an anchor that places the note's start there.
    const auto target = noteStart + 0.05;
    // The text carries four decimals, so the placed start can differ from target by up to 0.00005
    // s, which the 1e-4 tolerance below covers.
    start.setText (juce::String (target, 4), false);
    start.onFocusLost();
    const auto view = rig.view();
    // The new anchor is known by its source time, which is the note's start; the typed time went
    // into modified.
    const auto added = std::find_if (view->record.anchors.begin(), view->record.anchors.end(),
                                     [&] (const AnchorRecord& a) { return std::abs (a.source - noteStart) < 1e-9; });
    ASSERT_NE (added, view->record.anchors.end());
    EXPECT_NEAR (Editor::hostTimeOf (*view, added->modified), target, 1e-4);
    EXPECT_EQ (start.getText(), juce::String (target, 4));
}

TEST_F (EditorTest, OctaveButtonsMoveEveryselectedNoteAsOneUndoStepUpTo3600Cents)
{
    DocumentRig rig;
    auto editor = openEditor (*rig.processor);
    auto& e = *editor;
    const auto first = rig.note (0).id, second = rig.note (1).id;

    // At 3000 cents the first press reaches the limit: 3000 + 1200 = 4200 becomes 3600, while the
    // second note goes from 0 to 1200.
    ASSERT_TRUE (rig.processor->setNoteOffset (first, 3000.0, true));
    e.refresh();
    clickNote (e, first);
    // The command modifier adds the note to the selection; a plain click would replace it.
    clickNote (e, second, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::commandModifier));
    ASSERT_EQ (e.canvas.getSelection().size(), 2u);
    EXPECT_TRUE (e.mergeButton.isEnabled());

    press (e.octaveUpButton);
    EXPECT_EQ (rig.offsetOf (first), 3600.0);
    EXPECT_EQ (rig.offsetOf (second), 1200.0);

    for (int more = 0; more < 2; ++more)
        press (e.octaveUpButton);

    EXPECT_EQ (rig.offsetOf (first), 3600.0);
    EXPECT_EQ (rig.offsetOf (second), 3600.0);

    // Each press that moved a note is one undo step for both notes.
    const std::pair<double, double> steps[] { { 3600.0, 2400.0 }, { 3600.0, 1200.0 }, { 3000.0, 0.0 } };

    // The last undo brings the first note back to 3000 and not to 3600 - 1200 = 2400, so undoing
    // restores the old offsets rather than subtracting an octave.
    for (const auto& [firstOffset, secondOffset] : steps)
    {
        rig.processor->undo();
        EXPECT_EQ (rig.offsetOf (first), firstOffset);
        EXPECT_EQ (rig.offsetOf (second), secondOffset);
    }
}

TEST_F (EditorTest, SplitCutsAtTheCursorInsideTheNoteAndAtItsMiddleOtherwise)
{
    for (const bool cursorInside : { true, false })
    {
        DocumentRig rig;
        auto editor = openEditor (*rig.processor);
        auto& e = *editor;
        const auto note = rig.note (1);
        const auto noteCount = rig.notes().size();

        clickNote (e, note.id);
        auto& canvas = e.canvas;
        // 0.1 s past the note's end is outside it, so the button falls back to the middle.
        const auto at = cursorInside ? note.start + 0.1 : note.end + 0.1;
        canvas.mouseMove (TestSupport::mouseAt (canvas, { canvas.timeToX (at), canvas.pitchLaneBounds().getCentreY() }));
        ASSERT_NEAR (canvas.getCursorTime(), at, 0.01);

        press (e.splitButton);

        const auto notes = rig.notes();
        ASSERT_EQ (notes.size(), noteCount + 1);
        // Compares with the cursor time the canvas reports and not with at, because the way
        // through a pixel position can lose more than the 1e-9 allowed.
        const auto expected = cursorInside ? canvas.getCursorTime() : (note.start + note.end) / 2.0;
        EXPECT_NEAR (notes[1].end, expected, 1e-9) << cursorInside;
        EXPECT_NEAR (notes[2].start, expected, 1e-9);
    }
}

TEST_F (EditorTest, CtrlZUndoesCtrlShiftZAndCtrlYRedoAndPlainKeysAreLeftToTheHost)
{
    DocumentRig rig;
    auto editor = openEditor (*rig.processor);
    auto& e = *editor;
    const auto id = rig.note (0).id;
    ASSERT_TRUE (rig.processor->setNoteOffset (id, 50.0, true));

    // commandModifier is Ctrl on Windows and Linux and the Command key on macOS.
    const auto ctrl = juce::ModifierKeys::commandModifier;
    // Returning false passes a key on, so a plain Z reaches the host.
    EXPECT_FALSE (e.keyPressed (juce::KeyPress ('z', 0, 0)));
    EXPECT_EQ (rig.offsetOf (id), 50.0);
    EXPECT_TRUE (e.keyPressed (juce::KeyPress ('z', ctrl, 0)));
    EXPECT_EQ (rig.offsetOf (id), 0.0);
    EXPECT_TRUE (e.redoButton.isEnabled()) << "the key refreshes the window";
    EXPECT_TRUE (e.keyPressed (juce::KeyPress ('Z', ctrl | juce::ModifierKeys::shiftModifier, 0)));
    EXPECT_EQ (rig.offsetOf (id), 50.0);
    // An upper-case Z without shift still undoes, taking the offset from 50 back to 0 so that
    // Ctrl-Y has something to redo.
    EXPECT_TRUE (e.keyPressed (juce::KeyPress ('Z', ctrl, 0)));
    EXPECT_TRUE (e.keyPressed (juce::KeyPress ('y', ctrl, 0)));
    EXPECT_EQ (rig.offsetOf (id), 50.0);
    EXPECT_FALSE (e.keyPressed (juce::KeyPress ('x', ctrl, 0)));
}

TEST_F (EditorTest, ACanvasDragIsOneUndoStepAndRefreshesOnlyAtItsEnd)
{
    DocumentRig rig;
    auto editor = openEditor (*rig.processor);
    auto& e = *editor;
    const auto first = rig.note (0).id, second = rig.note (1).id;

    clickNote (e, first);
    clickNote (e, second, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::commandModifier));

    // Around the drag's callbacks: the window must not take a new View until the end.
    auto& canvas = e.canvas;
    int refreshedDuringDrag = 0;
    // The window's own handler is kept and called from the wrapper, so that the drag still edits
    // the notes while the View is compared before and after.
    const auto setOffset = canvas.onSetNoteOffset;
    canvas.onSetNoteOffset = [&] (int64_t id, double cents)
    {
        const auto before = e.view;
        setOffset (id, cents);
        refreshedDuringDrag += e.view != before ? 1 : 0;
        EXPECT_TRUE (e.isDragging());
    };

    const auto from = canvas.noteBounds (rig.note (1), true).getCentre();
    // y grows downwards, so a negative shift raises the pitch, here by a quarter of the lane.
    const auto to = from.translated (0.0f, -canvas.pitchLaneBounds().getHeight() / 4.0f);
    const juce::ModifierKeys left (juce::ModifierKeys::leftButtonModifier);
    canvas.mouseDown (TestSupport::mouseEvent (canvas, from, left));
    canvas.mouseDrag (TestSupport::mouseEvent (canvas, to, left));
    canvas.mouseUp (TestSupport::mouseEvent (canvas, to, left));

    EXPECT_EQ (refreshedDuringDrag, 0);
    EXPECT_FALSE (e.isDragging());
    const auto moved = rig.offsetOf (first);
    // The cents depend on the lane's scale, so the test asks for more than a semitone and for the
    // same shift in both notes.
    EXPECT_GT (moved, 100.0);
    EXPECT_EQ (rig.offsetOf (second), moved);
    EXPECT_TRUE (e.undoButton.isEnabled());

    // One press takes both notes back to 0, however many offsets the drag set on the way.
    press (e.undoButton);
    EXPECT_EQ (rig.offsetOf (first), 0.0);
    EXPECT_EQ (rig.offsetOf (second), 0.0);
}

TEST_F (EditorTest, TheInspectorFollowsTheSelectedNoteAndAnchor)
{
    DocumentRig rig;
    auto editor = openEditor (*rig.processor);
    auto& e = *editor;
    const auto note = rig.note (2);

    clickNote (e, note.id);
    EXPECT_TRUE (e.inspectorLabel.getText().startsWith ("Detected MIDI " + juce::String (note.centre, 2) + "\nManual offset 0.0 cents\nSource "));
    EXPECT_TRUE (e.inspectorLabel.getText().endsWith ("%\nUse the numeric fields above or drag a note."));
    // The final 4 names middle C, note 60, as C4, which makes the melody's third note, 64, E4.
    EXPECT_EQ (e.selectionLine.getText(), juce::MidiMessage::getMidiNoteName (juce::roundToInt (note.centre), true, true, 4) + " | detected MIDI "
                                              + juce::String (note.centre, 2) + " | confidence " + juce::String (note.confidence * 100.0, 1) + "%");
    EXPECT_TRUE (e.selectionLine.getText().startsWith ("E4 | detected MIDI 6")) << e.selectionLine.getText();

    // Three selected notes of which the first has gone: the canvas drops it, and the fields follow
    // the next one.
    const auto ctrlClick = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::commandModifier);
    clickNote (e, rig.note (0).id);
    clickNote (e, rig.note (1).id, ctrlClick);
    clickNote (e, note.id, ctrlClick);
    ASSERT_EQ (e.canvas.getSelection().size(), 3u);
    {
        // The engine shares this record, so it is changed under the mutex, and the block frees the
        // mutex before the window refreshes.
        const std::lock_guard lock (rig.host.body().engineMutex);
        auto& notes = rig.host.body().modifications.at ("lead").record.notes;
        // Changing the record directly leaves no undo step, which the canUndo check further down
        // relies on.
        notes.erase (notes.begin());
    }

    e.refresh();
    ASSERT_EQ (e.canvas.getSelection().size(), 2u) << "the canvas drops the missing note";
    EXPECT_TRUE (e.fields[Editor::noteCentsField].isEnabled());
    // After the removal note (0) is the former second note, now the first one still selected.
    EXPECT_EQ (e.fields[Editor::noteStartField].getText(), juce::String (rig.note (0).start, 4));
    EXPECT_TRUE (e.mergeButton.isEnabled());

    // An anchor picked on the canvas: its time field moves it, the lock toggle locks it, and a
    // locked anchor shows the lock on and cannot be deleted.
    e.setMode (1);
    const auto view = rig.view();
    // Boundary anchors, with IDs from firstBoundaryAnchorId up, and locked ones are passed over,
    // since the test needs one it can move.
    const auto unlocked = std::find_if (view->record.anchors.begin(), view->record.anchors.end(),
                                        [] (const AnchorRecord& a) { return ! a.locked && a.id < firstBoundaryAnchorId; });
    ASSERT_NE (unlocked, view->record.anchors.end());
    const auto anchor = *unlocked;
    auto& canvas = e.canvas;
    // modified counts from the alignment offset, so the offset is added before the time becomes an
    // x position.
    const juce::Point<float> at (canvas.timeToX (canvas.alignmentOffsetSeconds() + anchor.modified), canvas.plotBounds().getCentreY());
    canvas.mouseDown (TestSupport::mouseEvent (canvas, at, juce::ModifierKeys::leftButtonModifier));
    canvas.mouseUp (TestSupport::mouseEvent (canvas, at, juce::ModifierKeys::leftButtonModifier));
    ASSERT_EQ (canvas.getSelectedAnchorId(), anchor.id);
    auto& time = e.fields[Editor::anchorTimeField];
    EXPECT_TRUE (time.isEnabled());
    EXPECT_TRUE (e.deleteAnchorButton.isEnabled());
    EXPECT_FALSE (e.lockAnchorToggle.getToggleState());
    EXPECT_EQ (time.getText(), juce::String (Editor::hostTimeOf (*view, anchor.modified), 4));

    time.onFocusLost();
    EXPECT_FALSE (rig.view()->canUndo) << "visiting the field moves nothing";

    const auto host = Editor::hostTimeOf (*view, anchor.modified) + 0.02;
    time.setText (juce::String (host, 4), false);
    time.onReturnKey();
    const auto movedView = rig.view();
    // Looks the anchor up by ID in the new View, as the old one still holds the time before the
    // move.
    const auto moved = std::find_if (movedView->record.anchors.begin(), movedView->record.anchors.end(),
                                     [&] (const AnchorRecord& a) { return a.id == anchor.id; });
    ASSERT_NE (moved, movedView->record.anchors.end());
    EXPECT_NEAR (Editor::hostTimeOf (*movedView, moved->modified), host, 1e-4);

    e.lockAnchorToggle.setToggleState (true, juce::sendNotificationSync);
    EXPECT_TRUE (e.lockAnchorToggle.getToggleState());
    // The toggle stays usable while deletion is off, so a locked anchor can be unlocked again.
    EXPECT_TRUE (e.lockAnchorToggle.isEnabled());
    EXPECT_FALSE (e.deleteAnchorButton.isEnabled());
    const auto lockedView = rig.view();
    EXPECT_TRUE (std::any_of (lockedView->record.anchors.begin(), lockedView->record.anchors.end(),
                              [&] (const AnchorRecord& a) { return a.id == anchor.id && a.locked; }));
}

TEST_F (EditorTest, PresetsBypassTheOverviewAndTheDetailsReachTheProcessor)
{
    DocumentRig rig;
    auto editor = openEditor (*rig.processor);
    auto& e = *editor;

    e.presetCombo.setSelectedId (3, juce::sendNotificationSync);   // "Tight Melody"
    // The box counts presets from 1 and withPitchPreset from 0, so ID 3 is preset 2.
    const auto tight = RegionSettings::withPitchPreset (RegionSettings(), 2);
    EXPECT_EQ (rig.view()->record.settings[RegionRow::pitchStrength], tight[RegionRow::pitchStrength]);
    EXPECT_EQ (e.presetCombo.getText(), "Tight Melody");

    e.bypassToggle.setToggleState (true, juce::sendNotificationSync);
    EXPECT_TRUE (rig.processor->isBypassed());
    e.refresh();
    EXPECT_TRUE (e.bypassToggle.getToggleState());

    // The overview's second item becomes the selected item.
    const auto chorus = e.overview.getWidth() - 20.0f;
    // 20 px from the right edge is inside the second item, which ends the track, and y 40 lies
    // below the title line.
    e.overview.mouseDown (TestSupport::mouseEvent (e.overview, { chorus, 40.0f }));
    EXPECT_EQ (rig.processor->selectedItem.load(), (int64_t) keyOf (*rig.leadAgain));
    EXPECT_EQ (e.view->selectedItem.region, rig.leadAgain);
    EXPECT_EQ (e.targetCombo.getSelectedId(), 1) << "the same track";

    // The Details view follows the processor on every refresh.
    press (e.detailsButton);
    const auto before = e.detailsView.getText();
    EXPECT_TRUE (before.contains ("ARA binding observed"));
    // The count is set behind the window's back, so the new text proves that refresh reads the
    // processor again.
    rig.processor->midiReceived = 7;
    e.refresh();
    EXPECT_TRUE (e.detailsView.getText().contains ("MIDI received 7 /"));
    press (e.detailsButton);
    EXPECT_TRUE (e.canvas.isVisible());
    EXPECT_EQ (e.detailsButton.getButtonText(), "Details");
}

TEST_F (EditorTest, WhileTheHostRendersOfflineTheWindowKeepsItsLastState)
{
    DocumentRig rig;
    auto editor = openEditor (*rig.processor);
    auto& e = *editor;
    // Holding the old View keeps its address from being reused, so that comparing the pointers
    // below is meaningful.
    const auto shown = e.view;

    rig.processor->setNonRealtime (true);
    // The processor takes the edit while offline; just the window holds back, and shows it after
    // the first refresh in real time.
    ASSERT_TRUE (rig.processor->setNoteOffset (rig.note (0).id, 100.0, true));
    e.refresh();
    EXPECT_EQ (e.view, shown);
    EXPECT_FALSE (e.undoButton.isEnabled());

    rig.processor->setNonRealtime (false);
    e.refresh();
    EXPECT_NE (e.view, shown);
    EXPECT_TRUE (e.undoButton.isEnabled());
}

TEST_F (EditorTest, TheAlignmentStatusTheRecordToggleAndTheCoverageLineFollowTheReference)
{
    DocumentRig rig;
    auto editor = openEditor (*rig.processor);
    auto& e = *editor;
    e.setMode (1);

    // Grid (the default reference): no Preview or Apply; the status explains the grid.
    ASSERT_EQ (rig.view()->record.settings[RegionRow::alignReference], 2.0f);
    EXPECT_FALSE (e.previewButton.isEnabled());
    EXPECT_FALSE (e.applyButton.isEnabled());
    // The grid status may still be empty; the window then shows this fixed sentence, so the test
    // expects the same one.
    const auto grid = rig.view()->gridStatus.isNotEmpty() ? rig.view()->gridStatus : juce::String ("Grid alignment is automatic.");
    EXPECT_TRUE (e.alignmentStatus.getText().startsWith (grid + "\nAnalyze creates note-start markers.\n")) << e.alignmentStatus.getText();
    EXPECT_EQ (e.coverageLine.getText(), "No recorded MIDI coverage. Re-record after upstream guide edits. Sidechain: route the Guide track to input 3/4, then record during playback.");

    // Another track: Preview, then Apply, and the match figures.
    rig.previewAgainstGuide();
    e.refresh();
    const auto view = rig.view();
    ASSERT_TRUE (view->preview.valid) << view->preview.status;
    EXPECT_TRUE (e.previewButton.isEnabled());
    EXPECT_EQ (e.applyButton.isEnabled(), ! view->renderOutdated);
    EXPECT_EQ (e.alignmentStatus.getText(), "Matches " + juce::String (view->preview.matchedFraction * 100.0) + "%\nConfidence "
                                                + juce::String (view->preview.meanConfidence * 100.0) + "%\nRecording offset 0.0 ms (confidence 0%)\n"
                                                + view->preview.status);

    // A proposal clicked on the canvas can be rejected.
    auto& canvas = e.canvas;
    const auto& proposal = view->preview.proposals.front();
    // Alignment arrows are picked near the top of the plot, here 4 px below it, at the proposal's
    // target time.
    const juce::Point<float> at (canvas.timeToX (canvas.alignmentOffsetSeconds() + proposal.targetTime), canvas.plotBounds().getY() + 4.0f);
    canvas.mouseDown (TestSupport::mouseEvent (canvas, at, juce::ModifierKeys::leftButtonModifier));
    canvas.mouseUp (TestSupport::mouseEvent (canvas, at, juce::ModifierKeys::leftButtonModifier));

    // The reject checks run if the click picked the first proposal, whose index is 0.
    if (canvas.getSelectedProposal() == 0)
    {
        EXPECT_TRUE (e.rejectMatchToggle.isEnabled());
        e.rejectMatchToggle.setToggleState (true, juce::sendNotificationSync);
        EXPECT_TRUE (rig.view()->rejected.at (0));
    }

    // Sidechain snapshot: the record toggle and coverage line switch, MIDI channels are off.
    setPlain (*rig.processor, "align.reference", 3.0f);
    rig.processor->timerCallback();
    e.refresh();
    // Reference 3 is the sidechain: the button text, the coverage line and the MIDI channel box
    // have to switch together.
    EXPECT_EQ (e.recordToggle.getButtonText(), "Record sidechain");
    EXPECT_FALSE (e.midiChannelCombo.isEnabled());
    EXPECT_TRUE (e.coverageLine.getText().startsWith ("No recorded sidechain coverage. Re-record"));
}

TEST_F (EditorTest, TheCoverageLineCountsTheGuidesNotesAndSpansItsCoverage)
{
    DocumentRig rig;
    {
        const std::lock_guard lock (rig.host.body().engineMutex);
        auto& guide = rig.host.body().midiGuide;
        // The line shows the first start and the last end, without the gap from 1.5 to 2.0 s, and
        // rounds 3.126 to 3.13.
        guide.coverage = { { 0.25, 1.5, 1 }, { 2.0, 3.126, 2 } };
        GuideMessage on, off;
        on.seconds = 0.5;
        // Both messages carry the same note and the same pass, so that they pair into the single
        // span from 0.5 to 0.9 s.
        on.note = off.note = 60;
        on.velocity = 100;
        on.type = 1;
        on.pass = off.pass = 1;
        off.seconds = 0.9;
        guide.messages = { on, off };
        guide.normalise();
    }

    // The guide is filled before the window opens, so its first texts already count it; no refresh
    // is called.
    auto editor = openEditor (*rig.processor);
    ASSERT_EQ (rig.view()->midiGuide.noteSpans.size(), 1u);
    EXPECT_TRUE (editor->coverageLine.getText().startsWith ("Guide snapshot 1 notes | 0.25-3.13s. Re-record after upstream guide edits."))
        << editor->coverageLine.getText();
}

TEST_F (EditorTest, WritesSnapshotsOfBothModesAndOfTheWindowWithoutADocument)
{
    {
        FakeHost host;
        auto& processor = host.addProcessor (0);

        for (const auto& [width, height] : { std::pair { 1600, 1000 }, std::pair { 1000, 860 } })
        {
            // The window reads the stored size while it opens, so the size has to be set first.
            processor.editorWidth = width;
            processor.editorHeight = height;
            auto editor = openEditor (processor);
            TestSupport::writeSnapshot (*editor, "Chronotone-no-document-" + juce::String (width) + "x" + juce::String (height));
        }
    }

    DocumentRig rig;
    rig.previewAgainstGuide();

    for (const auto& [width, height] : { std::pair { 1600, 1000 }, std::pair { 1000, 860 } })
    {
        auto editor = openEditor (*rig.processor);
        editor->setSize (width, height);
        clickNote (*editor, rig.note (1).id);
        const auto size = juce::String (width) + "x" + juce::String (height);
        TestSupport::writeSnapshot (*editor, "Chronotone-pitch-" + size);
        editor->setMode (1);
        // Without these checks a snapshot of an empty timing canvas would go unnoticed.
        EXPECT_FALSE (rig.view()->preview.proposals.empty());
        EXPECT_FALSE (rig.view()->record.anchors.empty());
        TestSupport::writeSnapshot (*editor, "Chronotone-timing-" + size);
    }
}

TEST_F (EditorTest, ValuesThatRoundToZeroReadWithoutASignInTheNoteFieldsTheInspectorAndTheCards)
{
    // The analysed melody: a note's manual offset as a pitch drag can leave it, a hair below
    // zero, and the Fixed Offset card as a host's automation sets it just below zero. Raw number
    // text reads them "-0.0"; the editor reads them as zero.
    DocumentRig rig;
    auto editor = openEditor (*rig.processor);
    auto& e = *editor;
    const auto id = rig.note (1).id;
    clickNote (e, id);
    // A control of its own on the same parameter, so that the card text can be read without going
    // through the window's cards.
    SoundControl fixedOffset (*rig.processor, RegionRow::alignOffset);
    int values = 0, rawSignedZero = 0, shownSignedZero = 0;

    // They all round to zero at one decimal but keep their sign bit, which is what puts the minus
    // in raw number text.
    for (const auto v : { -0.049, -0.04, -0.001, -1.0e-9, -0.0 })
    {
        // From a clear offset, so that each value is an edit of its own.
        ASSERT_TRUE (rig.processor->setNoteOffset (id, 5.0, true));
        rig.processor->setNoteOffset (id, v, true);
        e.refresh();
        setPlain (*rig.processor, "align.offset", (float) v);
        const auto card = fixedOffset.slider.getTextFromValue (fixedOffset.slider.getValue());
        ++values;
        // rawSignedZero counts what plain juce::String would show, at most two per value;
        // shownSignedZero counts the texts the editor really shows.
        rawSignedZero += (TestSupport::signsAZero (juce::String (rig.offsetOf (id), 1)) ? 1 : 0)
                       + (TestSupport::signsAZero (juce::String (fixedOffset.slider.getValue(), 1)) ? 1 : 0);
        shownSignedZero += TestSupport::signedZeroCount (e.fields[Editor::noteCentsField].getText())
                         + TestSupport::signedZeroCount (e.inspectorLabel.getText()) + TestSupport::signedZeroCount (card);
        EXPECT_EQ (e.fields[Editor::noteCentsField].getText(), "0.0") << v;
        EXPECT_TRUE (e.inspectorLabel.getText().contains ("\nManual offset 0.0 cents\n")) << v;
        EXPECT_EQ (card, "0.0 ms") << v;
    }

    std::printf ("[ figures  ] %d offsets just below zero on a note and the Fixed Offset card: %d texts read \"-0.0\" with the raw "
                 "number text, %d as shown\n", values, rawSignedZero, shownSignedZero);
    // If raw text showed no signed zeros, the check below would prove nothing; of the ten
    // possible, more than five must occur.
    EXPECT_GT (rawSignedZero, 5);
    EXPECT_EQ (shownSignedZero, 0);

    // Away from zero the sign stays.
    ASSERT_TRUE (rig.processor->setNoteOffset (id, -0.06, true));
    e.refresh();
    // -0.06 rounds to -0.1, so the minus belongs there and dropping it would be wrong.
    EXPECT_EQ (e.fields[Editor::noteCentsField].getText(), "-0.1");
    setPlain (*rig.processor, "align.offset", -0.06f);
    EXPECT_EQ (fixedOffset.slider.getTextFromValue (fixedOffset.slider.getValue()), "-0.1 ms");
}
