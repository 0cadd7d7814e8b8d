#include "EditorSnapshot.h"
#include "effects/equalisation/bandwright/BandwrightEditor.h"
#include "effects/equalisation/bandwright/Processor.h"
#include "EditorRig.h"
#include "GestureLog.h"
#include "NumberTexts.h"
#include "tests/frame/dsp/Material.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Bandwright;

namespace
{
/** A prepared processor and its editor, with helpers to feed audio and act as the mouse. */
struct BandwrightEditorTest : ::testing::Test, TestSupport::EditorRig<BandwrightProcessor, BandwrightEditor>
{
    void set (int slot, BandRow row, float value) { processor->setBandValue (slot, row, value, true); }

    /** Blocks of a stereo sine (or a mono one) through the processor. */
    void processBlocks (int count, double hz = 1000.0, float level = 0.25f, int channels = 2)
    {
        feed (count * 512, [=] (int, int n) { return level * (float) std::sin (juce::MathConstants<double>::twoPi * hz * n / 48000.0); },
              { .channels = channels });
    }
};

using TestSupport::mouseEvent;
using ParameterLog = TestSupport::ParameterGestureCount;
}

TEST_F (BandwrightEditorTest, OpensAtTheStoredSizeClampedAndLaysOutTheHeader)
{
    processor->core.editorWidth.store (500);
    processor->core.editorHeight.store (2000);
    processor->graphZoom().store (4);
    auto editor = open();
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (editor->getBounds(), juce::Rectangle<int> (0, 0, 960, 1500));
    EXPECT_EQ (editor->zoomBox.getText(), juce::String (juce::CharPointer_UTF8 ("\xc2\xb1" "30 dB")));
    EXPECT_EQ (editor->titleLabel.getText(), "VELMORA  |  BANDWRIGHT");

    editor->setSize (1600, 1000);
    EXPECT_EQ (processor->core.editorWidth.load(), 1600);
    EXPECT_EQ (processor->core.editorHeight.load(), 1000);
    EXPECT_EQ (editor->titleLabel.getBounds(), juce::Rectangle<int> (12, 12, 430, 34));
    EXPECT_EQ (editor->bypassButton.getBounds(), juce::Rectangle<int> (1464, 12, 86, 34));
    EXPECT_EQ (editor->zoomBox.getBounds(), juce::Rectangle<int> (1363, 14, 99, 30));
    EXPECT_EQ (editor->zoomLabel.getBounds(), juce::Rectangle<int> (1287, 12, 74, 34));
    EXPECT_EQ (editor->addButton.getBounds(), juce::Rectangle<int> (1207, 14, 78, 30));
    EXPECT_EQ (editor->statusLabel.getBounds(), juce::Rectangle<int> (442, 12, 763, 34));

    // 1600 x 1000: rh = 976 - 34 - 7 = 935, cards 322 high at the bottom, the graph above less 8.
    EXPECT_EQ (editor->viewport.getBounds(), juce::Rectangle<int> (12, 666, 1576, 322));
    EXPECT_EQ (editor->graph.getBounds(), juce::Rectangle<int> (12, 53, 1576, 605));

    // A zoom changed elsewhere (a state load) reaches the box within a tick.
    processor->graphZoom().store (1);
    editor->timerCallback();
    EXPECT_EQ (editor->zoomBox.getSelectedItemIndex(), 1);
}

