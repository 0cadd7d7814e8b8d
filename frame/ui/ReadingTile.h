#pragma once

#include "Theme.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace UI
{

/** A meter reading's text: "--" for no reading (NaN), "-inf" for an infinite one of either
    sign (digital silence), otherwise the value with the given decimals. */
juce::String readingText (float value, int decimals = 1);

/** A meter tile: a panel with a title, a large reading and either one note line or two smaller
    lines beneath it (a range and how the reading lies against it). The reading's font grows
    with the tile's width up to 29 pixels. */
class ReadingTile : public juce::Component
{
public:
    ReadingTile();

    void setTitle (const juce::String&);
    void setReading (const juce::String&);
    /** One line under the reading. */
    void setNote (const juce::String&);
    /** Two smaller lines under the reading, each in its own colour. */
    void setNotes (const juce::String& first, juce::Colour firstColour, const juce::String& second, juce::Colour secondColour);

    const juce::String& getTitle() const noexcept { return title; }
    const juce::String& getReading() const noexcept { return reading; }
    /** The note, or the two lines joined by a line break. */
    juce::String getNoteText() const;

    /** The reading's font height at the tile's width. */
    float readingFontHeight() const noexcept;

    void paint (juce::Graphics&) override;

private:
    void change (juce::String& field, const juce::String& text);

    juce::String title, reading, note, secondNote;
    juce::Colour noteColour = paletteText, secondNoteColour = paletteText;
    bool twoLines = false;
};

} // namespace UI
