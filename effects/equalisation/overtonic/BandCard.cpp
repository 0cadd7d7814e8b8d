/*
 * Connects the controls of one harmonic band to the parameter tree and shows what the engine
 * reports about it. Edits travel through the attachments to the parameters, while refresh() goes
 * the other way, reading the processor's display values and writing them into the labels. The
 * selected band is held by the processor and shared by whatever reads it there: a press stores
 * this card's index, and paint() compares against it. The constructor sets up the controls before
 * attaching them, and finishes with a first refresh().
 */
#include "BandCard.h"
#include "Processor.h"

#include "frame/NumberText.h"
#include "frame/ui/EqualiserGraph.h"

#include <algorithm>

namespace Overtonic
{

namespace
{
    using UI::EqGraph::font;

    // Built through CharPointer_UTF8 because juce::String expects plain ASCII from an ordinary
    // char pointer.
    const juce::String dash { juce::CharPointer_UTF8 ("\xe2\x80\x94") };
    const juce::String middleDot { juce::CharPointer_UTF8 ("\xc2\xb7") };
}

BandCard::BandCard (OvertonicProcessor& processorToUse, int bandToUse)
    : processor (processorToUse), bandIndex (bandToUse), colour (bandColour (bandToUse))
{
    auto& tree = processor.core.parameters;
    const auto name = bandName (bandIndex);
    const juce::String description (bandStyles[(size_t) bandIndex].description);

    nameLabel.setText (name, juce::dontSendNotification);
    nameLabel.setFont (font (19.0f, true));
    nameLabel.setColour (juce::Label::textColourId, colour);
    nameLabel.setTooltip (description);

    frequencyLabel.setFont (font (17.0f));
    frequencyLabel.setJustificationType (juce::Justification::centred);
    reductionLabel.setFont (font (11.0f));
    reductionLabel.setJustificationType (juce::Justification::centred);

    bypassButton.setTooltip ("Bypass this band. Bypass takes priority over solo.");
    soloButton.setTooltip ("Audition this band's region. Multiple solos are normalized together.");
    dynamicsButton.setTooltip ("Downward dynamic EQ, detected from the main input before EQ.");

    for (auto* button : { &bypassButton, &soloButton, &dynamicsButton })
        button->setColour (juce::ToggleButton::tickColourId, colour);

    // Creating an attachment also brings the button to the parameter's current state, so no
    // initial value is set by hand.
    bypassAttachment = std::make_unique<ButtonAttachment> (tree, bandParameterId (bandIndex, BandRow::bypass), bypassButton);
    soloAttachment = std::make_unique<ButtonAttachment> (tree, bandParameterId (bandIndex, BandRow::solo), soloButton);
    dynamicsAttachment = std::make_unique<ButtonAttachment> (tree, bandParameterId (bandIndex, BandRow::dynamics), dynamicsButton);

    for (size_t i = 0; i < valueRows.size(); ++i)
    {
        const auto& row = valueRows[i];
        auto& slider = valueSliders[i];
        auto& caption = valueCaptions[i];

        slider.setSliderStyle (juce::Slider::LinearBar);
        slider.setTextBoxStyle (juce::Slider::TextBoxRight, false, 77, 22);
        slider.setColour (juce::Slider::trackColourId, colour.withAlpha (0.25f));
        slider.setColour (juce::Slider::textBoxOutlineColourId, juce::Colour (0xff454b54));
        // With the wheel off, scrolling over the card leaves the values unchanged.
        slider.setScrollWheelEnabled (false);
        slider.setTooltip (description + juce::String (juce::CharPointer_UTF8 (" \xe2\x80\x94 ")) + row.longName + ". Type a value or drag.");
        slider.setName (name + " " + row.longName);
        slider.onDragStart = [this] { processor.selectedBand().store (bandIndex); repaint(); };

        caption.setText (row.caption, juce::dontSendNotification);
        caption.setFont (font (11.0f));

        addAndMakeVisible (slider);
        addAndMakeVisible (caption);

        sliderAttachments[i] = std::make_unique<SliderAttachment> (tree, bandParameterId (bandIndex, row.row), slider);

        // The card shows its own number of decimals rather than the parameter's text.
        const auto decimals = row.decimals;
        // Must follow the creation of the attachment, which installs its own text function on the
        // slider and would replace this one. The text already shown was made by that function,
        // hence the updateText() call after it.
        slider.textFromValueFunction = [decimals] (double value) { return Frame::numberText (value, decimals); };
        slider.updateText();
    }

    for (auto* component : std::initializer_list<juce::Component*> { &nameLabel, &frequencyLabel, &reductionLabel,
                                                                      &bypassButton, &soloButton, &dynamicsButton })
        addAndMakeVisible (component);

    // A press anywhere on the card, its labels and controls included, selects the band.
    addMouseListener (this, true);
    // Fills the labels and sets the dynamics rows at once, rather than leaving them blank until
    // the next refresh.
    refresh();
}

// The attachments refer to the sliders and buttons and unregister from them when destroyed, so
// they are released while those controls still exist.
BandCard::~BandCard()
{
    removeMouseListener (this);
    sliderAttachments = {};
    bypassAttachment.reset();
    soloAttachment.reset();
    dynamicsAttachment.reset();
}

void BandCard::mouseDown (const juce::MouseEvent&)
{
    // The card that loses the selection is not repainted here; it drops its strong outline when
    // its own refresh() repaints it.
    processor.selectedBand().store (bandIndex);
    repaint();
}

// Each value is loaded separately, so the texts may mix readings from slightly different moments.
void BandCard::refresh()
{
    const auto& display = processor.display();
    const auto& d = display.bands[(size_t) bandIndex];
    const auto t = (double) d.targetHz.load();
    const auto fs = (double) display.sampleRate.load();
    const auto status = display.trackingStatus.load();
    const auto engaged = d.engaged.load();
    // A frequency of 0 or less counts as absent, not as out of range. The upper limit follows the
    // sample rate: 19845 Hz at 44.1 kHz, but 20000 Hz at 48 kHz, where 0.45 * fs would be 21600.
    const auto outOfRange = t > 0.0 && (t < 20.0 || t > std::min (0.45 * fs, 20000.0));

    juce::String text;

    if (t <= 0.0)
        text = dash;
    else if (t < 1000.0)
        text = juce::String (juce::roundToInt (t)) + " Hz";
    else
        text = juce::String (juce::roundToInt (t / 1000.0)) + " kHz";

    if ((status == held || status == noSignal) && t > 0.0)
        text << " " << middleDot << " held";

    // The label is rounded to a whole number; the tooltip carries the frequency with two decimals
    // and the band's state, where out of range takes precedence over tracking.
    frequencyLabel.setText (text, juce::dontSendNotification);
    frequencyLabel.setTooltip (Frame::numberText (t, 2) + " Hz " + dash + " "
                               + (outOfRange ? "outside the processing range" : engaged ? "tracking" : "inactive, bypassed or held"));
    frequencyLabel.setColour (juce::Label::textColourId, engaged ? juce::Colours::white : inactiveText);

    // Taken from the parameter rather than the engine's display, so the rows follow the switch
    // even when no audio is running.
    const auto dynamicsOn = processor.bandValue (bandIndex, BandRow::dynamics) >= 0.5f;

    // Gain and Q, the first two rows, stay usable without dynamics; the threshold, ratio, attack
    // and release rows are disabled and dimmed.
    for (size_t i = firstDynamicsRow; i < valueRows.size(); ++i)
    {
        valueSliders[i].setEnabled (dynamicsOn);
        valueCaptions[i].setAlpha (dynamicsOn ? 1.0f : 0.4f);
    }

    juce::String reduction = dynamicsOn ? "Reduction  " + Frame::numberText (d.reductionDb.load(), 1) + " dB" : "Dynamics off";

    // Replaces either text above, whether the dynamics are on or off, but the label's colour still
    // follows the switch.
    if (outOfRange)
        reduction = "Out of range";

    reductionLabel.setText (reduction, juce::dontSendNotification);
    reductionLabel.setColour (juce::Label::textColourId, dynamicsOn ? colour : inactiveText);
    repaint();
}

void BandCard::paint (juce::Graphics& g)
{
    // The inset leaves room for the selected outline, which is 2 pixels thick and centred on the
    // edge of this rectangle.
    const auto r = getLocalBounds().toFloat().reduced (2.0f);
    g.setColour (juce::Colour (0xff22262c).interpolatedWith (colour, 0.07f));
    g.fillRoundedRectangle (r, 7.0f);

    const auto selected = processor.selectedBand().load() == bandIndex;
    const auto outline = colour.withAlpha (selected ? 1.0f : 0.45f);
    g.setColour (outline);
    g.drawRoundedRectangle (r, 7.0f, selected ? 2.0f : 1.0f);
    g.fillRoundedRectangle (r.withHeight (4.0f), 2.0f);
}

// Rows are cut from the top down, so their order here is their order on screen. With the margins
// they need a height of 275 pixels; on a shorter card the bottom rows run out of space first.
void BandCard::resized()
{
    auto area = getLocalBounds().reduced (9, 8);

    auto top = area.removeFromTop (29);
    nameLabel.setBounds (top.removeFromLeft (37));
    bypassButton.setBounds (top.removeFromLeft (46));
    soloButton.setBounds (top);

    frequencyLabel.setBounds (area.removeFromTop (29));

    // The inset applies above and below the slider: 27 with an inset of 2 and 25 with an inset of
    // 1 both leave 23 pixels, so the sliders match in height.
    const auto placeRow = [this, &area] (size_t i, int height, int inset) {
        auto row = area.removeFromTop (height);
        valueCaptions[i].setBounds (row.removeFromLeft (49));
        valueSliders[i].setBounds (row.withTrimmedTop (inset).withHeight (std::max (0, height - 2 * inset)));
    };

    placeRow (0, 27, 2);
    placeRow (1, 27, 2);
    dynamicsButton.setBounds (area.removeFromTop (25));

    for (size_t i = firstDynamicsRow; i < valueRows.size(); ++i)
        placeRow (i, 25, 1);

    reductionLabel.setBounds (area.removeFromTop (22));
}

} // namespace Overtonic