TEST_F (BandwrightEditorTest, CardsFollowTheExistingSlotsAndTheSelection)
{
    auto editor = open();
    EXPECT_TRUE (editor->emptyLabel.isVisible());
    EXPECT_FALSE (editor->viewport.isVisible());
    EXPECT_EQ (editor->statusLabel.getText(), "0 / 20");

    // The host's automation of "band3_active" shows card 3 within one tick.
    set (2, BandRow::active, 1.0f);
    editor->timerCallback();
    EXPECT_FALSE (editor->emptyLabel.isVisible());
    EXPECT_TRUE (editor->viewport.isVisible());
    EXPECT_TRUE (editor->cards[2]->isVisible());
    EXPECT_EQ (editor->cards[2]->getBounds(), juce::Rectangle<int> (0, 0, 340, 322 - 14));
    EXPECT_EQ (editor->statusLabel.getText(), "1 / 20");
    EXPECT_EQ (editor->cards[2]->titleLabel.getText(), "3  1.00 kHz");

    // The 21st "+ Band" changes no parameter and shows the limit notice.
    for (int i = 0; i < 19; ++i)
        editor->addButton.onClick();

    ASSERT_EQ (processor->countActiveBands(), 20);
    EXPECT_EQ (editor->statusLabel.getText(), "20 / 20");
    EXPECT_FALSE (editor->graph.limitNoticeShowing());

    ParameterLog log (processor->bandParameter (0, BandRow::frequency));
    editor->addButton.onClick();
    EXPECT_EQ (log.changes, 0);
    EXPECT_TRUE (editor->graph.limitNoticeShowing());

    // Selecting slot 17 scrolls its card into view; selecting it again does not scroll.
    editor->setSize (960, 800);
    editor->viewport.setViewPosition (0, 0);
    processor->selectedBand().store (16);
    editor->timerCallback();
    const auto view = editor->viewport.getViewArea();
    EXPECT_TRUE (view.contains (editor->cards[16]->getBounds())) << view.toString();
    EXPECT_EQ (view.getRight(), editor->cards[16]->getRight());

    editor->viewport.setViewPosition (0, 0);
    editor->timerCallback();
    EXPECT_EQ (editor->viewport.getViewPositionX(), 0);

    processor->selectedBand().store (1);
    editor->timerCallback();
    processor->selectedBand().store (0);
    editor->viewport.setViewPosition (3000, 0);
    editor->timerCallback();
    EXPECT_EQ (editor->viewport.getViewPositionX(), 0) << "a card left of the view is brought to its left edge";
}

TEST_F (BandwrightEditorTest, CardsEnableWhatTheSlotUses)
{
    processor->addBand (1000.0, 0.0);
    auto editor = open();
    auto& card = *editor->cards[0];
    const auto enabled = [&card] (int field) { return card.numberSliders[(size_t) field].isEnabled(); };

    // A bell: gain and Q on, slope off; dynamics and saturation fields off until switched on.
    EXPECT_TRUE (enabled (BandCard::gainField));
    EXPECT_TRUE (enabled (BandCard::qField));
    EXPECT_FALSE (card.choiceBoxes[BandCard::slopeChoice].isEnabled());
    EXPECT_FALSE (enabled (BandCard::thresholdField));
    EXPECT_FALSE (enabled (BandCard::driveField));
    EXPECT_EQ (card.statusLabel.getText(), "Dynamics off");
    EXPECT_EQ (card.numberLabels[BandCard::thresholdField].getAlpha(), 0.4f);

    // A High Cut at 6 dB/oct greys out Gain and Q but keeps Slope; 12 dB/oct enables Q.
    set (0, BandRow::shape, (float) highCut);
    set (0, BandRow::slope, 0.0f);
    editor->timerCallback();
    EXPECT_FALSE (enabled (BandCard::gainField));
    EXPECT_FALSE (enabled (BandCard::qField));
    EXPECT_TRUE (card.choiceBoxes[BandCard::slopeChoice].isEnabled());
    set (0, BandRow::slope, 1.0f);
    editor->timerCallback();
    EXPECT_TRUE (enabled (BandCard::qField));

    set (0, BandRow::dynamics, 1.0f);
    set (0, BandRow::saturation, 1.0f);
    editor->timerCallback();
    EXPECT_TRUE (enabled (BandCard::releaseField));
    EXPECT_TRUE (enabled (BandCard::driveField));
    EXPECT_TRUE (card.choiceBoxes[BandCard::modeChoice].isEnabled());
    EXPECT_TRUE (card.choiceBoxes[BandCard::typeChoice].isEnabled());
    EXPECT_FALSE (card.choiceLabels[BandCard::modeChoice].isVisible());

    // The live dynamic gain: "+" only when positive.
    const struct { float gain; const char* text; } statuses[] = { { 2.34f, "+2.3 dB change" }, { -4.06f, "-4.1 dB change" }, { 0.0f, "0.0 dB change" },
                                                           { -0.02f, "0.0 dB change" }, { 0.04f, "0.0 dB change" } };

    for (const auto& s : statuses)
    {
        processor->display().bands[0].dynamicGainDb.store (s.gain);
        card.refreshCard();
        EXPECT_EQ (card.statusLabel.getText(), s.text);
    }

    // A mono track with a Side slot says so whatever the dynamics switch.
    set (0, BandRow::scope, (float) side);
    processBlocks (1, 1000.0, 0.2f, 1);
    card.refreshCard();
    EXPECT_EQ (card.statusLabel.getText(), "Side: no mono signal");

    // Dragging a field selects the slot; the mouse wheel over a field changes nothing.
    EXPECT_FALSE (card.numberSliders[0].isScrollWheelEnabled());
    processor->selectedBand().store (-1);
    card.numberSliders[BandCard::frequencyField].onDragStart();
    EXPECT_EQ (processor->selectedBand().load(), 0);

    // Colours: 20 kHz is the palette's last stop; 1 kHz lies between the 800 Hz and 2500 Hz stops.
    EXPECT_EQ (bandColour (20000.0), juce::Colour (0xffbe79ec));
    EXPECT_EQ (bandColour (30000.0), juce::Colour (0xffbe79ec));
    const auto t = std::log (1000.0 / 800.0) / std::log (2500.0 / 800.0);
    EXPECT_EQ (bandColour (1000.0), juce::Colour (0xff53d6a1).interpolatedWith (juce::Colour (0xff4dd5df), (float) t));
    EXPECT_EQ (frequencyText (250.0), "250 Hz");
    EXPECT_EQ (frequencyText (1000.0), "1.00 kHz");
    EXPECT_EQ (frequencyText (999.99994), "1.00 kHz");
    EXPECT_EQ (frequencyText (999.4), "999 Hz");
}

