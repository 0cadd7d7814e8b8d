/*
 * Lays out and paints a gain slider between two peak meters. On each timer tick the held peaks are
 * refreshed from the processor's analysis bus and handed to both meters, while the slider works on
 * the processor's parameters.
 */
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

void GainEditor::resized()
{
    storeSize();
    const auto body = bodyArea();
    gain.setBounds (body.getWidth() / 2 - 28, body.getY() + 10, 104, body.getHeight() - 20);
    inputMeter.setBounds (meterPanelArea (false));
    outputMeter.setBounds (meterPanelArea (true));
}

void GainEditor::timerCallback()
{
    // During an offline render the meters keep their last reading.
    if (isRenderingOffline())
        return;

    shownPeaks.takeFrom (processor.core.analysisBus);
    showPeaks();
}

void GainEditor::showPeaks()
{
    const auto channels = processor.core.analysisBus.channels.load();
    inputMeter.setPeaks (shownPeaks, 0, channels);
    // Output peaks start at slot 2, matching the order in which GainEngine::process stores them.
    outputMeter.setPeaks (shownPeaks, 2, channels);
}

juce::Rectangle<int> GainEditor::meterPanelArea (bool output) const
{
    const auto body = bodyArea();
    // A third of the width less a 12-pixel gap, or 0 when that would leave nothing: a body 600
    // wide gives 188, one 38 wide gives 0.
    const auto p = body.getWidth() / 3 >= 13 ? body.getWidth() / 3 - 12 : 0;
    return { output ? body.getRight() - p : body.getX(), body.getY(), p, body.getHeight() };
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
        // The position is relative to the slider, so the offsets of the slider and its parent are
        // added below; the 10 subtracted there centres the 20-pixel text on the mark.
        const auto position = juce::roundToInt (gain.slider.getPositionOfValue (dB));
        const auto text = (dB > 0 ? "+" : "") + juce::String ((int) dB) + " dB";
        g.drawText (text, gain.getRight() + 2, gain.getY() + gain.slider.getY() + position - 10, 62, 20,
                    juce::Justification::centredLeft, false);
    }
}

} // namespace Levelpath
