/*
 * Builds and lays out the equaliser's window, then follows the processor by polling it rather than
 * by callbacks. User actions go straight to the processor, and the next timer tick reads the
 * result back. Each tick compares the set of existing slots with the one it last saw, lays the
 * cards out again only when that set changed, and then refreshes what is visible. Resizing runs
 * the same card layout, so both paths rely on a card object being there for every slot.
 */
#include "BandwrightEditor.h"
#include "Processor.h"

#include "frame/ui/Editor.h"
#include "frame/ui/EqualiserGraph.h"

#include <algorithm>

namespace Bandwright
{

BandwrightEditor::BandwrightEditor (BandwrightProcessor& processorToUse)
    : juce::AudioProcessorEditor (processorToUse),
      documentationButton (*this, "Velmora Bandwright"),
      processor (processorToUse),
      graph (processorToUse)
{
    lookAndFeel.setColour (juce::ResizableWindow::backgroundColourId, juce::Colour (0xff20242a));
    lookAndFeel.setColour (juce::Slider::textBoxTextColourId, juce::Colours::white);
    lookAndFeel.setColour (juce::Slider::textBoxBackgroundColourId, juce::Colour (0xff171b20));
    lookAndFeel.setColour (juce::ComboBox::backgroundColourId, juce::Colour (0xff1c2228));
    lookAndFeel.setColour (juce::TextButton::buttonColourId, juce::Colour (0xff303840));
    lookAndFeel.setColour (juce::ToggleButton::tickColourId, juce::Colour (0xff53d6a1));
    setLookAndFeel (&lookAndFeel);

    titleLabel.setText ("VELMORA  |  BANDWRIGHT", juce::dontSendNotification);
    titleLabel.setFont (juce::Font (juce::FontOptions (20.0f)));
    statusLabel.setJustificationType (juce::Justification::centredRight);
    statusLabel.setText ("0 / 20", juce::dontSendNotification);
    zoomLabel.setText ("Gain zoom", juce::dontSendNotification);

    UI::EqGraph::addZoomChoices (zoomBox, zoomRanges);

    // The stored zoom is a zero-based index, while JUCE reserves item id 0 for "nothing selected",
    // hence the + 1: zoom 2 selects id 3.
    zoomBox.setSelectedId (std::clamp (processor.graphZoom().load(), 0, 4) + 1, juce::dontSendNotification);
    zoomBox.setTooltip ("Display range only. EQ gains and dBFS thresholds are unchanged.");
    zoomBox.onChange = [this] {
        // With nothing selected the index is -1, which is stored as 0.
        processor.graphZoom().store (std::max (zoomBox.getSelectedItemIndex(), 0));
        graph.repaint();
    };

    addButton.setTooltip ("Add a Bell at 1 kHz, 0 dB in the lowest vacant slot. Edit its frequency and gain numerically below.");
    addButton.onClick = [this] {
        if (processor.addBand (1000.0, 0.0) < 0)
            graph.armLimitNotice();

        // Runs a tick at once, so the new card need not wait for the timer.
        timerCallback();
    };

    bypassButton.setTooltip ("Global and host bypass share a smoothed dry transition. No added main-path delay.");
    bypassAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (processor.core.parameters, "globalBypass", bypassButton);

    UI::EqGraph::showCardStrip (viewport, cardStrip);

    for (int slot = 0; slot < numSlots; ++slot)
    {
        // Every slot gets its card here, hidden at first; later code only shows, hides and moves
        // cards.
        cards[(size_t) slot] = std::make_unique<BandCard> (processor, slot);
        cardStrip.addChildComponent (*cards[(size_t) slot]);
    }

    emptyLabel.setText (emptyText, juce::dontSendNotification);
    emptyLabel.setJustificationType (juce::Justification::centred);
    emptyLabel.setColour (juce::Label::textColourId, juce::Colour (0xff8f9ba9));

    for (auto* component : std::initializer_list<juce::Component*> { &titleLabel, &statusLabel, &zoomLabel, &zoomBox, &addButton,
                                                                      &bypassButton, &graph, &viewport, &emptyLabel })
        addAndMakeVisible (component);

    // Has to follow the card loop: a change of size makes JUCE call resized(), which goes on to
    // layoutCards(), and that dereferences every card pointer.
    UI::restoreStoredSize (*this, processor.core.editorWidth, processor.core.editorHeight, minWidth, minHeight, maxWidth, maxHeight);

    startTimerHz (timerHz);
    timerCallback();
}

BandwrightEditor::~BandwrightEditor()
{
    // No tick may reach the parts taken down below.
    stopTimer();
    // The strip is declared after the viewport and so destroyed before it; detach it first.
    viewport.setViewedComponent (nullptr, false);
    setLookAndFeel (nullptr);
    bypassAttachment.reset();
}

void BandwrightEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff20242a));
}

