/*
 * Checks a compressor's editor against a real processor: its layout, captions, status lines,
 * preset box, curves, mouse gestures and level history. The fixture opens an editor on the
 * processor, sets parameters by ID and feeds audio; results are then read from the editor's
 * components or the processor's parameter snapshot. Audio and parameter changes reach the display
 * through timerCallback, so the tests call it by hand after each change and before reading what is
 * shown. Static helpers for text and curve geometry are tested without opening a window.
 */
#include "EditorSnapshot.h"
#include "effects/compressors/pinchwell/CompressorEditor.h"
#include "effects/compressors/pinchwell/Processor.h"
#include "frame/ui/CompressorPalette.h"
#include "EditorRig.h"
#include "GestureLog.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Pinchwell;

namespace
{
using TestSupport::mouseAt;

struct CompressorEditorTest : ::testing::Test, TestSupport::EditorRig<Processor, CompressorEditor>
{
    /** Plays a loud, partly clipping tone with pauses, so every lane of the history has something
        to show; it ends loud, so the compressor is still at work. */
    void play (int blocks = 200)
    {
        // The blocks are counted back from the end in cycles of 50, with the first 30 of each
        // cycle loud. With 100 blocks, 0 to 19 are quiet, 20 to 49 loud, 50 to 69 quiet and 70 to
        // 99 loud. A run of 30 blocks or fewer is loud throughout. The level of 1.4 exceeds full
        // scale, and the factor c + 1 gives each channel its own frequency.
        feed (blocks * 480, [blocks] (int c, int n) {
            const auto level = (blocks - 1 - n / 480) % 50 < 30 ? 1.4f : 0.05f;
            return level * (float) std::sin (0.031 * n * (c + 1));
        }, { .blockSize = 480 });
    }
};

using TestSupport::GestureCount;
}

TEST_F (CompressorEditorTest, LaysOutTheSectionsAndHistoryAtTheSmallestAndLargestSizes)
{
    auto editor = open();
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (editor->getBounds(), juce::Rectangle<int> (0, 0, 1600, 1000));

    // Saturation is switched on first, so the snapshot shows its controls enabled.
    set ("saturationMode", saturationCompression);
    play();
    editor->timerCallback();
    TestSupport::writeSnapshot (*editor, "Pinchwell-1600x1000");

    editor->setSize (1000, 760);
    // The size is kept in the processor's core, which outlives the editor; the reopening at the
    // end depends on this.
    EXPECT_EQ (processor->core.editorWidth.load(), 1000);
    EXPECT_EQ (processor->core.editorHeight.load(), 760);

    // d = 270 (clamped up from 216), w = 237, sections from y = 480.
    EXPECT_EQ (editor->sectionBounds[0], juce::Rectangle<int> (10, 480, 237, 270));
    // Four sections share the width with 10 px margins and gaps: (1000 - 20 - 30) / 4 = 237.5, cut
    // to 237. The fourth starts at 10 + 3 x 247 = 751.
    EXPECT_EQ (editor->sectionBounds[3], juce::Rectangle<int> (751, 480, 237, 270));
    // The history takes the height left between y = 108 and the sections, less a 10 px gap: 480 -
    // 10 - 108 = 362.
    EXPECT_EQ (editor->historyView.getBounds(), juce::Rectangle<int> (10, 108, 980, 362));
    EXPECT_EQ (editor->transferView.getBounds(), juce::Rectangle<int> (19, 652, 219, 89));
    EXPECT_EQ (editor->attackView.getBounds(), juce::Rectangle<int> (266, 614, 219, 127));
    EXPECT_EQ (editor->slider (thresholdIndex).getBounds(), juce::Rectangle<int> (96, 528, 139, 30));
    EXPECT_EQ (editor->label (amountIndex).getBounds(), juce::Rectangle<int> (763, 623, 74, 30));
    EXPECT_EQ (editor->saturationStyleBox.getBounds(), juce::Rectangle<int> (821, 532, 153, 30));
    EXPECT_EQ (editor->saturationStatusLabel.getBounds(), juce::Rectangle<int> (763, 672, 213, 64));
    EXPECT_EQ (editor->bypassButton.getBounds(), juce::Rectangle<int> (847, 15, 100, 30));
    EXPECT_EQ (editor->presetBox.getBounds(), juce::Rectangle<int> (537, 15, 295, 30));
    EXPECT_EQ (editor->statusLabel.getBounds(), juce::Rectangle<int> (700, 57, 280, 43));
    EXPECT_EQ (editor->slider (detectorHpfHzIndex).getBounds(), juce::Rectangle<int> (505, 62, 175, 30));
    EXPECT_FALSE (editor->label (detectorHpfHzIndex).isVisible());
    EXPECT_EQ (editor->docsButton.getBounds(), juce::Rectangle<int> (960, 12, 28, 30));
    TestSupport::writeSnapshot (*editor, "Pinchwell-1000x760");

    // d = 350 (clamped down from 462), w = 587.
    editor->setSize (2400, 1500);
    // The same rule at the largest size: x = 10 + 587 + 10 = 607 and y = 1500 - 10 - 350 = 1140.
    EXPECT_EQ (editor->sectionBounds[1], juce::Rectangle<int> (607, 1140, 587, 350));
    EXPECT_EQ (editor->historyView.getBounds(), juce::Rectangle<int> (10, 108, 2380, 1022));

    ASSERT_NE (editor->getConstrainer(), nullptr);
    EXPECT_EQ (editor->getConstrainer()->getMinimumWidth(), 1000);
    EXPECT_EQ (editor->getConstrainer()->getMinimumHeight(), 760);
    EXPECT_EQ (editor->getConstrainer()->getMaximumWidth(), 2400);
    EXPECT_EQ (editor->getConstrainer()->getMaximumHeight(), 1500);

    // Closing and reopening keeps the last size.
    editor.reset();
    // The old editor is destroyed before this one opens, so 2400 x 1500 can only come from the
    // stored size and not from the default of 1600 x 1000.
    editor = open();
    EXPECT_EQ (editor->getBounds(), juce::Rectangle<int> (0, 0, 2400, 1500));
}

