/*
 * Runs the limiter's editor against a real processor and checks layout, presets, meter cards,
 * status text and the history display. The fixture's play() pushes sound through the processor,
 * which publishes meter values and queues history records. The cards turn the published values
 * into text when asked, while the history moves into the editor when timerCallback() drains the
 * queue. Tests call the tick by hand, so they decide when records move. The first tick after
 * opening adopts the current generation, so a test that counts records makes it before playing.
 */
#include "EditorSnapshot.h"
#include "effects/dynamics/ceilmark/LimiterEditor.h"
#include "effects/dynamics/ceilmark/Processor.h"
#include "EditorRig.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
struct CeilmarkEditor : ::testing::Test, TestSupport::EditorRig<Ceilmark::Processor, Ceilmark::LimiterEditor>
{
    /** Runs loud material through the processor so the displays have something to show. */
    void play (int blocks, float amplitude)
    {
        // The slow second sine swells the level between 0.5 and 1.5 times the amplitude, so 0.7
        // peaks near 1.05. Each block of 480 samples yields two history records of 240 samples,
        // which the record counts below rely on.
        feed (blocks * 480, [amplitude] (int c, int n) {
            const auto v = amplitude * std::sin (0.031f * (float) n) * (1.0f + 0.5f * std::sin (0.0007f * (float) n));
            return c == 0 ? v : 0.8f * v;
        }, { .blockSize = 480 });
    }
};
}

TEST_F (CeilmarkEditor, OpensAtTheStoredSizeAndFitsEveryControlAtTheMinimum)
{
    auto editor = open();
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (editor->getWidth(), 1600);
    EXPECT_EQ (editor->getHeight(), 1000);
    // The engine queues history records only while this is nonzero, so opening has to raise it and
    // destroying the editor has to lower it again.
    EXPECT_EQ (processor->core.analysisBus.editorOpen.load(), 1);

    editor->setSize (1080, 800);
    EXPECT_EQ (processor->core.editorWidth.load(), 1080);
    EXPECT_EQ (processor->core.editorHeight.load(), 800);

    // w = 1032: cards of 164 px, panels of 336 px, 212 px high below a 112 px meter row.
    EXPECT_EQ (editor->cardBounds (0), juce::Rectangle<int> (28, 74, 164, 104));
    // The x values fit columns inset by 4 px on both sides: 1032 / 6 = 172 gives cards of 164 px
    // starting at 24 + 4 = 28, and 1032 / 3 = 344 gives panels of 336 px, the third at 24 + 688 +
    // 4 = 716.
    EXPECT_EQ (editor->panelBounds (2), juce::Rectangle<int> (716, 526, 336, 216));
    EXPECT_EQ (editor->driveNumber.getHeight(), 70);
    EXPECT_EQ (editor->releaseNumber.getHeight(), 70);
    EXPECT_EQ (editor->adaptiveToggle.getHeight(), 32);
    EXPECT_EQ (editor->deltaToggle.getHeight(), 36);
    EXPECT_EQ (editor->bypassToggle.getHeight(), 36);
    EXPECT_EQ (editor->resetButton.getHeight(), 30);
    EXPECT_GT (editor->presetBox.getHeight(), 20);

    // The casts give the braced list one element type. getBounds() is relative to the parent, so
    // comparing it with panelBounds() makes sense only while the controls are direct children of
    // the editor.
    for (auto* c : { (juce::Component*) &editor->driveNumber, (juce::Component*) &editor->ceilingNumber, (juce::Component*) &editor->presetBox })
        EXPECT_TRUE (editor->panelBounds (0).contains (c->getBounds()));
    for (auto* c : { (juce::Component*) &editor->lookaheadNumber, (juce::Component*) &editor->releaseNumber, (juce::Component*) &editor->adaptiveToggle })
        EXPECT_TRUE (editor->panelBounds (1).contains (c->getBounds()));
    for (auto* c : { (juce::Component*) &editor->resetButton, (juce::Component*) &editor->deltaToggle, (juce::Component*) &editor->bypassToggle })
        EXPECT_TRUE (editor->panelBounds (2).contains (c->getBounds()));

    editor.reset();
    EXPECT_EQ (processor->core.analysisBus.editorOpen.load(), 0);
}

