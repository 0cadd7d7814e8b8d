/*
 * Drives a real processor and its editor without a running host and checks layout, note naming,
 * target buttons, control visibility, history, footer and stored selection. Sound goes in through
 * the fixture's block feed, parameters change through set, and a hand-made timerCallback then
 * carries both into what the editor shows, so most checks come after that call. The selected
 * target lives in the processor as well as in the editor, and the tests compare the two copies.
 * Note naming is also tested alone, because readNote is static and takes everything it needs as
 * arguments.
 */
#include "EditorSnapshot.h"
#include "TunerMaterial.h"

#include "effects/metering/notefinder/Processor.h"
#include "effects/metering/notefinder/TunerEditor.h"
#include "EditorRig.h"
#include "NumberTexts.h"

#include <gtest/gtest.h>

using Notefinder::TunerEditor;

namespace
{
// Joins the gtest fixture to the editor rig, so a test can use processor, open, set and feed as
// its own members.
struct TunerEditorTest : ::testing::Test, TestSupport::EditorRig<Notefinder::Processor, TunerEditor, 480>
{
    // Reads the selection stored in the processor, zero-based with -1 for automatic. The editor's
    // own copy comes from getSelectedTarget, so a test can tell whether the two agree.
    int selected() { return processor->core.extra ("selectedTarget").load(); }

    /** Plays a note through the processor. */
    void play (double hz, double seconds)
    {
        // The note starts at once, with no leading silence, at 48 kHz and level 0.4.
        const auto tone = NotefinderTest::note (NotefinderTest::Tone::plucked, hz, 48000.0, 0.0, seconds, 0.4);
        // The length is cut down to whole 480-sample blocks, so the callback cannot index past the
        // end of the tone. At 0.8 s, 38400 samples make 80 blocks.
        feed ((int) tone.size() / 480 * 480, [&] (int, int n) { return tone[(size_t) n]; }, { .blockSize = 480 });
    }

    // MIDI notes from the first string to the sixth: E2, A2, D3, G3, B3, E4. The count is given
    // apart from the notes and decides how many of them are in use.
    static Notefinder::StringTargets guitar() { return { { 40, 45, 50, 55, 59, 64 }, 6 }; }
};
}