TEST_F (CompressorEditorTest, ControlsCarryTheirCaptionsSuffixesItemsAndTooltips)
{
    auto editor = open();

    struct Row
    {
        int index;
        const char* caption;
        const char* suffix;
    };

    for (const auto& row : { Row { thresholdIndex, "Threshold", " dB" }, Row { ratioIndex, "Ratio", ":1" }, Row { makeupIndex, "Makeup", " dB" },
                             Row { attackIndex, "Attack", " ms" }, Row { attackShapeIndex, "Shape", " %" }, Row { releaseIndex, "Release", " ms" },
                             Row { releaseShapeIndex, "Shape", " %" }, Row { detectorHpfHzIndex, "HPF Hz", " Hz" }, Row { amountIndex, "Amount", " %" } })
    {
        EXPECT_EQ (editor->label (row.index).getText(), row.caption);
        EXPECT_EQ (editor->slider (row.index).getTextValueSuffix(), row.suffix);
        // The title is what screen readers announce, so it has to match the visible caption.
        EXPECT_EQ (editor->slider (row.index).getTitle(), row.caption);
    }

    EXPECT_EQ (editor->slider (attackIndex).getTooltip(), "Attack (ms) - drag, use arrow keys or type a numeric value.");
    EXPECT_EQ (editor->slider (ratioIndex).getMaximum(), 20.0);
    EXPECT_EQ (editor->detectorSourceBox.getItemText (2), "Sidechain");
    // Item positions count from 0 but these IDs from 1, so ID 2 is the second entry while
    // getItemText (2) above is the third.
    EXPECT_EQ (editor->detectorSourceBox.getSelectedId(), 2);
    EXPECT_EQ (editor->saturationStyleBox.getSelectedId(), 3);
    EXPECT_EQ (editor->presetBox.getNumItems(), 4);
    EXPECT_EQ (editor->presetBox.getItemText (2), "Bus Comp-Style");
    // ID 0 means that nothing is selected; the box then draws its placeholder text, "Custom".
    EXPECT_EQ (editor->presetBox.getSelectedId(), 0);
    EXPECT_EQ (editor->presetBox.getTextWhenNothingSelected(), "Custom");
    EXPECT_EQ (editor->bypassButton.getButtonText(), "Bypass");
    EXPECT_EQ (editor->bypassButton.getTooltip(), "Latency-aligned dry Main, with a smooth transition.");
    EXPECT_EQ (editor->transferView.getTooltip(), "Static 6 dB knee transfer: input and output in dBFS, before Makeup.");
}

