/*
 * Opens the Levelpath editor on a real processor and checks its layout, its gain control and its
 * meters. Peaks are put into the analysis bus by hand and the timer callback is called directly,
 * so a tick happens exactly when a test asks for it and no message loop has to run. Snapshots of
 * the editor are written along the way for viewing.
 */
#include "EditorSnapshot.h"
#include "effects/metering/levelpath/GainEditor.h"
#include "effects/metering/levelpath/Processor.h"

#include <gtest/gtest.h>

namespace
{
// Members are built in order and destroyed in reverse, so JUCE's GUI is up before the processor
// exists and stays up until after it is gone.
struct LevelpathEditor : ::testing::Test
{
    juce::ScopedJuceInitialiser_GUI juce;
    std::unique_ptr<Levelpath::Processor> processor = std::make_unique<Levelpath::Processor>();

    // The caller owns the editor and must drop it before the fixture's processor dies, which a
    // local variable in the test body does. The result is null if the processor made an editor of
    // another type.
    std::unique_ptr<Levelpath::GainEditor> open()
    {
        return std::unique_ptr<Levelpath::GainEditor> (dynamic_cast<Levelpath::GainEditor*> (processor->createEditor()));
    }
};

}

TEST_F (LevelpathEditor, LaysOutAtTheDefaultAndMinimumSizes)
{
    auto editor = open();
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (editor->getBounds(), juce::Rectangle<int> (0, 0, 900, 500));
    EXPECT_EQ (processor->core.analysisBus.editorOpen.load(), 1);

    // 900 x 500: a = 852, b = 452, t = 50
    EXPECT_EQ (editor->gain.getBounds(), juce::Rectangle<int> (398, 84, 104, 382));
    // The margin is 24 on each side and the panels start t below it, at 74, with height b - t =
    // 402. Their width is a / 3 - 12 = 272. The argument picks the side: false is left, true is
    // right.
    EXPECT_EQ (editor->meterPanelArea (false), juce::Rectangle<int> (24, 74, 272, 402));
    EXPECT_EQ (editor->meterPanelArea (true), juce::Rectangle<int> (604, 74, 272, 402));
    TestSupport::writeSnapshot (*editor, "Levelpath-900x500");

    // The same rules at the smaller size: a = 612 gives panels 612 / 3 - 12 = 192 wide and 312 -
    // 50 = 262 high. The gain control keeps its width of 104 and stays 20 shorter than the panels.
    editor->setSize (660, 360);
    EXPECT_EQ (editor->gain.getWidth(), 104);
    EXPECT_EQ (editor->gain.getHeight(), 242);
    EXPECT_EQ (editor->meterPanelArea (false).getWidth(), 192);
    EXPECT_EQ (editor->meterPanelArea (false).getHeight(), 262);
    // Resizing writes the size back to the core, where a saved state and the next editor find it.
    EXPECT_EQ (processor->core.editorWidth.load(), 660);
    EXPECT_EQ (processor->core.editorHeight.load(), 360);
    TestSupport::writeSnapshot (*editor, "Levelpath-660x360");

    // Destroying the editor must clear the flag, or the processor would go on believing that
    // someone is watching.
    editor.reset();
    EXPECT_EQ (processor->core.analysisBus.editorOpen.load(), 0);
}

TEST_F (LevelpathEditor, GainControlIsAVerticalSliderCaptionedGain)
{
    auto editor = open();
    EXPECT_EQ (editor->gain.slider.getSliderStyle(), juce::Slider::LinearVertical);
    EXPECT_EQ (editor->gain.slider.getTextBoxPosition(), juce::Slider::TextBoxBelow);
    EXPECT_EQ (editor->gain.label.getText(), "Gain");
    EXPECT_EQ (editor->gain.label.getJustificationType(), juce::Justification (juce::Justification::centred));
    EXPECT_EQ (editor->gain.slider.getTextValueSuffix(), " dB");
}

TEST_F (LevelpathEditor, MeterReadingsShowLevelOverAndSilence)
{
    using M = UI::PeakMeter;
    // Full scale itself is not an over; only a value above 1 is, and then OVER takes the place of
    // the channel's name. 1.01 is 0.086 dB, shown as 0.1. The name also depends on the channel
    // count: index 0 is L of two but Mono when alone.
    const struct { float v; int index, n; const char* text; const char* label; bool over; } cases[] = {
        { 1.0f, 0, 2, "0.0", "L", false },
        { 1.01f, 1, 2, "0.1", "OVER", true },
        { 0.0f, 1, 2, "-inf", "R", false },
        { 0.5f, 0, 1, "-6.0", "Mono", false },
    };

    for (const auto& c : cases)
    {
        const auto r = M::readingOf (c.v, c.index, c.n);
        EXPECT_EQ (r.valueText, c.text) << c.v;
        EXPECT_EQ (r.label, c.label) << c.v;
        EXPECT_EQ (r.over, c.over) << c.v; // an over is drawn in orange
    }

    // The bar is linear in decibels from -60 to 0: 0.0316 is -30 dB and lands halfway. Silence and
    // overs are held at the ends, 0 and 1.
    EXPECT_EQ (M::readingOf (0.0f, 0, 2).level, 0.0f);
    EXPECT_EQ (M::readingOf (2.0f, 0, 2).level, 1.0f);
    EXPECT_NEAR (M::readingOf (0.0316228f, 0, 2).level, 0.5f, 1e-4f);
}

TEST_F (LevelpathEditor, HeldPeaksDecayEachTickUntilALargerPeakArrives)
{
    auto editor = open();
    Frame::mergePeaks (processor->core.analysisBus, { 1.0f, 0.5f, 0.25f, 0.0f });

    editor->timerCallback();
    EXPECT_FLOAT_EQ (editor->shownPeaks[0], 1.0f);
    EXPECT_FLOAT_EQ (editor->shownPeaks[1], 0.5f);

    // Nothing new has arrived, so the shown peak falls by a factor of 0.89, about 1 dB a tick.
    // That it falls at all shows that the first tick took the peak out of the bus.
    editor->timerCallback();
    EXPECT_FLOAT_EQ (editor->shownPeaks[0], 0.89f);

    // Without this peak the next tick would show 0.89 * 0.89 = 0.79. The larger value wins and
    // restarts the decay from 0.95.
    Frame::mergePeak (processor->core.analysisBus.peaks[0], 0.95f);
    editor->timerCallback();
    EXPECT_FLOAT_EQ (editor->shownPeaks[0], 0.95f);

    // While the host renders offline, ticks leave the shown peaks alone.
    processor->setNonRealtime (true);
    editor->timerCallback();
    EXPECT_FLOAT_EQ (editor->shownPeaks[0], 0.95f);
    processor->setNonRealtime (false);

    // Prepares a telling picture: channel 0 gets less than its held peak, which therefore goes on
    // decaying, while channel 1 goes over full scale.
    Frame::mergePeaks (processor->core.analysisBus, { 0.5f, 1.2f, 0.25f, 0.9f });
    editor->timerCallback();
    TestSupport::writeSnapshot (*editor, "Levelpath-metering");
}