TEST_F (TunerEditorTest, LaysOutPanelsControlsAndTargetsAtTheMinimumAndDefaultSizes)
{
    auto editor = open();
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (editor->getBounds(), juce::Rectangle<int> (0, 0, 1600, 1000));
    // The open mark reads 1 while this editor lives and must be back at 0 after the reset at the
    // end of the test.
    EXPECT_EQ (processor->core.analysisBus.editorOpen.load(), 1);

    editor->setSize (1000, 760);
    // The new size is kept in the processor, which outlives the editor.
    EXPECT_EQ (processor->core.editorWidth.load(), 1000);
    EXPECT_EQ (processor->core.editorHeight.load(), 760);
    // The panels are 952 px wide with 24 px left on both sides. They stack as 82 to 274, 290 to
    // 354 and 362 to 426, and the controls begin where the target panel ends.
    EXPECT_EQ (editor->getNoteArea(), juce::Rectangle<int> (24, 82, 952, 192));
    EXPECT_EQ (editor->getHistoryArea(), juce::Rectangle<int> (24, 290, 952, 64));
    EXPECT_EQ (editor->getTargetArea(), juce::Rectangle<int> (24, 362, 952, 64));
    // The plot is the lower part of the history panel: its top 26 px are left free, and 316 + 38 =
    // 354 is the panel's own bottom.
    EXPECT_EQ (editor->history.getPlotBounds(), juce::Rectangle<int> (24, 316, 952, 38));
    EXPECT_EQ (editor->liveInputButton.getBounds(), juce::Rectangle<int> (777, 14, 160, 30));

    // Controls: 952 px wide from y = 426; fifths of 190 px, quarters of 238 px.
    EXPECT_EQ (editor->modeChoice.getBounds(), juce::Rectangle<int> (32, 426, 174, 76));
    // A cell is inset by 8 px on both sides, so the second one starts at 24 + 190 + 8 = 222 and is
    // 190 - 16 = 174 wide.
    EXPECT_EQ (editor->guitarTuningChoice.getBounds(), juce::Rectangle<int> (222, 426, 174, 76));
    EXPECT_EQ (editor->bassTuningChoice.getBounds(), juce::Rectangle<int> (412, 426, 174, 76));
    EXPECT_EQ (editor->referenceNumber.getBounds(), juce::Rectangle<int> (602, 426, 174, 76));
    // The last cell takes what the division leaves: 952 - 4 x 190 = 192, less 16 gives 176. The
    // toggle is 36 px high and centred in the 76 px row, hence 426 + 20 = 446.
    EXPECT_EQ (editor->muteToggle.getBounds(), juce::Rectangle<int> (792, 446, 176, 36));
    EXPECT_EQ (editor->rangeChoice.getBounds(), juce::Rectangle<int> (32, 502, 222, 76));
    EXPECT_EQ (editor->smoothingChoice.getBounds(), juce::Rectangle<int> (270, 502, 222, 76));
    EXPECT_EQ (editor->sensitivityNumber.getBounds(), juce::Rectangle<int> (508, 502, 222, 76));
    EXPECT_EQ (editor->stringCountNumber.getBounds(), juce::Rectangle<int> (746, 502, 222, 76));
    // String fields run four to a row, so index 3 closes the first row and index 7 the second, 72
    // px further down.
    EXPECT_EQ (editor->stringNumbers[0]->getBounds(), juce::Rectangle<int> (32, 578, 222, 72));
    EXPECT_EQ (editor->stringNumbers[3]->getBounds(), juce::Rectangle<int> (746, 578, 222, 72));
    EXPECT_EQ (editor->stringNumbers[7]->getBounds(), juce::Rectangle<int> (746, 650, 222, 72));

    // Nine slots of 104 px in the target panel.
    EXPECT_EQ (editor->targetButtons[0].getBounds(), juce::Rectangle<int> (32, 372, 100, 44));
    // Slot 0 is the automatic target and slots 1 to 8 are strings. The last one starts at 32 + 8 x
    // 104 = 864, and a 4 px gap leaves the button 100 px wide.
    EXPECT_EQ (editor->targetButtons[8].getBounds(), juce::Rectangle<int> (864, 372, 100, 44));

    // Captions and texts.
    EXPECT_EQ (editor->rangeChoice.label.getText(), "Detection range");
    EXPECT_EQ (editor->smoothingChoice.label.getText(), "Display smoothing");
    EXPECT_EQ (editor->referenceNumber.slider.getTextValueSuffix(), " Hz");
    EXPECT_EQ (editor->sensitivityNumber.slider.getTextValueSuffix(), " %");
    EXPECT_EQ (editor->stringCountNumber.label.getText(), "Custom strings");
    EXPECT_EQ (editor->muteToggle.getButtonText(), "Mute output");
    // Captions count strings from 1 while the array counts from 0.
    EXPECT_EQ (editor->stringNumbers[4]->label.getText(), "String 5 (note/octave)");
    EXPECT_EQ (editor->stringNumbers[4]->slider.getTextBoxWidth(), 74);
    EXPECT_EQ (editor->stringNumbers[4]->slider.getTextBoxHeight(), 26);
    EXPECT_EQ (editor->liveInputButton.getButtonText(), "Live input setup");
    EXPECT_EQ (editor->liveInputButton.getTooltip(), TunerEditor::liveInputTooltip);
    EXPECT_FALSE (TunerEditor::liveInputHelp.contains ("REAPER"));

    // A note in Guitar mode for the pictures.
    set ("mode", 1.0f);
    // 110.5 Hz lies about 7.8 cents above A2, so the pictures show a reading outside the 3 cent
    // in-tune band.
    play (110.5, 0.8);
    // Calling the timer by hand updates the display at a known point instead of waiting for a
    // message loop.
    editor->timerCallback();
    TestSupport::writeSnapshot (*editor, "Notefinder-1000x760");
    editor->setSize (1600, 1000);
    TestSupport::writeSnapshot (*editor, "Notefinder-1600x1000");

    editor.reset();
    EXPECT_EQ (processor->core.analysisBus.editorOpen.load(), 0);
}

