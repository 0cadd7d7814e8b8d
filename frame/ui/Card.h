#pragma once

#include "Theme.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

namespace UI
{

/** How a card marks itself and where its content lies. */
struct CardStyle
{
    enum class Stripe
    {
        none,
        inset,  // 2 px at (x + 12, y + 4), 24 px shorter than the card, corner 1
        topEdge // 3 px across the card's top edge, corner 1.5
    };

    Stripe stripe = Stripe::none;
    int padding = 12;             // content inset from each edge
    int titleSpace = 28;          // height a title takes from the top of the content
    int titleInset = 12;          // the title box's inset from the card's left, right and top edges
    int titleTop = 12;
    int titleHeight = 24;
    float titleFontHeight = 17.0f;
    bool titleInCardColour = true; // else the title is in the text colour and the stripe carries the colour
    float cornerSize = 12.0f;

    /** A section of controls with its title in the card's colour (the Reverb's and Delay's sections). */
    static CardStyle titled() { return {}; }

    /** A control card marked by a short inset stripe and no title (Gaugeview's and Ceilmark's cards). */
    static CardStyle striped()
    {
        CardStyle style;
        style.stripe = Stripe::inset;
        style.titleSpace = 0;
        return style;
    }

    /** A control card marked by a bar across its top edge. */
    static CardStyle barred()
    {
        CardStyle style;
        style.stripe = Stripe::topEdge;
        style.titleSpace = 0;
        return style;
    }
};

/** A labelled panel behind a section of controls: a rounded panel, its title or stripe in the
    card's colour, and the content area where the section's controls go. The editor keeps its
    cards, sets their bounds in resized, places controls into content() and paints the cards
    in paint (they lie under the controls and views). */
class Card
{
public:
    Card() = default;
    Card (const juce::String& title, juce::Colour colour, CardStyle style = CardStyle::titled());

    void setBounds (juce::Rectangle<int> area) noexcept { bounds = area; }
    juce::Rectangle<int> getBounds() const noexcept { return bounds; }

    /** The area inside the padding, below the title when there is one. */
    juce::Rectangle<int> content() const noexcept;
    /** Where the title is drawn. */
    juce::Rectangle<int> titleBounds() const noexcept;

    const juce::String& getTitle() const noexcept { return title; }
    juce::Colour getColour() const noexcept { return colour; }

    void paint (juce::Graphics&) const;

private:
    juce::String title;
    juce::Colour colour = paletteAccent;
    CardStyle style;
    juce::Rectangle<int> bounds;
};

/** Hands out rows from the top of an area: each row takes up to its height of what is left,
    so controls shrink in turn from the bottom when the area is short. */
class RowStack
{
public:
    explicit RowStack (juce::Rectangle<int> area) noexcept : rest (area) {}

    juce::Rectangle<int> take (int height) noexcept { return rest.removeFromTop (std::clamp (height, 0, rest.getHeight())); }

    /** Gives a component the next row. */
    juce::Rectangle<int> place (juce::Component& component, int height)
    {
        const auto row = take (height);
        component.setBounds (row);
        return row;
    }

    void skip (int height) noexcept { take (height); }
    juce::Rectangle<int> remaining() const noexcept { return rest; }

private:
    juce::Rectangle<int> rest;
};

/** Count columns of an area, each its width / Count wide from the left, the last taking the rest. */
template <int Count>
std::array<juce::Rectangle<int>, Count> splitColumns (juce::Rectangle<int> area) noexcept
{
    static_assert (Count > 0);
    std::array<juce::Rectangle<int>, Count> columns;
    const auto width = area.getWidth() / Count;

    for (int k = 0; k < Count - 1; ++k)
        columns[(size_t) k] = area.removeFromLeft (width);

    columns[(size_t) Count - 1] = area;
    return columns;
}

} // namespace UI
