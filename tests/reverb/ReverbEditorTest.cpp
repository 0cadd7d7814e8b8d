/*
 * Drives the real editor against a real processor through the shared rig: a test sets parameters
 * or feeds audio, calls timerCallback() by hand, and then reads back bounds, texts, colours and
 * display state. Audio reaches the displays by way of core.analysisBus, which the engine fills and
 * the editor's tick reads, so an audio check needs the order open, feed, tick. Parameter checks
 * can skip the audio, since core.snapshot() shows a change straight away. The span and status
 * helpers are static and are tested without opening an editor.
 */
#include "EditorSnapshot.h"
#include "effects/timebased/reverb/Processor.h"
#include "effects/timebased/reverb/ReverbEditor.h"
#include "EditorRig.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Reverb;
using Rect = juce::Rectangle<int>;

namespace
{
struct ReverbEditorFixture : ::testing::Test, TestSupport::EditorRig<Processor, ReverbEditor>
{
    // Feeds one 512-sample block holding the same value throughout. A block of zeros is still
    // useful, because processing is what makes the engine publish its state on the analysis bus.
    void block (float value)
    {
        feed (512, [value] (int, int) { return value; });
    }

    /** A second of noise bursts, six blocks in 24, so the displays have something to show. */
    void noise()
    {
        // The fixed seed repeats the same noise on each run. 94 * 512 is 48128 samples, and n /
        // 512 % 24 < 6 makes blocks 0 to 5, 24 to 29, 48 to 53 and 72 to 77 loud, leaving silence
        // between them for tails to show.
        juce::Random random (7);
        feed (94 * 512, [&] (int, int n) { return (n / 512 % 24 < 6 ? 0.5f : 0.0f) * (random.nextFloat() * 2.0f - 1.0f); });
    }
};

}

TEST_F (ReverbEditorFixture, LaysOutAtTheDefaultSize)
{
    auto editor = open();
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (editor->getBounds(), Rect (0, 0, 1600, 1000));
    // The open editor registers itself on the bus. The engine queues level and scope records only
    // while this is set, so a wrong value would leave the displays without data.
    EXPECT_EQ (processor->core.analysisBus.editorOpen.load(), 1);

    // Four columns with 12 pixel gaps fill the width less a margin of 30 on both sides: 4 * 376 +
    // 3 * 12 = 1540 = 1600 - 60.
    const Rect sections[] = { { 30, 672, 376, 264 }, { 418, 672, 376, 264 }, { 806, 672, 376, 264 }, { 1194, 672, 376, 264 } };
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ (editor->sectionArea ((int) i), sections[i]) << i;

    // Controls sit 12 pixels inside their section, so x is 30 + 12 = 42 and the width is 376 - 24
    // = 352.
    EXPECT_EQ (editor->numbers[0]->getBounds(), Rect (42, 712, 352, 64));
    EXPECT_EQ (editor->numbers[9]->getBounds(), Rect (1206, 712, 352, 54));
    EXPECT_EQ (editor->bypassToggle.getBounds(), Rect (1206, 874, 352, 32));
    EXPECT_EQ (editor->historyArea(), Rect (49, 576, 1502, 75));
    EXPECT_EQ (editor->spectrumArea(), Rect (1089, 114, 457, 407));
    EXPECT_EQ (editor->earlyArea(), Rect (52, 502, 979, 43));
    EXPECT_EQ (editor->envelopeArea(), Rect (52, 114, 979, 332));
    EXPECT_EQ (editor->characterButtons[0].getBounds(), Rect (370, 18, 90, 30));
    EXPECT_EQ (editor->characterButtons[2].getBounds(), Rect (560, 18, 90, 30));
    EXPECT_EQ (editor->presetBox.getBounds(), Rect (1262, 18, 270, 30));

    noise();
    // One tick by hand moves the fed audio into the displays, so the snapshot below shows curves
    // and not empty panels.
    editor->timerCallback();
    TestSupport::writeSnapshot (*editor, "Reverb-1600x1000");

    // Destroying the editor has to clear the flag again, or the engine would go on queueing
    // records that nobody drains.
    editor.reset();
    EXPECT_EQ (processor->core.analysisBus.editorOpen.load(), 0);
}

