/*
 * Shows and edits one equaliser slot. The constructor fills the sliders, boxes and switches and
 * binds them to the slot's parameters through JUCE attachments, so edits need no further code
 * here. In the other direction refreshCard reads the parameters and the processor's live display
 * values and derives the colour, the enabled controls and the status line. It runs once at
 * construction; the card has no timer, so its owner must call it again to follow changes. The
 * selected slot is held in the processor, not in the card.
 */
#include "BandCard.h"
#include "FrequencyGraph.h"
#include "Processor.h"

#include "frame/NumberText.h"
#include "frame/ui/EqualiserGraph.h"

#include <cmath>

namespace Bandwright
{

namespace
{
    // The item array has a fixed size of five, so shorter lists are padded with empty strings and
    // count says how many entries are real.
    struct Choice
    {
        BandRow row;
        const char* label;
        std::array<const char*, 5> items;
        int count;
    };

    // The order must match BandCard::ChoiceIndex, because the boxes built from this table are
    // later addressed by that enum. The items must follow the order of the parameter's values.
    constexpr std::array<Choice, 5> choices { {
        { BandRow::shape, "Shape", { "Low Cut", "Low Shelf", "Bell", "High Shelf", "High Cut" }, 5 },
        { BandRow::scope, "Scope", { "Global", "Mid", "Side", "Left", "Right" }, 5 },
        { BandRow::slope, "Slope", { "6 dB/oct", "12 dB/oct", "18 dB/oct", "24 dB/oct", "30 dB/oct" }, 5 },
        { BandRow::mode, "Mode", { "Compression", "Upward expansion", "", "", "" }, 2 },
        { BandRow::type, "Type", { "Tape", "Tube", "Transistor", "", "" }, 3 },
    } };

    using UI::EqGraph::font;
}

BandCard::BandCard (BandwrightProcessor& processorToUse, int slotToUse)
    : processor (processorToUse), slot (slotToUse)
{
    auto& tree = processor.core.parameters;
    // Slots count from 0 but are shown from 1, so slot 0 gets the prefix "Band 1 ".
    const auto prefix = "Band " + juce::String (slot + 1) + " ";

    titleLabel.setFont (font (16.0f, true));
    statusLabel.setFont (font (11.0f));
    statusLabel.setTooltip (statusTooltip);

    removeButton.setTooltip ("Remove this slot. Surviving bands keep their numbers and automation addresses.");
    removeButton.onClick = [this] { processor.removeBand (slot); };
    bypassToggle.setTooltip ("Disable this entire band: EQ, dynamics and saturation. Stored settings are retained.");
    dynamicToggle.setTooltip ("Detect pre-EQ main input. Cuts: compression blends dry to the cut; expansion adds its complementary removed region. Blended cuts do not keep the endpoint slope.");
    saturationToggle.setTooltip ("Add nonlinear residual from this band's output region, in its selected scope. Drive 0 is neutral. Harmonics may extend beyond the region.");

    for (auto* component : std::initializer_list<juce::Component*> { &titleLabel, &statusLabel, &removeButton, &bypassToggle, &dynamicToggle, &saturationToggle })
        addAndMakeVisible (component);

    for (size_t i = 0; i < fields.size(); ++i)
    {
        auto& slider = numberSliders[i];
        auto& label = numberLabels[i];
        const auto& field = fields[i];

        slider.setSliderStyle (juce::Slider::LinearBar);
        slider.setTextBoxStyle (juce::Slider::TextBoxRight, false, 83, 23);
        // With the wheel disabled, scrolling over a slider cannot change a parameter by accident;
        // JUCE hands the event to the parent instead.
        slider.setScrollWheelEnabled (false);
        slider.setName (prefix + field.label);
        slider.setTooltip (juce::String (field.label) + ": type a number or drag. Parameters remain stored while the module is disabled.");
        // A slider takes its own mouse events, so the card's mouseDown does not see them. Starting
        // a drag therefore selects the slot here.
        slider.onDragStart = [this] { processor.selectedBand().store (slot); repaint(); };
        label.setText (field.label, juce::dontSendNotification);
        label.setFont (font (11.0f));

        sliderAttachments[i] = std::make_unique<SliderAttachment> (tree, bandParameterId (slot, field.row), slider);

        const auto decimals = field.decimals;
        // This must follow the attachment, whose constructor installs the parameter's own text
        // function and would overwrite this one. The text already on show was made with that
        // function, hence the updateText call.
        slider.textFromValueFunction = [decimals] (double value) { return Frame::numberText (value, decimals); };
        slider.updateText();

        addAndMakeVisible (label);
        addAndMakeVisible (slider);
    }

    // These two replace the general tooltip given to every slider in the loop above, so they have
    // to come after it.
    numberSliders[frequencyField].setTooltip ("Requested frequency in Hz. Effective processing is limited to 0.45 x sample rate; the requested value is retained.");
    numberSliders[qField].setTooltip ("Bell/shelf Q controls bandwidth/resonance. Cut Q=1 gives Butterworth alignment; Q scales only the highest-resonance pole pair. 6 dB/oct has no independent Q.");

    for (size_t i = 0; i < choices.size(); ++i)
    {
        auto& box = choiceBoxes[i];
        auto& label = choiceLabels[i];
        const auto& choice = choices[i];

        // Item ids start at 1 because a JUCE ComboBox uses 0 for "nothing selected". The items
        // must be in place before the attachment is made, since it picks the initial entry from
        // the parameter value and the number of items.
        for (int item = 0; item < choice.count; ++item)
            box.addItem (choice.items[(size_t) item], item + 1);

        box.setName (prefix + choice.label);
        box.setTooltip (choice.label);
        label.setText (choice.label, juce::dontSendNotification);
        label.setFont (font (11.0f));

        choiceAttachments[i] = std::make_unique<ComboBoxAttachment> (tree, bandParameterId (slot, choice.row), box);

        addAndMakeVisible (label);
        addAndMakeVisible (box);
    }

    choiceBoxes[scopeChoice].setTooltip ("Fixed slot order. Global links stereo; Mid/Side use an orthonormal transform. In mono, Side is inactive; all other scopes use the mono signal.");

    buttonAttachments[0] = std::make_unique<ButtonAttachment> (tree, bandParameterId (slot, BandRow::bypass), bypassToggle);
    buttonAttachments[1] = std::make_unique<ButtonAttachment> (tree, bandParameterId (slot, BandRow::dynamics), dynamicToggle);
    buttonAttachments[2] = std::make_unique<ButtonAttachment> (tree, bandParameterId (slot, BandRow::saturation), saturationToggle);

    // Gives the card its colour, title and enabled state before the first paint; until then the
    // colour is fully transparent.
    refreshCard();
}

BandCard::~BandCard()
{
    // The attachments refer to the controls and listen to them, so they are released while the
    // controls still exist.
    sliderAttachments = {};
    choiceAttachments = {};
    buttonAttachments = {};
}

void BandCard::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth(), h = (float) getHeight();
    const juce::Rectangle<float> body (3.0f, 3.0f, w - 6.0f, h - 6.0f);