TEST_F (CeilmarkEditor, PresetsSetSoundParametersClearDeltaAndKeepBypass)
{
    auto editor = open();
    // Moves the parameters away from what the presets set, so the checks below cannot pass on
    // leftover values; bypass is the one that has to survive.
    Frame::setParameterFromUi (processor->core.parameters, "bypass", 1.0f);
    Frame::setParameterFromUi (processor->core.parameters, "delta", 1.0f);
    Frame::setParameterFromUi (processor->core.parameters, "lookaheadMs", 8.0f);
    Frame::setParameterFromUi (processor->core.parameters, "adaptive", 0.0f);

    struct Case { int id; float drive; };
    for (const auto& c : { Case { 2, 2.0f }, Case { 3, 5.0f }, Case { 1, 0.0f } })
    {
        // The synchronous notification runs the preset before the call returns, so the parameters
        // can be read at once.
        editor->presetBox.setSelectedId (c.id, juce::sendNotificationSync);
        EXPECT_FLOAT_EQ (get ("driveDb"), c.drive);
        EXPECT_FLOAT_EQ (get ("ceilingDb"), -1.0f);
        EXPECT_FLOAT_EQ (get ("lookaheadMs"), 3.0f);
        EXPECT_FLOAT_EQ (get ("releaseMs"), 100.0f);
        EXPECT_EQ (get ("adaptive"), 1.0f);
        EXPECT_EQ (get ("delta"), 0.0f);
        EXPECT_EQ (get ("bypass"), 1.0f);
        // The box drops back to no selection. It notifies only when the id changes, so a preset
        // left selected could not be applied a second time.
        EXPECT_EQ (editor->presetBox.getSelectedId(), 0);
        EXPECT_EQ (editor->presetBox.getText(), "Presets");
    }
}

TEST_F (CeilmarkEditor, CardsShowDashesUntilValuesArriveAndAfterAMeterReset)
{
    auto editor = open();
    EXPECT_EQ (editor->cardValueText (0), "-- LUFS");
    EXPECT_EQ (editor->cardValueText (4), "-- dBTP");
    EXPECT_EQ (editor->cardValueText (5), "0.0 dB");

    Frame::setParameterFromUi (processor->core.parameters, "driveDb", 12.0f);
    // 400 blocks are 192000 samples, 4 s at 48 kHz, which is longer than the 3 s window of
    // short-term loudness.
    play (400, 0.5f);
    EXPECT_NE (editor->cardValueText (0), "-- LUFS");
    EXPECT_NE (editor->cardValueText (3), "-- LUFS");
    EXPECT_NE (editor->cardValueText (5), "0.0 dB");

    // The click raises a counter that takes effect when audio is processed, hence the single block
    // played before the cards are read. Its 480 samples are far fewer than a 400 ms loudness
    // block, so no new reading can replace the dashes.
    editor->resetButton.onClick();
    EXPECT_EQ (processor->resetMetersCounter.load(), 1);
    play (1, 0.5f);
    for (int card = 0; card < 4; ++card)
        EXPECT_EQ (editor->cardValueText (card), "-- LUFS") << card;

    EXPECT_EQ (Ceilmark::LimiterEditor::decibelText (-std::numeric_limits<float>::infinity()), "-inf");
    EXPECT_EQ (Ceilmark::LimiterEditor::decibelText (-14.04f), "-14.0");
}