TEST_F (ReverbEditorFixture, LaysOutAtTheMinimumSize)
{
    auto editor = open();
    const auto* limits = editor->getConstrainer();
    ASSERT_NE (limits, nullptr);
    EXPECT_EQ (limits->getMinimumWidth(), 1100);
    EXPECT_EQ (limits->getMinimumHeight(), 800);
    EXPECT_EQ (limits->getMaximumWidth(), 2400);
    EXPECT_EQ (limits->getMaximumHeight(), 1500);

    editor->setSize (1100, 800);
    // The new size is written through to the core as part of the resize, with no tick needed.
    EXPECT_EQ (processor->core.editorWidth.load(), 1100);
    EXPECT_EQ (processor->core.editorHeight.load(), 800);

    // The same column rule at the smaller width: 4 * 251 + 3 * 12 = 1040 = 1100 - 60. The sections
    // keep their height of 264 and stay 64 above the bottom edge, so they move up by the 200
    // pixels lost.
    const int xs[] = { 30, 293, 556, 819 };
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ (editor->sectionArea ((int) i), Rect (xs[i], 472, 251, 264)) << i;

    // The history and early strips keep their heights of 75 and 43. The envelope and spectrum
    // absorb the lost 200 pixels, from 332 to 132 and from 407 to 207.
    EXPECT_EQ (editor->historyArea(), Rect (49, 376, 1002, 75));
    EXPECT_EQ (editor->spectrumArea(), Rect (756, 114, 290, 207));
    EXPECT_EQ (editor->earlyArea(), Rect (52, 302, 646, 43));
    EXPECT_EQ (editor->envelopeArea(), Rect (52, 114, 646, 132));
    // The preset box keeps its distance from the right edge, moving left by the 500 pixels of lost
    // width, while the character buttons stay where they were on the left.
    EXPECT_EQ (editor->presetBox.getX(), 762);
    EXPECT_EQ (editor->characterButtons[2].getRight(), 650);

    noise();
    editor->timerCallback();
    TestSupport::writeSnapshot (*editor, "Reverb-1100x800");
}

TEST_F (ReverbEditorFixture, ControlsCarryTheirCaptionsAndUnits)
{
    auto editor = open();
    // The index is the position in editor->numbers, so reordering the controls breaks these pairs
    // even when the captions themselves are right.
    const struct { size_t index; const char* label; const char* suffix; } cases[] = {
        { 0, "Size", " %" }, { 2, "Wet Width", " %" }, { 3, "Pre-delay", " ms" }, { 4, "Decay", " s" },
        { 5, "Late Balance", " %" }, { 7, "Wet HP", " Hz" }, { 8, "Wet LP", " Hz" }, { 11, "Output", " dB" },
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (editor->numbers[c.index]->label.getText(), c.label);
        EXPECT_EQ (editor->numbers[c.index]->slider.getTextValueSuffix(), c.suffix);
    }

    EXPECT_EQ (editor->numbers[5]->slider.getTooltip(),
               "0%: early reflections only. 100%: late decay only. Default 60% gives Early/Late 40/60.");
    EXPECT_EQ (editor->bypassToggle.getButtonText(), "Bypass");
    // Item positions count from 0 but item ids from 1, since a ComboBox reserves id 0 for no
    // selection. Position 4 is therefore chosen with id 5 and stored as preset 4.
    EXPECT_EQ (editor->presetBox.getNumItems(), 5);
    EXPECT_EQ (editor->presetBox.getItemText (4), "Send Reverb");
    EXPECT_EQ (editor->presetBox.getTooltip(), "Load sound controls while preserving global bypass");
}

