/*
 * Shows the controls together with a live picture of what the detector does. The analysis bus
 * delivers one record per sample; timerCallback folds these into a ring of history points, feeds
 * the spectrum analyser and asks for a repaint. The paint methods read that history, the analyser
 * and the current parameters, and draw into rectangles that resized worked out beforehand. Each
 * tick also reads the parameters back, so the focus fields and the preset box follow changes made
 * elsewhere.
 */
#include "TransientEditor.h"

#include "frame/NumberText.h"
#include "frame/SampleRate.h"
#include "frame/ui/Header.h"
#include "frame/ui/PlotAxes.h"
#include "frame/ui/Polyline.h"

#include <cmath>

namespace Punchcraft
{

namespace
{
    constexpr UI::FrequencyAxis frequencyAxis {};

    UI::SpectrumAnalyser::Options spectrumOptions()
    {
        UI::SpectrumAnalyser::Options options;
        // Order 10 means 1024 samples per transform. paintSpectrumPanel relies on it with its
        // divisor of 1024 and its limit of 512 bins, so these must change together.
        options.order = 10;
        options.curveChannels = { 1 };
        options.window = UI::SpectrumAnalyser::Window::symmetricHann;
        options.schedule = UI::SpectrumAnalyser::Schedule::everyFullBlock;
        options.retain = 0.0f;
        return options;
    }

