/*
 * Exercises the delay's editor on a real processor: the tests change parameters or feed audio,
 * then read back bounds, texts, enabled states and stored values. Parameter changes and meter
 * records reach the controls through timerCallback(), which the tests call by hand, whereas
 * timeStatus() and levelStatus() build their text when called. The time line shows values
 * published by audio processing, so a block has to run before its full text is compared. Echo
 * placement is static arithmetic and is tested without an editor.
 */
#include "EditorSnapshot.h"
#include "effects/timebased/delay/DelayEditor.h"
#include "effects/timebased/delay/Processor.h"
#include "EditorRig.h"

#include <gtest/gtest.h>

namespace
{
/** A prepared Delay processor with its editor open. */
struct DelayEditorTest : ::testing::Test, TestSupport::EditorRig<Delay::Processor, Delay::DelayEditor, 480>
{
    // 480 samples hold four whole periods, so consecutive calls join without a phase jump, and any
    // 240-sample half block contains both polarities and peaks at exactly level.
    void processBlocks (int count, float level = 0.25f)
    {
        // A square wave of 120-sample periods, in phase with every block.
        feed (count * 480, [level] (int, int n) { return (n / 60) % 2 == 0 ? level : -level; });
    }
};

/** A host transport standing at 20 BPM in 4/4. */
struct SlowHost final : juce::AudioPlayHead
{
    // Replaces the 120 BPM fallback with a host tempo at which one beat lasts 60 / 20 = 3 s, slow
    // enough for a long division to pass the 30 s limit.
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm (20.0);
        info.setTimeSignature (TimeSignature { 4, 4 });
        return info;
    }
};

}

// Pins the layout to whole pixels at two sizes, and follows editorOpen over the editor's life: 1
// while it exists, 0 once it is destroyed.
TEST_F (DelayEditorTest, LaysOutGroupsPlanAndHistoryAtDefaultAndMinimumSizes)
{
    auto editor = open();
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (editor->getBounds(), juce::Rectangle<int> (0, 0, 1600, 1000));
    EXPECT_EQ (processor->core.analysisBus.editorOpen.load(), 1);
    EXPECT_EQ (editor->presetBox.getBounds(), juce::Rectangle<int> (1262, 18, 270, 30));

    // 1600 x 1000: display area 74 .. 666 (g = 592), strip below it, columns of 388 px.
    EXPECT_EQ (editor->groupBounds (0), juce::Rectangle<int> (30, 672, 376, 264));
    // Column 3 starts at 30 + 3 * 388 = 1194; a group is 376 px wide, which leaves 12 px between
    // neighbours.
    EXPECT_EQ (editor->groupBounds (3), juce::Rectangle<int> (1194, 672, 376, 264));
    EXPECT_EQ (editor->historyBounds(), juce::Rectangle<int> (49, 569, 1502, 79));
    EXPECT_EQ (editor->planBounds, juce::Rectangle<int> (49, 122, 1502, 381));
    EXPECT_EQ (editor->syncToggle.getBounds(), juce::Rectangle<int> (40, 708, 178, 34));
    EXPECT_EQ (editor->tapButton.getBounds(), juce::Rectangle<int> (218, 710, 178, 30));
    EXPECT_EQ (editor->choices[0].getBounds(), juce::Rectangle<int> (43, 745, 172, 70));
    EXPECT_EQ (editor->numbers[1].getBounds(), juce::Rectangle<int> (221, 815, 172, 70));
    EXPECT_EQ (editor->choices[2].getBounds(), juce::Rectangle<int> (430, 710, 352, 48));
    EXPECT_EQ (editor->bypassToggle.getBounds(), juce::Rectangle<int> (1206, 872, 352, 32));
    TestSupport::writeSnapshot (*editor, "Delay-1600x1000");

    editor->setSize (1100, 800);
    // The plan absorbs the whole loss of height, 381 - 200 = 181, while the history keeps its 79
    // px; the width shrinks with the window, 1502 - 500 = 1002.
    EXPECT_EQ (editor->historyBounds().getHeight(), 79);
    EXPECT_EQ (editor->planBounds.getHeight(), 181);
    EXPECT_EQ (editor->historyBounds().getWidth(), 1002);
    EXPECT_EQ (processor->core.editorWidth.load(), 1100);
    EXPECT_EQ (processor->core.editorHeight.load(), 800);
    TestSupport::writeSnapshot (*editor, "Delay-1100x800");

    editor.reset();
    EXPECT_EQ (processor->core.analysisBus.editorOpen.load(), 0);
}

