/*
 * Opens the modulation editor on a processor and checks what it shows: layout, control states,
 * status words, preset name, sweep curves and histories. The tests call timerCallback by hand in
 * place of the timer, and after a parameter change the controls, preset name and histories need
 * that tick before they are checked. statusText and targetSweep work out their answer when asked
 * and need none. Snapshots are written out but not compared here.
 */
#include "EditorSnapshot.h"
#include "InstrumentMaterial.h"
#include "effects/timebased/modulation/ModulationEditor.h"
#include "effects/timebased/modulation/Processor.h"
#include "EditorRig.h"

#include <gtest/gtest.h>

namespace
{
/** A prepared Modulation processor with its editor open. */
struct ModulationEditorTest : ::testing::Test, TestSupport::EditorRig<Modulation::Processor, Modulation::ModulationEditor, 480>
{
    /** Two seconds of a chord through the processor, in 480-sample blocks, ticking the editor
        after every block as its timer would (at most 8192 records wait). */
    void play (Modulation::ModulationEditor& editor, float level = 0.5f, double seconds = 2.0)
    {
        const auto chord = TestMaterial::guitarChord (48000.0, seconds);
        // The length is cut to whole blocks: 2 s are 96000 samples, 200 blocks. The channel number
        // is ignored, so the channels are alike, and 2 * level turns a chord peaking at 0.5 into
        // one peaking at level.
        feed ((int) chord.size() / 480 * 480, [&] (int, int n) { return 2.0f * level * chord[(size_t) n]; },
              { .blockSize = 480, .afterBlock = [&] { editor.timerCallback(); } });
    }
};
}

TEST_F (ModulationEditorTest, LaysOutDisplaysCardsAndControlsAtDefaultAndMinimumSizes)
{
    auto editor = open();
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (editor->getBounds(), juce::Rectangle<int> (0, 0, 1600, 1000));
    EXPECT_EQ (processor->core.analysisBus.editorOpen.load(), 1);
    EXPECT_EQ (editor->presetBox.getBounds(), juce::Rectangle<int> (1140, 16, 270, 30));
    EXPECT_EQ (editor->bypass.getBounds(), juce::Rectangle<int> (1430, 16, 145, 30));
    EXPECT_EQ (editor->algorithmButtons[1].getBounds(), juce::Rectangle<int> (412, 82, 380, 34));

    // 1600 x 1000: displays of 524 px (peaks 131, sweep 381), cards 300 px high from 676.
    EXPECT_EQ (editor->lfoArea, juce::Rectangle<int> (24, 132, 1021, 524));
    // The areas add up: across, 24 + 1021 + 14 = 1059; down, 132 + 381 + 12 = 525, where the peaks
    // begin and run 131 px to 656, 20 px above the cards.
    EXPECT_EQ (editor->sweepArea, juce::Rectangle<int> (1059, 132, 517, 381));
    EXPECT_EQ (editor->peakArea, juce::Rectangle<int> (1059, 525, 517, 131));
    EXPECT_EQ (editor->cardBounds (0), juce::Rectangle<int> (28, 676, 380, 300));
    EXPECT_EQ (editor->rate.getBounds(), juce::Rectangle<int> (38, 684, 360, 58));
    EXPECT_EQ (editor->division.getBounds(), juce::Rectangle<int> (38, 910, 360, 58));
    EXPECT_EQ (editor->lfoView().getPlotBounds(), juce::Rectangle<int> (56, 192, 957, 396));
    TestSupport::writeSnapshot (*editor, "Modulation-1600x1000");

    // setSize lays the editor out at once and stores the size in the core. The cards keep their
    // 300 px, so the displays give way: 760 - 24 - 300 - 20 - 132 = 284.
    editor->setSize (1080, 760);
    EXPECT_EQ (processor->core.editorWidth.load(), 1080);
    EXPECT_EQ (processor->core.editorHeight.load(), 760);
    EXPECT_EQ (editor->lfoArea.getHeight(), 284);
    EXPECT_EQ (editor->cardBounds (3).getHeight(), 300);

    // Every control stays inside its card.
    const std::vector<std::pair<juce::Component*, int>> placed {
        { &editor->rate, 0 }, { &editor->depth, 0 }, { &editor->wave, 0 }, { &editor->sync, 0 }, { &editor->division, 0 },
        { &editor->chorusCenter, 1 }, { &editor->flangerCenter, 1 }, { &editor->phaserCenter, 1 }, { &editor->flangerFeedback, 1 },
        { &editor->phaserFeedback, 1 }, { &editor->stereo, 2 }, { &editor->mix, 3 }, { &editor->output, 3 },
    };

    for (const auto& [component, card] : placed)
        EXPECT_TRUE (editor->cardBounds (card).contains (component->getBounds())) << component->getBounds().toString();

    TestSupport::writeSnapshot (*editor, "Modulation-1080x760");
}

