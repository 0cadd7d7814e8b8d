/*
 * Runs audio through a prepared processor, calls the editor's timer tick by hand and reads the
 * resulting labels, sliders and graph geometry. Typically a parameter is set, blocks of a looping
 * voice fill the processor's display state, and timerCallback or graph.refresh carries that state
 * to the components. Blocks must come before the tick, or the labels still show the earlier state.
 * Mouse and wheel handlers are called directly with constructed events, while gesture logs count
 * what reaches the parameters. Selected band, zoom and editor size live in the processor, so tests
 * write and read them there.
 */
#include "EditorSnapshot.h"
#include "OvertonicTestSupport.h"
#include "effects/equalisation/overtonic/OvertonicEditor.h"
#include "effects/equalisation/overtonic/Processor.h"
#include "EditorRig.h"
#include "GestureLog.h"

#include <gtest/gtest.h>

using namespace Overtonic;

namespace
{
// These are the UTF-8 bytes of a middle dot and, below, a long dash. They go through
// CharPointer_UTF8 because a juce::String made from a plain char pointer expects ASCII.
const juce::String dot { juce::CharPointer_UTF8 ("\xc2\xb7") };
const juce::String dash { juce::CharPointer_UTF8 ("\xe2\x80\x94") };

/** A prepared processor and its editor, with helpers to feed a tone and act as the mouse. */
struct OvertonicEditorTest : ::testing::Test, TestSupport::EditorRig<OvertonicProcessor, OvertonicEditor>
{
    // Four seconds, played as a loop. At 110 Hz they hold 440 whole cycles, so the harmonics meet
    // at the wrap without a jump in phase.
    std::vector<float> tone;
    // Samples fed since prepare. It grows without wrapping; the reader takes it modulo the tone's
    // length.
    size_t position = 0;

    OvertonicEditorTest() : EditorRig (false) { prepare (48000.0, 110.0); }

    /** Prepares the processor at a rate and makes the tone a voice at hz. */
    void prepare (double rate, double hz)
    {
        EditorRig::prepare (rate);
        // The last argument is a vibrato depth of 0 cents, so the pitch stays at hz and a label
        // such as 110.0 Hz can be compared as text. The tone is made for one rate and has to be
        // rebuilt with it.
        tone = OvertonicTest::voice (hz, rate, 4.0, 5.5, 0.0).samples;
        position = 0;
    }

    // This overload hides the rig's own set, which takes a parameter id, so setGlobal has to name
    // the base class to reach it.
    void set (int band, BandRow row, float value) { Frame::setParameterFromUi (processor->bandParameter (band, row), value); }
    void setGlobal (const juce::String& id, float value) { EditorRig::set (id, value); }

    /** Blocks of the tone (or silence) through the processor. */
    void processBlocks (int count, bool silent = false)
    {
        // Position moves on after the feed has ended, so during the feed n alone steps through the
        // tone. Silence advances it too. At 48 kHz, 60 blocks are 30720 samples or 0.64 s, the
        // usual time given here for the tracker to lock.
        feed (count * 512, [&] (int, int n) { return silent ? 0.0f : tone[(position + (size_t) n) % tone.size()]; });
        position += (size_t) count * 512;
    }
};

using TestSupport::mouseEvent;
using ParameterLog = TestSupport::ParameterGestureCount;
}

