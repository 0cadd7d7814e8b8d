/*
 * Opens the editor on a real processor and checks its layout, texts, preset box, history plot and
 * status line. Input comes from parameters, from records pushed straight into the scope, from
 * values written to the bus, or from audio played through the processor. The timer callback is
 * called by hand and takes the place of the running timer: it moves queued records into the
 * history and refreshes the thresholds and enabled states. The status text picks up parameters and
 * bus values without a tick, but needs one for the sidechain level. The editor must be open before
 * audio is played, because history records are made just while its flag on the bus is set.
 */
#include "EditorSnapshot.h"
#include "Material.h"

#include "effects/dynamics/hushline/GateEditor.h"
#include "effects/dynamics/hushline/Processor.h"
#include "EditorRig.h"

#include <gtest/gtest.h>

using namespace Hushline;
using Rect = juce::Rectangle<int>;

namespace
{
// Joins the test framework's fixture to the shared editor rig, so each test gets its own processor
// and decides itself when to open the editor.
struct HushlineEditor : ::testing::Test, TestSupport::EditorRig<Processor, GateEditor>
{
    // Queues one history record without running the gate, so a test can choose values exactly.
    // Nothing shows until the next timer callback.
    void push (float level, float attenuation, float state, float sidechain)
    {
        processor->core.analysisBus.scope.push ({ level, attenuation, state, sidechain });
    }

    /** Plays a stereo signal through the processor in blocks of 512. */
    void play (const HushlineTest::Signal& left, const HushlineTest::Signal& right)
    {
        // The length is rounded down to whole blocks, so a tail shorter than 512 samples is not
        // played: 1000 samples would give 512.
        feed ((int) left.size() / 512 * 512, [&] (int c, int n) { return (c == 0 ? left : right)[(size_t) n]; });
    }
};
} // namespace

TEST_F (HushlineEditor, LaysOutThreeSectionsAndTheGraphAtTheDefaultAndMinimumSizes)
{
    auto editor = open();
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (editor->getBounds(), Rect (0, 0, 1600, 1000));
    EXPECT_EQ (processor->core.analysisBus.editorOpen.load(), 1);

    // The sections share the width left after 30-pixel margins and two 12-pixel gaps: 1516 / 3
    // gives 505, and the last section takes the odd pixel.
    EXPECT_EQ (editor->sectionArea (0), Rect (30, 628, 505, 310));
    EXPECT_EQ (editor->sectionArea (1), Rect (547, 628, 505, 310));
    EXPECT_EQ (editor->sectionArea (2), Rect (1064, 628, 506, 310));
    EXPECT_EQ (editor->graphArea(), Rect (79, 132, 1442, 440));

    // Controls sit 14 pixels inside their section's sides. In the first section five rows share
    // 262 pixels, four of 52 and a last one of 54 that takes up the remainder.
    const struct { juce::Component* control; Rect bounds; } controls[] = {
        { &editor->openThreshold, { 44, 662, 477, 52 } },
        { &editor->hysteresis, { 44, 714, 477, 52 } },
        { &editor->detectorHighpass, { 44, 766, 477, 52 } },
        { &editor->detectorLowpass, { 44, 818, 477, 52 } },
        { &editor->keySource, { 44, 870, 477, 54 } },
        { &editor->mode, { 561, 662, 477, 64 } },
        { &editor->attack, { 561, 726, 477, 62 } },
        { &editor->hold, { 561, 788, 477, 62 } },
        { &editor->release, { 561, 850, 477, 62 } },
        { &editor->maximumAttenuation, { 1078, 662, 478, 64 } },
        { &editor->expanderRatio, { 1078, 726, 478, 64 } },
        { &editor->keyListen, { 1078, 790, 478, 40 } },
        { &editor->bypass, { 1078, 830, 478, 40 } },
        { &editor->presetBox, { 1078, 870, 478, 36 } },
    };
    for (const auto& c : controls)
        EXPECT_EQ (c.control->getBounds(), c.bounds) << c.control->getName();

    // The sections keep their height of 310, so the graph gives up all 240 pixels of lost height,
    // from 440 to 200. The new size is also stored in the processor.
    editor->setSize (1000, 760);
    EXPECT_EQ (processor->core.editorWidth.load(), 1000);
    EXPECT_EQ (processor->core.editorHeight.load(), 760);
    EXPECT_EQ (editor->sectionArea (0), Rect (30, 388, 305, 310));
    EXPECT_EQ (editor->sectionArea (1), Rect (347, 388, 305, 310));
    EXPECT_EQ (editor->sectionArea (2), Rect (664, 388, 306, 310));
    EXPECT_EQ (editor->graphArea(), Rect (79, 132, 842, 200));

    // Far too small: nothing is negative.
    editor->setBounds (0, 0, 40, 30);
    EXPECT_GE (editor->graphArea().getWidth(), 0);
    EXPECT_GE (editor->sectionArea (2).getHeight(), 0);

    // Destroying the editor must clear the flag, or the engine would go on queueing records that
    // nobody reads.
    editor.reset();
    EXPECT_EQ (processor->core.analysisBus.editorOpen.load(), 0);
}

