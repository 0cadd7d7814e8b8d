/*
 * Checks the saturation editor against a live processor: layout, captions, preset box, status
 * text, meters and analysers. Parameters and audio go in on the processor side, and the displays
 * follow when the test calls timerCallback() itself. The tests therefore open the editor, set or
 * play, tick and then check. Opening has to come before playing, because the engine queues
 * analysis records only while the bus is marked as having an open editor.
 */
#include "EditorSnapshot.h"
#include "effects/saturation/saturation/SaturationEditor.h"
#include "effects/saturation/saturation/Processor.h"
#include "EditorRig.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Saturation;

namespace
{
// The processor and open(), set() and feed() come from EditorRig; GoogleTest builds a new fixture
// for each test, so no setting carries over.
struct SaturationEditorFixture : ::testing::Test, TestSupport::EditorRig<Processor, SaturationEditor, 512>
{
    /** Runs a block of a sine through the processor, so the editor has records and peaks. */
    void play (float amplitude, int samples = 4096)
    {
        // The second channel runs at twice the first one's frequency, about 1000 and 500 Hz at 48
        // kHz, so the channels can be told apart.
        feed (samples, [amplitude] (int c, int n) { return amplitude * (float) std::sin (0.0654 * n * (c + 1)); });
    }
};

}

TEST_F (SaturationEditorFixture, LaysOutDisplaysAndControlsAtTheDefaultSize)
{
    auto editor = open();
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (editor->getBounds(), juce::Rectangle<int> (0, 0, 1600, 1000));
    EXPECT_EQ (processor->core.analysisBus.editorOpen.load(), 1);

    EXPECT_EQ (editor->transferArea(), juce::Rectangle<int> (59, 116, 550, 463));
    EXPECT_EQ (editor->spectrumArea(), juce::Rectangle<int> (679, 116, 862, 463));
    EXPECT_EQ (editor->historyArea(), juce::Rectangle<int> (54, 639, 1492, 49));
    EXPECT_EQ (editor->style.getBounds(), juce::Rectangle<int> (36, 718, 493, 64));
    EXPECT_EQ (editor->bypass.getBounds(), juce::Rectangle<int> (1070, 880, 494, 34));

    set ("driveDb", 18.0f);
    play (0.8f);
    editor->timerCallback();
    TestSupport::writeSnapshot (*editor, "Saturation-1600x1000");

    // Destroying the editor has to lower the flag again, otherwise the engine would go on queueing
    // records that nobody drains.
    editor.reset();
    EXPECT_EQ (processor->core.analysisBus.editorOpen.load(), 0);
}

TEST_F (SaturationEditorFixture, ShrinksToTheMinimumSizeAndRemembersIt)
{
    auto editor = open();
    editor->setSize (1000, 720);
    // The size is kept in the processor's core, so it outlives the editor that set it.
    EXPECT_EQ (processor->core.editorWidth.load(), 1000);
    EXPECT_EQ (processor->core.editorHeight.load(), 720);

    // L = 952, Dh = 352, N = 380
    EXPECT_EQ (editor->transferArea(), juce::Rectangle<int> (59, 116, 310, 183));
    EXPECT_EQ (editor->spectrumArea(), juce::Rectangle<int> (439, 116, 502, 183));
    // The history strip follows the width, 1600 - 108 = 1492 and 1000 - 108 = 892, while its
    // height stays 49.
    EXPECT_EQ (editor->historyArea(), juce::Rectangle<int> (54, 359, 892, 49));

    set ("style", 1.0f);
    set ("driveDb", 12.0f);
    play (0.5f);
    editor->timerCallback();
    TestSupport::writeSnapshot (*editor, "Saturation-1000x720");

    ASSERT_NE (editor->getConstrainer(), nullptr);
    EXPECT_EQ (editor->getConstrainer()->getMinimumWidth(), 1000);
    EXPECT_EQ (editor->getConstrainer()->getMinimumHeight(), 720);
    EXPECT_EQ (editor->getConstrainer()->getMaximumWidth(), 2400);
    EXPECT_EQ (editor->getConstrainer()->getMaximumHeight(), 1500);
}