TEST_F (CompressorEditorTest, StatusLinesFollowTheFeedAndTheSaturationMode)
{
    EXPECT_EQ (CompressorEditor::statusText (false, 4.26f, false, 0.0f), "ACTIVE | GR 4.3 dB");
    EXPECT_EQ (CompressorEditor::statusText (true, 0.0f, false, 0.0f), "BYPASSED | GR 0.0 dB");
    // The sidechain warning needs both the sidechain detector and a nearly silent level: 0.000001
    // is -120 dBFS and triggers it, 0.5 does not.
    EXPECT_EQ (CompressorEditor::statusText (false, 0.0f, true, 0.000001f), "ACTIVE | GR 0.0 dB\nNo sidechain signal");
    EXPECT_EQ (CompressorEditor::statusText (false, 0.0f, true, 0.5f), "ACTIVE | GR 0.0 dB");
    EXPECT_EQ (CompressorEditor::saturationText (12.34f, 3.0f), "Effective: 12.3 %\nAuto-Gain: +3.0 dB");

    auto editor = open();

    // The first frame already shows the status (the timer runs once on opening).
    EXPECT_EQ (editor->statusLabel.getText(), "ACTIVE | GR 0.0 dB");
    // Saturation is off by default, which disables its style and amount controls.
    EXPECT_FALSE (editor->saturationStyleBox.isEnabled());
    EXPECT_FALSE (editor->slider (amountIndex).isEnabled());

    set ("saturationMode", saturationCompression);
    set ("detectorSource", sidechain);
    play (20);
    editor->timerCallback();
    EXPECT_TRUE (editor->saturationStyleBox.isEnabled());
    EXPECT_EQ (editor->label (amountIndex).getText(), "Max (%)");
    // The tone on the main input is loud, yet GR stays at 0.0 because the detector listens to a
    // sidechain without signal.
    EXPECT_EQ (editor->statusLabel.getText(), "ACTIVE | GR 0.0 dB\nNo sidechain signal");

    set ("detectorSource", feedforward);
    set ("globalBypass", 1.0f);
    play (20);
    editor->timerCallback();
    // With the detector back on the main input, the loud tone would cause gain reduction; bypass
    // makes the line report 0.0.
    EXPECT_TRUE (editor->statusLabel.getText().startsWith ("BYPASSED | GR 0.0 dB"));
    EXPECT_EQ (editor->statusLabel.findColour (juce::Label::textColourId), UI::CompressorPalette::amber);
}

TEST_F (CompressorEditorTest, ThePresetBoxAppliesPresetsAndMarksLaterChanges)
{
    auto editor = open();
    // Box IDs are the preset index plus one, so ID 2 selects preset 1. The synchronous
    // notification applies the preset before the next line runs.
    editor->presetBox.setSelectedId (2, juce::sendNotificationSync);
    EXPECT_EQ (processor->preset().load(), 1);
    EXPECT_NEAR (processor->core.snapshot()[(size_t) releaseIndex], 700.0f, 1.0e-3f);

    editor->timerCallback();
    EXPECT_EQ (editor->presetBox.getText(), "Opto-Style");

    // The preset's ratio is 3.0. Moving away from it only adds the star; the preset index stays,
    // so the box still knows what the settings started from.
    set ("ratio", 3.5f);
    editor->timerCallback();
    EXPECT_EQ (editor->presetBox.getText(), "Opto-Style *");
    EXPECT_EQ (processor->preset().load(), 1);

    // Picking it again restores it.
    editor->presetBox.setSelectedId (2, juce::sendNotificationSync);
    editor->timerCallback();
    EXPECT_EQ (editor->presetBox.getText(), "Opto-Style");
    EXPECT_NEAR (processor->core.snapshot()[(size_t) ratioIndex], 3.0f, 1.0e-4f);

    // A state without a preset shows "Custom".
    processor->preset() = -1;
    editor->timerCallback();
    EXPECT_EQ (editor->presetBox.getSelectedId(), 0);
    // The placeholder is drawn, not stored as text, so getText is empty.
    EXPECT_EQ (editor->presetBox.getText(), "");
    // Clearing the selection from the timer must not write a preset back to the processor.
    EXPECT_EQ (processor->preset().load(), -1);
}

TEST_F (CompressorEditorTest, CurvesShowTheTransferLawAndTheShapes)
{
    // The identity up to -21 dBFS, the knee through -18.5625 and -13.5 dBFS at full scale.
    EXPECT_EQ (CurveView::transferOutput (-30.0f, -18.0f, 4.0f), -30.0f);
    // At the threshold the input is 3 dB into the 6 dB knee: -18 - 0.75 x 3² / 12 = -18.5625.
    // Above the knee the 4:1 slope holds: -18 + 18 / 4 = -13.5.
    EXPECT_NEAR (CurveView::transferOutput (-18.0f, -18.0f, 4.0f), -18.5625f, 1.0e-5f);
    EXPECT_NEAR (CurveView::transferOutput (0.0f, -18.0f, 4.0f), -13.5f, 1.0e-5f);

    const auto plot = CurveView::plotArea (219, 127);
    // The margins are 31 left, 8 right, 20 top and 28 bottom: 219 - 39 = 180 and 127 - 48 = 79. A
    // view smaller than its margins gets a size of zero, never a negative one.
    EXPECT_EQ (plot, juce::Rectangle<float> (31.0f, 20.0f, 180.0f, 79.0f));
    EXPECT_EQ (CurveView::plotArea (10, 10), juce::Rectangle<float> (8.0f, 20.0f, 0.0f, 0.0f));

    // A drag to the top is the fastest start, to the bottom the slowest; a tiny view divides by 1.
    EXPECT_NEAR (CurveView::shapeForDrag (0, 127), -100.0f, 0.01f);
    EXPECT_NEAR (CurveView::shapeForDrag (127, 127), 100.0f, 0.01f);
    // The neutral shape lies 55 % of the way down the plot, not at its middle. A straight line
    // from -100 to 100 would give about 9 here, outside the tolerance.
    EXPECT_NEAR (CurveView::shapeForDrag (20 + (int) std::lround (79 * 0.55), 127), 0.0f, 3.0f);
    // A height of 20 leaves a plot of zero height, which would otherwise be the divisor.
    EXPECT_TRUE (std::isfinite (CurveView::shapeForDrag (30, 20)));
}