TEST_F (TunerEditorTest, NamesTheNoteAgainstTargetsOrTheNearestSemitone)
{
    // Chromatic: the nearest semitone.
    auto r = TunerEditor::readNote (450.0f, 440.0f, {}, -1);
    // With an empty target set the reading is chromatic: 1200 x log2 (450 / 440) = 38.9 cents
    // above A4, still nearer to it than to the next semitone.
    EXPECT_EQ (r.noteText, "A4");
    EXPECT_NEAR (r.cents, 38.9f, 0.1f);
    EXPECT_EQ (r.detailText, "450.00 Hz     +38.9 cents   Chromatic");

    // Guitar, automatic: 107 Hz is nearest A2, below it.
    r = TunerEditor::readNote (107.0f, 440.0f, guitar(), -1);
    // 107 Hz is about 48 cents under A2 (110 Hz) but more than 450 cents above E2, so note 45
    // wins.
    EXPECT_EQ (r.note, 45);
    EXPECT_EQ (r.noteText, "A2");
    EXPECT_LT (r.cents, 0.0f);
    EXPECT_TRUE (r.detailText.endsWith (" cents   Target"));

    // A tie between two strings keeps the lower one.
    r = TunerEditor::readNote (440.0f, 440.0f, { { 70, 68 }, 2 }, -1);
    // 440 Hz is note 69, one semitone from both targets. The one listed first wins, here note 70
    // although it is the higher pitch, so the reading is 100 cents flat.
    EXPECT_EQ (r.note, 70);
    EXPECT_FLOAT_EQ (r.cents, -100.0f);

    // String 1 selected with an A2: E2, about +500 cents.
    r = TunerEditor::readNote (110.0f, 440.0f, guitar(), 0);
    // A selected target is kept however far away the pitch is: A2 is five semitones above E2,
    // which gives 500 cents rather than a switch to the second string.
    EXPECT_EQ (r.noteText, "E2");
    EXPECT_NEAR (r.cents, 500.0f, 0.01f);

    // The reference moves the notes.
    r = TunerEditor::readNote (432.0f, 432.0f, {}, -1);
    EXPECT_EQ (r.noteText, "A4");
    EXPECT_EQ (r.detailText, "432.00 Hz     +0.0 cents   Chromatic");

    // In tune up to exactly 3 cents.
    EXPECT_TRUE (TunerEditor::readNote ((float) (440.0 * std::pow (2.0, 3.0 / 1200.0)), 440.0f, {}, -1).inTune);
    // The limit includes its end: 3 cents above A4, about 440.763 Hz, passes even after rounding
    // to float, while 3.1 cents does not.
    EXPECT_FALSE (TunerEditor::readNote ((float) (440.0 * std::pow (2.0, 3.1 / 1200.0)), 440.0f, {}, -1).inTune);

    // No pitch.
    r = TunerEditor::readNote (0.0f, 440.0f, guitar(), -1);
    // A pitch of 0 Hz means none was found, and no cents can be taken from it. The text then gives
    // setup advice even though targets are present.
    EXPECT_FALSE (r.hasPitch);
    EXPECT_EQ (r.noteText, "No signal");
    EXPECT_EQ (r.detailText, "Live input: select input, arm track, monitoring ON");
}

