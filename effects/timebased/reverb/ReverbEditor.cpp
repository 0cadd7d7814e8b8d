#include "ReverbEditor.h"
#include "Processor.h"

#include <cmath>
#include <cstdio>

namespace Reverb
{

namespace
{
    struct NumberRow
    {
        const char* id;
        const char* label;
        const char* suffix;
    };

    constexpr std::array<NumberRow, 12> numberRows { {
        { "size", "Size", " %" }, { "modulation", "Modulation", " %" }, { "width", "Wet Width", " %" },
        { "predelay", "Pre-delay", " ms" }, { "decay", "Decay", " s" }, { "earlyLate", "Late Balance", " %" },
        { "damping", "Damping", " %" }, { "highpass", "Wet HP", " Hz" }, { "lowpass", "Wet LP", " Hz" },
        { "duck", "Duck", " %" }, { "mix", "Mix", " %" }, { "outputDb", "Output", " dB" },
    } };

    constexpr std::array<const char*, 4> sectionTitles { "Space", "Time / Early-Late", "Damping / Filters", "Duck / Mix" };
    constexpr float silenceFloor = 1.0e-6f;

    juce::String decibelText (float v)
    {
        return v > silenceFloor ? juce::String (20.0f * std::log10 (v), 1) : juce::String ("-inf");
    }
}

ReverbEditor::ReverbEditor (Processor& p)
    : UI::Editor (UI::EditorContext::of (p), "Velmora Reverb", minWidth, minHeight),
      bypassToggle (p.core.parameters, "bypass", "Bypass"),
      processor (p)
{
    for (size_t i = 0; i < numbers.size(); ++i)
    {
        const auto& row = numberRows[i];
        numbers[i] = std::make_unique<UI::Number> (p.core.parameters, row.id, row.label, row.suffix);
        addAndMakeVisible (*numbers[i]);
    }

    addAndMakeVisible (bypassToggle);
    addAndMakeVisible (presetBox);

    numbers[5]->slider.setTooltip ("0%: early reflections only. 100%: late decay only. Default 60% gives Early/Late 40/60.");

    for (size_t j = 0; j < characterButtons.size(); ++j)
    {
        auto& button = characterButtons[j];
        button.setButtonText (juce::String (characterNames[j].data(), characterNames[j].size()));
        button.setClickingTogglesState (false);
        button.setColour (juce::TextButton::buttonOnColourId, selectedCharacterColour);
        button.onClick = [this, j] { Frame::setParameterFromUi (processor.core.parameters, "character", (float) j); };
        addAndMakeVisible (button);
    }

    for (size_t i = 0; i < presetTable.presets.size(); ++i)
        presetBox.addItem (juce::String (presetTable.presets[i].name.data(), presetTable.presets[i].name.size()), (int) i + 1);

    presetBox.setTooltip ("Load sound controls while preserving global bypass");
    presetBox.onChange = [this]
    {
        const auto index = presetBox.getSelectedId() - 1;

        if (index < 0)
            return;

        processor.core.applyPreset (index);
        presetBox.setSelectedId (0, juce::dontSendNotification);
        updatePresetText (processor.core.snapshot());
    };

    processor.core.analysisBus.scope.drain ([] (const auto&) {});
    processor.core.analysisBus.levelFifo.drain ([] (const auto&) {});
    lastGeneration = processor.core.analysisBus.generation.load();
    updatePresetText (processor.core.snapshot());
    resized();
}

ReverbEditor::~ReverbEditor() = default;

void ReverbEditor::resized()
{
    storeSize();

    const auto w = getWidth();
    auto content = getLocalBounds().reduced (24);
    const auto contentWidth = std::max (0, w - 48);
    content.removeFromTop (std::min (50, content.getHeight()));

    for (size_t j = 0; j < characterButtons.size(); ++j)
        characterButtons[j].setBounds (370 + 95 * (int) j, 18, 90, 30);

    presetBox.setBounds (w - 338, 18, 270, 30);

    auto controls = content.removeFromBottom (std::min (310, content.getHeight()));

    for (size_t s = 0; s < sectionAreas.size(); ++s)
    {
        auto column = s < 3 ? controls.removeFromLeft (contentWidth / 4) : controls;
        column.removeFromBottom (std::min (34, column.getHeight()));
        sectionAreas[s] = column.reduced (std::min (6, column.getWidth() / 2), std::min (6, column.getHeight() / 2));

        auto inner = sectionAreas[s].reduced (std::min (12, sectionAreas[s].getWidth() / 2),
                                              std::min (12, sectionAreas[s].getHeight() / 2));
        inner.removeFromTop (std::min (28, inner.getHeight()));
        const auto rowHeight = s < 3 ? 64 : 54;

        for (size_t k = 0; k < 3; ++k)
            numbers[s * 3 + k]->setBounds (inner.removeFromTop (std::min (rowHeight, inner.getHeight())));

        if (s == 3)
            bypassToggle.setBounds (inner.removeFromTop (std::min (32, inner.getHeight())));
    }

    auto displays = content;
    historyArea = displays.removeFromBottom (std::min (105, displays.getHeight())).reduced (25, 15);
    spectrumArea = displays.removeFromRight (contentWidth / 3).reduced (30, 40);
    earlyArea = displays.removeFromBottom (std::min (75, displays.getHeight())).reduced (28, 16);
    envelopeArea = displays.reduced (28, 40);
}

double ReverbEditor::envelopeSpanSeconds (double decaySeconds, double preDelayMs)
{
    return std::max (1.0, decaySeconds * 1.6 + preDelayMs / 1000.0);
}

double ReverbEditor::earlySpanMs (double lastTapMs, double preDelayMs)
{
    return std::max (25.0, lastTapMs * 1.08 + preDelayMs);
}

juce::String ReverbEditor::earlySpanText (double spanMs)
{
    char text[32] {};
    std::snprintf (text, sizeof (text), "%g", spanMs);
    return juce::String (text) + " ms";
}

std::pair<juce::String, bool> ReverbEditor::statusText (bool bypassed, bool transition, float wetLevel,
                                                         float duckDb, float outputPeak)
{
    const auto over = outputPeak > 1.0f;
    juce::String text (bypassed ? "BYPASSED" : "ACTIVE");

    if (transition)
        text << " | Space transition";

    text << " | Tail " << decibelText (wetLevel) << " dBFS | Duck " << juce::String (duckDb, 1)
         << " dB | Out " << decibelText (outputPeak) << " dBFS";

    if (over)
        text << " OVER";

    return { text, over };
}

void ReverbEditor::updatePresetText (const ParameterSnapshot& snapshot)
{
    // Shown as the nothing-selected text: the box keeps no selection, so choosing the same
    // preset again is a change and reapplies it.
    presetBox.setTextWhenNothingSelected (processor.core.presetText (snapshot));
}

void ReverbEditor::clearHistories()
{
    for (auto& ring : wetRing)
        ring.fill (0.0f);

    for (auto& spectrum : spectra)
        spectrum.fill (0.0f);

    levelHistory.fill ({});
    displayPeaks.fill (0.0f);
    ringWrite = 0;
    historyWrite = 0;
}

void ReverbEditor::drainAndAnalyse()
{
    auto& bus = processor.core.analysisBus;
    const auto generation = bus.generation.load();

    if (generation != lastGeneration)
    {
        clearHistories();
        lastGeneration = generation;
        bus.scope.drain ([] (const auto&) {});
        bus.levelFifo.drain ([] (const auto&) {});
    }

    const auto scopeRecords = bus.scope.drain ([this] (const ReverbBus::ScopeRecord& record)
    {
        wetRing[0][(size_t) ringWrite] = record[0];
        wetRing[1][(size_t) ringWrite] = record[1];
        ringWrite = (ringWrite + 1) % spectrumSize;
    });

    bus.levelFifo.drain ([this] (const LevelRecord& record)
    {
        levelHistory[(size_t) historyWrite] = record;
        historyWrite = (historyWrite + 1) % historyLength;
    });

    if (scopeRecords > 0)
    {
        constexpr double twoPi = 6.283185307179586;
        // A full-scale sine at a bin centre gives a Hann-windowed magnitude of N / 4.
        constexpr float normalisation = 1.0f / (float) (spectrumSize / 4 * spectrumSize / 4);

        for (size_t ch = 0; ch < 2; ++ch)
        {
            fftBuffer.fill (0.0f);

            for (int n = 0; n < spectrumSize; ++n)
            {
                const auto window = (float) (0.5 - 0.5 * std::cos (twoPi * n / spectrumSize));
                fftBuffer[(size_t) n] = window * wetRing[ch][(size_t) ((ringWrite + n) % spectrumSize)];
            }

            spectrumFft.performFrequencyOnlyForwardTransform (fftBuffer.data());

            for (size_t k = 0; k < spectra[ch].size(); ++k)
                spectra[ch][k] = 0.7f * spectra[ch][k] + 0.3f * fftBuffer[k] * fftBuffer[k] * normalisation;
        }
    }

    for (int i = 0; i < 4; ++i)
        displayPeaks[(size_t) i] = std::max (displayPeaks[(size_t) i] * peakDecayPerTick, Frame::takePeak (bus, i));
}

void ReverbEditor::timerCallback()
{
    if (isRenderingOffline())
        return;

    drainAndAnalyse();

    const auto snapshot = processor.core.snapshot();
    const auto character = (int) std::lround (snapshot[characterIndex]);

    for (size_t j = 0; j < characterButtons.size(); ++j)
        characterButtons[j].setToggleState (character == (int) j, juce::dontSendNotification);

    updatePresetText (snapshot);
    repaint();
}

void ReverbEditor::paint (juce::Graphics& g)
{
    const auto snapshot = processor.core.snapshot();

    g.fillAll (UI::paletteBackground);
    g.setColour (UI::paletteText);
    g.setFont (juce::FontOptions (24.0f));
    g.drawText ("Reverb (Velmora)", 24, 12, getWidth() - 48, 36, juce::Justification::centredLeft, false);

    for (size_t s = 0; s < sectionAreas.size(); ++s)
    {
        const auto& box = sectionAreas[s];
        g.setColour (UI::palettePanel);
        g.fillRoundedRectangle (box.toFloat(), 12.0f);
        g.setColour (sectionColours[s]);
        g.setFont (juce::FontOptions (17.0f));
        g.drawText (sectionTitles[s], box.getX() + 12, box.getY() + 12, box.getWidth() - 24, 24,
                    juce::Justification::centredLeft, false);
    }

    g.setColour (UI::palettePanel);
    g.fillRoundedRectangle (envelopeArea.expanded (18, 30).toFloat(), 12.0f);
    g.fillRoundedRectangle (spectrumArea.expanded (18, 30).toFloat(), 12.0f);
    g.fillRoundedRectangle (earlyArea.expanded (18, 12).toFloat(), 12.0f);
    g.fillRoundedRectangle (historyArea.expanded (18, 12).toFloat(), 12.0f);

    paintEnvelope (g, snapshot);
    paintEarlyTaps (g, snapshot);
    paintSpectrum (g);
    paintHistory (g);
    paintStatus (g, snapshot);
}

void ReverbEditor::paintEnvelope (juce::Graphics& g, const ParameterSnapshot& snapshot) const
{
    const auto area = envelopeArea.toFloat();
    const auto x = area.getX(), y = area.getY(), width = area.getWidth(), height = area.getHeight();
    g.setColour (UI::paletteText);
    g.setFont (juce::FontOptions (15.0f));
    g.drawText ("Nominal decay envelope: schematic, not measured RT60", juce::Rectangle<float> (x, y - 29.0f, width, 23.0f),
                juce::Justification::centredLeft, false);

    const auto decay = (double) snapshot[decayIndex];
    const auto preDelay = (double) snapshot[predelayIndex] / 1000.0;
    const auto span = envelopeSpanSeconds (decay, snapshot[predelayIndex]);

    for (const auto dB : { 0, -30, -60, -90 })
    {
        const auto line = y + height * (float) dB / -90.0f;
        g.setColour (UI::paletteBackground);
        g.drawHorizontalLine ((int) line, x, x + width);
        g.setColour (UI::paletteText);
        g.drawText (juce::String (dB), juce::Rectangle<float> (x - 24.0f, line - 8.0f, 26.0f, 18.0f),
                    juce::Justification::centredLeft, false);
    }

    juce::Path curve;

    for (int i = 0; i <= 200; ++i)
    {
        const auto t = i * span / 200.0;
        const auto level = t < preDelay ? 0.0 : -60.0 * (t - preDelay) / std::max (decay, 0.2);
        const juce::Point<float> point (x + width * (float) i / 200.0f,
                                        y + height * (float) std::min (90.0, std::max (0.0, -level)) / 90.0f);

        if (i == 0)
            curve.startNewSubPath (point);
        else
            curve.lineTo (point);
    }

    g.setColour (sectionColours[0]);
    g.strokePath (curve, juce::PathStrokeType (2.0f));

    g.setColour (UI::paletteText);
    g.setFont (juce::FontOptions (13.0f));

    for (int n = 0; n <= 4; ++n)
        g.drawText (juce::String (n * span / 4.0, 2) + " s",
                    juce::Rectangle<float> (x + (float) n * width / 4.0f - 24.0f, y + height + 4.0f, 48.0f, 20.0f),
                    juce::Justification::centred, false);
}

void ReverbEditor::paintEarlyTaps (juce::Graphics& g, const ParameterSnapshot& snapshot) const
{
    const auto area = earlyArea.toFloat();
    const auto x = area.getX(), y = area.getY(), width = area.getWidth(), height = area.getHeight();
    g.setColour (UI::paletteText);
    g.setFont (juce::FontOptions (13.0f));
    g.drawText ("Early reflection timing (schematic)", juce::Rectangle<float> (x, y, width, 18.0f),
                juce::Justification::centredLeft, false);

    const auto preDelay = (double) snapshot[predelayIndex];
    const auto span = earlySpanMs (processor.core.analysisBus.earlyTapMs[numEarlyTaps - 1].load(), preDelay);
    g.setColour (sectionColours[1]);

    for (const auto& tap : processor.core.analysisBus.earlyTapMs)
    {
        const auto tx = x + (float) ((tap.load() + preDelay) * width / span);
        g.drawLine (tx, y + height - 18.0f, tx, y + height);
    }

    g.setColour (UI::paletteText);
    g.drawText ("0", juce::Rectangle<float> (x, y + height + 2.0f, 20.0f, 18.0f), juce::Justification::centredLeft, false);
    g.drawText (earlySpanText (span),
                juce::Rectangle<float> (x + width - 70.0f, y + height + 2.0f, 70.0f, 18.0f),
                juce::Justification::centredRight, false);
}

void ReverbEditor::paintSpectrum (juce::Graphics& g) const
{
    const auto area = spectrumArea.toFloat();
    const auto x = area.getX(), y = area.getY(), width = area.getWidth(), height = area.getHeight();
    g.setColour (UI::paletteText);
    g.setFont (juce::FontOptions (13.0f));
    g.drawText ("Actual wet L / R spectrum", juce::Rectangle<float> (x, y - 29.0f, width, 23.0f),
                juce::Justification::centredLeft, false);

    const auto rate = (double) processor.core.analysisBus.sampleRate.load();
    const auto logSpan = std::log (20000.0 / 30.0);

    {
        juce::Graphics::ScopedSaveState saved (g);
        g.reduceClipRegion (spectrumArea);

        for (size_t ch = 0; ch < 2; ++ch)
        {
            juce::Path path;
            auto started = false;

            for (int k = 1; k < spectrumSize / 2; ++k)
            {
                const auto f = k * rate / spectrumSize;

                if (! (f >= 30.0 && f <= 20000.0))
                    continue;

                const auto level = 10.0 * std::log10 (std::max ((double) spectra[ch][(size_t) k], 1.0e-12));
                const juce::Point<float> point (x + width * (float) (std::log (f / 30.0) / logSpan),
                                                y + height - (float) ((level + 90.0) * height / 102.0));

                if (! started)
                    path.startNewSubPath (point);
                else
                    path.lineTo (point);

                started = true;
            }

            g.setColour (ch == 0 ? sectionColours[2] : sectionColours[0]);
            g.strokePath (path, juce::PathStrokeType (1.5f));
        }
    }

    g.setColour (UI::paletteText);

    for (const auto f : { 100.0, 1000.0, 10000.0 })
    {
        const auto fx = x + width * (float) (std::log (f / 30.0) / logSpan);
        const auto label = f < 1000.0 ? juce::String ((int) f) : juce::String ((int) (f / 1000.0)) + "k";
        g.drawText (label, juce::Rectangle<float> (fx - 20.0f, y + height + 4.0f, 40.0f, 20.0f), juce::Justification::centred, false);
    }

    g.drawText ("dBFS / bin, -90 ... +12", juce::Rectangle<float> (x, y + 4.0f, width, 20.0f), juce::Justification::centredLeft, false);
}

void ReverbEditor::paintHistory (juce::Graphics& g) const
{
    const auto area = historyArea.toFloat();
    const auto x = area.getX(), y = area.getY(), width = area.getWidth(), height = area.getHeight();

    for (const auto field : { levelInput, levelWet })
    {
        juce::Path path;

        for (int i = 0; i < historyLength; ++i)
        {
            const auto& record = levelHistory[(size_t) ((historyWrite + i) % historyLength)];
            const auto level = 20.0f * std::log10 (std::max (record[(size_t) field], silenceFloor));
            const juce::Point<float> point (x + width * (float) i / (float) (historyLength - 1),
                                            y + height - height * juce::jlimit (0.0f, 1.0f, (level + 90.0f) / 102.0f));

            if (i == 0)
                path.startNewSubPath (point);
            else
                path.lineTo (point);
        }

        g.setColour (field == levelInput ? inputColour : UI::paletteAccent);
        g.strokePath (path, juce::PathStrokeType (1.4f));
    }

    g.setColour (UI::paletteText);
    g.setFont (juce::FontOptions (13.0f));
    g.drawText ("Actual input / wet peak history: last 8 s, before ducking / Mix / Output",
                juce::Rectangle<float> (x, y, width, 20.0f), juce::Justification::centredLeft, false);
}

void ReverbEditor::paintStatus (juce::Graphics& g, const ParameterSnapshot& snapshot) const
{
    const auto& bus = processor.core.analysisBus;
    const auto [text, over] = statusText (snapshot[bypassIndex] > 0.5f, bus.spaceTransition.load(), bus.wetLevel.load(),
                                          bus.duckDb.load(), std::max (displayPeaks[2], displayPeaks[3]));
    g.setColour (over ? overColour : UI::paletteText);
    g.setFont (juce::FontOptions (13.0f));
    g.drawText (text, 24, getHeight() - 38, getWidth() - 48, 23, juce::Justification::centred, false);
}

} // namespace Reverb