TEST_F (CeilmarkEditor, StatusLineNamesTheAuditionAndBypass)
{
    // The arguments are delta, then bypass. Bypass wins: with it on, the text is the same whether
    // delta is on or off.
    EXPECT_EQ (Ceilmark::LimiterEditor::statusText (0, 0), "Linked lookahead limiting / output meters before Delta");
    EXPECT_EQ (Ceilmark::LimiterEditor::statusText (1, 0), "DELTA AUDITION: reduced level / output meters show normal path");
    EXPECT_EQ (Ceilmark::LimiterEditor::statusText (1, 1), "BYPASSED / matched-latency dry / no peak guarantee");
    EXPECT_EQ (Ceilmark::LimiterEditor::statusText (0, 1), "BYPASSED / matched-latency dry / no peak guarantee");
}

TEST_F (CeilmarkEditor, TimerDrainsTheHistoryAndANewGenerationEmptiesIt)
{
    auto editor = open();
    editor->timerCallback(); // the first tick takes over the generation of the preparation
    Frame::setParameterFromUi (processor->core.parameters, "driveDb", 12.0f);
    play (300, 0.7f);
    editor->timerCallback();
    // 300 blocks make 600 records, more than the 512 the display keeps, and the queue still has to
    // end up empty.
    EXPECT_EQ (editor->historyCount(), 512);
    EXPECT_EQ (processor->historyFifo.numReady(), 0);

    TestSupport::writeSnapshot (*editor, "Ceilmark-1600x1000-limiting");
    editor->setSize (1080, 800);
    TestSupport::writeSnapshot (*editor, "Ceilmark-1080x800-limiting");

    Frame::setParameterFromUi (processor->core.parameters, "delta", 1.0f);
    editor->setSize (1400, 900);
    TestSupport::writeSnapshot (*editor, "Ceilmark-1400x900-delta");

    // A reset starts a new generation. The tick that first sees it throws away what is queued,
    // even the 20 records played since, and only the next 10 blocks count.
    processor->reset();
    play (10, 0.1f);
    editor->timerCallback();
    EXPECT_EQ (editor->historyCount(), 0) << "records from before the reset are discarded";
    play (10, 0.1f);
    editor->timerCallback();
    EXPECT_EQ (editor->historyCount(), 20);
}

TEST_F (CeilmarkEditor, APresetIsSixGesturesThatNeverTouchBypass)
{
    // Records the ID of each parameter whose change gesture begins, in order. The two empty
    // overrides are there because the base class declares them pure virtual.
    struct GestureCounter final : juce::AudioProcessorListener
    {
        juce::StringArray begun;
        juce::AudioProcessor& processor;

        explicit GestureCounter (juce::AudioProcessor& p) : processor (p) {}
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
        void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override
        {
            begun.add (dynamic_cast<juce::AudioProcessorParameterWithID*> (processor.getParameters()[index])->paramID);
        }
    };

    auto editor = open();
    GestureCounter counter (*processor);
    // Added after the editor is open, so only the preset's gestures are recorded, and removed
    // before the counter goes out of scope, since the processor would otherwise keep a dangling
    // pointer.
    processor->addListener (&counter);
    editor->presetBox.setSelectedId (3, juce::sendNotificationSync);
    processor->removeListener (&counter);

    EXPECT_EQ (counter.begun.joinIntoString (","), "driveDb,ceilingDb,lookaheadMs,releaseMs,adaptive,delta");
}

TEST_F (CeilmarkEditor, OfflineRenderingNeitherDrainsNorClears)
{
    auto editor = open();
    // Without this tick the later one would meet a new generation and discard the records instead
    // of showing them.
    editor->timerCallback();
    play (10, 0.5f);
    const auto waiting = processor->historyFifo.numReady();
    ASSERT_GT (waiting, 0);

    // While rendering offline a tick must leave the queue and the display alone; back in real
    // time, the same waiting records arrive in full.
    processor->setNonRealtime (true);
    editor->timerCallback();
    EXPECT_EQ (processor->historyFifo.numReady(), waiting);
    EXPECT_EQ (editor->historyCount(), 0);

    processor->setNonRealtime (false);
    editor->timerCallback();
    EXPECT_EQ (editor->historyCount(), waiting);
}
