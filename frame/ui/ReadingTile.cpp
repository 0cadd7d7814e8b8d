/*
 * Shows a title, a large reading and one or two note lines, and formats readings as text. Setters
 * compare new content with what is stored and request a repaint when it differs, so they can be
 * called repeatedly with the same values. The twoLines flag picks the note layout: setNote and
 * setNotes switch it, and paint and getNoteText follow it.
 */
#include "ReadingTile.h"

#include "frame/dsp/Decibels.h"

#include <cmath>
#include <limits>

namespace UI
{

juce::String readingText (float value, int decimals)
{
    // Frame::decibelText below the lowest float: only an infinity reads "-inf".
    return Frame::decibelText (std::isinf (value) ? -std::numeric_limits<float>::infinity() : value, decimals,
                               std::numeric_limits<float>::lowest());
}

ReadingTile::ReadingTile()
{
    setInterceptsMouseClicks (false, false);
}

// The field is one of the tile's own strings, passed by reference so that the setters share this
// comparison.
void ReadingTile::change (juce::String& field, const juce::String& text)
{
    if (field != text)
    {
        field = text;
        repaint();
    }
}

void ReadingTile::setTitle (const juce::String& text)
{
    change (title, text);
}

void ReadingTile::setReading (const juce::String& text)
{
    change (reading, text);
}

void ReadingTile::setNote (const juce::String& text)
{
    // The layout changes even if the note's text does not, so the repaint cannot be left to
    // change. Outside two-line mode noteColour is already paletteText, so resetting it below needs
    // no repaint of its own.
    if (twoLines)
    {
        twoLines = false;
        secondNote.clear();
        repaint();
    }

    noteColour = paletteText;
    change (note, text);
}

void ReadingTile::setNotes (const juce::String& first, juce::Colour firstColour, const juce::String& second, juce::Colour secondColour)
{
    // Must run before the assignments below, which would hide the difference; change compares
    // texts, not colours.
    if (! twoLines || noteColour != firstColour || secondNoteColour != secondColour)
        repaint();

    twoLines = true;
    noteColour = firstColour;
    secondNoteColour = secondColour;
    change (note, first);
    change (secondNote, second);
}

juce::String ReadingTile::getNoteText() const
{
    return twoLines ? note + "\n" + secondNote : note;
}

float ReadingTile::readingFontHeight() const noexcept
{
    // A width of 134 gives 20 pixels; from about 194 the cap of 29 applies.
    return std::min ((float) getWidth() / 6.7f, 29.0f);
}

void ReadingTile::paint (juce::Graphics& g)
{
    const auto w = getWidth();

    g.setColour (palettePanel);
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 12.0f);

    g.setColour (paletteText);
    g.setFont (juce::FontOptions (15.0f));
    g.drawText (title, 10, 10, std::max (0, w - 20), 22, juce::Justification::centredLeft, true);

    g.setFont (juce::FontOptions (readingFontHeight()));
    g.drawText (reading, 0, 28, w, 40, juce::Justification::centred, true);

    if (twoLines)
    {
        // Rows sit at fixed heights that do not scale with the tile: the second line ends at 84 +
        // 17 = 101, so a lower tile cuts it off.
        g.setFont (juce::FontOptions (12.0f));
        g.setColour (noteColour);
        g.drawText (note, 0, 67, w, 17, juce::Justification::centred, true);
        g.setColour (secondNoteColour);
        g.drawText (secondNote, 0, 84, w, 17, juce::Justification::centred, true);
        return;
    }

    g.setColour (noteColour);
    g.setFont (juce::FontOptions (13.0f));
    g.drawText (note, 0, 73, w, 24, juce::Justification::centred, true);
}

} // namespace UI
