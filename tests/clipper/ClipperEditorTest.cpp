/*
 * Drives the clipper's processor and its editor together, with the timer callback called by hand
 * so that each tick happens at a known moment. Parameters are changed through set() and audio goes
 * in through play(); the processor leaves records and meter values on its analysis bus, and a tick
 * moves them into what the editor shows. A tick that meets a new generation throws waiting records
 * away. The tests therefore tick once before playing the audio they want to see.
 */
#include "EditorSnapshot.h"
#include "effects/saturation/clipper/ClipperEditor.h"
#include "effects/saturation/clipper/Processor.h"
#include "EditorRig.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Clipper;

namespace
{
struct ClipperEditorFixture : ::testing::Test, TestSupport::EditorRig<Processor, ClipperEditor, 512>
{
    /** Runs a drum-like burst and a low tone through the processor in whole blocks, so the editor
        has records and peaks. */
    void play (float amplitude, int samples = 4096)
    {
        // Integer division rounds up to whole blocks of 512: 2400 samples become 5 * 512 = 2560,
        // and 4096 stay as they are. The burst restarts every 2400 samples, and the second
        // channel's runs at twice the frequency, so the channels differ.
        feed ((samples + 511) / 512 * 512, [amplitude] (int c, int n) {
            const auto t = (double) n;
            const auto decay = std::exp (-std::fmod (t, 2400.0) / 600.0);
            return amplitude * (float) (decay * std::sin (0.0131 * t * (c + 1)) + 0.2 * std::sin (0.09 * t));
        });
    }
};
}

TEST_F (ClipperEditorFixture, LaysOutPanelsDisplaysAndControlsAtTheMinimumSize)
{
    auto editor = open();
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (editor->getBounds(), juce::Rectangle<int> (0, 0, 1600, 1000));
    EXPECT_EQ (processor->core.analysisBus.editorOpen.load(), 1);

    // The processor's core keeps the size, so it outlives the editor.
    editor->setSize (1000, 720);
    EXPECT_EQ (processor->core.editorWidth.load(), 1000);
    EXPECT_EQ (processor->core.editorHeight.load(), 720);

    // L = 952, graphH = 357, controlsTop = 431: the panels are 317 px apart.
    EXPECT_EQ (editor->panelBounds (0), juce::Rectangle<int> (28, 433, 309, 231));
    EXPECT_EQ (editor->panelBounds (1), juce::Rectangle<int> (345, 433, 309, 231));
    EXPECT_EQ (editor->panelBounds (2), juce::Rectangle<int> (662, 433, 309, 231));
    EXPECT_EQ (editor->transferArea(), juce::Rectangle<int> (72, 114, 538, 277));
    EXPECT_EQ (editor->waveArea(), juce::Rectangle<int> (670, 114, 294, 147));
    EXPECT_EQ (editor->statsArea(), juce::Rectangle<int> (670, 313, 294, 106));

    // Controls sit 8 px inside their panel and start 10 px below its top, in rows of 70, 70 and 36
    // px. The preset box is 32 px high, so it is centred in its row at 585.
    EXPECT_EQ (editor->drive.getBounds(), juce::Rectangle<int> (36, 443, 293, 70));
    EXPECT_EQ (editor->ceiling.getBounds(), juce::Rectangle<int> (36, 513, 293, 70));
    EXPECT_EQ (editor->presetBox.getBounds(), juce::Rectangle<int> (36, 585, 293, 32));
    EXPECT_EQ (editor->mode.getBounds(), juce::Rectangle<int> (353, 443, 293, 70));
    EXPECT_EQ (editor->softness.getBounds(), juce::Rectangle<int> (353, 513, 293, 70));
    EXPECT_EQ (editor->bypass.getBounds(), juce::Rectangle<int> (353, 583, 293, 36));
    EXPECT_EQ (editor->mix.getBounds(), juce::Rectangle<int> (670, 443, 294, 70));
    EXPECT_EQ (editor->output.getBounds(), juce::Rectangle<int> (670, 513, 294, 70));
    EXPECT_EQ (editor->delta.getBounds(), juce::Rectangle<int> (670, 583, 294, 36));

    set ("driveDb", 9.0f);
    set ("ceilingDb", -3.0f);
    // This tick takes in the new generation first; without it the tick after play() would discard
    // the records and the snapshot would show an empty waveform.
    editor->timerCallback();
    play (0.8f);
    editor->timerCallback();
    TestSupport::writeSnapshot (*editor, "Clipper-1000x720");

    ASSERT_NE (editor->getConstrainer(), nullptr);
    EXPECT_EQ (editor->getConstrainer()->getMinimumWidth(), 1000);
    EXPECT_EQ (editor->getConstrainer()->getMinimumHeight(), 720);
    EXPECT_EQ (editor->getConstrainer()->getMaximumWidth(), 2400);
    EXPECT_EQ (editor->getConstrainer()->getMaximumHeight(), 1500);

    // Destroying the editor must clear the flag again, so that the processor can tell that nobody
    // is watching.
    editor.reset();
    EXPECT_EQ (processor->core.analysisBus.editorOpen.load(), 0);
}