TEST_F (CompressorEditorTest, DraggingAShapeCurveIsOneGestureAndTheTransferViewIgnoresTheMouse)
{
    auto editor = open();
    auto& view = editor->attackView;
    GestureCount gestures;
    processor->addListener (&gestures);

    // The press alone already sets the value; y = 0 lies above the plot and is clamped to its top,
    // -100.
    view.mouseDown (mouseAt (view, { 50.0f, 0.0f }));
    EXPECT_EQ (processor->core.snapshot()[(size_t) attackShapeIndex], -100.0f);
    view.mouseDrag (mouseAt (view, { 50.0f, 40.0f }));
    view.mouseDrag (mouseAt (view, { 50.0f, (float) view.getHeight() }));
    EXPECT_EQ (processor->core.snapshot()[(size_t) attackShapeIndex], 100.0f);
    view.mouseUp (mouseAt (view, { 50.0f, (float) view.getHeight() }));
    // A second release without a press must not end the gesture again, hence the count of one
    // below.
    view.mouseUp (mouseAt (view, { 50.0f, (float) view.getHeight() }));

    EXPECT_EQ (gestures.begun, 1);
    EXPECT_EQ (gestures.ended, 1);
    // Each shape curve writes its own parameter, so the release shape keeps its default.
    EXPECT_EQ (processor->core.snapshot()[(size_t) releaseShapeIndex], 0.0f);

    const auto before = processor->core.snapshot();
    editor->transferView.mouseDown (mouseAt (editor->transferView, { 50.0f, 10.0f }));
    editor->transferView.mouseDrag (mouseAt (editor->transferView, { 50.0f, 60.0f }));
    editor->transferView.mouseUp (mouseAt (editor->transferView, { 50.0f, 60.0f }));
    EXPECT_EQ (processor->core.snapshot(), before);
    EXPECT_EQ (gestures.begun, 1);

    // The processor holds a plain pointer to the listener and outlives this local object, so it
    // must be removed here.
    processor->removeListener (&gestures);
}

TEST_F (CompressorEditorTest, HistoryFillsFromTheFeedAndEmptiesOnANewGeneration)
{
    auto editor = open();
    play (100);   // 100 x 10 ms: 200 records
    editor->timerCallback();

    auto& history = editor->historyView;
    // The timer has drained the queue; the records now live in the view.
    EXPECT_EQ (processor->feed().history.numReady(), 0);
    // Entry 0 is the oldest. The 200 records do not fill the view, so its left end still holds
    // zeros.
    EXPECT_EQ (history.entry (0)[EditorFeed::inputMaximum], 0.0f);                  // still empty on the left

    auto clipped = false, reduced = false;
    for (int n = 0; n < HistoryView::numEntries; ++n)
    {
        // The tone's peak of 1.4 must arrive unclamped for clipping to be visible.
        clipped = clipped || history.entry (n)[EditorFeed::inputMaximum] > 1.0f;
        reduced = reduced || history.entry (n)[EditorFeed::gainReduction] > 10.0f;
    }
    EXPECT_TRUE (clipped);
    EXPECT_TRUE (reduced);

    // A new preparation clears the display at once; it then refills from the right.
    processor->prepareToPlay (44100.0, 512);
    // The view empties on the first timer call after the preparation, even though no new audio has
    // arrived.
    editor->timerCallback();
    for (int n = 0; n < HistoryView::numEntries; ++n)
        ASSERT_EQ (history.entry (n), EditorFeed::HistoryRecord {}) << n;

    play (2);
    editor->timerCallback();
    // The newest record sits at the last index, so even two blocks change this entry.
    EXPECT_NE (history.entry (HistoryView::numEntries - 1), EditorFeed::HistoryRecord {});

    // Offline rendering leaves the display alone.
    processor->setNonRealtime (true);
    play (10);
    editor->timerCallback();
    // The processor still queues records while offline, but the timer leaves them unread.
    EXPECT_GT (processor->feed().history.numReady(), 0);
    processor->setNonRealtime (false);
}