void BandwrightEditor::resized()
{
    const auto w = getWidth(), h = getHeight();
    processor.core.editorWidth.exchange (w);
    processor.core.editorHeight.exchange (h);

    const auto cw = std::max (w - 24, 0), ch = std::max (h - 24, 0);
    const auto hh = std::min (ch, 34);
    // Leaves the last 38 px of the header free. At the minimum width of 960, cw is 936 and hw 898;
    // the title takes 430 and the controls 345, so the status label gets 123.
    const auto hw = cw - std::min (cw, 38);

    const auto titleWidth = std::min (hw, 430);
    titleLabel.setBounds (12, 12, titleWidth, hh);

    // The rest of the header row, cut from its right end.
    juce::Rectangle<int> row (12 + titleWidth, 12, hw - titleWidth, hh);
    const auto cut = [&row] (int width) { return row.removeFromRight (std::min (row.getWidth(), width)); };
    bypassButton.setBounds (cut (86));
    zoomBox.setBounds (cut (103).reduced (2));
    zoomLabel.setBounds (cut (74));
    addButton.setBounds (cut (82).reduced (2));
    statusLabel.setBounds (row);

    const auto gap = std::min (ch - hh, 7);
    const auto top = 12 + hh + gap;
    const auto rh = ch - hh - gap;
    // A third of the height below the header, but at least 322 px while that much is left. At a
    // window height of 800, rh is 735 and a third only 245, so the cards get 322 and the graph
    // 405.
    const auto ca = std::min (rh, std::max (rh / 3, 322));
    const juce::Rectangle<int> cardArea (12, 12 + ch - ca, cw, ca);
    viewport.setBounds (cardArea);
    emptyLabel.setBounds (cardArea);

    const auto graphHeight = (rh - ca) - std::min (rh - ca, 8);
    graph.setBounds (12, top, cw, graphHeight);

    layoutCards();
}

void BandwrightEditor::layoutCards()
{
    const auto vh = viewport.getHeight(), vw = viewport.getWidth();
    const auto cardHeight = std::max (vh - 14, 0);
    int x = 0, count = 0;

    for (int slot = 0; slot < numSlots; ++slot)
    {
        auto& card = *cards[(size_t) slot];
        const auto exists = processor.bandValue (slot, BandRow::active) >= 0.5f;
        card.setVisible (exists);

        if (exists)
        {
            card.setBounds (x, 0, BandCard::width, cardHeight);
            x += BandCard::width;
            ++count;
        }
    }

    // Never narrower than the viewport; once the cards need more, the strip outgrows it and can
    // scroll.
    cardStrip.setSize (std::max (vw, count * BandCard::width), cardHeight);
    emptyLabel.setVisible (count == 0);
    viewport.setVisible (count > 0);
}

void BandwrightEditor::timerCallback()
{
    if (processor.isNonRealtime())
        return;

    // One bit per slot: slots 0 and 3 give 9. Unlike a count, the mask also changes when one band
    // goes and another comes between two ticks.
    int mask = 0;

    for (int slot = 0; slot < numSlots; ++slot)
        if (processor.bandValue (slot, BandRow::active) >= 0.5f)
            mask |= 1 << slot;

    if (mask != lastActiveMask)
    {
        lastActiveMask = mask;
        layoutCards();
    }

    statusLabel.setText (juce::String (processor.countActiveBands()) + " / 20", juce::dontSendNotification);
    graph.updateAnalyser();

    for (auto& card : cards)
        if (card->isVisible())
            card->refreshCard();

    const auto zoom = processor.graphZoom().load();

    // Follows a zoom changed elsewhere, without a notification that would store it again.
    if (zoom != zoomBox.getSelectedItemIndex())
        zoomBox.setSelectedItemIndex (std::clamp (zoom, 0, 4), juce::dontSendNotification);

    const auto selected = processor.selectedBand().load();

    if (selected == lastSelectedBand)
        return;

    // Noted before the checks below, so each change of selection scrolls at most once and the user
    // can then scroll away freely.
    lastSelectedBand = selected;

    if (selected < 0 || selected >= numSlots || ! cards[(size_t) selected]->isVisible())
        return;

    const auto bounds = cards[(size_t) selected]->getBounds();
    const auto visible = viewport.getViewArea();

    // Scrolls just far enough: a card spanning 900 to 1200 in a view of 0 to 936 moves the view to
    // 264.
    if (bounds.getX() < visible.getX())
        viewport.setViewPosition (bounds.getX(), 0);
    else if (bounds.getRight() > visible.getRight())
        viewport.setViewPosition (bounds.getRight() - visible.getWidth(), 0);
}

} // namespace Bandwright
