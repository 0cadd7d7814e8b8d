#pragma once

#include "BandFilters.h"
#include "EqTypes.h"

#include "frame/ui/RingSpectrum.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <cstdint>

namespace Bandwright
{

class BandwrightProcessor;

/** A slot's colour by its frequency: a palette from red at 20 Hz through amber, yellow, green,
    cyan and blue to violet at 20 kHz, interpolated on a log scale. */
juce::Colour bandColour (double frequencyHz);

/** "250 Hz" below 1 kHz, "1.25 kHz" from there (judged on the rounded value). */
juce::String frequencyText (double frequencyHz);

/** The gain ranges of the graph's zoom (index = the processor's graphZoom). */
inline constexpr std::array<double, 5> zoomRanges { 6.0, 12.0, 18.0, 24.0, 30.0 };

/** The large display of the editor: a log frequency axis with input and output spectra, each
    existing slot's response and the combined response per scope, and a handle per slot that
    the mouse drags (frequency and gain, threshold handles for dynamic slots), rolls (Q),
    right-clicks (bypass) and double-clicks (a new band). Message thread only. */
class FrequencyGraph final : public juce::Component,
                             public juce::SettableTooltipClient
{
public:
    struct HitResult
    {
        int slot = -1;
        int side = 0;          // 0 main handle or curve, -1 upper threshold handle, +1 lower
        bool onHandle = false; // true for a main handle
    };

    static inline const juce::String emptyHint { "Double-click empty space to add a band. Drag: frequency / gain. Wheel: Q. Right-click: bypass." };
    static inline const juce::String legendHint { "White: Global. Scope curves are reference products when L/R and M/S are mixed. Curves show frozen linear EQ; saturation is included in the measured output spectrum. Input/output FFTs use the same calibration and the right-hand dBFS axis." };
    static inline const juce::String sixDbCutHint { "A 6 dB/oct cut has no independent Q. Choose a higher slope to adjust resonance." };
    static inline const juce::String footerText { "Double-click: add band   |   Drag: frequency / gain   |   Wheel: Q   |   Right-click: bypass" };
    static inline const juce::String emptyGraphText { "Double-click the graph to add a band" };
    static inline const juce::String limitText { "20-band limit reached" };
    static constexpr std::uint32_t limitNoticeMs = 1800;

    explicit FrequencyGraph (BandwrightProcessor& processorToUse);
    ~FrequencyGraph() override;

    // Geometry, in the graph's own coordinates.
    juce::Rectangle<float> plotArea() const noexcept;
    double maxDisplayFrequency() const noexcept;
    double zoomRange() const noexcept;
    float frequencyToX (double hz) const noexcept;
    double xToFrequency (float x) const noexcept;
    float gainToY (double db) const noexcept;
    double yToGain (float y) const noexcept;
    juce::Point<float> handlePosition (int slot) const noexcept;
    juce::Point<float> thresholdHandlePosition (int slot, int side) const noexcept;

    /** Runs the analyser on new samples and repaints (the editor's timer). */
    void updateAnalyser();

    /** Every slot's settings with what the engine published for it. */
    std::array<EqBandView, (size_t) numSlots> buildBandViews() const;

    using juce::Component::hitTest;
    HitResult hitTest (juce::Point<float> position) const;

    /** Sets the tooltip for a hit (or none). */
    void setHover (HitResult hit);

    /** Ends the gestures of a drag in progress. */
    void endDrag();

    /** Shows "20-band limit reached" for 1.8 s from now. */
    void armLimitNotice();
    bool limitNoticeShowing() const noexcept;

    void paint (juce::Graphics&) override;
    void mouseMove (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;

    const UI::RingSpectrum& analyser() const noexcept { return spectrum; }
    int draggedSlot() const noexcept { return dragSlot; }

private:
    double publishedRate() const noexcept;
    bool slotExists (int slot) const noexcept;
    void paintLegend (juce::Graphics&, bool leftRightUsed, bool midSideUsed, const std::array<bool, 5>& used) const;
    void paintGrids (juce::Graphics&) const;
    void paintAnalyser (juce::Graphics&) const;
    void paintCurves (juce::Graphics&, const EqSettings&, const std::array<EqBandView, (size_t) numSlots>&, const std::array<bool, 5>& used) const;
    void paintHandles (juce::Graphics&, const EqSettings&) const;

    BandwrightProcessor& processor;
    UI::RingSpectrum spectrum { -120.0f };
    std::uint32_t limitNoticeUntil = 0;
    int dragSlot = -1;
    int dragSide = 0;
    float dragStartY = 0.0f;
    double dragStartGain = 0.0;
    double dragStartThreshold = -24.0;
    bool dragsGain = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FrequencyGraph)
};

} // namespace Bandwright
