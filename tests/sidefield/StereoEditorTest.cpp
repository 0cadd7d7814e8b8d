#include "EditorSnapshot.h"
#include "effects/metering/sidefield/Processor.h"
#include "effects/metering/sidefield/StereoEditor.h"
#include "EditorRig.h"
#include "GestureLog.h"

#include <gtest/gtest.h>

#include <cmath>

using Sidefield::StereoEditor;

namespace
{
using TestSupport::mouseAt;

using TestSupport::GestureLog;

struct StereoEditorTest : ::testing::Test, TestSupport::EditorRig<Sidefield::Processor, StereoEditor>
{
    /** Runs blocks of left = a sine, right = sign x the same sine. */
    void play (int blocks, float sign, float level = 0.5f)
    {
        feed (blocks * 512, [=] (int c, int n) {
            const auto x = level * std::sin (0.05f * (float) n);
            return c == 0 ? x : sign * x;
        });
    }
};
}

TEST_F (StereoEditorTest, LaysOutDisplaysAndControlsAtTheMinimumAndDefaultSizes)
{
    auto editor = open();
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (editor->getBounds(), juce::Rectangle<int> (0, 0, 1600, 1000));
    EXPECT_EQ (processor->core.analysisBus.editorOpen.load(), 1);
    TestSupport::writeSnapshot (*editor, "Sidefield-1600x1000");

    editor->setSize (1000, 720);
    EXPECT_EQ (processor->core.editorWidth.load(), 1000);
    EXPECT_EQ (processor->core.editorHeight.load(), 720);

    // Inner area 952 x 672; header 50; display 382; controls 240; columns 317, 317, 318.
    EXPECT_EQ (editor->getControlsBounds(), juce::Rectangle<int> (24, 456, 952, 240));
    EXPECT_EQ (editor->getScopeBounds(), juce::Rectangle<int> (32, 82, 301, 366));
    EXPECT_EQ (editor->getSpectrumBounds(), juce::Rectangle<int> (371, 114, 575, 302));
    EXPECT_EQ (editor->scope.getPlotBounds(), juce::Rectangle<int> (62, 142, 241, 246));
    EXPECT_EQ (editor->spectrum.getPlotBounds(), editor->getSpectrumBounds());

    EXPECT_EQ (editor->widthControl.getBounds(), juce::Rectangle<int> (36, 468, 293, 70));
    EXPECT_EQ (editor->lowMonoSwitch.getBounds(), juce::Rectangle<int> (36, 538, 293, 36));
    EXPECT_EQ (editor->monoBelowControl.getBounds(), juce::Rectangle<int> (36, 574, 293, 70));
    EXPECT_EQ (editor->balanceControl.getBounds(), juce::Rectangle<int> (353, 468, 293, 70));
    EXPECT_EQ (editor->outputControl.getBounds(), juce::Rectangle<int> (353, 538, 293, 70));
    EXPECT_EQ (editor->monitorSelector.getBounds(), juce::Rectangle<int> (670, 468, 294, 70));
    EXPECT_EQ (editor->presetMenu.getBounds(), juce::Rectangle<int> (670, 540, 294, 32));
    EXPECT_EQ (editor->bypassSwitch.getBounds(), juce::Rectangle<int> (670, 574, 294, 36));

    // The widgets' captions, suffixes and tooltips.
    EXPECT_EQ (editor->widthControl.label.getText(), "Width");
    EXPECT_EQ (editor->widthControl.slider.getTextValueSuffix(), " %");
    EXPECT_EQ (editor->monoBelowControl.label.getText(), "Mono Below");
    EXPECT_EQ (editor->monoBelowControl.slider.getTextValueSuffix(), " Hz");
    EXPECT_EQ (editor->balanceControl.label.getText(), "Balance (L / R)");
    EXPECT_EQ (editor->balanceControl.slider.getTextValueSuffix(), "");
    EXPECT_EQ (editor->outputControl.slider.getTextValueSuffix(), " dB");
    EXPECT_EQ (editor->lowMonoSwitch.getButtonText(), "Low Mono");
    EXPECT_EQ (editor->bypassSwitch.getButtonText(), "Bypass");
    EXPECT_EQ (editor->monitorSelector.box.getNumItems(), 6);
    EXPECT_EQ (editor->presetMenu.getText(), "Presets");
    EXPECT_EQ (editor->presetMenu.getTooltip(), "Load sound settings; bypass is preserved");

    play (6, 1.0f);
    editor->timerCallback();
    TestSupport::writeSnapshot (*editor, "Sidefield-1000x720");

    editor.reset();
    EXPECT_EQ (processor->core.analysisBus.editorOpen.load(), 0);
}

