/*
 * Drives the editor without a window and checks its layout, its texts, its mouse handling, the
 * frames it shows and the pixels it paints. Parameters and audio go in through a prepared
 * processor; the editor picks up analysis frames when its timer callback is called by hand, so a
 * test plays first, ticks next and reads the display last. The mode and sidechain lines are read
 * straight after a change, without a tick. Processor and editor also share the stored window width
 * and the selected starting point.
 */
#include "effects/equalisation/clearweave/UnmaskEditor.h"

#include "EditorSnapshot.h"
#include "ProcessorRig.h"
#include "EditorRig.h"
#include "GestureLog.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace Clearweave;

namespace
{
using TestSupport::mouseAt;

// Joins the test fixture with the prepared processor, so a test body reaches the processor and
// feed directly. Every test gets a new processor, and an editor made in a test goes before it.
struct Gui : ::testing::Test, TestSupport::PreparedRig<Processor>
{
    /** Blocks of noise on Main with a 1 kHz key, as a host plays them. */
    void play (int blocks)
    {
        // The fixed seed gives the same noise on every call, so a test's figures repeat from run
        // to run.
        juce::Random random (5);
        std::vector<float> noise ((size_t) blocks * 512 * 2); // left and right, sample after sample
        for (auto& x : noise)
            x = 0.3f * (random.nextFloat() - 0.5f);

        // Channels 0 and 1 are Main and read the noise at 2n + c; channels 2 and 3 are the key and
        // carry the same tone.
        feed (blocks * 512, [&] (int c, int n) {
            return c < 2 ? noise[(size_t) (2 * n + c)] : 0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * 1000.0 * n / 48000.0);
        }, { .channels = 4 });
    }

    /** Cuts as hard as the engine allows while 30 blocks play with the key, then ticks the editor. */
    void playCuttingHard (UnmaskEditor& editor)
    {
        // Both are set before the blocks play, so the whole run works towards the hard cut.
        Frame::setParameterFromUi (processor->core.parameters, "maxReductionDb", 12.0f);
        Frame::setParameterFromUi (processor->core.parameters, "amount", 100.0f);
        play (30);
        editor.timerCallback();
    }
};

using Gestures = TestSupport::GestureLog;
} // namespace

TEST_F (Gui, LaysOutAtTheDefaultAndMinimumSizes)
{
    UnmaskEditor editor (*processor);
    editor.setSize (1600, 1000);
    // The four cards share 1560 pixels, 390 each. A control sits 18 pixels inside its card: 20 +
    // 18 = 38 in the first, 20 + 3 * 390 + 18 = 1208 in the fourth, and 390 - 36 = 354 wide.
    EXPECT_EQ (editor.getCardsArea(), juce::Rectangle<int> (20, 680, 1560, 300));
    EXPECT_EQ (editor.getGraphArea(), juce::Rectangle<int> (86, 126, 1428, 391));
    EXPECT_EQ (editor.getHistoryArea(), juce::Rectangle<int> (86, 589, 1428, 46));
    EXPECT_EQ (editor.amountControl.getBounds(), juce::Rectangle<int> (38, 720, 354, 66));
    EXPECT_EQ (editor.auditionChoice.getBounds(), juce::Rectangle<int> (1208, 868, 354, 66));
    EXPECT_EQ (editor.startingPointBox.getBounds(), juce::Rectangle<int> (1157, 29, 220, 28));

    editor.setSize (1080, 760);
    EXPECT_EQ (editor.getGraphArea().getHeight(), 151);
    EXPECT_EQ (editor.getCardsArea().getWidth() / 4, 260);
    EXPECT_EQ (editor.outputControl.getHeight(), 66);
    // Resizing also stores the width in the processor.
    EXPECT_EQ (processor->core.editorWidth.load(), 1080);
}

