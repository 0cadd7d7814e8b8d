#pragma once

#include "frame/ui/ParameterDrag.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace Pinchwell
{

class Processor;

/** The static transfer curve (COMPRESSION) or the attack or release shape curve (ATTACK,
    RELEASE). In a shape mode a vertical drag edits the shape, one host gesture per drag. */
class CurveView final : public juce::Component,
                        public juce::SettableTooltipClient
{
public:
    enum Mode
    {
        transfer,
        attackShape,
        releaseShape
    };

    CurveView (Processor& processor, Mode mode);

    void paint (juce::Graphics& g) override;
    void mouseDown (const juce::MouseEvent& event) override;
    void mouseDrag (const juce::MouseEvent& event) override;
    void mouseUp (const juce::MouseEvent& event) override;

    /** The plot's rectangle inside a component of this size. */
    static juce::Rectangle<float> plotArea (int width, int height);

    /** The shape that puts the curve's midpoint at a drag's vertical position y, in a view of
        the given height: dragging up means a faster start (negative shape). */
    static float shapeForDrag (int y, int height);

    /** The transfer curve's output level (dBFS, before makeup) for an input level. */
    static float transferOutput (float inputDb, float thresholdDb, float ratio);

    Mode getMode() const noexcept { return mode; }
    bool isDragging() const noexcept { return drag.isActive(); }

private:
    juce::RangedAudioParameter* shapeParameter() const;

    Processor& processor;
    Mode mode;
    UI::ParameterDrag drag;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CurveView)
};

} // namespace Pinchwell
