/*
 * Drives the Doubler editor against a live processor and checks its layout, status texts, preset
 * box and plots. The fixture opens the editor, feeds audio through the processor and calls
 * timerCallback() by hand, since that tick is what brings new analysis values into the display.
 * Data therefore runs from the processed block through core.analysisBus to the editor, and a test
 * that changes measured values has to tick before it reads them. Parameter changes reach the
 * status line and the drift bounds text without a tick.
 */
#include "EditorSnapshot.h"
#include "InstrumentMaterial.h"
#include "effects/timebased/doubler/DoublerEditor.h"
#include "effects/timebased/doubler/Processor.h"
#include "EditorRig.h"
#include "NumberTexts.h"

#include <gtest/gtest.h>

namespace
{
/** A prepared Doubler processor with its editor open. */
struct DoublerEditorTest : ::testing::Test, TestSupport::EditorRig<Doubler::Processor, Doubler::DoublerEditor, 480>
{
    /** A voice through the processor in 480-sample blocks, the editor ticking after each. */
    void play (Doubler::DoublerEditor& editor, double seconds, float gain = 1.0f)
    {
        const auto voice = TestMaterial::voiceTone (48000.0, seconds);
        // The integer division drops a partial last block, so feed() gets a multiple of 480
        // samples. The callback ignores its first argument, so the input depends on the sample
        // index alone.
        feed ((int) voice.size() / 480 * 480, [&] (int, int n) { return gain * voice[(size_t) n]; },
              { .blockSize = 480, .afterBlock = [&] { editor.timerCallback(); } });
    }
};
}

TEST_F (DoublerEditorTest, LaysOutColumnsPlotsAndStatusBoxAtTheMinimumAndDefaultSizes)
{
    auto editor = open();
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (editor->getBounds(), juce::Rectangle<int> (0, 0, 1600, 1000));
    EXPECT_EQ (processor->core.analysisBus.editorOpen.load(), 1);
    TestSupport::writeSnapshot (*editor, "Doubler-1600x1000");

    editor->setSize (1000, 760);
    EXPECT_EQ (processor->core.editorWidth.load(), 1000);
    EXPECT_EQ (processor->core.editorHeight.load(), 760);
    // Columns start 952 / 4 = 238 pixels apart and are 230 wide, which leaves a gap of 8. The
    // fourth therefore begins at 28 + 714 = 742.
    EXPECT_EQ (editor->columnBounds (0).getWidth(), 230);
    EXPECT_EQ (editor->columnBounds (3).getX(), 28 + 3 * 952 / 4);
    EXPECT_EQ (editor->numbers[0].getWidth(), 210);
    EXPECT_EQ (editor->delayPlot.getHeight(), 93);
    EXPECT_EQ (editor->driftView().getPlotBounds().getHeight(), 93);
    EXPECT_EQ (editor->statusBox.getHeight(), 60);

    // Every control sits inside its column.
    for (int k = 0; k < 11; ++k)
        EXPECT_TRUE (editor->columnBounds (k / 3).contains (editor->numbers[(size_t) k].getBounds())) << k;
    // The loop above places three numbers in each of the first three columns (k / 3) and the last
    // two, 9 and 10, in the fourth, which they share with the preset box and the bypass switch.
    EXPECT_TRUE (editor->columnBounds (3).contains (editor->presetBox.getBounds()));
    EXPECT_TRUE (editor->columnBounds (3).contains (editor->bypassToggle.getBounds()));
    EXPECT_GT (editor->presetBox.getHeight(), 20);

    TestSupport::writeSnapshot (*editor, "Doubler-1000x760");
}

