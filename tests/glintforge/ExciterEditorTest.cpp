/*
 * Runs the editor against a real processor and checks what it shows: layout, texts, colours,
 * meters and queued frames. The tests open an editor, set parameters or write to the shared bus,
 * feed audio where a signal is needed, and then call the timer callback by hand, so a display
 * change takes a tick but no waiting. The bus carries peaks and frames from the audio side to the
 * editor, and its open flag decides whether frames are queued. Destroying the editor is what
 * closes it.
 */
#include "EditorSnapshot.h"
#include "effects/saturation/glintforge/ExciterEditor.h"
#include "effects/saturation/glintforge/Processor.h"
#include "EditorRig.h"
#include "NumberTexts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace Glintforge;

namespace
{
struct ExciterEditorFixture : ::testing::Test, TestSupport::EditorRig<ExciterProcessor, ExciterEditor, 512>
{
    /** A drum-like low tone with a bright burst on top, so both sections have material. */
    void play (float amplitude, int samples = 8192)
    {
        // Rounds up to a multiple of 512, the size the rig is given: 700 becomes (700 + 511) / 512
        // = 2 blocks, so 1024 samples, while 8192 stays as it is.
        samples = (samples + 511) / 512 * 512;
        // The seed is fixed and the time index starts at zero, so equal arguments generate the
        // same material on each call. The level test near full scale relies on this when it
        // measures first and sets the gain afterwards.
        juce::Random random (2);
        std::vector<double> low ((size_t) samples), bright ((size_t) samples);

        for (size_t i = 0; i < low.size(); ++i)
        {
            const auto t = (double) i;
            // The envelope restarts after 6000 samples, which is 125 ms at 48 kHz, and has fallen
            // to exp (-3), about 0.05, just before the next hit.
            const auto decay = std::exp (-std::fmod (t, 6000.0) / 2000.0);
            low[i] = decay * std::sin (juce::MathConstants<double>::twoPi * 70.0 * t / 48000.0);
            bright[i] = 0.3 * std::sin (juce::MathConstants<double>::twoPi * 5500.0 * t / 48000.0) + 0.05 * (random.nextFloat() - 0.5);
        }

        // The right channel gets the bright part at 0.8, so the two channels differ and a swap or
        // a mono sum could show up.
        feed (samples, [&] (int c, int n) { return amplitude * (float) (low[(size_t) n] + bright[(size_t) n] * (c == 0 ? 1.0 : 0.8)); });
    }
};
}