    g.setColour (juce::Colour (0xff242a31).interpolatedWith (colour, 0.035f));
    g.fillRoundedRectangle (body, 7.0f);
    // The selection is read at paint time: the selected slot gets a solid frame, the others one at
    // 40 % opacity.
    g.setColour (colour.withAlpha (processor.selectedBand().load() == slot ? 1.0f : 0.4f));
    g.drawRoundedRectangle (body, 7.0f, 1.0f);
    g.setColour (colour);
    g.fillRoundedRectangle (3.0f, 3.0f, w - 6.0f, 3.0f, 1.5f);
    g.setColour (juce::Colour (0xff414750));
    // The two dividers lie in the gaps above the dynamics and saturation rows, which resized
    // places at y = 147 and 244. Moving those rows means moving these lines too.
    g.drawLine (12.0f, 144.0f, w - 12.0f, 144.0f, 1.0f);
    g.drawLine (12.0f, 236.0f, w - 12.0f, 236.0f, 1.0f);
}

void BandCard::resized()
{
    const auto w = getWidth();
    // Width of one of two columns, with 12 px margins and a 4 px gap. At w = 340, a is 156: the
    // left column spans 12 to 168 and the right one 172 to 328.
    const auto a = (w - 28) / 2;
    constexpr int rowHeight = 23;

    // Places a caption and its slider in one column. With a = 156, the left caption covers 12 to
    // 90 and its slider 90 to 168; on the right they cover 172 to 250 and 250 to 328.
    const auto field = [this, a] (int index, bool rightColumn, int y) {
        const auto x = rightColumn ? a + 16 : 12;
        numberLabels[(size_t) index].setBounds (x, y, a - 78, rowHeight);
        numberSliders[(size_t) index].setBounds (rightColumn ? 2 * a - 62 : a - 66, y, 78, rowHeight);
    };

    titleLabel.setBounds (12, 8, w - 125, 25);
    bypassToggle.setBounds (w - 110, 9, 80, 25);
    removeButton.setBounds (w - 29, 11, 19, 20);

    choiceLabels[shapeChoice].setBounds (12, 38, 52, rowHeight);
    choiceBoxes[shapeChoice].setBounds (67, 38, w - 79, rowHeight);
    choiceLabels[scopeChoice].setBounds (12, 65, 52, rowHeight);
    choiceBoxes[scopeChoice].setBounds (67, 65, w - 79, rowHeight);

    field (frequencyField, false, 92);
    field (gainField, true, 92);
    field (qField, false, 118);
    choiceLabels[slopeChoice].setBounds (a + 16, 118, 42, rowHeight);
    choiceBoxes[slopeChoice].setBounds (a + 58, 118, a - 42, rowHeight);

    dynamicToggle.setBounds (12, 147, 100, rowHeight);
    choiceBoxes[modeChoice].setBounds (115, 147, w - 127, rowHeight);
    field (thresholdField, false, 174);
    field (ratioField, true, 174);
    field (attackField, false, 201);
    field (releaseField, true, 201);

    saturationToggle.setBounds (12, 244, 110, rowHeight);
    choiceBoxes[typeChoice].setBounds (123, 244, w - 135, rowHeight);
    field (driveField, false, 271);
    statusLabel.setBounds (a + 16, 271, a, rowHeight);

    // The mode and type boxes sit beside their switches and need no caption.
    choiceLabels[modeChoice].setVisible (false);
    choiceLabels[typeChoice].setVisible (false);
}