TEST_F (BandwrightEditorTest, GraphGeometryFollowsTheRateAndTheZoom)
{
    auto editor = open();
    auto& graph = editor->graph;
    const auto plot = graph.plotArea();
    EXPECT_EQ (plot, juce::Rectangle<float> (62.0f, 33.0f, 1576.0f - 124.0f, 605.0f - 66.0f - 16.0f));
    EXPECT_NEAR (graph.xToFrequency (plot.getRight()), 20000.0, 1.0e-6);
    EXPECT_NEAR (graph.xToFrequency (plot.getX() - 40.0f), 20.0, 1.0e-9);
    EXPECT_NEAR (graph.frequencyToX (1000.0), plot.getX() + plot.getWidth() * std::log (50.0) / std::log (1000.0), 1.0e-3);

    processor->graphZoom().store (1);
    EXPECT_NEAR (graph.gainToY (12.0), plot.getY(), 1.0e-4);
    EXPECT_NEAR (graph.yToGain (plot.getBottom()), -12.0, 1.0e-4);
    EXPECT_EQ (graph.yToGain (-5000.0f), 30.0);

    // At 44.1 kHz the axis ends at 19845 Hz.
    processor->prepareToPlay (44100.0, 512);
    processBlocks (1);
    EXPECT_NEAR (graph.maxDisplayFrequency(), 19845.0, 1.0e-6);
    EXPECT_NEAR (graph.xToFrequency (plot.getRight()), 19845.0, 1.0e-3);

    // A handle stays 14 px inside the plot when its gain exceeds the zoom; a cut's sits at 0 dB.
    processor->addBand (100.0, 25.0);
    EXPECT_NEAR (graph.handlePosition (0).y, plot.getY() + 14.0f, 1.0e-4);
    set (0, BandRow::shape, (float) lowCut);
    EXPECT_NEAR (graph.handlePosition (0).y, graph.gainToY (0.0), 1.0e-4);

    // Threshold handles: 16 px from the main handle at 0 dBFS, 96 px at -60 dBFS, whatever the zoom.
    set (0, BandRow::threshold, -60.0f);
    EXPECT_NEAR (graph.thresholdHandlePosition (0, 1).y - graph.handlePosition (0).y, 96.0f, 1.0e-3);
    set (0, BandRow::threshold, 0.0f);
    EXPECT_NEAR (graph.handlePosition (0).y - graph.thresholdHandlePosition (0, -1).y, 16.0f, 1.0e-3);
}

