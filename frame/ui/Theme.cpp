/*
 * Assigns the four palette colours to the colour ids of JUCE's stock widgets. Ids not set here
 * keep their LookAndFeel_V4 defaults, and a colour set on a component itself still takes
 * precedence over these.
 */
#include "Theme.h"

namespace UI
{

Theme::Theme()
{
    setColour (juce::ResizableWindow::backgroundColourId, paletteBackground);
    setColour (juce::Slider::thumbColourId, paletteAccent);
    setColour (juce::Slider::trackColourId, paletteAccent);
    setColour (juce::Slider::textBoxTextColourId, paletteText);
    setColour (juce::Slider::textBoxBackgroundColourId, palettePanel);
    setColour (juce::ComboBox::backgroundColourId, palettePanel);
    setColour (juce::ComboBox::textColourId, paletteText);
    setColour (juce::TextButton::buttonColourId, palettePanel);
    setColour (juce::TextButton::textColourOffId, paletteText);
    setColour (juce::Label::textColourId, paletteText);
}

} // namespace UI
