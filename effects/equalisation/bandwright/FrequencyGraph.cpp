/*
 * Draws the equaliser's response curves, spectra and band handles, and turns mouse gestures on
 * them into parameter changes. Handles and hit tests on them read the parameters, while the curves
 * read the smoothed values the engine publishes, so a handle can run ahead of its curve. One pair
 * of mappings between pixels and frequency or gain serves both painting and editing. A press picks
 * a target, opens change gestures and records the drag state; moves write values, and endDrag
 * closes the same gestures again.
 */
#include "FrequencyGraph.h"
#include "Processor.h"

#include "frame/NumberText.h"
#include "frame/ui/EqualiserGraph.h"
#include "frame/ui/Polyline.h"

#include <algorithm>
#include <cmath>

namespace Bandwright
{

namespace
{
    // Indexed by scope, in the same order as scopeLetters below and scopeNames in the legend.
    const std::array<juce::Colour, 5> scopeColours {
        juce::Colour (0xfff4f6f8), juce::Colour (0xffec62d5), juce::Colour (0xff00d7e8), juce::Colour (0xff4c8dff), juce::Colour (0xfff35d65)
    };

    using UI::EqGraph::background;
    using UI::EqGraph::font;

    const juce::Colour hintText { 0xffa1acb9 };
    const juce::Colour lightGrey { 0xffd3d3d3 };

