/*
 * Shows the limiter's live state as scrolling histories, numeric cards and a reduction bar, and
 * hosts the controls bound to its parameters. Each timer tick drains the processor's history queue
 * into both plots, then reads the current loudness, reduction and ceiling values and repaints.
 * Layout and painting are tied together: resized() stores the rectangles of the striped panels and
 * the meter, and paint() draws from them, because those are not child components. A generation
 * number published by the processor tells the editor when its collected history no longer applies.
 */
#include "LimiterEditor.h"
#include "Parameters.h"
#include "Processor.h"

#include "frame/dsp/Decibels.h"
#include "frame/ui/Header.h"

#include <cmath>

namespace Ceilmark
{

namespace
{
    // One card's fixed texts. The position in cardTexts is also the index into the values of
    // cardValueText() and into cards, so all three must keep the same order.
    struct CardText
    {
        const char* label;
        // Appended directly to the number, hence the leading space.
        const char* unit;
    };

    constexpr std::array<CardText, 6> cardTexts { {
        { "Input S", " LUFS" },
        { "Input I", " LUFS" },
        { "Output S", " LUFS" },
        { "Output I", " LUFS" },
        { "Output true peak", " dBTP" },
        { "Gain reduction", " dB" },
    } };

    using Snap = UI::GridLabels::Snap;
    constexpr float waveformHeightShare = 0.46f; // of the view's height from the centre to full scale
}

// Records carry five fields; four of them form two min/max pairs here, each drawn as one vertical
// range per record. The gain reduction field is not plotted in this view.
WaveformView::WaveformView (int length)
    : UI::LevelHistory (length, 5)
{
    setPanel ({ 20, 18, 20, 18 });
    setClipsToPlot (false);
    setSpan (Span::recordedPoints, false);
    setSeries ({ { .index = drivenMinField, .colour = UI::colourGrey.withAlpha (0.75f), .thickness = 1.0f, .style = Style::range,
                   .upperSeries = drivenMaxField },
                 { .index = outputMinField, .colour = UI::paletteAccent, .thickness = 1.0f, .style = Style::range,
                   .upperSeries = outputMaxField } });
    setTexts ({ { .text = "Aligned driven input / normal output (linear amplitude)", .offset = -22, .height = 22,
                  .fontHeight = 15.0f, .ellipsis = true } });
    fitScale();
}

// Grows or shrinks the amplitude axis to the largest magnitude shown, but never below 1.0, so a
// quiet signal is not magnified. As loud records scroll out, the scale falls back.
void WaveformView::fitScale()
{
    // Being the first argument of std::max, this running value also survives a NaN point, which
    // compares false and is skipped.
    auto largest = 1.0f;

    for (int i = 0; i < shownCount(); ++i)
        for (const auto field : { drivenMinField, drivenMaxField, outputMinField, outputMaxField })
            largest = std::max (largest, std::abs (shownValue (field, i)));

    // An unchanged peak keeps the present axis and grid. The constructor relies on this test
    // failing once, so scale has to start at something other than 1.
    if (largest == scale)
        return;

    scale = largest;
    // Puts ±scale at 0.46 of the height from the centre. For scale 1 the edge is 1 / 0.92 = 1.087,
    // which leaves a small margin above and below the peaks.
    const auto edge = scale / (2.0f * waveformHeightShare);
    setValueAxis ({ -edge, edge });
    setValueGrid ({ .values = { -scale, 0.0, scale }, .box = { -35, -9, 32, 18 }, .fontHeight = 15.0f, .lineSnap = Snap::down,
                    .labelSnap = Snap::down, .decimals = 1 });
}

void WaveformView::setCeiling (float ceilingDb)
{
    if (ceilingDb != ceiling)
    {
        ceiling = ceilingDb;
        repaint();
    }
}

// Draws the ceiling as a pair of lines, since the plot shows signed linear amplitude: a ceiling of
// -1 dB becomes about +0.891 and -0.891. Only the upper line is labelled.
void WaveformView::paintOverlay (juce::Graphics& g, juce::Rectangle<float> plot)
{
    const auto gain = Frame::dbToGain (ceiling);
    const auto top = (int) valueAxis().yOf (gain, plot);

    g.setColour (UI::colourCoral);
    g.drawHorizontalLine (top, plot.getX(), plot.getRight());
    g.drawHorizontalLine ((int) valueAxis().yOf (-gain, plot), plot.getX(), plot.getRight());
    g.setFont (juce::FontOptions (13.0f));
    g.drawText ("Current ceiling " + Frame::numberText (ceiling, 1) + " dBTP", (int) plot.getX() + 8, top + 2, 260, 20,
                juce::Justification::centredLeft);
}

LimiterEditor::LimiterEditor (Processor& p)
    : UI::Editor (UI::EditorContext::of (p), "Velmora Ceilmark", minWidth, minHeight),
      driveNumber (p.core.parameters, "driveDb", "Drive", " dB"),
      ceilingNumber (p.core.parameters, "ceilingDb", "Ceiling", " dBTP"),
      lookaheadNumber (p.core.parameters, "lookaheadMs", "Lookahead", " ms"),
      releaseNumber (p.core.parameters, "releaseMs", "Release", " ms"),
      adaptiveToggle (p.core.parameters, "adaptive", "Adaptive release"),
      deltaToggle (p.core.parameters, "delta", "Delta: reduced-level audition"),
      bypassToggle (p.core.parameters, "bypass", "Bypass"),
      resetButton ("Reset meters"),
      presetBox (UI::PresetBox::Kind::momentary, UI::presetNames (presetTable), "Presets"),
      processor (p),
      panels { UI::Card ({}, UI::colourCoral, UI::CardStyle::striped()), UI::Card ({}, UI::colourAmber, UI::CardStyle::striped()),
               UI::Card ({}, UI::paletteAccent, UI::CardStyle::striped()) }
{
    for (auto* c : std::initializer_list<juce::Component*> { &driveNumber, &ceilingNumber, &lookaheadNumber, &releaseNumber,
                                                             &adaptiveToggle, &deltaToggle, &bypassToggle, &resetButton, &presetBox })
        addAndMakeVisible (c);

    presetBox.setTooltip ("Loads sound settings; Delta is cleared and bypass is preserved");
    presetBox.onPreset = [this] (int index) { processor.core.applyPreset (index); };

    resetButton.setTooltip ("Reset input/output loudness and peak holds; limiting audio is unchanged");
    // The click only advances a counter and writes no meter value itself, so quick repeated clicks
    // add up instead of overwriting one another.
    resetButton.onClick = [this] { processor.resetMetersCounter.fetch_add (1); };

    for (size_t i = 0; i < cards.size(); ++i)
    {
        cards[i].setTitle (cardTexts[i].label);
        addAndMakeVisible (cards[i]);
    }

    reductionHistory.setPanel ({ 20, 18, 20, 18 });
    reductionHistory.setClipsToPlot (false);
    reductionHistory.setSpan (UI::LevelHistory::Span::recordedPoints, false);
    reductionHistory.setValueAxis ({ -24.0f, 0.0f, true });
    reductionHistory.setSeries ({ { .colour = UI::colourCoral, .thickness = 1.6f } });
    reductionHistory.setValueGrid ({ .values = { 0, -12, -24 }, .box = { -30, -9, 28, 18 }, .fontHeight = 15.0f,
                                     .lineSnap = Snap::down, .labelSnap = Snap::down });
    // The second entry has no text yet: showReadings() fills it by its index 1 with the length of
    // the history, so the order of these entries matters.
    reductionHistory.setTexts ({ { .text = "Gain reduction history / dB", .offset = -22, .height = 22, .fontHeight = 15.0f, .ellipsis = true },
                                 { .edge = UI::PlotText::Edge::bottom, .offset = 1, .height = 20, .fontHeight = 13.0f, .ellipsis = true },
                                 { .text = "0s", .edge = UI::PlotText::Edge::bottom, .offset = 1, .height = 20, .fontHeight = 13.0f,
                                   .justification = juce::Justification::centredRight, .ellipsis = true } });

    addAndMakeVisible (waveform);
    addAndMakeVisible (reductionHistory);
    showReadings();
    // Virtual calls made while the base class is being constructed do not reach this override, so
    // the first layout is run here, once all children exist.
    resized();
}

LimiterEditor::~LimiterEditor() = default;

void LimiterEditor::clearHistory()
{
    waveform.clear();
    reductionHistory.clear();
}

void LimiterEditor::timerCallback()
{
    if (isRenderingOffline())
        return;

    const auto generation = processor.core.analysisBus.generation.load();

    // A new generation makes the plotted points stale. Whatever is queued at this moment is
    // discarded as well, since it may still hold records from before the change; the plots restart
    // with records that arrive later.
    if (generation != lastGeneration)
    {
        lastGeneration = generation;
        clearHistory();
        processor.historyFifo.drain ([] (const LimiterHistoryRecord&) {});
    }

    // Each record is pushed once to both plots, which keeps them aligned in time. Reduction
    // arrives as a positive amount and is negated for the -24 to 0 axis: 6 dB is plotted at -6.
    processor.historyFifo.drain ([this] (const LimiterHistoryRecord& record)
    {
        waveform.push (record);
        reductionHistory.push ({ -record[gainReductionMaxField] });
    });

    showReadings();
    repaint();
}

void LimiterEditor::showReadings()
{
    for (int i = 0; i < (int) cards.size(); ++i)
        cards[(size_t) i].setReading (cardValueText (i));

    for (int i = 0; i < 4; ++i)
        cards[(size_t) i].setNote ("Before Delta");

    cards[4].setNote ("SP " + decibelText (processor.outputLoudness.samplePeakDb.load()) + " dBFS");
    cards[5].setNote ("Stereo link 100%");

    // Runs after the tick's new records were pushed, so the axis already covers the newest peaks.
    waveform.fitScale();
    waveform.setCeiling (processor.ceilingDb.load());

    // 512 records of max(1, floor(rate / 200)) samples each.
    const auto rate = (double) processor.core.analysisBus.sampleRate.load();
    // At 48 kHz a record spans 240 samples, giving 512 * 240 / 48000 = 2.56 s. At 44.1 kHz, 220.5
    // is floored to 220, giving 2.55 s.
    const auto seconds = historyLength * std::max (1.0, std::floor (rate / 200.0)) / rate;
    reductionHistory.setText (1, "-" + Frame::numberText (seconds, 2) + "s");
}

// Shares out the height in order of priority: status strip, cards, control panels, then the plots
// with what is left. Each share is capped by the remainder, so it never turns negative in a small
// window. A body 700 high leaves 700 - 32 - 112 - 220 = 336 for the plots.
void LimiterEditor::resized()
{
    storeSize();

    const auto body = bodyArea();
    const auto x0 = body.getX();
    const auto w = body.getWidth();
    const auto y1 = body.getY();
    auto remaining = body.getHeight();
    remaining -= std::min (32, remaining); // status strip

    const auto mh = std::min (112, remaining);
    // Multiplying before dividing keeps rounding from adding up across the columns: with w = 1000
    // the last card's column starts at 833, not at 5 * 166 = 830.
    for (int i = 0; i < 6; ++i)
        cards[(size_t) i].setBounds (x0 + (i * w) / 6 + 4, y1, w / 6 - 8, mh - 8);

    const auto y2 = y1 + mh;
    remaining -= mh;

    const auto ph = std::min (220, remaining);
    // Anchors the panels to the bottom of the remaining space, directly above the status strip.
    const auto top = y2 + (remaining - ph);
    for (int j = 0; j < 3; ++j)
        panels[(size_t) j].setBounds ({ x0 + (j * w) / 3 + 4, top + 2, w / 3 - 8, ph - 4 });

    // The reduction plot gets m / 3 and the waveform m - m / 3, so no pixel is lost to rounding.
    // For m = 336 the plots are 172 and 64 high after their margins for titles and captions.
    const auto m = remaining - ph;
    const auto c = std::min (112, w);
    meterBounds = { x0 + w - c + 10, y2 + 26, std::max (0, c - 20), std::max (0, m - 52) };
    waveform.setPlotBounds ({ x0 + 36, y2 + 26, std::max (0, w - c - 72), std::max (0, m - m / 3 - 52) });
    reductionHistory.setPlotBounds ({ x0 + 36, y2 + (m - m / 3) + 24, std::max (0, w - c - 72), std::max (0, m / 3 - 48) });

    {
        UI::RowStack rows (panels[0].content());
        rows.place (driveNumber, 70);
        rows.place (ceilingNumber, 70);
        presetBox.setBounds (rows.take (34).reduced (0, 2));
    }
    {
        UI::RowStack rows (panels[1].content());
        rows.place (lookaheadNumber, 70);
        rows.place (releaseNumber, 70);
        rows.place (adaptiveToggle, 32);
    }
    {
        // content() depends on the panel bounds set above. The three rows take 106 pixels, and
        // paintLatency() writes at a fixed 130 below the panel's top, so another row here means
        // moving that text too.
        UI::RowStack rows (panels[2].content());
        resetButton.setBounds (rows.take (34).reduced (2));
        rows.place (deltaToggle, 36);
        rows.place (bypassToggle, 36);
    }
}

juce::String LimiterEditor::statusText (float delta, float bypass)
{
    // Bypass is tested first and wins when both switches are on.
    if (bypass > 0.5f)
        return "BYPASSED / matched-latency dry / no peak guarantee";

    if (delta > 0.5f)
        return "DELTA AUDITION: reduced level / output meters show normal path";

    return "Linked lookahead limiting / output meters before Delta";
}

// Expects an index of 0 to 5, in the order of cardTexts.
juce::String LimiterEditor::cardValueText (int index) const
{
    const float values[] {
        processor.inputLoudness.shortTerm.load(),
        processor.inputLoudness.integrated.load(),
        processor.outputLoudness.shortTerm.load(),
        processor.outputLoudness.integrated.load(),
        processor.outputLoudness.truePeakDb.load(),
        0.0f - processor.gainReductionDb.load(), // no "-0.0" while nothing is reduced
    };

    return decibelText (values[index]) + cardTexts[(size_t) index].unit;
}

void LimiterEditor::paint (juce::Graphics& g)
{
    g.fillAll (UI::paletteBackground);
    UI::paintHeader (g, processor.getName(), getWidth());

    for (const auto& panel : panels)
        panel.paint (g);

    g.setColour (UI::palettePanel);
    g.fillRoundedRectangle (juce::Rectangle<int> (meterBounds.getX() - 8, meterBounds.getY() - 20, std::max (0, meterBounds.getWidth() + 16),
                                                  std::max (0, meterBounds.getHeight() + 40)).toFloat(), 12.0f);
    paintBar (g);
    paintLatency (g);

    // One snapshot serves both the colour and the text, so the two cannot disagree about Delta
    // within a paint.
    const auto values = processor.core.snapshot();
    g.setColour (values[deltaIndex] > 0.5f ? UI::colourAmber : UI::paletteText);
    g.setFont (juce::FontOptions (15.0f));
    g.drawText (statusText (values[deltaIndex], values[bypassIndex]), 24, getHeight() - 38, getWidth() - 48, 24,
                juce::Justification::centred, true);
}

void LimiterEditor::paintBar (juce::Graphics& g) const
{
    const auto& r = meterBounds;
    g.setColour (UI::paletteText);
    g.setFont (juce::FontOptions (13.0f));
    g.drawText ("GR", r.getX(), r.getY(), r.getWidth(), 24, juce::Justification::centred);

    // 24 dB fills the bar and anything more is capped: 6 dB gives 0.25.
    const auto f = std::min (processor.gainReductionDb.load() / 24.0f, 1.0f);
    // Leaves 30 pixels for the caption above and 30 for the scale text below, and becomes 0 when
    // the meter is too short for both.
    const auto b = std::max (0, std::max (0, r.getHeight() - 30) - 30);
    g.setColour (UI::paletteBackground);
    g.fillRect (r.getX(), r.getY() + 30, r.getWidth(), b);
    g.setColour (UI::colourCoral);
    // Fills from the top downward, as reduction pulls the level down.
    g.fillRect (r.getX(), r.getY() + 30, r.getWidth(), std::max (0, (int) ((float) b * f)));

    g.setColour (UI::paletteText);
    g.drawText ("0 to -24 dB", r.getX(), r.getY() + r.getHeight() - 25, r.getWidth(), 25, juce::Justification::centred);
}

void LimiterEditor::paintLatency (juce::Graphics& g) const
{
    const auto p = panels[2].getBounds();
    const auto latency = processor.getLatencySamples();
    const auto rate = (double) processor.core.analysisBus.sampleRate.load();
    // For example, 480 samples at 48 kHz read as 10 ms. The line break matches the two lines
    // allowed when the text is drawn.
    const auto text = "Latency " + juce::String (latency) + " samples / " + Frame::numberText (latency * 1000.0 / rate, 2)
                    + " ms\n8x FIR / fixed maximum delay";

    g.setColour (UI::paletteText);
    g.setFont (juce::FontOptions (13.0f));
    g.drawFittedText (text, p.getX() + 12, p.getY() + 130, std::max (0, p.getWidth() - 24),
                      std::max (0, std::max (0, p.getHeight() - 128) - 4), juce::Justification::centredLeft, 2);
}

} // namespace Ceilmark
