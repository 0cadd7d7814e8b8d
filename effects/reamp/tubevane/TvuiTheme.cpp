/*
 * Paints the standard controls of the editor in one dark style and supplies the value box that
 * sliders use. JUCE calls the Theme methods during layout and painting; they take their state from
 * the control they are given and keep none of their own. The numeric-only property ties two of
 * them together: the layout gives the whole slider to its value box, and the linear drawing then
 * leaves the track out. A slider asks the Theme for its text box and gets a DragValue, whose
 * painting returns to the label drawing, where it is recognised by the slider above it. DragValue
 * turns mouse movement into slider values inside a single change gesture per drag.
 */
#include "TvuiTheme.h"

#include <algorithm>
#include <cmath>

namespace Tubevane::TVUI
{

namespace
{
    /** The local bounds pulled in by 0.7 px on every side, never negative. */
    juce::Rectangle<float> reducedBounds (const juce::Component& c)
    {
        // A 1 px outline is centred on its path and so reaches 0.5 px beyond it; the 0.7 px inset
        // keeps that stroke inside the component, where it is not clipped. A component 1 px wide
        // gives a width of 0 instead of -0.4.
        const auto b = c.getLocalBounds().toFloat();
        return { b.getX() + 0.7f, b.getY() + 0.7f, std::max (0.0f, b.getWidth() - 1.4f), std::max (0.0f, b.getHeight() - 1.4f) };
    }

    bool property (const juce::Component& c, const juce::Identifier& name)
    {
        // A component without the property reads as false, so the flag has to be set just on those
        // that want the special drawing.
        return (bool) c.getProperties().getWithDefault (name, false);
    }

    // The parent chain is searched at the time of the call, so a label counts as a value box once
    // it sits somewhere inside a slider, and as an ordinary label before that.
    bool isValueBox (const juce::Label& label) { return label.findParentComponentOfClass<juce::Slider>() != nullptr; }

    /** Text of several lines with every word wider than the width (a file name, a hash) cut short
        by an ellipsis: the lines wrap between words, and no word runs out of the label. */
    juce::String withLongWordsShortened (const juce::String& text, const juce::Font& font, float width)
    {
        const auto ellipsis = juce::String::charToString ((juce::juce_wchar) 0x2026);
        juce::StringArray lines;

        for (const auto& line : juce::StringArray::fromLines (text))
        {
            auto words = juce::StringArray::fromTokens (line, " ", {});

            for (auto& word : words)
            {
                if (juce::GlyphArrangement::getStringWidth (font, word) <= width)
                    continue;

                // Characters are dropped from the end one at a time, and the ellipsis is measured
                // together with what is left, so the result fits as a whole. If not even one
                // character fits, keep reaches 0 and the ellipsis stands alone, which also ends
                // the loop for a zero width.
                auto keep = word.length();

                while (keep > 0 && juce::GlyphArrangement::getStringWidth (font, word.substring (0, keep) + ellipsis) > width)
                    --keep;

                word = word.substring (0, keep) + ellipsis;
            }

            lines.add (words.joinIntoString (" "));
        }

        return lines.joinIntoString ("\n");
    }

