/*
 * Drives the multiband editor together with a real processor, without a host, and reads back what
 * its controls show. Tests change parameters through set(), or act on the controls with mouse,
 * keys and preset box, and play audio through the processor when meters or spectra are needed.
 * They then call timerCallback() by hand, because that is where the editor picks up the
 * processor's current state; a check made before that call would still see the old display. The
 * static text and limit functions are also tested directly, with no editor open.
 */
#include "EditorSnapshot.h"
#include "../frame/dsp/Material.h"
#include "effects/compressors/tierglide/MultibandEditor.h"
#include "effects/compressors/tierglide/Processor.h"
#include "EditorRig.h"
#include "GestureLog.h"
#include "NumberTexts.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Tierglide;

namespace
{
using TestSupport::mouseAt;

namespace Palette = UI::CompressorPalette;

// Rounding up to whole blocks means f is asked for samples beyond the requested count: 48000
// becomes 94 blocks, or 48128 samples. A signal read from a vector therefore has to guard its end.
struct TierglideEditorTest : ::testing::Test, TestSupport::EditorRig<Processor, MultibandEditor>
{
    /** Plays a signal f (channel, sample) in whole blocks of 512. */
    void play (int samples, const std::function<float (int, int)>& f) { feed ((samples + 511) / 512 * 512, f); }

    /** A drum loop, a bass line and a voice-like tone, as a mix bus would carry them. */
    void playMix (double seconds)
    {
        const auto loop = DspTest::drumLoop (48000.0, seconds, 7);
        const auto voice = DspTest::voiceTone (48000.0, seconds, 0.2f);
        // Past the end of the loop the mix is silent, which fills the last rounded-up block. The
        // voice is read by the same index without a check of its own, so it must be at least as
        // long as the loop.
        play ((int) loop.left.size(), [&] (int c, int i) {
            if ((size_t) i >= loop.left.size())
                return 0.0f;
            const auto bass = 0.25f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 55.0 * i / 48000.0);
            return (c == 0 ? loop.left[(size_t) i] : loop.right[(size_t) i]) * 0.8f + bass + voice[(size_t) i];
        });
    }
};

using TestSupport::GestureCount;
}

TEST (TierglideEditorTexts, FrequenciesStatusAndPeakLinesReadAsTheUserExpects)
{
    struct Case
    {
        float hz;
        const char* text;
    };

    // Whole hertz carry no decimals and other values below 1 kHz keep two. Kilohertz values show
    // two decimals below 10 kHz and one from there on, which keeps three digits.
    for (const auto& c : { Case { 20.0f, "20 Hz" }, Case { 120.0f, "120 Hz" }, Case { 123.45f, "123.45 Hz" }, Case { 1000.0f, "1.00 kHz" },
                           Case { 5000.0f, "5.00 kHz" }, Case { 12000.0f, "12.0 kHz" }, Case { 20000.0f, "20.0 kHz" } })
        EXPECT_EQ (formatFrequency (c.hz), c.text);

    // The outer bands have only one crossover each: the lowest starts at DC and the highest ends
    // at half the sample rate, so its text changes with the rate.
    EXPECT_EQ (BandCard::rangeText (0, { 120.0f, 1000.0f, 6000.0f }, 48000.0), "DC - 120 Hz");
    EXPECT_EQ (BandCard::rangeText (3, { 120.0f, 1000.0f, 6000.0f }, 48000.0), "6.00 kHz - 24.0 kHz");
    EXPECT_EQ (BandCard::rangeText (3, { 120.0f, 1000.0f, 6000.0f }, 44100.0), "6.00 kHz - 22.0 kHz");
    EXPECT_EQ (BandCard::gainText (-2.3f, 1.0f), "Auto -2.3 dB    |    Makeup +1.0 dB");

    // The time is the latency over the rate: 4352 / 48000 = 0.09067 s, shown as 90.7 ms.
    EXPECT_EQ (MultibandEditor::statusText (false, false, 4352, 48000.0, false), "ACTIVE | Linear phase | 4352 samples / 90.7 ms");
    EXPECT_EQ (MultibandEditor::statusText (false, true, 4352, 48000.0, false),
               "AUDITION | Linear phase | 4352 samples / 90.7 ms | Stored Mix resumes when Solo ends");
    // With bypass and solo both on, bypass decides the leading word, while the note about the
    // stored mix stays because the solo is still set.
    EXPECT_EQ (MultibandEditor::statusText (true, true, 4352, 48000.0, false),
               "BYPASSED | Linear phase | 4352 samples / 90.7 ms | Stored Mix resumes when Solo ends");
    EXPECT_TRUE (MultibandEditor::statusText (false, false, 4352, 48000.0, true).startsWith ("PASS-THROUGH | "));

    // The peaks come in as linear gain: 0.5 is -6.02 dB, and 1.2 is +1.58 dB, which is above full
    // scale and so adds the OVER mark.
    EXPECT_EQ (MultibandEditor::peakText (0.5f, 1.2f),
               "IN  -6.0 dBFS          |          Sample peaks  -  No limiter          |          OUT  1.6 dBFS  OVER");
}

