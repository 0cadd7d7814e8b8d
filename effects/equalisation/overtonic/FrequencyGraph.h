#pragma once

#include "HarmonicTypes.h"

#include "frame/ui/RingSpectrum.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

namespace Overtonic
{

class OvertonicProcessor;

/** The gain ranges of the graph's zoom (index = the processor's graphZoom). */
inline constexpr std::array<double, 4> zoomRanges { 6.0, 12.0, 24.0, 32.0 };

/** The large display of the editor: input and output spectra from the analyser rings, each
    band's response as the engine applies it, the combined response with solo and bypass, and a
    node per band at its target frequency. Dragging a node or curve vertically changes the
    band's gain, the wheel its Q, a right click toggles its bypass. Message thread only. */
class FrequencyGraph final : public juce::Component,
                             public juce::SettableTooltipClient
{
public:
    static inline const juce::String defaultTooltip { juce::CharPointer_UTF8 ("Drag a node vertically: gain \xc2\xb7 Wheel on node/curve: Q \xc2\xb7 Right-click: band bypass") };
    static inline const juce::String emptyHoverTooltip { juce::CharPointer_UTF8 ("Drag: gain \xc2\xb7 Wheel: Q \xc2\xb7 Right-click: band bypass") };
    static inline const juce::String hintText { juce::CharPointer_UTF8 ("Drag: gain   \xc2\xb7   Wheel: Q   \xc2\xb7   Right-click: bypass   \xc2\xb7   Curves and nodes show effective EQ") };

    explicit FrequencyGraph (OvertonicProcessor& processorToUse);
    ~FrequencyGraph() override;

    /** Copies the bands' published state, analyses new ring samples and repaints (the editor's timer). */
    void refresh();

    // Geometry, in the graph's own coordinates.
    juce::Rectangle<float> plotArea() const noexcept;
    double maxDisplayFrequency() const noexcept;
    double zoomRange() const noexcept;
    float frequencyToX (double hz) const noexcept;
    float gainToY (double db) const noexcept;
    double yToGain (float y) const noexcept;

    /** A band's node centre (its target frequency, its applied gain held 11 px inside the plot). */
    juce::Point<float> nodePosition (int band) const noexcept;

    /** A node's text: the band's name, with an arrow when its gain parameter lies beyond the
        display range. */
    juce::String nodeLabel (int band) const;

    /** The band under the mouse (nodes first, then curves; the selected band wins ties), or -1. */
    int hitTestBand (juce::Point<float> position) const;

    void paint (juce::Graphics&) override;
    void mouseMove (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;

    const UI::RingSpectrum& analyser() const noexcept { return spectrum; }
    int draggedBand() const noexcept { return dragBand; }

private:
    /** What the graph shows of one band, copied from the display state by refresh. */
    struct BandView
    {
        double targetHz = 0.0, frequencyHz = 220.0, gainDb = 0.0, q = 1.0, soloWeight = 0.0;
        bool engaged = false;
    };

    double publishedRate() const noexcept;
    bool nodeShown (int band) const noexcept;
    void endDrag();
    void paintAxes (juce::Graphics&) const;
    void paintSpectra (juce::Graphics&) const;
    void paintCurves (juce::Graphics&) const;
    void paintNodes (juce::Graphics&) const;

    OvertonicProcessor& processor;
    UI::RingSpectrum spectrum { -100.0f };
    std::array<BandView, (size_t) numBands> views {};
    int dragBand = -1;
    float dragStartY = 0.0f;
    float dragStartGain = 0.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FrequencyGraph)
};

} // namespace Overtonic
