/*
 * Shows the clipper's controls, transfer plot, waveform and statistics, and refreshes them on a
 * timer. Outside offline rendering, a tick drains the analysis bus into the waveform history,
 * reads peaks and statistics, refits the vertical scale, hands the current settings to the
 * transfer plot and repaints. The plot evaluates hardClip and softClip itself, so it follows the
 * settings without needing audio.
 */
#include "ClipperEditor.h"
#include "ClipperEngine.h"
#include "Processor.h"

#include "frame/NumberText.h"
#include "frame/dsp/Decibels.h"
#include "frame/ui/Header.h"
#include "frame/ui/Polyline.h"

#include <cmath>

namespace Clipper
{

namespace
{
    const juce::Colour clippedColour { 0xff83ddf2 };

    /** The share of the waveform's height from its centre to the scale's value. */
    constexpr float waveformHeightShare = 0.45f;
}

TransferView::TransferView()
{
    setPanel ({ 25, 25, 25, 25 });
    setTexts ({ { .text = "High-rate transfer / driven input", .offset = -25, .height = 22, .fontHeight = 16.0f },
                { .text = "-2", .edge = UI::PlotText::Edge::bottom, .offset = 2, .height = 22, .fontHeight = 16.0f,
                  .justification = juce::Justification::left, .left = -5 },
                { .text = "+2", .edge = UI::PlotText::Edge::bottom, .offset = 2, .height = 22, .fontHeight = 16.0f,
                  .justification = juce::Justification::right, .widthChange = 10 } });
}

void TransferView::setSettings (bool newSoft, float newCeilingDb, float newSoftness)
{
    // The values are copied from the snapshot unchanged, so exact float comparison is enough to
    // recognise an unchanged setting.
    if (newSoft != soft || newCeilingDb != ceilingDb || newSoftness != softness)
    {
        soft = newSoft;
        ceilingDb = newCeilingDb;
        softness = newSoftness;
        repaint();
    }
}

void TransferView::paintOtherGrid (juce::Graphics& g, juce::Rectangle<float> plot)
{
    // Amplitude a sits at a quarter of the plot per unit from its centre: both axes span -2 .. 2.
    const auto centre = plot.getCentre();
    g.setColour (UI::paletteBackground);

    for (int a = -2; a <= 2; ++a)
    {
        // JUCE's y axis points down, hence the minus for y. In a plot 400 wide, a = 1 lands 100
        // pixels right of the centre and a = -2 on the left edge.
        const auto x = centre.x + plot.getWidth() * (float) a * 0.25f;
        const auto y = centre.y - plot.getHeight() * (float) a * 0.25f;
        g.drawLine (x, plot.getBottom(), x, plot.getY());
        g.drawLine (plot.getX(), y, plot.getRight(), y);
    }
}

void TransferView::paintPlot (juce::Graphics& g, juce::Rectangle<float> plot)
{
    const auto centre = plot.getCentre();
    const auto c = std::max (Frame::dbToGain (ceilingDb), minimumCeiling);
    const auto s = std::clamp (softness / 100.0f, 0.0f, 1.0f);

    // Both laws reuse one path, cleared at the start of each pass. The soft law is drawn second
    // and so lies on top where the curves meet.
    for (const bool softLaw : { false, true })
    {
        curve.clear();

        for (int i = 0; i < numPoints; ++i)
        {
            // Spreads 601 points over the axis: i = 0 gives -2, i = 300 gives 0 and i = 600 gives
            // 2, one step being 1/150.
            const auto x = (float) i * 4.0f / (float) (numPoints - 1) - 2.0f;
            const auto y = softLaw ? softClip (x, c, s) : hardClip (x, c);
            const juce::Point<float> point { centre.x + plot.getWidth() * x * 0.25f, centre.y - plot.getHeight() * y * 0.25f };

            UI::addPolylinePoint (curve, point, i == 0);
        }

        const auto selected = softLaw == soft;
        g.setColour (selected ? UI::colourCoral : UI::colourGrey.withAlpha (0.5f));
        g.strokePath (curve, juce::PathStrokeType (selected ? 2.4f : 1.2f));
    }
}

ClipperEditor::ClipperEditor (Processor& p)
    : UI::Editor (UI::EditorContext::of (p), "Velmora Clipper", minWidth, minHeight),
      drive (p.core.parameters, "driveDb", "Drive", " dB"),
      ceiling (p.core.parameters, "ceilingDb", "Clip ceiling (not dBTP)", " dBFS"),
      softness (p.core.parameters, "softness", "Softness", " %"),
      mix (p.core.parameters, "mix", "Mix", " %"),
      output (p.core.parameters, "outputDb", "Output", " dB"),
      mode (p.core.parameters, "mode", "Mode"),
      delta (p.core.parameters, "delta", "Delta: driven minus clipped"),
      bypass (p.core.parameters, "bypass", "Bypass"),
      presetBox (UI::PresetBox::Kind::momentary, UI::presetNames (presetTable), "Presets"),
      processor (p),
      panels { UI::Card ({}, UI::colourCoral, UI::CardStyle::striped()), UI::Card ({}, UI::colourAmber, UI::CardStyle::striped()),
               UI::Card ({}, clippedColour, UI::CardStyle::striped()) }
{
    for (auto* c : std::initializer_list<juce::Component*> { &drive, &ceiling, &mode, &softness, &mix, &output, &delta, &bypass, &presetBox })
        addAndMakeVisible (c);

    presetBox.setTooltip ("Loads sound settings; bypass is preserved and Delta is cleared");
    presetBox.onPreset = [this] (int index) { processor.applyClipperPreset (index); };

    waveform.setPanel ({ 20, 8, 20, 8 });
    waveform.setSpan (UI::LevelHistory::Span::wholeRing, true);
    waveform.setSeries ({ { .index = drivenLeft, .colour = UI::colourGrey, .thickness = 1.2f },
                          { .index = clippedLeft, .colour = clippedColour, .thickness = 1.2f } });
    waveform.setTexts ({ { .text = "Aligned driven / clipped waveform", .offset = -24, .height = 22, .fontHeight = 16.0f } });
    // waveformScale starts at 0 and the fitted value is at least 1, so this first call sets the
    // axis even with an empty history.
    fitWaveform();
    showSettings();

    addAndMakeVisible (transfer);
    addAndMakeVisible (waveform);
    // Virtual calls made while the base class is being constructed do not reach this override, so
    // the layout is run here, once the children exist.
    resized();
}

// Detaches the preset callback, which captures this, before the members are destroyed.
ClipperEditor::~ClipperEditor()
{
    presetBox.onPreset = nullptr;
}

// Empties the held waveform and peaks, then drains the scope into an empty function so that
// records still queued do not reappear in the next drain.
void ClipperEditor::clearHistory()
{
    waveform.clear();
    peaks.clear();
    processor.core.analysisBus.scope.drain ([] (const auto&) {});
}

// Rescans the shown history for its largest driven magnitude, so the scale shrinks again once a
// loud passage has scrolled out. The right channel counts too, although the left one alone is
// drawn.
void ClipperEditor::fitWaveform()
{
    auto largest = 1.0f;

    for (int i = 0; i < waveform.shownCount(); ++i)
        largest = std::max ({ largest, std::abs (waveform.shownValue (drivenLeft, i)), std::abs (waveform.shownValue (drivenRight, i)) });

    if (largest != waveformScale)
    {
        waveformScale = largest;
        // Places the largest value 0.45 of the height from the centre: for 1 the edge is 1 / 0.9 =
        // 1.11, and 1 out of a full span of 2.22 is 0.45.
        const auto edge = largest / (2.0f * waveformHeightShare);
        waveform.setValueAxis ({ -edge, edge });
    }
}

void ClipperEditor::timerCallback()
{
    if (isRenderingOffline())
        return;

    auto& bus = processor.core.analysisBus;

    // When the counter differs from the last one seen, the history is dropped before the drain
    // below, so old and new records are not joined in one trace.
    if (const auto generation = bus.generation.load(); generation != lastGeneration)
    {
        lastGeneration = generation;
        clearHistory();
    }

    // The engine writes clipped left, clipped right, driven left, driven right. That is the order
    // of Field, by which the series and fitWaveform index.
    bus.scope.drain ([this] (const Frame::AnalysisBus::ScopeRecord& r) { waveform.push ({ r[0], r[1], r[2], r[3] }); });

    peaks.takeFrom (bus);
    // The two values are loaded separately and may come from different audio blocks.
    changedPercent = bus.values[0].load();
    reductionDb = bus.values[1].load();
    fitWaveform();
    showSettings();
    repaint();
}

// Uses the engine's own threshold of 0.5 for the mode, so the highlighted law is the one the audio
// is heading for.
void ClipperEditor::showSettings()
{
    const auto snapshot = processor.core.snapshot();
    transfer.setSettings (snapshot[modeIndex] > 0.5f, snapshot[ceilingDbIndex], snapshot[softnessIndex]);
}

juce::String ClipperEditor::statisticsText (float changed, float reduction, float inputPeak, float outputPeak)
{
    return "Changed high-rate samples: " + Frame::numberText (changed, 1) + " %\nPeak transfer reduction: " + Frame::numberText (reduction, 1)
         + " dB\nIn " + Frame::peakText (inputPeak) + " / Out " + Frame::peakText (outputPeak) + " dBFS"
         + (UI::isOver (outputPeak) ? "  OVER" : "");
}

// Bypass takes precedence over delta, as in the signal path, where the bypass fade comes after the
// delta crossfade.
juce::String ClipperEditor::statusText (const ParameterSnapshot& s, int latencySamples)
{
    const juce::String state = s[bypassIndex] > 0.5f ? "BYPASSED"
                             : s[deltaIndex] > 0.5f ? "DELTA AUDITION: aligned driven input minus clipped wet"
                                                    : "Clip ceiling is not a true-peak delivery ceiling";

    return state + "    4x FIR / " + juce::String (latencySamples) + " samples / linked controls";
}

// Hands out height by priority: header, footer, controls, then the graphs, which are therefore the
// first to shrink. At 1000 by 720, L is 952, V 672, avail 592, controlsH 235 and graphH 357.
void ClipperEditor::resized()
{
    storeSize();

    const auto W = getWidth(), H = getHeight();
    const auto L = std::max (0, W - 48);
    const auto V = std::max (0, H - 48);
    const auto header = std::min (V, 50);
    const auto top = 24 + header;
    const auto footer = std::min (V - header, 30);
    const auto avail = V - header - footer;
    const auto controlsH = std::min (avail, 235);
    const auto graphH = avail - controlsH;
    const auto controlsTop = top + graphH;

    for (int k = 0; k < 3; ++k)
        panels[(size_t) k].setBounds ({ 28 + (k * L) / 3, controlsTop + 2, L / 3 - 8, controlsH - 4 });

    const auto rowTop = controlsTop + 12;
    const auto rowsH = std::max (0, controlsH - 24);
    const auto row1 = std::min (rowsH, 70);
    const auto row2 = std::min (rowsH - row1, 70);
    const auto row3 = std::min (rowsH - row1 - row2, 36);
    // Columns two and three split what the first leaves, and the last takes the odd pixel: for L =
    // 952, R is 635 and the widths are 293, 293 and 294.
    const auto R = L - L / 3;
    const int x[] { 36, 36 + L / 3, 36 + L / 3 + R / 2 };
    const int w[] { std::max (0, L / 3 - 24), std::max (0, R / 2 - 24), std::max (0, R - R / 2 - 24) };

    const auto place = [&] (int column, juce::Component& row1Component, juce::Component& row2Component)
    {
        row1Component.setBounds (x[column], rowTop, w[column], row1);
        row2Component.setBounds (x[column], rowTop + row1, w[column], row2);
    };

    place (0, drive, ceiling);
    presetBox.setBounds (x[0], rowTop + row1 + row2 + 2, w[0], std::max (0, row3 - 4));
    place (1, mode, softness);
    bypass.setBounds (x[1], rowTop + row1 + row2, w[1], row3);
    place (2, mix, output);
    delta.setBounds (x[2], rowTop + row1 + row2, w[2], row3);

    // Two thirds of the width go to the transfer plot. The waveform gets the rest, with up to 130
    // pixels below it kept for the statistics: for graphH = 357 its plot is 357 - 130 - 80 = 147
    // high.
    const auto G = (2 * L) / 3;
    const auto S = std::min (graphH, 130);
    transfer.setPlotBounds ({ 72, top + 40, std::max (0, G - 96), std::max (0, graphH - 80) });
    waveform.setPlotBounds ({ 36 + G, top + 40, std::max (0, L - G - 24), std::max (0, graphH - S - 80) });
    statistics = { 36 + G, top + graphH - S + 12, std::max (0, L - G - 24), std::max (0, S - 24) };
}

// JUCE paints children after their parent, so the cards drawn here lie behind the controls placed
// on them.
void ClipperEditor::paint (juce::Graphics& g)
{
    g.fillAll (UI::paletteBackground);
    UI::paintHeader (g, processor.getName(), getWidth());

    for (const auto& panel : panels)
        panel.paint (g);

    g.setColour (UI::palettePanel);
    g.fillRoundedRectangle (statistics.toFloat(), 12.0f);

    g.setColour (UI::paletteText);
    g.setFont (juce::FontOptions (16.0f));
    g.drawFittedText (statisticsText (changedPercent, reductionDb, peaks.largest (0, 2), peaks.largest (2, 2)), statistics.reduced (12),
                      juce::Justification::centredLeft, 4);

    g.setFont (juce::FontOptions (14.0f));
    g.drawFittedText (statusText (processor.core.snapshot(), processor.getLatencySamples()), 24, getHeight() - 38, getWidth() - 48, 24,
                      juce::Justification::centred, 1);
}

} // namespace Clipper