TEST_F (TierglideEditorTest, LaysOutHeaderControlsViewAndCardsAtEveryWidth)
{
    auto editor = open();
    EXPECT_EQ (editor->getWidth(), 1600);
    EXPECT_EQ (editor->getHeight(), 1000);

    editor->setSize (1000, 760);
    // An even share of this width would be (1000 - 24 - 30) / 4 = 236, after the side margins and
    // three gaps of 10, but a card is never narrower than 340. Four cards then need 1390 pixels in
    // a viewport of 976.
    EXPECT_EQ (MultibandEditor::cardWidth (1000), 340);
    EXPECT_EQ (editor->cards[1]->getBounds(), juce::Rectangle<int> (350, 0, 340, 330));
    EXPECT_EQ (editor->container.getWidth(), 4 * 340 + 30);  // the strip scrolls
    EXPECT_EQ (editor->viewport.getBounds(), juce::Rectangle<int> (12, 376, 976, 346));
    EXPECT_EQ (editor->analysisView.getBounds(), juce::Rectangle<int> (12, 104, 976, 262));
    EXPECT_EQ (processor->core.editorWidth.load(), 1000);

    editor->setSize (2400, 1500);
    // Here the even share wins over the minimum: (2400 - 24 - 30) / 4 = 586.5, cut to 586.
    EXPECT_EQ (editor->cards[3]->getWidth(), 586);

    // One pixel either side of the width where the slider labels appear. Below 1350 the labels are
    // hidden and the slider takes their room, 271 pixels wide; from 1350 on the label pushes it
    // right and leaves it 171.
    editor->setSize (1349, 900);
    EXPECT_FALSE (editor->labels[0].isVisible());
    EXPECT_EQ (editor->sliders[1].getBounds(), juce::Rectangle<int> (279 + 16, 57, 271, 30));
    editor->setSize (1350, 900);
    EXPECT_TRUE (editor->labels[0].isVisible());
    EXPECT_EQ (editor->sliders[1].getBounds(), juce::Rectangle<int> (280 + 120, 57, 171, 30));
    EXPECT_EQ (editor->presetBox.getBounds(), juce::Rectangle<int> (1350 - 416, 13, 245, 30));
}