    constexpr std::array<const char*, 5> scopeLetters { "", "M", "S", "L", "R" };
}

// Blends neighbouring colours by position on a logarithmic scale. For example 447 Hz lies halfway
// between the stops at 250 and 800 Hz and gets an even mix of their colours. Anything above the
// last stop takes the last colour.
juce::Colour bandColour (double frequencyHz)
{
    static constexpr std::array<double, 7> stops { 20.0, 80.0, 250.0, 800.0, 2500.0, 6000.0, 20000.0 };
    static const std::array<juce::Colour, 7> colours {
        juce::Colour (0xfff36b70), juce::Colour (0xfff5a347), juce::Colour (0xfff3d65a), juce::Colour (0xff53d6a1),
        juce::Colour (0xff4dd5df), juce::Colour (0xff61a8f4), juce::Colour (0xffbe79ec)
    };

    for (size_t i = 1; i < stops.size(); ++i)
    {
        if (stops[i] >= frequencyHz)
        {
            // Frequencies below 20 Hz land in the first interval; raising them to 20 keeps the
            // logarithm's argument positive and gives the first colour unmixed.
            const auto t = std::clamp (std::log (std::max (frequencyHz, 20.0) / stops[i - 1]) / std::log (stops[i] / stops[i - 1]), 0.0, 1.0);
            return colours[i - 1].interpolatedWith (colours[i], (float) t);
        }
    }

    return colours.back();
}

juce::String frequencyText (double frequencyHz)
{
    // Decided on the shown value, so 999.9999 (1000 Hz after a trip through the parameter's
    // normalised range) reads "1.00 kHz" rather than "1000 Hz".
    if (std::round (frequencyHz) < 1000.0)
        return juce::String (juce::roundToInt (frequencyHz)) + " Hz";

    return Frame::numberText (frequencyHz / 1000.0, 2) + " kHz";
}

//==============================================================================
FrequencyGraph::FrequencyGraph (BandwrightProcessor& processorToUse)
    : processor (processorToUse)
{
    setMouseCursor (juce::MouseCursor::CrosshairCursor);
    // A default hit means nothing is under the mouse, so the general hint is in place before the
    // first mouse move.
    setHover ({});
}

FrequencyGraph::~FrequencyGraph()
{
    // Closes the gestures of a drag that is still running, so the host is not left with an open
    // one. This uses the processor, which must therefore outlive the graph.
    endDrag();
}

double FrequencyGraph::publishedRate() const noexcept
{
    // The axis limit, the curves, the spectra and the hit test all take their rate from here,
    // which keeps them consistent with each other.
    return UI::EqGraph::rateOrDefault ((double) processor.display().sampleRate.load());
}

bool FrequencyGraph::slotExists (int slot) const noexcept
{
    // Goes by the parameter and not by the engine's fade, so a new band can be grabbed at once and
    // a removed one no longer can, even while it fades out.
    return processor.bandValue (slot, BandRow::active) >= 0.5f;
}

// Leaves 62 pixels at either side, 33 above and 49 below. A component of 800 x 400 gives a plot of
// 676 x 318 whose bottom edge is at 351. Small components end in a zero size rather than a
// negative one.
juce::Rectangle<float> FrequencyGraph::plotArea() const noexcept
{
    const auto w = getWidth(), h = getHeight();
    return { 62.0f, 33.0f, (float) std::max (w - 124, 0), (float) std::max (std::max (h - 66, 0) - 16, 0) };
}

double FrequencyGraph::maxDisplayFrequency() const noexcept
{
    return UI::EqGraph::highestFrequency (publishedRate());
}

double FrequencyGraph::zoomRange() const noexcept
{
    return UI::EqGraph::zoomRange (zoomRanges, processor.graphZoom().load());
}

// Logarithmic, with 20 Hz at the left edge and the highest shown frequency at the right. If that
// is 20 kHz, 632 Hz falls in the middle. Frequencies beyond the ends stick to the edges, and
// non-finite ones are placed as 1000 Hz.
float FrequencyGraph::frequencyToX (double hz) const noexcept
{
    const auto plot = plotArea();
    const auto fmax = maxDisplayFrequency();
    const auto f = std::clamp (std::isfinite (hz) ? hz : 1000.0, 20.0, fmax);
    return plot.getX() + plot.getWidth() * (float) (std::log (f / 20.0) / std::log (fmax / 20.0));
}

// Inverse of frequencyToX. Limiting the position means a drag that leaves the plot stays at its
// end frequencies, and a plot without width yields 20 Hz instead of a division by zero.
double FrequencyGraph::xToFrequency (float x) const noexcept
{
    const auto plot = plotArea();
    const auto t = plot.getWidth() > 0.0f ? std::clamp ((double) ((x - plot.getX()) / plot.getWidth()), 0.0, 1.0) : 0.0;
    return 20.0 * std::pow (maxDisplayFrequency() / 20.0, t);
}

float FrequencyGraph::gainToY (double db) const noexcept
{
    return UI::EqGraph::gainToY (plotArea(), db, zoomRange());
}

double FrequencyGraph::yToGain (float y) const noexcept
{
    // The limit is the gain range used for editing, whatever the zoom shows.
    return std::clamp (UI::EqGraph::yToGain (plotArea(), y, zoomRange()), -30.0, 30.0);
}

// Cut shapes have no gain to show, so their handles sit on the 0 dB line.
juce::Point<float> FrequencyGraph::handlePosition (int slot) const noexcept
{
    const auto plot = plotArea();
    const auto cut = isCut ((int) std::lround (processor.bandValue (slot, BandRow::shape)));
    const auto y = gainToY (cut ? 0.0 : processor.bandValue (slot, BandRow::gain));
    // Keeps the centre 14 pixels inside the plot's top and bottom. The inner maximum matters in
    // plots lower than 28 pixels, where the upper limit would fall below the lower one and
    // std::clamp would be undefined.
    return { frequencyToX (processor.bandValue (slot, BandRow::frequency)),
             std::clamp (y, plot.getY() + 14.0f, std::max (plot.getY() + 14.0f, plot.getBottom() - 14.0f)) };
}

// Side -1 is the handle above the band's main handle and 1 the one below.
juce::Point<float> FrequencyGraph::thresholdHandlePosition (int slot, int side) const noexcept
{
    const auto plot = plotArea();
    const auto main = handlePosition (slot);
    // The distance grows by 4/3 pixel for each dB below zero: 16 pixels at 0 dB, 48 at -24 dB and
    // 96 at -60 dB. mouseDrag uses the inverse, 0.75 dB per pixel, so the two factors must change
    // together.
    const auto distance = 16.0f - processor.bandValue (slot, BandRow::threshold) * 80.0f / 60.0f;
    return { main.x, std::clamp (main.y + (float) side * distance, plot.getY() + 3.0f, std::max (plot.getY() + 3.0f, plot.getBottom() - 3.0f)) };
}

//==============================================================================
void FrequencyGraph::updateAnalyser()
{
    spectrum.update (processor.display().analyser);
    // Repaints the whole graph and not just the spectra, which also brings the curves up to the
    // latest published band values.
    repaint();
}

// Starts from the parameters and replaces what the engine smooths or runs as structure. Switches
// such as bypass keep their parameter values.
std::array<EqBandView, (size_t) numSlots> FrequencyGraph::buildBandViews() const
{
    const auto settings = processor.snapshotBands();
    const auto& display = processor.display();
    std::array<EqBandView, (size_t) numSlots> views;

    for (size_t slot = 0; slot < views.size(); ++slot)
    {
        const auto& d = display.bands[slot];
        auto& v = views[slot];
        v.settings = settings.bands[slot];
        // Each value is its own atomic, so one view may mix values from two successive blocks.
        v.settings.frequencyHz = d.frequencyHz.load();
        v.settings.gainDb = d.gainDb.load();
        v.settings.q = d.q.load();
        v.settings.shape = std::clamp (d.shape.load(), 0, 4);
        v.settings.slope = std::clamp (d.slope.load(), 0, 4);
        v.settings.scope = std::clamp (d.scope.load(), 0, 4);
        v.activity = d.activity.load();
        v.dynamicGainDb = d.dynamicGainDb.load();
        v.dynamicsAmount = d.dynamicsAmount.load();
    }

    return views;
}

// Looks for threshold handles first, then main handles, then curves, and within each group tries
// the selected band before the others, so it wins where bands overlap. The result carries the
// slot, the threshold side (0 for none) and whether a main handle was hit.
FrequencyGraph::HitResult FrequencyGraph::hitTest (juce::Point<float> p) const
{
    // The margin lets a handle whose centre sits on the plot's edge be caught by its outer half
    // too.
    if (! plotArea().expanded (12.0f).contains (p))
        return {};

    std::array<int, (size_t) numSlots> order {};
    int count = 0;
    const auto selected = processor.selectedBand().load();

    // The selection may lie outside the slots; the loop below then adds all of them. Either way
    // the order holds each slot once and is full.
    if (selected >= 0 && selected < numSlots)
        order[(size_t) count++] = selected;

    for (int slot = 0; slot < numSlots; ++slot)
        if (slot != selected)
            order[(size_t) count++] = slot;

    // At a threshold of 0 dB these handles are just 16 pixels from the main one, so their 7 pixel
    // radius overlaps its 16 pixel radius. Tested later, they would lose their inner half to it.
    for (const auto slot : order)
    {
        if (! slotExists (slot) || processor.bandValue (slot, BandRow::dynamics) < 0.5f)
            continue;

        for (const auto side : { -1, 1 })
            if (thresholdHandlePosition (slot, side).getDistanceFrom (p) < 7.0f)
                return { slot, side, false };
    }

    for (const auto slot : order)
        if (slotExists (slot) && handlePosition (slot).getDistanceFrom (p) < 16.0f)
            return { slot, 0, true };

    const auto views = buildBandViews();
    const auto settings = processor.snapshotBands();
    const auto fs = publishedRate();
    const auto hz = xToFrequency (p.x);

    for (const auto slot : order)
    {
        if (! slotExists (slot))
            continue;

        auto view = views[(size_t) slot];

        // The same substitution as in paintCurves, so that the curve being tested is the one on
        // screen.
        if (settings.bands[(size_t) slot].bypass || view.activity < 1.0e-4)
            view = { settings.bands[(size_t) slot], 0.0, 0.0, 0.0 };

        // A slot's own curve is drawn without its existence fade, so the test takes the band at
        // full strength.
        view.activity = 1.0;
        // The floor corresponds to -240 dB and keeps the logarithm finite where the response is
        // zero.
        const auto db = 20.0 * std::log10 (std::max (std::abs (bandResponse (view, hz, fs)), 1.0e-12));

        // Parts of a curve that are nearly flat at 0 dB do not count. Otherwise each band could be
        // hit along the whole zero line, leaving no empty space there for a double click to add a
        // band.
        if (std::abs (db) > 0.12 && std::abs (p.y - gainToY (db)) < 6.0f)
            return { slot, 0, false };
    }

    return {};
}

// Composes the tooltip from the current parameter values and stores nothing about the hit, so it
// has to be called again after an edit to show the new numbers.
void FrequencyGraph::setHover (HitResult hit)
{
    if (hit.slot < 0 || hit.slot >= numSlots)
    {
        setTooltip (emptyHint);
        return;
    }

    const auto slot = hit.slot;
    auto text = "Band " + juce::String (slot + 1) + " | " + frequencyText (processor.bandValue (slot, BandRow::frequency))
              + " | Q " + Frame::numberText (processor.bandValue (slot, BandRow::q), 2);

    if (processor.bandValue (slot, BandRow::bypass) >= 0.5f)
        text << " | BYPASSED";

    if (hit.side != 0 || processor.bandValue (slot, BandRow::dynamics) >= 0.5f)
        text << " | " << (processor.bandValue (slot, BandRow::mode) >= 0.5f ? "Upward expansion" : "Compression")
             << " | Threshold " << Frame::numberText (processor.bandValue (slot, BandRow::threshold), 1)
             << " dBFS. Handle distance edits signal threshold independently of gain zoom.";

    // With one channel the left and right inputs do not differ, so a side band has nothing to work
    // on.
    if (processor.display().channelCount.load() == 1 && (int) std::lround (processor.bandValue (slot, BandRow::scope)) == side)
        text << " | Side has no signal in mono";

    setTooltip (text);
}

// Ends exactly the gestures mouseDown began, as recorded in dragSide and dragsGain. The shape is
// not asked again, because it may have changed to or from a cut during the drag and the begin and
// end calls would no longer pair. Without a drag it has no effect on the parameters.
void FrequencyGraph::endDrag()
{
    if (dragSlot >= 0)
    {
        const auto end = [this] (BandRow row) {
            if (auto* parameter = processor.bandParameter (dragSlot, row))
                parameter->endChangeGesture();
        };

        if (dragSide != 0)
        {
            end (BandRow::threshold);
        }
        else
        {
            end (BandRow::frequency);

            if (dragsGain)
                end (BandRow::gain);
        }
    }

    dragSlot = -1;
    dragSide = 0;
    dragsGain = false;
}

void FrequencyGraph::armLimitNotice()
{
    limitNoticeUntil = juce::Time::getMillisecondCounter() + limitNoticeMs;
    repaint();
}

bool FrequencyGraph::limitNoticeShowing() const noexcept
{
    // Zero stands for no notice so far. The signed difference keeps working when the 32-bit
    // millisecond counter wraps: with an end at 5 and the counter at 0xffffffff it is -6, so the
    // notice still shows.
    return limitNoticeUntil != 0 && (std::int32_t) (juce::Time::getMillisecondCounter() - limitNoticeUntil) < 0;
}

//==============================================================================
void FrequencyGraph::mouseMove (const juce::MouseEvent& e)
{
    if (dragSlot >= 0)
        return;

    // The legend's text reaches down to 24 pixels while the hit area already starts at 21, so the
    // legend's hint takes precedence in the overlap.
    if (e.position.y < 26.0f)
        setTooltip (legendHint);
    else
        setHover (hitTest (e.position));
}

void FrequencyGraph::mouseDown (const juce::MouseEvent& e)
{
    // A second button can go down during a drag. Overwriting the drag state without this would
    // leave the earlier gestures open.
    endDrag();
    const auto hit = hitTest (e.position);

    if (hit.slot < 0)
        return;

    const auto slot = hit.slot;
    processor.selectedBand().store (slot);
    setHover (hit);

    if (e.mods.isPopupMenu())
    {
        // The last argument is true for edits made outside an open gesture, as here, and false in
        // mouseDrag, where mouseDown has already begun one.
        processor.setBandValue (slot, BandRow::bypass, processor.bandValue (slot, BandRow::bypass) >= 0.5f ? 0.0f : 1.0f, true);
        repaint();
        return;
    }

    if (! e.mods.isLeftButtonDown())
        return;

    // Gain and threshold are later computed from these starting values and the total movement, not
    // step by step, so rounding does not add up and limits do not shift the handle's relation to
    // the mouse.
    dragSlot = slot;
    dragSide = hit.side;
    dragStartY = e.position.y;
    dragStartGain = processor.bandValue (slot, BandRow::gain);
    dragStartThreshold = processor.bandValue (slot, BandRow::threshold);

    const auto begin = [this, slot] (BandRow row) {
        if (auto* parameter = processor.bandParameter (slot, row))
            parameter->beginChangeGesture();
    };

    if (hit.side != 0)
    {
        // The upper handle stands for upward expansion, the lower one for compression.
        processor.setBandValue (slot, BandRow::mode, hit.side < 0 ? 1.0f : 0.0f, true);
        // The mode was set as a complete edit of its own; the threshold alone stays open for the
        // drag.
        begin (BandRow::threshold);
        return;
    }

    begin (BandRow::frequency);
    // Decided once for the whole drag, as endDrag relies on it.
    dragsGain = ! isCut ((int) std::lround (processor.bandValue (slot, BandRow::shape)));

    if (dragsGain)
        begin (BandRow::gain);
}

void FrequencyGraph::mouseDrag (const juce::MouseEvent& e)
{
    if (dragSlot < 0)
        return;

    const auto y = e.position.y;

    if (dragSide != 0)
    {
        // Multiplying by the side makes an outward pull lower the threshold for both handles. From
        // -24 dB, moving the lower handle 16 pixels down or the upper one 16 pixels up gives -36
        // dB.
        const auto threshold = std::clamp (dragStartThreshold - (double) (y - dragStartY) * dragSide * 0.75, -60.0, 0.0);
        processor.setBandValue (dragSlot, BandRow::threshold, (float) threshold, false);
    }
    else
    {
        // The frequency follows the mouse directly, while the gain below moves relative to the
        // press. Grabbing a handle off its centre therefore shifts the frequency at the first
        // movement but not the gain.
        processor.setBandValue (dragSlot, BandRow::frequency, (float) xToFrequency (e.position.x), false);

        if (dragsGain)
        {
            const auto plotHeight = std::max (plotArea().getHeight(), 1.0f);
            // Moving by the full plot height changes the gain by twice the zoom range. With a
            // height of 300 pixels and a range of 12 dB, 50 pixels upwards add 4 dB. The minimum
            // height of 1 avoids a division by zero.
            const auto gain = std::clamp ((double) (dragStartY - y) * 2.0 / plotHeight * zoomRange() + dragStartGain, -30.0, 30.0);
            processor.setBandValue (dragSlot, BandRow::gain, (float) gain, false);
        }
    }

    // Built from the drag state instead of a new hit test, since the mouse may be far from the
    // handle once a limit is reached.
    setHover ({ dragSlot, dragSide, dragSide == 0 });
    repaint();
}

void FrequencyGraph::mouseUp (const juce::MouseEvent&)
{
    endDrag();
}

void FrequencyGraph::mouseDoubleClick (const juce::MouseEvent& e)
{
    endDrag();

    // A band is added just on free space within the plot itself, without the hit test's margin. A
    // negative result means no band was added, and the limit notice is started.
    if (e.mods.isLeftButtonDown() && hitTest (e.position).slot < 0 && plotArea().contains (e.position))
        if (processor.addBand (xToFrequency (e.position.x), yToGain (e.position.y)) < 0)
            limitNoticeUntil = juce::Time::getMillisecondCounter() + limitNoticeMs;

    repaint();
}

void FrequencyGraph::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    const auto hit = hitTest (e.position);

