// The editor's setting cards on the region parameters and its whole-track overview.

#include "EditorRig.h"
#include "FakeHost.h"

#include "chronotone/editor/Cards.h"
#include "chronotone/editor/TrackOverview.h"

#include <gtest/gtest.h>

using namespace Chronotone;
using ChronotoneTest::FakeHost;

namespace
{
struct EditorPartsTest : ::testing::Test
{
    // Cards and overviews are JUCE components, so JUCE has to be up before a test builds one and
    // until the last is destroyed.
    juce::ScopedJuceInitialiser_GUI juce;
};

float plainValue (Processor& processor, const char* id) { return processor.parameters.getRawParameterValue (id)->load(); }

// setValueNotifyingHost wants the normalised 0 to 1 value, so the plain one is converted first;
// notifying lets attached sliders and combo boxes follow.
void setPlain (Processor& processor, const char* id, float value)
{
    auto* parameter = processor.parameters.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

/** A fake region identifier: the overview only compares them. */
const Prototype::PlaybackRegion* regionNumber (uintptr_t n) { return reinterpret_cast<const Prototype::PlaybackRegion*> (n * 16); }

// modificationDuration equals playbackDuration, so the item plays unstretched. The fields not set
// here keep their defaults.
TrackItemView itemView (uintptr_t region, double start, double duration, const char* name, int notes = 0, bool busy = false)
{
    TrackItemView entry;
    entry.item.region = regionNumber (region);
    entry.item.regionName = name;
    entry.item.playbackStart = start;
    entry.item.playbackDuration = duration;
    entry.item.modificationDuration = duration;
    entry.noteCount = notes;
    entry.busy = busy;
    return entry;
}

std::shared_ptr<const View> viewOf (std::vector<TrackItemView> items, uintptr_t selected)
{
    auto view = std::make_shared<View>();
    view->trackItems = std::move (items);

    // The View carries the items twice, with and without their note counts; filling both lists in
    // one order keeps their indices matched.
    for (const auto& entry : view->trackItems)
        view->items.push_back (entry.item);

    // Just the region pointer of the selected item is set, and nothing checks that the number
    // occurs among the items.
    view->selectedItem.region = regionNumber (selected);
    return view;
}
} // namespace

//==============================================================================
TEST_F (EditorPartsTest, CardsHoldOneControlPerRowWithTheRowsTextsAndDecimals)
{
    FakeHost host;
    auto& processor = host.addProcessor (0);
    auto correction = createCard (processor, "Correction", juce::Colour (0xff78dfc5), { RegionRow::pitchStrength, RegionRow::pitchTransition });
    auto scale = createCard (processor, "Target / Scale", juce::Colour (0xffedb45d),
                             { RegionRow::pitchMode, RegionRow::pitchRoot, RegionRow::pitchScale });
    ASSERT_EQ (correction->getNumControls(), 2);
    ASSERT_EQ (scale->getNumControls(), 3);

    // Controls follow the order of the rows given to createCard. A control owns both a slider and
    // a combo box and shows the one that suits its row.
    auto& strength = correction->getControl (0);
    auto& transition = correction->getControl (1);
    EXPECT_EQ (strength.label.getText(), "Correction Strength");
    EXPECT_TRUE (strength.slider.isVisible());
    EXPECT_FALSE (strength.comboBox.isVisible());

    // Whole-number rows round halves to even; the others show one decimal; both carry the unit.
    EXPECT_EQ (transition.slider.getTextFromValue (80.0), "80 ms");
    EXPECT_EQ (transition.slider.getTextFromValue (2.5), "2 ms");
    EXPECT_EQ (transition.slider.getTextFromValue (3.5), "4 ms");
    EXPECT_EQ (strength.slider.getTextFromValue (12.345), "12.3 %");

    // The attachment keeps slider and parameter in step, both ways; a text that is not a number reads 0.
    setPlain (processor, "pitch.strength", 40.0f);
    EXPECT_EQ (strength.slider.getValue(), 40.0);
    // 40 was set just before, so the 0 read from "abc %" is a real change that must reach the
    // parameter.
    strength.slider.setValue (strength.slider.getValueFromText ("abc %"), juce::sendNotificationSync);
    EXPECT_EQ (plainValue (processor, "pitch.strength"), 0.0f);
    transition.slider.setValue (transition.slider.getValueFromText ("120 ms"), juce::sendNotificationSync);
    EXPECT_EQ (plainValue (processor, "pitch.transition"), 120.0f);
    EXPECT_EQ (transition.slider.getTextBoxWidth(), 72);
    EXPECT_EQ (transition.slider.getTextBoxHeight(), 25);
    EXPECT_EQ (strength.slider.getTooltip(), "Correction Strength. Type a value or drag; This setting edits the selected region and prepares its audio.");

    auto& root = scale->getControl (1);
    EXPECT_TRUE (root.comboBox.isVisible());
    EXPECT_FALSE (root.slider.isVisible());
    EXPECT_EQ (root.comboBox.getNumItems(), 12);
    EXPECT_EQ (root.comboBox.getItemText (1), "C#");
    EXPECT_EQ (root.comboBox.getTooltip(), "Scale Root: C|C#|D|D#|E|F|F#|G|G#|A|A#|B");
    EXPECT_EQ (scale->getControl (0).comboBox.getTooltip(), "Pitch Target: Manual|Scale|MIDI");
    // Choice values count from 0 while combo IDs count from 1: value 9 is the tenth item, "A", and
    // ID 3 below gives value 2.
    setPlain (processor, "pitch.root", 9.0f);
    EXPECT_EQ (root.comboBox.getText(), "A");
    root.comboBox.setSelectedId (3, juce::sendNotificationSync);
    EXPECT_EQ (plainValue (processor, "pitch.root"), 2.0f);

    // Layout: 10 px inside the card, a 34 px title strip, then 33 px per control.
    for (const auto& [cardWidth, controlWidth, labelWidth] : { std::tuple { 340, 320, 130 }, std::tuple { 250, 230, 98 } })
    {
        scale->setBounds (0, 0, cardWidth, 218);
        // The second control starts at 10 + 34 + 33 = 77, and 10 px at either side leave 340 - 20
        // = 320 or 250 - 20 = 230 for its width.
        EXPECT_EQ (scale->getControl (1).getBounds(), juce::Rectangle<int> (10, 77, controlWidth, 33));
        EXPECT_EQ (root.label.getBounds(), juce::Rectangle<int> (0, 0, labelWidth, 33));
        // The box is inset by 2 px: at a width of 320 it is 320 - 130 - 4 = 186 wide and 33 - 4 =
        // 29 high.
        EXPECT_EQ (root.comboBox.getBounds(), juce::Rectangle<int> (labelWidth + 2, 2, controlWidth - labelWidth - 4, 29));
    }

    // A card too small for its controls squeezes them to nothing rather than below it.
    scale->setBounds (0, 0, 15, 44);
    // Of 15 px no width is left after two 10 px margins, so it stops at 0. Of 44 px the margins
    // leave 24, less than the 34 px title strip, which puts the control at 10 + 24 = 34 with no
    // height.
    EXPECT_EQ (scale->getControl (0).getBounds(), juce::Rectangle<int> (10, 34, 0, 0));
    EXPECT_EQ (scale->getControl (0).comboBox.getWidth(), 0);
}

TEST_F (EditorPartsTest, TimingSlidersExplainHowGridAndGuideMatchingUseThem)
{
    FakeHost host;
    auto& processor = host.addProcessor (0);
    auto card = createCard (processor, "Timing Strength", juce::Colour (0xff78dfc5),
                            { RegionRow::alignStrength, RegionRow::alignPrecision, RegionRow::alignMaxShift });

    EXPECT_TRUE (card->getControl (0).slider.getTooltip().startsWith ("Grid: automatically move each unlocked marker"));
    EXPECT_EQ (card->getControl (1).slider.getTooltip(), "Guide matching only. Grid follows Timing Strength directly, subject to safe marker spacing/stretch limits.");
    // Precision and maximum shift share one text, since both apply to guide matching alone.
    EXPECT_EQ (card->getControl (2).slider.getTooltip(), card->getControl (1).slider.getTooltip());
    EXPECT_EQ (card->getControl (1).slider.getTextFromValue (20.0), "20 ms");
    EXPECT_EQ (card->getControl (0).slider.getTextFromValue (87.5), "87.5 %");
}

//==============================================================================
TEST_F (EditorPartsTest, TheOverviewSpansEveryItemAndAtLeastATenthOfASecondFromTheFirst)
{
    TrackOverview overview;
    overview.setSize (416, 72);
    EXPECT_EQ (overview.getVisibleStart(), 0.0);
    EXPECT_EQ (overview.getVisibleEnd(), 1.0);

    // An item of 0.05 s is widened to the 0.1 s minimum, from 10.0 to 10.1.
    overview.setView (viewOf ({ itemView (1, 10.0, 0.05, "Short") }, 1));
    EXPECT_DOUBLE_EQ (overview.getVisibleStart(), 10.0);
    EXPECT_DOUBLE_EQ (overview.getVisibleEnd(), 10.1);

    // The list is not in time order: B sets the start at 1 s and C the end at 5 + 3 = 8 s, so the
    // range has to look at every item.
    overview.setView (viewOf ({ itemView (1, 4.0, 2.0, "A"), itemView (2, 1.0, 1.0, "B"), itemView (3, 5.0, 3.0, "C") }, 1));
    EXPECT_DOUBLE_EQ (overview.getVisibleStart(), 1.0);
    EXPECT_DOUBLE_EQ (overview.getVisibleEnd(), 8.0);

    overview.setView (nullptr);
    EXPECT_EQ (overview.getVisibleEnd(), 1.0);

    // Zero-length items and a tiny range still paint.
    overview.setView (viewOf ({ itemView (1, 2.0, 0.0, "Empty") }, 1));
    // The 0.1 s minimum keeps the time scale finite for an item of no length; the snapshot runs
    // the paint code on it.
    auto image = overview.createComponentSnapshot (overview.getLocalBounds());
    EXPECT_EQ (image.getWidth(), 416);
}

TEST_F (EditorPartsTest, AClickBelowTheTitleSelectsTheLatestItemUnderIt)
{
    TrackOverview overview;
    overview.setSize (416, 72);   // 400 px of plot: 40 px per second over 0..10 s
    overview.setView (viewOf ({ itemView (1, 0.0, 6.0, "First"), itemView (2, 4.0, 6.0, "Second") }, 1));

    std::vector<uint64_t> chosen;
    overview.onItemSelected = [&] (uint64_t region) { chosen.push_back (region); };

    const auto click = [&] (float x, float y)
    {
        // The press alone selects, so no release is sent.
        overview.mouseDown (TestSupport::mouseEvent (overview, { x, y }));
    };

    // x is the 8 px margin plus 40 px per second, so 5 s lies at 208.
    click (8.0f + 40.0f * 2.0f, 40.0f);    // 2 s: the first only
    click (8.0f + 40.0f * 5.0f, 40.0f);    // 5 s: both; the later in the list wins
    click (8.0f + 40.0f * 8.0f, 40.0f);    // 8 s: the second only
    click (8.0f + 40.0f * 2.0f, 20.0f);    // the title line
    click (8.0f + 40.0f * 11.0f, 40.0f);   // past every item

    const auto key = [] (uintptr_t n) { return (uint64_t) reinterpret_cast<uintptr_t> (regionNumber (n)); };
    // The clicks on the title line and past the last item add nothing, hence three entries for
    // five clicks.
    EXPECT_EQ (chosen, (std::vector<uint64_t> { key (1), key (2), key (2) }));
}

TEST_F (EditorPartsTest, AnItemIsLabelledWithItsNoteCountOrAsAnalysingWhileBusy)
{
    EXPECT_EQ (TrackOverview::itemLabel (itemView (1, 0.0, 1.0, "Verse", 12)), "Verse / 12 notes");
    // Busy wins over the count, although 12 notes are given here too.
    EXPECT_EQ (TrackOverview::itemLabel (itemView (1, 0.0, 1.0, "Verse", 12, true)), "Verse / Analyzing");
}