TEST_F (TierglideEditorTest, StatusFollowsSoloAndBypassInTheirColours)
{
    auto editor = open();
    editor->timerCallback();
    EXPECT_EQ (editor->statusLabel.getText(), "ACTIVE | Linear phase | 4352 samples / 90.7 ms");
    EXPECT_EQ (editor->statusLabel.findColour (juce::Label::textColourId), Palette::dim);

    set ("lowMid.solo", 1.0f);
    editor->timerCallback();
    EXPECT_TRUE (editor->statusLabel.getText().startsWith ("AUDITION | "));
    EXPECT_EQ (editor->statusLabel.findColour (juce::Label::textColourId), Palette::amber);

    // The solo from the step before is still on, so this also checks that bypass comes first in
    // the live label.
    set ("bypass", 1.0f);
    editor->timerCallback();
    EXPECT_TRUE (editor->statusLabel.getText().startsWith ("BYPASSED | "));
    EXPECT_EQ (editor->statusLabel.findColour (juce::Label::textColourId), Palette::amber);
}

TEST_F (TierglideEditorTest, PresetBoxAppliesMarksEditsAndShowsCustomForAStateWithoutPreset)
{
    auto editor = open();
    editor->timerCallback();
    EXPECT_EQ (editor->presetBox.getText(), "Neutral");

    // Item ids are the preset index plus one, because a JUCE combo box uses id 0 for no selection:
    // id 2 is preset 1. The synchronous notification makes the preset take effect before this call
    // returns, so the processor can be checked on the next line.
    editor->presetBox.setSelectedId (2, juce::sendNotificationSync);
    EXPECT_EQ (processor->preset().load(), 1);
    EXPECT_EQ (processor->core.rawValue ((size_t) bandIndex (1, modeRow)), (float) stabilize);
    editor->timerCallback();
    EXPECT_EQ (editor->presetBox.getText(), "Gentle Master");

    set ("high.ratio", 1.31f);
    editor->timerCallback();
    EXPECT_EQ (editor->presetBox.getText(), "Gentle Master *");

    // Builds a state that names no preset by saving the current one and removing that attribute
    // from its root. The parameters stay as they were; only the knowledge of which preset they
    // came from is gone.
    juce::MemoryBlock saved;
    processor->getStateInformation (saved);
    auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
    xml->removeAttribute ("preset");
    juce::AudioProcessor::copyXmlToBinary (*xml, saved);
    processor->setStateInformation (saved.getData(), (int) saved.getSize());
    editor->timerCallback();
    EXPECT_EQ (editor->presetBox.getSelectedId(), 0);
    EXPECT_EQ (editor->presetBox.getTextWhenNothingSelected(), "Custom");
}

TEST_F (TierglideEditorTest, BandCardsFollowTheModeBypassAndGain)
{
    auto editor = open();
    auto& card = *editor->cards[2];
    EXPECT_FALSE (card.slider (windowRow).isVisible());
    // Remembered while the window row is hidden, as the reference for both directions: the row
    // must push makeup down by its 26 pixels when it appears and give them back when it goes.
    const auto makeupY = card.slider (makeupRow).getY();
    EXPECT_EQ (card.rowLabel (thresholdRow).getText(), "Threshold");

    set ("highMid.mode", (float) stabilize);
    editor->timerCallback();
    EXPECT_TRUE (card.slider (windowRow).isVisible());
    EXPECT_EQ (card.slider (windowRow).getY(), card.slider (rangeRow).getY() + 26);
    EXPECT_EQ (card.slider (makeupRow).getY(), makeupY + 26);
    EXPECT_EQ (card.rowLabel (thresholdRow).getText(), "Target");

    set ("highMid.mode", (float) compress);
    editor->timerCallback();
    EXPECT_FALSE (card.slider (windowRow).isVisible());
    EXPECT_EQ (card.slider (makeupRow).getY(), makeupY);

    set ("highMid.bypass", 1.0f);
    editor->timerCallback();
    EXPECT_FALSE (card.modeBox.isEnabled());
    EXPECT_FALSE (card.slider (ratioRow).isEnabled());
    // Bypass and solo stay usable on a bypassed band. If bypass were disabled with the other
    // controls, the card could not switch its band back on.
    EXPECT_TRUE (card.bypassButton.isEnabled());
    EXPECT_TRUE (card.soloButton.isEnabled());

    EXPECT_EQ (card.slider (ratioRow).getTooltip(), "High Mid Ratio. Drag, use arrow keys or type a value.");
    EXPECT_EQ (card.slider (ratioRow).getTitle(), "HIGH MID Ratio");
    EXPECT_EQ (editor->cards[0]->rangeLabel.getText(), "DC - 120 Hz");
}