    if (hit.slot < 0)
        return;

    const auto slot = hit.slot;
    processor.selectedBand().store (slot);
    const auto shape = (int) std::lround (processor.bandValue (slot, BandRow::shape));

    // Slope index 0 is the 6 dB cut, which has no resonance for Q to shape, so the wheel explains
    // this instead of changing a value without effect.
    if (isCut (shape) && processor.bandValue (slot, BandRow::slope) < 0.5f)
    {
        setTooltip (sixDbCutHint);
        return;
    }

    // The exponential makes equal wheel movements equal ratios: a delta of 0.1 multiplies Q by
    // about 1.22, and the opposite delta restores it unless a limit was reached.
    const auto q = std::clamp ((double) processor.bandValue (slot, BandRow::q) * std::exp (2.0 * wheel.deltaY), 0.1, 20.0);
    processor.setBandValue (slot, BandRow::q, (float) q, true);
    setHover (hit);
    repaint();
}

//==============================================================================
void FrequencyGraph::paint (juce::Graphics& g)
{
    g.setColour (background);
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 8.0f);

    const auto plot = plotArea();

    // The background is already painted; everything after this needs a plot with an area.
    if (plot.getWidth() <= 0.0f || plot.getHeight() <= 0.0f)
        return;

    const auto settings = processor.snapshotBands();
    const auto views = buildBandViews();
    std::array<bool, 5> used {};

    // Collects the scopes that have a running band, which decides the legend entries and the
    // curves drawn for them.
    for (const auto& b : settings.bands)
        if (b.active && ! b.bypass)
            used[(size_t) b.scope] = true;

    const auto leftRight = used[left] || used[right];
    const auto midSide = used[mid] || used[side];

    paintLegend (g, leftRight, midSide, used);
    paintGrids (g);

    {
        // Curves and spectra are clipped to the plot. The clip ends with this block so that
        // handles and their badges can extend over its border.
        const juce::Graphics::ScopedSaveState saved (g);
        g.reduceClipRegion (plot.toNearestInt());
        paintAnalyser (g);
        paintCurves (g, settings, views, used);
    }

    paintHandles (g, settings);

    g.setColour (hintText);
    g.setFont (font (12.0f));
    g.drawText (footerText, juce::Rectangle<int> (62, getHeight() - 23, getWidth() - 124, 20), juce::Justification::centredLeft, true);

    // This text relies on the colour and font set for the footer just above.
    if (processor.countActiveBands() == 0)
    {
        const auto y = (int) std::round (plot.getY() + plot.getHeight() / 2.0f + 30.0f);
        g.drawText (emptyGraphText, juce::Rectangle<float> (plot.getX(), (float) y, plot.getWidth(), 40.0f), juce::Justification::centred, true);
    }

    if (limitNoticeShowing())
    {
        g.setColour (juce::Colour (0xfff3d65a));
        g.drawText (limitText, juce::Rectangle<float> (plot.getX(), plot.getY() + 20.0f, plot.getWidth(), 30.0f), juce::Justification::centred, true);
    }
}

