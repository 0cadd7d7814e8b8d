#include "LimiterEditor.h"
#include "Parameters.h"
#include "Processor.h"

#include <cmath>

namespace Ceilmark
{

namespace
{
    struct CardText
    {
        const char* label;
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

    juce::String headerText (const juce::String& name)
    {
        return name.endsWith (" (Velmora)") ? name : name + " (Velmora)";
    }

    void fillPanel (juce::Graphics& g, juce::Rectangle<int> r)
    {
        g.setColour (UI::palettePanel);
        g.fillRoundedRectangle (r.toFloat(), 12.0f);
    }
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
      processor (p)
{
    for (auto* c : std::initializer_list<juce::Component*> { &driveNumber, &ceilingNumber, &lookaheadNumber, &releaseNumber,
                                                             &adaptiveToggle, &deltaToggle, &bypassToggle, &resetButton, &presetBox })
        addAndMakeVisible (c);

    for (size_t i = 0; i < presetTable.presets.size(); ++i)
        presetBox.addItem (juce::String (presetTable.presets[i].name.data(), presetTable.presets[i].name.size()), (int) i + 1);

    presetBox.setText ("Presets", juce::dontSendNotification);
    presetBox.setTooltip ("Loads sound settings; Delta is cleared and bypass is preserved");
    presetBox.onChange = [this] { applyLimiterPreset(); };

    resetButton.setTooltip ("Reset input/output loudness and peak holds; limiting audio is unchanged");
    resetButton.onClick = [this] { processor.resetMetersCounter.fetch_add (1); };

    resized();
}

LimiterEditor::~LimiterEditor() = default;

void LimiterEditor::applyLimiterPreset()
{
    const auto id = presetBox.getSelectedId();

    if (id < 1)
        return;

    processor.core.applyPreset (id - 1);

    presetBox.setSelectedId (0, juce::dontSendNotification);
    presetBox.setText ("Presets", juce::dontSendNotification);
}

void LimiterEditor::clearHistory()
{
    history = {};
    historyWriteIndex = 0;
    historyCount = 0;
}

void LimiterEditor::timerCallback()
{
    if (isRenderingOffline())
        return;

    const auto generation = processor.core.analysisBus.generation.load();

    if (generation != lastGeneration)
    {
        lastGeneration = generation;
        clearHistory();
        processor.historyFifo.drain ([] (const LimiterHistoryRecord&) {});
    }

    processor.historyFifo.drain ([this] (const LimiterHistoryRecord& record)
    {
        history[(size_t) historyWriteIndex] = record;
        historyWriteIndex = (historyWriteIndex + 1) % historyLength;
        historyCount = std::min (historyCount + 1, historyLength);
    });

    repaint();
}

void LimiterEditor::resized()
{
    storeSize();

    const auto x0 = 24, y0 = 24;
    const auto w = std::max (0, getWidth() - 48);
    const auto h = std::max (0, getHeight() - 48);

    const auto header = std::min (50, h);
    const auto y1 = y0 + header;
    auto remaining = h - header;
    remaining -= std::min (32, remaining); // status strip

    const auto mh = std::min (112, remaining);
    for (int i = 0; i < 6; ++i)
        cardBounds[(size_t) i] = { x0 + (i * w) / 6 + 4, y1, w / 6 - 8, mh - 8 };

    const auto y2 = y1 + mh;
    remaining -= mh;

    const auto ph = std::min (220, remaining);
    const auto top = y2 + (remaining - ph);
    for (int j = 0; j < 3; ++j)
        panelBounds[(size_t) j] = { x0 + (j * w) / 3 + 4, top + 2, w / 3 - 8, ph - 4 };

    const auto m = remaining - ph;
    const auto c = std::min (112, w);
    meterBounds = { x0 + w - c + 10, y2 + 26, std::max (0, c - 20), std::max (0, m - 52) };
    waveformBounds = { x0 + 36, y2 + 26, std::max (0, w - c - 72), std::max (0, m - m / 3 - 52) };
    historyBounds = { x0 + 36, y2 + (m - m / 3) + 24, std::max (0, w - c - 72), std::max (0, m / 3 - 48) };

    const auto inner = [] (juce::Rectangle<int> panel)
    {
        return juce::Rectangle<int> (panel.getX() + 12, panel.getY() + 12,
                                     std::max (0, panel.getWidth() - 24), std::max (0, panel.getHeight() - 24));
    };

    {
        const auto r = inner (panelBounds[0]);
        const auto a = std::min (70, r.getHeight());
        const auto b = std::min (70, r.getHeight() - a);
        driveNumber.setBounds (r.getX(), r.getY(), r.getWidth(), a);
        ceilingNumber.setBounds (r.getX(), r.getY() + a, r.getWidth(), b);
        presetBox.setBounds (r.getX(), r.getY() + a + b + 2, r.getWidth(), std::max (0, std::min (34, r.getHeight() - a - b) - 4));
    }
    {
        const auto r = inner (panelBounds[1]);
        const auto a = std::min (70, r.getHeight());
        const auto b = std::min (70, r.getHeight() - a);
        lookaheadNumber.setBounds (r.getX(), r.getY(), r.getWidth(), a);
        releaseNumber.setBounds (r.getX(), r.getY() + a, r.getWidth(), b);
        adaptiveToggle.setBounds (r.getX(), r.getY() + a + b, r.getWidth(), std::min (32, r.getHeight() - a - b));
    }
    {
        const auto r = inner (panelBounds[2]);
        const auto s = std::min (34, r.getHeight());
        const auto d = std::min (36, r.getHeight() - s);
        resetButton.setBounds (r.getX() + 2, r.getY() + 2, std::max (0, r.getWidth() - 4), std::max (0, s - 4));
        deltaToggle.setBounds (r.getX(), r.getY() + s, r.getWidth(), d);
        bypassToggle.setBounds (r.getX(), r.getY() + s + d, r.getWidth(), std::min (36, r.getHeight() - s - d));
    }
}

juce::String LimiterEditor::decibelText (float value)
{
    if (std::isnan (value))
        return "--";

    if (std::isinf (value))
        return "-inf";

    return juce::String (value, 1);
}

juce::String LimiterEditor::statusText (float delta, float bypass)
{
    if (bypass > 0.5f)
        return "BYPASSED / matched-latency dry / no peak guarantee";

    if (delta > 0.5f)
        return "DELTA AUDITION: reduced level / output meters show normal path";

    return "Linked lookahead limiting / output meters before Delta";
}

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

const LimiterHistoryRecord& LimiterEditor::heldRecord (int i) const
{
    return history[(size_t) (((historyWriteIndex - historyCount + i) % historyLength + historyLength) % historyLength)];
}

void LimiterEditor::paint (juce::Graphics& g)
{
    g.fillAll (UI::paletteBackground);
    g.setColour (UI::paletteText);
    g.setFont (juce::FontOptions (24.0f));
    g.drawText (headerText (processor.getName()), 24, 12, getWidth() - 48, 36, juce::Justification::centredLeft, true);

    const auto values = processor.core.snapshot();

    const juce::Colour stripes[] { coral, amber, UI::paletteAccent };
    for (size_t j = 0; j < panelBounds.size(); ++j)
    {
        const auto& r = panelBounds[j];
        fillPanel (g, r);
        g.setColour (stripes[j]);
        g.fillRoundedRectangle (juce::Rectangle<int> (r.getX() + 12, r.getY() + 4, r.getWidth() - 24, 2).toFloat(), 1.0f);
    }

    paintCards (g);

    for (const auto& r : { waveformBounds, historyBounds })
        fillPanel (g, { r.getX() - 18, r.getY() - 20, std::max (0, r.getWidth() + 36), std::max (0, r.getHeight() + 40) });
    fillPanel (g, { meterBounds.getX() - 8, meterBounds.getY() - 20, std::max (0, meterBounds.getWidth() + 16), std::max (0, meterBounds.getHeight() + 40) });

    paintWaveform (g);
    paintHistory (g);
    paintBar (g);
    paintLatency (g);

    g.setColour (values[deltaIndex] > 0.5f ? amber : UI::paletteText);
    g.setFont (juce::FontOptions (15.0f));
    g.drawText (statusText (values[deltaIndex], values[bypassIndex]), 24, getHeight() - 38, getWidth() - 48, 24,
                juce::Justification::centred, true);
}

void LimiterEditor::paintCards (juce::Graphics& g) const
{
    for (int i = 0; i < 6; ++i)
    {
        const auto& r = cardBounds[(size_t) i];
        fillPanel (g, r);
        g.setColour (UI::paletteText);
        g.setFont (juce::FontOptions (15.0f));
        g.drawText (cardTexts[(size_t) i].label, r.getX() + 10, r.getY() + 10, std::max (0, r.getWidth() - 20), 22,
                    juce::Justification::centredLeft);

        g.setFont (juce::FontOptions (std::min ((float) r.getWidth() / 6.7f, 29.0f)));
        g.drawText (cardValueText (i), r.getX(), r.getY() + 28, r.getWidth(), 40, juce::Justification::centred);

        const auto sub = i == 4 ? "SP " + decibelText (processor.outputLoudness.samplePeakDb.load()) + " dBFS"
                       : i == 5 ? juce::String ("Stereo link 100%")
                                : juce::String ("Before Delta");
        g.setFont (juce::FontOptions (13.0f));
        g.drawText (sub, r.getX(), r.getY() + 74, r.getWidth(), 22, juce::Justification::centred);
    }
}

void LimiterEditor::paintWaveform (juce::Graphics& g) const
{
    const auto [x, y, w, h] = std::array<int, 4> { waveformBounds.getX(), waveformBounds.getY(), waveformBounds.getWidth(), waveformBounds.getHeight() };
    const auto cy = (float) y + (float) h / 2.0f;

    float scale = 1.0f;
    for (int i = 0; i < historyCount; ++i)
        for (auto field : { drivenMinField, drivenMaxField, outputMinField, outputMaxField })
            scale = std::max (scale, std::abs (heldRecord (i)[(size_t) field]));

    const auto yOf = [&] (float v) { return cy - (v / scale) * (float) h * 0.46f; };

    g.setColour (UI::paletteText);
    g.setFont (juce::FontOptions (15.0f));
    g.drawText ("Aligned driven input / normal output (linear amplitude)", x, y - 22, w, 22, juce::Justification::centredLeft);

    for (auto v : { -scale, 0.0f, scale })
    {
        const auto ly = (int) yOf (v);
        g.setColour (UI::paletteBackground);
        g.drawHorizontalLine (ly, (float) x, (float) (x + w));
        g.setColour (UI::paletteText);
        g.drawText (juce::String (v, 1), x - 35, ly - 9, 32, 18, juce::Justification::centredRight);
    }

    for (int i = 0; i < historyCount; ++i)
    {
        const auto& r = heldRecord (i);
        const auto px = (float) (int) ((float) x + (float) w - (float) (historyCount - 1 - i) * (float) w / (float) historyLength);
        g.setColour (grey.withAlpha (0.75f));
        g.drawLine (px, yOf (r[drivenMaxField]), px, yOf (r[drivenMinField]));
        g.setColour (UI::paletteAccent);
        g.drawLine (px, yOf (r[outputMaxField]), px, yOf (r[outputMinField]));
    }

    const auto ceiling = processor.ceilingDb.load();
    const auto k = std::pow (10.0f, ceiling / 20.0f);
    g.setColour (coral);
    g.drawHorizontalLine ((int) yOf (k), (float) x, (float) (x + w));
    g.drawHorizontalLine ((int) yOf (-k), (float) x, (float) (x + w));
    g.setFont (juce::FontOptions (13.0f));
    g.drawText ("Current ceiling " + juce::String (ceiling, 1) + " dBTP", x + 8, (int) yOf (k) + 2, 260, 20,
                juce::Justification::centredLeft);
}

void LimiterEditor::paintHistory (juce::Graphics& g) const
{
    const auto& b = historyBounds;
    const auto x = b.getX(), y = b.getY(), w = b.getWidth(), h = b.getHeight();

    g.setColour (UI::paletteText);
    g.setFont (juce::FontOptions (15.0f));
    g.drawText ("Gain reduction history / dB", x, y - 22, w, 22, juce::Justification::centredLeft);

    for (int level : { 0, -12, -24 })
    {
        const auto yl = (int) ((float) y - (float) level * (float) h / 24.0f);
        g.setColour (UI::paletteBackground);
        g.drawHorizontalLine (yl, (float) x, (float) (x + w));
        g.setColour (UI::paletteText);
        g.drawText (juce::String (level), x - 30, yl - 9, 28, 18, juce::Justification::centredRight);
    }

    juce::Path path;
    for (int i = 0; i < historyCount; ++i)
    {
        const auto px = (float) x + (float) w - (float) (historyCount - 1 - i) * (float) w / (float) historyLength;
        const auto py = (float) y + std::min (heldRecord (i)[gainReductionMaxField], 24.0f) * (float) h / 24.0f;

        if (i == 0)
            path.startNewSubPath (px, py);
        else
            path.lineTo (px, py);
    }

    g.setColour (coral);
    g.strokePath (path, juce::PathStrokeType (1.6f));

    const auto rate = (double) processor.core.analysisBus.sampleRate.load();
    const auto seconds = historyLength * std::max (1.0, std::floor (rate / 200.0)) / rate;
    g.setColour (UI::paletteText);
    g.setFont (juce::FontOptions (13.0f));
    g.drawText ("-" + juce::String (seconds, 2) + "s", x, y + h + 1, 80, 20, juce::Justification::centredLeft);
    g.drawText ("0s", x + w - 30, y + h + 1, 30, 20, juce::Justification::centredRight);
}

void LimiterEditor::paintBar (juce::Graphics& g) const
{
    const auto& r = meterBounds;
    g.setColour (UI::paletteText);
    g.setFont (juce::FontOptions (13.0f));
    g.drawText ("GR", r.getX(), r.getY(), r.getWidth(), 24, juce::Justification::centred);

    const auto f = std::min (processor.gainReductionDb.load() / 24.0f, 1.0f);
    const auto b = std::max (0, std::max (0, r.getHeight() - 30) - 30);
    g.setColour (UI::paletteBackground);
    g.fillRect (r.getX(), r.getY() + 30, r.getWidth(), b);
    g.setColour (coral);
    g.fillRect (r.getX(), r.getY() + 30, r.getWidth(), std::max (0, (int) ((float) b * f)));

    g.setColour (UI::paletteText);
    g.drawText ("0 to -24 dB", r.getX(), r.getY() + r.getHeight() - 25, r.getWidth(), 25, juce::Justification::centred);
}

void LimiterEditor::paintLatency (juce::Graphics& g) const
{
    const auto& p = panelBounds[2];
    const auto latency = processor.getLatencySamples();
    const auto rate = (double) processor.core.analysisBus.sampleRate.load();
    const auto text = "Latency " + juce::String (latency) + " samples / " + juce::String (latency * 1000.0 / rate, 2)
                    + " ms\n8x FIR / fixed maximum delay";

    g.setColour (UI::paletteText);
    g.setFont (juce::FontOptions (13.0f));
    g.drawFittedText (text, p.getX() + 12, p.getY() + 130, std::max (0, p.getWidth() - 24),
                      std::max (0, std::max (0, p.getHeight() - 128) - 4), juce::Justification::centredLeft, 2);
}

} // namespace Ceilmark
