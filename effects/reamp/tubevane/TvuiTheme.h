#pragma once

#include "frame/ui/Theme.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

/** Tubevane's own widget set: one dark look for every standard control, the labelled control of
    one parameter row, the value box that is dragged or typed, and the displays of its pages. */
namespace Tubevane::TVUI
{

//==============================================================================
// Palette: three of the suite's colours and six of Tubevane's own.

using UI::paletteBackground;
using UI::palettePanel;
using UI::paletteText;

inline const juce::Colour accentTeal { 0xff72dfc4 };
inline const juce::Colour mutedText { 0xffadb8c0 };
inline const juce::Colour preampRed { 0xffff9292 };
inline const juce::Colour powerAmber { 0xffffcb73 };
inline const juce::Colour transformerLilac { 0xffc895e6 };
inline const juce::Colour skyBlue { 0xff8bc4e5 };

/** Component properties the Theme reads: a slider drawn as its value box alone, and a text button
    whose text sits at the left. */
inline const juce::Identifier numericOnlyProperty { "numericOnly" };
inline const juce::Identifier alignLeftProperty { "alignLeft" };

/** Fonts of the widget set. */
inline juce::Font plainFont (float height) { return juce::Font (juce::FontOptions (height)); }
inline juce::Font boldFont (float height) { return juce::Font (juce::FontOptions (height, juce::Font::bold)); }

/** The panel behind a page's group of widgets: a rounded, faintly tinted card, with a tinted title
    band when titled. */
void drawSection (juce::Graphics& g, juce::Rectangle<int> area, juce::Colour colour, const juce::String& title);

//==============================================================================
/** Draws every standard control in Tubevane's dark style. */
class Theme final : public juce::LookAndFeel_V4
{
public:
    Theme();
    ~Theme() override = default;

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour, bool highlighted, bool down) override;
    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;
    void drawButtonText (juce::Graphics&, juce::TextButton&, bool highlighted, bool down) override;
    void drawToggleButton (juce::Graphics&, juce::ToggleButton&, bool highlighted, bool down) override;

    void drawComboBox (juce::Graphics&, int width, int height, bool down, int buttonX, int buttonY, int buttonW, int buttonH,
                       juce::ComboBox&) override;
    juce::Font getComboBoxFont (juce::ComboBox&) override;
    void positionComboBoxText (juce::ComboBox&, juce::Label&) override;

    void drawLabel (juce::Graphics&, juce::Label&) override;
    juce::Font getLabelFont (juce::Label&) override;

    void drawLinearSlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos, float minSliderPos, float maxSliderPos,
                           juce::Slider::SliderStyle, juce::Slider&) override;
    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos, float startAngle, float endAngle,
                           juce::Slider&) override;
    juce::Label* createSliderTextBox (juce::Slider&) override;
    juce::Slider::SliderLayout getSliderLayout (juce::Slider&) override;

    /** The colour a button's background starts from. */
    static juce::Colour buttonBase (bool toggled, bool highlighted, bool down);

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Theme)
};

//==============================================================================
/** The value box of every slider: a drag along the box (right or up increases) moves the value,
    Shift ten times finer; a double-click types a value. A drag opens one change gesture once it
    has gone 3 px and closes it on release. */
class DragValue final : public juce::Label
{
public:
    static constexpr int dragThreshold = 3;
    static constexpr double step = 0.0025;
    static constexpr double fineStep = 0.00025;

    explicit DragValue (juce::Slider& owner);
    ~DragValue() override;

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void enablementChanged() override;

    bool isDragging() const noexcept { return dragNotification != nullptr; }

private:
    juce::Slider& slider;
    double dragStartProportion = 0.0;
    std::unique_ptr<juce::Slider::ScopedDragNotification> dragNotification;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DragValue)
};

} // namespace Tubevane::TVUI
