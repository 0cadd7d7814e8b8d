/*
 * Draws one compressor curve from the processor's current parameter values and, in the two shape
 * modes, lets the mouse bend it. Painting takes a fresh snapshot and evaluates the gain law and
 * shape function from GainComputer.h, so the picture uses the same formulas as the envelope. A
 * drag runs the other way: the pointer's height is turned back into a shape, written through the
 * drag object, and a repaint is requested. Both directions rely on the same plot geometry and on
 * the curve's value at half the set time.
 */
#include "CurveView.h"

#include "GainComputer.h"
#include "Processor.h"

#include "frame/ui/CompressorPalette.h"
#include "frame/ui/Polyline.h"

#include <cmath>

namespace Pinchwell
{

namespace Palette = UI::CompressorPalette;

namespace
{
    constexpr int curvePoints = 161;

    const juce::String transferTooltip { "Static 6 dB knee transfer: input and output in dBFS, before Makeup." };
    const juce::String shapeTooltip { "Drag vertically to edit Shape. Numeric Shape field edits the same parameter. "
                                      "90% progress at the selected time; release reduces actual GR." };
}

CurveView::CurveView (Processor& processorToUse, Mode modeToUse)
    : processor (processorToUse), mode (modeToUse)
{
    setTooltip (mode == transfer ? transferTooltip : shapeTooltip);
}

// The limits keep the width and height from going negative in a tiny component. A 200 by 148 view
// gives x 31, y 20, width 161 and height 100.
juce::Rectangle<float> CurveView::plotArea (int width, int height)
{
    const auto inner = std::max (width - 16, 0);
    const auto margin = std::min (inner, 23);
    const auto h0 = std::max (height - 40, 0);
    return { (float) (8 + margin), 20.0f, (float) (inner - margin), (float) (h0 - std::min (h0, 8)) };
}

float CurveView::shapeForDrag (int y, int height)
{
    const auto low = (float) shapeProgress (0.5, 100.0);
    const auto high = (float) shapeProgress (0.5, -100.0);
    // Repeats plotArea's top of 20 and height of height - 48, so the two must change together. The
    // limits are the midpoints at shapes +100 and -100, about 0.1125 and 0.714; staying below 0.9
    // keeps the outer logarithm's argument positive.
    const auto c = std::clamp (1.0f - (float) (y - 20) / (float) std::max (height - 48, 1), low, high);
    // Inverts 0.9 * 0.5^e with e = 3^(s/100). At height 148, y = 75 gives c = 0.45, so e = 1 and
    // the shape is 0.
    const auto s = 100.0f * std::log (std::log (c / 0.9f) / std::log (0.5f)) / std::log (3.0f);
    return std::clamp (s, -100.0f, 100.0f);
}

float CurveView::transferOutput (float inputDb, float thresholdDb, float ratio)
{
    // With threshold -18 and ratio 4, an input of -6 lies 12 dB over, is reduced by 9 dB and
    // leaves at -15.
    return inputDb - computeStaticGainReduction (inputDb, thresholdDb, ratio);
}

// Null in transfer mode, which has no shape to edit.
juce::RangedAudioParameter* CurveView::shapeParameter() const
{
    return mode == attackShape ? processor.core.parameter ((size_t) attackShapeIndex)
         : mode == releaseShape ? processor.core.parameter ((size_t) releaseShapeIndex)
                                : nullptr;
}

void CurveView::paint (juce::Graphics& g)
{
    const auto width = getWidth();
    const auto plot = plotArea (width, getHeight());
    const auto bottom = plot.getBottom();

    g.setColour (Palette::panel);
    g.fillRoundedRectangle (plot, 3.0f);

    g.setColour (Palette::grid);
    for (int k = 0; k <= 4; ++k)
    {
        const auto x = (float) (int) (plot.getX() + plot.getWidth() * (float) k / 4.0f);
        const auto y = (float) (int) (plot.getY() + plot.getHeight() * (float) k / 4.0f);
        g.drawVerticalLine ((int) x, plot.getY(), bottom);
        g.drawHorizontalLine ((int) y, plot.getX(), plot.getRight());
    }

    g.setColour (Palette::text);
    g.setFont (juce::FontOptions (11.0f));
    const auto axisWidth = mode == transfer ? 26 : 27;
    const auto top = (int) plot.getY();
    const auto below = juce::Rectangle<int> ((int) plot.getX(), (int) bottom + 2, (int) plot.getWidth(), 16);
    g.drawText (mode == transfer ? "0" : "1.0", 0, top - 5, axisWidth, 14, juce::Justification::centredRight, true);
    g.drawText (mode == transfer ? "-60" : "0", 0, (int) bottom - 7, axisWidth, 14, juce::Justification::centredRight, true);
    g.drawText (mode == transfer ? "Input dBFS  -60 to 0" : "0       Time (90%)       1x", below, juce::Justification::centred, true);

    if (mode != transfer)
        g.drawText (mode == attackShape ? "Progress toward GR target" : "Recovery progress | GR falls", 0, 0, width, 18,
                    juce::Justification::centred, true);

    const auto values = processor.core.snapshot();
    const auto shape = mode == attackShape ? values[(size_t) attackShapeIndex] : values[(size_t) releaseShapeIndex];
    // Indexes the accents by the enum's value, so reordering Mode changes the colours.
    const auto colour = Palette::accents[(size_t) mode];
    juce::Path curve;

    for (int j = 0; j < curvePoints; ++j)
    {
        // t spans -60 to 0 dBFS in transfer mode, in steps of 0.375 dB, and zero to one set time
        // otherwise. A shape curve therefore ends at 0.9 of the plot's height, not at the top.
        const auto t = (float) j / (float) (curvePoints - 1);
        float v;

        if (mode == transfer)
            v = (transferOutput (60.0f * t - 60.0f, values[(size_t) thresholdIndex], values[(size_t) ratioIndex]) + 60.0f) / 60.0f;
        else
            v = (float) shapeProgress (t, shape);

        const juce::Point<float> point (plot.getX() + plot.getWidth() * t, bottom - plot.getHeight() * v);

        UI::addPolylinePoint (curve, point, j == 0);
    }

    g.setColour (colour);
    g.strokePath (curve, juce::PathStrokeType (2.0f));

    if (mode != transfer)
    {
        // The handle marks the half-time point that shapeForDrag solves for, so it sits level with
        // the pointer until the shape reaches a limit.
        const auto middle = juce::Point<float> (plot.getX() + plot.getWidth() * 0.5f,
                                                bottom - plot.getHeight() * (float) shapeProgress (0.5, shape));
        g.fillEllipse (juce::Rectangle<float> (10.0f, 10.0f).withCentre (middle));
    }
}

void CurveView::mouseDown (const juce::MouseEvent& event)
{
    drag.begin (shapeParameter());

    // Applies the press position at once, so a click without movement already sets the shape.
    if (drag.isActive())
        mouseDrag (event);
}

void CurveView::mouseDrag (const juce::MouseEvent& event)
{
    if (! drag.isActive())
        return;

    // Uses the absolute height, not the distance from where the drag began.
    drag.set (shapeForDrag (event.getPosition().y, getHeight()));
    repaint();
}

void CurveView::mouseUp (const juce::MouseEvent&)
{
    drag.end();
}

} // namespace Pinchwell
