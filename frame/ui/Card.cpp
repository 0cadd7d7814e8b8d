/*
 * Lays out and paints a rounded panel card. The content and title areas are worked out from the
 * bounds and style on each call, so new bounds take effect at once. Painting goes from back to
 * front: the panel, the stripe, then the title inside titleBounds.
 */
#include "Card.h"

namespace UI
{

Card::Card (const juce::String& titleToUse, juce::Colour colourToUse, CardStyle styleToUse)
    : title (titleToUse),
      colour (colourToUse),
      style (styleToUse)
{
}

juce::Rectangle<int> Card::content() const noexcept
{
    // Half the size caps the inset: a card 10 px wide with a padding of 12 loses 5 px a side and
    // ends at zero width.
    auto area = bounds.reduced (std::min (style.padding, bounds.getWidth() / 2), std::min (style.padding, bounds.getHeight() / 2));

    if (title.isNotEmpty())
        area.removeFromTop (std::clamp (style.titleSpace, 0, area.getHeight()));

    return area;
}

juce::Rectangle<int> Card::titleBounds() const noexcept
{
    return { bounds.getX() + style.titleInset, bounds.getY() + style.titleTop,
             std::max (0, bounds.getWidth() - 2 * style.titleInset), style.titleHeight };
}

void Card::paint (juce::Graphics& g) const
{
    g.setColour (palettePanel);
    g.fillRoundedRectangle (bounds.toFloat(), style.cornerSize);

    g.setColour (colour);

    if (style.stripe == CardStyle::Stripe::inset)
        g.fillRoundedRectangle (juce::Rectangle<int> (bounds.getX() + 12, bounds.getY() + 4, std::max (0, bounds.getWidth() - 24), 2).toFloat(), 1.0f);
    else if (style.stripe == CardStyle::Stripe::topEdge)
        g.fillRoundedRectangle (bounds.withHeight (std::min (3, bounds.getHeight())).toFloat(), 1.5f);

    if (title.isNotEmpty())
    {
        g.setColour (style.titleInCardColour ? colour : paletteText);
        g.setFont (juce::FontOptions (style.titleFontHeight));
        g.drawText (title, titleBounds(), juce::Justification::centredLeft, true);
    }
}

} // namespace UI
