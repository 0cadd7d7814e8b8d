/*
 * Draws an equaliser's bands over input and output spectra and turns mouse gestures into parameter
 * changes. A refresh copies the published band state into a local array, and painting and hit
 * testing then work from that copy, so what is clicked matches what was last read. Edits go the
 * other way, straight to the processor's band parameters, and show up in the curves after a later
 * refresh. Shared mapping functions tie pixels to hertz and decibels for drawing and picking
 * alike. A vertical drag holds one parameter change gesture open from press to release, so each
 * path that can end it must go through the same closing step.
 */
#include "FrequencyGraph.h"
#include "BandCard.h"
#include "HarmonicEngine.h"
#include "Processor.h"

#include "frame/NumberText.h"
#include "frame/ui/EqualiserGraph.h"
#include "frame/ui/Polyline.h"

#include <algorithm>
#include <cmath>
#include <complex>

namespace Overtonic
{

namespace
{
    const juce::Colour levelText { 0xff8c96a5 };
    const juce::Colour hintColour { 0xffa3adba };

    constexpr float nodeDiameter = 22.0f;
    // Equal to the node's radius, so a disc whose centre is held this far inside the plot does not
    // cross its top or bottom edge.
    constexpr float nodeInset = 11.0f;
    constexpr float nodeReach = 18.0f;
    constexpr float curveReach = 7.0f;

    using UI::EqGraph::font;

    juce::String frequencyLabel (double hz)
    {
        return hz < 1000.0 ? juce::String (juce::roundToInt (hz)) + " Hz" : juce::String (juce::roundToInt (hz / 1000.0)) + " kHz";
    }