    /** A label of several lines, drawn as JUCE draws a label but with the words too long for a
        line shortened. */
    void drawLines (juce::LookAndFeel& lookAndFeel, juce::Graphics& g, juce::Label& label)
    {
        // The font is asked of the look-and-feel, so the widths measured for shortening are those
        // of the font the text is drawn in.
        const auto font = lookAndFeel.getLabelFont (label);
        const auto area = lookAndFeel.getLabelBorderSize (label).subtractedFrom (label.getLocalBounds());
        const auto alpha = label.isEnabled() ? 1.0f : 0.5f;
        g.fillAll (label.findColour (juce::Label::backgroundColourId));
        g.setColour (label.findColour (juce::Label::textColourId).withMultipliedAlpha (alpha));
        g.setFont (font);
        // The line limit is the number of whole font heights that fit: an area 50 px high with a
        // 14 px font allows 3 lines. The minimum of 1 still gives a very low label one line.
        g.drawFittedText (withLongWordsShortened (label.getText(), font, (float) area.getWidth()), area, label.getJustificationType(),
                          std::max (1, (int) ((float) area.getHeight() / font.getHeight())), label.getMinimumHorizontalScale());
        g.setColour (label.findColour (juce::Label::outlineColourId).withMultipliedAlpha (alpha));
        g.drawRect (label.getLocalBounds());
    }
}

void drawSection (juce::Graphics& g, juce::Rectangle<int> area, juce::Colour colour, const juce::String& title)
{
    const auto titled = title.isNotEmpty();
    // The half-pixel offset puts the 1 px outline on whole pixels: an area from x 10 with width
    // 100 gives edges at 10.5 and 109.5, so the strokes cover pixels 10 and 109 and stay sharp.
    const juce::Rectangle<float> r ((float) area.getX() + 0.5f, (float) area.getY() + 0.5f, (float) std::max (0, area.getWidth() - 1),
                                    (float) std::max (0, area.getHeight() - 1));

    g.setGradientFill (juce::ColourGradient::vertical (palettePanel.interpolatedWith (colour, titled ? 0.11f : 0.035f), r.getY(),
                                                       palettePanel, r.getBottom()));
    g.fillRoundedRectangle (r, 11.0f);

    g.setColour (titled ? colour.withAlpha (0.65f) : juce::Colour (0xff485059));
    g.drawRoundedRectangle (r, 11.0f, 1.0f);

    if (titled)
    {
        {
            // The title band is the card's own rounded shape filled again under a 40 px high clip,
            // so its upper corners follow the card and its lower edge is straight. The saved state
            // ends with this block, which lifts the clip before the title is drawn.
            const juce::Graphics::ScopedSaveState saved (g);
            g.reduceClipRegion (area.getX(), area.getY(), area.getWidth(), 40);
            g.setColour (colour.withAlpha (0.23f));
            g.fillRoundedRectangle (r, 11.0f);
        }

        g.setColour (paletteText);
        g.setFont (boldFont (21.0f));
        g.drawText (title, area.getX() + 22, area.getY(), std::max (0, area.getWidth() - 44), 40, juce::Justification::centredLeft, true);
    }
}

//==============================================================================
Theme::Theme()
{
    setColour (juce::Label::textColourId, paletteText);
    setColour (juce::Slider::textBoxTextColourId, paletteText);
    setColour (juce::Slider::textBoxBackgroundColourId, juce::Colour (0xff191e23));
    setColour (juce::Slider::textBoxOutlineColourId, juce::Colour (0xff687079));
    // The linear sliders read this same colour for their fill and thumb, so setting it on one
    // slider recolours it in either style.
    setColour (juce::Slider::rotarySliderFillColourId, accentTeal);
    setColour (juce::ComboBox::textColourId, paletteText);
    setColour (juce::PopupMenu::backgroundColourId, paletteBackground);
    setColour (juce::PopupMenu::textColourId, paletteText);
    setColour (juce::PopupMenu::highlightedBackgroundColourId, accentTeal.darker (0.5f));
    setColour (juce::ScrollBar::thumbColourId, juce::Colour (0xff59636b));
}

juce::Colour Theme::buttonBase (bool toggled, bool highlighted, bool down)
{
    // Highlight is applied before the pressed state, and both can hold at once. The red channel of
    // the untoggled colour goes from 48 to about 70 when highlighted, then to about 62 when also
    // pressed, so a press shows as a step down from the highlight.
    auto base = toggled ? accentTeal : juce::Colour (0xff30363d);

    if (highlighted)
        base = base.brighter (0.12f);

    if (down)
        base = base.darker (0.12f);

    return base;
}

// The background colour JUCE passes in is ignored, so a colour set on a single button does not
// show; the toggle state picks the base instead.
void Theme::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&, bool highlighted, bool down)
{
    const auto toggled = button.getToggleState();
    const auto base = buttonBase (toggled, highlighted, down);
    const auto r = reducedBounds (button);

    g.setGradientFill (juce::ColourGradient::vertical (base, r.getY(), base.darker (0.2f), r.getBottom()));
    g.fillRoundedRectangle (r, 5.0f);
    g.setColour (toggled ? accentTeal.brighter (0.2f) : juce::Colour (0xff737b83));
    g.drawRoundedRectangle (r, 5.0f, 1.0f);
}

