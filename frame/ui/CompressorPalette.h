#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

namespace UI
{

/** The colours of the compressors' editors (Pinchwell and Tierglide): the suite's background and
    panel, a text colour of their own, a grid, secondary text, and four section accents. */
namespace CompressorPalette
{
    inline const juce::Colour background { 0xff20242a };
    inline const juce::Colour panel { 0xff171b20 };
    inline const juce::Colour text { 0xffecf0f3 };
    inline const juce::Colour grid { 0xff39424b };
    inline const juce::Colour dim { 0xffa3afb9 };

    inline const juce::Colour coral { 0xffff7b83 };
    inline const juce::Colour green { 0xff69e4ba };
    inline const juce::Colour cyan { 0xff64d8ed };
    inline const juce::Colour amber { 0xffffc15a };
    inline const juce::Colour grey { 0xffa6afb8 };

    /** The section accents in order: coral, green, cyan, amber. */
    inline const std::array<juce::Colour, 4> accents { coral, green, cyan, amber };

    /** The sections' background: the panel brightened by 0.04 (255 - (255 - c) / 1.04 per channel). */
    inline const juce::Colour section = panel.brighter (0.04f);

    /** The look-and-feel colours of the compressors' widgets. */
    inline void apply (juce::LookAndFeel_V4& lookAndFeel)
    {
        lookAndFeel.setColour (juce::ResizableWindow::backgroundColourId, background);
        lookAndFeel.setColour (juce::Label::textColourId, text);
        lookAndFeel.setColour (juce::Slider::textBoxTextColourId, text);
        lookAndFeel.setColour (juce::Slider::textBoxBackgroundColourId, panel);
        lookAndFeel.setColour (juce::Slider::textBoxOutlineColourId, grid);
        lookAndFeel.setColour (juce::ComboBox::backgroundColourId, panel);
        lookAndFeel.setColour (juce::ComboBox::textColourId, text);
        lookAndFeel.setColour (juce::PopupMenu::backgroundColourId, panel);
        lookAndFeel.setColour (juce::ToggleButton::textColourId, text);
        lookAndFeel.setColour (juce::ToggleButton::tickColourId, green);
    }
}

} // namespace UI