TEST_F (DoublerEditorTest, TheDriftPlotCoversFiveSecondsAndTheStatusTextsFollowTheSettings)
{
    auto editor = open();
    EXPECT_EQ (editor->driftView().getTexts()[0].text, "Live drift detune (cents) / last 5.12 seconds");
    // The history holds 1024 points. At 48 kHz 5.12 s means 240 samples per point, which is 5 ms;
    // at 44.1 kHz 5 ms would be 220.5 samples, and the whole number 220 makes the window about
    // 5.108 s.
    EXPECT_NEAR (Doubler::DriftView::windowSeconds (44100.0), 220.0 * 1024.0 / 44100.0, 1.0e-12);

    EXPECT_EQ (editor->statusLineText(), "Two delay voices / zero PDC latency / mono combing can occur");
    set ("audition", 1.0f);
    EXPECT_EQ (editor->statusLineText(), "AUDITION VOICES / Output trim active");
    // Audition is still on at this point, so this also shows that the bypass text takes
    // precedence.
    set ("bypass", 1.0f);
    EXPECT_EQ (editor->statusLineText(), "BYPASSED");

    EXPECT_EQ (editor->driftBoundsText(), "Drift bounds: A 4.0 / B 4.0 cents");

    // A short delay, a large detune and a slow rate together make the delay the limit, so voice A
    // gets 2.4 cents instead of the 15 that were set.
    set ("delayA", 5.0f);
    set ("detune", 15.0f);
    set ("driftRate", 0.05f);
    EXPECT_TRUE (editor->driftBoundsText().startsWith ("Depth limited by delay/rate: A 2.4 / B ")) << editor->driftBoundsText();

    // Silence: no correlation to show and both levels at -inf.
    editor->timerCallback();
    EXPECT_TRUE (editor->statusBoxText().startsWith ("Correlation no signal    ")) << editor->statusBoxText();
    EXPECT_TRUE (editor->statusBoxText().endsWith ("\nIn -inf / Out -inf dBFS")) << editor->statusBoxText();

    // A correlation that rounds to zero reads 0.00, never -0.00.
    for (const auto value : { -0.004f, -0.0f })
    {
        processor->core.analysisBus.values[2].store (value);
        // A peak above zero is needed as well, because without signal the box shows "no signal"
        // instead of a number. No block runs in between, so the stored values are still there at
        // the tick.
        processor->core.analysisBus.peaks[2].store (0.5f);
        editor->timerCallback();
        EXPECT_TRUE (editor->statusBoxText().startsWith ("Correlation 0.00    ")) << editor->statusBoxText();
    }
}

TEST_F (DoublerEditorTest, APresetLeavesTheBoxOnPresetsAuditionOffAndBypassAlone)
{
    auto editor = open();
    set ("bypass", 1.0f);
    set ("audition", 1.0f);
    EXPECT_EQ (editor->presetBox.getText(), "Presets");

    // The synchronous notification applies the preset before this call returns, so the checks
    // below can follow directly.
    editor->presetBox.setSelectedId (2, juce::sendNotificationSync); // Tight Guitar
    EXPECT_EQ (editor->presetBox.getText(), "Presets");
    // JUCE reserves ID 0 for "nothing selected", so the box acts as a menu and the same preset can
    // be chosen again.
    EXPECT_EQ (editor->presetBox.getSelectedId(), 0);

    const auto s = processor->core.snapshot();
    EXPECT_FLOAT_EQ (s[Doubler::delayAIndex], 12.0f);
    EXPECT_FLOAT_EQ (s[Doubler::auditionIndex], 0.0f);
    EXPECT_FLOAT_EQ (s[Doubler::bypassIndex], 1.0f);
}