TEST_F (DelayEditorTest, ControlsCarryTheirCaptionsAndTooltips)
{
    auto editor = open();
    const char* numberCaptions[] = { "L Free Time", "R Free Time", "Feedback", "Feedback HP", "Feedback LP", "Color",
                                     "Mod Rate", "Mod Depth", "Duck", "Mix", "Output" };
    const char* suffixes[] = { " ms", " ms", " %", " Hz", " Hz", " %", " Hz", " ms", " %", " %", " dB" };

    // Captions and suffixes are matched by position, so both arrays must follow the order of
    // editor->numbers and have an entry for each control; an extra control would make the loop
    // read past their ends.
    for (size_t i = 0; i < editor->numbers.size(); ++i)
    {
        EXPECT_EQ (editor->numbers[i].label.getText(), numberCaptions[i]);
        EXPECT_EQ (editor->numbers[i].slider.getTextValueSuffix(), suffixes[i]);
    }

    EXPECT_EQ (editor->choices[0].box.getNumItems(), 21);
    EXPECT_EQ (editor->choices[2].label.getText(), "Routing");
    EXPECT_EQ (editor->syncToggle.getButtonText(), "Host Sync");
    EXPECT_EQ (editor->presetBox.getNumItems(), 5);
    EXPECT_EQ (editor->presetBox.getItemText (3), "Dark Dub");
    EXPECT_EQ (editor->presetBox.getTooltip(), "Load sound settings; bypass is preserved");
    EXPECT_TRUE (editor->tapButton.getTooltip().startsWith ("In free-time mode, tap twice or more; each 200"));
}

TEST_F (DelayEditorTest, TappingAtHalfSecondsSetsBothFreeTimes)
{
    // Sync is on by default, and tapping sets the free times, so it is switched off first.
    set ("sync", 0.0f);
    auto editor = open();

    editor->tap (500.0);
    EXPECT_EQ (editor->tapStatus, "Tap again");
    // 9500 ms is too long a gap to count as a beat, so this tap starts a new series; the next one,
    // 500 ms later, gives 60000 / 500 = 120 BPM.
    editor->tap (10000.0);
    EXPECT_EQ (editor->tapStatus, "Tap again");
    editor->tap (10500.0);
    EXPECT_EQ (editor->tapStatus, "120.0 BPM tapped");
    EXPECT_NEAR (processor->core.snapshot()[Delay::timeLIndex], 500.0f, 1.0e-3f);
    EXPECT_NEAR (processor->core.snapshot()[Delay::timeRIndex], 500.0f, 1.0e-3f);
    EXPECT_TRUE (editor->timeStatus().text.endsWith (" | 120.0 BPM tapped"));

    // A 100 ms gap is too short and the following 2400 ms gap too long: both restart the series
    // and leave the stored times at 500 ms.
    editor->tap (10600.0);
    EXPECT_EQ (editor->tapStatus, "Tap again");
    editor->tap (13000.0);
    EXPECT_EQ (editor->tapStatus, "Tap again");
    EXPECT_NEAR (processor->core.snapshot()[Delay::timeLIndex], 500.0f, 1.0e-3f);
}

// The division boxes and the free-time controls are enabled in turn, never together, and the
// switch shows only after a timer tick.
TEST_F (DelayEditorTest, SyncEnablesDivisionsOrFreeTimes)
{
    auto editor = open();
    editor->timerCallback();
    EXPECT_TRUE (editor->choices[0].isEnabled());
    EXPECT_FALSE (editor->numbers[0].isEnabled());
    EXPECT_FALSE (editor->tapButton.isEnabled());

    set ("sync", 0.0f);
    editor->timerCallback();
    EXPECT_FALSE (editor->choices[1].isEnabled());
    EXPECT_TRUE (editor->numbers[1].isEnabled());
    EXPECT_TRUE (editor->tapButton.isEnabled());
}