TEST_F (HushlineEditor, ControlsCarryTheirCaptionsSuffixesAndPresets)
{
    auto editor = open();
    const struct { UI::Number* number; const char* caption; const char* suffix; } numbers[] = {
        { &editor->openThreshold, "Open Threshold", " dBFS" }, { &editor->hysteresis, "Hysteresis", " dB" },
        { &editor->detectorHighpass, "Detector HP", " Hz" },    { &editor->detectorLowpass, "Detector LP", " Hz" },
        { &editor->attack, "Attack", " ms" },                   { &editor->hold, "Hold", " ms" },
        { &editor->release, "Release", " ms" },                 { &editor->maximumAttenuation, "Maximum Attenuation", " dB" },
        { &editor->expanderRatio, "Expander Ratio", ":1" },
    };
    // The caption serves as the tooltip too, so changing one without the other fails here.
    for (const auto& n : numbers)
    {
        EXPECT_EQ (n.number->label.getText(), n.caption);
        EXPECT_EQ (n.number->slider.getTextValueSuffix(), n.suffix);
        EXPECT_EQ (n.number->slider.getTooltip(), n.caption);
    }

    EXPECT_EQ (editor->keySource.label.getText(), "Key Source");
    EXPECT_EQ (editor->keySource.box.getItemText (1), "Sidechain");
    EXPECT_EQ (editor->mode.box.getItemText (1), "Gate");
    EXPECT_EQ (editor->keyListen.getButtonText(), "Key Listen");
    EXPECT_EQ (editor->bypass.getButtonText(), "Bypass");

    EXPECT_EQ (editor->presetBox.getNumItems(), 3);
    EXPECT_EQ (editor->presetBox.getItemText (0), "Neutral");
    EXPECT_EQ (editor->presetBox.getItemText (1), "Gentle Cleanup");
    EXPECT_EQ (editor->presetBox.getItemText (2), "Tight Gate");
    // Item ids are the preset's index plus one, because a combo box uses id 0 for no selection.
    // Tight Gate is therefore index 2 and id 3.
    EXPECT_EQ (editor->presetBox.getItemId (2), 3);
    EXPECT_EQ (editor->presetBox.getSelectedId(), 0);
    EXPECT_EQ (editor->presetBox.getTextWhenNothingSelected(), "Load preset");
    EXPECT_EQ (editor->presetBox.getTooltip(), "Loads sound settings; preserves bypass and clears Listen");
}

