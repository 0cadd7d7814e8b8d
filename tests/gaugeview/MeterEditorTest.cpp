/*
 * Opens the Gaugeview editor on a live processor and checks its layout, presets, selectors, run
 * buttons, history and number texts. The fixture plays sine blocks into the processor, and the
 * tests then call the editor's timer callback by hand, so a new reading or a changed selection
 * reaches the display at a known moment. Audio therefore has to be played before the tick that is
 * meant to show it. The text tests at the end need no editor and call the formatters and the
 * spectrum analyser directly.
 */
#include "EditorSnapshot.h"
#include "effects/metering/gaugeview/MeterEditor.h"
#include "effects/metering/gaugeview/Processor.h"
#include "EditorRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Gaugeview;

namespace
{
struct GaugeviewEditor : ::testing::Test, TestSupport::EditorRig<Processor, MeterEditor>
{
    /** Plays seconds of a stereo signal in whole blocks of 480: a 1 kHz sine left and a 3 kHz
        sine right with a little of the left. */
    void play (double seconds)
    {
        // Rounds up to whole blocks: 0.1 s is 4800 samples and gives (4800 + 479) / 480 = 10
        // blocks, while 4801 samples would give 11.
        const auto count = ((int) (seconds * 48000.0) + 479) / 480;
        feed (count * 480, [this] (int c, int n) {
            // While the lambda runs, blocks still holds the count from before this call. Raising
            // it after the feed keeps both sines in phase from one play to the next.
            const auto t = (blocks * 480 + n) / 48000.0;
            const auto left = 0.25f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * t);
            return c == 0 ? left : 0.2f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 3000.0 * t) + 0.1f * left;
        }, { .blockSize = 480 });
        blocks += count;
    }

    int blocks = 0; ///< blocks played so far
};

}

TEST_F (GaugeviewEditor, LaysOutAtTheMinimumSize)
{
    auto editor = open();
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (editor->getBounds(), juce::Rectangle<int> (0, 0, 1600, 1000));
    EXPECT_EQ (processor->core.analysisBus.editorOpen.load(), 1);

    // The sizes below are exact pixels, so a change to margins or proportions moves several of
    // them at once. The three card widths, for one, add up to 435 + 298 + 275 = 1008 of the 1080.
    editor->setSize (1080, 800);
    EXPECT_EQ (processor->core.editorWidth.load(), 1080);
    EXPECT_EQ (editor->tileBounds (0), juce::Rectangle<int> (28, 108, 164, 104));
    EXPECT_EQ (editor->tileBounds (5).getWidth(), 164);
    EXPECT_EQ (editor->cardBounds (0).getWidth(), 435);
    EXPECT_EQ (editor->cardBounds (1).getWidth(), 298);
    EXPECT_EQ (editor->cardBounds (2).getWidth(), 275);
    EXPECT_EQ (editor->vectorBounds().getWidth(), 320);
    EXPECT_EQ (editor->vectorBounds().getHeight(), 241);
    EXPECT_EQ (editor->historyBounds().getWidth(), 604);
    EXPECT_EQ (editor->historyBounds().getHeight(), 60);
    EXPECT_EQ (editor->spectrumBounds().getWidth(), 628);
    EXPECT_EQ (editor->spectrumBounds().getHeight(), 117);

    // Destroying the editor has to take the flag back to 0, because the engine fills the scope
    // queue while it is set.
    editor.reset();
    EXPECT_EQ (processor->core.analysisBus.editorOpen.load(), 0);
}