TEST_F (ExciterEditorFixture, LaysOutTheHeaderGraphCardsAndStripAtTheDefaultSize)
{
    auto editor = open();
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (editor->getBounds(), juce::Rectangle<int> (0, 0, 1600, 1000));
    // The engine queues frames only while this flag is set, so opening must raise it and the
    // destructor must clear it again, as the end of this test checks.
    EXPECT_TRUE (processor->bus().editorOpen.load());

    // From 1300 pixels up the title takes a third of the width: 1600 / 3 = 533 here, 1300 / 3 =
    // 433 in the next test.
    EXPECT_EQ (editor->header.getBounds(), juce::Rectangle<int> (18, 8, 533, 32));
    EXPECT_EQ (editor->header.getFont().getHeight(), 22.0f);
    EXPECT_EQ (editor->presetLabel.getBounds(), juce::Rectangle<int> (551, 12, 45, 30));
    EXPECT_EQ (editor->presetBox.getBounds(), juce::Rectangle<int> (598, 12, 200, 30));
    EXPECT_EQ (editor->mixLabel.getBounds(), juce::Rectangle<int> (811, 12, 35, 30));
    EXPECT_EQ (editor->mixSlider.getBounds(), juce::Rectangle<int> (845, 12, 210, 30));
    EXPECT_EQ (editor->outputLabel.getBounds(), juce::Rectangle<int> (1066, 12, 56, 30));
    EXPECT_EQ (editor->outputSlider.getBounds(), juce::Rectangle<int> (1121, 12, 210, 30));
    EXPECT_EQ (editor->bypassToggle.getBounds(), juce::Rectangle<int> (1452, 12, 100, 30));
    // The graph spans the width less 16 on both sides. The cards share that span with a gap of 14:
    // (1568 - 14) / 2 = 777, and the second starts at 16 + 777 + 14 = 807. Cards keep their height
    // of 268, so the graph absorbs changes in window height.
    EXPECT_EQ (editor->spectrumGraph().getBounds(), juce::Rectangle<int> (16, 66, 1568, 586));
    EXPECT_EQ (editor->card (bottom).getBounds(), juce::Rectangle<int> (16, 666, 777, 268));
    EXPECT_EQ (editor->card (air).getBounds(), juce::Rectangle<int> (807, 666, 777, 268));
    EXPECT_EQ (editor->status.getBounds(), juce::Rectangle<int> (20, 942, 780, 28));

    // A card 777 wide: L = 295.
    auto& card = editor->card (air);
    // Bounds inside a card are relative to the card, not to the editor. Right margins differ by
    // control: the toggle ends at 767, 10 short of the edge, and the tone slider at 761, 16 short.
    EXPECT_EQ (card.auditionToggle.getBounds(), juce::Rectangle<int> (592, 16, 175, 28));
    EXPECT_EQ (card.sliders[SectionCard::sourceHigh].getBounds(), juce::Rectangle<int> (101, 140, 191, 30));
    EXPECT_EQ (card.labels[SectionCard::toneControl].getBounds(), juce::Rectangle<int> (313, 182, 65, 30));
    EXPECT_EQ (card.sliders[SectionCard::toneControl].getBounds(), juce::Rectangle<int> (373, 182, 388, 30));
    EXPECT_EQ (card.status.getBounds(), juce::Rectangle<int> (18, 224, 741, 34));

    // The preset comes first because it would overwrite the values set below. The tick after
    // playing brings the signal into the display before the picture is taken.
    processor->applyPreset (1);
    set ("bottom.amount", 70.0f);
    set ("air.amount", 80.0f);
    set ("air.drive", 18.0f);
    play (0.7f, 16384);
    editor->timerCallback();
    TestSupport::writeSnapshot (*editor, "Glintforge-1600x1000");

    editor.reset();
    EXPECT_FALSE (processor->bus().editorOpen.load());
}

TEST_F (ExciterEditorFixture, ShrinksToTheMinimumWithTheCompactHeaderBelow1300)
{
    auto editor = open();
    // setSize lays out synchronously, so the stored size and the new bounds can be read on the
    // next lines.
    editor->setSize (1000, 760);
    EXPECT_EQ (processor->core.editorWidth.load(), 1000);
    EXPECT_EQ (processor->core.editorHeight.load(), 760);

    EXPECT_EQ (editor->header.getBounds(), juce::Rectangle<int> (18, 8, 410, 32));
    EXPECT_EQ (editor->presetBox.getBounds(), juce::Rectangle<int> (65, 43, 210, 30));
    EXPECT_EQ (editor->mixSlider.getBounds(), juce::Rectangle<int> (327, 43, 195, 30));
    EXPECT_EQ (editor->outputSlider.getBounds(), juce::Rectangle<int> (587, 43, 190, 30));
    EXPECT_EQ (editor->bypassToggle.getBounds(), juce::Rectangle<int> (852, 9, 100, 30));
    // The same sums at the minimum size: the graph is 1000 - 32 = 968 wide and the cards (968 -
    // 14) / 2 = 477. Vertically 91 + 321 + 14 + 268 = 694 leaves the same 66 pixels at the foot as
    // the default size.
    EXPECT_EQ (editor->spectrumGraph().getBounds(), juce::Rectangle<int> (16, 91, 968, 321));
    EXPECT_EQ (editor->card (bottom).getBounds(), juce::Rectangle<int> (16, 426, 477, 268));
    EXPECT_EQ (editor->card (air).getBounds(), juce::Rectangle<int> (507, 426, 477, 268));

    // The header switches between 1299 and 1300.
    editor->setSize (1299, 800);
    // The compact header has a fixed title width of 410 and moves preset, mix and output to a
    // second row at y 43, while bypass stays beside the title. The extra row pushes the graph from
    // 66 down to 91.
    EXPECT_EQ (editor->header.getFont().getHeight(), 18.0f);
    EXPECT_EQ (editor->header.getWidth(), 410);
    EXPECT_EQ (editor->mixSlider.getY(), 43);
    EXPECT_EQ (editor->spectrumGraph().getY(), 91);
    editor->setSize (1300, 800);
    EXPECT_EQ (editor->header.getFont().getHeight(), 22.0f);
    EXPECT_EQ (editor->header.getWidth(), 433);
    EXPECT_EQ (editor->mixSlider.getY(), 12);
    EXPECT_EQ (editor->spectrumGraph().getY(), 66);

    editor->setSize (1000, 760);
    set ("bottom.amount", 60.0f);
    set ("air.amount", 60.0f);
    set ("air.style", 1.0f);
    play (0.6f, 16384);
    editor->timerCallback();
    TestSupport::writeSnapshot (*editor, "Glintforge-1000x760");

    // An assertion, not an expectation, because the lines below dereference the pointer.
    ASSERT_NE (editor->getConstrainer(), nullptr);
    EXPECT_EQ (editor->getConstrainer()->getMinimumWidth(), 1000);
    EXPECT_EQ (editor->getConstrainer()->getMinimumHeight(), 760);
    EXPECT_EQ (editor->getConstrainer()->getMaximumWidth(), 2400);
    EXPECT_EQ (editor->getConstrainer()->getMaximumHeight(), 1500);
}