TEST_F (SaturationEditorFixture, ControlsCarryTheirCaptionsAndThePresetBoxItsItems)
{
    auto editor = open();
    EXPECT_EQ (editor->style.label.getText(), "Style");
    EXPECT_EQ (editor->focus.box.getNumItems(), 3);
    EXPECT_EQ (editor->drive.slider.getTextValueSuffix(), " dB");
    EXPECT_EQ (editor->tone.slider.getTextValueSuffix(), " %");
    EXPECT_EQ (editor->delta.getButtonText(), "Delta: mixed minus dry");
    EXPECT_EQ (editor->compensation.getButtonText(), "Drive Compensation");

    // ASSERT stops here on a wrong count, before the loop asks for items that do not exist.
    ASSERT_EQ (editor->presets.getNumItems(), 5);
    const char* names[] = { "Neutral", "Warm Tape", "Tube Body", "Transformer Edge", "Transistor Crunch" };
    for (int i = 0; i < 5; ++i)
    {
        EXPECT_EQ (editor->presets.getItemText (i), names[i]);
        // Ids start at 1 because a JUCE ComboBox uses 0 for no selection.
        EXPECT_EQ (editor->presets.getItemId (i), i + 1);
    }
    EXPECT_EQ (editor->presets.getTooltip(), "Load sound settings; bypass is preserved and Delta is cleared");
}

TEST_F (SaturationEditorFixture, ThePresetBoxLoadsAPresetAndMarksLaterChanges)
{
    auto editor = open();
    // Bypass is switched on first to show that loading a preset leaves it alone.
    set ("bypass", 1.0f);

    // Id 3 is preset number 2. The synchronous notification runs the handler before the next line,
    // and the handler also drops the selection back to 0.
    editor->presets.setSelectedId (3, juce::sendNotificationSync);
    EXPECT_EQ (processor->core.extra ("preset").load(), 2);
    EXPECT_EQ (editor->presets.getSelectedId(), 0);
    EXPECT_EQ (processor->core.snapshot()[bypassIndex], 1.0f);

    editor->timerCallback();
    EXPECT_EQ (editor->presets.getText(), "Tube Body");

    set ("driveDb", 9.0f);
    editor->timerCallback();
    EXPECT_EQ (editor->presets.getText(), "Tube Body *");

    // 8 dB is the preset's own drive. The star goes away again, so it comes from comparing values
    // and not from a flag set by the change.
    set ("driveDb", 8.0f);
    editor->timerCallback();
    EXPECT_EQ (editor->presets.getText(), "Tube Body");
    EXPECT_LE (TestSupport::channelDistance (TestSupport::shownTextColour (editor->presets), UI::paletteText), 3);

    // The box holds no selection: choosing the preset it shows applies it again.
    set ("driveDb", 8.005f);
    // 0.005 dB off counts as unchanged, so no star appears, although the value is not exactly the
    // preset's.
    editor->timerCallback();
    EXPECT_EQ (editor->presets.getText(), "Tube Body");
    editor->presets.setSelectedId (3, juce::sendNotificationSync);
    EXPECT_EQ (processor->core.snapshot()[driveDbIndex], 8.0f);
}

TEST_F (SaturationEditorFixture, PresetTextShowsPresetsOutsideTheList)
{
    // The values stay as they were at the start and only the preset number changes. They match
    // Neutral, so 0 has no star and 1 has one; -1 and 7 lie outside the five presets.
    const auto s = processor->core.snapshot();
    const auto textFor = [&] (int preset) { processor->core.extra ("preset") = preset; return processor->core.presetText (s); };
    EXPECT_EQ (textFor (-1), "Presets");
    EXPECT_EQ (textFor (7), "Presets");
    EXPECT_EQ (textFor (0), "Neutral");
    EXPECT_EQ (textFor (1), "Warm Tape *");
}