TEST_F (BandwrightEditorTest, DraggingHandlesEditsWithOneGesturePerDrag)
{
    processor->addBand (1000.0, 0.0);
    auto editor = open();
    auto& graph = editor->graph;
    processor->graphZoom().store (1);

    // The main handle: frequency and gain, one gesture each for the whole drag.
    {
        ParameterLog frequency (processor->bandParameter (0, BandRow::frequency)), gain (processor->bandParameter (0, BandRow::gain));
        const auto start = graph.handlePosition (0);
        graph.mouseDown (mouseEvent (graph, start));
        EXPECT_EQ (graph.draggedSlot(), 0);

        for (int step = 1; step <= 5; ++step)
            graph.mouseDrag (mouseEvent (graph, start + juce::Point<float> (20.0f * step, -10.0f * step)));

        graph.mouseUp (mouseEvent (graph, start + juce::Point<float> (100.0f, -50.0f)));
        EXPECT_EQ (frequency.begun, 1);
        EXPECT_EQ (frequency.ended, 1);
        EXPECT_EQ (gain.begun, 1);
        EXPECT_EQ (gain.ended, 1);
        EXPECT_GE (frequency.changes, 5);
        EXPECT_NEAR (processor->bandValue (0, BandRow::gain), 50.0 * 2.0 / graph.plotArea().getHeight() * 12.0, 0.01);
        EXPECT_NEAR (processor->bandValue (0, BandRow::frequency), graph.xToFrequency (start.x + 100.0f), 0.5);
    }

    // Beyond the plot the values stay within 20 Hz .. fmax and +/-30 dB.
    {
        const auto start = graph.handlePosition (0);
        graph.mouseDown (mouseEvent (graph, start));
        graph.mouseDrag (mouseEvent (graph, { 5000.0f, -5000.0f }));
        graph.mouseUp (mouseEvent (graph, { 5000.0f, -5000.0f }));
        EXPECT_NEAR (processor->bandValue (0, BandRow::frequency), 20000.0f, 0.01f);
        EXPECT_EQ (processor->bandValue (0, BandRow::gain), 30.0f);
    }

    // Threshold handles: 20 px away from the main handle lowers the threshold by 15 dB, and a
    // click on a handle sets the mode it stands for.
    set (0, BandRow::gain, 0.0f);
    set (0, BandRow::frequency, 1000.0f);
    set (0, BandRow::dynamics, 1.0f);
    set (0, BandRow::threshold, -20.0f);

    const struct { int side; float mode; } handles[] = { { 1, 0.0f }, { -1, 1.0f } };

    for (const auto& h : handles)
    {
        set (0, BandRow::threshold, -20.0f);
        set (0, BandRow::mode, 1.0f - h.mode);
        ParameterLog threshold (processor->bandParameter (0, BandRow::threshold));
        const auto start = graph.thresholdHandlePosition (0, h.side);
        ASSERT_EQ (graph.hitTest (start).side, h.side);
        graph.mouseDown (mouseEvent (graph, start));
        EXPECT_EQ (processor->bandValue (0, BandRow::mode), h.mode) << h.side;
        graph.mouseDrag (mouseEvent (graph, start + juce::Point<float> (0.0f, 10.0f * (float) h.side)));
        graph.mouseDrag (mouseEvent (graph, start + juce::Point<float> (0.0f, 20.0f * (float) h.side)));
        graph.mouseUp (mouseEvent (graph, start + juce::Point<float> (0.0f, 20.0f * (float) h.side)));
        EXPECT_NEAR (processor->bandValue (0, BandRow::threshold), -35.0f, 1.0e-3f) << h.side;
        EXPECT_EQ (threshold.begun, 1);
        EXPECT_EQ (threshold.ended, 1);
    }

    // A right click toggles the slot's bypass and starts no drag.
    graph.mouseDown (mouseEvent (graph, graph.handlePosition (0), juce::ModifierKeys::rightButtonModifier));
    EXPECT_EQ (processor->bandValue (0, BandRow::bypass), 1.0f);
    EXPECT_EQ (graph.draggedSlot(), -1);

    // Closing the editor mid-drag leaves no gesture open.
    ParameterLog frequency (processor->bandParameter (0, BandRow::frequency));
    graph.mouseDown (mouseEvent (graph, graph.handlePosition (0)));
    editor.reset();
    EXPECT_EQ (frequency.begun, 1);
    EXPECT_EQ (frequency.ended, 1);
}