juce::Font Theme::getTextButtonFont (juce::TextButton&, int buttonHeight)
{
    // The height limit has to match the one in drawButtonText: 33 gives 14 px and 34 gives 17 px
    // in both. The 13 px font for buttons narrower than 54 px is chosen there alone.
    return boldFont (buttonHeight > 33 ? 17.0f : 14.0f);
}

void Theme::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    const auto toggled = button.getToggleState();
    const auto w = button.getWidth(), h = button.getHeight();

    g.setColour (toggled ? juce::Colour (0xff102b27) : paletteText.withMultipliedAlpha (button.isEnabled() ? 1.0f : 0.4f));
    g.setFont (boldFont (w < 54 ? 13.0f : (h < 34 ? 14.0f : 17.0f)));

    // Narrow buttons give up their margin to keep room for text: at 69 px wide 63 px remain, while
    // at 70 px the wide inset leaves 42 px.
    const auto inset = w < 70 ? 3 : 14;
    g.drawFittedText (button.getButtonText(), inset, 2, std::max (0, w - 2 * inset), std::max (0, h - 4),
                      property (button, alignLeftProperty) ? juce::Justification::centredLeft : juce::Justification::centred, 1);
}

void Theme::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button, bool highlighted, bool)
{
    const auto on = button.getToggleState();
    // The switch has a fixed size and is centred vertically; a button 40 px high puts its top at
    // 7, since the division is done in integers. The button's own text is not drawn, as the space
    // to the right holds the state word.
    const auto y0 = (float) ((button.getHeight() - 25) / 2);

    g.setColour (on ? accentTeal : juce::Colour (0xff41494f));
    g.fillRoundedRectangle (2.0f, y0, 48.0f, 25.0f, 12.5f);

    g.setColour (highlighted ? paletteText : juce::Colour (0xffdce7e7));
    g.fillEllipse (on ? 27.0f : 5.0f, y0 + 3.0f, 19.0f, 19.0f);

    g.setColour (paletteText);
    g.setFont (plainFont (14.0f));
    // The word starts 6 px after the switch, which ends at x 50. Its width is capped at 38 px and
    // falls to 0 on a button narrower than 56 px.
    g.drawText (on ? "ON" : "OFF", 56, 0, std::clamp (button.getWidth() - 56, 0, 38), button.getHeight(), juce::Justification::centredLeft, true);
}

void Theme::drawComboBox (juce::Graphics& g, int width, int height, bool, int, int, int, int, juce::ComboBox& box)
{
    const juce::Rectangle<float> r (0.5f, 0.5f, (float) width - 1.0f, (float) height - 1.0f);

    g.setGradientFill (juce::ColourGradient::vertical (juce::Colour (0xff252b31), 0.5f, palettePanel, r.getBottom()));
    g.fillRoundedRectangle (r, 4.0f);
    g.setColour (box.hasKeyboardFocus (true) ? accentTeal : juce::Colour (0xff7a8289));
    g.drawRoundedRectangle (r, 4.0f, 1.0f);

    juce::Path arrow;
    // The arrow spans from 24 to 12 px before the right edge, and positionComboBoxText keeps the
    // text clear of it.
    arrow.startNewSubPath ((float) width - 24.0f, (float) height * 0.44f);
    arrow.lineTo ((float) width - 18.0f, (float) height * 0.6f);
    arrow.lineTo ((float) width - 12.0f, (float) height * 0.44f);
    g.setColour (paletteText);
    g.strokePath (arrow, juce::PathStrokeType (1.7f));
}

juce::Font Theme::getComboBoxFont (juce::ComboBox&)
{
    return plainFont (16.0f);
}

void Theme::positionComboBoxText (juce::ComboBox& box, juce::Label& label)
{
    // The text ends at 11 + width - 43, which is 32 px before the right edge and 8 px before the
    // arrow. Moving the arrow means changing this width too.
    label.setBounds (11, 1, box.getWidth() - 43, box.getHeight() - 2);
    label.setFont (plainFont (16.0f));
}