TEST_F (ModulationEditorTest, ShowsTheSelectedAlgorithmsControlsNotesAndSyncState)
{
    auto editor = open();
    EXPECT_TRUE (editor->chorusCenter.isVisible());
    EXPECT_FALSE (editor->flangerFeedback.isVisible());
    EXPECT_TRUE (editor->algorithmButtons[0].getToggleState());
    EXPECT_TRUE (editor->rate.isEnabled());
    EXPECT_FALSE (editor->division.isEnabled());

    // Called directly instead of through a mouse click; the buttons and the visible controls
    // change at once, without a tick.
    editor->algorithmButtons[3].onClick();
    EXPECT_FLOAT_EQ (processor->core.snapshot()[Modulation::algorithmIndex], 3.0f);

    for (auto* hidden : { &editor->chorusCenter, &editor->flangerCenter, &editor->phaserCenter, &editor->flangerFeedback, &editor->phaserFeedback })
        EXPECT_FALSE (hidden->isVisible());

    EXPECT_TRUE (editor->algorithmButtons[3].getToggleState());
    EXPECT_FALSE (editor->algorithmButtons[0].getToggleState());
    EXPECT_EQ (Modulation::ModulationEditor::algorithmNote (3), "Amplitude modulation only\nNo center or feedback");
    EXPECT_EQ (Modulation::ModulationEditor::mixNote (3), "Mix blends dry with attenuation\nNo tremolo gain boost");
    EXPECT_EQ (Modulation::ModulationEditor::mixNote (1), "Mix 0% = exact dry\nMix 100% = wet/send");

    // With sync on, the division sets the speed in place of the rate, so the two have swapped
    // their enabled states after the next tick.
    set ("sync", 1.0f);
    editor->timerCallback();
    EXPECT_FALSE (editor->rate.isEnabled());
    EXPECT_TRUE (editor->division.isEnabled());
    TestSupport::writeSnapshot (*editor, "Modulation-tremolo-synced");
}

TEST_F (ModulationEditorTest, StatusWordsFollowTheSyncStatusAndBypass)
{
    auto editor = open();
    auto& bus = processor->core.analysisBus;
    const struct { int status; const char* text; } cases[] {
        { Modulation::freeRunning, "FREE RUN  /  0.500 Hz  /  Zero latency" },
        { Modulation::positionSync, "HOST POSITION SYNC  /  0.500 Hz  /  Zero latency" },
        { Modulation::tempoOnly, "HOST TEMPO / INTERNAL PHASE  /  0.500 Hz  /  Zero latency" },
        { Modulation::tempoFallback, "SYNC FALLBACK: 120 BPM  /  0.500 Hz  /  Zero latency" },
    };

    for (const auto& c : cases)
    {
        // Written straight to the bus, so that the text can be checked without audio or a host
        // transport.
        bus.syncStatus = c.status;
        EXPECT_EQ (editor->statusText(), c.text);
    }

    // The bus still holds tempoFallback from the last case, so this also shows that bypass takes
    // precedence over the sync words.
    set ("bypass", 1.0f);
    EXPECT_EQ (editor->statusText(), "BYPASSED  /  0.500 Hz  /  Zero latency");
}

TEST_F (ModulationEditorTest, ThePresetBoxMarksMovesOfActiveControlsOnly)
{
    auto editor = open();
    EXPECT_EQ (editor->presetBox.getText(), "Custom");

    // Item ids are one above the target number: id 4 stores target 3, and id 1 is "Custom". The
    // synchronous notification applies the preset before the call returns.
    editor->presetBox.setSelectedId (4, juce::sendNotificationSync); // Jet Flange
    editor->timerCallback();
    EXPECT_EQ (processor->core.extra ("selectedTarget").load(), 3);
    EXPECT_FLOAT_EQ (processor->core.snapshot()[Modulation::algorithmIndex], 1.0f);
    EXPECT_EQ (editor->presetBox.getText(), "Jet Flange");

    // 70.04 leaves the name unmarked while 71 below adds the asterisk, so a tiny difference does
    // not count as a move.
    set ("depth", 70.04f);
    editor->timerCallback();
    EXPECT_EQ (editor->presetBox.getText(), "Jet Flange");

    // Jet Flange selects the flanger, algorithm 1, which has no use for the phaser's center, so
    // moving that control does not mark the preset.
    set ("phaserCenterHz", 2500.0f);
    editor->timerCallback();
    EXPECT_EQ (editor->presetBox.getText(), "Jet Flange");

    set ("depth", 71.0f);
    editor->timerCallback();
    EXPECT_EQ (editor->presetBox.getText(), "Jet Flange *");

    // "Custom" changes nothing, and the next tick shows the remembered preset again.
    const auto before = processor->core.snapshot();
    editor->presetBox.setSelectedId (1, juce::sendNotificationSync);
    EXPECT_EQ (processor->core.snapshot(), before);
    editor->timerCallback();
    EXPECT_EQ (editor->presetBox.getText(), "Jet Flange *");

    // A state that names no preset shows "Custom".
    processor->core.extra ("selectedTarget").store (7);
    editor->timerCallback();
    EXPECT_EQ (editor->presetBox.getText(), "Custom");
}

