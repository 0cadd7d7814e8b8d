/*
 * Drives the Sidefield editor without a screen or a running timer: it opens the editor on a
 * processor, feeds audio and calls timerCallback by hand. Audio goes through the processor to its
 * analysis bus, and a tick of the editor turns what has arrived there into the correlation, the
 * spectra and the levels, so a test has to tick before it reads them. The correlation is taken
 * over whole spans of 100 ms, and this decides how many blocks the tests play. The last two tests
 * simulate host and editor on a common clock and compare the readings with a correlation computed
 * independently from the same input.
 */
#include "EditorSnapshot.h"
#include "effects/metering/sidefield/Processor.h"
#include "effects/metering/sidefield/StereoEditor.h"
#include "EditorRig.h"
#include "GestureLog.h"
#include "Signals.h"
#include "StereoMaterial.h"
#include "frame/NumberText.h"
#include "frame/dsp/InputGuard.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>

using Sidefield::StereoEditor;

namespace
{
using TestSupport::mouseAt;

using TestSupport::GestureLog;

// The fixture is also the rig, so set, get, open and processor are its own members, and each test
// gets a fresh processor.
struct StereoEditorTest : ::testing::Test, TestSupport::EditorRig<Sidefield::Processor, StereoEditor>
{
    /** Runs blocks of left = a sine, right = sign x the same sine. */
    void play (int blocks, float sign, float level = 0.5f)
    {
        // The step of 0.05 radians per sample is 0.05 x 48000 / 2 pi = 382 Hz, the frequency at
        // which the spectra are read below. A sign of 1 gives mono and -1 gives anti-phase.
        feed (blocks * 512, [=] (int c, int n) {
            const auto x = level * std::sin (0.05f * (float) n);
            return c == 0 ? x : sign * x;
        });
    }
};
}

TEST_F (StereoEditorTest, LaysOutDisplaysAndControlsAtTheMinimumAndDefaultSizes)
{
    auto editor = open();
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (editor->getBounds(), juce::Rectangle<int> (0, 0, 1600, 1000));
    EXPECT_EQ (processor->core.analysisBus.editorOpen.load(), 1);
    TestSupport::writeSnapshot (*editor, "Sidefield-1600x1000");

    // Resizing also writes the new size into the processor, where it outlives the editor and is
    // saved with the state.
    editor->setSize (1000, 720);
    EXPECT_EQ (processor->core.editorWidth.load(), 1000);
    EXPECT_EQ (processor->core.editorHeight.load(), 720);

    // Inner area 952 x 672; header 50; display 382; controls 240; columns 317, 317, 318.
    EXPECT_EQ (editor->getControlsBounds(), juce::Rectangle<int> (24, 456, 952, 240));
    EXPECT_EQ (editor->getScopeBounds(), juce::Rectangle<int> (32, 82, 301, 366));
    EXPECT_EQ (editor->getSpectrumBounds(), juce::Rectangle<int> (371, 114, 575, 302));
    EXPECT_EQ (editor->scope.getPlotBounds(), juce::Rectangle<int> (62, 142, 241, 246));
    EXPECT_EQ (editor->spectrum.getPlotBounds(), editor->getSpectrumBounds());

    // Controls are inset by 12 within their column: 24 + 12 = 36 for x and 317 - 24 = 293 for the
    // width. The second column starts at 24 + 317 + 12 = 353, and the third is one pixel wider
    // because it takes the remainder of 952 / 3.
    EXPECT_EQ (editor->widthControl.getBounds(), juce::Rectangle<int> (36, 468, 293, 70));
    EXPECT_EQ (editor->lowMonoSwitch.getBounds(), juce::Rectangle<int> (36, 538, 293, 36));
    EXPECT_EQ (editor->monoBelowControl.getBounds(), juce::Rectangle<int> (36, 574, 293, 70));
    EXPECT_EQ (editor->balanceControl.getBounds(), juce::Rectangle<int> (353, 468, 293, 70));
    EXPECT_EQ (editor->outputControl.getBounds(), juce::Rectangle<int> (353, 538, 293, 70));
    EXPECT_EQ (editor->monitorSelector.getBounds(), juce::Rectangle<int> (670, 468, 294, 70));
    // The menu sits in a row 36 high, from 538 to 574, with 2 pixels left free above and below it.
    EXPECT_EQ (editor->presetMenu.getBounds(), juce::Rectangle<int> (670, 540, 294, 32));
    EXPECT_EQ (editor->bypassSwitch.getBounds(), juce::Rectangle<int> (670, 574, 294, 36));

    // The widgets' captions, suffixes and tooltips.
    EXPECT_EQ (editor->widthControl.label.getText(), "Width");
    EXPECT_EQ (editor->widthControl.slider.getTextValueSuffix(), " %");
    EXPECT_EQ (editor->monoBelowControl.label.getText(), "Mono Below");
    EXPECT_EQ (editor->monoBelowControl.slider.getTextValueSuffix(), " Hz");
    EXPECT_EQ (editor->balanceControl.label.getText(), "Balance (L / R)");
    EXPECT_EQ (editor->balanceControl.slider.getTextValueSuffix(), "");
    EXPECT_EQ (editor->outputControl.slider.getTextValueSuffix(), " dB");
    EXPECT_EQ (editor->lowMonoSwitch.getButtonText(), "Low Mono");
    EXPECT_EQ (editor->bypassSwitch.getButtonText(), "Bypass");
    EXPECT_EQ (editor->monitorSelector.box.getNumItems(), 6);
    EXPECT_EQ (editor->presetMenu.getText(), "Presets");
    EXPECT_EQ (editor->presetMenu.getTooltip(), "Load sound settings; bypass is preserved");

    play (10, 1.0f); // a whole 100 ms, so the correlation shows
    editor->timerCallback();
    TestSupport::writeSnapshot (*editor, "Sidefield-1000x720");

    // Destroys the editor, which has to take back its mark on the bus.
    editor.reset();
    EXPECT_EQ (processor->core.analysisBus.editorOpen.load(), 0);
}