TEST_F (ClipperEditorFixture, DrawsTheSoftLawAndTheWaveformAtTheDefaultSize)
{
    auto editor = open();
    // L = 1552, graphH = 637: the transfer plot takes two thirds of the width.
    EXPECT_EQ (editor->transferArea(), juce::Rectangle<int> (72, 114, 938, 557));
    // Compared with the 720 px layout, the waveform takes all of the extra 280 px of height (147
    // to 427). The statistics keep their 106 px and stay 52 px below it.
    EXPECT_EQ (editor->waveArea(), juce::Rectangle<int> (1070, 114, 494, 427));
    EXPECT_EQ (editor->statsArea(), juce::Rectangle<int> (1070, 593, 494, 106));

    set ("mode", 1.0f);
    set ("driveDb", 12.0f);
    set ("softness", 70.0f);
    editor->timerCallback();
    play (0.7f);
    editor->timerCallback();
    TestSupport::writeSnapshot (*editor, "Clipper-1600x1000");
}

TEST_F (ClipperEditorFixture, ControlsCarryTheirCaptionsAndThePresetBoxItsItems)
{
    auto editor = open();
    EXPECT_EQ (editor->drive.label.getText(), "Drive");
    EXPECT_EQ (editor->drive.slider.getTextValueSuffix(), " dB");
    EXPECT_EQ (editor->ceiling.label.getText(), "Clip ceiling (not dBTP)");
    EXPECT_EQ (editor->ceiling.slider.getTextValueSuffix(), " dBFS");
    EXPECT_EQ (editor->softness.slider.getTextValueSuffix(), " %");
    EXPECT_EQ (editor->mix.label.getText(), "Mix");
    EXPECT_EQ (editor->output.slider.getTextValueSuffix(), " dB");
    EXPECT_EQ (editor->mode.label.getText(), "Mode");
    EXPECT_EQ (editor->mode.box.getNumItems(), 2);
    EXPECT_EQ (editor->delta.getButtonText(), "Delta: driven minus clipped");
    EXPECT_EQ (editor->delta.getTooltip(), "Delta: driven minus clipped");
    EXPECT_EQ (editor->bypass.getButtonText(), "Bypass");

    ASSERT_EQ (editor->presetBox.getNumItems(), 3);
    const char* names[] = { "Neutral Hard", "Gentle Soft", "Drum Peaks" };
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ (editor->presetBox.getItemText (i), names[i]);
        // Ids start at 1 because a JUCE combo box uses 0 for no selection. With nothing selected
        // the box shows its "Presets" text.
        EXPECT_EQ (editor->presetBox.getItemId (i), i + 1);
    }
    EXPECT_EQ (editor->presetBox.getText(), "Presets");
    EXPECT_EQ (editor->presetBox.getTooltip(), "Loads sound settings; bypass is preserved and Delta is cleared");
}

TEST_F (ClipperEditorFixture, ChoosingGentleSoftSetsItsValuesLeavesBypassAndShowsPresetsAgain)
{
    auto editor = open();
    // Delta and mix are moved away from the preset's values so that its writes can be seen, and
    // bypass is turned on to show that it is left alone.
    set ("bypass", 1.0f);
    set ("delta", 1.0f);
    set ("mix", 30.0f);

    // The synchronous notification runs the editor's handler before this call returns, so the
    // snapshot on the next line already holds the preset.
    editor->presetBox.setSelectedId (2, juce::sendNotificationSync);
    const auto s = processor->core.snapshot();
    EXPECT_EQ (s[modeIndex], 1.0f);
    EXPECT_EQ (s[driveDbIndex], 3.0f);
    EXPECT_EQ (s[ceilingDbIndex], -1.0f);
    EXPECT_EQ (s[softnessIndex], 50.0f);
    EXPECT_EQ (s[mixIndex], 100.0f);
    EXPECT_EQ (s[outputDbIndex], 0.0f);
    EXPECT_EQ (s[deltaIndex], 0.0f);
    EXPECT_EQ (s[bypassIndex], 1.0f);
    // The selection goes back to none, so the box works as a menu of actions and does not claim
    // that a preset is still in force.
    EXPECT_EQ (editor->presetBox.getSelectedId(), 0);
    EXPECT_EQ (editor->presetBox.getText(), "Presets");
    EXPECT_LE (TestSupport::channelDistance (TestSupport::shownTextColour (editor->presetBox), UI::paletteText), 3);

    set ("driveDb", 7.0f);
    editor->timerCallback();
    EXPECT_EQ (editor->presetBox.getText(), "Presets");
}