TEST_F (OvertonicEditorTest, OpensAtTheStoredSizeClampedAndLaysOutItsRows)
{
    // Stored before open, because the editor takes its first size from here. The width of 700
    // rises to the minimum of 900 and the height of 2000 falls to the maximum of 1500.
    processor->core.editorWidth.store (700);
    processor->core.editorHeight.store (2000);
    auto editor = open();
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (editor->getBounds(), juce::Rectangle<int> (0, 0, 900, 1500));
    EXPECT_EQ (editor->titleLabel.getText(), "VELMORA  |  OVERTONIC");
    EXPECT_EQ (OvertonicEditor::tooltipDelayMs, 700);
    EXPECT_EQ (editor->detectorBox.getItemText (1), "Sidechain");
    // The literal is split after the sign because a hex escape takes in every hex digit that
    // follows, so it would swallow the 32.
    EXPECT_EQ (editor->zoomBox.getItemText (3), juce::String (juce::CharPointer_UTF8 ("\xc2\xb1" "32 dB")));
    EXPECT_EQ (editor->sensibilitySlider.getTextFromValue (65.0), "65.0 %");

    // A resize is written back to the processor, which keeps the size after the editor is gone.
    editor->setSize (1600, 1000);
    EXPECT_EQ (processor->core.editorWidth.load(), 1600);
    EXPECT_EQ (processor->core.editorHeight.load(), 1000);

    struct Place { juce::Component* component; juce::Rectangle<int> bounds; };
    // Margins of 12 leave 1576 of the 1600 pixels. The graph ends at 88 + 592 = 680, the viewport
    // starts 8 below and ends at 988, 12 above the bottom. Card 3 sits at 3 x 157 = 471, measured
    // inside its strip and not in the editor.
    const Place places[] = {
        { &editor->titleLabel, { 12, 12, 420, 32 } },          { &editor->statusLabel, { 432, 12, 1118, 32 } },
        { &editor->detectorLabel, { 12, 44, 72, 36 } },        { &editor->detectorBox, { 86, 46, 114, 32 } },
        { &editor->sensibilityLabel, { 202, 44, 86, 36 } },    { &editor->sensibilitySlider, { 290, 46, 226, 32 } },
        { &editor->bypassButton, { 1492, 44, 96, 36 } },       { &editor->zoomBox, { 1384, 46, 106, 32 } },
        { &editor->graphLabel, { 1325, 44, 57, 36 } },         { &editor->graph, { 12, 88, 1576, 592 } },
        { &editor->cardViewport, { 12, 688, 1576, 300 } },     { editor->cards[3].get(), { 471, 0, 157, 300 } },
    };

    for (const auto& p : places)
        EXPECT_EQ (p.component->getBounds(), p.bounds) << p.component->getName();

    EXPECT_EQ (editor->documentationButton.getRight(), 1600 - 12);
}

TEST_F (OvertonicEditorTest, TheCardStripScrollsOnlyWhenTenCardsDoNotFit)
{
    auto editor = open();

    struct Case { int width, height, cardWidth, stripHeight; bool scrolls; };

    // The viewport is 24 pixels narrower than the editor. At 900, a tenth of 876 is 87, so cards
    // keep their 154 and the 1540-pixel strip scrolls, with 14 pixels less height. At 2400, a
    // tenth of 2376 gives 237, and at 1600, a tenth of 1576 gives 157; rounding down makes sure
    // ten cards fit.
    for (const auto& c : { Case { 900, 800, 154, 286, true }, Case { 2400, 1000, 237, 300, false }, Case { 1600, 1500, 157, 466, false } })
    {
        editor->setSize (c.width, c.height);
        EXPECT_EQ (editor->cards[0]->getWidth(), c.cardWidth) << c.width;
        EXPECT_EQ (editor->cardStrip.getWidth(), 10 * c.cardWidth) << c.width;
        EXPECT_EQ (editor->cardStrip.getHeight(), c.stripHeight) << c.width;
        EXPECT_EQ (editor->cardViewport.canScrollHorizontally(), c.scrolls) << c.width;
        EXPECT_EQ (editor->cards[9]->getRight(), 10 * c.cardWidth);
    }
}

