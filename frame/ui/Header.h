#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace UI
{

/** An editor's header text: the product name followed by " (Velmora)", not added twice. */
juce::String headerText (const juce::String& productName);

/** Draws the header text at (24, 12), width - 48 wide and 36 high, left-aligned and vertically
    centred in the text colour, shortened with an ellipsis when it does not fit. */
void paintHeader (juce::Graphics&, const juce::String& productName, int editorWidth, float fontHeight = 24.0f);

} // namespace UI