TEST_F (GaugeviewEditor, SnapshotsAtTheDefaultAndMinimumSizes)
{
    processor->setSpectrumReference (4);
    processor->setTargetProfile (9);
    auto editor = open();

    // Forty rounds of 0.1 s make 4 s of sound. At ten history entries a second that is 40 at most,
    // and the first tick clears some, hence the looser bound of 30 below.
    for (int tick = 0; tick < 40; ++tick)
    {
        play (0.1);
        editor->timerCallback();
    }

    EXPECT_GT (editor->historyView().count(), 30);
    EXPECT_TRUE (editor->spectrumView().analyser().hasAnalysed());
    EXPECT_TRUE (editor->vectorscopeView().dotsVisible());
    TestSupport::writeSnapshot (*editor, "Gaugeview-1600x1000");

    processor->setSpectrumReference (2);
    processor->setTargetProfile (2);
    editor->setSize (1080, 800);
    // The target profile was changed without the selector, so a tick has to bring the editor up to
    // date before the picture is taken.
    editor->timerCallback();
    TestSupport::writeSnapshot (*editor, "Gaugeview-1080x800");

    // A processor that has played nothing gives the picture without readings. The caller owns what
    // createEditor returns, and declaring fresh after empty destroys the editor before its
    // processor.
    auto empty = std::make_unique<Processor>();
    empty->prepareToPlay (48000.0, 512);
    std::unique_ptr<juce::AudioProcessorEditor> fresh (empty->createEditor());
    TestSupport::writeSnapshot (*fresh, "Gaugeview-empty");
}

TEST_F (GaugeviewEditor, BandListenPresetSetsTheMonitorAndLeavesMeasurementAlone)
{
    auto editor = open();
    // Dim and listenLow start away from the preset's values so that its writes show;
    // measurementMode and bypass start at values the preset must not touch.
    Frame::setParameterFromUi (processor->core.parameters, "measurementMode", 2.0f);
    Frame::setParameterFromUi (processor->core.parameters, "dim", 1.0f);
    Frame::setParameterFromUi (processor->core.parameters, "bypass", 1.0f);
    Frame::setParameterFromUi (processor->core.parameters, "listenLow", 900.0f);

    // The synchronous notification runs the selection handler before this call returns, so the
    // parameters can be read straight away.
    editor->presetBox.setSelectedId (5, juce::sendNotificationSync);

    EXPECT_EQ (get ("monitor"), 6.0f);
    EXPECT_FLOAT_EQ (get ("listenLow"), 200.0f);
    EXPECT_FLOAT_EQ (get ("listenHigh"), 4000.0f);
    EXPECT_EQ (get ("dim"), 0.0f);
    EXPECT_EQ (get ("measurementMode"), 2.0f);
    EXPECT_EQ (get ("bypass"), 1.0f);
    // With no id left selected, choosing the same preset again counts as a change and applies it
    // once more.
    EXPECT_EQ (editor->presetBox.getText(), "Monitor presets");
    EXPECT_EQ (editor->presetBox.getSelectedId(), 0);
}