TEST_F (OvertonicEditorTest, TheStatusLineTellsTheTrackerStateAndItsConfidence)
{
    // The text is a static function of status, frequency and two flags, so its wording is checked
    // without audio. Frequencies round to one decimal (98.26 to 98.3), and no signal drops the
    // frequency even when one is passed in.
    EXPECT_EQ (OvertonicEditor::statusText (tracking, 110.04f, false, false), "F0  110.0 Hz  " + dot + "  Tracking");
    EXPECT_EQ (OvertonicEditor::statusText (held, 98.26f, false, false), "F0  98.3 Hz  " + dot + "  Held");
    EXPECT_EQ (OvertonicEditor::statusText (noSignal, 98.26f, false, false), "No signal");
    EXPECT_EQ (OvertonicEditor::statusText (searching, 0.0f, true, true), "Searching  " + dot + "  Solo inactive  " + dot + "  Bypassed");

    // The label is already filled when the editor opens, before the first tick.
    auto editor = open();
    EXPECT_EQ (editor->statusLabel.getText(), "Searching");
    EXPECT_EQ (editor->statusLabel.findColour (juce::Label::textColourId), OvertonicEditor::quietText);

    processBlocks (60);
    editor->timerCallback();
    EXPECT_EQ (editor->statusLabel.getText(), "F0  110.0 Hz  " + dot + "  Tracking");
    EXPECT_EQ (editor->statusLabel.findColour (juce::Label::textColourId), OvertonicEditor::accent);
    // The exact confidence depends on the tracker, so the expected tooltip is built from the live
    // value and the test just asks for more than 90.
    const auto confidence = juce::roundToInt (processor->display().confidence.load() * 100.0f);
    EXPECT_GT (confidence, 90);
    EXPECT_EQ (editor->statusLabel.getTooltip(), "Confidence " + juce::String (confidence)
                                                   + "%. Inactive solo means selected regions are bypassed, outside the processing range, or have no valid pitch.");

    // A soloed band that is bypassed cannot sound; the global bypass is named last.
    set (4, BandRow::solo, 1.0f);
    set (4, BandRow::bypass, 1.0f);
    setGlobal ("globalBypass", 1.0f);
    processBlocks (1);
    editor->timerCallback();
    EXPECT_EQ (editor->statusLabel.getText(), "F0  110.0 Hz  " + dot + "  Tracking  " + dot + "  Solo inactive  " + dot + "  Bypassed");

    // After 0.64 s of silence the frequency disappears from the line, while the solo and bypass
    // notes stay because they come from parameters and not from the signal.
    processBlocks (60, true);
    editor->timerCallback();
    EXPECT_EQ (editor->statusLabel.getText(), "No signal  " + dot + "  Solo inactive  " + dot + "  Bypassed");
    EXPECT_EQ (editor->statusLabel.findColour (juce::Label::textColourId), OvertonicEditor::quietText);

    // Offline rendering freezes the editor.
    processor->setNonRealtime (true);
    // The tone is back and the tracker locks again, yet the tick has to leave the old text in
    // place.
    processBlocks (60);
    editor->timerCallback();
    EXPECT_TRUE (editor->statusLabel.getText().startsWith ("No signal"));
    processor->setNonRealtime (false);
    // No further block runs before this tick. The new text therefore shows that the audio was
    // tracked all along and that just the editor stood still.
    editor->timerCallback();
    EXPECT_TRUE (editor->statusLabel.getText().startsWith ("F0  110.0 Hz")) << editor->statusLabel.getText();
}

TEST_F (OvertonicEditorTest, AZoomFromALoadedStateReachesTheBoxWithinATick)
{
    auto editor = open();
    // Box ids start at 1 and the stored zoom at 0, so id 1 stands for zoom 0 and zoom 3 for the
    // fourth item.
    EXPECT_EQ (editor->zoomBox.getSelectedId(), 1);

    // Starting from the processor's own saved state means that the zoom attribute is the one thing
    // the reload changes.
    juce::MemoryBlock state;
    processor->getStateInformation (state);
    auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
    xml->setAttribute ("graphZoom", 3);
    juce::AudioProcessor::copyXmlToBinary (*xml, state);
    processor->setStateInformation (state.getData(), (int) state.getSize());

    editor->timerCallback();
    EXPECT_EQ (editor->zoomBox.getText(), juce::String (juce::CharPointer_UTF8 ("\xc2\xb1" "32 dB")));
    EXPECT_EQ (processor->graphZoom().load(), 3);
    EXPECT_EQ (editor->graph.zoomRange(), 32.0);

    // The user's choice is stored as the view's zoom.
    editor->zoomBox.setSelectedId (2, juce::sendNotificationSync);
    EXPECT_EQ (processor->graphZoom().load(), 1);
}

