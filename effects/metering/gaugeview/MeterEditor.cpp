#include "MeterEditor.h"
#include "Processor.h"
#include "ReferenceProfiles.h"

#include <cmath>
#include <vector>

namespace Gaugeview
{

namespace
{
    struct MonitorPreset
    {
        const char* name;
        MonitorMode monitor;
    };

    /** Every preset writes monitor, the 200..4000 Hz band and clears dim and mute. */
    constexpr std::array<MonitorPreset, 5> monitorPresets { {
        { "Full-range Stereo", monitorStereo },
        { "Mono Check", monitorMono },
        { "Mid Focus", monitorMid },
        { "Side Check", monitorSide },
        { "Band Listen", monitorBand },
    } };

    constexpr const char* presetBoxText = "Monitor presets";

    struct TileSpec
    {
        const char* title;
        const char* unit;
    };

    constexpr std::array<TileSpec, 6> tiles { {
        { "Momentary", "LUFS" }, { "Short-term", "LUFS" }, { "Integrated", "LUFS" },
        { "LRA", "LU" }, { "True peak", "dBTP" }, { "Sample peak", "dBFS" },
    } };

    constexpr std::array<const char*, 4> statusWords {
        "Paused", "Running", "Pass completed / arm again", "Transport position unavailable"
    };

    constexpr const char* startTooltip = "Manual: continue I/LRA. Single pass: reset loudness and arm a new pass. Follow mode uses host transport.";
    constexpr const char* pauseTooltip = "Pause I/LRA; live M/S, peaks and inspection continue. Single pass ends the pass.";
    constexpr const char* resetLoudnessTooltip = "Reset loudness windows, I/LRA and M/S maxima; peak interval is reset separately.";
    constexpr const char* resetPeaksTooltip = "Reset sample/true-peak holds only; loudness is unchanged.";
    constexpr const char* tonalBoxTooltip = "Display-only tonal slope, normalized to measured 500 Hz-2 kHz energy. Dashed amber is the reference; dB deviation compares tonal shape, not mastering compliance.";
    constexpr const char* dynamicsBoxTooltip = "Editable display references only: target loudness, indicative LRA, peak ceiling -1 dB. No normalization, output change or delivery-standard claim. The Loudness reference slider can override the preset LUFS value.";
    constexpr const char* dynamicsDefaultTooltip = "Independent dynamics reference. Legacy point targets use the Loudness reference slider. Genre presets use separate LUFS/LRA working ranges; audio is unchanged.";
    constexpr const char* tonalDefaultTooltip = "Display-only tonal slope, normalized to the measured 500 Hz-2 kHz band.";

    juce::String headerText (const juce::String& name)
    {
        return name.endsWith (" (Velmora)") ? name : name + " (Velmora)";
    }