TEST_F (GaugeviewEditor, DynamicsTargetsMoveTheReferenceOrShowTheWorkingRanges)
{
    auto editor = open();
    // Box ids are the profile plus one, as JUCE keeps id 0 for no selection: id 4 picks profile 3,
    // and profile 7 shows as id 8 below.
    editor->dynamicsBox.setSelectedId (4, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (get ("reference"), -14.0f);
    EXPECT_TRUE (editor->referenceNumber.isVisible());

    // A restored state selects a genre target without any selector handler running.
    processor->core.extra ("targetProfile") = 7;
    editor->timerCallback();
    EXPECT_EQ (editor->dynamicsBox.getSelectedId(), 8);
    EXPECT_FALSE (editor->referenceNumber.isVisible());
    EXPECT_TRUE (editor->targetLabel.isVisible());
    EXPECT_EQ (editor->targetLabel.getText(), "Doom / Gothic / Dark Wave\n-8.9 to -7.1 LUFS\nLRA 2.0 to 5.0 LU");
    EXPECT_FLOAT_EQ (get ("reference"), -14.0f);
}

TEST_F (GaugeviewEditor, MeasurementModeEnablesAndNamesTheRunButtons)
{
    struct Case { float mode; bool enabled; const char* text; };
    // Mode 0 comes last so that the clicks after the loop find both buttons enabled.
    const Case cases[] { { 1.0f, false, "Start / Continue" }, { 2.0f, true, "Arm / New pass" }, { 0.0f, true, "Start / Continue" } };
    auto editor = open();

    for (const auto& c : cases)
    {
        Frame::setParameterFromUi (processor->core.parameters, "measurementMode", c.mode);
        editor->timerCallback();
        EXPECT_EQ (editor->startButton.isEnabled(), c.enabled);
        EXPECT_EQ (editor->pauseButton.isEnabled(), c.enabled);
        EXPECT_EQ (editor->startButton.getButtonText(), c.text);
    }

    // Calls the handlers directly. Pausing first proves that the start click is what turns running
    // back on.
    editor->pauseButton.onClick();
    EXPECT_FALSE (processor->controls.running.load());
    editor->startButton.onClick();
    EXPECT_TRUE (processor->controls.running.load());
    EXPECT_EQ (processor->controls.startRequests.load(), 1);
}

TEST_F (GaugeviewEditor, HistoryKeepsTheLastThirtySecondsAndClearsOnALoudnessReset)
{
    auto editor = open();
    play (0.1); // the first block's mode change is a loudness reset the next tick clears for
    editor->timerCallback();
    // One tick must take in everything queued during these 30.1 s and drop what is older than 30
    // s, leaving 300 entries, one for each 0.1 s.
    play (30.1);
    editor->timerCallback();
    EXPECT_EQ (editor->historyView().count(), 300);

    // The reset is requested by raising a counter, so audio has to be processed before the tick
    // can see its effect.
    processor->controls.resetLoudnessRequests += 1;
    play (0.1);
    editor->timerCallback();
    EXPECT_EQ (editor->historyView().count(), 0);
    EXPECT_FALSE (editor->spectrumView().analyser().hasAnalysed());
}

TEST (GaugeviewEditorTexts, NumbersAndDeviationsReadAsTheDisplayShowsThem)
{
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    const auto inf = std::numeric_limits<float>::infinity();

    EXPECT_EQ (LoudnessTiles::formatDecibels (nan, 1), "--");
    EXPECT_EQ (LoudnessTiles::formatDecibels (-inf, 1), "-inf");
    // Positive infinity reads "-inf" as well; NaN alone stands for a missing reading.
    EXPECT_EQ (LoudnessTiles::formatDecibels (inf, 2), "-inf");
    EXPECT_EQ (LoudnessTiles::formatDecibels (-18.04f, 1), "-18.0");
    EXPECT_EQ (LoudnessTiles::signedText (1.5f), "+1.5");
    EXPECT_EQ (LoudnessTiles::signedText (-0.6f), "-0.6");
    EXPECT_EQ (LoudnessTiles::signedText (nan), "--");
    // The deviation is taken from the nearer edge of the range: 2.4 - 3.0 = -0.6 below it and 7.0
    // - 6.0 = +1.0 above it.
    EXPECT_EQ (LoudnessTiles::deviationText (2.4f, 3.0f, 6.0f), "Delta -0.6 LU below");
    EXPECT_EQ (LoudnessTiles::deviationText (7.0f, 3.0f, 6.0f), "Delta +1.0 LU above");
    EXPECT_EQ (LoudnessTiles::deviationText (4.0f, 3.0f, 6.0f), "In range");
    EXPECT_EQ (LoudnessTiles::deviationText (nan, 3.0f, 6.0f), "Deviation --");
}

TEST (GaugeviewEditorTexts, ThirdOctaveAverageWeighsBinsByOverlap)
{
    const UI::SpectrumAnalyser analyser ({ .order = 11, .curveChannels = { 2 } }); // as the spectrum view's
    std::array<float, 1024> flat {};
    flat.fill (2.0f);
    EXPECT_FLOAT_EQ (analyser.thirdOctavePower (flat, 1000.0, 48000.0), 2.0f);

    // Bins are 48000 / 2048 = 23.4 Hz wide and a third octave around 1 kHz spans about 231 Hz, so
    // one full bin among roughly ten must average well below 1 without vanishing.
    std::array<float, 1024> single {};
    single[43] = 1.0f; // 1007.8 Hz
    const auto average = analyser.thirdOctavePower (single, 1000.0, 48000.0);
    EXPECT_GT (average, 0.0f);
    EXPECT_LT (average, 1.0f);
}