    double toDb (std::complex<double> h)
    {
        // The floor of 1.0e-10 keeps the logarithm finite for a zero response, which then reads as
        // -200 dB.
        return 20.0 * std::log10 (std::max (std::abs (h), 1.0e-10));
    }
}

FrequencyGraph::FrequencyGraph (OvertonicProcessor& processorToUse)
    : processor (processorToUse)
{
    setTooltip (defaultTooltip);
    setMouseCursor (juce::MouseCursor::CrosshairCursor);
    refresh();
}

FrequencyGraph::~FrequencyGraph()
{
    // Closes a gesture still open if the graph is destroyed in the middle of a drag, so that the
    // parameter's begin call gets its end.
    endDrag();
}

double FrequencyGraph::publishedRate() const noexcept
{
    return UI::EqGraph::rateOrDefault ((double) processor.display().sampleRate.load());
}

juce::Rectangle<float> FrequencyGraph::plotArea() const noexcept
{
    const auto w = getWidth(), h = getHeight();
    // The margins are 62 px left and right, 25 px above and 48 px below. A component of 800 x 400
    // gives a plot of 676 x 327 that ends at y = 352. The clamps make a small component yield an
    // empty plot rather than a negative size, which callers test for.
    return { 62.0f, 25.0f, (float) std::max (0, w - 124), (float) std::max (0, std::max (0, h - 50) - 23) };
}

double FrequencyGraph::maxDisplayFrequency() const noexcept
{
    return UI::EqGraph::highestFrequency (publishedRate());
}

double FrequencyGraph::zoomRange() const noexcept
{
    return UI::EqGraph::zoomRange (zoomRanges, processor.graphZoom().load());
}

float FrequencyGraph::frequencyToX (double hz) const noexcept
{
    const auto plot = plotArea();
    // Logarithmic from 20 Hz at the left edge to the highest shown frequency at the right. With a
    // top of 20 kHz, 200 Hz lands a third of the way across. Lower inputs are held at the left
    // edge, but higher ones run past the right.
    return plot.getX() + plot.getWidth() * (float) (std::log (std::max (hz, 20.0) / 20.0) / std::log (maxDisplayFrequency() / 20.0));
}

float FrequencyGraph::gainToY (double db) const noexcept
{
    return UI::EqGraph::gainToY (plotArea(), db, zoomRange());
}

double FrequencyGraph::yToGain (float y) const noexcept
{
    return UI::EqGraph::yToGain (plotArea(), y, zoomRange());
}

bool FrequencyGraph::nodeShown (int band) const noexcept
{
    const auto t = views[(size_t) band].targetHz;
    // A band whose target is still the default 0 Hz fails this test. It then has no node and
    // cannot be picked by its curve either.
    return t >= 20.0 && t <= maxDisplayFrequency();
}

juce::Point<float> FrequencyGraph::nodePosition (int band) const noexcept
{
    const auto plot = plotArea();
    const auto& v = views[(size_t) band];
    const auto top = plot.getY() + nodeInset;
    // The inner max keeps the upper bound from falling under the lower one in a plot shorter than
    // 22 px, since std::clamp requires ordered bounds.
    const auto y = std::clamp (gainToY (v.gainDb), top, std::max (top, plot.getBottom() - nodeInset));
    return { frequencyToX (v.targetHz), y };
}

juce::String FrequencyGraph::nodeLabel (int band) const
{
    // Reads the parameter and not the applied gain, which places the node. With a range of 12 dB,
    // a setting of 15 dB gets an arrow, while one of exactly 12 dB does not.
    const auto gain = (double) processor.bandValue (band, BandRow::gain);
    auto label = bandName (band);

    if (std::abs (gain) > zoomRange())
        label << juce::String (juce::CharPointer_UTF8 (gain > 0.0 ? "\xe2\x86\x91" : "\xe2\x86\x93"));

    return label;
}

//==============================================================================
void FrequencyGraph::refresh()
{
    const auto& display = processor.display();

    for (size_t band = 0; band < views.size(); ++band)
    {
        const auto& d = display.bands[band];
        auto& v = views[band];
        v.targetHz = d.targetHz.load();
        v.frequencyHz = d.frequencyHz.load();
        v.gainDb = d.gainDb.load();
        v.q = d.q.load();
        v.soloWeight = d.soloWeight.load();
        v.engaged = d.engaged.load();
    }

    spectrum.update (display.analyser);
    repaint();
}

int FrequencyGraph::hitTestBand (juce::Point<float> p) const
{
    const auto plot = plotArea();

    // The extra 8 px lets a node be caught from outside the plot, as one at 20 Hz is centred on
    // the left edge with half its disc beyond it.
    if (! plot.expanded (8.0f).contains (p))
        return -1;

    const auto selected = std::clamp (processor.selectedBand().load(), 0, numBands - 1);
    // Visits the selected band first and wraps round the rest. Because the comparisons below are
    // strict, a later band at the same distance cannot replace it.
    const auto bandAt = [selected] (int i) { return (i + selected) % numBands; };

    auto hit = -1;
    // Starts at the reach, so one variable serves as both the limit and the best distance so far.
    // A node exactly 18 px away is not hit.
    auto nearest = nodeReach;

    for (int i = 0; i < numBands; ++i)
    {
        const auto band = bandAt (i);

        if (! nodeShown (band))
            continue;

        const auto distance = nodePosition (band).getDistanceFrom (p);

        if (distance < nearest)
        {
            nearest = distance;
            hit = band;
        }
    }

    // An empty plot has to leave here, before its width is used as a divisor.
    if (hit >= 0 || plot.getWidth() <= 0.0f)
        return hit;

    const auto fs = publishedRate();
    // The inverse of frequencyToX: a third of the way across gives 200 Hz when the top is 20 kHz.
    const auto hz = 20.0 * std::pow (maxDisplayFrequency() / 20.0, (double) ((p.x - plot.getX()) / plot.getWidth()));
    nearest = curveReach;

    for (int i = 0; i < numBands; ++i)
    {
        const auto band = bandAt (i);

        if (! nodeShown (band))
            continue;

        const auto& v = views[(size_t) band];
        const auto db = toDb (bellResponse (designBell (fs, v.frequencyHz, v.q, v.gainDb), hz, fs));

        // Where a band does almost nothing, its curve runs along the 0 dB line. Skipping it there
        // keeps a click near that line from grabbing a band with no visible effect.
        if (std::abs (db) <= 0.15)
            continue;

        // Only the vertical distance counts, so a steep flank is harder to catch from the side
        // than a flat stretch is from above.
        const auto distance = std::abs (gainToY (db) - p.y);

        if (distance < nearest)
        {
            nearest = distance;
            hit = band;
        }
    }

    return hit;
}

//==============================================================================
void FrequencyGraph::endDrag()
{
    // dragBand is set only when a gesture is begun, so it tells whether one is open. Clearing it
    // below makes a second call do nothing.
    if (dragBand >= 0)
        if (auto* parameter = processor.bandParameter (dragBand, BandRow::gain))
            parameter->endChangeGesture();

    dragBand = -1;
}

void FrequencyGraph::mouseMove (const juce::MouseEvent& e)
{
    const auto band = hitTestBand (e.position);

    if (band < 0)
    {
        setTooltip (emptyHoverTooltip);
        return;
    }

    setTooltip (bandName (band) + "  " + Frame::numberText (views[(size_t) band].targetHz, 2) + " Hz   "
                + Frame::numberText (processor.bandValue (band, BandRow::gain), 1) + " dB   Q "
                + Frame::numberText (processor.bandValue (band, BandRow::q), 2));
}

void FrequencyGraph::mouseDown (const juce::MouseEvent& e)
{
    endDrag();
    const auto band = hitTestBand (e.position);

    if (band < 0)
        return;

    // Stored before the button is checked, so a right click selects the band as well as toggling
    // its bypass.
    processor.selectedBand().store (band);
    repaint();

    if (e.mods.isRightButtonDown() || e.mods.isPopupMenu())
    {
        if (auto* parameter = processor.bandParameter (band, BandRow::bypass))
        {
            parameter->beginChangeGesture();
            processor.setBandParameter (band, BandRow::bypass, processor.bandValue (band, BandRow::bypass) < 0.5f ? 1.0 : 0.0);
            parameter->endChangeGesture();
        }

        return;
    }

    if (auto* parameter = processor.bandParameter (band, BandRow::gain))
    {
        dragBand = band;
        dragStartY = e.position.y;
        // The drag starts from the parameter's own value, not from the height of the node, which
        // may be held at the plot's edge. Pressing off centre therefore causes no jump.
        dragStartGain = processor.bandValue (band, BandRow::gain);
        parameter->beginChangeGesture();
    }
}

void FrequencyGraph::mouseDrag (const juce::MouseEvent& e)
{
    if (dragBand < 0)
        return;

    // The same distance changes the gain by more at a wider zoom range.
    const auto gain = std::clamp (yToGain (e.position.y) + dragStartGain - yToGain (dragStartY), -32.0, 32.0);
    // The gain is worked out from the start of the drag, not from the last event, so returning to
    // the start height restores it. A press where the axis reads 4 dB on a band at 9 dB, moved to
    // 6 dB, gives 11 dB.
    processor.setBandParameter (dragBand, BandRow::gain, gain);
    repaint();
}

void FrequencyGraph::mouseUp (const juce::MouseEvent&)
{
    endDrag();
}

void FrequencyGraph::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    const auto band = hitTestBand (e.position);