    juce::Rectangle<int> take (juce::Rectangle<int>& area, int height)
    {
        return area.removeFromTop (std::max (0, std::min (height, area.getHeight())));
    }
}

MeterEditor::MeterEditor (Processor& p)
    : UI::Editor (UI::EditorContext::of (p), "Gaugeview", minWidth, minHeight),
      monitorChoice (p.core.parameters, "monitor", "Monitor"),
      measurementChoice (p.core.parameters, "measurementMode", "Measurement mode"),
      listenLowNumber (p.core.parameters, "listenLow", "Listen Low", " Hz"),
      listenHighNumber (p.core.parameters, "listenHigh", "Listen High", " Hz"),
      referenceNumber (p.core.parameters, "reference", "Loudness reference", " LUFS"),
      dimToggle (p.core.parameters, "dim", "Dim -20 dB"),
      muteToggle (p.core.parameters, "mute", "Mute"),
      peakHoldToggle (p.core.parameters, "peakHold", "Peak hold"),
      bypassToggle (p.core.parameters, "bypass", "Bypass monitor"),
      processor (p)
{
    setName ("Velmora Gaugeview");
    clearAnalysis();

    for (auto* c : std::initializer_list<juce::Component*> { &monitorChoice, &measurementChoice, &listenLowNumber, &listenHighNumber,
                                                             &referenceNumber, &dimToggle, &muteToggle, &peakHoldToggle, &bypassToggle,
                                                             &startButton, &pauseButton, &resetLoudnessButton, &resetPeaksButton, &presetBox })
        addAndMakeVisible (c);

    startButton.setTooltip (startTooltip);
    pauseButton.setTooltip (pauseTooltip);
    resetLoudnessButton.setTooltip (resetLoudnessTooltip);
    resetPeaksButton.setTooltip (resetPeaksTooltip);

    startButton.onClick = [this]
    {
        processor.controls.running.store (true);
        processor.controls.startRequests.fetch_add (1);
    };
    pauseButton.onClick = [this] { processor.controls.running.store (false); };
    resetLoudnessButton.onClick = [this] { processor.controls.resetLoudnessRequests.fetch_add (1); };
    resetPeaksButton.onClick = [this] { processor.controls.resetPeakRequests.fetch_add (1); };

    for (size_t i = 0; i < monitorPresets.size(); ++i)
        presetBox.addItem (monitorPresets[i].name, (int) i + 1);

    presetBox.setText (presetBoxText, juce::dontSendNotification);
    presetBox.setTooltip ("Monitor settings only; measurement, reference and bypass are preserved");
    presetBox.onChange = [this] { applyMonitorPreset (presetBox.getSelectedId()); };

    resized();

    addAndMakeVisible (tonalBox);
    addAndMakeVisible (dynamicsBox);
    addAndMakeVisible (targetLabel);
    targetLabel.setJustificationType (juce::Justification::centredLeft);
    targetLabel.setFont (juce::FontOptions (14.0f));

    for (size_t i = 0; i < tonalSelectorEntries.size(); ++i)
        tonalBox.addItem (tonalSelectorEntries[i], (int) i + 1);

    tonalBox.addSeparator();

    for (size_t i = 0; i < tonalProfiles.size(); ++i)
        tonalBox.addItem (juce::String ("Tonal: ") + tonalProfiles[i].name, firstGenreSelection + (int) i + 1);

    tonalBox.setSelectedId (processor.core.extra ("spectrumReference").load() + 1, juce::dontSendNotification);
    tonalBox.setTooltip (tonalBoxTooltip);
    tonalBox.onChange = [this]
    {
        processor.setSpectrumReference (tonalBox.getSelectedId() - 1);
        syncReferenceSelectors();
        repaint();
    };

    for (size_t i = 0; i < dynamicsSelectorEntries.size(); ++i)
        dynamicsBox.addItem (dynamicsSelectorEntries[i], (int) i + 1);

    dynamicsBox.addSeparator();

    for (size_t i = 0; i < dynamicsProfiles.size(); ++i)
        dynamicsBox.addItem (juce::String ("Dynamics: ") + dynamicsProfiles[i].name, firstGenreSelection + (int) i + 1);

    dynamicsBox.setSelectedId (processor.core.extra ("targetProfile").load() + 1, juce::dontSendNotification);
    dynamicsBox.setTooltip (dynamicsBoxTooltip);
    dynamicsBox.onChange = [this]
    {
        processor.setTargetProfile (dynamicsBox.getSelectedId() - 1);
        syncReferenceSelectors();
        repaint();
    };

    syncReferenceSelectors();
    resized();
}

MeterEditor::~MeterEditor()
{
    removeAllChildren();
}

void MeterEditor::applyMonitorPreset (int id)
{
    if (id < 1 || id > (int) monitorPresets.size())
        return;

    const auto& preset = monitorPresets[(size_t) id - 1];
    auto& parameters = processor.core.parameters;
    Frame::setParameterFromUi (parameters, "monitor", (float) preset.monitor);
    Frame::setParameterFromUi (parameters, "listenLow", 200.0f);
    Frame::setParameterFromUi (parameters, "listenHigh", 4000.0f);
    Frame::setParameterFromUi (parameters, "dim", 0.0f);
    Frame::setParameterFromUi (parameters, "mute", 0.0f);

    presetBox.setSelectedId (0, juce::dontSendNotification);
    presetBox.setText (presetBoxText, juce::dontSendNotification);
}

void MeterEditor::syncReferenceSelectors()
{
    const auto spectrum = processor.core.extra ("spectrumReference").load();
    const auto target = processor.core.extra ("targetProfile").load();

    if (spectrum != shownSpectrumReference)
    {
        shownSpectrumReference = spectrum;
        tonalBox.setSelectedId (spectrum + 1, juce::dontSendNotification);
    }

    if (target != shownTargetProfile)
    {
        shownTargetProfile = target;
        dynamicsBox.setSelectedId (target + 1, juce::dontSendNotification);
    }

    const auto genreTarget = isGenreSelection (target);
    referenceNumber.setVisible (! genreTarget);
    targetLabel.setVisible (genreTarget);

    if (genreTarget)
    {
        const auto& row = dynamicsRow (target);
        targetLabel.setText (juce::String (row.name) + "\n" + formatDecibels (row.loudnessLow, 1) + " to "
                                 + formatDecibels (row.loudnessHigh, 1) + " LUFS\nLRA " + formatDecibels (row.rangeLow, 1)
                                 + " to " + formatDecibels (row.rangeHigh, 1) + " LU",
                             juce::dontSendNotification);
        dynamicsBox.setTooltip (juce::String (row.source) + ". Integrated whole-track loudness only; M/S maxima remain independent. "
                                "A reference, not a required score. Tonal reference stays unchanged.");
    }
    else
    {
        dynamicsBox.setTooltip (dynamicsDefaultTooltip);
    }

    if (isGenreSelection (spectrum))
        tonalBox.setTooltip (juce::String (tonalRow (spectrum).source) + ". Three-second average; amber +/-3 dB is an authored "
                             "comparison tolerance, not a statistical confidence interval. Dynamics stay unchanged.");
    else
        tonalBox.setTooltip (tonalDefaultTooltip);
}

void MeterEditor::resized()
{
    storeSize();

    auto inner = getLocalBounds().reduced (24, 24);
    const auto innerX = inner.getX();
    const auto innerWidth = inner.getWidth();

    take (inner, 50);
    inner.removeFromBottom (std::min (32, inner.getHeight()));

    auto selectors = take (inner, 34);
    tonalBox.setBounds (selectors.removeFromLeft (innerWidth / 2).reduced (4, 2));
    dynamicsBox.setBounds (selectors.reduced (4, 2));

    const auto band = take (inner, 112);

    for (int k = 0; k < 6; ++k)
        tileBounds[(size_t) k] = { innerX + 4 + (k * innerWidth) / 6, band.getY(), std::max (0, innerWidth / 6 - 8),
                                   std::max (0, band.getHeight() - 8) };

    auto controlBand = inner.removeFromBottom (std::min (235, inner.getHeight()));
    const auto slot0 = controlBand.removeFromLeft (innerWidth * 43 / 100);
    const auto slot1 = controlBand.removeFromLeft (controlBand.getWidth() * 52 / 100);
    cardBounds = { slot0.reduced (4, 4), slot1.reduced (4, 4), controlBand.reduced (4, 4) };

    {
        auto area = cardBounds[0].reduced (12, 12);
        monitorChoice.setBounds (take (area, 60));
        auto listen = take (area, 70);
        listenLowNumber.setBounds (listen.removeFromLeft (listen.getWidth() / 2).reduced (2, 0));
        listenHighNumber.setBounds (listen.reduced (2, 0));
        auto toggles = take (area, 30);
        dimToggle.setBounds (toggles.removeFromLeft (toggles.getWidth() / 2));
        muteToggle.setBounds (toggles);
        presetBox.setBounds (take (area, 34).reduced (0, 2));
    }
    {
        auto area = cardBounds[1].reduced (12, 12);
        measurementChoice.setBounds (take (area, 60));
        auto buttons = take (area, 34);
        startButton.setBounds (buttons.removeFromLeft (2 * buttons.getWidth() / 3).reduced (2, 2));
        pauseButton.setBounds (buttons.reduced (2, 2));
        resetLoudnessButton.setBounds (take (area, 34).reduced (2, 2));
    }
    {
        auto area = cardBounds[2].reduced (12, 12);
        const auto reference = take (area, 70);
        referenceNumber.setBounds (reference);
        targetLabel.setBounds (reference);
        peakHoldToggle.setBounds (take (area, 32));
        resetPeaksButton.setBounds (take (area, 34).reduced (2, 2));
        bypassToggle.setBounds (take (area, 32));
    }

    auto middle = inner;
    vectorBounds = middle.removeFromRight (std::min (middle.getWidth(), innerWidth / 3)).reduced (12, 24);
    const auto historyHeight = std::min (middle.getHeight(), std::max (124, middle.getHeight() / 3));
    historyBounds = middle.removeFromBottom (historyHeight).reduced (42, 32);
    spectrumBounds = middle.reduced (30, 24);
}

void MeterEditor::clearAnalysis()
{
    scopeLeft.fill (0.0f);
    scopeRight.fill (0.0f);
    liveSpectrum.fill (0.0f);
    averageSpectrum.fill (0.0f);
    vectorPoints = {};
    history.fill ({ Loudness::LoudnessReadings::none, Loudness::LoudnessReadings::none, Loudness::LoudnessReadings::none });
    spectrumPrimed = false;
    scopeWrite = vectorWrite = historyWrite = historyCount = 0;
}

void MeterEditor::timerCallback()
{
    if (isRenderingOffline())
        return;

    auto& bus = processor.core.analysisBus;
    auto& readings = processor.readings;
    const auto generation = (std::uint32_t) readings.resetGeneration.load() + processor.core.analysisBus.generation.load();

    if (generation != lastGeneration)
    {
        lastGeneration = generation;
        clearAnalysis();
        bus.scope.drain ([] (const auto&) {});
        readings.drainHistory ([] (const auto&) {});
    }

    const auto arrived = bus.scope.drain ([this] (const Frame::AnalysisBus::ScopeRecord& r)
    {
        scopeLeft[(size_t) scopeWrite] = r[0];
        scopeRight[(size_t) scopeWrite] = r[1];
        scopeWrite = (scopeWrite + 1) % fftSize;
        vectorPoints[(size_t) vectorWrite] = r;
        vectorWrite = (vectorWrite + 1) % numVectorPoints;
    });

    if (arrived > 0)
        updateSpectrum();

    readings.drainHistory ([this] (const Loudness::HistoryRecord& r)
    {
        history[(size_t) historyWrite] = r;
        historyWrite = (historyWrite + 1) % historyLength;
        historyCount = std::min (historyCount + 1, historyLength);
    });

    correlationValid = std::isfinite (readings.correlation.load());
    syncReferenceSelectors();

    const auto mode = (int) processor.core.parameters.getRawParameterValue ("measurementMode")->load();
    startButton.setEnabled (mode != Loudness::followTransport);
    pauseButton.setEnabled (mode != Loudness::followTransport);
    startButton.setButtonText (mode == Loudness::singlePass ? "Arm / New pass" : "Start / Continue");

    repaint();
}

void MeterEditor::updateSpectrum()
{
    std::array<float, numBins> accumulator {};

    for (const auto* ring : { &scopeLeft, &scopeRight })
    {
        fftBuffer.fill (0.0f);

        for (int j = 0; j < fftSize; ++j)
        {
            const auto window = 0.5f - 0.5f * std::cos (2.0f * juce::MathConstants<float>::pi * (float) j / (float) fftSize);
            fftBuffer[(size_t) j] = window * (*ring)[(size_t) ((scopeWrite + j) % fftSize)];
        }

        fft.performFrequencyOnlyForwardTransform (fftBuffer.data());

        for (size_t k = 0; k < (size_t) numBins; ++k)
            accumulator[k] += fftBuffer[k] * fftBuffer[k] / 524288.0f;
    }

    const auto now = juce::Time::getMillisecondCounterHiRes();
    const auto dt = std::clamp ((now - lastSpectrumTime) / 1000.0, 0.0, 0.25);
    const auto a = (float) (1.0 - std::exp (-dt / 3.0));

    for (size_t k = 0; k < (size_t) numBins; ++k)
    {
        liveSpectrum[k] = 0.7f * liveSpectrum[k] + 0.3f * accumulator[k];
        averageSpectrum[k] = spectrumPrimed ? averageSpectrum[k] + a * (accumulator[k] - averageSpectrum[k]) : accumulator[k];
    }

    lastSpectrumTime = now;
    spectrumPrimed = true;
}

juce::String MeterEditor::formatDecibels (float value, int decimals)
{
    if (std::isnan (value))
        return "--";

    if (std::isinf (value))
        return "-inf";

    return juce::String (value, decimals);
}

juce::String MeterEditor::signedText (float difference)
{
    if (! std::isfinite (difference))
        return formatDecibels (difference, 1);

    return (difference > 0.0f ? "+" : "") + juce::String (difference, 1);
}

juce::String MeterEditor::deviationText (float value, float low, float high)
{
    if (! std::isfinite (value))
        return "Deviation --";

    if (value < low)
        return "Delta " + juce::String (value - low, 1) + " LU below";

    if (value > high)
        return "Delta +" + juce::String (value - high, 1) + " LU above";

    return "In range";
}

float MeterEditor::thirdOctaveAverage (const std::array<float, numBins>& power, double frequency, double sampleRate)
{
    const auto lowEdge = frequency / std::pow (2.0, 1.0 / 6.0);
    const auto highEdge = frequency * std::pow (2.0, 1.0 / 6.0);
    const auto b = sampleRate / fftSize;
    const auto first = std::max (1, (int) (lowEdge / b - 0.5));
    const auto last = std::min (numBins - 1, (int) (highEdge / b + 0.5));

    double sum = 0.0, weights = 0.0;

    for (int i = first; i <= last; ++i)
    {
        const auto overlap = std::max (0.0, std::min ((i + 0.5) * b, highEdge) - std::max ((i - 0.5) * b, lowEdge));
        sum += overlap * power[(size_t) i];
        weights += overlap;
    }

    return weights > 0.0 ? (float) (sum / weights) : 0.0f;
}

float MeterEditor::spectrumPower (double frequency, double rate, bool genreReference) const
{
    if (genreReference)
        return thirdOctaveAverage (averageSpectrum, frequency, rate);

    const auto bin = std::clamp ((int) std::lround (frequency * fftSize / rate), 1, numBins - 1);
    return liveSpectrum[(size_t) bin];
}

void MeterEditor::paint (juce::Graphics& g)
{
    g.fillAll (UI::paletteBackground);
    g.setColour (UI::paletteText);
    g.setFont (juce::FontOptions (24.0f));
    g.drawText (headerText (processor.getName()), 24, 12, getWidth() - 48, 36, juce::Justification::centredLeft, true);

    const std::array<juce::Colour, 3> stripes { rose, UI::paletteAccent, amber };

    for (size_t k = 0; k < cardBounds.size(); ++k)
    {
        const auto c = cardBounds[k];
        g.setColour (UI::palettePanel);
        g.fillRoundedRectangle (c.toFloat(), 12.0f);
        g.setColour (stripes[k]);
        g.fillRoundedRectangle (juce::Rectangle<int> (c.getX() + 12, c.getY() + 4, std::max (0, c.getWidth() - 24), 2).toFloat(), 1.0f);
    }

    paintTiles (g, 1.0f);

    g.setColour (UI::palettePanel);
    g.fillRoundedRectangle (spectrumBounds.expanded (18).toFloat(), 12.0f);
    g.fillRoundedRectangle (historyBounds.expanded (18, 16).toFloat(), 12.0f);
    g.fillRoundedRectangle (vectorBounds.toFloat(), 12.0f);

    bool overlayDrawn = false;
    paintSpectrum (g, overlayDrawn);
    const auto fontHeight = overlayDrawn ? 12.0f : 14.0f;
    paintHistory (g, fontHeight);
    paintVectorscope (g, fontHeight);

    auto& readings = processor.readings;
    g.setFont (juce::FontOptions (fontHeight));
    g.setColour (UI::paletteText);
    const auto card = cardBounds[1];
    const auto status = std::clamp ((int) readings.status.load(), 0, 3);
    g.drawFittedText (juce::String (statusWords[(size_t) status]) + "\nMeasured " + juce::String (readings.measuredSeconds.load(), 1) + " s",
                      card.getX() + 12, card.getY() + 162, std::max (0, card.getWidth() - 24), std::max (0, card.getHeight() - 164),
                      juce::Justification::centredLeft, 2);

    const auto snapshot = processor.core.snapshot();
    const auto footer = juce::Rectangle<int> (24, getHeight() - 38, std::max (0, getWidth() - 48), 24);

    if (snapshot[bypassIndex] > 0.5f)
    {
        g.setColour (UI::paletteText);
        g.drawText ("MONITOR BYPASSED / measuring unaltered Main", footer, juce::Justification::centred, true);
    }
    else if ((int) snapshot[monitorIndex] != monitorStereo || snapshot[dimIndex] > 0.5f || snapshot[muteIndex] > 0.5f)
    {
        g.setColour (rose);
        g.drawText ("MONITOR OUTPUT ALTERED / measurements remain before Monitor, Dim and Mute", footer, juce::Justification::centred, true);
    }
    else
    {
        g.setColour (UI::paletteText);
        g.drawText ("Stereo unchanged / measurements read unaltered Main", footer, juce::Justification::centred, true);
    }
}

void MeterEditor::paintTiles (juce::Graphics& g, float)
{
    auto& r = processor.readings;
    const std::array<float, 6> values { r.momentary.load(), r.shortTerm.load(), r.integrated.load(),
                                        r.loudnessRange.load(), r.truePeakDb.load(), r.samplePeakDb.load() };
    const auto maxMomentary = r.maxMomentary.load();
    const auto maxShortTerm = r.maxShortTerm.load();
    const auto measured = r.measuredSeconds.load();
    const auto reference = processor.core.parameters.getRawParameterValue ("reference")->load();
    const auto holdPeaks = processor.core.parameters.getRawParameterValue ("peakHold")->load() > 0.5f;
    const auto t = processor.core.extra ("targetProfile").load();
    const auto pointTarget = t >= 1 && t <= 3;
    const auto genreTarget = isGenreSelection (t);

    for (size_t k = 0; k < tiles.size(); ++k)
    {
        const auto b = tileBounds[k];
        const auto value = values[k];

        g.setColour (UI::palettePanel);
        g.fillRoundedRectangle (b.toFloat(), 12.0f);

        g.setColour (UI::paletteText);
        g.setFont (juce::FontOptions (15.0f));
        const juce::String title = k == 3 && measured < 60.0f ? "LRA (provisional)" : tiles[k].title;
        g.drawText (title, b.getX() + 10, b.getY() + 10, b.getWidth() - 20, 22, juce::Justification::centredLeft, true);

        g.setFont (juce::FontOptions (std::min ((float) b.getWidth() / 6.7f, 29.0f)));
        g.drawText (formatDecibels (value, 1) + " " + tiles[k].unit, b.getX(), b.getY() + 28, b.getWidth(), 40, juce::Justification::centred, true);

        if (genreTarget && (k == 2 || k == 3))
        {
            const auto& row = dynamicsRow (t);
            const auto low = k == 2 ? row.loudnessLow : row.rangeLow;
            const auto high = k == 2 ? row.loudnessHigh : row.rangeHigh;
            const juce::String unit = k == 2 ? " LUFS" : " LU";
            const auto inRange = std::isfinite (value) && value >= low && value <= high;

            g.setFont (juce::FontOptions (12.0f));
            g.drawText (formatDecibels (low, 1) + " to " + formatDecibels (high, 1) + unit, b.getX(), b.getY() + 67, b.getWidth(), 17,
                        juce::Justification::centred, true);
            g.setColour (inRange ? UI::paletteAccent : amber);
            g.drawText (deviationText (value, low, high), b.getX(), b.getY() + 84, b.getWidth(), 17, juce::Justification::centred, true);
            continue;
        }

        juce::String line;

        if (k <= 2 && pointTarget)
            line = "Target " + formatDecibels (reference, 1) + " / delta " + signedText (value - reference) + " LU";
        else if (k == 0)
            line = "Max " + formatDecibels (maxMomentary, 1);
        else if (k == 1)
            line = "Max " + formatDecibels (maxShortTerm, 1);
        else if (k == 2)
            line = "I - ref " + formatDecibels (value - reference, 1) + " LU";
        else if (k == 3)
            line = pointTarget ? "Target " + juce::String (pointTargetRange[(size_t) t]) + " / delta "
                                     + signedText (value - (float) pointTargetRange[(size_t) t]) + " LU"
                               : juce::String ("10th--95th percentile");
        else if (pointTarget)
            line = "-1 dB target / delta " + signedText (value + 1.0f) + " dB";
        else if (genreTarget)
            line = "Ceiling -1 / delta " + signedText (value + 1.0f) + " dB";
        else
            line = holdPeaks ? "Since peak reset" : "100 ms interval";

        g.setFont (juce::FontOptions (13.0f));
        g.drawText (line, b.getX(), b.getY() + 73, b.getWidth(), 24, juce::Justification::centred, true);
    }
}

void MeterEditor::paintSpectrum (juce::Graphics& g, bool& overlayDrawn)
{
    const auto S = spectrumBounds;
    const auto rate = (double) processor.core.analysisBus.sampleRate.load();
    const auto selection = processor.core.extra ("spectrumReference").load();
    const auto genre = isGenreSelection (selection);
    const auto sx = (float) S.getX(), sy = (float) S.getY(), sw = (float) S.getWidth(), sh = (float) S.getHeight();

    const auto yOf = [&] (double dB) { return (float) (sy + sh - (dB + 90.0) * sh / 96.0); };
    const auto xOf = [&] (double f) { return (float) (sx + sw * std::log (f / 20.0) / std::log (1000.0)); };

    g.setColour (UI::paletteText);
    g.setFont (juce::FontOptions (14.0f));
    g.drawText ("Unaltered Main spectrum / dBFS per bin", S.getX(), S.getY() - 19, S.getWidth(), 20, juce::Justification::centredLeft, true);

    for (const int dB : { -90, -60, -30, 0 })
    {
        const auto y = yOf (dB);
        g.setColour (UI::paletteBackground);
        g.drawHorizontalLine ((int) std::round (y), sx, sx + sw);
        g.setColour (UI::paletteText);
        g.drawText (juce::String (dB), S.getX() - 28, (int) y - 9, 26, 18, juce::Justification::centredRight, false);
    }

    juce::Path measured;
    bool started = false;

    for (int k = 0; k <= 240; ++k)
    {
        const auto f = 20.0 * std::pow (1000.0, k / 240.0);

        if (f >= rate / 2.0)
            break;

        const auto power = spectrumPower (f, rate, genre);
        const auto point = juce::Point<float> (xOf (f), yOf (10.0 * std::log10 (std::max ((double) power, 1.0e-12))));

        if (! started)
            measured.startNewSubPath (point);
        else
            measured.lineTo (point);

        started = true;
    }

    {
        const juce::Graphics::ScopedSaveState saved (g);
        g.reduceClipRegion (S);
        g.setColour (UI::paletteAccent);
        g.strokePath (measured, juce::PathStrokeType (1.5f));
    }

    if (selection > 0)
    {
        double offsetSum = 0.0;
        int offsetCount = 0;

        for (int l = 0; l <= 12; ++l)
        {
            const auto f = 500.0 * std::pow (4.0, l / 12.0);

            if (f >= 0.45 * rate)
                continue;

            const auto power = spectrumPower (f, rate, genre);

            if (power > 1.0e-10f)
            {
                offsetSum += 10.0 * std::log10 ((double) power) - tonalLevel (selection, f);
                ++offsetCount;
            }
        }

        if (offsetCount > 0)
        {
            overlayDrawn = true;
            const auto offset = offsetSum / offsetCount;
            const auto [displayLow, displayHigh] = tonalDisplayRange (selection);
            const auto upper = std::min (0.45 * rate, displayHigh);

            juce::Path reference, upperEdge;
            std::vector<juce::Point<float>> lowerEdge;
            double deviation = 0.0;
            int deviationCount = 0;

            for (int k = 0; k <= 120; ++k)
            {
                const auto f = 20.0 * std::pow (1000.0, k / 120.0);

                if (f < displayLow || f > upper)
                    continue;

                const auto level = tonalLevel (selection, f) + offset;
                const auto x = xOf (f);

                if (lowerEdge.empty())
                {
                    reference.startNewSubPath (x, yOf (level));
                    upperEdge.startNewSubPath (x, yOf (level + 3.0));
                }
                else
                {
                    reference.lineTo (x, yOf (level));
                    upperEdge.lineTo (x, yOf (level + 3.0));
                }

                lowerEdge.push_back ({ x, yOf (level - 3.0) });

                if (f >= std::max (100.0, 2.0 * rate / fftSize) && f <= std::min (12500.0, upper))
                {
                    const auto power = spectrumPower (f, rate, genre);
                    deviation += std::abs (10.0 * std::log10 (std::max ((double) power, 1.0e-12)) - level);
                    ++deviationCount;
                }
            }

            for (auto it = lowerEdge.rbegin(); it != lowerEdge.rend(); ++it)
                upperEdge.lineTo (*it);

            upperEdge.closeSubPath();

            {
                const juce::Graphics::ScopedSaveState saved (g);
                g.reduceClipRegion (S);

                if (genre)
                {
                    g.setColour (amber.withAlpha (0.12f));
                    g.fillPath (upperEdge);
                }

                juce::Path dashed;
                const float dashes[] { 5.0f, 4.0f };
                juce::PathStrokeType (1.3f).createDashedStroke (dashed, reference, dashes, 2);
                g.setColour (amber);
                g.fillPath (dashed);
            }

            const auto mean = deviation / std::max (deviationCount, 1);
            g.setColour (UI::paletteText);
            g.setFont (juce::FontOptions (12.0f));
            g.drawText (genre ? "3 s average / amber guide +/-3 dB" : "Live spectrum / tonal slope", S.getX(), S.getY(), S.getWidth(), 20,
                        juce::Justification::centredLeft, true);
            g.drawText ("Mean |delta| " + juce::String (mean, 1) + " dB", S.getX(), S.getY(), S.getWidth(), 20,
                        juce::Justification::centredRight, true);
        }
    }

    g.setColour (UI::paletteText);
    g.setFont (juce::FontOptions (14.0f));

    for (const auto& [f, text] : { std::pair { 20.0, "20" }, std::pair { 100.0, "100" }, std::pair { 1000.0, "1k" }, std::pair { 10000.0, "10k" } })
        g.drawText (text, (int) xOf (f) - 18, S.getBottom() + 2, 40, 18, juce::Justification::centred, false);
}

void MeterEditor::paintHistory (juce::Graphics& g, float fontHeight)
{
    const auto H = historyBounds;
    const auto hx = (float) H.getX(), hy = (float) H.getY(), hw = (float) H.getWidth(), hh = (float) H.getHeight();
    const auto yOf = [&] (double v) { return (float) (hy + hh - (v + 60.0) * hh / 60.0); };

    g.setFont (juce::FontOptions (fontHeight));
    g.setColour (UI::paletteText);
    g.drawText ("Loudness history / LUFS", H.getX(), H.getY() - 30, H.getWidth(), 20, juce::Justification::centredLeft, true);

    const std::array<std::pair<const char*, juce::Colour>, 3> legend { { { "M / 400 ms", UI::paletteAccent },
                                                                          { "S / 3 s", amber },
                                                                          { "Integrated", rose } } };

    for (int m = 0; m < 3; ++m)
    {
        g.setColour (legend[(size_t) m].second);
        g.drawText (legend[(size_t) m].first, H.getX() + m * H.getWidth() / 3, H.getBottom() + 19, H.getWidth() / 3, 18,
                    juce::Justification::centred, true);
    }

    for (const int v : { -60, -40, -20, 0 })
    {
        const auto y = yOf (v);
        g.setColour (UI::paletteBackground);
        g.drawHorizontalLine ((int) std::round (y), hx, hx + hw);
        g.setColour (UI::paletteText);
        g.drawText (juce::String (v), H.getX() - 36, (int) y - 9, 30, 18, juce::Justification::centredRight, false);
    }

    const auto t = processor.core.extra ("targetProfile").load();
    const auto reference = processor.core.parameters.getRawParameterValue ("reference")->load();
    const auto low = isGenreSelection (t) ? dynamicsRow (t).loudnessLow : reference;
    const auto high = isGenreSelection (t) ? dynamicsRow (t).loudnessHigh : reference;

    {
        const juce::Graphics::ScopedSaveState saved (g);
        g.reduceClipRegion (H);

        if (low != high)
        {
            g.setColour (amber.withAlpha (0.12f));
            g.fillRect (juce::Rectangle<float>::leftTopRightBottom (hx, yOf (high), hx + hw, yOf (low)));
        }

        g.setColour (amber.withAlpha (0.45f));
        g.drawHorizontalLine ((int) std::round (yOf (low)), hx, hx + hw);

        if (low != high)
            g.drawHorizontalLine ((int) std::round (yOf (high)), hx, hx + hw);

        const std::array<juce::Colour, 3> colours { UI::paletteAccent, amber, rose };

        for (size_t series = 0; series < 3; ++series)
        {
            juce::Path path;
            bool drawing = false;

            for (int i = 0; i < historyCount; ++i)
            {
                const auto index = (historyWrite - historyCount + i + 2 * historyLength) % historyLength;
                const auto v = history[(size_t) index][series];

                if (! std::isfinite (v))
                {
                    drawing = false;
                    continue;
                }

                const auto x = hx + hw - (float) (historyCount - i - 1) * hw / (float) historyLength;

                if (drawing)
                    path.lineTo (x, yOf (v));
                else
                    path.startNewSubPath (x, yOf (v));

                drawing = true;
            }

            g.setColour (colours[series]);
            g.strokePath (path, juce::PathStrokeType (1.3f));
        }
    }

    g.setColour (UI::paletteText);
    g.drawText ("-30s", H.getX(), H.getBottom(), 50, 20, juce::Justification::centredLeft, false);
    g.drawText ("0s", H.getRight() - 30, H.getBottom(), 30, 20, juce::Justification::centredRight, false);
}

void MeterEditor::paintVectorscope (juce::Graphics& g, float fontHeight)
{
    const auto V = vectorBounds;
    g.setFont (juce::FontOptions (fontHeight));
    g.setColour (UI::paletteText);
    g.drawText ("Main vectorscope", V.getX(), V.getY(), V.getWidth(), 26, juce::Justification::centred, true);

    const auto plot = juce::Rectangle<int> (V.getX() + 24, V.getY() + 44, std::max (0, V.getWidth() - 48), std::max (0, V.getHeight() - 88));
    const auto radius = 0.4f * (float) std::min (plot.getWidth(), plot.getHeight());
    const auto centre = plot.toFloat().getCentre();

    g.setColour (UI::paletteBackground);
    g.drawLine (centre.x - radius, centre.y, centre.x + radius, centre.y);
    g.drawLine (centre.x, centre.y - radius, centre.x, centre.y + radius);

    if (correlationValid)
    {
        const juce::Graphics::ScopedSaveState saved (g);
        g.reduceClipRegion (plot);
        g.setColour (UI::paletteAccent.withAlpha (0.5f));

        for (const auto& p : vectorPoints)
            g.fillRect (centre.x + (p[0] - p[1]) * radius - 1.0f, centre.y - (p[0] + p[1]) * radius - 1.0f, 2.0f, 2.0f);
    }

    g.setColour (UI::paletteText);
    g.drawText ("Correlation " + formatDecibels (processor.readings.correlation.load(), 2), V.getX(), V.getBottom() - 35, V.getWidth(), 35,
                juce::Justification::centred, true);
}

} // namespace Gaugeview