void FrequencyGraph::paintLegend (juce::Graphics& g, bool leftRightUsed, bool midSideUsed, const std::array<bool, 5>& used) const
{
    g.setFont (font (11.0f));
    auto lineStart = 64.0f;

    for (int scope = 0; scope < 5; ++scope)
    {
        // The global entry is shown even without bands. Skipped scopes take no space, so with one
        // further scope in use the entries start at 64 and 150 and the FFT labels follow from 241.
        if (scope != global && ! used[(size_t) scope])
            continue;

        g.setColour (scopeColours[(size_t) scope]);
        g.drawLine (lineStart, 14.0f, lineStart + 20.0f, 14.0f, 2.0f);
        g.drawText (juce::String (scopeNames[(size_t) scope].data(), scopeNames[(size_t) scope].size()),
                    juce::Rectangle<float> (lineStart + 26.0f, 4.0f, 55.0f, 20.0f), juce::Justification::centredLeft, true);
        lineStart += 86.0f;
    }

    g.setColour (juce::Colour (0xff858e99));
    g.drawText ("Input FFT", juce::Rectangle<float> (lineStart + 5.0f, 4.0f, 67.0f, 20.0f), juce::Justification::centredLeft, true);
    g.setColour (juce::Colour (0xffcbd3df));
    g.drawText ("Output FFT", juce::Rectangle<float> (lineStart + 78.0f, 4.0f, 77.0f, 20.0f), juce::Justification::centredLeft, true);

    // Each scope's curve combines its own bands with the global ones and nothing else. When left
    // or right bands meet mid or side bands they also act on each other's signal, so the curves
    // are references and not the complete response.
    if (leftRightUsed && midSideUsed)
    {
        g.setColour (juce::Colour (0xffa1aab8));
        g.drawText ("Scope references*", juce::Rectangle<float> (lineStart + 165.0f, 4.0f, 130.0f, 20.0f), juce::Justification::centredLeft, true);
    }
}