TEST_F (OvertonicEditorTest, CardsShowTheBandsFrequencyStateAndDynamics)
{
    auto editor = open();
    auto& f = *editor->cards[2];
    EXPECT_EQ (f.nameLabel.getText(), "F");
    EXPECT_EQ (f.nameLabel.getTooltip(), "Fundamental");
    // No audio has run, so the band has no frequency yet: the label shows a dash, and the tooltip
    // still gives the number as 0.00 Hz.
    EXPECT_EQ (f.frequencyLabel.getText(), dash);
    EXPECT_EQ (f.frequencyLabel.getTooltip(), "0.00 Hz " + dash + " inactive, bypassed or held");
    EXPECT_EQ (f.frequencyLabel.findColour (juce::Label::textColourId), BandCard::inactiveText);
    EXPECT_EQ (f.valueSliders[0].getName(), "F Gain (dB)");
    EXPECT_EQ (f.valueSliders[0].getTooltip(), "Fundamental " + dash + " Gain (dB). Type a value or drag.");
    EXPECT_EQ (f.valueCaptions[3].getText(), "Ratio");

    // Dynamics off: the four dynamics rows are greyed and disabled.
    EXPECT_EQ (f.reductionLabel.getText(), "Dynamics off");

    for (size_t i = 0; i < BandCard::valueRows.size(); ++i)
    {
        const auto dynamicsRow = i >= BandCard::firstDynamicsRow;
        EXPECT_EQ (f.valueSliders[i].isEnabled(), ! dynamicsRow) << i;
        EXPECT_EQ (f.valueCaptions[i].getAlpha(), dynamicsRow ? 0.4f : 1.0f) << i;
    }

    // The settings need a tick to reach the card: the ratio row, disabled above, is enabled after
    // it.
    set (2, BandRow::dynamics, 1.0f);
    set (2, BandRow::ratio, 3.0f);
    processBlocks (60);
    editor->timerCallback();
    EXPECT_EQ (f.frequencyLabel.getText(), "110 Hz");
    EXPECT_TRUE (f.frequencyLabel.getTooltip().endsWith (" Hz " + dash + " tracking")) << f.frequencyLabel.getTooltip();
    EXPECT_EQ (f.frequencyLabel.findColour (juce::Label::textColourId), juce::Colours::white);
    // The amount of reduction depends on level and timing, so just the start of the text is
    // compared.
    EXPECT_TRUE (f.reductionLabel.getText().startsWith ("Reduction  ")) << f.reductionLabel.getText();
    EXPECT_TRUE (f.valueSliders[3].isEnabled());
    EXPECT_EQ (f.valueCaptions[3].getAlpha(), 1.0f);
    EXPECT_EQ (f.valueSliders[3].getTextFromValue (3.0), "3.00");
    // Gain shows one decimal and ratio two. The value -2.25 is exact in binary and lies midway
    // between two results; it reads -2.2.
    EXPECT_EQ (f.valueSliders[0].getTextFromValue (-2.25), "-2.2");
    // H8 is eight times the fundamental: 8 x 110 = 880 Hz.
    EXPECT_EQ (editor->cards[9]->frequencyLabel.getText(), "880 Hz");

    // Without a tone the bands stay where they were and read as held, greyed once no longer fresh.
    processBlocks (30, true);
    editor->timerCallback();
    // 30 silent blocks are 0.32 s. The label checks below mean something only if the tracker is
    // holding at this point, so the test stops here otherwise.
    ASSERT_EQ (processor->display().trackingStatus.load(), (int) held);
    EXPECT_EQ (f.frequencyLabel.getText(), "110 Hz " + dot + " held");
    processBlocks (30, true);
    editor->timerCallback();
    EXPECT_EQ (f.frequencyLabel.getText(), "110 Hz " + dot + " held");
    EXPECT_EQ (f.frequencyLabel.findColour (juce::Label::textColourId), BandCard::inactiveText);
    EXPECT_TRUE (f.frequencyLabel.getTooltip().endsWith ("inactive, bypassed or held"));

    // A press anywhere on a card selects its band; so does dragging one of its sliders.
    auto& h4 = *editor->cards[5];
    // The card's handler gets an event whose component is the label inside it, as happens when a
    // component listens to the mouse events of its children.
    h4.mouseDown (mouseEvent (h4.frequencyLabel, {}));
    EXPECT_EQ (processor->selectedBand().load(), 5);
    editor->cards[7]->valueSliders[1].onDragStart();
    EXPECT_EQ (processor->selectedBand().load(), 7);
}

