#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace UI
{

/** A caption above a horizontal slider with an editable value box, bound to a float parameter. */
class Number final : public juce::Component
{
public:
    Number (juce::AudioProcessorValueTreeState& parameters, const juce::String& parameterId,
            const juce::String& caption, const juce::String& suffix);
    ~Number() override;

    void resized() override;

    juce::Label label;
    juce::Slider slider;

private:
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> attachment;
};

/** A caption above a drop-down filled from a choice parameter, bound to it. */
class Choice final : public juce::Component
{
public:
    Choice (juce::AudioProcessorValueTreeState& parameters, const juce::String& parameterId, const juce::String& caption);
    ~Choice() override;

    void resized() override;

    juce::Label label;
    juce::ComboBox box;

private:
    std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> attachment;
};

/** A toggle button whose caption is also its tooltip, bound to a bool parameter. */
class Toggle final : public juce::ToggleButton
{
public:
    Toggle (juce::AudioProcessorValueTreeState& parameters, const juce::String& parameterId, const juce::String& caption);
    ~Toggle() override;

private:
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> attachment;
};

} // namespace UI