TEST_F (DelayEditorTest, PresetBoxMarksEditedPresets)
{
    auto editor = open();
    editor->timerCallback();
    EXPECT_EQ (editor->presetBox.getText(), "Presets");

    // Item IDs count from 1 and the stored preset from 0, so ID 3 is stored as 2.
    editor->presetBox.setSelectedId (3, juce::sendNotificationSync);
    EXPECT_EQ (processor->core.extra ("preset").load(), 2);
    EXPECT_EQ (processor->core.snapshot()[Delay::timeLIndex], 90.0f);
    editor->timerCallback();
    EXPECT_EQ (editor->presetBox.getText(), "Slap");

    set ("mix", 25.0f);
    editor->timerCallback();
    EXPECT_EQ (editor->presetBox.getText(), "Slap *");

    // The edited mark has a tolerance: 20.005 still counts as the preset's mix of 20, while 25
    // does not. The stored value stays 20.005 until the preset is applied again.
    set ("mix", 20.005f);
    editor->timerCallback();
    EXPECT_EQ (editor->presetBox.getText(), "Slap");
    EXPECT_LE (TestSupport::channelDistance (TestSupport::shownTextColour (editor->presetBox), UI::paletteText), 3);

    // The box holds no selection: choosing the preset it shows applies it again.
    editor->presetBox.setSelectedId (3, juce::sendNotificationSync);
    EXPECT_EQ (processor->core.snapshot()[Delay::mixIndex], 20.0f);

    // An index beyond the five presets falls back to the neutral caption.
    processor->core.extra ("preset") = 7;
    editor->timerCallback();
    EXPECT_EQ (editor->presetBox.getText(), "Presets");
}

TEST_F (DelayEditorTest, StatusLineShowsTheTempoAndTheThirtySecondCap)
{
    auto editor = open();
    processBlocks (1);
    EXPECT_EQ (editor->timeStatus().text, "L 500.0 ms / R 250.0 ms | 120.00 BPM FALLBACK");
    EXPECT_FALSE (editor->timeStatus().warning);

    // Index 19 is the dotted two bars, 12 beats in 4/4: 12 * 500 ms = 6000 ms at the fallback
    // tempo.
    set ("divisionL", 19.0f);
    set ("divisionR", 19.0f);
    processBlocks (1);
    EXPECT_EQ (editor->timeStatus().text, "L 6000.0 ms / R 6000.0 ms | 120.00 BPM FALLBACK");

    // At 20 BPM in 4/4 the plain 2 bars fit; the dotted 2 bars ask for 36 s and are capped at 30 s.
    SlowHost host;
    processor->setPlayHead (&host);
    set ("divisionL", 18.0f);
    set ("divisionR", 18.0f);
    processBlocks (1);
    EXPECT_EQ (editor->timeStatus().text, "L 24000.0 ms / R 24000.0 ms | 20.00 BPM host");
    EXPECT_FALSE (editor->timeStatus().warning);

    set ("divisionL", 19.0f);
    set ("divisionR", 19.0f);
    processBlocks (1);
    const auto line = editor->timeStatus();
    EXPECT_EQ (line.text, "L 30000.0 ms / R 30000.0 ms | 20.00 BPM host | 30 s CAP: requested 36000 / 36000 ms");
    EXPECT_TRUE (line.warning);
    TestSupport::writeSnapshot (*editor, "Delay-capped");
    // The host is a local that dies before the fixture's processor, so the pointer must be
    // withdrawn here.
    processor->setPlayHead (nullptr);
}