TEST_F (Gui, ModeAndSidechainLinesFollowTheSettingsAndTheKey)
{
    UnmaskEditor editor (*processor);
    EXPECT_EQ (editor.modeLineText(), "ACTIVE / Matched Mid-Side detection");
    EXPECT_EQ (editor.sidechainLineText(), "No sidechain signal");

    play (2);
    EXPECT_EQ (editor.sidechainLineText(), "Sidechain signal");

    Frame::setParameterFromUi (processor->core.parameters, "audition", 1.0f);
    EXPECT_EQ (editor.modeLineText(), "REMOVED AUDITION / What Mix removes");
    Frame::setParameterFromUi (processor->core.parameters, "bypass", 1.0f);
    // Audition is still on here, so this also shows that bypass takes precedence in the line.
    EXPECT_EQ (editor.modeLineText(), "BYPASSED / Aligned original Main");
    Frame::setParameterFromUi (processor->core.parameters, "bypass", 0.0f);
    Frame::setParameterFromUi (processor->core.parameters, "audition", 0.0f);
    Frame::setParameterFromUi (processor->core.parameters, "processingMode", 0.0f);
    EXPECT_EQ (editor.modeLineText(), "ACTIVE / Stereo linked 100%");
    editor.timerCallback();
    // Linked processing has a single figure, where Mid-Side shows one for Mid and one for Side.
    EXPECT_EQ (editor.readoutText(), "Maximum: 0.0 dB");

    // A mono Main with the sidechain off.
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (juce::AudioChannelSet::mono());
    layout.inputBuses.add (juce::AudioChannelSet::disabled());
    layout.outputBuses.add (juce::AudioChannelSet::mono());
    ASSERT_TRUE (processor->setBusesLayout (layout));
    processor->prepareToPlay (48000.0, 512);
    // The setting asks for Mid-Side again, but with a mono Main the line has to say Mono.
    Frame::setParameterFromUi (processor->core.parameters, "processingMode", 1.0f);
    EXPECT_EQ (editor.modeLineText(), "ACTIVE / Mono");
    EXPECT_EQ (editor.sidechainLineText(), "Sidechain disabled / Effective Mono");
}

TEST_F (Gui, StartingPointsMarkEditsAndRestoreTheirSelection)
{
    UnmaskEditor editor (*processor);
    // Box ids are the stored target plus 2: id 1 is Custom for -1, id 3 is target 1 and id 4 is
    // target 2. The synchronous notification applies the choice before the next line runs.
    editor.startingPointBox.setSelectedId (3, juce::sendNotificationSync);
    editor.refreshStartingPoints();
    EXPECT_EQ (editor.startingPointBox.getText(), "Vocal Space");

    Frame::setParameterFromUi (processor->core.parameters, "amount", 65.0f);
    editor.refreshStartingPoints();
    EXPECT_EQ (editor.startingPointBox.getText(), "Vocal Space *");
    // Vocal Space sets the amount to 60. A difference of 0.04 counts as unchanged, while the 5
    // above earned the star.
    Frame::setParameterFromUi (processor->core.parameters, "amount", 60.04f);
    editor.refreshStartingPoints();
    EXPECT_EQ (editor.startingPointBox.getText(), "Vocal Space");

    editor.startingPointBox.setSelectedId (1, juce::sendNotificationSync);
    EXPECT_NEAR (processor->core.snapshot()[amountIndex], 60.04f, 1e-4f) << "Custom changes nothing";

    // This changes the stored selection but no parameter, so the box names the new starting point
    // and marks it as edited.
    processor->core.extra ("selectedTarget").store (2);
    editor.refreshStartingPoints();
    EXPECT_EQ (editor.startingPointBox.getSelectedId(), 4);
    EXPECT_EQ (editor.startingPointBox.getText(), "Kick Through Bass *");
}