TEST_F (StereoEditorTest, PresetsWriteOneGestureEachLeaveBypassAndReturnToPresets)
{
    auto editor = open();
    set ("bypass", 1.0f);
    set ("balance", 40.0f);
    set ("monitor", 4.0f);
    set ("lowMono", 1.0f);

    GestureLog log;
    processor->addListener (&log);
    editor->presetMenu.setSelectedId (3, juce::sendNotificationSync);
    processor->removeListener (&log);

    EXPECT_FLOAT_EQ (get ("width"), 70.0f);
    EXPECT_FLOAT_EQ (get ("lowMono"), 0.0f);
    EXPECT_FLOAT_EQ (get ("monoBelow"), 120.0f);
    EXPECT_FLOAT_EQ (get ("balance"), 0.0f);
    EXPECT_FLOAT_EQ (get ("outputDb"), 0.0f);
    EXPECT_FLOAT_EQ (get ("monitor"), 0.0f);
    EXPECT_FLOAT_EQ (get ("bypass"), 1.0f);
    EXPECT_EQ (log.begun, (std::vector<int> { 0, 1, 2, 3, 4, 5 }));
    EXPECT_EQ (log.ended, log.begun);
    EXPECT_EQ (editor->presetMenu.getSelectedId(), 0);
    EXPECT_EQ (editor->presetMenu.getText(), "Presets");

    editor->presetMenu.setSelectedId (4, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (get ("width"), 125.0f);
    editor->presetMenu.setSelectedId (2, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (get ("lowMono"), 1.0f);
    EXPECT_FLOAT_EQ (get ("width"), 100.0f);
}

TEST_F (StereoEditorTest, ArrowKeysStepTheLowMonoFrequencyByQuarterSemitones)
{
    auto editor = open();

    for (int i = 0; i < 48; ++i)
        EXPECT_TRUE (editor->keyPressed (juce::KeyPress (juce::KeyPress::rightKey)));
    EXPECT_NEAR (get ("monoBelow"), 240.0f, 0.01f);

    for (int i = 0; i < 24; ++i)
        editor->keyPressed (juce::KeyPress (juce::KeyPress::leftKey));
    EXPECT_NEAR (get ("monoBelow"), 169.706f, 0.01f);

    set ("monoBelow", 30.0f);
    editor->keyPressed (juce::KeyPress (juce::KeyPress::leftKey));
    EXPECT_FLOAT_EQ (get ("monoBelow"), 30.0f);

    set ("monoBelow", 500.0f);
    editor->keyPressed (juce::KeyPress (juce::KeyPress::rightKey));
    EXPECT_FLOAT_EQ (get ("monoBelow"), 500.0f);

    EXPECT_FALSE (editor->keyPressed (juce::KeyPress ('a')));
}

TEST_F (StereoEditorTest, DraggingOnTheSpectrumSetsTheLowMonoFrequencyInOneGesture)
{
    auto editor = open();
    editor->setSize (1000, 720);
    const auto s = editor->getSpectrumBounds();
    const auto index = Sidefield::monoBelowIndex;

    EXPECT_FLOAT_EQ (StereoEditor::monoBelowAt ((float) s.getX(), s), 30.0f);
    EXPECT_FLOAT_EQ (StereoEditor::monoBelowAt ((float) s.getRight(), s), 500.0f);
    const auto x500 = (float) s.getX() + (float) s.getWidth() * (float) (std::log (500.0 / 30.0) / std::log (20000.0 / 30.0));
    EXPECT_FLOAT_EQ (StereoEditor::monoBelowAt (x500 + 3.0f, s), 500.0f);
    EXPECT_NEAR (StereoEditor::monoBelowAt (x500 - 50.0f, s), 500.0f * std::pow (666.6667f, -50.0f / (float) s.getWidth()), 0.01f);
    EXPECT_FLOAT_EQ (StereoEditor::monoBelowAt (100.0f, {}), 30.0f);

    GestureLog log;
    processor->addListener (&log);

    // A press outside the spectrum does nothing; the right and bottom edges are outside.
    editor->mouseDown (mouseAt (*editor, { (float) s.getRight(), (float) s.getCentreY() }));
    editor->mouseDown (mouseAt (*editor, { (float) s.getCentreX(), (float) s.getBottom() }));
    EXPECT_FALSE (editor->isDragging());
    EXPECT_TRUE (log.begun.empty());

    editor->mouseDown (mouseAt (*editor, { (float) s.getX(), (float) s.getY() }));
    EXPECT_TRUE (editor->isDragging());
    EXPECT_NEAR (get ("monoBelow"), 30.0f, 1e-3f);

    editor->mouseDrag (mouseAt (*editor, { x500 - 50.0f, (float) s.getY() - 80.0f }));
    EXPECT_NEAR (get ("monoBelow"), 500.0f * std::pow (666.6667f, -50.0f / (float) s.getWidth()), 0.05f);

    editor->mouseDrag (mouseAt (*editor, { (float) s.getRight() + 200.0f, 0.0f }));
    EXPECT_NEAR (get ("monoBelow"), 500.0f, 1e-3f);

    editor->mouseUp (mouseAt (*editor, { 0.0f, 0.0f }));
    processor->removeListener (&log);
    EXPECT_FALSE (editor->isDragging());
    EXPECT_EQ (log.begun, (std::vector<int> { index }));
    EXPECT_EQ (log.ended, (std::vector<int> { index }));

    // Closing the editor in the middle of a drag still ends its gesture.
    GestureLog cut;
    editor->mouseDown (mouseAt (*editor, { (float) s.getCentreX(), (float) s.getCentreY() }));
    processor->addListener (&cut);
    editor.reset();
    processor->removeListener (&cut);
    EXPECT_EQ (cut.ended, (std::vector<int> { index }));
}

TEST_F (StereoEditorTest, CorrelationAndSpectraFollowTheOutput)
{
    auto editor = open();

    // Mono: correlation 1, dots shown, side at the floor.
    play (8, 1.0f);
    editor->timerCallback();
    EXPECT_TRUE (editor->getCorrelation().hasSignal);
    EXPECT_NEAR (editor->getCorrelation().value, 1.0f, 1e-4f);
    EXPECT_EQ (editor->scope.getTexts()[1].text, "Correlation 1.00");
    EXPECT_EQ (editor->scope.getTexts()[1].colour, UI::paletteText);
    EXPECT_LT (editor->spectrum.levelAt (2, 382.0), -100.0f);
    EXPECT_GT (editor->spectrum.levelAt (1, 382.0), -20.0f);
    EXPECT_GT (editor->spectrum.levelAt (0, 382.0), -20.0f);

    // Anti-phase: -1, in orange.
    play (8, -1.0f);
    editor->timerCallback();
    EXPECT_NEAR (editor->getCorrelation().value, -1.0f, 1e-4f);
    EXPECT_EQ (editor->scope.getTexts()[1].text, "Correlation -1.00  Anti-phase");
    EXPECT_EQ (editor->scope.getTexts()[1].colour, juce::Colour (0xffffa500));
    EXPECT_GT (editor->spectrum.levelAt (2, 382.0), -20.0f);

    // A tick without records shows no signal.
    editor->timerCallback();
    EXPECT_FALSE (editor->getCorrelation().hasSignal);
    EXPECT_EQ (editor->scope.getTexts()[1].text, "No signal");

    EXPECT_EQ (StereoEditor::correlationLine ({ true, -0.2f }).text, "Correlation -0.20");
    EXPECT_FALSE (StereoEditor::correlationLine ({ true, -0.2f }).warning);
    EXPECT_TRUE (StereoEditor::correlationLine ({ true, -0.21f }).warning);
}

TEST_F (StereoEditorTest, StatusLineNamesTheModeAndLevels)
{
    auto editor = open();
    EXPECT_EQ (editor->statusText(), "Stereo    In -inf / Out -inf dBFS");

    play (4, 1.0f, 0.5f);
    editor->timerCallback();
    EXPECT_EQ (editor->statusText(), "Stereo    In -6.0 / Out -6.0 dBFS");

    set ("monitor", 3.0f);
    EXPECT_TRUE (editor->statusText().startsWith ("MONITOR: Side    In "));

    set ("bypass", 1.0f);
    EXPECT_TRUE (editor->statusText().startsWith ("BYPASSED    In "));

    set ("bypass", 0.0f);
    set ("monitor", 0.0f);
    set ("outputDb", 6.0f);
    processor->reset();
    play (4, 1.0f, 0.9f);
    editor->timerCallback();
    EXPECT_TRUE (editor->statusText().endsWith (" dBFS  OVER")) << editor->statusText();
}