TEST_F (StereoEditorTest, PresetsWriteOneGestureEachLeaveBypassAndReturnToPresets)
{
    auto editor = open();
    // These four values all differ from what the preset writes, apart from bypass, which has to
    // survive it.
    set ("bypass", 1.0f);
    set ("balance", 40.0f);
    set ("monitor", 4.0f);
    set ("lowMono", 1.0f);

    GestureLog log;
    processor->addListener (&log);
    // The synchronous notification runs the menu's handler before this call returns, so the
    // parameters can be read straight away.
    editor->presetMenu.setSelectedId (3, juce::sendNotificationSync);
    processor->removeListener (&log);

    EXPECT_FLOAT_EQ (get ("width"), 70.0f);
    EXPECT_FLOAT_EQ (get ("lowMono"), 0.0f);
    EXPECT_FLOAT_EQ (get ("monoBelow"), 120.0f);
    EXPECT_FLOAT_EQ (get ("balance"), 0.0f);
    EXPECT_FLOAT_EQ (get ("outputDb"), 0.0f);
    EXPECT_FLOAT_EQ (get ("monitor"), 0.0f);
    EXPECT_FLOAT_EQ (get ("bypass"), 1.0f);
    EXPECT_EQ (log.begun, (std::vector<int> { 0, 1, 2, 3, 4, 5 }));
    EXPECT_EQ (log.ended, log.begun);
    // An ID of 0 means that nothing is selected. A combo box reports changes of its selection, so
    // going back to 0 lets the same preset be chosen twice in a row.
    EXPECT_EQ (editor->presetMenu.getSelectedId(), 0);
    EXPECT_EQ (editor->presetMenu.getText(), "Presets");

    editor->presetMenu.setSelectedId (4, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (get ("width"), 125.0f);
    // Follows the preset with a width of 125, so the width of 100 checked below must have been
    // written and not merely left alone.
    editor->presetMenu.setSelectedId (2, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (get ("lowMono"), 1.0f);
    EXPECT_FLOAT_EQ (get ("width"), 100.0f);
}

TEST_F (StereoEditorTest, ArrowKeysStepTheLowMonoFrequencyByQuarterSemitones)
{
    auto editor = open();

    // A step is a quarter of a semitone, so 48 steps make 12 semitones, one octave: 120 Hz becomes
    // 240 Hz.
    for (int i = 0; i < 48; ++i)
        EXPECT_TRUE (editor->keyPressed (juce::KeyPress (juce::KeyPress::rightKey)));
    EXPECT_NEAR (get ("monoBelow"), 240.0f, 0.01f);

    // Half an octave down: 240 / sqrt(2) = 169.706 Hz.
    for (int i = 0; i < 24; ++i)
        editor->keyPressed (juce::KeyPress (juce::KeyPress::leftKey));
    EXPECT_NEAR (get ("monoBelow"), 169.706f, 0.01f);

    // At either end of the range a further step leaves the value where it is.
    set ("monoBelow", 30.0f);
    editor->keyPressed (juce::KeyPress (juce::KeyPress::leftKey));
    EXPECT_FLOAT_EQ (get ("monoBelow"), 30.0f);

    set ("monoBelow", 500.0f);
    editor->keyPressed (juce::KeyPress (juce::KeyPress::rightKey));
    EXPECT_FLOAT_EQ (get ("monoBelow"), 500.0f);

    // An unused key has to be reported as not handled, so that it can go on to other components.
    EXPECT_FALSE (editor->keyPressed (juce::KeyPress ('a')));
}

TEST_F (StereoEditorTest, DraggingOnTheSpectrumSetsTheLowMonoFrequencyInOneGesture)
{
    auto editor = open();
    editor->setSize (1000, 720);
    const auto s = editor->getSpectrumBounds();
    const auto index = Sidefield::monoBelowIndex;

    EXPECT_FLOAT_EQ (StereoEditor::monoBelowAt ((float) s.getX(), s), 30.0f);
    EXPECT_FLOAT_EQ (StereoEditor::monoBelowAt ((float) s.getRight(), s), 500.0f);
    // The spectrum's x axis is logarithmic from 30 Hz to 20 kHz, while the parameter ends at 500
    // Hz. With a width of 575 this limit lies 575 x 0.4327 = 248.8 pixels from the left edge, and
    // anything to the right of it gives 500.
    const auto x500 = (float) s.getX() + (float) s.getWidth() * (float) (std::log (500.0 / 30.0) / std::log (20000.0 / 30.0));
    EXPECT_FLOAT_EQ (StereoEditor::monoBelowAt (x500 + 3.0f, s), 500.0f);
    // Moving left by 50 pixels divides the frequency by 666.67^(50 / 575), so 500 Hz becomes about
    // 284 Hz.
    EXPECT_NEAR (StereoEditor::monoBelowAt (x500 - 50.0f, s), 500.0f * std::pow (666.6667f, -50.0f / (float) s.getWidth()), 0.01f);
    // An empty rectangle has no width to divide by and has to give the minimum instead.
    EXPECT_FLOAT_EQ (StereoEditor::monoBelowAt (100.0f, {}), 30.0f);

    GestureLog log;
    processor->addListener (&log);

    // A press outside the spectrum does nothing; the right and bottom edges are outside.
    editor->mouseDown (mouseAt (*editor, { (float) s.getRight(), (float) s.getCentreY() }));
    editor->mouseDown (mouseAt (*editor, { (float) s.getCentreX(), (float) s.getBottom() }));
    EXPECT_FALSE (editor->isDragging());
    EXPECT_TRUE (log.begun.empty());

    editor->mouseDown (mouseAt (*editor, { (float) s.getX(), (float) s.getY() }));
    EXPECT_TRUE (editor->isDragging());
    EXPECT_NEAR (get ("monoBelow"), 30.0f, 1e-3f);

    // The pointer is 80 pixels above the spectrum. Once a drag has begun, only x counts and
    // leaving the area doesn't end it.
    editor->mouseDrag (mouseAt (*editor, { x500 - 50.0f, (float) s.getY() - 80.0f }));
    EXPECT_NEAR (get ("monoBelow"), 500.0f * std::pow (666.6667f, -50.0f / (float) s.getWidth()), 0.05f);

    editor->mouseDrag (mouseAt (*editor, { (float) s.getRight() + 200.0f, 0.0f }));
    EXPECT_NEAR (get ("monoBelow"), 500.0f, 1e-3f);

    editor->mouseUp (mouseAt (*editor, { 0.0f, 0.0f }));
    processor->removeListener (&log);
    EXPECT_FALSE (editor->isDragging());
    // One press and two moves changed the value three times, yet the host sees a single gesture,
    // which makes it one step to undo or automate.
    EXPECT_EQ (log.begun, (std::vector<int> { index }));
    EXPECT_EQ (log.ended, (std::vector<int> { index }));

    // Closing the editor in the middle of a drag still ends its gesture.
    GestureLog cut;
    // The press comes before the listener is added, so the log holds just the end of the gesture
    // that the editor's destruction has to send.
    editor->mouseDown (mouseAt (*editor, { (float) s.getCentreX(), (float) s.getCentreY() }));
    processor->addListener (&cut);
    editor.reset();
    processor->removeListener (&cut);
    EXPECT_EQ (cut.ended, (std::vector<int> { index }));
}

TEST_F (StereoEditorTest, CorrelationAndSpectraFollowTheOutput)
{
    auto editor = open();

    // Nothing yet: no signal and no dots.
    editor->timerCallback();
    EXPECT_EQ (editor->scope.getTexts()[1].text, "No signal");
    EXPECT_FALSE (editor->scope.dotsVisible());

    // Mono over the first 100 ms: correlation 1, dots shown, side at the floor.
    play (10, 1.0f);
    editor->timerCallback();
    EXPECT_TRUE (editor->getCorrelation().hasSignal);
    EXPECT_NEAR (editor->getCorrelation().value, 1.0f, 1e-4f);
    EXPECT_EQ (editor->scope.getTexts()[1].text, "Correlation 1.00");
    EXPECT_EQ (editor->scope.getTexts()[1].colour, UI::paletteText);
    EXPECT_TRUE (editor->scope.dotsVisible());
    // Trace 2 is the side: it is at the floor for mono and rises once the channels are in
    // anti-phase.
    EXPECT_LT (editor->spectrum.levelAt (2, 382.0), -100.0f);
    EXPECT_GT (editor->spectrum.levelAt (1, 382.0), -20.0f);
    EXPECT_GT (editor->spectrum.levelAt (0, 382.0), -20.0f);

    // Anti-phase over the third 100 ms: -1, in orange.
    play (20, -1.0f);
    editor->timerCallback();
    EXPECT_NEAR (editor->getCorrelation().value, -1.0f, 1e-4f);
    EXPECT_EQ (editor->scope.getTexts()[1].text, "Correlation -1.00  Anti-phase");
    EXPECT_EQ (editor->scope.getTexts()[1].colour, juce::Colour (0xffffa500));
    EXPECT_GT (editor->spectrum.levelAt (2, 382.0), -20.0f);

    // A tick without records keeps the reading: the host's next block may simply not be due yet.
    editor->timerCallback();
    EXPECT_TRUE (editor->getCorrelation().hasSignal);
    EXPECT_EQ (editor->scope.getTexts()[1].text, "Correlation -1.00  Anti-phase");

    // One side silent (balance fully right) is still a signal, with no phase relation: 0.
    set ("balance", 100.0f);
    // At 30720 samples the last complete span is 24000 to 28800, well clear of the ramp that the
    // new balance starts at 15360.
    play (30, 1.0f);
    editor->timerCallback();
    EXPECT_EQ (editor->scope.getTexts()[1].text, "Correlation 0.00");
    EXPECT_TRUE (editor->scope.dotsVisible());

    EXPECT_EQ (StereoEditor::correlationLine ({ true, -0.2f }).text, "Correlation -0.20");
    // Rounded to two decimals this would be -0.00, so the minus sign has to be dropped. The
    // negative zero below needs the same treatment.
    EXPECT_EQ (StereoEditor::correlationLine ({ true, -0.004f }).text, "Correlation 0.00");
    EXPECT_EQ (StereoEditor::correlationLine ({ true, -0.0f }).text, "Correlation 0.00");
    // The warning starts strictly below -0.2, so -0.2 itself is still shown without it.
    EXPECT_FALSE (StereoEditor::correlationLine ({ true, -0.2f }).warning);
    EXPECT_TRUE (StereoEditor::correlationLine ({ true, -0.21f }).warning);
}

TEST_F (StereoEditorTest, StatusLineNamesTheModeAndLevels)
{
    auto editor = open();
    EXPECT_EQ (editor->statusText(), "Stereo    In -inf / Out -inf dBFS");

    play (4, 1.0f, 0.5f);
    editor->timerCallback();
    // A sine with a peak of 0.5 is at 20 log10(0.5) = -6.02 dBFS, and the default settings leave
    // it unchanged.
    EXPECT_EQ (editor->statusText(), "Stereo    In -6.0 / Out -6.0 dBFS");

    set ("monitor", 3.0f);
    // No tick is needed here: the mode is read from the parameters when the text is made, while
    // the levels stay as the last tick left them.
    EXPECT_TRUE (editor->statusText().startsWith ("MONITOR: Side    In "));

    set ("bypass", 1.0f);
    // Monitor is still at Side, so this also shows that bypass takes precedence in the text.
    EXPECT_TRUE (editor->statusText().startsWith ("BYPASSED    In "));

    set ("bypass", 0.0f);
    set ("monitor", 0.0f);
    set ("outputDb", 6.0f);
    // Puts the engine at the new gain at once, so the blocks below aren't played through a ramp.
    processor->reset();
    // 6 dB is a factor of 1.995, so the peak of 0.9 leaves at about 1.8, above full scale.
    play (4, 1.0f, 0.9f);
    editor->timerCallback();
    EXPECT_TRUE (editor->statusText().endsWith (" dBFS  OVER")) << editor->statusText();
}

namespace
{
using SidefieldTest::Stereo;

/** What the editor shows under its vectorscope after one tick, and when. */
struct ShownReading
{
    // Time of the tick on the shared clock, counted from the first sample.
    double seconds = 0.0;
    int played = 0; // samples the host had processed by then
    bool signal = false, dots = false;
    float value = 0.0f;
    juce::String text, status;
};

/** Plays a stereo signal through a fresh Sidefield in host blocks while its editor ticks at
    30 Hz of the same time, as a host's audio and message threads interleave: the host asks for
    block k at k x blockSize samples, so before each tick every block asked for by then is
    processed. The ticks go on for tailSeconds after the material ends, with no more blocks. */
std::vector<ShownReading> playWithEditor (const Stereo& s, int blockSize, double rate, double tailSeconds = 0.0)
{
    TestSupport::EditorRig<Sidefield::Processor, StereoEditor> rig (false);
    rig.prepare (rate, blockSize);
    auto editor = rig.open();
    std::vector<ShownReading> shown;
    juce::AudioBuffer<float> buffer (2, blockSize);
    const auto total = (int) s.size();
    int played = 0;

    // The end is included, so a tick that falls exactly on the end of the material or its tail is
    // still recorded.
    for (int tick = 0; tick <= (int) ((total / rate + tailSeconds) * 30.0); ++tick)
    {
        // A block is due once the clock reaches its first sample. At 48 kHz a tick is 1600
        // samples: with blocks of 8192 the first is processed at tick 0 and the second not before
        // tick 6, at 9600, so the ticks between find no new records.
        while (played < total && played <= (int) std::floor (tick * rate / 30.0))
        {
            // The last block may be shorter, since the material need not be a multiple of the
            // block size.
            const auto n = std::min (blockSize, total - played);
            // The final true keeps the memory already allocated when the block gets shorter; the
            // old contents needn't be kept because both channels are overwritten.
            buffer.setSize (2, n, false, false, true);
            buffer.copyFrom (0, 0, s.left.data() + played, n);
            buffer.copyFrom (1, 0, s.right.data() + played, n);
            rig.processBlock (buffer);
            played += n;
        }

        editor->timerCallback();
        const auto c = editor->getCorrelation();
        shown.push_back ({ tick / 30.0, played, c.hasSignal, editor->scope.dotsVisible(), c.value, editor->scope.getTexts()[1].text,
                          editor->statusText() });
    }

    return shown;
}

/** The correlation of each whole 100 ms of a signal, non-finite samples read as 0. */
std::vector<float> correlationPerSpan (const Stereo& s, int span)
{
    std::vector<float> readings;

    // A span that isn't complete at the end of the signal gives no reading.
    for (size_t start = 0; start + (size_t) span <= s.size(); start += (size_t) span)
    {
        double ll = 0.0, rr = 0.0, lr = 0.0;

        for (size_t i = start; i < start + (size_t) span; ++i)
        {
            const auto l = (double) Frame::finiteOrZero (s.left[i]), r = (double) Frame::finiteOrZero (s.right[i]);
            ll += l * l;
            rr += r * r;
            lr += l * r;
        }

        // The limit keeps silence on either side from dividing by zero and gives 0 instead. The
        // sums are in double so that the reference is more exact than the 1e-6 it is compared
        // within.
        readings.push_back (ll * rr > 1.0e-20 ? (float) (lr / std::sqrt (ll * rr)) : 0.0f);
    }

    return readings;
}
}

TEST_F (StereoEditorTest, CorrelationKeepsItsReadingBetweenHostBlocksAtEveryBlockSize)
{
    // Half a second of digital silence, six seconds of uncorrelated noise at -20 dBFS on each
    // side (with a NaN and an infinity in it), then a second of silence again.
    constexpr double rate = 48000.0;
    constexpr int span = 4800;
    const auto at = [] (double seconds) { return (size_t) (seconds * rate); };
    // Uniform noise between -a and a has an RMS of a / sqrt(3), so this peak of 0.173 gives an RMS
    // of 0.1, which is -20 dBFS.
    const auto amplitude = 0.1f * std::sqrt (3.0f);
    Stereo s { std::vector<float> (at (7.5)), std::vector<float> (at (7.5)) };
    const auto left = TestSignals::uniformNoise (at (6.0), amplitude, 21), right = TestSignals::uniformNoise (at (6.0), amplitude, 22);
    // The noise starts at sample 24000, exactly five spans in, so no span mixes silence with the
    // beginning of the noise.
    std::copy (left.begin(), left.end(), s.left.begin() + (long) at (0.5));
    std::copy (right.begin(), right.end(), s.right.begin() + (long) at (0.5));
    // The two bad samples fall in different spans and on different sides. The readings there have
    // to match a reference that takes them as 0.
    s.left[at (3.0)] = std::numeric_limits<float>::quiet_NaN();
    s.right[at (3.5)] = std::numeric_limits<float>::infinity();
    const auto reference = correlationPerSpan (s, span);

    std::printf ("[ figures  ] -20 dBFS uncorrelated noise from 0.5 s to 6.5 s, 30 Hz redraws from 1.0 s to 6.5 s\n");
    std::printf ("[ figures  ] %6s %10s %11s %9s %9s %10s %10s %11s\n", "block", "No signal", "dots gone", "lowest", "highest",
                 "off span", "shown at", "silent at");

    for (int blockSize = 32; blockSize <= 8192; blockSize *= 2)
    {
        SCOPED_TRACE ("blocks of " + std::to_string (blockSize));
        const auto shown = playWithEditor (s, blockSize, rate);
        int redraws = 0, noSignal = 0, dotsGone = 0, offSpan = 0, readingsInSilence = 0;
        // Starting from the infinities lets the first reading set both limits. The second
        // initialiser uses the first variable, so their order matters.
        auto lowest = std::numeric_limits<float>::infinity(), highest = -lowest;
        // -1 stands for not seen yet, and it fails the checks for at least 0 if the event never
        // happens.
        double firstShown = -1.0, firstSilent = -1.0;

        for (const auto& r : shown)
        {
            // Counts readings that shouldn't exist: before the noise begins, or coming back after
            // the display has already gone silent.
            if (r.signal && (r.seconds < 0.5 || firstSilent >= 0.0))
                ++readingsInSilence;

            if (r.seconds >= 0.5 && r.signal && firstShown < 0.0)
                firstShown = r.seconds - 0.5;

            if (r.seconds >= 6.5 && ! r.signal && firstSilent < 0.0)
                firstSilent = r.seconds - 6.5;

            // Half a second after the onset even the largest block has delivered a complete span,
            // so from here to the end of the noise there should be a reading at every tick.
            if (r.seconds < 1.0 || r.seconds >= 6.5)
                continue;

            ++redraws;
            noSignal += r.text == "No signal" ? 1 : 0;
            dotsGone += r.dots ? 0 : 1;

            if (r.signal)
            {
                lowest = std::min (lowest, r.value);
                highest = std::max (highest, r.value);

                // The reading is that of the last whole 100 ms the host has processed.
                const auto& expected = reference[(size_t) (r.played / span - 1)];
                offSpan += std::abs (r.value - expected) <= 1.0e-6f && r.text == "Correlation " + Frame::numberText (expected, 2) ? 0 : 1;
            }
        }

        std::printf ("[ figures  ] %6d %6d/%3d %7d/%3d %9.3f %9.3f %10d %9.3fs %10.3fs\n", blockSize, noSignal, redraws, dotsGone,
                     redraws, lowest, highest, offSpan, firstShown, firstSilent);

        const auto blockSeconds = blockSize / rate;
        // 5.5 s at 30 ticks per second.
        EXPECT_EQ (redraws, 165);
        EXPECT_EQ (noSignal, 0);
        EXPECT_EQ (dotsGone, 0);
        EXPECT_EQ (offSpan, 0);
        // Over 4800 samples the correlation of independent noise scatters by about 1 / sqrt(4800)
        // = 0.014, so 0.06 is roughly four times that.
        EXPECT_GT (lowest, -0.06f);
        EXPECT_LT (highest, 0.06f);
        EXPECT_EQ (readingsInSilence, 0);
        EXPECT_GE (firstShown, 0.0);
        // The longest wait is one span to fill, one block until its end is processed and one
        // redraw until it shows: 0.1 + 0.171 + 0.033 s for blocks of 8192.
        EXPECT_LE (firstShown, 0.1 + blockSeconds + 1.0 / 30.0);
        EXPECT_GE (firstSilent, 0.0);
        // The noise ends on a span boundary, 312000 / 4800 = 65, so the first silent span is
        // complete 0.1 s later; the limit leaves room for one more span.
        EXPECT_LE (firstSilent, 0.2 + blockSeconds + 1.0 / 30.0);
    }
}

TEST_F (StereoEditorTest, AReadingOutlivesAHostThatStopsProcessingOnlyUntilTheLevelsFallToTheFloor)
{
    // Two seconds of -20 dBFS uncorrelated noise, after which the host sends no more blocks.
    constexpr double rate = 48000.0;
    const auto amplitude = 0.1f * std::sqrt (3.0f);
    const Stereo s { TestSignals::uniformNoise (96000, amplitude, 31), TestSignals::uniformNoise (96000, amplitude, 32) };

    // Just the two extremes: a host that stops after very small blocks, and one whose blocks are
    // longer than a span.
    for (const auto blockSize : { 32, 8192 })
    {
        SCOPED_TRACE ("blocks of " + std::to_string (blockSize));
        const auto shown = playWithEditor (s, blockSize, rate, 6.0);
        double lastBlock = 0.0, silentAfter = -1.0;
        juce::String statusThen;

        for (const auto& r : shown)
        {
            // Ends up as the last tick with material still left, so the time is counted from up to
            // one redraw before the final block.
            if (r.played < (int) s.size())
                lastBlock = r.seconds;
            else if (! r.signal && silentAfter < 0.0)
            {
                // Taken at the first tick without a reading, together with the status line of that
                // same tick, to show that the reading goes when the output level reaches -inf.
                silentAfter = r.seconds - lastBlock;
                statusThen = r.status;
            }
            else if (silentAfter >= 0.0)
                EXPECT_FALSE (r.signal) << r.seconds;
        }

        std::printf ("[ figures  ] blocks of %d: the host stops; \"No signal\" %.2f s after the last block, status \"%s\"\n",
                     blockSize, silentAfter, statusThen.toRawUTF8());
        // Too early would make the display flicker for a host that merely pauses, too late would
        // leave an old reading standing. The initial -1 fails here if the reading never went away.
        EXPECT_GE (silentAfter, 1.0);
        EXPECT_LE (silentAfter, 5.0);
        EXPECT_TRUE (statusThen.endsWith ("Out -inf dBFS")) << statusThen;
    }
}