TEST_F (TierglideEditorTest, CrossoversDragWithinTheirLimitsAndMoveWithTheArrowKeys)
{
    auto editor = open();
    auto& view = editor->analysisView;

    // Limits from the other crossovers and the rate.
    const Crossovers defaults { 120.0f, 1000.0f, 6000.0f };
    // With the defaults, crossover 1 may rise to 1000 / 1.41421 = 707.11 Hz and crossover 2 may
    // fall to 120 * 1.41421 = 169.71 Hz. Crossover 3 has no upper neighbour, so 12 kHz stops it,
    // or 0.45 of the rate where that is lower: 0.45 * 22050 = 9922.5.
    EXPECT_NEAR (AnalysisView::crossoverLimits (0, defaults, 48000.0).getEnd(), 1000.0f / std::sqrt (2.0f), 0.01f);
    EXPECT_NEAR (AnalysisView::crossoverLimits (2, defaults, 48000.0).getEnd(), 12000.0f, 0.01f);
    EXPECT_NEAR (AnalysisView::crossoverLimits (2, defaults, 22050.0).getEnd(), 9922.5f, 0.01f);
    EXPECT_NEAR (AnalysisView::crossoverLimits (1, defaults, 48000.0).getStart(), 120.0f * std::sqrt (2.0f), 0.01f);

    // A drag of crossover 1 far to the right stops half an octave below crossover 2.
    GestureCount gestures;
    processor->addListener (&gestures);
    const auto plot = view.plotArea();
    const auto y = plot.getCentreY();
    // Pressed 3 pixels beside the line, since a grab needs some tolerance. The whole drag must
    // reach the host as a single gesture, however far the mouse travels past the limit.
    view.mouseDown (mouseAt (view, { view.xOf (120.0f) + 3.0f, y }));
    EXPECT_EQ (view.getDragIndex(), 0);
    view.mouseDrag (mouseAt (view, { plot.getRight(), y }));
    view.mouseUp (mouseAt (view, { plot.getRight(), y }));
    processor->removeListener (&gestures);
    EXPECT_NEAR (processor->core.rawValue (0), 1000.0f / std::sqrt (2.0f), 0.05f);
    EXPECT_EQ (gestures.begun, 1);
    EXPECT_EQ (gestures.ended, 1);

    // A click 30 px from every crossover selects the nearest for the keys, with no gesture.
    set ("crossover1", 120.0f);
    GestureCount none;
    processor->addListener (&none);
    view.mouseDown (mouseAt (view, { view.xOf (6000.0f) + 30.0f, y }));
    view.mouseUp (mouseAt (view, { view.xOf (6000.0f) + 30.0f, y }));
    processor->removeListener (&none);
    EXPECT_EQ (view.getSelectedIndex(), 2);
    EXPECT_EQ (none.begun, 0);
    EXPECT_EQ (view.getDragIndex(), -1);

    // 48 presses of the up arrow raise crossover 2 (1000 Hz) by an octave.
    EXPECT_TRUE (view.keyPressed (juce::KeyPress (juce::KeyPress::leftKey)));
    EXPECT_EQ (view.getSelectedIndex(), 1);

    // A press multiplies the frequency by the 48th root of 2, about 1.0145, so equal presses are
    // equal musical steps. The octave stays clear of the limit half an octave below crossover 3,
    // which is 6000 / 1.41421 = 4242.6 Hz.
    for (int i = 0; i < 48; ++i)
        EXPECT_TRUE (view.keyPressed (juce::KeyPress (juce::KeyPress::upKey)));

    EXPECT_NEAR (processor->core.rawValue (1), 2000.0f, 0.5f);
    EXPECT_FALSE (view.keyPressed (juce::KeyPress ('a')));
}