void FrequencyGraph::paintGrids (juce::Graphics& g) const
{
    const auto plot = plotArea();
    g.setFont (font (11.0f));
    // The grid receives the graph's own frequency mapping, which keeps its lines aligned with
    // curves and handles.
    UI::EqGraph::paintFrequencyGrid (g, plot, maxDisplayFrequency(), [this] (double hz) { return frequencyToX (hz); }, { frequencyText, 60.0f, 4.0f });
    UI::EqGraph::paintGainGrid (g, plot, zoomRange(), 56.0f);
    UI::EqGraph::paintLevelScale (g, plot, { UI::EqGraph::axisText, 9.0f, 18.0f, 4.0f });
}

void FrequencyGraph::paintAnalyser (juce::Graphics& g) const
{
    UI::EqGraph::paintSpectrumTraces (g, spectrum, publishedRate(), maxDisplayFrequency(), plotArea(), [this] (double hz) { return frequencyToX (hz); },
                                      { juce::Colour (0xff7c8797).withAlpha (0.55f), 1.3f }, { juce::Colour (0xffd0d9e8).withAlpha (0.65f), 1.0f });
}

// Builds one path per slot and one total per scope from 401 points. The filters are designed
// before the loop over the points, which then evaluates their responses alone.
void FrequencyGraph::paintCurves (juce::Graphics& g, const EqSettings& settings, const std::array<EqBandView, (size_t) numSlots>& views,
                                  const std::array<bool, 5>& used) const
{
    const auto fs = publishedRate();
    const auto fmax = maxDisplayFrequency();
    const auto mono = processor.display().channelCount.load() == 1;
    const auto wet = (double) processor.display().wetAmount.load();

    // The slots' curves as the engine runs them, designed once per paint.
    std::array<FilterCascade, (size_t) numSlots> cascades {};
    std::array<EqBandView, (size_t) numSlots> shown = views;
    std::array<bool, (size_t) numSlots> drawn {};

    for (size_t slot = 0; slot < shown.size(); ++slot)
    {
        const auto& b = settings.bands[slot];
        auto& v = shown[slot];
        // A band that was switched off still counts while it fades, so the totals follow the fade.
        // Its own curve is no longer stroked further down.
        drawn[slot] = b.active || v.activity >= 1.0e-4;

        // Such a slot is drawn from its parameters, without any dynamic gain.
        if (b.bypass || v.activity < 1.0e-4)
        {
            v.settings = b;
            v.dynamicGainDb = 0.0;
            v.dynamicsAmount = 0.0;
        }

        auto design = v.settings;

        // For shapes with gain the dynamics move the gain itself, within 30 dB: 24 dB plus a
        // dynamic 10 dB is designed as 30 dB. Cuts get their dynamics on the finished response in
        // the loop below.
        if (! isCut (design.shape))
            design.gainDb = std::clamp (design.gainDb + v.dynamicGainDb, -30.0, 30.0);

        cascades[slot] = designCutCascade (fs, design);
    }

    std::array<juce::Path, (size_t) numSlots> slotCurves;
    std::array<juce::Path, 5> scopeCurves;

    for (int m = 0; m <= 400; ++m)
    {
        // Even steps in the logarithm give even steps in x, so the curve is equally fine across
        // the whole plot.
        const auto hz = 20.0 * std::pow (fmax / 20.0, m / 400.0);
        const auto x = frequencyToX (hz);
        const auto omega = Frame::twoPi * hz / fs;
        // The products stay complex because the fades below add responses to the dry signal, where
        // phase matters. They start at 1, the response of a scope without bands.
        std::array<std::complex<double>, 5> products;
        products.fill (1.0);

        for (size_t slot = 0; slot < shown.size(); ++slot)
        {
            if (! drawn[slot])
                continue;

            const auto& v = shown[slot];
            auto h = Frame::cascadeResponse (cascades[slot], omega);

            if (isCut (v.settings.shape))
                h = blendDynamicCut (h, v.dynamicGainDb, v.dynamicsAmount);

            const juce::Point<float> point { x, gainToY (20.0 * std::log10 (std::max (std::abs (h), 1.0e-12))) };

            UI::addPolylinePoint (slotCurves[slot], point, m == 0);

            const auto scope = (size_t) std::clamp (v.settings.scope, 0, 4);

            // Blends from no effect to the full response: at an activity of 0.5 a response of 2
            // counts as 1.5. Bypassed slots and side bands in mono add nothing to the totals.
            if (! settings.bands[slot].bypass && ! (mono && scope == side))
                products[scope] *= 1.0 + v.activity * (h - 1.0);
        }

        for (size_t scope = 0; scope < 5; ++scope)
        {
            // Global bands act on every part of the signal, so their product belongs to each
            // scope's total.
            const auto total = scope == global ? products[0] : products[scope] * products[0];
            // The bypass fade mixes the total with the dry signal in the same way, so a wet amount
            // of 0 gives a flat line at 0 dB.
            const juce::Point<float> point { x, gainToY (20.0 * std::log10 (std::max (std::abs (1.0 + wet * (total - 1.0)), 1.0e-12))) };

            UI::addPolylinePoint (scopeCurves[scope], point, m == 0);
        }
    }

    for (size_t slot = 0; slot < shown.size(); ++slot)
    {
        if (! settings.bands[slot].active)
            continue;

        // The colour comes from the parameter's frequency, as it does for the handle, so curve and
        // handle match during a glide.
        const auto colour = bandColour (settings.bands[slot].frequencyHz);

        if (settings.bands[slot].bypass)
        {
            g.setColour (colour.withAlpha (0.3f));
            UI::EqGraph::fillDashedOutline (g, slotCurves[slot]);
        }
        else
        {
            g.setColour (colour.withAlpha (0.58f));
            g.strokePath (slotCurves[slot], juce::PathStrokeType (1.0f));
        }
    }

    // Runs backwards so that the global curve is drawn last and lies on top.
    for (int scope = 4; scope >= 0; --scope)
    {
        if (scope != global && ! used[(size_t) scope])
            continue;

        g.setColour (scopeColours[(size_t) scope]);
        g.strokePath (scopeCurves[(size_t) scope], juce::PathStrokeType (scope == global ? 2.0f : 1.7f));
    }
}