TEST_F (ReverbEditorFixture, PresetBoxShowsTheLoadedPresetAndMarksChanges)
{
    auto editor = open();
    editor->timerCallback();
    EXPECT_EQ (editor->presetBox.getText(), "Presets");
    EXPECT_LE (TestSupport::channelDistance (TestSupport::shownTextColour (editor->presetBox), UI::paletteText), 3)
        << "drawn as text, not as the dimmed nothing-selected text";

    // Bypass is switched on first so that the check below can tell whether loading a preset leaves
    // it alone.
    set ("bypass", 1.0f);
    // The synchronous notification runs the change handler before this call returns, which is what
    // allows the text to be checked ahead of the tick.
    editor->presetBox.setSelectedId (5, juce::sendNotificationSync);
    EXPECT_EQ (editor->presetBox.getText(), "Send Reverb") << "at once, before the next tick";
    editor->timerCallback();
    EXPECT_EQ (processor->core.extra ("preset").load(), 4);
    EXPECT_EQ (editor->presetBox.getText(), "Send Reverb");
    // The selection goes back to none while the text stays. With id 5 still selected, choosing the
    // same preset again would be no change and would send no notification.
    EXPECT_EQ (editor->presetBox.getSelectedId(), 0);
    EXPECT_LE (TestSupport::channelDistance (TestSupport::shownTextColour (editor->presetBox), UI::paletteText), 3);
    EXPECT_EQ (processor->core.snapshot()[bypassIndex], 1.0f);

    set ("decay", 1.52f);
    editor->timerCallback();
    EXPECT_EQ (editor->presetBox.getText(), "Send Reverb *");

    editor->presetBox.setSelectedId (5, juce::sendNotificationSync);
    editor->timerCallback();
    EXPECT_EQ (editor->presetBox.getText(), "Send Reverb");

    // Shown unedited, it is chosen again all the same.
    const auto decay = processor->core.snapshot()[decayIndex];
    // An offset of 0.005 is too small to earn the asterisk, yet choosing the preset again must
    // still write back the exact decay value.
    set ("decay", decay + 0.005f);
    editor->timerCallback();
    EXPECT_EQ (editor->presetBox.getText(), "Send Reverb");
    editor->presetBox.setSelectedId (5, juce::sendNotificationSync);
    EXPECT_EQ (processor->core.snapshot()[decayIndex], decay);

    const auto base = reverbPresetValues (0);
    Reverb::ParameterSnapshot snapshot {};
    std::copy (base.begin(), base.end(), snapshot.begin());
    // Stores a preset index and asks for the text of a hand-made snapshot, so the comparison is
    // tested apart from the parameters and the editor.
    const auto presetTextFor = [&] (int preset, const Reverb::ParameterSnapshot& s)
    {
        processor->core.extra ("preset") = preset;
        return processor->core.presetText (s);
    };
    // Indices outside 0 to 4 name no preset and fall back to the neutral caption.
    EXPECT_EQ (presetTextFor (-1, snapshot), "Presets");
    EXPECT_EQ (presetTextFor (6, snapshot), "Presets");
    EXPECT_EQ (presetTextFor (0, snapshot), "Small Room");
    snapshot[highpassIndex] += 0.005f;
    EXPECT_EQ (presetTextFor (0, snapshot), "Small Room");
    // The offsets add up: 0.005 stays within the tolerance, while 0.005 + 0.02 = 0.025 exceeds it
    // and brings the asterisk.
    snapshot[highpassIndex] += 0.02f;
    EXPECT_EQ (presetTextFor (0, snapshot), "Small Room *");
}

TEST_F (ReverbEditorFixture, CharacterButtonsSetAndFollowTheParameter)
{
    auto editor = open();
    editor->characterButtons[2].onClick();
    EXPECT_EQ (processor->core.snapshot()[characterIndex], 2.0f);

    // The click only writes the parameter. The toggle states are brought into line by the tick,
    // which also covers changes made elsewhere.
    editor->timerCallback();
    EXPECT_FALSE (editor->characterButtons[0].getToggleState());
    EXPECT_TRUE (editor->characterButtons[2].getToggleState());
}

TEST_F (ReverbEditorFixture, DisplaySpansFollowDecayPreDelayAndTheLastTap)
{
    // The expected 19.45 equals 1.6 * 12 + 0.25, with the pre-delay turned from milliseconds into
    // seconds. The short decay on the next line shows the lower limit of one second.
    EXPECT_NEAR (ReverbEditor::envelopeSpanSeconds (12.0, 250.0), 19.45, 1e-9);
    EXPECT_EQ (ReverbEditor::envelopeSpanSeconds (0.2, 0.0), 1.0);

    set ("size", 0.0f);
    set ("predelay", 0.0f);
    // The tap times are published during processing, so a block has to run before they can be
    // read. Silence is enough.
    block (0.0f);
    const auto roomSpan = ReverbEditor::earlySpanMs (processor->core.analysisBus.earlyTapMs[11].load(), 0.0);
    EXPECT_NEAR (roomSpan, 39.6225, 1e-4);
    EXPECT_EQ (ReverbEditor::earlySpanText (39.6225), "39.6225 ms");

    set ("character", 1.0f);
    // The size change may still be crossfading, and a further change waits for a crossfade to end.
    // The reset makes the new character apply at once.
    processor->reset();
    block (0.0f);
    EXPECT_EQ (ReverbEditor::earlySpanMs (processor->core.analysisBus.earlyTapMs[11].load(), 0.0), 25.0);
    EXPECT_EQ (ReverbEditor::earlySpanText (25.0), "25 ms");
}