TEST_F (BandwrightEditorTest, DoubleClicksWheelsAndTooltips)
{
    auto editor = open();
    auto& graph = editor->graph;
    const auto plot = graph.plotArea();
    EXPECT_EQ (graph.getTooltip(), FrequencyGraph::emptyHint);

    // Double-clicking empty space adds a bell there; on a handle it adds nothing.
    const juce::Point<float> at { graph.frequencyToX (300.0), graph.gainToY (3.0) };
    graph.mouseDoubleClick (mouseEvent (graph, at, juce::ModifierKeys::leftButtonModifier, 2));
    ASSERT_EQ (processor->countActiveBands(), 1);
    EXPECT_NEAR (processor->bandValue (0, BandRow::frequency), 300.0f, 0.05f);
    EXPECT_NEAR (processor->bandValue (0, BandRow::gain), 3.0f, 1.0e-3f);
    EXPECT_EQ (processor->selectedBand().load(), 0);

    graph.mouseDoubleClick (mouseEvent (graph, graph.handlePosition (0), juce::ModifierKeys::leftButtonModifier, 2));
    EXPECT_EQ (processor->countActiveBands(), 1);
    graph.mouseDoubleClick (mouseEvent (graph, { plot.getX() - 5.0f, plot.getCentreY() }, juce::ModifierKeys::leftButtonModifier, 2));
    EXPECT_EQ (processor->countActiveBands(), 1) << "outside the plot adds nothing";

    // Hovering the handle names the slot.
    graph.mouseMove (mouseEvent (graph, graph.handlePosition (0), {}));
    EXPECT_EQ (graph.getTooltip(), "Band 1 | 300 Hz | Q 1.00");
    graph.mouseMove (mouseEvent (graph, { 300.0f, 10.0f }, {}));
    EXPECT_EQ (graph.getTooltip(), FrequencyGraph::legendHint);

    set (0, BandRow::dynamics, 1.0f);
    set (0, BandRow::bypass, 1.0f);
    graph.setHover (graph.hitTest (graph.handlePosition (0)));
    EXPECT_EQ (graph.getTooltip(), "Band 1 | 300 Hz | Q 1.00 | BYPASSED | Compression | Threshold -24.0 dBFS. "
                                   "Handle distance edits signal threshold independently of gain zoom.");
    set (0, BandRow::bypass, 0.0f);
    set (0, BandRow::dynamics, 0.0f);

    // The wheel scales Q by e^(2 dy); over a 6 dB/oct cut it explains instead.
    juce::MouseWheelDetails wheel { 0.0f, 0.25f, false, false, false };
    graph.mouseWheelMove (mouseEvent (graph, graph.handlePosition (0), {}), wheel);
    EXPECT_NEAR (processor->bandValue (0, BandRow::q), std::exp (0.5f), 1.0e-3f);

    set (0, BandRow::shape, (float) lowCut);
    set (0, BandRow::slope, 0.0f);
    const auto q = processor->bandValue (0, BandRow::q);
    graph.mouseWheelMove (mouseEvent (graph, graph.handlePosition (0), {}), wheel);
    EXPECT_EQ (processor->bandValue (0, BandRow::q), q);
    EXPECT_EQ (graph.getTooltip(), FrequencyGraph::sixDbCutHint);

    graph.mouseWheelMove (mouseEvent (graph, { plot.getCentreX(), plot.getBottom() - 2.0f }, {}), wheel);
    EXPECT_EQ (processor->bandValue (0, BandRow::q), q) << "empty space";
}

TEST_F (BandwrightEditorTest, TheAnalyserReadsTheRingsOnlyWhenNewSamplesArrived)
{
    auto editor = open();
    const auto& analyser = editor->graph.analyser();

    // A full-scale sine on a bin centre in both channels reads 0 dB once the smoothing settles.
    const auto binHz = 48000.0 * 43.0 / 2048.0;

    for (int tick = 0; tick < 40; ++tick)
    {
        processBlocks (5, binHz, 1.0f);
        editor->graph.updateAnalyser();
    }

    EXPECT_NEAR (analyser.spectrum (0)[43], 0.0f, 0.05f);
    EXPECT_NEAR (analyser.spectrum (1)[43], 0.0f, 0.05f);
    EXPECT_LT (analyser.spectrum (1)[400], -60.0f);

    // Nothing new: the spectra keep their values.
    const auto before = analyser.spectrum (0);
    editor->graph.updateAnalyser();
    EXPECT_EQ (analyser.spectrum (0), before);
}