void Theme::drawLabel (juce::Graphics& g, juce::Label& label)
{
    if (! isValueBox (label))
    {
        // An open editor leaves the multi-line path, because drawLines would paint the old text
        // behind it.
        if (label.getText().containsChar ('\n') && ! label.isBeingEdited())
            drawLines (*this, g, label);
        else
            juce::LookAndFeel_V4::drawLabel (g, label);

        return;
    }

    const auto r = reducedBounds (label);
    // The box is painted in fixed colours, so the slider's text box colours reach the typing
    // editor but not this background.
    g.setColour (juce::Colour (0xff171c21));
    g.fillRoundedRectangle (r, 3.0f);
    g.setColour (label.hasKeyboardFocus (true) ? accentTeal : juce::Colour (0xff69737b));
    g.drawRoundedRectangle (r, 3.0f, 1.0f);

    if (! label.isBeingEdited())
    {
        g.setColour (paletteText);
        g.setFont (plainFont (16.0f));
        g.drawFittedText (label.getText(), 3, 1, label.getWidth() - 6, label.getHeight() - 2, juce::Justification::centred, 1);
    }
}

juce::Font Theme::getLabelFont (juce::Label& label)
{
    // The value box font is the same 16 px that drawLabel uses, so a typed value keeps the size of
    // the displayed one.
    return isValueBox (label) ? plainFont (16.0f) : label.getFont();
}

void Theme::drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos, float, float,
                              juce::Slider::SliderStyle style, juce::Slider& slider)
{
    if (property (slider, numericOnlyProperty))
        return;

    const auto fill = slider.findColour (juce::Slider::rotarySliderFillColourId);
    const auto track = juce::Colour (0xff3d464e);

    if (style == juce::Slider::LinearVertical)
    {
        // The vertical slider fills from the middle of its track to the thumb, showing a distance
        // from centre: with y 0, height 100 and sliderPos 20, the fill runs from 50 up to 20. The
        // remaining styles are drawn horizontally and fill from the left end.
        const auto cx = (float) x + (float) width / 2.0f;
        g.setColour (track);
        g.drawLine (cx, (float) y + 3.0f, cx, (float) (y + height) - 3.0f, 6.0f);
        g.setColour (fill.withAlpha (0.7f));
        g.drawLine (cx, (float) y + (float) height / 2.0f, cx, sliderPos, 5.0f);
        g.setColour (fill);
        g.fillRoundedRectangle (cx - 12.0f, sliderPos - 4.0f, 24.0f, 8.0f, 2.0f);
        return;
    }

    const auto cy = (float) y + (float) height / 2.0f;
    g.setColour (track);
    g.drawLine ((float) x, cy, (float) (x + width), cy, 5.0f);
    g.setColour (fill);
    g.drawLine ((float) x, cy, sliderPos, cy, 5.0f);
    g.fillEllipse (sliderPos - 6.0f, cy - 6.0f, 12.0f, 12.0f);
}

void Theme::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos, float startAngle, float endAngle,
                              juce::Slider& slider)
{
    // The 12 px taken off leave a 6 px margin around the arc, enough for the 3 px by which its 6
    // px stroke extends outwards. The lower limit of 12 keeps the knob's diameter, size - 12, from
    // going negative. An area of 80 by 100 gives size 68, radius 34 and a knob 56 px across.
    const auto size = std::max (12.0f, (float) std::min (width, height) - 12.0f);
    const auto r = size / 2.0f;
    const auto cx = (float) x + (float) width / 2.0f, cy = (float) y + (float) height / 2.0f;
    // Here sliderPos is a proportion from 0 to 1, unlike the pixel position that drawLinearSlider
    // receives.
    const auto angle = startAngle + sliderPos * (endAngle - startAngle);
    const juce::PathStrokeType stroke (6.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);

    juce::Path background;
    background.addCentredArc (cx, cy, r, r, 0.0f, startAngle, endAngle, true);
    g.setColour (juce::Colour (0xff424a51));
    g.strokePath (background, stroke);

    juce::Path value;
    value.addCentredArc (cx, cy, r, r, 0.0f, startAngle, angle, true);
    g.setColour (slider.findColour (juce::Slider::rotarySliderFillColourId).withMultipliedAlpha (slider.isEnabled() ? 1.0f : 0.3f));
    g.strokePath (value, stroke);

    g.setGradientFill (juce::ColourGradient::vertical (juce::Colour (0xff30373e), cy - r, juce::Colour (0xff14191d), cy + r));
    g.fillEllipse (cx - r + 6.0f, cy - r + 6.0f, size - 12.0f, size - 12.0f);

    // Angles run clockwise from the top, as in addCentredArc, hence sine for x and negative cosine
    // for y: angle 0 points straight up and a quarter turn points right. The factor k is a
    // fraction of the radius.
    const auto along = [&] (float k) { return juce::Point<float> (cx + std::sin (angle) * k * r, cy - std::cos (angle) * k * r); };
    g.setColour (paletteText);
    g.drawLine ({ along (0.48f), along (0.86f) }, 3.0f);
}