TEST_F (ExciterEditorFixture, ControlsCarryTheirTextsAndTooltips)
{
    auto editor = open();
    EXPECT_EQ (editor->header.getText(), "VELMORA | GLINTFORGE");
    EXPECT_EQ (editor->mixSlider.getTextValueSuffix(), " %");
    EXPECT_EQ (editor->outputSlider.getTextValueSuffix(), " dB");
    EXPECT_EQ (editor->mixSlider.getTooltip(), "Scales the two additions; 0% retains aligned dry. Ignored during Audition Added.");
    EXPECT_EQ (editor->bypassToggle.getTooltip(), "Aligned original input. Overrides Output and Audition Added.");
    EXPECT_EQ (editor->presetBox.getNumItems(), 5);
    // Item positions count from 0 like the preset numbers, while the box's ids count from 1.
    // Position 3 is therefore preset 3 with id 4.
    EXPECT_EQ (editor->presetBox.getItemText (3), "Small Speaker Bass");

    auto& bottomCard = editor->card (bottom);
    EXPECT_EQ (bottomCard.title.getText(), "BOTTOM");
    EXPECT_EQ (bottomCard.styleBox.getItemText (0), "Warm");
    EXPECT_EQ (bottomCard.styleBox.getItemText (1), "Punch");
    EXPECT_EQ (editor->card (air).styleBox.getItemText (1), "Edge");
    EXPECT_EQ (bottomCard.sliders[SectionCard::sourceLow].getSliderStyle(), juce::Slider::IncDecButtons);
    EXPECT_EQ (bottomCard.sliders[SectionCard::sourceLow].getTextValueSuffix(), " Hz");
    EXPECT_EQ (bottomCard.sliders[SectionCard::driveControl].getTextValueSuffix(), " dB");
    EXPECT_EQ (bottomCard.sliders[SectionCard::amountControl].getTitle(), "Amount");
    EXPECT_EQ (bottomCard.auditionToggle.getTooltip(),
               "Hear this actual post-Amount residual only. Ignores Mix; Output applies. Global Bypass takes priority.");
    EXPECT_EQ (bottomCard.range.getText(), "Source: 40.0 Hz - 180.0 Hz");
    EXPECT_EQ (editor->card (air).range.getText(), "Source: 4.00 kHz - 12.00 kHz");
    EXPECT_EQ (editor->status.getText(), "Added levels before Mix / Output");
}

TEST_F (ExciterEditorFixture, ThePresetBoxShowsTheLoadedPresetAndMarksItOnceEdited)
{
    auto editor = open();
    EXPECT_EQ (editor->presetBox.getText(), "Neutral");

    // The synchronous notification runs the change handler before this call returns, so the preset
    // number can be read at once. Id 3 stands for preset 2; the box's text is checked after a
    // tick.
    editor->presetBox.setSelectedId (3, juce::sendNotificationSync);
    EXPECT_EQ (processor->preset().load(), 2);
    editor->timerCallback();
    EXPECT_EQ (editor->presetBox.getText(), "Soft Air");

    set ("air.tone", 70.0f);
    editor->timerCallback();
    EXPECT_EQ (editor->presetBox.getText(), "Soft Air *");

    // A value this close counts as the preset's own, so the star goes away again. The mark follows
    // the present values and does not remember that an edit took place.
    set ("air.tone", 55.005f);
    editor->timerCallback();
    EXPECT_EQ (editor->presetBox.getText(), "Soft Air");

    // A loaded state selects its preset on the next tick.
    processor->preset() = 4;
    // Only the number changes here, and the parameters still hold Soft Air's values. The box
    // therefore selects id 4 + 1 = 5 and shows the new name already marked as edited.
    editor->timerCallback();
    EXPECT_EQ (editor->presetBox.getSelectedId(), 5);
    EXPECT_EQ (editor->presetBox.getText(), "Presence *");
}