TEST_F (TierglideEditorTest, SpectraReadPeakEquivalentLevelsAndTheHistoryRestartsAfterAReset)
{
    auto editor = open();
    play (48000, [] (int, int i) { return 0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 1500.0 * i / 48000.0); });
    editor->timerCallback();

    auto& view = editor->analysisView;
    // Exactly 64, with no rounding: the tone sits in the middle of a bin of the 2048-point
    // spectrum, so its level is not shared evenly between two neighbours. Forty bins higher, at
    // 2437.5 Hz, only the window's leakage is left.
    const auto bin = (int) std::round (1500.0 * 2048.0 / 48000.0);
    std::printf ("  a -6 dBFS sine at 1.5 kHz reads %.2f dB in and %.2f dB out\n", view.inputLevelAt (bin), view.outputLevelAt (bin));
    EXPECT_NEAR (view.inputLevelAt (bin), -6.0f, 1.5f);
    EXPECT_NEAR (view.outputLevelAt (bin), -6.0f, 1.5f);
    EXPECT_LT (view.inputLevelAt (bin + 40), -60.0f);
    EXPECT_GT (view.getHistoryCount(), 0);
    EXPECT_NEAR (view.maxInputPeak, 0.5f, 0.01f);

    processor->reset();
    play (512, [] (int, int) { return 0.0f; });
    editor->timerCallback();
    // One block of 512 samples gives two history frames, one for every 256 samples. Anything more
    // would be left over from the second of tone played before the reset.
    EXPECT_EQ (view.getHistoryCount(), 2);  // only the frames since the reset
}

TEST_F (TierglideEditorTest, OutputPeaksAboveFullScaleTurnThePeakLineRedUntilTheHoldDecays)
{
    auto editor = open();
    // 12 dB is a gain of about 3.98, which would lift the 0.8 sine to about 3.2, far enough over
    // full scale for the mark to appear even if the bands turn it down somewhat.
    set ("output", 12.0f);
    play (9600, [] (int, int i) { return 0.8f * (float) std::sin (0.02 * i); });
    editor->timerCallback();
    EXPECT_TRUE (editor->peakLabel.getText().endsWith ("OVER"));
    EXPECT_EQ (editor->peakLabel.findColour (juce::Label::textColourId), bandColours[0]);

    set ("output", 0.0f);
    processor->reset();

    // No audio is played here, so the held peak can only fall through the timer calls themselves.
    for (int tick = 0; tick < 60; ++tick)
        editor->timerCallback();

    EXPECT_FALSE (editor->peakLabel.getText().contains ("OVER"));
    EXPECT_EQ (editor->peakLabel.findColour (juce::Label::textColourId), Palette::text);
}

TEST_F (TierglideEditorTest, SnapshotsWhileTheBandsWorkOnAMix)
{
    processor->applyMultibandPreset (1);
    auto editor = open();

    // The two sizes show both layouts, with the slider labels and without them. The mix is played
    // again for each, so the meters and the history are busy in both pictures. This test only
    // writes images for a person to look at and compares nothing.
    for (const auto& size : { juce::Point<int> (1600, 1000), juce::Point<int> (1000, 760) })
    {
        editor->setSize (size.x, size.y);
        playMix (2.0);
        editor->timerCallback();
        TestSupport::writeSnapshot (*editor, "tierglide-" + juce::String (size.x) + "x" + juce::String (size.y));
    }

    set ("highMid.mode", (float) stabilize);
    set ("lowMid.solo", 1.0f);
    playMix (1.0);
    editor->timerCallback();
    TestSupport::writeSnapshot (*editor, "tierglide-audition");
}