TEST_F (OvertonicEditorTest, ABandAboveTheLimitReadsInKilohertzAndOutOfRange)
{
    // At 16 kHz the limit is 7.2 kHz: with a 1 kHz fundamental H8 (8 kHz) is out, H7 (7 kHz) in.
    prepare (16000.0, 1000.0);
    // With its dynamics on, H8 would otherwise show a reduction. Out of range has to win over
    // that, while H7 below keeps the ordinary text.
    set (9, BandRow::dynamics, 1.0f);
    auto editor = open();
    processBlocks (40);
    editor->timerCallback();

    auto& h8 = *editor->cards[9];
    EXPECT_EQ (h8.frequencyLabel.getText(), "8 kHz");
    EXPECT_TRUE (h8.frequencyLabel.getTooltip().endsWith ("outside the processing range")) << h8.frequencyLabel.getTooltip();
    EXPECT_EQ (h8.reductionLabel.getText(), "Out of range");
    EXPECT_EQ (editor->cards[8]->frequencyLabel.getText(), "7 kHz");
    EXPECT_EQ (editor->cards[8]->reductionLabel.getText(), "Dynamics off");
}

TEST_F (OvertonicEditorTest, TheGraphShowsNoNodesUntilAFundamentalIsLocked)
{
    auto editor = open();
    auto& graph = editor->graph;
    graph.refresh();
    const auto plot = graph.plotArea();
    // The graph is 1576 x 592 at the default editor size. The plot leaves 62 pixels at either
    // side, 25 above and 48 below, and later tests pick their sizes from these margins.
    EXPECT_EQ (plot, juce::Rectangle<float> (62.0f, 25.0f, 1576.0f - 124.0f, 592.0f - 73.0f));

    // Probes eleven points from the left to the right edge at three heights. A result of -1 means
    // that no band was hit.
    for (const auto y : { plot.getCentreY(), plot.getY() + 20.0f, plot.getBottom() - 5.0f })
        for (int i = 0; i <= 10; ++i)
            EXPECT_EQ (graph.hitTestBand ({ plot.getX() + plot.getWidth() * (float) i / 10.0f, y }), -1);

    // A wheel over nothing changes nothing.
    ParameterLog q (processor->bandParameter (2, BandRow::q));
    juce::MouseWheelDetails wheel {};
    wheel.deltaY = 0.25f;
    graph.mouseWheelMove (mouseEvent (graph, { plot.getCentreX(), plot.getCentreY() }, {}), wheel);
    EXPECT_EQ (q.changes, 0);
    EXPECT_EQ (q.begun, 0);
}

