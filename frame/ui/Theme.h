#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace UI
{

/** The suite's four colours, shared by the theme, the documentation button and editors' painting. */
inline const juce::Colour paletteBackground { 0xff20242a };
inline const juce::Colour paletteAccent { 0xff78dfc5 };
inline const juce::Colour palettePanel { 0xff171b20 };
inline const juce::Colour paletteText { 0xffedf2f4 };

/** Carries the palette into JUCE's standard widgets; draws nothing of its own. */
class Theme final : public juce::LookAndFeel_V4
{
public:
    Theme();
};

} // namespace UI