    if (band < 0)
        return;

    processor.selectedBand().store (band);

    if (auto* parameter = processor.bandParameter (band, BandRow::q))
    {
        parameter->beginChangeGesture();
        // The wheel scales Q by a ratio, so equal turns up and down cancel unless a limit is met.
        // A delta of 0.1 takes Q from 1 to about 1.22.
        const auto q = std::clamp ((double) processor.bandValue (band, BandRow::q) * std::exp (2.0 * wheel.deltaY), 0.1, 20.0);
        processor.setBandParameter (band, BandRow::q, q);
        parameter->endChangeGesture();
    }

    repaint();
}

//==============================================================================
void FrequencyGraph::paint (juce::Graphics& g)
{
    g.setColour (UI::EqGraph::background);
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 8.0f);
    g.setFont (font (11.0f));

    const auto plot = plotArea();

    if (plot.getWidth() <= 0.0f || plot.getHeight() <= 0.0f)
        return;

    paintAxes (g);

    {
        // The clip covers only the spectra and curves. It is lifted at the end of this scope so
        // that nodes on the left or right edge are drawn whole.
        const juce::Graphics::ScopedSaveState saved (g);
        g.reduceClipRegion (plot.toNearestInt());
        paintSpectra (g);
        paintCurves (g);
    }

    paintNodes (g);

    g.setColour (hintColour);
    g.setFont (font (12.0f));
    g.drawText (hintText, juce::Rectangle<int> (62, getHeight() - 23, getWidth() - 124, 20), juce::Justification::centredLeft, true);
}

void FrequencyGraph::paintAxes (juce::Graphics& g) const
{
    const auto plot = plotArea();
    UI::EqGraph::paintFrequencyGrid (g, plot, maxDisplayFrequency(), [this] (double hz) { return frequencyToX (hz); }, { frequencyLabel, 56.0f, 5.0f });
    UI::EqGraph::paintGainGrid (g, plot, zoomRange(), 57.0f);
    UI::EqGraph::paintLevelScale (g, plot, { levelText, 7.0f, 16.0f, 2.0f });

    const juce::String bar (juce::CharPointer_UTF8 ("\xe2\x94\x81"));
    g.setColour (juce::Colour (0xff8e99a8));
    g.drawText ("Input  " + bar, juce::Rectangle<int> (68, 2, 90, 20), juce::Justification::centredLeft, true);
    g.setColour (juce::Colours::white);
    g.drawText ("Output  " + bar + "    Combined EQ  " + bar, juce::Rectangle<int> (158, 2, 245, 20), juce::Justification::centredLeft, true);
}

