#include "GainEditor.h"
#include "Processor.h"

#include <cmath>

namespace Levelpath
{

namespace
{
    constexpr float silenceFloor = 0.000001f;

    juce::String headerText (const juce::String& title)
    {
        return title.endsWith (" (Velmora)") ? title : title + " (Velmora)";
    }
}

GainEditor::GainEditor (Processor& p)
    : UI::Editor (UI::EditorContext::of (p), "Levelpath", minWidth, minHeight),
      gain (p.core.parameters, "gainDb", "Gain", " dB"),
      processor (p)
{
    gain.slider.setSliderStyle (juce::Slider::LinearVertical);
    gain.slider.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 96, 28);
    gain.label.setJustificationType (juce::Justification::centred);
    addAndMakeVisible (gain);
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
}

void GainEditor::timerCallback()
{
    if (isRenderingOffline())
        return;

    for (int k = 0; k < 4; ++k)
        shownPeaks[(size_t) k] = std::max (shownPeaks[(size_t) k] * peakDecayPerTick, Frame::takePeak (processor.core.analysisBus, k));

    repaint();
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

    g.setColour (UI::paletteText);
    g.setFont (juce::FontOptions (24.0f));
    g.drawText (headerText ("Levelpath"), 24, 12, getWidth() - 48, 36, juce::Justification::centredLeft, true);

    drawMeterPanel (g, meterPanelArea (false), 0, "Input");
    drawMeterPanel (g, meterPanelArea (true), 2, "Output");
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

GainEditor::ChannelReading GainEditor::readChannel (float v, int index, int n)
{
    const auto over = v > 1.0f;
    ChannelReading reading;
    reading.over = over;
    reading.valueText = v > silenceFloor ? juce::String (20.0f * std::log10 (v), 1) : juce::String ("-inf");
    reading.label = over ? "OVER" : n == 1 ? "Mono" : index == 0 ? "L" : "R";
    reading.colour = over ? overColour : UI::paletteText;
    reading.level = juce::jlimit (0.0f, 1.0f, (20.0f * std::log10 (std::max (v, silenceFloor)) + 60.0f) / 60.0f);
    return reading;
}

void GainEditor::drawMeterPanel (juce::Graphics& g, juce::Rectangle<int> area, int firstPeak, const juce::String& title) const
{
    g.setColour (UI::palettePanel);
    g.fillRoundedRectangle (area.toFloat(), 12.0f);

    g.setColour (UI::paletteText);
    g.setFont (juce::FontOptions (22.0f));
    g.drawText (title, area.removeFromTop (std::min (50, area.getHeight())), juce::Justification::centred, false);

    g.setFont (juce::FontOptions (15.0f));
    g.drawText ("Sample peak / dBFS", area.removeFromBottom (std::min (32, area.getHeight())), juce::Justification::centred, false);

    const auto region = area.reduced (20, 10);
    const auto n = std::min (2, processor.core.analysisBus.channels.load());

    if (n <= 0)
        return;

    const auto pitch = region.getWidth() / n;
    const auto barWidth = std::max (0, pitch - 16);

    for (int i = 0; i < n; ++i)
    {
        const auto x = region.getX() + i * region.getWidth() / n + 8;
        const auto reading = readChannel (shownPeaks[(size_t) (firstPeak + i)], i, n);
        auto column = juce::Rectangle<int> (x, region.getY(), barWidth, region.getHeight());

        g.setColour (reading.colour);
        g.setFont (juce::FontOptions (14.0f));
        g.drawText (reading.valueText, column.removeFromBottom (std::min (24, column.getHeight())), juce::Justification::centred, false);

        g.setFont (juce::FontOptions (12.0f));
        g.drawText (reading.label, column.removeFromBottom (std::min (20, column.getHeight())), juce::Justification::centred, false);

        const auto u = column.getHeight();
        g.setColour (UI::paletteBackground);
        g.fillRoundedRectangle (column.toFloat(), 5.0f);

        const auto filled = std::min (u, (int) ((float) u * reading.level));
        g.setColour (reading.over ? overColour : UI::paletteAccent);
        g.fillRoundedRectangle (column.removeFromBottom (filled).toFloat(), 5.0f);
    }
}

} // namespace Levelpath