TEST_F (OvertonicEditorTest, DraggingANodeChangesItsGainByTheZoomedDistance)
{
    auto editor = open();
    auto& graph = editor->graph;
    set (2, BandRow::gain, 2.0f);
    processBlocks (60);
    editor->timerCallback();
    graph.setSize (1200, 473);  // a 400-pixel plot
    // Zoom 0 shows 6 dB up and down, so the 400 pixels span 12 dB.
    processor->graphZoom().store (0);

    const auto node = graph.nodePosition (2);
    EXPECT_NEAR (node.x, graph.frequencyToX (110.0), 0.1f);
    EXPECT_NEAR (node.y, graph.gainToY (2.0), 0.1f);
    ASSERT_EQ (graph.hitTestBand (node), 2);

    ParameterLog gain (processor->bandParameter (2, BandRow::gain));
    graph.mouseDown (mouseEvent (graph, node));
    EXPECT_EQ (graph.draggedBand(), 2);
    // 10 / 400 x 12 = 0.3 dB, added to the 2.0 dB the band had at the press.
    graph.mouseDrag (mouseEvent (graph, node - juce::Point<float> (0.0f, 10.0f)));
    EXPECT_NEAR (processor->bandValue (2, BandRow::gain), 2.3f, 1.0e-4f) << "10 px of a 400 px plot at +-6 dB";
    // The sideways 40 pixels have no effect. The 10000 pixels down would be 300 dB, and the gain
    // stops at the parameter's minimum of -32, not at the visible -6.
    graph.mouseDrag (mouseEvent (graph, node + juce::Point<float> (40.0f, 10000.0f)));
    EXPECT_EQ (processor->bandValue (2, BandRow::gain), -32.0f);
    graph.mouseUp (mouseEvent (graph, node));
    // Both drags belong to one gesture that opens at the press and closes at the release, so a
    // host sees a single edit.
    EXPECT_EQ (gain.begun, 1);
    EXPECT_EQ (gain.ended, 1);
    EXPECT_EQ (graph.draggedBand(), -1);

    // The wheel on a node changes its Q by e^(2 x delta), inside one gesture.
    ParameterLog q (processor->bandParameter (4, BandRow::q));
    juce::MouseWheelDetails wheel {};
    wheel.deltaY = 0.25f;
    graph.mouseWheelMove (mouseEvent (graph, graph.nodePosition (4), {}), wheel);
    // Q starts at its default of 1, so e^(2 x 0.25) gives 1.6487. The tolerance leaves room for
    // the parameter's step of 0.01.
    EXPECT_NEAR (processor->bandValue (4, BandRow::q), std::exp (0.5f), 0.01f);
    EXPECT_EQ (q.begun, 1);
    EXPECT_EQ (q.ended, 1);
    EXPECT_EQ (processor->selectedBand().load(), 4);
}

TEST_F (OvertonicEditorTest, NodesBeyondTheRangeSitInsideTheEdgeWithAnArrow)
{
    auto editor = open();
    auto& graph = editor->graph;
    set (2, BandRow::gain, 20.0f);
    set (5, BandRow::gain, -14.0f);
    processor->graphZoom().store (1);
    processBlocks (60);
    graph.refresh();

    const auto plot = graph.plotArea();
    // A gain outside the visible range keeps its node 11 pixels inside the plot edge, where it can
    // still be grabbed. The arrow in the label tells that the real value lies further up or down.
    EXPECT_EQ (graph.nodePosition (2).y, plot.getY() + 11.0f);
    EXPECT_EQ (graph.nodePosition (5).y, plot.getBottom() - 11.0f);
    EXPECT_EQ (graph.nodeLabel (2), "F" + juce::String (juce::CharPointer_UTF8 ("\xe2\x86\x91")));
    EXPECT_EQ (graph.nodeLabel (5), "H4" + juce::String (juce::CharPointer_UTF8 ("\xe2\x86\x93")));
    EXPECT_EQ (graph.nodeLabel (3), "H2");

    // At 32 dB up and down, the 20 dB fit and the arrow goes. The label follows the stored zoom
    // directly, with no refresh in between.
    processor->graphZoom().store (3);
    EXPECT_EQ (graph.nodeLabel (2), "F");
}

