/*
 * Draws the effect's curve, spectra, history and status line, and lays out its controls. Audio
 * data arrives through the analysis bus: timerCallback() drains the scope records into the
 * spectrum and history, takes the peaks and passes the current snapshot to the transfer curve. A
 * change in the bus's generation counter makes it clear the old data before it reads more. Layout
 * is worked out in resized() from the body area alone, with sizes clamped at zero so that a small
 * window shrinks rows instead of giving negative bounds.
 */
#include "SaturationEditor.h"
#include "SaturationEngine.h"
#include "Processor.h"

#include "frame/dsp/Decibels.h"
#include "frame/ui/Header.h"
#include "frame/ui/Polyline.h"

#include <cmath>

namespace Saturation
{

TransferView::TransferView()
{
    setPanel ({ 34, 25, 34, 25 });
    setTexts ({ { .text = "Nonlinear transfer (before Focus / Tone)", .offset = -31, .height = 24, .fontHeight = 16.0f,
                  .justification = juce::Justification::centred },
                { .text = "Input amplitude -1 ... +1", .edge = UI::PlotText::Edge::bottom, .offset = 5, .height = 20,
                  .justification = juce::Justification::centred },
                { .text = "Output +/-1", .offset = 3, .height = 22, .left = 3, .widthChange = -3 } });
}

void TransferView::setSettings (int newStyle, float newDriveDb, bool newCompensated)
{
    // paintPlot() rebuilds the curve from these three values, so a change to any one of them has
    // to trigger a repaint.
    if (newStyle != style || newDriveDb != driveDb || newCompensated != compensated)
    {
        style = newStyle;
        driveDb = newDriveDb;
        compensated = newCompensated;
        repaint();
    }
}

void TransferView::paintOtherGrid (juce::Graphics& g, juce::Rectangle<float> plot)
{
    const auto centre = plot.getCentre();

    g.setColour (UI::paletteBackground);
    g.drawLine (plot.getX(), centre.y, plot.getRight(), centre.y);
    g.drawLine (centre.x, plot.getY(), centre.x, plot.getBottom());

    g.setColour (UI::colourGrey.withAlpha (0.7f));
    // Identity line from (-1, -1) at the bottom left to (+1, +1) at the top right; the curve lies
    // on it when drive is 0.
    g.drawLine (plot.getX(), plot.getBottom(), plot.getRight(), plot.getY());
}

void TransferView::paintPlot (juce::Graphics& g, juce::Rectangle<float> plot)
{
    const auto centre = plot.getCentre();
    const auto halfWidth = plot.getWidth() / 2.0f, halfHeight = plot.getHeight() / 2.0f;
    curve.clear();

    for (int i = 0; i < numPoints; ++i)
    {
        // Maps the point index to -1 ... +1 with both ends included: i = 0 gives -1, 200 gives 0
        // and 400 gives +1, in steps of 0.005.
        const auto in = 2.0f * (float) i / (float) (numPoints - 1) - 1.0f;
        // The output is subtracted because screen y grows downwards. It can pass -1: the tube
        // curve without compensation approaches about -1.32 at high drive.
        const juce::Point<float> point { centre.x + in * halfWidth,
                                         centre.y - saturationTransfer (in, style, driveDb, compensated) * halfHeight };

        UI::addPolylinePoint (curve, point, i == 0);
    }

    g.setColour (UI::colourOrange);
    g.strokePath (curve, juce::PathStrokeType (2.0f));
}

SaturationEditor::SaturationEditor (Processor& p)
    : UI::Editor (UI::EditorContext::of (p), "Velmora Saturation", minWidth, minHeight),
      style (p.core.parameters, "style", "Style"),
      focus (p.core.parameters, "focus", "Focus"),
      drive (p.core.parameters, "driveDb", "Drive", " dB"),
      tone (p.core.parameters, "tone", "Tone", " %"),
      mix (p.core.parameters, "mix", "Mix", " %"),
      output (p.core.parameters, "outputDb", "Output", " dB"),
      compensation (p.core.parameters, "compensation", "Drive Compensation"),
      delta (p.core.parameters, "delta", "Delta: mixed minus dry"),
      bypass (p.core.parameters, "bypass", "Bypass"),
      presets (UI::PresetBox::Kind::momentary, UI::presetNames (presetTable)),
      processor (p),
      spectrum ({ .order = 11, .curveChannels = { 2, 2, 2 } }) // input, output, output minus dry
{
    for (auto* widget : std::initializer_list<juce::Component*> { &style, &focus, &drive, &tone, &mix, &output,
                                                                   &compensation, &delta, &bypass, &presets,
                                                                   &transfer, &spectrum, &history })
        addAndMakeVisible (widget);

    presets.setTooltip ("Load sound settings; bypass is preserved and Delta is cleared");
    // The callback captures this editor, which is why the destructor removes it.
    presets.onPreset = [this] (int index) { processor.core.applyPreset (index); };

    spectrum.setPanel ({ 34, 25, 34, 25 });
    spectrum.setTexts ({ { .text = "Input / Output / Output minus dry: dBFS per bin", .offset = -31, .height = 24,
                           .fontHeight = 16.0f, .justification = juce::Justification::centred } });
    spectrum.setValueAxis ({ -90.0f, 12.0f });
    spectrum.setValueGrid ({ .values = { -90, -60, -30, 0 }, .box = { -24, -8, 26, 18 },
                             .justification = juce::Justification::centredLeft, .lineSnap = UI::GridLabels::Snap::up,
                             .labelSnap = UI::GridLabels::Snap::up });
    spectrum.setFrequencyAxis ({ 30.0, 20000.0 });
    spectrum.setFrequencyGrid ({ .values = { 30, 100, 1000, 10000 }, .box = { -20, 3, 40, 22 },
                                 .justification = juce::Justification::centred, .lineColour = juce::Colours::transparentBlack,
                                 .lineSnap = UI::GridLabels::Snap::down, .labelSnap = UI::GridLabels::Snap::down });
    spectrum.setCurve (0, { UI::colourGrey, 1.6f });
    spectrum.setCurve (1, { UI::colourWhite, 1.6f });
    spectrum.setCurve (2, { UI::paletteAccent, 1.6f });

    history.setPanel ({ 12, 18, 12, 18 });
    history.setClipsToPlot (false);
    history.setValueAxis ({ -90.0f, 12.0f, true });
    history.setSeries ({ { .colour = UI::paletteAccent, .thickness = 1.3f, .decibels = true } });
    history.setTexts ({ { .text = "Output minus dry peak | last 2 seconds | -90 ... +12 dBFS", .height = 20 } });

    // Records queued before the editor opened are thrown away, so the displays start with current
    // audio. Storing the present generation then keeps the first timer tick from clearing again.
    processor.core.analysisBus.scope.drain ([] (const auto&) {});
    generationSeen = processor.core.analysisBus.generation.load();
    spectrum.setSampleRate (processor.core.analysisBus.sampleRate.load());
    showSettings (processor.core.snapshot());
    // A size set while the base class was being constructed could not reach this override, so the
    // layout is run once here, when the child components exist.
    resized();
}

SaturationEditor::~SaturationEditor()
{
    presets.onPreset = nullptr;
}

// Empties the views and also the queue behind them; records left in the queue would bring audio
// from before the reset back into the cleared displays.
void SaturationEditor::clearAnalysis()
{
    spectrum.analyser().clear();
    history.clear();
    peaks.clear();
    processor.core.analysisBus.scope.drain ([] (const auto&) {});
}

void SaturationEditor::showSettings (const ParameterSnapshot& snapshot)
{
    transfer.setSettings ((int) snapshot[styleIndex], snapshot[driveDbIndex], snapshot[compensationIndex] > 0.5f);
}

void SaturationEditor::timerCallback()
{
    if (isRenderingOffline())
        return;

    auto& bus = processor.core.analysisBus;

    // Tested for inequality only, so several bumps between two ticks cause one clear, and a
    // counter that wraps round still registers as a change.
    if (const auto generation = bus.generation.load(); generation != generationSeen)
    {
        generationSeen = generation;
        clearAnalysis();
    }

    // Read once per tick and captured by the lambda. At 48 kHz it is 240 samples, or 5 ms, so the
    // 400 points span two seconds.
    const auto perPoint = samplesPerHistoryPoint (bus.sampleRate.load());

    // Records hold output left, output right, input left, input right.
    bus.scope.drain ([this, perPoint] (const Frame::AnalysisBus::ScopeRecord& r)
    {
        // The six values fill the three curves two channels at a time. The input in a record is
        // the engine's delayed dry signal, so it lines up with the output and the subtraction is
        // not upset by latency. Output gain is part of the difference: at about -6 dB with no
        // drive, it is half the input level.
        spectrum.analyser().push ({ r[2], r[3], r[0], r[1], r[0] - r[2], r[1] - r[3] });
        // One history value covers both channels by taking the larger difference, so distortion on
        // one side alone still shows at full height.
        history.gatherPeaks ({ std::max (std::abs (r[1] - r[3]), std::abs (r[0] - r[2])) }, perPoint);
    });

    spectrum.setSampleRate (bus.sampleRate.load());
    // Runs after the queue is drained and the rate is set, so the analysis includes this tick's
    // audio.
    spectrum.analyser().analyse();
    peaks.takeFrom (bus);

    const auto snapshot = processor.core.snapshot();
    presets.showText (processor.core.presetText (snapshot));
    showSettings (snapshot);
    repaint();
}

juce::String SaturationEditor::statusText (const ParameterSnapshot& s, float inPeak, float outPeak)
{
    // Bypass is tested before Delta because the engine's bypass fade replaces the delta signal as
    // well; with both on, the dry signal is what is heard.
    const juce::String state = s[bypassIndex] > 0.5f ? "BYPASSED" : s[deltaIndex] > 0.5f ? "DELTA: mixed minus dry" : "ACTIVE";

    return state + "    In " + Frame::peakText (inPeak) + " / Out " + Frame::peakText (outPeak) + " dBFS"
         + (UI::isOver (outPeak) ? "  OVER" : "") + "    4x oversampling / fixed latency";
}

void SaturationEditor::resized()
{
    storeSize();

    const auto body = bodyArea();
    const auto L = body.getWidth();
    const auto C = std::min (body.getHeight(), 270); // the controls' band
    const auto Dh = body.getHeight() - C;           // the displays' band
    const auto T = body.getY();

    const auto y0 = T + Dh + 12;
    // Height left for control rows, never negative. Each row below takes its wanted height or
    // whatever remains, so the lower rows shrink first. For C = 270, U is 216 and the columns use
    // 64 + 72 + 36 and 64 + 64 + 34 + 34. For C = 100, U is 46, so the first row gets 46 and the
    // others 0.
    const auto U = std::max (0, C - std::min (C, 30) - 24);
    const auto r1 = std::min (U, 64);
    const auto r2 = std::min (U - r1, 72);
    const auto r3 = std::min (U - r1 - r2, 36);
    const auto q2 = std::min (U - r1, 64);
    const auto q3 = std::min (U - r1 - q2, 34);
    const auto q4 = std::min (U - r1 - q2 - q3, 34);

    const auto c1 = L / 3;
    const auto c2 = (L - c1) / 2;
    // The last column takes the rounding remainder, so the three add up to L: a width of 1000
    // splits into 333, 333 and 334.
    const auto c3 = L - c1 - c2;
    const auto x1 = 36, x2 = c1 + 36, x3 = c1 + c2 + 36;
    const auto w1 = std::max (0, c1 - 24), w2 = std::max (0, c2 - 24), w3 = std::max (0, c3 - 24);

    style.setBounds (x1, y0, w1, r1);
    drive.setBounds (x1, y0 + r1, w1, r2);
    compensation.setBounds (x1, y0 + r1 + r2, w1, r3);
    focus.setBounds (x2, y0, w2, r1);
    tone.setBounds (x2, y0 + r1, w2, r2);
    presets.setBounds (x2, y0 + r1 + r2 + 2, w2, std::max (0, r3 - 4));
    mix.setBounds (x3, y0, w3, r1);
    output.setBounds (x3, y0 + r1, w3, q2);
    delta.setBounds (x3, y0 + r1 + q2, w3, q3);
    bypass.setBounds (x3, y0 + r1 + q2 + q3, w3, q4);

    // The history claims up to 85 pixels first and the two upper plots get the rest, less 84 for
    // captions and margins. With Dh = 400, M is 231. With L = 1000, N is 400: the transfer plot
    // runs from 59 to 389 and the spectrum from 459 to 989.
    const auto I = std::min (Dh, 85);
    const auto M = std::max (0, Dh - I - 84);
    const auto N = std::min (L, 2 * L / 5);
    transfer.setPlotBounds ({ 59, T + 42, std::max (0, N - 70), M });
    spectrum.setPlotBounds ({ N + 59, T + 42, std::max (0, L - N - 70), M });
    history.setPlotBounds ({ 54, T + Dh - I + 18, std::max (0, L - 60), std::max (0, I - 36) });
}

void SaturationEditor::paint (juce::Graphics& g)
{
    g.fillAll (UI::paletteBackground);
    UI::paintHeader (g, processor.getName(), getWidth());

    // Slots 0 and 1 hold the input peaks, 2 and 3 the output peaks; each call takes the larger of
    // a pair.
    const auto inPeak = peaks.largest (0, 2);
    const auto outPeak = peaks.largest (2, 2);

    g.setColour (UI::isOver (outPeak) ? UI::overColour : UI::paletteText);
    g.setFont (juce::FontOptions (14.0f));
    g.drawText (statusText (processor.core.snapshot(), inPeak, outPeak), 24, getHeight() - 38, getWidth() - 48, 24,
                juce::Justification::centred, false);
}

} // namespace Saturation