void FrequencyGraph::paintSpectra (juce::Graphics& g) const
{
    UI::EqGraph::paintSpectrumTraces (g, spectrum, publishedRate(), maxDisplayFrequency(), plotArea(), [this] (double hz) { return frequencyToX (hz); },
                                      { juce::Colour (0xff7c8797).withAlpha (0.7f), 1.4f }, { juce::Colours::white.withAlpha (0.5f), 1.0f });
}

void FrequencyGraph::paintCurves (juce::Graphics& g) const
{
    const auto fs = publishedRate();
    const auto fmax = maxDisplayFrequency();
    const auto& display = processor.display();
    const auto soloAmount = (double) display.soloAmount.load();
    const auto wetAmount = (double) display.wetAmount.load();

    std::array<Frame::FilterSection, (size_t) numBands> bells, bandPasses;
    auto weightSum = 0.0;

    for (size_t band = 0; band < views.size(); ++band)
    {
        const auto& v = views[band];
        // The curve follows frequencyHz while the node sits at targetHz, so the two stand apart
        // whenever those values differ.
        bells[band] = designBell (fs, v.frequencyHz, v.q, v.gainDb);
        bandPasses[band] = designUnityBell (fs, v.frequencyHz, v.q);
        // Used below as a divisor of at least 1. Two bands soloed at full weight are averaged, a
        // single one at weight 0.5 is not scaled up, and no solo does not divide by zero.
        weightSum += v.soloWeight;
    }

    std::array<juce::Path, (size_t) numBands> bandCurves;
    juce::Path combined;

    for (int k = 0; k <= 400; ++k)
    {
        // 401 points at equal frequency ratios are evenly spaced in x. With a top of 20 kHz, k =
        // 200 falls at about 632 Hz.
        const auto hz = 20.0 * std::pow (fmax / 20.0, k / 400.0);
        const auto x = frequencyToX (hz);
        std::complex<double> product { 1.0, 0.0 }, soloSum { 0.0, 0.0 };

        for (size_t band = 0; band < views.size(); ++band)
        {
            const auto h = bellResponse (bells[band], hz, fs);
            // The bells act in series, so their complex responses multiply. The solo responses are
            // added instead, which needs their phases too.
            product *= h;
            soloSum += views[band].soloWeight * bellResponse (bandPasses[band], hz, fs);
            UI::addPolylinePoint (bandCurves[band], { x, gainToY (toDb (h)) }, k == 0);
        }

        // The engine's path: the bells, crossfaded to the normalised solo sum, then to the dry input.
        const auto solo = (1.0 - soloAmount) + soloAmount * soloSum / std::max (weightSum, 1.0);
        // At a wet amount of 0 this is 1, a flat 0 dB line. At 0.5, a wet response of 2 becomes
        // 1.5, about 3.5 dB.
        const auto y = (product * solo - 1.0) * wetAmount + 1.0;
        UI::addPolylinePoint (combined, { x, gainToY (toDb (y)) }, k == 0);
    }

    for (size_t band = 0; band < views.size(); ++band)
    {
        const auto engaged = views[band].engaged;
        g.setColour (bandColour ((int) band).withAlpha (engaged ? 0.8f : 0.3f));

        if (engaged)
            g.strokePath (bandCurves[band], juce::PathStrokeType (1.5f));
        else
            UI::EqGraph::fillDashedOutline (g, bandCurves[band]);
    }

    g.setColour (juce::Colours::white.withAlpha (0.9f));
    g.strokePath (combined, juce::PathStrokeType (2.0f));
}

void FrequencyGraph::paintNodes (juce::Graphics& g) const
{
    // Only compared, never used as an index, so it needs no clamp here as it does in hitTestBand.
    const auto selected = processor.selectedBand().load();

    for (int band = 0; band < numBands; ++band)
    {
        if (! nodeShown (band))
            continue;

        const auto centre = nodePosition (band);
        const auto x = centre.x, y = centre.y;
        g.setColour (bandColour (band).withAlpha (views[(size_t) band].engaged ? 1.0f : 0.4f));
        g.fillEllipse (x - nodeDiameter / 2.0f, y - nodeDiameter / 2.0f, nodeDiameter, nodeDiameter);

        if (band == selected)
        {
            g.setColour (juce::Colours::white);
            g.drawEllipse (x - 13.0f, y - 13.0f, 26.0f, 26.0f, 1.0f);
        }

        g.setColour (juce::Colours::black);
        g.setFont (font (10.0f, true));
        g.drawText (nodeLabel (band), juce::Rectangle<float> (x - 15.0f, y - 9.0f, 30.0f, 18.0f), juce::Justification::centred, false);
    }
}

} // namespace Overtonic