TEST_F (BandwrightEditorTest, SnapshotsWithBandsOfEveryShapeAndScope)
{
    const struct { int shape; double hz, gain, q; int slope, scope; bool dynamics, saturation, bypass; } bands[] = {
        { lowCut, 40.0, 0.0, 1.0, 3, global, false, false, false },
        { lowShelf, 120.0, 4.0, 0.7, 1, global, true, false, false },
        { bell, 400.0, -6.0, 2.0, 1, mid, false, true, false },
        { bell, 1800.0, 9.0, 4.0, 1, left, true, false, false },
        { highShelf, 6000.0, 3.0, 1.0, 1, side, false, false, false },
        { highCut, 16000.0, 0.0, 1.0, 1, global, false, false, false },
        { bell, 3000.0, 20.0, 1.0, 1, right, false, false, true },
        { highCut, 22000.0, 0.0, 1.0, 4, global, false, false, false },
    };

    for (const auto& b : bands)
    {
        const auto slot = processor->addBand (b.hz, b.gain);
        set (slot, BandRow::shape, (float) b.shape);
        set (slot, BandRow::q, (float) b.q);
        set (slot, BandRow::slope, (float) b.slope);
        set (slot, BandRow::scope, (float) b.scope);
        set (slot, BandRow::dynamics, b.dynamics ? 1.0f : 0.0f);
        set (slot, BandRow::saturation, b.saturation ? 1.0f : 0.0f);
        set (slot, BandRow::drive, b.saturation ? 9.0f : 0.0f);
        set (slot, BandRow::bypass, b.bypass ? 1.0f : 0.0f);
    }

    processor->selectedBand().store (1);
    auto editor = open();

    for (int tick = 0; tick < 10; ++tick)
    {
        processBlocks (3, 220.0, 0.3f);
        editor->timerCallback();
    }

    EXPECT_EQ (editor->statusLabel.getText(), "8 / 20");
    TestSupport::writeSnapshot (*editor, "Bandwright-1600x1000");

    editor->setSize (960, 800);
    editor->timerCallback();
    TestSupport::writeSnapshot (*editor, "Bandwright-960x800");
    EXPECT_EQ (editor->cardStrip.getWidth(), 8 * 340);
}

TEST_F (BandwrightEditorTest, TheDynamicGainStatusNeverReadsASignedZeroOnADrumLoop)
{
    // A compressing bell on the kick, bars of a drum loop with digital silence between them:
    // the kicks pull the slot's gain down, and in each silence it releases towards 0 dB through
    // the twentieth of a decibel that raw number text signs.
    processor->addBand (80.0, 0.0);
    set (0, BandRow::dynamics, 1.0f);
    set (0, BandRow::threshold, -30.0f);
    set (0, BandRow::ratio, 4.0f);
    set (0, BandRow::release, 80.0f);
    auto editor = open();
    auto& card = *editor->cards[0];

    const auto loop = DspTest::drumLoop (48000.0, 12.0, 3);
    int block = 0, redraws = 0, rawSignedZero = 0, shownSignedZero = 0, wrongSign = 0;

    // In every 2.5 s, 1.5 s or 2 s of the loop, then silence.
    const auto silent = [] (int n) { const auto t = n % 120000; return t >= 72000 + 24000 * ((n / 120000) % 2); };
    feed ((int) loop.left.size() / 512 * 512, [&] (int c, int n) { return silent (n) ? 0.0f : (c == 0 ? loop.left : loop.right)[(size_t) n]; },
          { .afterBlock = [&] {
              if (++block % 3 != 0)
                  return;

              editor->timerCallback();
              const auto gain = processor->display().bands[0].dynamicGainDb.load();
              const auto shown = card.statusLabel.getText();
              ++redraws;
              rawSignedZero += TestSupport::signsAZero ((gain > 0.0f ? "+" : "") + juce::String (gain, 1)) ? 1 : 0;
              shownSignedZero += TestSupport::signedZeroCount (shown);

              if (std::abs (gain) >= 0.05f)
                  wrongSign += shown.startsWithChar (gain < 0.0f ? '-' : '+') ? 0 : 1;
          } });

    std::printf ("[ figures  ] compressing bell on drum bars with silence between them: %d redraws; \"-0.0 dB change\" in %d of them with the raw number "
                 "text, %d as shown; %d away from zero with the wrong sign\n", redraws, rawSignedZero, shownSignedZero, wrongSign);
    EXPECT_GT (rawSignedZero, 5);
    EXPECT_EQ (shownSignedZero, 0);
    EXPECT_EQ (wrongSign, 0);
}
