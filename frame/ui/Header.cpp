/*
 * Draws an editor's title between 24-pixel side margins, with the width floored at zero so that an
 * editor narrower than 48 pixels gets an empty box.
 */
#include "Header.h"
#include "Theme.h"

namespace UI
{

juce::String headerText (const juce::String& productName)
{
    return productName.endsWith (" (Velmora)") ? productName : productName + " (Velmora)";
}

void paintHeader (juce::Graphics& g, const juce::String& productName, int editorWidth, float fontHeight)
{
    g.setColour (paletteText);
    g.setFont (juce::FontOptions (fontHeight));
    g.drawText (headerText (productName), 24, 12, std::max (0, editorWidth - 48), 36, juce::Justification::centredLeft, true);
}

} // namespace UI
