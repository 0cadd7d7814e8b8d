#pragma once

#include "frame/ui/Editor.h"
#include "frame/ui/PeakMeter.h"
#include "frame/ui/Widgets.h"

namespace Levelpath
{

class Processor;

/** Levelpath's editor: a vertical gain control between input and output peak-meter panels. */
class GainEditor final : public UI::Editor
{
public:
    static constexpr int minWidth = 660;
    static constexpr int minHeight = 360;

    explicit GainEditor (Processor& processor);

    void paint (juce::Graphics&) override;
    void resized() override;
    void timerCallback() override;

    /** Meter panel areas for the current size (input, output). */
    juce::Rectangle<int> meterPanelArea (bool output) const;

    UI::Number gain;
    UI::PeakHold shownPeaks; // input 0, input 1, output 0, output 1

private:
    void showPeaks();
    void drawGainScale (juce::Graphics&) const;

    Processor& processor;
    UI::PeakMeter inputMeter { "Input" };
    UI::PeakMeter outputMeter { "Output" };
};

} // namespace Levelpath