void BandCard::mouseDown (const juce::MouseEvent&)
{
    processor.selectedBand().store (slot);
    // Repaints this card only. A previously selected card dims its frame when it is next
    // repainted, for instance by its own refreshCard.
    repaint();
}

void BandCard::refreshCard()
{
    const auto value = [this] (BandRow row) { return processor.bandValue (slot, row); };
    const auto frequency = value (BandRow::frequency);

    colour = bandColour (frequency);
    titleLabel.setText (juce::String (slot + 1) + "  " + frequencyText (frequency), juce::dontSendNotification);
    titleLabel.setColour (juce::Label::textColourId, colour);

    // Choice parameters are read as floats, so they are rounded to an index before comparison;
    // switches count as on from 0.5.
    const auto shape = (int) std::lround (value (BandRow::shape));
    const auto cut = isCut (shape);
    const auto dynamics = value (BandRow::dynamics) >= 0.5f;
    const auto saturation = value (BandRow::saturation) >= 0.5f;

    // One flag per entry of fields, in the same order. Gain has no effect on a cut, and Q none on
    // a 6 dB/oct cut (slope index 0), which has no resonant pair. A 12 dB/oct Low Cut thus starts
    // true, false, true.
    const std::array<bool, 8> enabled {
        true, ! cut, ! (cut && value (BandRow::slope) < 0.5f), dynamics, dynamics, dynamics, dynamics, saturation
    };

    for (size_t i = 0; i < fields.size(); ++i)
    {
        numberSliders[i].setEnabled (enabled[i]);
        numberLabels[i].setAlpha (enabled[i] ? 1.0f : 0.4f);
        numberSliders[i].setColour (juce::Slider::trackColourId, colour.withAlpha (0.18f));
    }

    // Slope only sets the order of a cut; bells and shelves ignore it.
    choiceBoxes[slopeChoice].setEnabled (cut);
    choiceLabels[slopeChoice].setAlpha (cut ? 1.0f : 0.4f);
    choiceBoxes[modeChoice].setEnabled (dynamics);
    choiceBoxes[typeChoice].setEnabled (saturation);

    juce::String status;
    const auto& display = processor.display();

    // This case is tested first, so a Side band on a mono signal shows this message even when its
    // dynamics are on.
    if (display.channelCount.load() == 1 && (int) std::lround (value (BandRow::scope)) == side)
    {
        status = "Side: no mono signal";
    }
    else if (dynamics)
    {
        status = Frame::signedNumberText (display.bands[(size_t) slot].dynamicGainDb.load(), 1) + " dB change";
    }
    else
    {
        status = "Dynamics off";
    }

    statusLabel.setText (status, juce::dontSendNotification);
    statusLabel.setTooltip (statusTooltip);
    // Repaints on every call, because the colour may have followed the frequency and the selection
    // may have moved to another slot.
    repaint();
}

} // namespace Bandwright