TEST_F (ExciterEditorFixture, StatusLinesFollowBypassAuditionAndEachSection)
{
    auto editor = open();
    // Auditioning a disabled section leaves nothing to hear, so the card has to explain the
    // silence, while the strip below still reports that the mix is ignored.
    set ("bottom.enable", 0.0f);
    set ("bottom.audition", 1.0f);
    editor->timerCallback();

    auto& bottomCard = editor->card (bottom);
    EXPECT_EQ (bottomCard.status.getText(), "AUDITION: silent - section disabled");
    EXPECT_EQ (bottomCard.status.findColour (juce::Label::textColourId), juce::Colour (0xffffa34f));
    EXPECT_EQ (editor->status.getText(), "AUDITION ADDED - Mix ignored");
    EXPECT_EQ (editor->status.findColour (juce::Label::textColourId), juce::Colour (0xff46dbe6));

    // The three audition rows differ in what silences the section: amount 0, drive 0, or nothing.
    // The last two rows turn audition off and leave enable to choose the text.
    const struct { float enable, amount, drive, audition; const char* text; } cases[] = {
        { 1, 0, 6, 1, "AUDITION: silent - Amount is 0%" },
        { 1, 20, 0, 1, "AUDITION: silent - Drive is 0 dB" },
        { 1, 20, 6, 1, "AUDITION: added signal only - no automatic boost" },
        { 0, 20, 6, 0, "DISABLED - settings retained" },
        { 1, 20, 6, 0, "Added signal only; source is not an output boundary" },
    };

    for (const auto& c : cases)
    {
        set ("air.enable", c.enable);
        set ("air.amount", c.amount);
        set ("air.drive", c.drive);
        set ("air.audition", c.audition);
        editor->timerCallback();
        EXPECT_EQ (editor->card (air).status.getText(), c.text);
        // For these rows the colour follows the audition switch alone, so a silent audition is
        // coloured like an audible one.
        EXPECT_EQ (editor->card (air).status.findColour (juce::Label::textColourId),
                   c.audition > 0.5f ? juce::Colour (0xff46dbe6) : juce::Colour (0xffaeb7c2));
    }

    // The bottom section's audition is still on from the start of the test, so this also shows
    // that bypass takes priority over audition in the strip.
    set ("bypass", 1.0f);
    editor->timerCallback();
    EXPECT_EQ (editor->status.getText(), "BYPASSED - original input");
    EXPECT_EQ (editor->status.findColour (juce::Label::textColourId), juce::Colour (0xffffb372));
}

TEST_F (ExciterEditorFixture, TheRangeLabelShowsTheEffectiveRangeWhenTheRequestConflicts)
{
    auto editor = open();
    play (0.1f, 512); // publishes the engine's rate
    // The low edge may reach at most 600 / sqrt (2) = 424.3 Hz, leaving half an octave below the
    // 600 Hz limit. The high edge is then raised from 180 to 424.3 * sqrt (2) = 600 Hz, and the
    // label adds its suffix because the result differs from the request.
    set ("bottom.low", 500.0f);
    set ("bottom.high", 180.0f);
    editor->timerCallback();
    EXPECT_EQ (editor->card (bottom).range.getText(), "Source: 424.3 Hz - 600.0 Hz  (effective)");
}