TEST_F (ModulationEditorTest, TheSweepPlotsOneCycleOfTheSelectedTarget)
{
    auto editor = open();

    // Depth 0 gives a flat line at the 15 ms center; the range is opened by 1 ms on either side so
    // that the plot still has a height.
    set ("depth", 0.0f);
    auto sweep = editor->targetSweep();
    EXPECT_EQ (sweep.title, "Chorus target delay sweep");
    EXPECT_EQ (sweep.caption, "14.00 to 16.00 ms\nOne cycle / taps slew smoothly");
    for (const auto v : sweep.values[0])
        EXPECT_FLOAT_EQ (v, 15.0f);

    set ("depth", 100.0f);
    set ("algorithm", 2.0f);
    sweep = editor->targetSweep();
    EXPECT_EQ (sweep.title, "Six-stage phaser target sweep");
    EXPECT_EQ (sweep.caption, "200 to 3200 Hz\n6 allpass stages / stable feedback");
    // The curve has 200 points per cycle and holds log2 of the frequency: full depth lifts the 800
    // Hz center by two octaves, so the top is log2 (3200), about 11.64.
    EXPECT_NEAR (sweep.values[0][50], std::log2 (3200.0f), 1.0e-4f);  // a quarter cycle: the LFO at +1
    EXPECT_NEAR (sweep.values[1][0], std::log2 (3200.0f), 1.0e-4f);   // the right LFO 90 degrees ahead

    set ("algorithm", 3.0f);
    sweep = editor->targetSweep();
    EXPECT_EQ (sweep.title, "Tremolo attenuation curve");
    EXPECT_EQ (sweep.low, 0.0f);
    EXPECT_EQ (sweep.high, 1.0f);
    // The tremolo only lowers the level: with the LFO at +1 (point 50) the gain is 0, and at -1
    // (point 150) it is 1.
    EXPECT_NEAR (sweep.values[0][50], 0.0f, 1.0e-6f);
    EXPECT_NEAR (sweep.values[0][150], 1.0f, 1.0e-6f);
}

TEST_F (ModulationEditorTest, HistoriesFollowTheLfoAndMarkOversAndClearOnAReset)
{
    auto editor = open();
    set ("algorithm", 3.0f);
    set ("depth", 100.0f);
    set ("mix", 100.0f);
    set ("rateHz", 2.0f);
    set ("outputDb", 6.0f);
    play (*editor, 0.99f);

    // Two seconds at 200 entries per second fill the ring; the LFO swings through -1 .. +1.
    const auto& lfo = editor->lfoView();
    // One entry covers 240 samples, so a 480-sample block adds two and 200 blocks give exactly
    // 400.
    EXPECT_EQ (lfo.count(), 400);
    float low = 1.0f, high = -1.0f, loudest = 0.0f;
    for (int i = 0; i < 400; ++i)
    {
        low = std::min (low, lfo.shownValue (0, i));
        high = std::max (high, lfo.shownValue (0, i));
        loudest = std::max (loudest, editor->peakView().shownValue (0, i));
    }

    EXPECT_LT (low, -0.99f);
    EXPECT_GT (high, 0.99f);
    EXPECT_GT (loudest, 1.0f); // 6 dB over a chord near full scale: an orange bar
    TestSupport::writeSnapshot (*editor, "Modulation-tremolo-history");

    // A reset clears the histories and discards what waited; what follows fills them again.
    processor->reset();
    juce::AudioBuffer<float> buffer (2, 480);
    buffer.clear();
    // The first block after the reset leaves nothing behind: the tick that clears the histories
    // also drops this block's own entries, hence 0. The two entries of the next block are the
    // first to stay.
    processor->processBlock (buffer, midi);
    editor->timerCallback();
    EXPECT_EQ (lfo.count(), 0);

    processor->processBlock (buffer, midi);
    editor->timerCallback();
    EXPECT_EQ (lfo.count(), 2);
}