TEST_F (TierglideEditorTest, TheBandCardsAutomaticGainNeverReadsASignedZeroOnNoiseBursts)
{
    // Noise bursts of irregular length and level after digital silence, the low and low-mid
    // bands compressing at ratio 4: between bursts their gains release towards 0 dB and spend
    // many redraws within a twentieth of a decibel below it.
    auto editor = open();
    set ("low.ratio", 4.0f);
    set ("lowMid.ratio", 4.0f);

    // A fixed seed gives the same bursts on every run, so the counts below can be compared between
    // runs.
    juce::Random random (17);
    std::vector<float> material ((size_t) (0.5 * 48000.0), 0.0f);

    // The length is checked only before a burst, so the material ends somewhat past 14 s. Levels
    // run from -24 to -6 dB, bursts last 0.05 to 0.35 s and gaps 0.1 to 0.7 s.
    while (material.size() < (size_t) (14.0 * 48000.0))
    {
        const auto level = juce::Decibels::decibelsToGain (-24.0f + 18.0f * random.nextFloat());
        const auto burst = (size_t) ((0.05 + 0.3 * random.nextDouble()) * 48000.0);
        const auto gap = (size_t) ((0.1 + 0.6 * random.nextDouble()) * 48000.0);

        for (size_t i = 0; i < burst; ++i)
            material.push_back (level * (2.0f * random.nextFloat() - 1.0f));

        material.resize (material.size() + gap, 0.0f);
    }

    struct Count
    {
        int redraws = 0, rawSignedZero = 0, shownSignedZero = 0, wrongSign = 0;
    };

    std::array<Count, 2> counts {};
    int block = 0;

    // The length is rounded down to whole blocks, unlike in play(), because the material is read
    // without a bounds check.
    feed ((int) material.size() / 512 * 512, [&] (int, int n) { return material[(size_t) n]; },
          { .afterBlock = [&] {
              // The editor's timer runs at about a third of the block rate.
              if (++block % 3 != 0)
                  return;

              editor->timerCallback();

              for (int b = 0; b < 2; ++b)
              {
                  auto& c = counts[(size_t) b];
                  const auto gain = processor->monitor().bandGainDb[(size_t) b].load();
                  const auto shown = editor->cards[(size_t) b]->gainLabel.getText();
                  // What plain formatting would print for the same gain: -0.03 with one decimal
                  // becomes "-0.0". Gains of less than 0.05 dB round to zero in this way, which is
                  // why the sign is only checked from 0.05 upwards.
                  const auto raw = (gain > 0.0f ? "+" : "") + juce::String (gain, 1);
                  ++c.redraws;
                  c.rawSignedZero += TestSupport::signsAZero (raw) ? 1 : 0;
                  c.shownSignedZero += TestSupport::signedZeroCount (shown);

                  // Away from zero the sign stays: a cut reads "-", a boost "+".
                  if (std::abs (gain) >= 0.05f)
                      c.wrongSign += shown.startsWith (gain < 0.0f ? "Auto -" : "Auto +") ? 0 : 1;
              }
          } });

    for (int b = 0; b < 2; ++b)
    {
        const auto& c = counts[(size_t) b];
        std::printf ("[ figures  ] %s band card on noise bursts at ratio 4: %d redraws; \"Auto -0.0 dB\" in %d of them with the raw "
                     "number text, %d with the card's; %d cuts or boosts with the wrong sign\n",
                     b == 0 ? "low" : "low-mid", c.redraws, c.rawSignedZero, c.shownSignedZero, c.wrongSign);
        // Shows that the material really reached the awkward range. Without it the next check
        // could pass simply because no gain ever came close enough below zero.
        EXPECT_GT (c.rawSignedZero, 10) << b;
        EXPECT_EQ (c.shownSignedZero, 0) << b;
        EXPECT_EQ (c.wrongSign, 0) << b;
    }
}