    bool enablesLow (int choice) noexcept { return choice == Punchcraft::focusLow || choice == Punchcraft::focusBand; }
    bool enablesHigh (int choice) noexcept { return choice == Punchcraft::focusHigh || choice == Punchcraft::focusBand; }
}

// Binds each control to the parameter whose ID it is given, so the IDs must match the parameter
// table. The snapshot read near the end puts the focus fields into the right state before the
// first timer tick.
TransientEditor::TransientEditor (Processor& p)
    : UI::Editor (UI::EditorContext::of (p), "Velmora Punchcraft", minWidth, minHeight),
      attackAmount (p.core.parameters, "attackAmount", "Attack", " %"),
      sustainAmount (p.core.parameters, "sustainAmount", "Sustain", " %"),
      attackMs (p.core.parameters, "attackMs", "Attack Time", " ms"),
      sustainMs (p.core.parameters, "sustainMs", "Sustain Time", " ms"),
      focusLow (p.core.parameters, "focusLowHz", "Focus Low", " Hz"),
      focusHigh (p.core.parameters, "focusHighHz", "Focus High", " Hz"),
      range (p.core.parameters, "rangeDb", "Range", " dB"),
      mix (p.core.parameters, "mix", "Mix", " %"),
      output (p.core.parameters, "outputDb", "Output", " dB"),
      focus (p.core.parameters, "focus", "Focus"),
      delta (p.core.parameters, "delta", "Delta"),
      bypass (p.core.parameters, "bypass", "Bypass"),
      presetBox (UI::PresetBox::Kind::customFirst, UI::presetNames (startingPresets)),
      processor (p),
      analyser (spectrumOptions())
{
    const std::array<juce::Colour, 4> stripes { Colours::coral, Colours::amber, Colours::cyan, UI::paletteAccent };

    // The panels lie behind the four control columns: coral for attack, amber for sustain, cyan
    // for focus, the accent for the rest. stripes needs an entry for each panel.
    for (size_t i = 0; i < panels.size(); ++i)
        panels[i] = UI::Card ({}, stripes[i], UI::CardStyle::barred());

    for (auto* number : { &attackAmount, &sustainAmount, &attackMs, &sustainMs, &focusLow, &focusHigh, &range, &mix, &output })
        addAndMakeVisible (*number);

    addAndMakeVisible (focus);
    addAndMakeVisible (delta);
    addAndMakeVisible (bypass);
    addAndMakeVisible (presetBox);

    // The stored selection counts presets from 1.
    presetBox.showSelection (processor.core.extra ("selectedTarget").load() - 1, false);
    presetBox.setTooltip ("Starting presets retain Bypass and clear Delta");
    // The box counts from 0 and the processor from 1, so index 0 applies preset 1. An index of -1
    // would become 0, which applyStartingPreset ignores.
    presetBox.onPreset = [this] (int index) { processor.applyStartingPreset (index + 1); };

    const auto snapshot = processor.core.snapshot();
    const auto choice = Frame::OneHotFade<4>::choiceOf (snapshot[focusIndex]);
    focusLow.setEnabled (enablesLow (choice));
    focusHigh.setEnabled (enablesHigh (choice));

    // Virtual calls made while the base class is being constructed do not reach this override, so
    // the first layout is done here, when all controls exist.
    resized();
}

TransientEditor::~TransientEditor() = default;

//==============================================================================
void TransientEditor::resized()
{
    storeSize();
    const auto W = getWidth(), H = getHeight();

    presetBox.setBounds (W - 498, 16, 270, 30);
    bypass.setBounds (W - 208, 16, 145, 30);

    // Sizes are held at 0 or above, so a window smaller than the margins gives empty areas instead
    // of negative ones. At 1200 x 800, L is 1152, V 752, rest 694, controlsTop 476 and a column
    // 288 wide.
    const auto L = std::max (0, W - 48), V = std::max (0, H - 48);
    const auto header = std::min (V, 58);
    const auto top = 24 + header;
    const auto rest = V - header;
    controlsHeight = std::min (rest, 300);
    controlsTop = 24 + V - controlsHeight;
    columnWidth = L / 4;
    const auto colW = columnWidth;
    // This leaves 10 pixels on both sides of a control: in the first column the panel runs from 28
    // to colW + 20 and the control from 38 to colW + 10.
    const auto cw = colW - 28;
    const auto x = [colW] (int column) { return 38 + column * colW; };
    const auto y = [this] (int offset) { return controlsTop + offset; };

    attackAmount.setBounds (x (0), y (12), cw, 72);
    attackMs.setBounds (x (0), y (104), cw, 72);
    sustainAmount.setBounds (x (1), y (12), cw, 72);
    sustainMs.setBounds (x (1), y (104), cw, 72);
    focus.setBounds (x (2), y (12), cw, 68);
    focusLow.setBounds (x (2), y (100), cw, 68);
    focusHigh.setBounds (x (2), y (188), cw, 68);
    range.setBounds (x (3), y (8), cw, 64);
    mix.setBounds (x (3), y (78), cw, 64);
    output.setBounds (x (3), y (148), cw, 64);
    delta.setBounds (x (3), y (232), cw, 34);

    for (int k = 0; k < 4; ++k)
        panels[(size_t) k].setBounds ({ 28 + k * colW, controlsTop, std::max (0, colW - 8), controlsHeight });

    // The graphs get what header and controls leave. Subtracting std::min of the remainder and the
    // gap, here and below, lets a gap shrink rather than push a size below 0. At 1200 x 800 graphH
    // is 694 - 300 - 20 = 374.
    const auto graphH = rest - controlsHeight - std::min (rest - controlsHeight, 20);
    const auto S = L / 3;
    spectrumArea = { 30 + L - S, top, std::max (0, S - 12), std::max (0, graphH) };
    const auto LW = L - S - std::min (L - S, 10);
    // A quarter of the height but at least 80 pixels, unless the whole graph area is smaller: 374
    // gives 93, 200 gives 80 and 50 gives 50.
    const auto gainH = std::min (graphH, std::max (80, graphH / 4));
    gainArea = { 24, top + graphH - gainH, LW, gainH };
    const auto M = graphH - gainH - std::min (graphH - gainH, 10);
    const auto half = M / 2;
    inputWave = { 24, top + 4, std::max (0, LW), std::max (0, half - 8) };
    // Taking M - half keeps the odd pixel: 271 splits into 135 and 136 before the 8 pixels of
    // margin come off.
    outputWave = { 24, top + 4 + half, std::max (0, LW), std::max (0, M - half - 8) };
}

//==============================================================================
int TransientEditor::recordsPerPoint() const noexcept
{
    // Aims at 200 history points a second: 240 records per point at 48 kHz, and 220 at 44.1 kHz,
    // where 220.5 is cut. The time span in gainCaption depends on this rate and on historyLength.
    // A rate of 0 still gives 1.
    return std::max (1, (int) (processor.core.analysisBus.sampleRate.load() / 200.0f));
}

void TransientEditor::clearHistory()
{
    history.fill ({});
    writeIndex = 0;
    // The half-filled point is dropped too, or its old records would be averaged with new ones.
    accumulator = {};
    accumulated = 0;
    analyser.clear();
}

void TransientEditor::timerCallback()
{
    if (isRenderingOffline())
        return;

    auto& bus = processor.core.analysisBus;
    const auto generation = bus.generation.load();

    // When the generation changes, the history is emptied and the records still waiting are
    // discarded, so that the graphs do not join data from before and after the change.
    if (generation != lastGeneration)
    {
        lastGeneration = generation;
        clearHistory();
        bus.scope.drain ([] (const auto&) {});
    }

    const auto perPoint = recordsPerPoint();

    bus.scope.drain ([this, perPoint] (const ShaperBus::ScopeRecord& r) {
        // The indices follow the push in TransientDsp::process and must change with it.
        const auto outputLeft = r[0], outputRight = r[1], inputLeft = r[2], inputRight = r[3];
        auto& a = accumulator;
        a.inputMin = std::min (a.inputMin, std::min (inputLeft, inputRight));
        a.inputMax = std::max (a.inputMax, std::max (inputLeft, inputRight));
        a.outputMin = std::min (a.outputMin, std::min (outputLeft, outputRight));
        a.outputMax = std::max (a.outputMax, std::max (outputLeft, outputRight));
        // The gain keeps the latest value of the point, while the onset measure is summed here and
        // averaged once the point is full.
        a.gainDb = r[4];
        a.transient += r[5];

        // accumulated and the accumulator are members, so a point begun in one tick is finished in
        // a later one. Once the ring is full, writeIndex stands on the oldest entry after each
        // write.
        if (++accumulated >= perPoint)
        {
            a.transient /= (float) accumulated;
            history[(size_t) writeIndex] = a;
            writeIndex = (writeIndex + 1) % historyLength;
            a = {};
            accumulated = 0;
        }

        // Takes the louder channel with its sign, since a magnitude would change the spectrum:
        // left 0.2 and right -0.5 give -0.5.
        analyser.push ({ std::abs (inputRight) > std::abs (inputLeft) ? inputRight : inputLeft });
    });

    // The smoothed gain as it stood at the end of the latest processed block, not an average over
    // the history.
    gainText = bus.values[1].load();
    refreshControls (processor.core.snapshot());
    repaint();
}

void TransientEditor::refreshControls (const ParameterSnapshot& snapshot)
{
    const auto choice = Frame::OneHotFade<4>::choiceOf (snapshot[focusIndex]);
    focusLow.setEnabled (enablesLow (choice));
    focusHigh.setEnabled (enablesHigh (choice));

    // A stored number of 0 gives -1, which is no preset's index.
    const auto index = processor.core.extra ("selectedTarget").load() - 1;
    presetBox.showSelection (index, processor.core.isPresetEdited (index, snapshot, 0.05f));
}

juce::String TransientEditor::statusText() const
{
    const auto snapshot = processor.core.snapshot();

    // Bypass comes before delta because a fully bypassed signal is the dry one, whatever delta
    // says. The parameter alone is read here, not the host's own bypass.
    if (snapshot[bypassIndex] > 0.5f)
        return "BYPASSED";

    return snapshot[deltaIndex] > 0.5f ? "DELTA ACTIVE" : "ACTIVE  /  Linked stereo  /  512-sample latency";
}

juce::String TransientEditor::gainCaption() const
{
    return "Applied region gain  " + Frame::numberText (gainText, 1) + " dB  /  2 seconds";
}

std::pair<double, double> TransientEditor::focusRegion() const
{
    const auto snapshot = processor.core.snapshot();
    // These are the limits the filters use, so the shaded region agrees with the processed one.
    // Edges of 5000 and 300 Hz give 300 to 5000 for Band, ordered below as focusEdges does.
    const auto [low, high] = clampFocusRange (snapshot[focusLowHzIndex], snapshot[focusHighHzIndex],
                                              processor.core.analysisBus.sampleRate.load());

    switch (Frame::OneHotFade<4>::choiceOf (snapshot[focusIndex]))
    {
        // The namespace has to be written out: inside this class, plain focusLow and focusHigh
        // name the number controls.
        case Punchcraft::focusLow: return { 20.0, low };
        case Punchcraft::focusHigh: return { high, 20000.0 };
        case Punchcraft::focusBand: return { std::min (low, high), std::max (low, high) };
        default: return { 20.0, 20000.0 };
    }
}

//==============================================================================
void TransientEditor::paint (juce::Graphics& g)
{
    g.fillAll (UI::paletteBackground);
    UI::paintHeader (g, "Punchcraft", getWidth());

    const auto snapshot = processor.core.snapshot();

    g.setColour (UI::paletteText);
    g.setFont (juce::FontOptions (13.0f));
    g.drawFittedText (statusText(), juce::Rectangle<int> (24, 48, 700, 24), juce::Justification::centredLeft, 1);

    // The panels are painted before the notes, which lie on top of them and would otherwise be
    // covered.
    for (const auto& panel : panels)
        panel.paint (g);

    g.setColour (UI::paletteText.withAlpha (0.75f));
    g.setFont (juce::FontOptions (13.0f));
    // The time control is 72 pixels high, so an offset of 86 starts the note 14 pixels below it.
    g.drawFittedText ("Onset emphasis\nRelative fast/slow envelope",
                      attackMs.getBounds().withY (attackMs.getY() + 86).withHeight (60), juce::Justification::topLeft, 3);
    g.drawFittedText ("Body and tail balance\nRelease memory, not note length",
                      sustainMs.getBounds().withY (sustainMs.getY() + 86).withHeight (60), juce::Justification::topLeft, 3);

    paintWaveformPanel (g, inputWave, false);
    paintWaveformPanel (g, outputWave, true);
    paintGainPanel (g);
    paintSpectrumPanel (g, snapshot);
}

void TransientEditor::paintWaveformPanel (juce::Graphics& g, juce::Rectangle<int> R, bool isOutput)
{
    g.setColour (UI::palettePanel);
    g.fillRoundedRectangle (R.toFloat(), 12.0f);

    g.setColour (UI::paletteText);
    g.setFont (juce::FontOptions (14.0f));
    g.drawText (isOutput ? "Output" : "Input", juce::Rectangle<int> (R.getX() + 12, R.getY(), std::max (0, R.getWidth() - 24),
                                                                    std::min (R.getHeight(), 25)),
                juce::Justification::centredLeft, true);

    const auto x0 = (float) (R.getX() + 12);
    const auto pw = (float) std::max (0, R.getWidth() - 24);
    const auto top = (float) (R.getY() + std::min (R.getHeight(), 25) + 7);
    // Takes off the title strip of up to 25 pixels and a margin of 7 above and below the plot.
    const auto ph = (float) std::max (0, R.getHeight() - std::min (R.getHeight(), 25) - 14);
    const auto centre = top + ph / 2.0f;

    g.setColour (UI::paletteText.withAlpha (0.15f));
    g.drawLine (x0, centre, x0 + pw, centre);

    const auto lineColour = isOutput ? UI::paletteAccent : UI::paletteText.withAlpha (0.7f);
    // At least one pixel wide, so the zones stay visible when there are more points than pixels.
    const auto zoneWidth = std::max (pw / (float) historyLength, 1.0f);

    for (int i = 0; i < historyLength; ++i)
    {
        const auto& point = historyPoint (i);
        const auto x = x0 + (float) i * pw / (float) (historyLength - 1);
        const auto lo = isOutput ? point.outputMin : point.inputMin;
        const auto hi = isOutput ? point.outputMax : point.inputMax;

        // Onsets coral, body and tail amber; silence uncoloured.
        if (std::max (std::abs (lo), std::abs (hi)) > 0.0001f)
        {
            // Above 0.5 the attack amount has the larger weight in detect, below it the sustain
            // amount.
            g.setColour ((point.transient > 0.5f ? Colours::coral : Colours::amber).withAlpha (0.13f));
            g.fillRect (juce::Rectangle<float> (x, top, zoneWidth, ph));
        }

        g.setColour (lineColour);
        // Positive values go up, hence the minus. The factor 0.48 lets full scale fill 96 % of the
        // height: with ph = 200, a sample of 1 lies 96 pixels above the centre.
        g.drawLine (x, centre - ph * std::clamp (lo, -1.0f, 1.0f) * 0.48f, x, centre - ph * std::clamp (hi, -1.0f, 1.0f) * 0.48f, 1.0f);

        // The line is cut at +-1, so this mark at the top is what shows that a peak went beyond.
        if (std::abs (lo) > 1.0f || std::abs (hi) > 1.0f)
        {
            g.setColour (Colours::orange);
            g.fillRect (juce::Rectangle<float> (x, top, 2.0f, 3.0f));
        }
    }
}

void TransientEditor::paintGainPanel (juce::Graphics& g)
{
    g.setColour (UI::palettePanel);
    g.fillRoundedRectangle (gainArea.toFloat(), 12.0f);

    const auto inner = gainArea.reduced (12);
    const auto captionHeight = std::min (inner.getHeight(), 22);
    g.setColour (UI::paletteText);
    g.setFont (juce::FontOptions (13.0f));
    g.drawText (gainCaption(), inner.withHeight (captionHeight), juce::Justification::centredLeft, true);

    const auto labelW = std::min (inner.getWidth(), 28);
    const auto plot = juce::Rectangle<int> (inner.getX() + labelW, inner.getY() + captionHeight, inner.getWidth() - labelW,
                                            inner.getHeight() - captionHeight).toFloat();
    // Puts +12 dB at the top and -12 dB at the bottom: +6 dB gives 6 / 24, a quarter of the way
    // down.
    const auto yOf = [plot] (float dB) { return plot.getY() + (12.0f - dB) / 24.0f * plot.getHeight(); };

    g.setFont (juce::FontOptions (12.0f));

    for (const auto& [dB, label] : { std::pair { 12.0f, "12" }, std::pair { 0.0f, "0" }, std::pair { -12.0f, "-12" } })
    {
        const auto y = (float) (int) yOf (dB);
        g.setColour (UI::paletteText.withAlpha (0.16f));
        g.drawLine (plot.getX(), y, plot.getRight(), y);
        g.setColour (UI::paletteText);
        g.drawText (label, juce::Rectangle<float> (plot.getX() - 30.0f, yOf (dB) - 8.0f, 25.0f, 16.0f), juce::Justification::centredRight, false);
    }

    // path is shared with paintSpectrumPanel, so it must be cleared before each curve or the other
    // one would be drawn again.
    path.clear();

    for (int i = 0; i < historyLength; ++i)
    {
        const auto x = plot.getX() + (float) i * plot.getWidth() / (float) (historyLength - 1);
        const auto y = yOf (historyPoint (i).gainDb);

        UI::addPolylinePoint (path, x, y, i == 0);
    }

    g.setColour (Colours::coral);
    g.strokePath (path, juce::PathStrokeType (1.5f));
}

void TransientEditor::paintSpectrumPanel (juce::Graphics& g, const ParameterSnapshot&)
{
    g.setColour (UI::palettePanel);
    g.fillRoundedRectangle (spectrumArea.toFloat(), 12.0f);

    const auto inner = spectrumArea.reduced (16);
    const auto titleHeight = std::min (inner.getHeight(), 28);
    g.setColour (UI::paletteText);
    g.setFont (juce::FontOptions (14.0f));
    g.drawText ("Frequency focus / input spectrum", inner.withHeight (titleHeight), juce::Justification::centredLeft, true);

    const auto y1 = inner.getY() + titleHeight;
    const auto h1 = inner.getHeight() - titleHeight;
    const auto noteH = std::min (h1, 72);
    const juce::Rectangle<int> noteArea (inner.getX(), y1 + h1 - noteH, inner.getWidth(), noteH);
    // Keeps 24 pixels under the plot for the frequency labels, which start 4 below it and are 20
    // high. With h1 = 300 the notes take 72, h2 is 204 and the plot, after a gap of 10, is 194
    // high.
    const auto h2 = h1 - noteH - std::min (h1 - noteH, 24);
    const auto gap = std::min (h2, 10);
    const auto plot = juce::Rectangle<int> (inner.getX(), y1 + gap, inner.getWidth(), h2 - gap).toFloat();
    const auto xf = [plot] (double hz) { return frequencyAxis.xOf (hz, plot); };

    const auto [start, end] = focusRegion();
    g.setColour (Colours::cyan.withAlpha (0.12f));
    g.fillRect (juce::Rectangle<float> (xf (start), plot.getY(), xf (end) - xf (start), plot.getHeight()));

    // The input spectrum: 0 dB at the top, -84 dB at the bottom.
    const auto rate = Frame::guardSampleRate (processor.core.analysisBus.sampleRate.load());
    const auto power = analyser.power (0);
    path.clear();
    auto started = false;

    for (int bin = 1; bin < 512; ++bin)
    {
        // At 48 kHz the bins lie 46.875 Hz apart, so bin 426 at 19968.75 Hz is the last one drawn.
        const auto hz = bin * rate / 1024.0;

        if (hz < 20.0 || hz > 20000.0)
            continue;

        // Dividing by -84 gives 0 at 0 dB, 0.5 at -42 dB and 1 at -84 dB; the clamp holds louder
        // or quieter bins at the plot's edges.
        const auto y = plot.getY() + std::clamp (UI::SpectrumAnalyser::decibels (power[(size_t) bin]) / -84.0f, 0.0f, 1.0f) * plot.getHeight();

        UI::addPolylinePoint (path, xf (hz), y, ! started);

        // The curve cannot simply start at bin 1, as low rates skip it: at 8 kHz it lies at about
        // 7.8 Hz.
        started = true;
    }

    g.setColour (Colours::cyan);
    g.strokePath (path, juce::PathStrokeType (1.5f));

    g.setFont (juce::FontOptions (12.0f));

    for (const auto& [hz, label] : { std::pair { 20.0, "20" }, std::pair { 1000.0, "1k" }, std::pair { 20000.0, "20k" } })
    {
        const auto x = (float) (int) xf (hz);
        g.setColour (UI::paletteText.withAlpha (0.12f));
        g.drawLine (x, plot.getY(), x, plot.getBottom());
        g.setColour (UI::paletteText);
        g.drawFittedText (label, juce::Rectangle<int> ((int) x - 24, (int) plot.getBottom() + 4, 48, 20), juce::Justification::centred, 1);
    }

    g.setColour (UI::paletteText.withAlpha (0.75f));
    g.setFont (juce::FontOptions (13.0f));
    g.drawFittedText ("Coral zones: detector onset\nAmber zones: detector body/tail\nWaveforms share a +/-1 scale", noteArea,
                      juce::Justification::centredLeft, 4);
}

} // namespace Punchcraft
