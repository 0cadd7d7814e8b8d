/*
 * Builds the plug-in's window: a spectrum graph with draggable focus edges, a two-second history
 * of the reduction, and four cards of controls. A timer drains frames from the audio side into one
 * display state, then works out the effective focus range, the lane mode and the texts; the graph
 * and the history only draw what that state holds. Dragging on the graph goes the other way, from
 * mouse position to a focus parameter, and shows up again through the next update. The layout
 * rectangles set in resized are also used by painting and by mouse hit testing, so all three stay
 * aligned.
 */
#include "UnmaskEditor.h"

#include "frame/dsp/Decibels.h"
#include "frame/ui/Header.h"
#include "frame/ui/Polyline.h"

#include <cmath>

namespace Clearweave
{

namespace
{
    const juce::Colour grey = UI::paletteText.withAlpha (0.5f);
    const juce::Colour mint = UI::paletteAccent;
    constexpr UI::FrequencyAxis frequencyAxis {};

    // The position in this list ties together a card's title, its accent colour, its column of
    // controls in resized and its note in paint. Reordering one means reordering all four.
    constexpr std::array<const char*, 4> cardTitles { "Detection", "Focus", "Dynamics", "Output & Audition" };

    // The title runs from 8 to 34 pixels below the card's top, which keeps it clear of the first
    // control at 40.
    UI::CardStyle cardStyle()
    {
        UI::CardStyle style;
        style.stripe = UI::CardStyle::Stripe::topEdge;
        style.titleInset = 14;
        style.titleTop = 8;
        style.titleHeight = 26;
        style.titleFontHeight = 18.0f;
        style.titleInCardColour = false;
        return style;
    }
}

//==============================================================================
UnmaskGraph::UnmaskGraph (const DisplayState& stateToShow)
    : state (stateToShow)
{
    setPanel ({ 30, 62, 30, 62 }, 10.0f);
    // The same range as the division by 96 in drawCurve; the grid and the curves agree only while
    // both match.
    setValueAxis ({ -96.0f, 0.0f });

    setValueGrid (UI::spectrumLevelGrid());
}

// Used for painting the focus edges and for hit testing them, so the line the user sees is the
// line the mouse grabs.
float UnmaskGraph::xOf (double hz, juce::Rectangle<float> plot) noexcept
{
    return frequencyAxis.xOf (hz, plot);
}

// Runs again on every layout, since several text positions are worked out from the plot's width.
void UnmaskGraph::place (juce::Rectangle<int> plot)
{
    // A very narrow window can give a negative width, which is treated as zero.
    const auto width = std::max (0, plot.getWidth());
    UI::PlotText reduction { "Reduction / dB", UI::PlotText::Edge::top, -28, 20, 13.0f, juce::Justification::centredLeft,
                             Colours::pink, -44, 240 - width };
    UI::PlotText spectrum { "Spectrum / dBFS", UI::PlotText::Edge::top, -28, 20, 13.0f, juce::Justification::centredRight,
                            UI::paletteText, width - 160, 210 - width };
    UI::PlotText legendText { legend, UI::PlotText::Edge::bottom, 27, 20, 12.0f, juce::Justification::centredLeft,
                              UI::paletteText, 0, 0 };
    // The legend must stay third, because setLegend replaces text number 2.
    setTexts ({ reduction, spectrum, legendText });
    setPlotBounds (plot);
}

void UnmaskGraph::setLegend (const juce::String& text)
{
    // Kept as well as shown, so that the next call to place rebuilds the texts with the current
    // legend.
    legend = text;
    setText (2, text);
}

// Adds what the level grid lacks: the frequency lines, and a second vertical scale for the cut
// curves, which share the plot but span 12 dB instead of 96.
void UnmaskGraph::paintOtherGrid (juce::Graphics& g, juce::Rectangle<float> plot)
{
    g.setFont (juce::FontOptions (12.0f));

    for (const auto hz : { 20.0, 100.0, 300.0, 1000.0, 3000.0, 8000.0, 20000.0 })
    {
        const auto x = (int) (plot.getWidth() * (float) frequencyAxis.proportionOf (hz)) + (int) plot.getX();
        g.setColour (UI::paletteText.withAlpha (0.1f));
        g.drawVerticalLine (x, plot.getY(), plot.getBottom());
        g.setColour (UI::paletteText);
        // Whole thousands are shortened, so 3000 reads "3k" and 300 stays "300". The division is
        // truncated, so a line at 1500 would also read "1k".
        const auto label = hz >= 1000.0 ? juce::String ((int) (hz / 1000.0)) + "k" : juce::String ((int) hz);
        g.drawText (label, juce::Rectangle<int> (x - 24, (int) plot.getBottom() + 5, 48, 18), juce::Justification::centred, false);
    }

    g.setColour (Colours::pink);

    for (const auto dB : { 0.0f, -3.0f, -6.0f, -9.0f, -12.0f })
    {
        // The values are negative, so subtracting moves down from the top: in a plot 240 pixels
        // high, -3 dB lies 60 pixels below the upper edge. The divisor must match the cut scale in
        // drawCurve.
        const auto y = (int) plot.getY() - (int) (dB * plot.getHeight() / 12.0f);
        g.drawText (juce::String ((int) dB), juce::Rectangle<int> ((int) plot.getX() - 44, y - 8, 34, 16),
                    juce::Justification::centredRight, false);
    }
}

// Shades the range between the focus edges. It is painted behind the curves so that it does not
// tint them.
void UnmaskGraph::paintBehind (juce::Graphics& g, juce::Rectangle<float> plot)
{
    const auto xLo = xOf (state.focusLow, plot), xHi = xOf (state.focusHigh, plot);

    // Edges that meet or cross leave no width to fill and no direction for the gradient.
    if (xHi <= xLo)
        return;

    // Strongest in the middle, as faint at the high edge as at the low one.
    juce::ColourGradient band (Colours::violet.withAlpha (0.02f), xLo, 0.0f, Colours::violet.withAlpha (0.02f), xHi, 0.0f, false);
    band.addColour (0.5, Colours::violet.withAlpha (0.1f));
    g.setGradientFill (band);
    g.fillRect (juce::Rectangle<float> (xLo, plot.getY(), xHi - xLo, plot.getHeight()));
}

// Draws one row of a display frame on either of the two vertical scales. Cuts are positive and
// grow downwards over 12 dB, while levels are negative and fall over 96 dB: a cut of 3 dB and a
// level of -24 dB both land a quarter of the way down. Values beyond the scale are held at the
// plot's edge.
void UnmaskGraph::drawCurve (juce::Graphics& g, juce::Rectangle<float> plot, const float* row, juce::Colour colour, bool cut, bool dashed)
{
    // All curves share this one path, so the previous curve has to be removed first.
    path.clear();

    for (int i = 0; i < DisplayFrame::numPoints; ++i)
    {
        // 511 is numPoints - 1, which puts the last point exactly on the right edge. It must
        // follow if the row length changes.
        const auto x = plot.getX() + plot.getWidth() * (float) i / 511.0f;
        const auto y = plot.getY() + plot.getHeight() * std::clamp (cut ? row[i] / 12.0f : -row[i] / 96.0f, 0.0f, 1.0f);

        UI::addPolylinePoint (path, x, y, i == 0);
    }

    g.setColour (colour);
    const juce::PathStrokeType stroke (cut ? 2.0f : 1.4f);

    if (dashed)
    {
        // Five pixels drawn, then four left open; the 2 passed below is the number of entries in
        // this array.
        const float dashes[] { 5.0f, 4.0f };
        juce::Path dashedPath;
        stroke.createDashedStroke (dashedPath, path, dashes, 2);
        // The dashed stroke is already an outline of the dashes, so it is filled, not stroked
        // again.
        g.fillPath (dashedPath);
    }
    else
    {
        g.strokePath (path, stroke);
    }
}

// Draws the curves from back to front: input, output, key, then the cuts on top. Without a frame
// only the grid and the focus band remain visible.
void UnmaskGraph::paintPlot (juce::Graphics& g, juce::Rectangle<float> plot)
{
    if (! state.hasFrame)
        return;

    const auto& frame = state.latestFrame;
    drawCurve (g, plot, frame.rows[0], grey, false, false);
    drawCurve (g, plot, frame.rows[1], mint, false, false);
    drawCurve (g, plot, frame.rows[2], Colours::amber, false, false);

    // Asks the frame and not the current parameter, so a frame made just before a mode change is
    // still drawn as it was measured. In linked mode the second lane repeats the first and is left
    // out, here and for the cut below.
    if (frame.midSide)
        drawCurve (g, plot, frame.rows[3], Colours::amber.withAlpha (0.7f), false, true);

    drawCurve (g, plot, frame.rows[4], Colours::pink, true, false);

    if (frame.midSide)
        drawCurve (g, plot, frame.rows[5], Colours::violet, true, true);
}

void UnmaskGraph::paintOverlay (juce::Graphics& g, juce::Rectangle<float> plot)
{
    // The edges come from the effective focus range set in updateViews, so they can differ from
    // the raw parameter values.
    g.setColour (Colours::violet);
    g.drawVerticalLine ((int) xOf (state.focusLow, plot), plot.getY(), plot.getBottom());
    g.drawVerticalLine ((int) xOf (state.focusHigh, plot), plot.getY(), plot.getBottom());
}

//==============================================================================
ReductionHistoryView::ReductionHistoryView (const DisplayState& stateToShow)
    : state (stateToShow)
{
    setPanel ({ 24, 62, 24, 62 }, 12.0f);
    // Spans the same 12 dB as the divisor in paintPlot.
    setValueAxis ({ -12.0f, 0.0f });

    UI::GridLabels grid;
    grid.values = { 0.0, -12.0 };
    grid.box = { -44, -8, 34, 16 };
    grid.fontHeight = 12.0f;
    grid.justification = juce::Justification::centredRight;
    grid.lineColour = UI::paletteText.withAlpha (0.12f);
    grid.lineSnap = UI::GridLabels::Snap::down;
    grid.labelSnap = UI::GridLabels::Snap::down;
    setValueGrid (grid);
}

void ReductionHistoryView::place (juce::Rectangle<int> plot)
{
    const auto width = std::max (0, plot.getWidth());
    const auto dim = UI::paletteText.withAlpha (0.7f);
    // The readout must stay second, because setReadout replaces text number 1. The stored string
    // is used here so that a resize does not lose it.
    setTexts ({
        { "REDUCTION HISTORY / 2 seconds", UI::PlotText::Edge::top, -21, 18, 12.0f, juce::Justification::centredLeft, UI::paletteText, 0, 320 - width },
        { readout, UI::PlotText::Edge::top, -21, 18, 12.0f, juce::Justification::centredRight, UI::paletteText, width - 330, 330 - width },
        { "-2 s", UI::PlotText::Edge::bottom, 3, 16, 12.0f, juce::Justification::centredLeft, dim, 0, 60 - width },
        { "0 s", UI::PlotText::Edge::bottom, 3, 16, 12.0f, juce::Justification::centredRight, dim, width - 60, 60 - width },
    });
    setPlotBounds (plot);
}

void ReductionHistoryView::setReadout (const juce::String& text)
{
    readout = text;
    setText (1, text);
}

// Draws the reduction over the last two seconds, one line per lane. Time is counted back from the
// newest point and not from the clock, so the picture stands still when no frames arrive, until
// the timer blanks it.
void ReductionHistoryView::paintPlot (juce::Graphics& g, juce::Rectangle<float> plot)
{
    if (state.history.empty())
        return;

    const auto newest = state.history.back().samplePosition;
    // The span in samples. At 48 kHz it is 96000, so a point 24000 samples older than the newest
    // lies a quarter of the width left of the right edge.
    const auto span = 2.0 * state.sampleRate;
    // Linked processing has one common reduction, so a second line would only cover the first.
    const auto lanes = state.midSideNow ? 2 : 1;

    for (int lane = 0; lane < lanes; ++lane)
    {
        auto& path = paths[lane];
        path.clear();
        auto open = false;

        for (const auto& point : state.history)
        {
            // Points recorded in the other mode mean something different and are skipped. Closing
            // the line here makes the next matching point start a new one, so no stroke bridges
            // the gap.
            if (point.midSide != state.midSideNow)
            {
                open = false;
                continue;
            }

            const auto x = plot.getX() + plot.getWidth() - (float) ((double) (newest - point.samplePosition) / span) * plot.getWidth();
            // The reduction is a positive amount of cut: 0 dB lies on the top edge, 6 dB halfway
            // down and 12 dB on the bottom edge.
            const auto y = plot.getY() + plot.getHeight() * point.reduction[lane] / 12.0f;

            UI::addPolylinePoint (path, x, y, ! open);

            open = true;
        }

        g.setColour (lane == 0 ? Colours::pink : Colours::violet);
        g.strokePath (path, juce::PathStrokeType (1.7f));
    }
}

//==============================================================================
UnmaskEditor::UnmaskEditor (Processor& p)
    : UI::Editor (UI::EditorContext::of (p), "Velmora Clearweave", minWidth, minHeight),
      amountControl (p.core.parameters, "amount", "Amount", " %"),
      sensitivityControl (p.core.parameters, "sensitivity", "Sensitivity", " %"),
      sidechainTrimControl (p.core.parameters, "sidechainTrimDb", "Sidechain Trim", " dB"),
      focusLowControl (p.core.parameters, "focusLowHz", "Low", " Hz"),
      focusHighControl (p.core.parameters, "focusHighHz", "High", " Hz"),
      selectivityControl (p.core.parameters, "selectivity", "Selectivity", " %"),
      maxReductionControl (p.core.parameters, "maxReductionDb", "Max Reduction", " dB"),
      attackControl (p.core.parameters, "attackMs", "Attack", " ms"),
      releaseControl (p.core.parameters, "releaseMs", "Release", " ms"),
      mixControl (p.core.parameters, "mix", "Mix", " %"),
      outputControl (p.core.parameters, "outputDb", "Output", " dB"),
      processingModeChoice (p.core.parameters, "processingMode", "Processing Mode"),
      auditionChoice (p.core.parameters, "audition", "Audition"),
      bypassToggle (p.core.parameters, "bypass", "Bypass"),
      startingPointBox (UI::PresetBox::Kind::customFirst, UI::presetNames (startingPoints)),
      processor (p)
{
    // In the same order as cardTitles.
    const std::array<juce::Colour, 4> accents { Colours::coral, Colours::violet, Colours::cyan, UI::paletteAccent };

    for (size_t k = 0; k < cards.size(); ++k)
        cards[k] = UI::Card (cardTitles[k], accents[k], cardStyle());

    addAndMakeVisible (graph);
    addAndMakeVisible (historyView);

    for (auto* number : { &amountControl, &sensitivityControl, &sidechainTrimControl, &focusLowControl, &focusHighControl,
                          &selectivityControl, &maxReductionControl, &attackControl, &releaseControl, &mixControl, &outputControl })
        addAndMakeVisible (*number);

    addAndMakeVisible (processingModeChoice);
    addAndMakeVisible (auditionChoice);
    addAndMakeVisible (bypassToggle);
    addAndMakeVisible (startingPointBox);

    // The box is a member of this editor, so the captured pointer does not outlive it. The
    // processor applies the values and stores the index; the box is updated from that stored index
    // by refreshStartingPoints.
    startingPointBox.onPreset = [this] (int index) { processor.applyStartingPoint (index); };
    startingPointBox.setName ("Starting preset");
    startingPointBox.setTooltip ("Starting points retain Bypass and clear Audition; * marks edits.");

    const std::pair<UI::Number*, const char*> tips[] {
        { &amountControl, "Scales spectral attenuation; Max Reduction caps the actual cut." },
        { &sensitivityControl, "Higher values accept quieter key material. Each M/S detector has its own activity gate." },
        { &sidechainTrimControl, "Analysis and Sidechain audition trim only; does not change the vocal track's own output." },
        { &focusLowControl, "Low focus edge. Drag the graph edge or enter Hz here; minimum half-octave focus width." },
        { &focusHighControl, "High focus edge, capped effectively at 45% of sample rate or 20 kHz." },
        { &selectivityControl, "Broad key support at low settings; narrower local key prominence at high settings." },
        { &maxReductionControl, "Hard ceiling on every spectral mask cut. Starts at 0 dB for neutral output." },
        { &attackControl, "Additional mask attack after spectral analysis; not total response time." },
        { &releaseControl, "Recovery time when key evidence disappears, independently for Mid and Side." },
        { &mixControl, "Aligned dry/processed blend. Removed audition follows the current Mix." },
        { &outputControl, "Trim for normal and audition output. Global/host Bypass excludes this trim." },
    };

    for (const auto& [number, tip] : tips)
        number->slider.setTooltip (tip);

    processingModeChoice.box.setTooltip ("Stereo links L/R. Mid-Side detects and attenuates corresponding Main/key components "
                                         "independently. Mono Main uses effective Mono.");
    auditionChoice.box.setTooltip ("Off: normal output. Removed: what the current Mix removes. Sidechain: original key image "
                                   "after Trim. Bypass overrides audition.");
    bypassToggle.setTooltip ("Aligned original Main, excluding Output trim and audition. Fixed latency in every mode.");

    // Read before the display is reset, so the first timer call clears nothing again unless the
    // generation has moved on in between.
    lastGeneration = processor.core.analysisBus.generation.load();
    resetDisplay();
    refreshStartingPoints();
    updateViews();
    // During the base class's construction a virtual call cannot reach this class's resized, so a
    // size set there is laid out here, once the children exist.
    resized();
}

// Places everything from the window's edges inwards. The header controls hang on the right edge
// and the cards on the bottom, and the graph takes the height that is left over.
void UnmaskEditor::resized()
{
    storeSize();
    const auto W = getWidth(), H = getHeight();

    processingModeChoice.setBounds (W - 653, 6, 190, 52);
    startingPointBox.setBounds (W - 443, 29, 220, 28);
    bypassToggle.setBounds (W - 203, 29, 140, 28);

    const auto inner = std::max (H - 40, 0);
    const auto cardsHeight = std::min (inner, 300);
    // The cards end 20 pixels above the window's bottom. In a window 1000 pixels high they start
    // at 680, and at 760 they start at 440.
    cardsArea = { 20, inner - cardsHeight + 20, std::max (W - 40, 0), cardsHeight };

    // Integer division can leave up to three pixels unused at the right. paint repeats this sum to
    // align the notes.
    const auto cw = cardsArea.getWidth() / 4;
    // One inner list per card, from top to bottom, in the order of cardTitles.
    const std::array<std::array<juce::Component*, 3>, 4> columns { {
        { &amountControl, &sensitivityControl, &sidechainTrimControl },
        { &focusLowControl, &focusHighControl, &selectivityControl },
        { &maxReductionControl, &attackControl, &releaseControl },
        { &mixControl, &outputControl, &auditionChoice },
    } };

    for (int k = 0; k < 4; ++k)
    {
        // Rows are 74 pixels apart and 66 high, so the third ends 254 pixels below the card's top.
        // On a card 300 pixels high, that leaves room for the note that paint draws at 276.
        for (int r = 0; r < 3; ++r)
            columns[(size_t) k][(size_t) r]->setBounds (cardsArea.getX() + k * cw + 18, cardsArea.getY() + 40 + r * 74, cw - 36, 66);

        // Four pixels are taken off each side, which makes a gap of eight between neighbouring
        // cards.
        cards[(size_t) k].setBounds ({ cardsArea.getX() + 4 + k * cw, cardsArea.getY(), std::max (cw - 8, 0), std::max (cardsArea.getHeight(), 0) });
    }

    // Both plots are measured from the top of the cards. With the cards at 680 the history starts
    // at 589 and the graph runs from 126 to 517; the 72 pixels between the two stay the same at
    // every height and hold the texts around the plots.
    historyArea = { 86, cardsArea.getY() - 91, W - 172, 46 };
    graphArea = { 86, 126, W - 172, cardsArea.getY() - 289 };
    graph.place (graphArea);
    historyView.place (historyArea);
}

// Returns the display to its state before the first frame and empties the history.
void UnmaskEditor::resetDisplay()
{
    display.hasFrame = false;
    display.history.clear();
    display.latestFrame = DisplayFrame {};

    // Only the four spectrum rows get -120 dB, which is below the graph's floor. The two cut rows
    // stay at zero, which means no cut.
    for (int row = 0; row < 4; ++row)
        std::fill (std::begin (display.latestFrame.rows[row]), std::end (display.latestFrame.rows[row]), -120.0f);
}

void UnmaskEditor::timerCallback()
{
    // Leaves the queue and the views untouched while the host renders offline.
    if (isRenderingOffline())
        return;

    auto& bus = processor.core.analysisBus;
    const auto generation = bus.generation.load();

    // Must come before draining: the old picture is dropped first, and the test inside the drain
    // then rejects frames still queued from an earlier generation.
    if (generation != lastGeneration)
    {
        lastGeneration = generation;
        resetDisplay();
    }

    const auto now = juce::Time::getMillisecondCounterHiRes();
    // Two seconds in samples, the same span the history view draws.
    const auto window = (std::int64_t) (2.0 * (double) bus.sampleRate.load());

    bus.display.drain ([&] (const DisplayFrame& frame) {
        // A frame that does not carry the current generation adds neither a curve nor a history
        // point.
        if (frame.generation != lastGeneration)
            return;

        display.latestFrame = frame;
        display.hasFrame = true;
        lastFrameTimeMs = now;
        display.history.push_back ({ frame.samplePosition, { frame.reduction[0], frame.reduction[1] }, frame.midSide });

        // Drops points older than the window. The point just added has age zero and is kept, so
        // the deque cannot run empty here and reading its front stays valid.
        while (display.history.front().samplePosition + window < frame.samplePosition)
            display.history.pop_front();

        // Also limits the history by count, for the case where sample positions advance too slowly
        // for the window to remove points.
        while ((int) display.history.size() > maxHistoryPoints)
            display.history.pop_front();
    }, 8);

    // When frames stop coming, the last picture is cleared instead of being left on screen as if
    // it were current. Clearing hasFrame keeps this from repeating on every tick.
    if (display.hasFrame && now - lastFrameTimeMs > blankingMs)
        resetDisplay();

    // These follow the drain so that texts and curves show the same newest frame. They run even
    // without a new frame, because parameters can change while no audio is processed.
    refreshStartingPoints();
    updateViews();
    repaint();
}

// Refreshes everything the two views derive from parameters and the bus. The constructor calls it
// once, so the views hold usable values before the first timer tick.
void UnmaskEditor::updateViews()
{
    const auto& bus = processor.core.analysisBus;
    const auto snapshot = processor.core.snapshot();
    // Kept at 1 or more, because the history view divides by a span made from it.
    display.sampleRate = std::max (1.0, (double) bus.sampleRate.load());
    // Mouse handling calls the same function with the same inputs, so drawing and dragging agree
    // on where the edges are.
    const auto [lo, hi] = UnmaskEngine::focusRange (snapshot[focusLowHzIndex], snapshot[focusHighHzIndex], bus.sampleRate.load());
    display.focusLow = lo;
    display.focusHigh = hi;
    // A mono Main is shown as linked even when the parameter says Mid-Side.
    display.midSideNow = bus.channels.load() != 1 && snapshot[processingModeIndex] > 0.5f;
    graph.setLegend (legendText());
    historyView.setReadout (readoutText());
    graph.repaint();
    historyView.repaint();
}

// Runs on every tick, so the edited mark also follows changes made by the host or by other
// controls.
void UnmaskEditor::refreshStartingPoints()
{
    const auto index = processor.core.extra ("selectedTarget").load();
    startingPointBox.showSelection (index, processor.core.isPresetEdited (index, processor.core.snapshot(), 0.05f));
}

juce::String UnmaskEditor::modeLineText() const
{
    const auto snapshot = processor.core.snapshot();
    const auto mono = processor.core.analysisBus.channels.load() == 1;

    // The order of these tests is the order of precedence: bypass hides an audition, and an
    // audition hides the mode.
    if (snapshot[bypassIndex] > 0.5f)
        return "BYPASSED / Aligned original Main";

    if (snapshot[auditionIndex] == 1.0f)
        return "REMOVED AUDITION / What Mix removes";

    if (snapshot[auditionIndex] == 2.0f)
        return "SIDECHAIN AUDITION / Trimmed key";

    // Tested before the mode, since a mono Main has no separate Side lane whatever the parameter
    // says.
    if (mono)
        return "ACTIVE / Mono";

    return snapshot[processingModeIndex] > 0.5f ? "ACTIVE / Matched Mid-Side detection" : "ACTIVE / Stereo linked 100%";
}

juce::String UnmaskEditor::sidechainLineText() const
{
    const auto& bus = processor.core.analysisBus;
    const auto snapshot = processor.core.snapshot();
    // A missing key bus is told apart from a silent one: the first has no channels, the second has
    // a peak of at most 0.000001, which is -120 dB.
    juce::String text = bus.sidechainChannels.load() == 0 ? "Sidechain disabled"
                      : bus.keyPeak.load() > 0.000001f     ? "Sidechain signal"
                                                           : "No sidechain signal";

    // Tells the user why a chosen Mid-Side mode has no effect on a mono Main.
    if (bus.channels.load() == 1 && snapshot[processingModeIndex] > 0.5f)
        text << " / Effective Mono";

    return text;
}

juce::String UnmaskEditor::readoutText() const
{
    // Without a frame both lanes read as zero, so blanking also clears the numbers.
    const auto a = display.hasFrame ? display.latestFrame.reduction[0] : 0.0f;
    const auto b = display.hasFrame ? display.latestFrame.reduction[1] : 0.0f;

    // Cuts are stored as positive values and negated for display, so a cut of 3.5 is formatted
    // from -3.5. The linked text needs only the first lane.
    if (display.midSideNow)
        return "Mid: " + Frame::decibelText (-a) + " dB   Side: " + Frame::decibelText (-b) + " dB";

    return "Maximum: " + Frame::decibelText (-a) + " dB";
}

juce::String UnmaskEditor::legendText() const
{
    // The colours named here are those used in UnmaskGraph::paintPlot and have to be changed
    // together with them.
    return display.midSideNow ? "Input grey / Output mint / Key amber: Mid solid, Side dashed / Reduction: Mid pink, Side violet dashed"
                              : "Input grey / Output mint / Key amber / Linked reduction pink";
}

// Paints the parts that are not child components: background, title, status lines, card frames and
// notes.
void UnmaskEditor::paint (juce::Graphics& g)
{
    const auto W = getWidth();
    const auto snapshot = processor.core.snapshot();

    g.fillAll (UI::paletteBackground);
    g.setColour (UI::paletteText);
    g.setFont (juce::FontOptions (W < 1240 ? 19.0f : 24.0f));
    // The title's box ends at W - 669, 16 pixels before the mode choice that resized places at W -
    // 653. A title that does not fit is shortened with an ellipsis.
    g.drawText (UI::headerText ("Clearweave"), juce::Rectangle<int> (24, 12, std::max (0, W - 693), 36), juce::Justification::centredLeft, true);

    g.setFont (juce::FontOptions (13.0f));
    g.setColour (snapshot[bypassIndex] > 0.5f ? Colours::amber : mint);
    g.drawText (modeLineText(), juce::Rectangle<int> (24, 64, 600, 22), juce::Justification::centredLeft, false);
    g.setColour (Colours::amber);
    g.drawText (sidechainLineText(), juce::Rectangle<int> (W - 490, 65, 462, 22), juce::Justification::centredRight, false);

    g.setColour (UI::paletteText);
    g.setFont (juce::FontOptions (12.0f));
    g.drawText ("Starting preset", juce::Rectangle<int> (W - 443, 8, 220, 20), juce::Justification::centredLeft, false);

    for (const auto& card : cards)
        card.paint (g);

    // Must equal the column width in resized, or the notes drift away from their controls.
    const auto cw = cardsArea.getWidth() / 4;
    const juce::String notes[] { "External key only", "Feathered frequency edges",
                                 display.midSideNow ? "Independent Mid / Side masks" : "Linked mask", "Bypass overrides audition" };
    g.setColour (UI::paletteText.withAlpha (0.7f));
    g.setFont (juce::FontOptions (12.0f));

    for (int k = 0; k < 4; ++k)
        g.drawText (notes[k], juce::Rectangle<int> (cardsArea.getX() + k * cw + 18, cardsArea.getBottom() - 24, cw - 36, 18),
                    juce::Justification::centredLeft, false);
}

// Starts dragging a focus edge if the press is close enough to one. Presses up to 8 pixels above
// or below the plot still count.
void UnmaskEditor::mouseDown (const juce::MouseEvent& event)
{
    const auto position = event.getPosition();

    if (position.x < graphArea.getX() || position.x >= graphArea.getRight() || position.y < graphArea.getY() - 8
        || position.y > graphArea.getBottom() + 8 || graphArea.getWidth() <= 0)
        return;

    const auto snapshot = processor.core.snapshot();
    const auto [lo, hi] = UnmaskEngine::focusRange (snapshot[focusLowHzIndex], snapshot[focusHighHzIndex],
                                                    processor.core.analysisBus.sampleRate.load());
    const auto plot = graphArea.toFloat();
    // Distances are measured to the effective edges, the ones drawn, and not to the raw parameter
    // values.
    const auto toLow = std::abs ((float) position.x - UnmaskGraph::xOf (lo, plot));
    const auto toHigh = std::abs ((float) position.x - UnmaskGraph::xOf (hi, plot));

    // Further than 14 pixels from both edges, the press grabs nothing.
    if (std::min (toLow, toHigh) > 14.0f)
        return;

    // The nearer edge is taken, and a tie goes to the high one. With edges at 300 and 320, a press
    // at 308 is 8 pixels from the low edge and 12 from the high one, so the low edge moves.
    dragIndex = toHigh <= toLow ? focusHighHzIndex : focusLowHzIndex;
    // The gesture has to begin before the first value is set, because moveFocusEdge ignores calls
    // without an active drag. The edge then jumps to the pointer at once, without waiting for the
    // mouse to move.
    drag.begin (processor.core.parameter ((size_t) dragIndex));
    moveFocusEdge ((float) position.x);
}

void UnmaskEditor::mouseDrag (const juce::MouseEvent& event)
{
    // A drag that began away from both edges has no index and is ignored.
    if (dragIndex >= 0)
        moveFocusEdge ((float) event.getPosition().x);
}

void UnmaskEditor::mouseUp (const juce::MouseEvent&)
{
    drag.end();
    // Forgets the edge, so later drags do nothing until another press finds one.
    dragIndex = -1;
}

// Turns the mouse's horizontal position into a frequency and writes it to the edge being dragged,
// while keeping at least half an octave to the other edge.
void UnmaskEditor::moveFocusEdge (float mouseX)
{
    if (! drag.isActive() || graphArea.getWidth() <= 0)
        return;

    const auto rate = (double) processor.core.analysisBus.sampleRate.load();
    // Read afresh on each move, so the limit follows the other edge if it changes during the drag.
    const auto snapshot = processor.core.snapshot();
    const auto [lo, hi] = UnmaskEngine::focusRange (snapshot[focusLowHzIndex], snapshot[focusHighHzIndex], rate);
    auto f = frequencyAxis.frequencyAt ((double) (mouseX - (float) graphArea.getX()) / (double) graphArea.getWidth());
    // 1.4142135 is the square root of two, half an octave. With the low edge at 1000 Hz the high
    // edge stops at about 1414 Hz; with the high edge at 1000 Hz the low one stops at about 707
    // Hz.
    const auto lower = dragIndex == focusLowHzIndex ? 20.0 : lo * 1.4142135;
    // The high edge is also capped by the sample rate: at 32 kHz it stops at 14400 Hz, while at 48
    // kHz the product is 21600 and the 20000 Hz limit applies.
    const auto upper = dragIndex == focusLowHzIndex ? hi / 1.4142135 : std::min (0.45 * rate, 20000.0);
    // Pointer positions outside the plot are brought back into range here. Unlike std::clamp, this
    // form has a defined result even if lower exceeds upper.
    f = f < lower ? lower : std::min (f, upper);
    drag.set ((float) f);
}

} // namespace Clearweave