TEST_F (HushlineEditor, ChoosingTightGateWhileListeningSwitchesListenOffAndKeepsBypass)
{
    auto editor = open();
    set ("listen", 1.0f);
    set ("bypass", 1.0f);

    // The synchronous notification runs the box's handler before this call returns, so the
    // snapshot on the next line already holds the preset.
    editor->presetBox.setSelectedId (3, juce::sendNotificationSync);
    const auto s = processor->core.snapshot();
    EXPECT_EQ (s[listenIndex], 0.0f);
    EXPECT_EQ (s[bypassIndex], 1.0f);
    EXPECT_EQ (s[modeIndex], 1.0f);
    EXPECT_EQ (s[thresholdDbIndex], -35.0f);
    EXPECT_EQ (s[rangeDbIndex], 60.0f);
    // Going back to no selection lets the same preset be chosen again, since a combo box reports
    // changes of selection.
    EXPECT_EQ (editor->presetBox.getSelectedId(), 0) << "the box shows \"Load preset\" again";
    EXPECT_EQ (processor->core.extra ("selectedTarget").load(), -1);
}

// The ratio has no effect on a gate's attenuation, so its control is greyed out. The editor
// notices the mode on its tick, hence a callback after each change.
TEST_F (HushlineEditor, GateModeDisablesTheExpanderRatioOnTheNextTick)
{
    auto editor = open();
    EXPECT_TRUE (editor->expanderRatio.isEnabled());
    set ("mode", 1.0f);
    editor->timerCallback();
    EXPECT_FALSE (editor->expanderRatio.isEnabled());
    set ("mode", 0.0f);
    editor->timerCallback();
    EXPECT_TRUE (editor->expanderRatio.isEnabled());
}

TEST_F (HushlineEditor, HistoryFillsFromTheRecordsAndAMarkerEmptiesIt)
{
    auto editor = open();
    const auto& history = editor->historyView();
    const auto graph = editor->graphArea();

    for (int i = 0; i < 600; ++i)
        push (-30.0f, 6.0f, 2.0f, 0.0f);
    editor->timerCallback();
    ASSERT_EQ (history.count(), 600);

    // Three seconds fill the right half of the plot, the newest at its right edge.
    const auto left = history.getX() + history.shownX (0);
    // shownX counts from the history component's own left edge, so getX is added before comparing
    // with the graph's area.
    const auto right = history.getX() + history.shownX (599);
    EXPECT_NEAR (right, (float) graph.getRight(), 0.01f);
    // Records are placed from the right over 1199 steps, so the oldest of 600 sits at step 600. At
    // a width of 1442 that is 721.6 pixels, within one pixel of the middle.
    EXPECT_NEAR (left, (float) graph.getX() + (float) graph.getWidth() * 600.0f / 1199.0f, 0.01f);
    EXPECT_NEAR (left - (float) graph.getX(), (float) graph.getWidth() / 2.0f, 1.0f);
    EXPECT_EQ (history.shownValue (0, 599), -30.0f);
    EXPECT_EQ (history.shownValue (1, 599), 6.0f);

    // All three records arrive in the same tick, so their order within the batch matters. The
    // middle one, with state -1, is the marker: it drops the 600 older records and the -20 just
    // before it, and isn't kept itself.
    push (-20.0f, 0.0f, 2.0f, 0.0f);
    push (-120.0f, 0.0f, -1.0f, 0.0f);
    push (-25.0f, 0.0f, 2.0f, 0.0f);
    editor->timerCallback();
    EXPECT_EQ (history.count(), 1) << "the marker emptied the history before the last record";
    EXPECT_EQ (history.shownValue (0, 0), -25.0f);

    // More records than the plot can hold: the count must stop at its length.
    for (int i = 0; i < 1500; ++i)
        push (-10.0f, 0.0f, 2.0f, 0.0f);
    editor->timerCallback();
    EXPECT_EQ (history.count(), GateHistory::length);
}