TEST_F (SaturationEditorFixture, StatusLineShowsStateLevelsAndOver)
{
    auto s = processor->core.snapshot();
    // 20 log10 (0.5) is -6.02, shown as -6.0. An output of exactly 1.0 is 0.0 dBFS and not yet
    // over.
    EXPECT_EQ (SaturationEditor::statusText (s, 0.5f, 1.0f),
               "ACTIVE    In -6.0 / Out 0.0 dBFS    4x oversampling / fixed latency");
    // 1e-6 is -120 dB and is shown as -inf; 1.2 is 1.58 dB, rounded to 1.6.
    EXPECT_EQ (SaturationEditor::statusText (s, 1.0e-6f, 1.2f),
               "ACTIVE    In -inf / Out 1.6 dBFS  OVER    4x oversampling / fixed latency");
    EXPECT_FALSE (UI::isOver (1.0f));
    EXPECT_TRUE (UI::isOver (1.0001f));

    s[deltaIndex] = 1.0f;
    EXPECT_TRUE (SaturationEditor::statusText (s, 0.0f, 0.0f).startsWith ("DELTA: mixed minus dry    "));
    // Delta is still on here, so bypass takes precedence in the text.
    s[bypassIndex] = 1.0f;
    EXPECT_TRUE (SaturationEditor::statusText (s, 0.0f, 0.0f).startsWith ("BYPASSED    "));
}

TEST_F (SaturationEditorFixture, HistoryPointsCover5ms)
{
    // 5 ms are 240 samples at 48 kHz and 220.5 at 44.1 kHz, which becomes 220. The result does not
    // fall below 1, even for NaN.
    EXPECT_EQ (SaturationEditor::samplesPerHistoryPoint (48000.0f), 240);
    EXPECT_EQ (SaturationEditor::samplesPerHistoryPoint (44100.0f), 220);
    EXPECT_EQ (SaturationEditor::samplesPerHistoryPoint (200.0f), 1);
    EXPECT_EQ (SaturationEditor::samplesPerHistoryPoint (std::numeric_limits<float>::quiet_NaN()), 1);
}

TEST_F (SaturationEditorFixture, TicksDrainRecordsDecayPeaksAndANewGenerationClearsEverything)
{
    auto editor = open();
    set ("driveDb", 24.0f);
    set ("compensation", 0.0f);
    play (0.5f, 9 * 512);

    const auto& history = editor->historyView();
    const auto& spectrum = editor->spectrumView().analyser();
    // Recorded points sit at the end of the shown ones, newest last, so index 0 here is the oldest
    // recorded point.
    const auto recordedPoint = [&] (int i) { return history.shownValue (0, history.shownCount() - history.count() + i); };

    editor->timerCallback();
    EXPECT_EQ (processor->core.analysisBus.scope.numReady(), 0);
    EXPECT_TRUE (spectrum.hasAnalysed());
    // 4608 samples make 19.2 points, and the unfinished one is not counted.
    EXPECT_EQ (history.count(), 9 * 512 / 240);
    EXPECT_GT (recordedPoint (5), 0.1f);
    EXPECT_GT (spectrum.power (2)[30], 0.0f);
    const auto peak = editor->displayedPeaks()[2];
    EXPECT_GT (peak, 0.5f);

    // No audio arrived since the last tick, so the peak just falls by the factor 0.89.
    editor->timerCallback();
    EXPECT_FLOAT_EQ (editor->displayedPeaks()[2], peak * 0.89f);

    // While the processor renders offline, a tick leaves the 512 records in the queue.
    processor->setNonRealtime (true);
    play (0.5f, 512);
    editor->timerCallback();
    EXPECT_EQ (processor->core.analysisBus.scope.numReady(), 512);
    processor->setNonRealtime (false);

    // Preparing again starts a new generation: the next tick throws the 512 waiting records away
    // instead of analysing them, and empties the displays.
    processor->prepareToPlay (48000.0, 512);
    editor->timerCallback();
    EXPECT_EQ (processor->core.analysisBus.scope.numReady(), 0);
    EXPECT_FALSE (spectrum.hasAnalysed());
    EXPECT_EQ (history.count(), 0);
    EXPECT_EQ (history.shownValue (0, history.shownCount() - 1), 0.0f);
    EXPECT_EQ (spectrum.power (2)[30], 0.0f);
    EXPECT_EQ (editor->displayedPeaks()[2], 0.0f);
}