TEST_F (DelayEditorTest, LevelStatusShowsBypassDuckingAndOver)
{
    auto editor = open();
    EXPECT_EQ (editor->levelStatus().text, "ACTIVE | Duck 0.0 dB | In -inf / Out -inf dBFS");

    set ("bypass", 1.0f);
    // Each pair shows its louder channel: the input 0.5 is -6.0 dBFS, and the output 1.5 is 3.5
    // dBFS, above full scale and hence a warning.
    const float held[] { 0.5f, 0.25f, 1.5f, 0.1f };
    for (int k = 0; k < 4; ++k)
        editor->shownPeaks.update (k, held[k]);
    const auto line = editor->levelStatus();
    EXPECT_EQ (line.text, "BYPASSED | Duck 0.0 dB | In -6.0 / Out 3.5 dBFS OVER");
    EXPECT_TRUE (line.warning);
}

TEST_F (DelayEditorTest, EchoPlanPlacesPingPongEchoesAlternately)
{
    // The window is four times the longer delay, 4 * 500 ms = 2 s, with a floor of 0.5 s that
    // catches the 1 ms case below.
    const auto window = Delay::DelayEditor::planWindowSeconds (500.0, 250.0);
    EXPECT_DOUBLE_EQ (window, 2.0);

    const auto left = Delay::DelayEditor::echoPlan (0, 0.5, 0.25, true, 0.3f, window);
    ASSERT_EQ (left.size(), 5u);
    // Ping-pong adds the two times in turn, 0.5 then 0.25, changing side at each step. The echo at
    // exactly 2.0 s still belongs to the window.
    const struct { double seconds; int side; } expected[] = { { 0.5, 0 }, { 0.75, 1 }, { 1.25, 0 }, { 1.5, 1 }, { 2.0, 0 } };
    for (size_t k = 0; k < left.size(); ++k)
    {
        EXPECT_DOUBLE_EQ (left[k].seconds, expected[k].seconds) << k;
        EXPECT_EQ (left[k].side, expected[k].side) << k;
        EXPECT_FLOAT_EQ (left[k].amplitude, std::pow (0.3f, (float) k)) << k;
    }

    // Zero feedback does not shorten the list: all 2.0 / 0.25 = 8 positions remain, those after
    // the first with amplitude 0.
    const auto stereo = Delay::DelayEditor::echoPlan (1, 0.5, 0.25, false, 0.0f, window);
    ASSERT_EQ (stereo.size(), 8u);
    EXPECT_EQ (stereo.back().side, 1);
    EXPECT_EQ (stereo[0].amplitude, 1.0f);
    EXPECT_EQ (stereo[1].amplitude, 0.0f);

    EXPECT_DOUBLE_EQ (Delay::DelayEditor::planWindowSeconds (1.0, 1.0), 0.5);
    EXPECT_DOUBLE_EQ (Delay::DelayEditor::planWindowSeconds (30000.0, 1.0), 120.0);
    // 120 echoes would fit in this window; the list stops at 12.
    EXPECT_EQ (Delay::DelayEditor::echoPlan (0, 1.0, 1.0, false, 0.9f, 120.0).size(), 12u);
}

TEST_F (DelayEditorTest, HistoryFillsFromTheMeterRecordsAndClearsOnReset)
{
    auto editor = open();
    set ("duck", 100.0f);
    processBlocks (20);
    editor->timerCallback();

    const auto& history = editor->historyView();
    const auto newest = history.shownCount() - 1;
    // 20 blocks of 480 samples make 9600 / 240 = 40 meter records.
    EXPECT_EQ (history.count(), 40);
    EXPECT_FLOAT_EQ (history.shownValue (2, newest), 0.25f);
    EXPECT_GT (history.shownValue (1, newest), 17.0f);
    EXPECT_FLOAT_EQ (editor->shownPeaks[0], 0.25f);
    TestSupport::writeSnapshot (*editor, "Delay-running");

    processor->reset();
    processBlocks (1);
    editor->timerCallback();
    // The tick that follows a reset leaves the history empty, even though a block has run since;
    // the old newest index then reads 0.
    EXPECT_EQ (history.count(), 0);
    EXPECT_EQ (history.shownValue (2, newest), 0.0f);
}
