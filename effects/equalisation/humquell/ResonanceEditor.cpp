/*
 * Draws the spectra and reduction curve, lays out the controls, and lets the focus edges be
 * dragged on the graph. The timer callback pulls display frames and the peak reduction from the
 * processor's bus, passes focus edges and legend to the graph, then repaints. Mouse positions and
 * painted lines go through the same frequency axis and plot rectangle, so an edge is grabbed where
 * the axis puts its parameter value. Edits travel the other way, through parameter gestures and
 * the preset call on the processor.
 */
#include "ResonanceEditor.h"

#include "frame/dsp/Decibels.h"
#include "frame/ui/Header.h"
#include "frame/ui/Polyline.h"

#include <cmath>

namespace Humquell
{

namespace
{
    constexpr UI::FrequencyAxis frequencyAxis {};
}

//==============================================================================
ResonanceGraph::ResonanceGraph (const DisplayFrame& frameToShow, const bool& hasFrameFlag)
    : frame (frameToShow), hasFrame (hasFrameFlag)
{
    setPanel ({ 34, 62, 34, 62 }, 12.0f);
    setValueAxis ({ -96.0f, 0.0f });

    setValueGrid (UI::spectrumLevelGrid());
}

float ResonanceGraph::xOf (double hz, juce::Rectangle<float> plot) noexcept
{
    return frequencyAxis.xOf (hz, plot);
}

void ResonanceGraph::place (juce::Rectangle<int> plot)
{
    const auto width = std::max (0, plot.getWidth());
    // The order matters: setLegend replaces the third entry by its index, 2. The stored legend is
    // passed in here so that a new layout keeps the current text.
    setTexts ({
        { "Adaptive reduction / dB", UI::PlotText::Edge::top, -29, 20, 13.0f, juce::Justification::centredLeft, UI::paletteText, -42, 260 - width },
        { "Spectrum / dBFS", UI::PlotText::Edge::top, -29, 20, 13.0f, juce::Justification::centredRight, UI::paletteText, width - 180, 230 - width },
        { legend, UI::PlotText::Edge::bottom, 31, 20, 13.0f, juce::Justification::centredLeft, UI::paletteText, 0, 0 },
    });
    setPlotBounds (plot);
}

void ResonanceGraph::setFocus (double lower, double upper)
{
    focusLower = lower;
    focusUpper = upper;
}

void ResonanceGraph::setLegend (const juce::String& text)
{
    legend = text;
    setText (2, text);
}

void ResonanceGraph::paintOtherGrid (juce::Graphics& g, juce::Rectangle<float> plot)
{
    g.setFont (juce::FontOptions (12.0f));

    for (const auto hz : { 20.0, 100.0, 1000.0, 5000.0, 20000.0 })
    {
        // The x is cut to a whole pixel so that the grid line and the 50-pixel label box centred
        // on it share one position.
        const auto x = (int) xOf (hz, plot);
        g.setColour (UI::paletteText.withAlpha (0.12f));
        g.drawVerticalLine (x, plot.getY(), plot.getBottom());
        g.setColour (UI::paletteText);
        const auto label = hz < 1000.0 ? juce::String ((int) hz) : juce::String ((int) (hz / 1000.0)) + "k";
        g.drawText (label, juce::Rectangle<int> (x - 25, (int) plot.getBottom() + 8, 50, 18), juce::Justification::centred, false);
    }

    g.setColour (Colours::magenta);

    for (const auto value : { 0.0f, -3.0f, -6.0f, -9.0f, -12.0f })
    {
        // These labels belong to the reduction curve, whose full height is 12 dB, and not to the
        // 96 dB spectrum scale. For -6 in a plot 240 pixels high the offset is -120, and
        // subtracting it puts the label 120 pixels below the top.
        const auto y = (int) plot.getY() - (int) (plot.getHeight() * value / 12.0f);
        g.drawText (juce::String ((int) value), juce::Rectangle<int> ((int) plot.getX() - 44, y - 8, 34, 16),
                    juce::Justification::centredRight, false);
    }
}

void ResonanceGraph::paintBehind (juce::Graphics& g, juce::Rectangle<float> plot)
{
    // The width is held at zero or more, so edges that arrive in the wrong order give an empty
    // band instead of a negative rectangle.
    const auto xLower = xOf (focusLower, plot), xUpper = xOf (focusUpper, plot);
    g.setColour (Colours::violet.withAlpha (0.09f));
    g.fillRect (juce::Rectangle<float> (xLower, plot.getY(), std::max (0.0f, xUpper - xLower), plot.getHeight()));
}

// Draws one display row across the whole plot. The two kinds of row have opposite signs: reduction
// is positive dB over a 12 dB height, spectra are negative dBFS over 96 dB, and both run downwards
// from the top edge.
void ResonanceGraph::strokeRow (juce::Graphics& g, juce::Rectangle<float> plot, const float* row, bool reduction, juce::Colour colour,
                                float thickness)
{
    path.clear();

    for (int j = 0; j < DisplayFrame::numPoints; ++j)
    {
        // Dividing by 511, one less than the number of points, puts point 0 on the left edge and
        // the last point exactly on the right edge.
        const auto x = plot.getX() + plot.getWidth() * (float) j / 511.0f;
        // A reduction of 3 dB gives 0.25, a quarter of the way down; a level of -48 dB gives 0.5.
        // The clamp pins levels above 0 dB to the top and anything beyond the scale to the bottom.
        const auto y = plot.getY() + plot.getHeight() * std::clamp (reduction ? row[j] / 12.0f : -row[j] / 96.0f, 0.0f, 1.0f);

        UI::addPolylinePoint (path, x, y, j == 0);
    }

    g.setColour (colour);
    g.strokePath (path, juce::PathStrokeType (thickness));
}

void ResonanceGraph::paintPlot (juce::Graphics& g, juce::Rectangle<float> plot)
{
    // Without a frame the spectrum rows are all zero, which would draw as full-scale lines along
    // the top, so they are held back. Zero is a true resting value for the reduction row, so that
    // curve is drawn regardless.
    if (hasFrame)
    {
        strokeRow (g, plot, frame.rows[0], false, UI::paletteText.withAlpha (0.55f), 1.3f);
        strokeRow (g, plot, frame.rows[1], false, Colours::cyan, 1.5f);
    }

    strokeRow (g, plot, frame.rows[2], true, Colours::magenta, 2.0f);
}

void ResonanceGraph::paintOverlay (juce::Graphics& g, juce::Rectangle<float> plot)
{
    g.setColour (Colours::violet);
    g.drawVerticalLine ((int) xOf (focusLower, plot), plot.getY(), plot.getBottom());
    g.drawVerticalLine ((int) xOf (focusUpper, plot), plot.getY(), plot.getBottom());
}

//==============================================================================
ResonanceEditor::ResonanceEditor (Processor& p)
    : UI::Editor (UI::EditorContext::of (p), "Velmora Humquell", minWidth, minHeight),
      sensitivityNumber (p.core.parameters, "sensitivity", "Sensitivity", " %"),
      depthNumber (p.core.parameters, "depthDb", "Depth", " dB"),
      selectivityNumber (p.core.parameters, "selectivity", "Selectivity", " %"),
      focusLowNumber (p.core.parameters, "focusLowHz", "Focus Low", " Hz"),
      focusHighNumber (p.core.parameters, "focusHighHz", "Focus High", " Hz"),
      attackNumber (p.core.parameters, "attackMs", "Attack", " ms"),
      releaseNumber (p.core.parameters, "releaseMs", "Release", " ms"),
      mixNumber (p.core.parameters, "mix", "Mix", " %"),
      outputNumber (p.core.parameters, "outputDb", "Output", " dB"),
      deltaToggle (p.core.parameters, "delta", "Delta / Removed"),
      bypassToggle (p.core.parameters, "bypass", "Bypass"),
      presetBox (UI::PresetBox::Kind::customFirst, UI::presetNames (startingPresets)),
      processor (p)
{
    UI::CardStyle style;
    style.stripe = UI::CardStyle::Stripe::topEdge;
    const std::array<juce::Colour, 4> accents { Colours::coral, Colours::violet, Colours::cyan, UI::paletteAccent };

    // The accents are matched to the cards by index, left to right, in the column order that
    // resized() uses.
    for (size_t i = 0; i < cards.size(); ++i)
        cards[i] = UI::Card ({}, accents[i], style);

    addAndMakeVisible (graph);

    for (auto* number : { &sensitivityNumber, &depthNumber, &selectivityNumber, &focusLowNumber, &focusHighNumber, &attackNumber,
                          &releaseNumber, &mixNumber, &outputNumber })
        addAndMakeVisible (*number);

    addAndMakeVisible (deltaToggle);
    addAndMakeVisible (bypassToggle);
    addAndMakeVisible (presetBox);

    // The stored selection counts presets from 1.
    presetBox.showSelection (processor.core.extra ("selectedTarget").load() - 1, false);
    // The box counts presets from 0 and the processor from 1, hence the added one.
    presetBox.onPreset = [this] (int index) { processor.applyStartingPreset (index + 1); };
    presetBox.setTooltip ("Starting presets retain Bypass and clear Delta");

    // Taking the current generation here keeps the first timer call from treating it as a change
    // and discarding frames already waiting.
    lastGeneration = processor.core.analysisBus.generation.load();
    resized();
}

void ResonanceEditor::resized()
{
    storeSize();
    const auto W = getWidth(), H = getHeight();
    const auto w = std::max (0, W - 48), h = std::max (0, H - 48);

    presetBox.setBounds (W - 460, 16, 270, 30);
    bypassToggle.setBounds (W - 170, 16, 145, 30);

    // Height is shared out in order: the header takes up to 58, the controls up to 300, and the
    // graph gets what remains. At 1600 by 1000, h is 952, so controlsTop is 676, display is 594
    // and the graph area is 482 high, starting at y 126.
    const auto header = std::min (58, h);
    controlsHeight = std::min (300, h - header);
    controlsTop = 24 + h - controlsHeight;
    columnWidth = w / 4;
    const auto g = columnWidth;
    const auto width = g - 28;
    // Controls start 10 pixels inside their card, whose left edge is at 28 + i * g. With g at 388
    // the columns begin at 38, 426, 814 and 1202.
    const auto x = [g] (int i) { return 38 + i * g; };
    const auto f = controlsTop + 12;

    sensitivityNumber.setBounds (x (0), f, width, 72);
    depthNumber.setBounds (x (0), f + 100, width, 72);
    selectivityNumber.setBounds (x (1), f, width, 64);
    focusLowNumber.setBounds (x (1), f + 88, width, 64);
    focusHighNumber.setBounds (x (1), f + 176, width, 64);
    attackNumber.setBounds (x (2), f, width, 72);
    releaseNumber.setBounds (x (2), f + 100, width, 72);
    mixNumber.setBounds (x (3), f, width, 72);
    outputNumber.setBounds (x (3), f + 100, width, 72);
    deltaToggle.setBounds (x (3), f + 216, width, 36);

    for (int i = 0; i < 4; ++i)
        cards[(size_t) i].setBounds ({ 28 + i * g, controlsTop, std::max (0, g - 8), controlsHeight });

    const auto display = h - header - controlsHeight;
    const auto graphWidth = std::max (0, w - 136);
    // Each subtraction is limited to what is available, so a very small window yields an empty
    // graph area and not a negative one. The painting and mouse code both rely on this rectangle.
    graphArea = { 92, 24 + header + 44, graphWidth - std::min (32, graphWidth), std::max (0, display - std::min (24, display) - 88) };
    graph.place (graphArea);
}

void ResonanceEditor::timerCallback()
{
    if (isRenderingOffline())
        return;

    auto& bus = processor.core.analysisBus;
    const auto generation = bus.generation.load();

    // A new generation makes the queued frames stale. They are emptied into a callback that
    // ignores them before the drain below, which would otherwise show one of them, and the spectra
    // stay hidden until a fresh frame arrives.
    if (generation != lastGeneration)
    {
        lastGeneration = generation;
        latestFrame = DisplayFrame {};
        hasFrame = false;
        bus.display.drain ([] (const DisplayFrame&) {}, 8);
    }

    // Each frame overwrites the one before, so only the last one drained is shown. When none is
    // waiting, the previous picture stays.
    bus.display.drain ([this] (const DisplayFrame& frame) {
        latestFrame = frame;
        hasFrame = true;
    }, 8);

    // This must be read before legendText() below, which prints it.
    shownReduction = bus.values[1].load();
    refreshPresets();

    const auto snapshot = processor.core.snapshot();
    // The marked edges are the engine's own result for the current sample rate, so they can differ
    // from the raw parameter values.
    const auto [lower, upper] = ResonanceEngine::focusRange (snapshot[focusLowHzIndex], snapshot[focusHighHzIndex], bus.sampleRate.load());
    graph.setFocus (lower, upper);
    graph.setLegend (legendText());
    graph.repaint();
    repaint();
}

void ResonanceEditor::refreshPresets()
{
    const auto index = processor.core.extra ("selectedTarget").load() - 1;
    presetBox.showSelection (index, processor.core.isPresetEdited (index, processor.core.snapshot(), 0.05f));
}

juce::String ResonanceEditor::statusText() const
{
    const auto snapshot = processor.core.snapshot();

    // Bypass is tested first and so hides the delta state when both are on.
    if (snapshot[bypassIndex] > 0.5f)
        return "BYPASSED";

    return snapshot[deltaIndex] > 0.5f ? "DELTA ACTIVE / Removed audio" : "ACTIVE / Stereo link 100%";
}

juce::String ResonanceEditor::legendText() const
{
    // The bus holds the reduction as a positive number; it is negated to agree with the 0 to -12
    // labels beside the plot.
    return "Input (grey) / Attenuated (cyan)     Adaptive reduction (magenta): " + Frame::decibelText (-shownReduction) + " dB maximum";
}

void ResonanceEditor::paint (juce::Graphics& g)
{
    g.fillAll (UI::paletteBackground);
    UI::paintHeader (g, "Humquell", getWidth());

    g.setColour (UI::paletteText);
    g.setFont (juce::FontOptions (13.0f));
    g.drawText (statusText(), juce::Rectangle<int> (24, 48, 700, 24), juce::Justification::centredLeft, false);

    for (const auto& card : cards)
        card.paint (g);

    g.setColour (UI::paletteText.withAlpha (0.75f));
    g.setFont (juce::FontOptions (13.0f));
    // The captions take their place from the control above them: 100 pixels below its top, which
    // leaves 28 pixels under its 72-pixel height.
    g.drawFittedText ("Persistent narrow peaks\nMaximum reduction is bounded",
                      depthNumber.getBounds().withY (depthNumber.getY() + 100).withHeight (70), juce::Justification::topLeft, 3);
    g.drawFittedText ("Gentle recovery keeps cuts steady\nAdjust while listening to Delta",
                      releaseNumber.getBounds().withY (releaseNumber.getY() + 100).withHeight (70), juce::Justification::topLeft, 3);
}

void ResonanceEditor::mouseDown (const juce::MouseEvent& event)
{
    const auto position = event.getPosition();

    if (! graphArea.contains (position))
        return;

    const auto snapshot = processor.core.snapshot();
    const auto plot = graphArea.toFloat();
    // Distance is measured in pixels, not hertz, so the edge that looks nearer is chosen. The
    // floor of 1 Hz keeps the logarithmic axis away from zero.
    const auto toLow = std::abs ((float) position.x - ResonanceGraph::xOf (std::max (1.0f, snapshot[focusLowHzIndex]), plot));
    const auto toHigh = std::abs ((float) position.x - ResonanceGraph::xOf (std::max (1.0f, snapshot[focusHighHzIndex]), plot));
    // The comparison is strict, so a tie, such as both edges on the same frequency, picks the high
    // edge.
    dragIndex = toLow < toHigh ? focusLowHzIndex : focusHighHzIndex;
    // The gesture has to be open before moveFocusEdge() sets a value, and the press itself already
    // moves the edge to the pointer.
    drag.begin (processor.core.parameter ((size_t) dragIndex));
    moveFocusEdge (position.x);
}

void ResonanceEditor::mouseDrag (const juce::MouseEvent& event)
{
    // A negative index means that no edge is held, as after a release, so such drags are ignored.
    if (dragIndex >= 0)
        moveFocusEdge (event.getPosition().x);
}

void ResonanceEditor::mouseUp (const juce::MouseEvent&)
{
    drag.end();
    dragIndex = -1;
}

void ResonanceEditor::moveFocusEdge (int x)
{
    // The width is the divisor below, and it is zero when the window is too narrow for a graph.
    if (graphArea.getWidth() <= 0)
        return;

    // The pointer may leave the graph during a drag, which takes the fraction below 0 or above 1;
    // the clamp then holds the edge at 20 Hz or 20 kHz.
    const auto f = std::clamp (frequencyAxis.frequencyAt ((double) (x - graphArea.getX()) / (double) graphArea.getWidth()), 20.0, 20000.0);
    drag.set ((float) f);
}

} // namespace Humquell