TEST_F (TunerEditorTest, TargetButtonsFollowTheModeAndTheSelectionStaysValid)
{
    auto editor = open();
    editor->setSize (1000, 760);

    // Chromatic: no buttons.
    for (auto& button : editor->targetButtons)
        EXPECT_FALSE (button.isVisible());

    set ("mode", 1.0f);
    editor->timerCallback();
    EXPECT_EQ (editor->getTargets().count, 6);
    // Button 0 is the automatic choice and button n stands for string n, so six targets need
    // buttons 0 to 6.
    EXPECT_TRUE (editor->targetButtons[6].isVisible());
    EXPECT_FALSE (editor->targetButtons[7].isVisible());
    EXPECT_EQ (editor->targetButtons[0].getButtonText(), "Auto target");
    EXPECT_EQ (editor->targetButtons[1].getButtonText(), "1: E2");
    EXPECT_EQ (editor->targetButtons[6].getButtonText(), "6: E4");
    EXPECT_TRUE (editor->targetButtons[0].getToggleState());

    // Calling onClick directly runs just the handler, without the button's own click handling, so
    // the toggle states below come from the editor. Button 6 selects index 5.
    editor->targetButtons[6].onClick();
    EXPECT_EQ (selected(), 5);
    EXPECT_TRUE (editor->targetButtons[6].getToggleState());
    EXPECT_FALSE (editor->targetButtons[0].getToggleState());

    // Drop D renames the first string; Bass with 4 strings drops the sixth-string selection.
    set ("guitarTuning", 1.0f);
    editor->timerCallback();
    EXPECT_EQ (editor->targetButtons[1].getButtonText(), "1: D2");

    set ("mode", 2.0f);
    editor->timerCallback();
    // Four targets leave index 5 without a string. The timer update drops the selection to
    // automatic and writes that back to the processor too.
    EXPECT_EQ (editor->getTargets().count, 4);
    EXPECT_EQ (editor->getSelectedTarget(), -1);
    EXPECT_EQ (selected(), -1);
    EXPECT_EQ (editor->targetButtons[4].getButtonText(), "4: G2");
    EXPECT_FALSE (editor->targetButtons[5].isVisible());

    // Custom: the count and the typed notes.
    set ("mode", 3.0f);
    set ("stringCount", 3.0f);
    // Parameter ids count strings from 1, so string2 feeds button 2. Note 52 is one octave above
    // 40, hence E3.
    set ("string2", 52.0f);
    editor->timerCallback();
    EXPECT_EQ (editor->targetButtons[2].getButtonText(), "2: E3");
    EXPECT_TRUE (editor->targetButtons[3].isVisible());
    EXPECT_FALSE (editor->targetButtons[4].isVisible());
}

