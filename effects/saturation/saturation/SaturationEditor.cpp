#include "SaturationEditor.h"
#include "SaturationEngine.h"
#include "Processor.h"

#include <cmath>

namespace Saturation
{

namespace
{
    constexpr float silenceFloor = 1.0e-6f;
    constexpr float spectrumFloorDb = -90.0f;
    constexpr float spectrumRangeDb = 102.0f;
    constexpr double lowestHz = 30.0;
    constexpr double highestHz = 20000.0;
    constexpr float spectrumSmoothing = 0.7f;
    constexpr float spectrumInput = 0.15f;
    constexpr float powerScale = 1.0f / 262144.0f; // 2^18: a full-scale sine reads about 0 dB

    juce::String headerText (const juce::String& name)
    {
        return name.endsWith (" (Velmora)") ? name : name + " (Velmora)";
    }

    juce::String peakText (float peak)
    {
        return peak > silenceFloor ? juce::String (20.0f * std::log10 (peak), 1) : juce::String ("-inf");
    }

    float frequencyPosition (double hz) noexcept
    {
        return (float) (std::log (hz / lowestHz) / std::log (highestHz / lowestHz));
    }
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
      processor (p)
{
    for (auto* widget : std::initializer_list<juce::Component*> { &style, &focus, &drive, &tone, &mix, &output,
                                                                   &compensation, &delta, &bypass, &presets })
        addAndMakeVisible (widget);

    for (size_t i = 0; i < presetTable.presets.size(); ++i)
        presets.addItem (juce::String (presetTable.presets[i].name.data(), presetTable.presets[i].name.size()), (int) i + 1);

    presets.setTooltip ("Load sound settings; bypass is preserved and Delta is cleared");
    presets.onChange = [this] { loadPresetFromBox(); };

    discardWaitingRecords();
    generationSeen = processor.core.analysisBus.generation.load();
    resized();
}

SaturationEditor::~SaturationEditor()
{
    presets.onChange = nullptr;
}

void SaturationEditor::loadPresetFromBox()
{
    const auto index = presets.getSelectedId() - 1;

    if (index < 0)
        return;

    processor.core.applyPreset (index);
    presets.setSelectedId (0, juce::dontSendNotification);
}

void SaturationEditor::discardWaitingRecords()
{
    processor.core.analysisBus.scope.drain ([] (const auto&) {});
}

void SaturationEditor::clearAnalysis()
{
    for (auto& ring : rings)
        ring.fill (0.0f);
    for (auto& spectrum : spectra)
        spectrum.fill (0.0f);

    history.fill (0.0f);
    displayedPeaks.fill (0.0f);
    ringIndex = historyIndex = historyCount = 0;
    historyPeak = 0.0f;
}

int SaturationEditor::samplesPerHistoryPoint (float sampleRate) noexcept
{
    const auto perPoint = std::isfinite (sampleRate) ? (int) juce::jlimit (0.0f, 1.0e7f, sampleRate / 200.0f) : 0;
    return perPoint < 2 ? 1 : perPoint;
}

void SaturationEditor::timerCallback()
{
    if (isRenderingOffline())
        return;

    auto& bus = processor.core.analysisBus;
    const auto generation = bus.generation.load();

    if (generation != generationSeen)
    {
        generationSeen = generation;
        clearAnalysis();
        discardWaitingRecords();
    }

    const auto perPoint = samplesPerHistoryPoint (bus.sampleRate.load());

    const auto received = bus.scope.drain ([this, perPoint] (const Frame::AnalysisBus::ScopeRecord& r)
    {
        const auto index = (size_t) ringIndex;
        rings[0][index] = r[2];
        rings[1][index] = r[3];
        rings[2][index] = r[0];
        rings[3][index] = r[1];
        ringIndex = (ringIndex + 1) % fftSize;

        historyPeak = std::max ({ historyPeak, std::abs (r[1] - r[3]), std::abs (r[0] - r[2]) });

        if (++historyCount >= perPoint)
        {
            history[(size_t) historyIndex] = historyPeak;
            historyIndex = (historyIndex + 1) % historyPoints;
            historyCount = 0;
            historyPeak = 0.0f;
        }
    });

    if (received > 0)
        updateSpectra();

    for (int k = 0; k < 4; ++k)
        displayedPeaks[(size_t) k] = std::max (displayedPeaks[(size_t) k] * peakDecayPerTick, Frame::takePeak (bus, k));

    presets.setText (processor.core.presetText (processor.core.snapshot()), juce::dontSendNotification);
    repaint();
}

void SaturationEditor::updateSpectra()
{
    // Six signals: input L/R, output L/R, and output minus input per channel.
    std::array<std::array<float, numBins>, 6> power {};

    for (size_t signal = 0; signal < power.size(); ++signal)
    {
        for (int n = 0; n < fftSize; ++n)
        {
            const auto index = (size_t) ((ringIndex + n) % fftSize);
            const auto sample = signal < 4 ? rings[signal][index] : rings[signal - 2][index] - rings[signal - 4][index];
            const auto window = 0.5f - 0.5f * std::cos (juce::MathConstants<float>::twoPi * (float) n / (float) fftSize);
            fftBuffer[(size_t) n] = sample * window;
        }

        std::fill (fftBuffer.begin() + fftSize, fftBuffer.end(), 0.0f);
        fft.performFrequencyOnlyForwardTransform (fftBuffer.data());

        for (size_t k = 0; k < (size_t) numBins; ++k)
            power[signal][k] = fftBuffer[k] * fftBuffer[k] * powerScale;
    }

    for (size_t s = 0; s < spectra.size(); ++s)
        for (size_t k = 0; k < (size_t) numBins; ++k)
            spectra[s][k] = spectrumSmoothing * spectra[s][k] + spectrumInput * (power[2 * s][k] + power[2 * s + 1][k]);
}

juce::String SaturationEditor::statusText (const ParameterSnapshot& s, float inPeak, float outPeak)
{
    const juce::String state = s[bypassIndex] > 0.5f ? "BYPASSED" : s[deltaIndex] > 0.5f ? "DELTA: mixed minus dry" : "ACTIVE";

    return state + "    In " + peakText (inPeak) + " / Out " + peakText (outPeak) + " dBFS"
         + (isOver (outPeak) ? "  OVER" : "") + "    4x oversampling / fixed latency";
}

void SaturationEditor::resized()
{
    storeSize();

    const auto W = getWidth();
    const auto H = getHeight();
    const auto L = std::max (0, W - 48);
    const auto Hc = std::max (0, H - 48);
    const auto header = std::min (Hc, 50);
    const auto rest = Hc - header;
    const auto C = std::min (rest, 270);
    const auto Dh = rest - C;
    const auto T = 24 + header;

    const auto y0 = T + Dh + 12;
    const auto U = std::max (0, C - std::min (C, 30) - 24);
    const auto r1 = std::min (U, 64);
    const auto r2 = std::min (U - r1, 72);
    const auto r3 = std::min (U - r1 - r2, 36);
    const auto q2 = std::min (U - r1, 64);
    const auto q3 = std::min (U - r1 - q2, 34);
    const auto q4 = std::min (U - r1 - q2 - q3, 34);

    const auto c1 = L / 3;
    const auto c2 = (L - c1) / 2;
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

    const auto I = std::min (Dh, 85);
    const auto M = std::max (0, Dh - I - 84);
    const auto N = std::min (L, 2 * L / 5);
    transferRect = { 59, T + 42, std::max (0, N - 70), M };
    spectrumRect = { N + 59, T + 42, std::max (0, L - N - 70), M };
    historyRect = { 54, T + Dh - I + 18, std::max (0, L - 60), std::max (0, I - 36) };
}

void SaturationEditor::paint (juce::Graphics& g)
{
    g.fillAll (UI::paletteBackground);

    g.setColour (UI::paletteText);
    g.setFont (juce::FontOptions (24.0f));
    g.drawText (headerText (processor.getName()), 24, 12, getWidth() - 48, 36, juce::Justification::centredLeft, true);

    const auto snapshot = processor.core.snapshot();
    drawPanels (g);
    drawTransfer (g, snapshot);
    drawSpectrum (g);
    drawHistory (g);
    drawStatus (g, snapshot);
}

void SaturationEditor::drawPanels (juce::Graphics& g) const
{
    g.setColour (UI::palettePanel);
    g.fillRoundedRectangle (transferRect.expanded (25, 34).toFloat(), 12.0f);
    g.fillRoundedRectangle (spectrumRect.expanded (25, 34).toFloat(), 12.0f);
    g.fillRoundedRectangle (historyRect.expanded (18, 12).toFloat(), 12.0f);

    g.setColour (UI::paletteText);
    g.setFont (juce::FontOptions (16.0f));
    g.drawText ("Nonlinear transfer (before Focus / Tone)",
                transferRect.getX(), transferRect.getY() - 31, transferRect.getWidth(), 24, juce::Justification::centred, false);
    g.drawText ("Input / Output / Output minus dry: dBFS per bin",
                spectrumRect.getX(), spectrumRect.getY() - 31, spectrumRect.getWidth(), 24, juce::Justification::centred, false);
}

void SaturationEditor::drawTransfer (juce::Graphics& g, const ParameterSnapshot& snapshot) const
{
    const auto r = transferRect.toFloat();
    const auto cx = r.getCentreX(), cy = r.getCentreY();
    const auto halfW = r.getWidth() / 2.0f, halfH = r.getHeight() / 2.0f;

    g.setColour (UI::paletteBackground);
    g.drawLine (r.getX(), cy, r.getRight(), cy);
    g.drawLine (cx, r.getY(), cx, r.getBottom());

    g.setColour (grey.withAlpha (0.7f));
    g.drawLine (cx - halfW, cy + halfH, cx + halfW, cy - halfH);

    const auto styleChoice = (int) snapshot[styleIndex];
    const auto driveDb = snapshot[driveDbIndex];
    const auto compensated = snapshot[compensationIndex] > 0.5f;

    juce::Path curve;

    for (int i = 0; i < transferPoints; ++i)
    {
        const auto xin = 2.0f * (float) i / (float) (transferPoints - 1) - 1.0f;
        const auto y = saturationTransfer (xin, styleChoice, driveDb, compensated);
        const juce::Point<float> point { cx + xin * halfW, cy - y * halfH };

        if (i == 0)
            curve.startNewSubPath (point);
        else
            curve.lineTo (point);
    }

    {
        const juce::Graphics::ScopedSaveState clip (g);
        g.reduceClipRegion (transferRect);
        g.setColour (orange);
        g.strokePath (curve, juce::PathStrokeType (2.0f));
    }

    g.setColour (UI::paletteText);
    g.setFont (juce::FontOptions (14.0f));
    g.drawText ("Input amplitude -1 ... +1", transferRect.getX(), transferRect.getBottom() + 5, transferRect.getWidth(), 20,
                juce::Justification::centred, false);
    g.drawText ("Output +/-1", transferRect.getX() + 3, transferRect.getY() + 3, 115, 22, juce::Justification::centredLeft, false);
}

void SaturationEditor::drawSpectrum (juce::Graphics& g) const
{
    const auto sx = spectrumRect.getX(), sy = spectrumRect.getY();
    const auto sw = spectrumRect.getWidth(), sh = spectrumRect.getHeight();

    g.setFont (juce::FontOptions (14.0f));

    for (const auto level : { -90, -60, -30, 0 })
    {
        const auto yl = sy + sh - (int) ((float) (level + 90) * (float) sh / spectrumRangeDb);
        g.setColour (UI::paletteBackground);
        g.drawHorizontalLine (yl, (float) sx, (float) (sx + sw));
        g.setColour (UI::paletteText);
        g.drawText (juce::String (level), sx - 24, yl - 8, 26, 18, juce::Justification::centredLeft, false);
    }

    for (const auto hz : { 30, 100, 1000, 10000 })
    {
        const auto xf = sx + (int) ((float) sw * frequencyPosition (hz));
        const auto text = hz >= 1000 ? juce::String (hz / 1000) + "k" : juce::String (hz);
        g.drawText (text, xf - 20, sy + sh + 3, 40, 22, juce::Justification::centred, false);
    }

    const auto rate = (double) processor.core.analysisBus.sampleRate.load();
    const juce::Graphics::ScopedSaveState clip (g);
    g.reduceClipRegion (spectrumRect);

    const std::array<juce::Colour, 3> colours { grey, white, UI::paletteAccent };

    for (size_t s = 0; s < spectra.size(); ++s)
    {
        juce::Path path;
        auto started = false;

        for (int k = 1; k < numBins; ++k)
        {
            const auto hz = k * rate / fftSize;

            if (! (hz >= lowestHz && hz <= highestHz))
                continue;

            const auto level = 10.0f * std::log10 (std::max (spectra[s][(size_t) k], 1.0e-12f));
            const juce::Point<float> point { (float) sx + (float) sw * frequencyPosition (hz),
                                             (float) (sy + sh) - (level - spectrumFloorDb) * (float) sh / spectrumRangeDb };

            if (started)
                path.lineTo (point);
            else
                path.startNewSubPath (point);

            started = true;
        }

        g.setColour (colours[s]);
        g.strokePath (path, juce::PathStrokeType (1.6f));
    }
}

void SaturationEditor::drawHistory (juce::Graphics& g) const
{
    const auto r = historyRect.toFloat();
    juce::Path path;

    for (int j = 0; j < historyPoints; ++j)
    {
        const auto v = std::max (history[(size_t) ((historyIndex + j) % historyPoints)], silenceFloor);
        const auto n = juce::jlimit (0.0f, 1.0f, (20.0f * std::log10 (v) - spectrumFloorDb) / spectrumRangeDb);
        const juce::Point<float> point { r.getX() + r.getWidth() * (float) j / (float) (historyPoints - 1),
                                         r.getBottom() - r.getHeight() * n };

        if (j == 0)
            path.startNewSubPath (point);
        else
            path.lineTo (point);
    }

    g.setColour (UI::paletteAccent);
    g.strokePath (path, juce::PathStrokeType (1.3f));

    g.setColour (UI::paletteText);
    g.setFont (juce::FontOptions (14.0f));
    g.drawText ("Output minus dry peak | last 2 seconds | -90 ... +12 dBFS",
                historyRect.getX(), historyRect.getY(), historyRect.getWidth(), 20, juce::Justification::centredLeft, false);
}

void SaturationEditor::drawStatus (juce::Graphics& g, const ParameterSnapshot& snapshot) const
{
    const auto inPeak = std::max (displayedPeaks[0], displayedPeaks[1]);
    const auto outPeak = std::max (displayedPeaks[2], displayedPeaks[3]);

    g.setColour (isOver (outPeak) ? orange : UI::paletteText);
    g.setFont (juce::FontOptions (14.0f));
    g.drawText (statusText (snapshot, inPeak, outPeak), 24, getHeight() - 38, getWidth() - 48, 24, juce::Justification::centred, false);
}

} // namespace Saturation