void FrequencyGraph::paintHandles (juce::Graphics& g, const EqSettings& settings) const
{
    const auto plot = plotArea();
    const auto range = zoomRange();
    const auto fmax = maxDisplayFrequency();
    const auto selected = processor.selectedBand().load();

    for (int slot = 0; slot < numSlots; ++slot)
    {
        const auto& b = settings.bands[(size_t) slot];

        if (! b.active)
            continue;

        const auto centre = handlePosition (slot);
        const auto x = centre.x, y = centre.y;
        const auto colour = bandColour (b.frequencyHz);

        g.setColour (colour.withAlpha (b.bypass ? 0.38f : 1.0f));
        g.fillEllipse (x - 12.0f, y - 12.0f, 24.0f, 24.0f);

        if (slot == selected)
        {
            g.setColour (juce::Colours::white);
            g.drawEllipse (x - 15.0f, y - 15.0f, 30.0f, 30.0f, 1.0f);
        }

        g.setColour (juce::Colour (0xff15191d));
        g.setFont (font (11.0f, true));
        g.drawText (juce::String (slot + 1), juce::Rectangle<float> (x - 12.0f, y - 10.0f, 24.0f, 20.0f), juce::Justification::centred, false);

        // Back to the band's colour after the number's dark one; the markers below depend on it.
        g.setColour (colour);

        // The gain lies outside the zoomed range, so the handle cannot show it. An arrow points
        // towards the true value and sits on the handle's inner side, below it for a boost and
        // above it for a reduction.
        if (! isCut (b.shape) && std::abs (b.gainDb) > range)
        {
            if (b.gainDb > 0.0)
                g.drawText (juce::String (juce::CharPointer_UTF8 ("\xe2\x86\x91")), juce::Rectangle<float> (x - 7.0f, y + 14.0f, 14.0f, 17.0f), juce::Justification::centred, false);
            else
                g.drawText (juce::String (juce::CharPointer_UTF8 ("\xe2\x86\x93")), juce::Rectangle<float> (x - 7.0f, y - 31.0f, 14.0f, 17.0f), juce::Justification::centred, false);
        }

        // frequencyToX holds such a handle at the right edge, and the mark tells that its real
        // frequency is higher.
        if (b.frequencyHz > fmax)
            g.drawText (">", juce::Rectangle<float> (x - 26.0f, y - 9.0f, 12.0f, 18.0f), juce::Justification::centred, false);

        if (b.scope != global)
        {
            // The badge changes to the left side within 30 pixels of the plot's right edge.
            const auto badgeX = x > plot.getRight() - 30.0f ? x - 34.0f : x + 16.0f;
            const juce::Rectangle<float> badge (badgeX, y - 24.0f, 17.0f, 17.0f);
            g.setColour (background);
            g.fillEllipse (badge);
            g.setColour (lightGrey);
            g.drawEllipse (badge, 1.0f);
            g.drawText (scopeLetters[(size_t) b.scope], badge, juce::Justification::centred, false);
        }

        if (! b.dynamics)
            continue;

        for (const auto handleSide : { -1, 1 })
        {
            const auto t = thresholdHandlePosition (slot, handleSide);
            // True for the upper handle of an upward band and the lower handle of a compressing
            // one. The other handle stays grey but can still be grabbed, which switches the mode.
            const auto matches = (handleSide < 0) == b.upward;
            const auto s = (float) handleSide;
            g.setColour (matches ? colour : lightGrey.withAlpha (0.7f));

            juce::Path chevron;
            // The sign turns the chevron so that its tip points away from the main handle.
            chevron.startNewSubPath (t.x - 5.0f, t.y - 2.5f * s);
            chevron.lineTo (t.x, t.y + 2.5f * s);
            chevron.lineTo (t.x + 5.0f, t.y - 2.5f * s);
            g.strokePath (chevron, juce::PathStrokeType (2.0f));

            // The connecting line and the threshold label are kept for the selected band's
            // matching handle, which limits overlap between bands.
            if (slot != selected || ! matches)
                continue;

            g.setColour (colour.withAlpha (0.3f));
            g.drawLine (x, y + 15.0f * s, t.x, t.y - 5.0f * s, 1.0f);

            // Keeps the label, 266 pixels wide, inside the plot. As for the handles, the inner
            // maximum keeps the limits in order when the plot is narrower than the label.
            const auto bx = std::clamp (t.x + 12.0f, plot.getX(), std::max (plot.getX(), plot.getRight() - 268.0f));
            const auto by = std::clamp (t.y - 11.0f, plot.getY(), std::max (plot.getY(), plot.getBottom() - 22.0f));
            g.setColour (juce::Colour (0xee171b20));
            g.fillRoundedRectangle (bx, by, 266.0f, 22.0f, 3.0f);
            g.setColour (colour);
            g.setFont (font (11.0f));
            g.drawText (juce::String (b.upward ? "Expansion" : "Compression") + juce::String (juce::CharPointer_UTF8 (" \xc2\xb7 Threshold "))
                            + Frame::numberText (b.thresholdDb, 1) + " dBFS",
                        juce::Rectangle<float> (bx + 5.0f, by, 256.0f, 22.0f), juce::Justification::centredLeft, true);
        }
    }
}

} // namespace Bandwright