TEST_F (TunerEditorTest, ControlsShowForTheirModeAndStringsAcceptNoteNames)
{
    auto editor = open();
    // Packs visibility into 11 characters, three for the two tunings and the string count, then
    // one for each of the eight string fields. One comparison then also catches a control that
    // shows when it should not.
    const auto shown = [&editor]
    {
        juce::String s;
        s << (editor->guitarTuningChoice.isVisible() ? "G" : "-") << (editor->bassTuningChoice.isVisible() ? "B" : "-")
          << (editor->stringCountNumber.isVisible() ? "C" : "-");
        for (auto* number : editor->stringNumbers)
            s << (number->isVisible() ? "s" : "-");
        return s;
    };

    // Adjacent literals join into 11 characters. The custom case shows six fields, as the string
    // count has not been set yet.
    const std::pair<float, const char*> cases[] { { 0.0f, "--------" "---" }, { 1.0f, "G-------" "---" }, { 2.0f, "-B------" "---" },
                                                  { 3.0f, "--Cssssss--" } };
    for (const auto& [mode, expected] : cases)
    {
        set ("mode", mode);
        editor->timerCallback();
        EXPECT_EQ (shown(), juce::String (expected).substring (0, 11)) << mode;
    }

    set ("stringCount", 8.0f);
    editor->timerCallback();
    EXPECT_EQ (shown(), "--Cssssssss");

    // The value box shows note names and takes typed ones.
    auto& box = editor->stringNumbers[0]->slider;
    EXPECT_EQ (box.getTextFromValue (box.getValue()), "E2");
    // Lower case and a flat are accepted: eb2 is one semitone under E2, so 39. The synchronous
    // notification makes the parameter hold the value before the next line reads it.
    box.setValue (box.getValueFromText ("eb2"), juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (processor->core.parameters.getRawParameterValue ("string1")->load(), 39.0f);
}

TEST_F (TunerEditorTest, HistoriesAndFooterFollowTheTracker)
{
    auto editor = open();
    editor->setSize (1000, 760);

    EXPECT_EQ (editor->footerText(), "Audio passes unchanged / monophonic detection");
    EXPECT_FALSE (editor->footerWarns());
    EXPECT_EQ (editor->history.getTexts()[0].text, "Confidence 0%   Stability 0%");

    play (196.0, 0.8);
    editor->timerCallback();
    EXPECT_NEAR (editor->getShownPitch(), 196.0f, 0.2f);
    const auto readings = editor->history.getTexts()[0].text;
    EXPECT_TRUE (readings.matchesWildcard ("Confidence *%   Stability *%", false)) << readings;
    EXPECT_GE (readings.fromFirstOccurrenceOf ("Confidence ", false, false).getIntValue(), 90) << readings;
    // Both percentages are whole numbers, so no decimal point may appear.
    EXPECT_FALSE (editor->history.getTexts()[0].text.containsChar ('.'));
    // The newest value sits at the last index. Index 0 is the oldest and still holds 0, since the
    // history has not filled yet.
    EXPECT_GT (editor->history.shownValue (0, TunerEditor::historyLength - 1), 0.8f);
    EXPECT_EQ (editor->history.shownValue (0, 0), 0.0f);

    set ("mute", 1.0f);
    // No timer call comes between setting the mute and this check, so the footer has to follow the
    // parameter by itself.
    EXPECT_EQ (editor->footerText(), "MUTED - analysis continues (host bypass restores audio)");
    EXPECT_TRUE (editor->footerWarns());

    // The marker stops at the meter's ends.
    EXPECT_EQ (editor->meterX (500.0f), editor->meterX (50.0f));
    // The meter spans -50 to +50 cents. Its left end lies 65 px inside the note panel, at 24 + 65
    // = 89 for this window size.
    EXPECT_EQ (editor->meterX (-50.0f), (float) editor->getNoteArea().getX() + 65.0f);
}

TEST_F (TunerEditorTest, AStoredTargetBeyondTheSetBecomesAutomatic)
{
    juce::MemoryBlock state;
    juce::AudioProcessor::copyXmlToBinary (*juce::parseXML ("<VelmoraState selectedTarget=\"12\"><PARAM id=\"mode\" value=\"1\"/></VelmoraState>"), state);
    processor->setStateInformation (state.getData(), (int) state.getSize());
    // Loading limits the index to 7, the last of eight possible strings, whatever the mode.
    // Opening the editor then compares it with the six guitar targets and falls back to automatic.
    EXPECT_EQ (selected(), 7);

    auto editor = open();
    EXPECT_EQ (editor->getSelectedTarget(), -1);
    EXPECT_EQ (selected(), -1);
}

TEST_F (TunerEditorTest, TheSelectedTargetIsFilledWithTheAccentTheOthersWithThePanel)
{
    auto editor = open();
    editor->setSize (1000, 760);
    set ("mode", 1.0f);
    play (110.5, 0.8);
    editor->timerCallback();
    editor->targetButtons[2].onClick();
    // Button 2 is string index 1. Without this selection the colour checks below would compare the
    // wrong buttons, so the test stops here if it fails.
    ASSERT_EQ (selected(), 1);

    // At scale 1 a component coordinate is also a pixel coordinate, so button bounds can index the
    // image directly.
    const auto image = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);

    // The fill beside the caption, clear of the outline and the rounded corners.
    const auto fillOf = [&] (int button)
    {
        const auto b = editor->targetButtons[(size_t) button].getBounds();
        return image.getPixelAt (b.getX() + 6, b.getCentreY());
    };

    const auto selectedFill = fillOf (2);
    std::printf ("selected target fill %s, the others %s\n", selectedFill.toDisplayString (false).toRawUTF8(),
                 fillOf (1).toDisplayString (false).toRawUTF8());

    EXPECT_LT (TestSupport::channelDistance (selectedFill, UI::paletteAccent), 16) << selectedFill.toDisplayString (false);

    for (const auto other : { 0, 1, 3, 6 })
    {
        EXPECT_LT (TestSupport::channelDistance (fillOf (other), UI::palettePanel), 6) << other;
        EXPECT_GT (TestSupport::channelDistance (selectedFill, fillOf (other)), 150) << other;
    }

    // The caption stays readable on the accent: its darkest pixels are dark on the light fill.
    auto darkest = selectedFill;
    // Leaving out 8 px on each side keeps the outline from counting as caption. The search starts
    // from the fill colour, so a missing caption leaves darkest as light as the fill and fails the
    // check.
    const auto inside = editor->targetButtons[2].getBounds().reduced (8);

    for (int y = inside.getY(); y < inside.getBottom(); ++y)
        for (int x = inside.getX(); x < inside.getRight(); ++x)
            if (const auto c = image.getPixelAt (x, y); c.getPerceivedBrightness() < darkest.getPerceivedBrightness())
                darkest = c;

    EXPECT_GT (selectedFill.getPerceivedBrightness(), 0.6f);
    EXPECT_LT (darkest.getPerceivedBrightness(), 0.3f) << darkest.toDisplayString (false);

    TestSupport::writeSnapshot (*editor, "Notefinder-selected-string");
}