TEST_F (OvertonicEditorTest, CloseNodesGoToTheSelectedBandAndARightClickOnACurveTogglesBypass)
{
    auto editor = open();
    auto& graph = editor->graph;
    processBlocks (60);
    // 124 pixels are just the two side margins of 62, which leaves a plot width of 0. With every
    // gain still at 0 dB the nodes share their height as well.
    graph.setSize (124, 300);
    graph.refresh();

    // A plot without width puts every node at one place: the selected band is picked.
    const auto place = graph.nodePosition (8);
    ASSERT_EQ (graph.nodePosition (2), place);

    for (const auto selected : { 8, 3, 0 })
    {
        processor->selectedBand().store (selected);
        EXPECT_EQ (graph.hitTestBand (place), selected);
    }

    // A right click on F's curve, away from every node, toggles its bypass and nothing else.
    graph.setSize (1200, 473);
    processor->graphZoom().store (1);
    // The gain lifts F's curve away from the flat line. The blocks and the refresh then bring it
    // into the display state that the expected point is computed from.
    set (2, BandRow::gain, 9.0f);
    processBlocks (10);
    graph.refresh();
    const auto x = graph.frequencyToX (110.0 * 1.18);
    const auto hz = 110.0 * 1.18;
    const auto& d = processor->display().bands[2];
    // The expected curve is rebuilt from the frequency, Q and gain on display, at the prepared
    // rate, so it matches what is drawn even if those differ from the parameters. At 110 x 1.18 =
    // 129.8 Hz the point lies between F and H2, and 2 pixels off the curve to need the hit
    // tolerance.
    const auto db = 20.0 * std::log10 (std::abs (bellResponse (designBell (48000.0, d.frequencyHz.load(), d.q.load(), d.gainDb.load()), hz, 48000.0)));
    const juce::Point<float> onCurve { x, graph.gainToY (db) + 2.0f };
    // More than 18 pixels from the node, so that the hit below comes from the curve and not from
    // the node.
    ASSERT_GT (graph.nodePosition (2).getDistanceFrom (onCurve), 18.0f);
    ASSERT_EQ (graph.hitTestBand (onCurve), 2);

    ParameterLog bypass (processor->bandParameter (2, BandRow::bypass)), gain (processor->bandParameter (2, BandRow::gain));
    graph.mouseDown (mouseEvent (graph, onCurve, juce::ModifierKeys::rightButtonModifier));
    EXPECT_EQ (processor->bandValue (2, BandRow::bypass), 1.0f);
    EXPECT_EQ (bypass.begun, 1);
    EXPECT_EQ (bypass.ended, 1);
    EXPECT_EQ (gain.changes, 0);
    EXPECT_EQ (graph.draggedBand(), -1);
    // The same point still finds F while it is bypassed, so a second right click can bring the
    // band back.
    graph.mouseDown (mouseEvent (graph, onCurve, juce::ModifierKeys::rightButtonModifier));
    EXPECT_EQ (processor->bandValue (2, BandRow::bypass), 0.0f);

    // The tooltip names the band under the mouse.
    graph.mouseMove (mouseEvent (graph, graph.nodePosition (2), {}));
    EXPECT_EQ (graph.getTooltip(), "F  " + juce::String (d.targetHz.load(), 2) + " Hz   9.0 dB   Q 1.00");
    // This point lies in the left margin, outside the plot, so the tooltip returns to its general
    // text.
    graph.mouseMove (mouseEvent (graph, { 5.0f, 5.0f }, {}));
    EXPECT_EQ (graph.getTooltip(), FrequencyGraph::emptyHoverTooltip);
}

TEST_F (OvertonicEditorTest, SnapshotsWhileAToneIsTracked)
{
    // The bands are set to cover different looks in one picture: boost, cut, a narrow Q, dynamics,
    // a bypassed band and, at H8, a gain below the visible range.
    set (2, BandRow::gain, 6.0f);
    set (3, BandRow::gain, -4.5f);
    set (4, BandRow::gain, 3.0f);
    set (4, BandRow::q, 4.0f);
    set (5, BandRow::dynamics, 1.0f);
    set (5, BandRow::threshold, -40.0f);
    set (5, BandRow::ratio, 4.0f);
    set (7, BandRow::bypass, 1.0f);
    set (7, BandRow::gain, 8.0f);
    set (9, BandRow::gain, -20.0f);
    processor->selectedBand().store (2);
    processor->graphZoom().store (1);
    auto editor = open();

    // 40 ticks with 3 blocks in between make 1.28 s of audio, a tick every 32 ms, so the picture
    // shows a running editor and not its first state.
    for (int tick = 0; tick < 40; ++tick)
    {
        processBlocks (3);
        editor->timerCallback();
    }

    EXPECT_TRUE (editor->statusLabel.getText().startsWith ("F0  110.0 Hz"));
    TestSupport::writeSnapshot (*editor, "Overtonic-1600x1000");

    // At this size the cards no longer fit and the strip scrolls, which gives the second picture a
    // different layout.
    editor->setSize (900, 800);
    editor->timerCallback();
    TestSupport::writeSnapshot (*editor, "Overtonic-900x800");
}