TEST_F (DoublerEditorTest, PlotsFollowTheVoicesAndTheStatusBoxReadsTheOutput)
{
    auto editor = open();

    // With no history the delay plot shows the parameters.
    EXPECT_EQ (editor->shownDelays(), (std::array<float, 3> { 0.0f, 18.0f, 27.0f }));

    // 6 s are longer than the 5.12 s window, so the history is full and the count stays at its
    // limit of 1024.
    play (*editor, 6.0);
    const auto& drift = editor->driftView();
    EXPECT_EQ (drift.count(), 1024);

    float lowest = 0.0f, highest = 0.0f;
    for (int i = 0; i < drift.shownCount(); ++i)
    {
        lowest = std::min (lowest, drift.shownValue (0, i));
        highest = std::max (highest, drift.shownValue (0, i));
    }

    // The drift must swing more than 1 cent to both sides, yet stay within the default bound of
    // 4.0 cents; the extra 0.001 absorbs rounding.
    EXPECT_LT (lowest, -1.0f);
    EXPECT_GT (highest, 1.0f);
    EXPECT_LE (std::max (-lowest, highest), 4.001f);

    const auto delays = editor->shownDelays();
    EXPECT_NEAR (delays[1], 18.0f, 0.83f);
    EXPECT_NEAR (delays[2], 27.0f, 1.0f);

    const auto text = editor->statusBoxText();
    EXPECT_TRUE (text.startsWith ("Correlation 0.9") || text.startsWith ("Correlation 1.00")) << text;
    EXPECT_FALSE (text.contains ("OVER"));
    TestSupport::writeSnapshot (*editor, "Doubler-voice");

    // Hot enough to go over: the status box says so.
    set ("outputDb", 12.0f);
    play (*editor, 0.2, 2.0f);
    EXPECT_TRUE (editor->statusBoxText().endsWith ("dBFS  OVER")) << editor->statusBoxText();

    // A reset clears the history at the next tick.
    processor->reset();
    juce::AudioBuffer<float> buffer (2, 480);
    buffer.clear();
    processor->processBlock (buffer, midi);
    editor->timerCallback();
    // drift refers to the editor's own view, so it shows the cleared history without being fetched
    // again.
    EXPECT_EQ (drift.count(), 0);
}

TEST_F (DoublerEditorTest, TheDriftBoundsNeverReadASignedZeroWhileTheDetuneIsAutomatedToZero)
{
    // A voice through the processor while a host's automation lane takes the detune from 3 cents
    // down to 0 and holds it there: with no detune the voices cannot drift, and a bound of
    // -1200 log2 (1) is a negative zero that raw number text prints as "-0.0".
    auto editor = open();
    const auto voice = TestMaterial::voiceTone (48000.0, 6.0);
    const auto blocks = (int) voice.size() / 480;
    int block = 0, redraws = 0, rawSignedZero = 0, shownSignedZero = 0;
    auto* detune = processor->core.parameters.getParameter ("detune");

    feed (blocks * 480, [&] (int, int n) { return voice[(size_t) n]; },
          { .blockSize = 480, .afterBlock = [&] {
              // The lane falls in a straight line and reaches 0 halfway: with 600 blocks, block
              // 150 gives 1.5 cents and block 300 onwards gives 0.
              const auto cents = std::max (0.0f, 3.0f * (1.0f - 2.0f * (float) ++block / (float) blocks));
              // The host-facing setter expects a normalised value, so the cents are converted
              // first.
              detune->setValueNotifyingHost (detune->convertTo0to1 (cents));
              editor->timerCallback();

              const auto s = processor->core.snapshot();
              const auto clamped = std::clamp (s[Doubler::detuneIndex], 0.0f, 15.0f);
              // The same bounds are worked out here and printed as raw numbers, as a control to
              // compare with the text the editor shows.
              const auto boundA = Doubler::DoublerEngine::largestDeviationCents (0, s[Doubler::delayAIndex], clamped, s[Doubler::driftRateIndex]);
              const auto boundB = Doubler::DoublerEngine::largestDeviationCents (1, s[Doubler::delayBIndex], clamped, s[Doubler::driftRateIndex]);
              ++redraws;
              rawSignedZero += TestSupport::signedZeroCount ("A " + juce::String (boundA, 1) + " / B " + juce::String (boundB, 1));
              shownSignedZero += TestSupport::signedZeroCount (editor->driftBoundsText());
          } });

    std::printf ("[ figures  ] voice with the detune automated to 0: %d redraws; %d bounds read \"-0.0\" with the raw number text, "
                 "%d as shown (last: \"%s\")\n", redraws, rawSignedZero, shownSignedZero, editor->driftBoundsText().toRawUTF8());
    // With two bounds per redraw and the detune at 0 for half the run, raw text has to produce
    // many signed zeros. Without this check, the zero count for the shown text could pass simply
    // because the case never arose.
    EXPECT_GT (rawSignedZero, 100);
    EXPECT_EQ (shownSignedZero, 0);
    EXPECT_EQ (editor->driftBoundsText(), "Drift bounds: A 0.0 / B 0.0 cents");
}