TEST_F (ClipperEditorFixture, StatisticsAndStatusLineTexts)
{
    EXPECT_EQ (ClipperEditor::statisticsText (0.0f, 0.0f, 0.0f, 0.0f),
               "Changed high-rate samples: 0.0 %\nPeak transfer reduction: 0.0 dB\nIn -inf / Out -inf dBFS");
    // The last two arguments are linear peaks: 0.5 reads -6.0 dBFS and 1.2 reads 1.6, which is
    // above full scale and adds OVER.
    EXPECT_EQ (ClipperEditor::statisticsText (12.34f, 3.06f, 0.5f, 1.2f),
               "Changed high-rate samples: 12.3 %\nPeak transfer reduction: 3.1 dB\nIn -6.0 / Out 1.6 dBFS  OVER");
    // A peak of exactly 1.0 is not yet over, and 1e-6, which is -120 dB, already reads as -inf.
    EXPECT_EQ (ClipperEditor::statisticsText (0.0f, 0.0f, 1.0e-6f, 1.0f),
               "Changed high-rate samples: 0.0 %\nPeak transfer reduction: 0.0 dB\nIn -inf / Out 0.0 dBFS");

    auto s = processor->core.snapshot();
    EXPECT_EQ (ClipperEditor::statusText (s, 61), "Clip ceiling is not a true-peak delivery ceiling    4x FIR / 61 samples / linked controls");
    s[deltaIndex] = 1.0f;
    EXPECT_EQ (ClipperEditor::statusText (s, 61),
               "DELTA AUDITION: aligned driven input minus clipped wet    4x FIR / 61 samples / linked controls");
    // Delta is still on here, so this also shows that the bypass text takes precedence over the
    // delta text.
    s[bypassIndex] = 1.0f;
    EXPECT_EQ (ClipperEditor::statusText (s, 0), "BYPASSED    4x FIR / 0 samples / linked controls");
}

TEST_F (ClipperEditorFixture, TicksDrainRecordsShowStatisticsDecayPeaksAndANewGenerationClearsTheWaveform)
{
    auto editor = open();
    set ("ceilingDb", -12.0f);
    editor->timerCallback(); // the first tick meets a new generation and starts empty
    play (0.9f, 2400);

    editor->timerCallback();
    // A reference, so the checks further down see what later ticks do to the history.
    const auto& history = editor->history();
    EXPECT_EQ (processor->core.analysisBus.scope.numReady(), 0);
    EXPECT_GT (editor->shownChangedPercent(), 0.0f);
    EXPECT_NEAR (editor->shownReductionDb(), processor->core.analysisBus.values[1].load(), 1e-6f);

    // The newest records: clipped below the driven input.
    auto clippedPeak = 0.0f, drivenPeak = 0.0f;
    for (int i = 0; i < history.shownCount(); ++i)
    {
        clippedPeak = std::max (clippedPeak, std::abs (history.shownValue (ClipperEditor::clippedLeft, i)));
        drivenPeak = std::max (drivenPeak, std::abs (history.shownValue (ClipperEditor::drivenLeft, i)));
    }
    EXPECT_GT (drivenPeak, 0.5f);
    // A ceiling of -12 dB is 0.25 in linear terms. The limit of 0.35 leaves some room above it and
    // is still well below the driven peak.
    EXPECT_LT (clippedPeak, 0.35f);

    const auto peak = editor->displayedPeaks()[0];
    EXPECT_GT (peak, 0.5f);
    editor->timerCallback();
    // No audio arrived since the last tick, so the held peak just falls by its factor of 0.89,
    // about 1 dB per tick.
    EXPECT_FLOAT_EQ (editor->displayedPeaks()[0], peak * 0.89f);

    // While the processor renders offline, a tick leaves the records where they are, so all 512
    // stay in the queue for the reset below to discard.
    processor->setNonRealtime (true);
    play (0.5f, 512);
    editor->timerCallback();
    EXPECT_EQ (processor->core.analysisBus.scope.numReady(), 512);
    processor->setNonRealtime (false);

    // A reset's new generation discards the history and every waiting record, then the next
    // records fill it again.
    const auto drawn = [&]
    {
        auto count = 0;
        for (int i = 0; i < history.shownCount(); ++i)
            count += history.shownValue (ClipperEditor::drivenLeft, i) != 0.0f ? 1 : 0;
        return count;
    };

    processor->reset();
    play (0.5f, 512);
    // Two lots of 512 wait here, one from before the reset and one from after it. The tick that
    // notices the new generation drops both, so the queue and the history end up empty.
    editor->timerCallback();
    EXPECT_EQ (processor->core.analysisBus.scope.numReady(), 0);
    EXPECT_EQ (drawn(), 0);

    play (0.5f, 512);
    editor->timerCallback();
    // The 512 new records are now kept. Asking for 400 leaves room for samples that happen to be
    // zero.
    EXPECT_GT (drawn(), 400);

    // Preparing again also starts a new generation. The peak goes straight to 0 then, without the
    // gradual fall of an ordinary tick.
    processor->prepareToPlay (48000.0, 512);
    editor->timerCallback();
    EXPECT_EQ (history.shownValue (ClipperEditor::drivenLeft, history.shownCount() - 1), 0.0f);
    EXPECT_EQ (editor->displayedPeaks()[0], 0.0f);
}