TEST_F (Gui, FocusEdgesDragWithinTheirLimitsAndAnOpenDragEndsWithTheEditor)
{
    Gestures gestures;
    processor->addListener (&gestures);
    auto editor = std::make_unique<UnmaskEditor> (*processor);
    editor->setSize (1600, 1000);
    const auto graph = editor->getGraphArea();

    // The nearer edge wins; a press farther than 14 pixels from both does nothing.
    Frame::setParameterFromUi (processor->core.parameters, "focusLowHz", 200.0f);
    Frame::setParameterFromUi (processor->core.parameters, "focusHighHz", 400.0f);
    // The graph's axis is logarithmic from 20 Hz to 20 kHz, a factor of 1000. With a width of 1428
    // from x = 86, 200 Hz lies a third of the way along at 562 and 400 Hz at about 705.
    const auto xOf = [&] (double hz) { return graph.getX() + graph.getWidth() * std::log (hz / 20.0) / std::log (1000.0); };
    // Ten pixels left of the edge is x = 695, which is about 381 Hz. The press alone moves the
    // edge there, with no drag.
    editor->mouseDown (mouseAt (*editor, (int) xOf (400.0) - 10, graph.getY() + 20));
    EXPECT_EQ (editor->getDragIndex(), focusHighHzIndex);
    editor->mouseUp (mouseAt (*editor, 0, 0));
    // About 71 pixels from 200 Hz and 62 from the moved edge, both well beyond 14.
    editor->mouseDown (mouseAt (*editor, (int) ((xOf (200.0) + xOf (400.0)) / 2.0), graph.getY() + 20));
    EXPECT_EQ (editor->getDragIndex(), -1);
    EXPECT_NEAR (processor->core.snapshot()[focusHighHzIndex], 381.0f, 1.0f) << "the press moved the edge to it";

    // The lower edge dragged to the far right stops half an octave below the upper one.
    Frame::setParameterFromUi (processor->core.parameters, "focusHighHz", 4000.0f);
    // Five pixels above the graph still takes hold of the edge.
    editor->mouseDown (mouseAt (*editor, (int) xOf (200.0), graph.getY() - 5));
    EXPECT_EQ (editor->getDragIndex(), focusLowHzIndex);
    // The pointer goes past the graph's end, yet the value must stop at 4000 / 1.414 = 2828 Hz.
    editor->mouseDrag (mouseAt (*editor, graph.getRight() + 100, graph.getY()));
    EXPECT_NEAR (processor->core.snapshot()[focusLowHzIndex], 4000.0 / 1.4142135, 1.0);
    editor->mouseUp (mouseAt (*editor, 0, 0));

    // The upper edge stops at 20 kHz at 48 kHz, at 14.4 kHz at 32 kHz; a drag left open ends with the editor.
    for (const auto& [rate, top] : { std::pair { 48000.0, 20000.0f }, std::pair { 32000.0, 14400.0f } })
    {
        // The rate has to change before the press: 14400 is 0.45 of 32000, while the same share of
        // 48000 would be 21600, beyond the graph's 20 kHz.
        processor->prepareToPlay (rate, 512);
        Frame::setParameterFromUi (processor->core.parameters, "focusHighHz", 4000.0f);
        // Cleared after the parameter is set, so that what the lists hold next comes from the
        // press and the drag.
        gestures.begun.clear();
        gestures.ended.clear();
        editor->mouseDown (mouseAt (*editor, (int) xOf (4000.0), graph.getCentreY()));
        editor->mouseDrag (mouseAt (*editor, graph.getRight() + 100, graph.getCentreY()));
        EXPECT_NEAR (processor->core.snapshot()[focusHighHzIndex], top, 1.0f);
        EXPECT_TRUE (gestures.ended.empty());
    }

    // The listener is still attached while the editor goes, or the closing gesture would not be
    // recorded. It is removed afterwards, because the processor outlives it.
    editor.reset();
    EXPECT_EQ (gestures.ended, (std::vector<int> { focusHighHzIndex }));
    processor->removeListener (&gestures);
}

TEST_F (Gui, FramesOfTheCurrentGenerationFillTheDisplayAndAResetEmptiesIt)
{
    UnmaskEditor editor (*processor);
    playCuttingHard (editor);
    ASSERT_TRUE (editor.getDisplayState().hasFrame);
    // Thirty blocks ran before the single tick, so it finds more analysis than the ring keeps and
    // gets just the latest seven frames.
    EXPECT_EQ (editor.getDisplayState().history.size(), 7u) << "the ring holds seven frames";
    // The cut is stored as a positive number of decibels and shown with a minus sign.
    EXPECT_TRUE (editor.readoutText().startsWith ("Mid: -"));

    // Preparing again makes the frames shown so far stale; one tick must drop them, history
    // included, and return the readout to zero.
    processor->prepareToPlay (48000.0, 512);
    editor.timerCallback();
    EXPECT_FALSE (editor.getDisplayState().hasFrame);
    EXPECT_TRUE (editor.getDisplayState().history.empty());
    EXPECT_EQ (editor.readoutText(), "Mid: 0.0 dB   Side: 0.0 dB");

    play (60);
    for (int i = 0; i < 3; ++i)
        editor.timerCallback();
    EXPECT_TRUE (editor.getDisplayState().hasFrame);

    for (const auto& [w, h] : { std::pair { 1600, 1000 }, std::pair { 1080, 760 } })
    {
        editor.setSize (w, h);
        // The images are for looking at; no check here compares them.
        TestSupport::writeSnapshot (editor, "Clearweave-" + juce::String (w) + "x" + juce::String (h));
    }
}