TEST_F (ReverbEditorFixture, StatusLineReadsLevelsAndFlagsOvers)
{
    // Levels are linear and shown as 20 * log10: 0.5 gives -6.0, and 2.0 gives 6.0 with the OVER
    // flag. Exactly 1.0 is 0.0 dBFS and not yet over, while 1.0e-7, at -140 dB, already reads as
    // -inf. The duck figure arrives in decibels and is only rounded, 3.26 to 3.3.
    const struct { bool bypassed, transition; float wet, duck, out; const char* text; bool over; } cases[] = {
        { false, false, 0.0f, 0.0f, 0.0f, "ACTIVE | Tail -inf dBFS | Duck 0.0 dB | Out -inf dBFS", false },
        { true, true, 0.5f, 3.26f, 1.0f, "BYPASSED | Space transition | Tail -6.0 dBFS | Duck 3.3 dB | Out 0.0 dBFS", false },
        { false, false, 1.0e-7f, 18.0f, 2.0f, "ACTIVE | Tail -inf dBFS | Duck 18.0 dB | Out 6.0 dBFS OVER", true },
    };

    for (const auto& c : cases)
    {
        const auto [text, over] = ReverbEditor::statusText (c.bypassed, c.transition, c.wet, c.duck, c.out);
        EXPECT_EQ (text, c.text);
        EXPECT_EQ (over, c.over);
    }
}

TEST_F (ReverbEditorFixture, TimerDecaysPeaksAndStartsAfreshOnANewGeneration)
{
    auto editor = open();
    block (0.5f);
    editor->timerCallback();
    EXPECT_FLOAT_EQ (editor->displayPeaks()[0], 0.5f);
    EXPECT_GT (editor->historyView().count(), 0);

    // No new audio came in, so this tick only applies the decay factor: 0.5 * 0.89 = 0.445.
    editor->timerCallback();
    EXPECT_FLOAT_EQ (editor->displayPeaks()[0], 0.5f * 0.89f);

    // Decay alone would leave about 0.396 after a third tick. An exact zero and an empty history
    // show that the tick noticed the reset and dropped the old state.
    processor->reset();
    block (0.0f);
    editor->timerCallback();
    EXPECT_EQ (editor->displayPeaks()[0], 0.0f);
    EXPECT_EQ (editor->historyView().count(), 0);
}

TEST_F (ReverbEditorFixture, SpectrumReadsAFullScaleBinCentredSineNearZeroDecibels)
{
    auto editor = open();
    // Bin 64 of 2048 means 64 whole cycles of 32 samples. The sine therefore falls on the bin
    // centre, and successive batches join without a jump in phase.
    constexpr int bin = 64;
    constexpr int spectrumSize = 2048;

    for (int tick = 0; tick < 30; ++tick)
    {
        for (int n = 0; n < spectrumSize; ++n)
        {
            const auto v = (float) std::sin (6.283185307179586 * bin * n / spectrumSize);
            // Frames go straight into the scope queue, past the engine. Only the first of the four
            // values carries the sine, so the second trace can be checked for leakage between
            // channels.
            processor->core.analysisBus.scope.push ({ v, 0.0f, 0.0f, 0.0f });
        }

        editor->timerCallback();
    }

    const auto& spectrum = editor->spectrumView().analyser();
    // The bin index only means the intended frequency at this FFT length, so a mismatch stops the
    // test before the levels are read.
    ASSERT_EQ (spectrum.fftSize(), spectrumSize);
    EXPECT_NEAR (10.0 * std::log10 (spectrum.power (0)[bin]), 0.0, 0.1);
    EXPECT_LT (spectrum.power (1)[bin], 1.0e-12f);
}
