#pragma once

#include "frame/ui/Editor.h"
#include "frame/ui/Widgets.h"

#include <array>

namespace Levelpath
{

class Processor;

/** Levelpath's editor: a vertical gain control between input and output peak-meter panels. */
class GainEditor final : public UI::Editor
{
public:
    static constexpr int minWidth = 660;
    static constexpr int minHeight = 360;
    static constexpr float peakDecayPerTick = 0.89f;
    static inline const juce::Colour overColour { 0xffffa500 };

    explicit GainEditor (Processor& processor);

    void paint (juce::Graphics&) override;
    void resized() override;
    void timerCallback() override;

    /** Meter panel areas for the current size (input, output). */
    juce::Rectangle<int> meterPanelArea (bool output) const;

    /** How one meter column shows a held peak v of channel index of n channels. */
    struct ChannelReading
    {
        juce::String valueText, label;
        juce::Colour colour;
        float level = 0.0f; // filled part of the bar, 0 .. 1 for -60 .. 0 dBFS
        bool over = false;  // above 0 dBFS
    };
    static ChannelReading readChannel (float v, int index, int n);

    UI::Number gain;
    std::array<float, 4> shownPeaks {};

private:
    struct Geometry { int a, b, t; };
    Geometry geometry() const;
    void drawMeterPanel (juce::Graphics&, juce::Rectangle<int> area, int firstPeak, const juce::String& title) const;
    void drawGainScale (juce::Graphics&) const;

    Processor& processor;
};

} // namespace Levelpath
