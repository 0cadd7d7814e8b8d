#pragma once

#include "TvuiTheme.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <memory>

namespace Tubevane
{
class Processor;
}

namespace Tubevane::TVUI
{

/** How a control shows its row: which widget, where the caption goes and where the value box. */
enum ControlKind : int
{
    fader = 0,
    knob = 1,
    verticalFader = 2,
    valueOnly = 3,
    valueWithSideLabel = 4,
    choice = 5,
    wideChoice = 6,
    toggle = 7,
    sideToggle = 8,
    segmentedRow = 9,
    segmentedColumn = 10
};

/** One labelled widget for one row of the parameter table. The row's data picks the widget: four
    segment buttons for the oversampling factors and the pedal style, a combo box for the other
    lists (and "Supply"), a toggle switch for the other two-choice rows, and a slider for the
    continuous rows. Sliders, toggles and combo boxes are bound by JUCE's attachments; a segment
    click sets its row through the processor inside one change gesture. */
class Control final : public juce::Component
{
public:
    static constexpr int numSegments = 4;

    /** The slider's tooltip after the row's name. */
    static inline const juce::String sliderHint {
        " - drag value up/right; Shift for fine adjustment; double-click value to type. Double-click knob/fader to reset."
    };

    Control (Processor& processor, int row);
    ~Control() override;

    void setKind (int newKind);
    int getKind() const noexcept { return kind; }
    int getRow() const noexcept { return parameterIndex; }

    void resized() override;

    /** The widget kind the row's data gives: segments, choice, toggle or fader. */
    static int kindForRow (int row);

    /** True for a row that gets four segment buttons. */
    static bool hasSegments (int row);

    Processor& processor;
    const int parameterIndex;
    int kind = fader;

    juce::Label label;
    juce::Slider slider;
    juce::ComboBox choiceBox;
    juce::ToggleButton toggle;
    std::array<juce::TextButton, numSegments> segments;

    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> sliderAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> comboBoxAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> buttonAttachment;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Control)
};

} // namespace Tubevane::TVUI
