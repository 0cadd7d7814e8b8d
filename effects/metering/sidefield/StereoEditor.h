#pragma once

#include "Parameters.h"

#include "frame/ui/Editor.h"
#include "frame/ui/ParameterDrag.h"
#include "frame/ui/PeakMeter.h"
#include "frame/ui/PresetBox.h"
#include "frame/ui/SpectrumView.h"
#include "frame/ui/Vectorscope.h"
#include "frame/ui/Widgets.h"

#include <cmath>

namespace Sidefield
{

class Processor;

/** The spectra of input, output and side energy with the low-mono frequency as a vertical line. */
class LowMonoSpectrum final : public UI::SpectrumView
{
public:
    LowMonoSpectrum();

    /** Moves the low-mono line to a frequency. */
    void setMarker (double hz);
    double getMarker() const noexcept { return markerHz; }

protected:
    void paintOverlay (juce::Graphics&, juce::Rectangle<float> plot) override;

private:
    double markerHz = 120.0;
};

/** Sidefield's editor: the output vectorscope with its correlation, the spectra with the
    low-mono line (drag on it, or use the arrow keys, to move the frequency), the controls, the
    preset menu and a status line. */
class StereoEditor final : public UI::Editor
{
public:
    static constexpr int minWidth = 1000;
    static constexpr int minHeight = 720;

    /** The logarithmic axis of the spectrum, 30 Hz to 20 kHz; dragging maps x onto it. */
    static constexpr double axisLowHz = 30.0;
    static constexpr double axisHighHz = 20000.0;

    /** A quarter semitone up and down: the arrow keys' steps of the low-mono frequency. */
    static inline const double arrowStepUp = std::pow (2.0, 1.0 / 48.0);
    static inline const double arrowStepDown = std::pow (2.0, -1.0 / 48.0);

    explicit StereoEditor (Processor& processor);
    ~StereoEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void timerCallback() override;

    bool keyPressed (const juce::KeyPress&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;

    /** The low-mono frequency for a mouse x over a spectrum rectangle: 30 .. 500 Hz. */
    static float monoBelowAt (float x, juce::Rectangle<int> spectrum) noexcept;

    /** The output's correlation as shown: the engine's reading of the last 100 ms of output,
        kept between host blocks; no signal when that span was silent or nothing has arrived for
        so long that the output levels have fallen to the floor. */
    struct Correlation
    {
        bool hasSignal = false;
        float value = 0.0f;
    };

    /** The correlation line under the vectorscope and whether it warns (anti-phase, orange). */
    struct CorrelationLine
    {
        juce::String text;
        bool warning = false;
    };
    static CorrelationLine correlationLine (Correlation);

    /** The status line for the settings and the shown input and output peaks. */
    juce::String statusText() const;

    juce::Rectangle<int> getScopeBounds() const noexcept { return scopeBounds; }
    juce::Rectangle<int> getSpectrumBounds() const noexcept { return spectrumBounds; }
    juce::Rectangle<int> getControlsBounds() const noexcept { return controlsBounds; }
    const Correlation& getCorrelation() const noexcept { return correlation; }
    const UI::PeakHold& getShownPeaks() const noexcept { return shownPeaks; }
    bool isDragging() const noexcept { return drag.isActive(); }

    UI::Number widthControl, monoBelowControl, balanceControl, outputControl;
    UI::Toggle lowMonoSwitch, bypassSwitch;
    UI::Choice monitorSelector;
    UI::PresetBox presetMenu;

    UI::Vectorscope scope;
    LowMonoSpectrum spectrum;

private:
    void setMonoBelowFromX (float x);
    Correlation readCorrelation() const noexcept;
    void showCorrelation (Correlation);

    Processor& processor;
    juce::RangedAudioParameter* monoBelow = nullptr;

    Correlation correlation;
    UI::PeakHold shownPeaks;
    juce::Rectangle<int> scopeBounds, spectrumBounds, controlsBounds;
    UI::ParameterDrag drag;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StereoEditor)
};

} // namespace Sidefield