TEST_F (Gui, TheFocusBandTintRisesToItsMiddleAndFallsEvenlyToItsHighEdge)
{
    UnmaskEditor editor (*processor);
    editor.setSize (1600, 1000);
    Frame::setParameterFromUi (processor->core.parameters, "focusLowHz", 200.0f);
    Frame::setParameterFromUi (processor->core.parameters, "focusHighHz", 8000.0f);
    editor.timerCallback();

    // The band's tint on the graph's panel, along a row clear of the level grid, without a frame
    // (so no curves): how far each column's red lies above the panel's.
    const auto image = editor.createComponentSnapshot (editor.getLocalBounds(), true, 1.0f);
    const auto graph = editor.getGraphArea();
    const auto xOf = [&] (double hz) { return graph.getX() + (int) (graph.getWidth() * std::log (hz / 20.0) / std::log (1000.0)); };
    // An eighth of the way down, 391 / 8 = 48 pixels below the graph's top.
    const auto y = graph.getY() + graph.getHeight() / 8;
    // The band runs from about x = 562 to 1324, with its middle near 943.
    const auto xLo = xOf (200.0), xHi = xOf (8000.0), middle = (xLo + xHi) / 2;
    const auto tintAt = [&] (int x) { return (int) image.getPixelAt (x, y).getRed() - (int) UI::palettePanel.getRed(); };
    // The graph's vertical lines would count as steps in the tint, so their columns are left out
    // with one pixel on either side.
    const auto onGridLine = [&] (int x) {
        for (const auto hz : { 300.0, 1000.0, 3000.0 })
            if (std::abs (x - xOf (hz)) <= 1)
                return true;
        return false;
    };

    int largestStep = 0, strongest = 0, previous = -1;
    std::vector<int> strongestColumns;

    for (int x = xLo + 2; x <= xHi - 2; ++x)
    {
        if (onGridLine (x))
        {
            // Forgets the last column, so that no step is measured across the gap a grid line
            // leaves.
            previous = -1;
            continue;
        }

        const auto tint = tintAt (x);
        largestStep = previous < 0 ? largestStep : std::max (largestStep, std::abs (tint - previous));
        previous = tint;

        // A stronger tint starts the list anew and an equal one adds to it, so it ends with the
        // columns that share the strongest tint.
        if (tint > strongest)
            strongestColumns.clear();

        if (tint >= strongest)
        {
            strongest = tint;
            strongestColumns.push_back (x);
        }
    }

    // The middle of the columns at the strongest tint (a smooth ramp holds each 8-bit step a while).
    const auto strongestX = (strongestColumns.front() + strongestColumns.back()) / 2;

    int largestAsymmetry = 0;

    // Walks outwards from the middle in pairs and skips a pair if either column lies on a grid
    // line.
    for (int d = 2; d < (xHi - xLo) / 2 - 2; ++d)
        if (! onGridLine (middle - d) && ! onGridLine (middle + d))
            largestAsymmetry = std::max (largestAsymmetry, std::abs (tintAt (middle - d) - tintAt (middle + d)));

    std::printf ("[ figures  ] focus band 200 Hz-8 kHz at 1600 x 1000: tint (red above the panel) %d at the low edge, %d in "
                 "the middle, %d at the high edge; strongest %d px from the middle; largest step between neighbouring "
                 "columns %d; largest difference between columns mirrored about the middle %d\n",
                 tintAt (xLo + 2), tintAt (middle), tintAt (xHi - 2), strongestX - middle, largestStep, largestAsymmetry);

    EXPECT_LE (std::abs (strongestX - middle), 4);
    EXPECT_GE (tintAt (middle) - tintAt (xHi - 2), 8) << "faint at the high edge";
    EXPECT_GE (tintAt (middle) - tintAt (xLo + 2), 8) << "faint at the low edge";
    // One is the smallest change an 8-bit colour can show, so a larger step would be a visible
    // edge.
    EXPECT_LE (largestStep, 1) << "no hard edge inside the band";
    EXPECT_LE (largestAsymmetry, 1);

    TestSupport::writeSnapshot (editor, "Clearweave-focus-band-200Hz-8kHz");
}

TEST_F (Gui, ACutDecayingBelowATwentiethOfADecibelReadsZeroWithoutASign)
{
    // A keyed cut, then the key stops and the cut releases towards 0 dB, one tick per block.
    UnmaskEditor editor (*processor);
    playCuttingHard (editor);
    // Makes sure there is a real cut to release; otherwise the loop below would have nothing to
    // watch.
    ASSERT_GT (editor.getDisplayState().latestFrame.reduction[0], 6.0f);

    juce::Random random (6);
    int small = 0, wrong = 0;
    juce::String seen;

    // Main goes on with noise while the key falls silent. The 300 blocks last 3.2 s, with a tick
    // about every 10.7 ms.
    feed (300 * 512, [&] (int c, int) { return c < 2 ? 0.3f * (random.nextFloat() - 0.5f) : 0.0f; },
          { .channels = 4, .afterBlock = [&] {
              editor.timerCallback();
              const auto mid = editor.getDisplayState().latestFrame.reduction[0];

              // Below 0.05 a value rounds to 0.0 at one decimal, but a cut of 0.04 shown negated
              // could read as -0.0. An exact zero is left out, since it has no sign to get wrong.
              if (mid > 0.0f && mid < 0.05f)
              {
                  ++small;
                  wrong += editor.readoutText() == "Mid: 0.0 dB   Side: 0.0 dB" ? 0 : 1;
                  seen = editor.readoutText();
              }
          } });

    std::printf ("[ figures  ] releasing cut: %d ticks with a Mid cut between 0 and 0.05 dB, %d of them not reading 0.0 (last: \"%s\")\n",
                 small, wrong, seen.toRawUTF8());
    // Without this the next check would pass even if no tick had met the small range.
    EXPECT_GT (small, 5);
    EXPECT_EQ (wrong, 0);
}