juce::Label* Theme::createSliderTextBox (juce::Slider& slider)
{
    // The slider takes ownership of the returned box, and the box refers back to that slider.
    return new DragValue (slider);
}

juce::Slider::SliderLayout Theme::getSliderLayout (juce::Slider& slider)
{
    if (property (slider, numericOnlyProperty))
    {
        juce::Slider::SliderLayout layout;
        // The slider's own bounds stay empty, so the value box covers the whole component and
        // receives the mouse.
        layout.textBoxBounds = slider.getLocalBounds();
        return layout;
    }

    return juce::LookAndFeel_V2::getSliderLayout (slider);
}

//==============================================================================
DragValue::DragValue (juce::Slider& owner) : slider (owner)
{
    // A single click must not open the editor, since a press may be the start of a drag. The last
    // argument makes a loss of focus keep the typed text instead of discarding it.
    setEditable (false, true, false);
    setJustificationType (juce::Justification::centred);
    setKeyboardType (juce::TextInputTarget::decimalKeyboard);
    setMouseCursor (juce::MouseCursor::UpDownResizeCursor);

    // The text editor of a typed value takes the value box's colours.
    setColour (juce::TextEditor::textColourId, owner.findColour (juce::Slider::textBoxTextColourId));
    setColour (juce::TextEditor::backgroundColourId, owner.findColour (juce::Slider::textBoxBackgroundColourId));
    setColour (juce::TextEditor::outlineColourId, owner.findColour (juce::Slider::textBoxOutlineColourId));
    setColour (juce::TextEditor::highlightColourId, owner.findColour (juce::Slider::textBoxHighlightColourId));
}

DragValue::~DragValue()
{
    // Ends a drag that is still open, and with it the gesture.
    dragNotification.reset();
}

void DragValue::mouseDown (const juce::MouseEvent&)
{
    // The start is kept as a proportion of the slider's travel, not as a value, so a drag moves
    // evenly along a skewed range too.
    dragStartProportion = slider.valueToProportionOfLength (slider.getValue());
}

void DragValue::mouseDrag (const juce::MouseEvent& e)
{
    if (isBeingEdited() || ! slider.isEnabled() || e.getDistanceFromDragStart() < dragThreshold)
        return;

    // The gesture opens before the first setValue, so listeners hear the start of the drag ahead
    // of any change, and the test keeps later events from opening another.
    if (dragNotification == nullptr)
        dragNotification = std::make_unique<juce::Slider::ScopedDragNotification> (slider);

    // Screen y grows downwards, so subtracting it makes upward movement count as an increase.
    // Going 30 px right and 10 px up gives 40, which moves a start of 0.5 to 0.6, or to 0.51 with
    // Shift. Each event starts again from the pressed position, so rounding to the slider's
    // interval does not add up.
    const auto delta = (double) (e.getDistanceFromDragStartX() - e.getDistanceFromDragStartY());
    const auto proportion = std::clamp (dragStartProportion + delta * (e.mods.isShiftDown() ? fineStep : step), 0.0, 1.0);
    // The synchronous notification lets listeners handle the value while the gesture is still
    // open.
    slider.setValue (slider.proportionOfLengthToValue (proportion), juce::sendNotificationSync);
}

void DragValue::mouseUp (const juce::MouseEvent& e)
{
    if (dragNotification != nullptr)
    {
        // Releasing a drag closes the gesture and stops here, so the label's click handling sees
        // just the presses that never became a drag.
        dragNotification.reset();
        return;
    }

    juce::Label::mouseUp (e);
}

void DragValue::enablementChanged()
{
    juce::Label::enablementChanged();

    // The slider makes its box editable on any click when it is enabled again; typing stays a
    // double-click.
    if (isEditableOnSingleClick())
        setEditable (false, true, false);
}

} // namespace Tubevane::TVUI
