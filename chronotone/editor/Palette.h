#pragma once

#include "frame/ui/Theme.h"

namespace Chronotone
{

// The suite's four colours.
using UI::paletteAccent;
using UI::paletteBackground;
using UI::palettePanel;
using UI::paletteText;

// The editor's own colours: cards and header texts.
inline const juce::Colour paletteAmber { 0xffedb45d };
inline const juce::Colour paletteCyan { 0xff71ced9 };
inline const juce::Colour paletteMuted { 0xff9faeb9 };
inline const juce::Colour paletteLavender { 0xffb49adc };

// The timeline canvas's colours.
inline const juce::Colour canvasAmber { 0xffefb75e };    // MIDI guide, original positions
inline const juce::Colour canvasCyan { 0xff65dbe8 };     // alignment targets
inline const juce::Colour canvasGray { 0xff94a0a9 };     // original contour, guide, locked anchors
inline const juce::Colour canvasSlate { 0xff303b43 };    // grid lines, ruler ticks, lane separators
inline const juce::Colour canvasMint { 0xff7be5bc };     // note targets, edited positions, focus outline
inline const juce::Colour canvasSteel { 0xff9caab2 };    // secondary text: ruler labels, lane titles, hints
inline const juce::Colour canvasLight { 0xffe6ecef };    // primary text
inline const juce::Colour canvasViolet { 0xffc7a0ed };   // selection highlight

} // namespace Chronotone
