/*
 * Builds the plug-in window, lays it out and keeps it in step with the processor by polling.
 * Global controls reach the parameters through attachments, while the graph range goes straight to
 * the processor's graphZoom value. A timer tick reads the published display state, rewrites the
 * status line and refreshes the graph and the cards. The constructor makes the cards before it
 * restores the size, since resized() uses each of them.
 */
#include "OvertonicEditor.h"
#include "Processor.h"

#include "frame/NumberText.h"
#include "frame/ui/Editor.h"
#include "frame/ui/EqualiserGraph.h"

#include <algorithm>

namespace Overtonic
{

namespace
{
    // The two escaped bytes are a middle dot in UTF-8; CharPointer_UTF8 makes JUCE decode them as
    // such instead of as two characters.
    const juce::String separator { juce::CharPointer_UTF8 ("  \xc2\xb7  ") };
}

OvertonicEditor::OvertonicEditor (OvertonicProcessor& processorToUse)
    : juce::AudioProcessorEditor (processorToUse),
      documentationButton (*this, "Velmora Overtonic"),
      processor (processorToUse),
      graph (processorToUse)
{
    lookAndFeel.setColour (juce::ResizableWindow::backgroundColourId, background);
    lookAndFeel.setColour (juce::Slider::thumbColourId, accent);
    lookAndFeel.setColour (juce::Slider::textBoxTextColourId, juce::Colours::white);
    lookAndFeel.setColour (juce::Slider::textBoxBackgroundColourId, juce::Colour (0xff171b20));
    lookAndFeel.setColour (juce::ToggleButton::tickColourId, accent);
    setLookAndFeel (&lookAndFeel);

    titleLabel.setText ("VELMORA  |  OVERTONIC", juce::dontSendNotification);
    titleLabel.setFont (juce::Font (juce::FontOptions (21.0f)));
    statusLabel.setJustificationType (juce::Justification::centredRight);
    detectorLabel.setText ("Detector", juce::dontSendNotification);
    sensibilityLabel.setText ("Sensibility", juce::dontSendNotification);
    graphLabel.setText ("Graph", juce::dontSendNotification);

    // The items must exist before the attachment below is made, as it selects one of them from the
    // parameter's value at once.
    detectorBox.addItem ("Main", 1);
    detectorBox.addItem ("Sidechain", 2);
    detectorBox.setTooltip ("Choose the pitch reference. EQ and dynamics always process the main audio.");

    UI::EqGraph::addZoomChoices (zoomBox, zoomRanges);

    // Box ids are the stored range plus one, because a ComboBox uses id 0 for no selection: a
    // stored 2 selects id 3. The clamp covers stored values outside 0 to 3.
    zoomBox.setSelectedId (std::clamp (processor.graphZoom().load(), 0, 3) + 1, juce::dontSendNotification);
    zoomBox.setTooltip ("Graph display range only. Stored gains are unchanged.");
    zoomBox.onChange = [this] {
        // With nothing selected the id is 0, and std::max stores 0 rather than -1.
        processor.graphZoom().store (std::max (zoomBox.getSelectedId() - 1, 0));
        graph.repaint();
    };

    sensibilitySlider.setSliderStyle (juce::Slider::LinearHorizontal);
    sensibilitySlider.setTextBoxStyle (juce::Slider::TextBoxRight, false, 64, 25);
    sensibilitySlider.setTextValueSuffix (" %");
    sensibilitySlider.setTooltip ("Higher values accept quieter or lower-confidence pitches.");

    bypassButton.setTooltip ("Pass dry main audio through a short crossfade. Overrides solos.");

    auto& tree = processor.core.parameters;
    detectorAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ComboBoxAttachment> (tree, "detectorSource", detectorBox);
    sensibilityAttachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (tree, "sensibility", sensibilitySlider);
    bypassButtonAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (tree, "globalBypass", bypassButton);

    for (auto* component : std::initializer_list<juce::Component*> { &titleLabel, &statusLabel, &detectorLabel, &sensibilityLabel, &graphLabel,
                                                                      &detectorBox, &zoomBox, &sensibilitySlider, &bypassButton, &graph, &cardViewport })
        addAndMakeVisible (component);

    UI::EqGraph::showCardStrip (cardViewport, cardStrip);

    for (int band = 0; band < numBands; ++band)
    {
        cards[(size_t) band] = std::make_unique<BandCard> (processor, band);
        cardStrip.addAndMakeVisible (*cards[(size_t) band]);
    }

    // A change of size runs resized(), which dereferences every card and writes the stored width
    // and height, so this waits until the cards exist.
    UI::restoreStoredSize (*this, processor.core.editorWidth, processor.core.editorHeight, minWidth, minHeight, maxWidth, maxHeight);

    startTimerHz (timerHz);
    // Runs one tick by hand, so the status line has its text before the first timer interval is
    // over.
    timerCallback();
}

// The timer stops first so that no tick meets half-dismantled parts. The viewport lets go of
// cardStrip without deleting it, as it is a member. The look-and-feel is a member too and is gone
// before the base class, which must not keep a pointer to it. The attachments end while their
// controls still exist.
OvertonicEditor::~OvertonicEditor()
{
    stopTimer();
    cardViewport.setViewedComponent (nullptr, false);
    setLookAndFeel (nullptr);
    detectorAttachment.reset();
    sensibilityAttachment.reset();
    bypassButtonAttachment.reset();
}

void OvertonicEditor::paint (juce::Graphics& g)
{
    g.fillAll (background);
}

void OvertonicEditor::resized()
{
    processor.core.editorWidth.store (getWidth());
    processor.core.editorHeight.store (getHeight());

    auto area = getLocalBounds().reduced (12);

    auto header = area.removeFromTop (32);
    header.removeFromRight (38);  // the documentation button
    titleLabel.setBounds (header.removeFromLeft (420));
    statusLabel.setBounds (header);

    auto controls = area.removeFromTop (36);
    detectorLabel.setBounds (controls.removeFromLeft (72));
    detectorBox.setBounds (controls.removeFromLeft (118).reduced (2));
    sensibilityLabel.setBounds (controls.removeFromLeft (86));
    sensibilitySlider.setBounds (controls.removeFromLeft (230).reduced (2));
    bypassButton.setBounds (controls.removeFromRight (96));
    zoomBox.setBounds (controls.removeFromRight (110).reduced (2));
    graphLabel.setBounds (controls.removeFromRight (57));

    area.removeFromTop (8);
    const auto r = area.getHeight();
    // The cards get a third of the remaining height but at least minCardAreaHeight. In a window of
    // 900 x 800, 700 pixels remain, a third is 233, and so the cards take 300 and the graph gets
    // 392 after the gap.
    const auto cardAreaHeight = std::max (minCardAreaHeight, r / 3);
    cardViewport.setBounds (area.removeFromBottom (std::min (cardAreaHeight, r)));
    graph.setBounds (area.withTrimmedBottom (std::min (8, area.getHeight())));

    // Cards share the width evenly until that would make them narrower than minCardWidth; then the
    // strip outgrows the viewport and scrolls. At 900 pixels the viewport is 876 wide and the ten
    // cards need 1540, so 14 pixels of height are left for the scroll bar.
    const auto cardWidth = std::max (minCardWidth, cardViewport.getWidth() / numBands);
    const auto scrolls = cardViewport.getWidth() < numBands * cardWidth;
    const auto stripHeight = std::max (0, cardAreaHeight - (scrolls ? 14 : 0));
    cardStrip.setSize (numBands * cardWidth, stripHeight);

    for (int band = 0; band < numBands; ++band)
        cards[(size_t) band]->setBounds (band * cardWidth, 0, cardWidth, stripHeight);
}

juce::String OvertonicEditor::statusText (int status, float fundamentalHz, bool soloInactive, bool bypassed)
{
    juce::String text;

    // The frequency is shown only for these two states. A status outside the known values falls
    // through to "Searching".
    if (status == tracking || status == held)
        text = "F0  " + Frame::numberText (fundamentalHz, 1) + " Hz" + separator + (status == tracking ? "Tracking" : "Held");
    else if (status == noSignal)
        text = "No signal";
    else
        text = "Searching";

    if (soloInactive)
        text << separator << "Solo inactive";

    if (bypassed)
        text << separator << "Bypassed";

    return text;
}

void OvertonicEditor::timerCallback()
{
    // Nothing is refreshed during an offline render, and that includes the direct call from the
    // constructor.
    if (processor.isNonRealtime())
        return;

    const auto& display = processor.display();
    // Read once, so the text and the colour below agree even if the engine publishes a new status
    // in between.
    const auto status = display.trackingStatus.load();
    const auto bypassed = processor.globalValue (globalBypassIndex) >= 0.5f;

    statusLabel.setText (statusText (status, display.fundamentalHz.load(), display.soloInactive.load(), bypassed), juce::dontSendNotification);
    statusLabel.setColour (juce::Label::textColourId, status == tracking ? accent : quietText);
    statusLabel.setTooltip ("Confidence " + juce::String (juce::roundToInt (display.confidence.load() * 100.0f))
                            + "%. Inactive solo means selected regions are bypassed, outside the processing range, or have no valid pitch.");

    graph.refresh();

    for (auto& card : cards)
        card->refresh();

    // Follows a range that was changed elsewhere than in this box. Without a notification onChange
    // stays quiet, so the value isn't stored back and the graph isn't repainted a second time.
    const auto zoomId = std::clamp (processor.graphZoom().load(), 0, 3) + 1;

    if (zoomBox.getSelectedId() != zoomId)
        zoomBox.setSelectedId (zoomId, juce::dontSendNotification);
}

} // namespace Overtonic
