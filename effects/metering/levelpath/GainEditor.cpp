#include "GainEditor.h"
#include "Processor.h"

#include "frame/ui/Header.h"

namespace Levelpath
{

GainEditor::GainEditor (Processor& p)
    : UI::Editor (UI::EditorContext::of (p), "Levelpath", minWidth, minHeight),
      gain (p.core.parameters, "gainDb", "Gain", " dB"),
      processor (p)
{
    gain.slider.setSliderStyle (juce::Slider::LinearVertical);
    gain.slider.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 96, 28);
    gain.label.setJustificationType (juce::Justification::centred);
    addAndMakeVisible (gain);
    addAndMakeVisible (inputMeter);
    addAndMakeVisible (outputMeter);
    showPeaks();
    resized();
}

GainEditor::Geometry GainEditor::geometry() const
{
    const auto a = std::max (0, getWidth() - 48);
    const auto b = std::max (0, getHeight() - 48);
    return { a, b, std::min (b, 50) };
}

void GainEditor::resized()
{
    storeSize();
    const auto [a, b, t] = geometry();
    gain.setBounds (a / 2 - 28, t + 34, 104, b - t - 20);
    inputMeter.setBounds (meterPanelArea (false));
    outputMeter.setBounds (meterPanelArea (true));
}

void GainEditor::timerCallback()
{
    if (isRenderingOffline())
        return;

    shownPeaks.takeFrom (processor.core.analysisBus);
    showPeaks();
}

void GainEditor::showPeaks()
{
    const auto channels = processor.core.analysisBus.channels.load();
    inputMeter.setPeaks (shownPeaks, 0, channels);
    outputMeter.setPeaks (shownPeaks, 2, channels);
}

juce::Rectangle<int> GainEditor::meterPanelArea (bool output) const
{
    const auto [a, b, t] = geometry();
    const auto p = a / 3 >= 13 ? a / 3 - 12 : 0;
    return { output ? 24 + a - p : 24, t + 24, p, b - t };
}

void GainEditor::paint (juce::Graphics& g)
{
    g.fillAll (UI::paletteBackground);
    UI::paintHeader (g, "Levelpath", getWidth());
    drawGainScale (g);
}

void GainEditor::drawGainScale (juce::Graphics& g) const
{
    g.setColour (UI::paletteText);
    g.setFont (juce::FontOptions (14.0f));

    for (const auto dB : { -24.0, 0.0, 24.0 })
    {
        const auto position = juce::roundToInt (gain.slider.getPositionOfValue (dB));
        const auto text = (dB > 0 ? "+" : "") + juce::String ((int) dB) + " dB";
        g.drawText (text, gain.getRight() + 2, gain.getY() + gain.slider.getY() + position - 10, 62, 20,
                    juce::Justification::centredLeft, false);
    }
}

} // namespace Levelpath