// The close threshold is the open threshold minus the hysteresis: -40 - 3 = -43, then -25.5 - 6 =
// -31.5 after the change. The editor takes new values over on a tick.
TEST_F (HushlineEditor, ThresholdLinesCarryTheirLabels)
{
    EXPECT_EQ (GateHistory::openLabel (-40.0f), "Open -40.0 dBFS");
    EXPECT_EQ (GateHistory::closeLabel (-43.0f), "Close -43.0");

    auto editor = open();
    EXPECT_EQ (editor->historyView().getOpenThreshold(), -40.0f);
    EXPECT_EQ (editor->historyView().getCloseThreshold(), -43.0f);

    set ("thresholdDb", -25.5f);
    set ("hysteresisDb", 6.0f);
    editor->timerCallback();
    EXPECT_EQ (editor->historyView().getOpenThreshold(), -25.5f);
    EXPECT_EQ (editor->historyView().getCloseThreshold(), -31.5f);
    EXPECT_EQ (GateHistory::closeLabel (editor->historyView().getCloseThreshold()), "Close -31.5");
}

TEST_F (HushlineEditor, StatusLineShowsTheStateTheKeyAndTheSidechain)
{
    auto editor = open();
    EXPECT_EQ (editor->statusText(), "CLOSED    Attenuation 0.0 dB    Stereo linked    Key: Main    Sidechain: silent / absent");

    // Slot 1 holds the attenuation, shown to one decimal, and slot 2 the gate state: 0 closed, 1
    // hold, 2 open. The text is built when asked for, so no tick is needed here.
    auto& bus = processor->core.analysisBus;
    bus.values[1] = 12.34f;
    bus.values[2] = 1.0f;
    EXPECT_EQ (editor->statusText(), "HOLD    Attenuation 12.3 dB    Stereo linked    Key: Main    Sidechain: silent / absent");
    bus.values[2] = 2.0f;
    set ("source", 1.0f);
    EXPECT_TRUE (editor->statusText().startsWith ("OPEN"));
    EXPECT_TRUE (editor->statusText().contains ("Key: Sidechain"));
    // Listen replaces the gate state at the start of the line, and bypass in turn replaces listen,
    // which is still on when bypass is set.
    set ("listen", 1.0f);
    EXPECT_TRUE (editor->statusText().startsWith ("KEY LISTEN"));
    set ("bypass", 1.0f);
    EXPECT_TRUE (editor->statusText().startsWith ("BYPASSED"));

    // A sidechain level shows as signal, then decays by 0.85 a tick until it reads silent again.
    push (-30.0f, 0.0f, 2.0f, 0.01f);
    editor->timerCallback();
    EXPECT_TRUE (editor->statusText().endsWith ("Sidechain: signal"));
    int ticks = 0;
    // After 42 ticks the level is 1.085e-5 and still reads as signal; the 43rd brings it to
    // 9.2e-6. The limit of 100 ends the loop if the level never decays.
    while (editor->statusText().endsWith ("signal") && ticks < 100)
    {
        editor->timerCallback();
        ++ticks;
    }
    EXPECT_EQ (ticks, 43) << "0.01 x 0.85^43 < 1e-5";
    EXPECT_TRUE (editor->statusText().endsWith ("Sidechain: silent / absent"));
}

TEST_F (HushlineEditor, SnapshotsWithADrumLoopThroughTightGate)
{
    // The preset is applied by index before the editor opens, so the editor has to pick up
    // settings that were already in place.
    processor->applyPreset (2);
    auto editor = open();
    HushlineTest::DrumLoop loop (3.5);
    play (loop.left, loop.right);
    editor->timerCallback();
    // At 200 records a second, 3.5 seconds give about 700, all queued until this one tick.
    EXPECT_GT (editor->historyView().count(), 600);
    // The state depends on where the loop stops, so any of the three is accepted; a bypassed or
    // listening line would fail.
    EXPECT_TRUE (editor->statusText().startsWith ("CLOSED") || editor->statusText().startsWith ("OPEN")
                 || editor->statusText().startsWith ("HOLD"));
    TestSupport::writeSnapshot (*editor, "Hushline-1600x1000");

    // Audio is played again after the resize, so the smaller picture shows fresh history at its
    // new width.
    editor->setSize (1000, 760);
    play (loop.left, loop.right);
    editor->timerCallback();
    TestSupport::writeSnapshot (*editor, "Hushline-1000x760");
}
