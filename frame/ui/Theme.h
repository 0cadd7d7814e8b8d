#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace UI
{

/** The suite's four colours, shared by the theme, the documentation button and editors' painting. */
inline const juce::Colour paletteBackground { 0xff20242a };
inline const juce::Colour paletteAccent { 0xff78dfc5 };
inline const juce::Colour palettePanel { 0xff171b20 };
inline const juce::Colour paletteText { 0xffedf2f4 };

/** Further colours the editors draw with: stripes, curves, status lines and overs. */
inline const juce::Colour colourGrey { 0xff808080 };
inline const juce::Colour colourWhite { 0xffffffff };
inline const juce::Colour colourOrange { 0xffffa500 }; // JUCE's named orange, the colour of overs
inline const juce::Colour colourAmber { 0xffe6bc77 };
inline const juce::Colour colourCoral { 0xffff9a88 };
inline const juce::Colour colourRose { 0xffe890c8 };
inline const juce::Colour colourCyan { 0xff00ffff };
inline const juce::Colour colourBlue { 0xff83b8ff };
inline const juce::Colour colourLavender { 0xffbf9afa };

/** Carries the palette into JUCE's standard widgets; draws nothing of its own. */
class Theme final : public juce::LookAndFeel_V4
{
public:
    Theme();
};

} // namespace UI