TEST_F (TunerEditorTest, ANoteInTuneReadsPlusZeroCentsNeverMinusZero)
{
    // A plucked A4 a tenth of a cent flat, with a little noise, as the tuner follows it: its
    // readings scatter around zero cents, and within a twentieth of a cent below zero the raw
    // number would read "-0.0". A reading that rounds to zero reads "+0.0" like zero itself.
    auto editor = open();
    NotefinderTest::Expression e;
    e.noiseDb = -60.0;
    // 0.1 cents under 440 Hz is about 439.975 Hz, after 0.2 s of silence.
    const auto tone = NotefinderTest::note (NotefinderTest::Tone::plucked, 440.0 * std::pow (2.0, -0.1 / 1200.0), 48000.0, 0.2, 6.0, 0.4, e);
    int block = 0, readings = 0, rawSignedZero = 0, shownSignedZero = 0, plusZero = 0, wrongSign = 0;

    feed ((int) tone.size() / 480 * 480, [&] (int, int n) { return tone[(size_t) n]; },
          { .blockSize = 480, .afterBlock = [&] {
              // Blocks last 10 ms, so the display is read every 30 ms. The 620 blocks allow at
              // most 206 readings, of which more than 100 must have a pitch.
              if (++block % 3 != 0)
                  return;

              editor->timerCallback();
              const auto r = TunerEditor::readNote (editor->getShownPitch(), 440.0f, editor->getTargets(), editor->getSelectedTarget());

              if (! r.hasPitch)
                  return;

              ++readings;
              // Formats the number plainly for comparison: -0.03 cents becomes "-0.0" here, while
              // the editor has to show "+0.0".
              const auto raw = (r.cents >= 0.0f ? "+" : "") + juce::String (r.cents, 1);
              const auto shown = r.detailText.fromFirstOccurrenceOf ("Hz", false, false).trim();
              rawSignedZero += TestSupport::signsAZero (raw) ? 1 : 0;
              shownSignedZero += TestSupport::signedZeroCount (r.detailText);
              plusZero += shown.startsWith ("+0.0 cents") ? 1 : 0;

              // Below 0.05 cents the text rounds to zero and has no sign to check. From there on,
              // -0.06 must read as a minus and +0.06 as a plus.
              if (std::abs (r.cents) >= 0.05f)
                  wrongSign += shown.startsWithChar (r.cents < 0.0f ? '-' : '+') ? 0 : 1;
          } });

    std::printf ("[ figures  ] plucked A4 0.1 cents flat: %d readings; \"-0.0 cents\" in %d of them with the raw number text, %d as "
                 "shown; %d read \"+0.0 cents\"; %d away from zero with the wrong sign\n",
                 readings, rawSignedZero, shownSignedZero, plusZero, wrongSign);
    EXPECT_GT (readings, 100);
    // Shows that the awkward case did occur; without it the zero count below would prove nothing.
    EXPECT_GT (rawSignedZero, 5);
    EXPECT_EQ (shownSignedZero, 0);
    // Each raw "-0.0" has to turn up as "+0.0", and readings slightly above zero add more, hence
    // at least as many.
    EXPECT_GE (plusZero, rawSignedZero);
    EXPECT_EQ (wrongSign, 0);
}