TEST_F (ExciterEditorFixture, AnOutputPeakAboveFullScaleLightsOverForTwoSecondsAndTheBarDecays)
{
    auto editor = open();
    // Writes the peak straight into the bus, so no audio has to clip.
    processor->bus().peaks[2] = 1.02f;
    editor->timerCallback();
    EXPECT_TRUE (editor->showsOver());
    EXPECT_FLOAT_EQ (editor->shownPeak (2), 1.02f);

    editor->timerCallback();
    // The second tick finds no new peak and shows 1.02 * 0.91 = 0.928. That is below full scale,
    // yet the over light stays on, so the light has to be held separately from the bar.
    EXPECT_FLOAT_EQ (editor->shownPeak (2), 1.02f * 0.91f);
    EXPECT_TRUE (editor->showsOver());

    EXPECT_EQ (ExciterEditor::decibels (0.0f), -100.0f);
    // 1.0e-7 would be -140 dB and is held at the floor of -100, the same reading as for zero,
    // whose logarithm is not finite.
    EXPECT_EQ (ExciterEditor::decibels (1.0e-7f), -100.0f);
    EXPECT_NEAR (ExciterEditor::decibels (0.5f), -6.02f, 0.01f);
}

TEST_F (ExciterEditorFixture, AReopenedEditorShowsNoFramesFromBeforeAndClosingStopsThem)
{
    {
        // The inner scope destroys this editor with frames still queued, since no tick ran to take
        // them out.
        auto editor = open();
        play (0.5f, 2048);
    }

    EXPECT_GT (processor->bus().frames.numReady(), 0);
    play (0.5f, 1024);
    EXPECT_EQ (processor->bus().frames.numReady(), 2048) << "nothing is pushed while no editor is open";

    auto editor = open();
    // Opening discards the 2048 leftover frames. Otherwise the new editor would begin by drawing
    // sound from before it was opened.
    EXPECT_EQ (processor->bus().frames.numReady(), 0);
    EXPECT_EQ (editor->spectrumGraph().spectrumDb (0, 20), SpectrumGraph::floorDb);
}

TEST_F (ExciterEditorFixture, TheOutputLevelsNeverReadASignedZeroJustBelowFullScale)
{
    // The material mastered to peak a fiftieth of a decibel under full scale, as a limited mix
    // does: the output strip then reads within a twentieth of a decibel below 0 dBFS, which raw
    // number text signs.
    auto editor = open();
    auto loudest = 0.0f;

    for (int tick = 0; tick < 30; ++tick)
    {
        // A first pass measures the loudest output peak; 1536 samples are 32 ms at 48 kHz.
        play (0.5f, 1536);
        editor->timerCallback();
        loudest = std::max ({ loudest, editor->shownPeak (2), editor->shownPeak (3) });
    }

    // With silence the level would read -100 dB and the next line would ask for nearly 100 dB of
    // gain.
    ASSERT_GT (loudest, 0.01f);
    // Moves the measured peak to -0.02 dB. A loudest peak of 0.5 reads -6.02 dB, for example, so
    // the output is set to about 6.00 dB.
    set ("output", -0.02f - ExciterEditor::decibels (loudest));
    int ticks = 0, rawSignedZero = 0, shownSignedZero = 0, nearFullScale = 0;

    for (int tick = 0; tick < 90; ++tick)
    {
        play (0.5f, 1536);
        editor->timerCallback();

        // Skips 30 ticks, about 0.96 s of audio, so that the new output level has taken hold. The
        // remaining 60 ticks give 120 readings over two channels.
        if (tick < 30)
            continue;

        ++ticks;

        for (const auto channel : { 2, 3 })
        {
            const auto level = editor->shownPeak (channel);
            // Formats the level directly with one decimal: -0.02 becomes "-0.0", the text the
            // editor's own formatting has to avoid.
            rawSignedZero += TestSupport::signsAZero (juce::String (ExciterEditor::decibels (level), 1)) ? 1 : 0;
            shownSignedZero += TestSupport::signedZeroCount (ExciterEditor::levelText (level));
            nearFullScale += ExciterEditor::levelText (level) == "0.0 dBFS" ? 1 : 0;
        }
    }

    std::printf ("[ figures  ] material peaking 0.02 dB under full scale: %d ticks, two channels; \"-0.0 dBFS\" %d times with the raw "
                 "number text, %d as shown; %d read \"0.0 dBFS\"\n", ticks, rawSignedZero, shownSignedZero, nearFullScale);
    // Guards against an empty pass: unless the raw text shows signed zeros, their absence from the
    // shown text proves nothing. Each of those readings must then appear as "0.0 dBFS", so the
    // last count cannot be the smaller one.
    EXPECT_GT (rawSignedZero, 10);
    EXPECT_EQ (shownSignedZero, 0);
    EXPECT_GE (nearFullScale, rawSignedZero);
}
