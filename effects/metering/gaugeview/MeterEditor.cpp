/*
 * Builds the meter's window and keeps it in step with the processor. A timer tick drains queued
 * scope and loudness records into the plots, copies the stored selections into the two reference
 * boxes, then updates tiles, target and texts and asks for a repaint. In the other direction,
 * buttons change the processor's controls, presets write parameters and the boxes store their
 * selection. syncReferenceSelectors and showReadings serve the constructor, the boxes and the tick
 * alike, so a choice made here shows without waiting for the timer. paint draws the cards, status
 * and footer beneath the child components.
 */
#include "MeterEditor.h"
#include "Processor.h"
#include "ReferenceProfiles.h"

#include "frame/NumberText.h"
#include "frame/ui/Header.h"

#include <cmath>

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
      presetBox (UI::PresetBox::Kind::momentary, UI::presetNames (monitorPresets), presetBoxText),
      processor (p),
      cards { UI::Card ({}, UI::colourRose, UI::CardStyle::striped()), UI::Card ({}, UI::paletteAccent, UI::CardStyle::striped()),
              UI::Card ({}, UI::colourAmber, UI::CardStyle::striped()) }
{
    setName ("Velmora Gaugeview");

    vectorscope.setPanel ({ 44, 24, 44, 24 });

    for (auto* c : std::initializer_list<juce::Component*> { &tiles, &spectrum, &history, &vectorscope, &monitorChoice, &measurementChoice,
                                                             &listenLowNumber, &listenHighNumber, &referenceNumber, &dimToggle, &muteToggle,
                                                             &peakHoldToggle, &bypassToggle, &startButton, &pauseButton, &resetLoudnessButton,
                                                             &resetPeaksButton, &presetBox, &tonalBox, &dynamicsBox, &targetLabel })
        addAndMakeVisible (c);

    startButton.setTooltip (startTooltip);
    pauseButton.setTooltip (pauseTooltip);
    resetLoudnessButton.setTooltip (resetLoudnessTooltip);
    resetPeaksButton.setTooltip (resetPeaksTooltip);

    // running is set before the request is counted, so a reader that sees the new count also finds
    // running set. Requests are counters: each click adds one, and nothing here has to clear it.
    startButton.onClick = [this]
    {
        processor.controls.running.store (true);
        processor.controls.startRequests.fetch_add (1);
    };
    pauseButton.onClick = [this] { processor.controls.running.store (false); };
    resetLoudnessButton.onClick = [this] { processor.controls.resetLoudnessRequests.fetch_add (1); };
    resetPeaksButton.onClick = [this] { processor.controls.resetPeakRequests.fetch_add (1); };

    presetBox.setTooltip ("Monitor settings only; measurement, reference and bypass are preserved");
    // The box reports a zero-based index while applyMonitorPreset takes ids from 1, so index 4
    // becomes id 5, Band Listen.
    presetBox.onPreset = [this] (int index) { applyMonitorPreset (index + 1); };

    targetLabel.setJustificationType (juce::Justification::centredLeft);
    targetLabel.setFont (juce::FontOptions (14.0f));

    // Item ids are the selection plus 1, since a JUCE combo box uses id 0 for no selection. Genre
    // i gets firstGenreSelection + i + 1, and onChange takes the 1 off again.
    for (size_t i = 0; i < tonalSelectorEntries.size(); ++i)
        tonalBox.addItem (tonalSelectorEntries[i], (int) i + 1);

    tonalBox.addSeparator();

    for (size_t i = 0; i < tonalProfiles.size(); ++i)
        tonalBox.addItem (juce::String ("Tonal: ") + tonalProfiles[i].name, firstGenreSelection + (int) i + 1);

    tonalBox.setTooltip (tonalBoxTooltip);
    // Stores the choice first, because the two calls after it read the selections back from the
    // processor.
    tonalBox.onChange = [this]
    {
        processor.setSpectrumReference (tonalBox.getSelectedId() - 1);
        syncReferenceSelectors();
        showReadings();
        repaint();
    };

    for (size_t i = 0; i < dynamicsSelectorEntries.size(); ++i)
        dynamicsBox.addItem (dynamicsSelectorEntries[i], (int) i + 1);

    dynamicsBox.addSeparator();

    for (size_t i = 0; i < dynamicsProfiles.size(); ++i)
        dynamicsBox.addItem (juce::String ("Dynamics: ") + dynamicsProfiles[i].name, firstGenreSelection + (int) i + 1);

    dynamicsBox.setTooltip (dynamicsBoxTooltip);
    dynamicsBox.onChange = [this]
    {
        processor.setTargetProfile (dynamicsBox.getSelectedId() - 1);
        syncReferenceSelectors();
        showReadings();
        repaint();
    };

    syncReferenceSelectors();
    showReadings();
    resized();
}

MeterEditor::~MeterEditor()
{
    // Detaches the child members while they are all still alive; their own destructors run after
    // this body.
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
}

// Brings the boxes, tooltips and reference row into line with the two selections held by the
// processor. It runs on each tick, so a box is written just when its selection differs from the
// one last shown.
void MeterEditor::syncReferenceSelectors()
{
    const auto spectrumReference = processor.core.extra ("spectrumReference").load();
    const auto target = processor.core.extra ("targetProfile").load();

    // Selecting without a notification keeps onChange from running, which would store the value
    // again and call this method from within itself.
    if (spectrumReference != shownSpectrumReference)
    {
        shownSpectrumReference = spectrumReference;
        tonalBox.setSelectedId (spectrumReference + 1, juce::dontSendNotification);
    }

    if (target != shownTargetProfile)
    {
        shownTargetProfile = target;
        dynamicsBox.setSelectedId (target + 1, juce::dontSendNotification);
    }

    // Exactly one of these two is visible: a genre has fixed limits, so the reference slider gives
    // way to a label that lists them.
    const auto genreTarget = isGenreSelection (target);
    referenceNumber.setVisible (! genreTarget);
    targetLabel.setVisible (genreTarget);

    if (genreTarget)
    {
        const auto& row = dynamicsRow (target);
        const auto text = [] (float v) { return LoudnessTiles::formatDecibels (v, 1); };
        targetLabel.setText (juce::String (row.name) + "\n" + text (row.loudnessLow) + " to " + text (row.loudnessHigh)
                                 + " LUFS\nLRA " + text (row.rangeLow) + " to " + text (row.rangeHigh) + " LU",
                             juce::dontSendNotification);
        dynamicsBox.setTooltip (juce::String (row.source) + ". Integrated whole-track loudness only; M/S maxima remain independent. "
                                "A reference, not a required score. Tonal reference stays unchanged.");
    }
    else
    {
        dynamicsBox.setTooltip (dynamicsDefaultTooltip);
    }

    if (isGenreSelection (spectrumReference))
        tonalBox.setTooltip (juce::String (tonalRow (spectrumReference).source) + ". Three-second average; amber +/-3 dB is an authored "
                             "comparison tolerance, not a statistical confidence interval. Dynamics stay unchanged.");
    else
        tonalBox.setTooltip (tonalDefaultTooltip);
}

void MeterEditor::resized()
{
    storeSize();

    auto inner = bodyArea();
    const auto innerX = inner.getX();
    const auto innerWidth = inner.getWidth();
    inner.removeFromBottom (32);

    auto selectors = inner.removeFromTop (34);
    tonalBox.setBounds (selectors.removeFromLeft (innerWidth / 2).reduced (4, 2));
    dynamicsBox.setBounds (selectors.reduced (4, 2));

    const auto band = inner.removeFromTop (112);
    tiles.setBounds (innerX, band.getY(), innerWidth, band.getHeight());

    // The second share is a percentage of what the first cut leaves: at 1000 pixels the slots are
    // 430, then 52 % of 570 = 296, then the remaining 274.
    auto controlBand = inner.removeFromBottom (235);
    const auto slot0 = controlBand.removeFromLeft (innerWidth * 43 / 100);
    const auto slot1 = controlBand.removeFromLeft (controlBand.getWidth() * 52 / 100);
    cards[0].setBounds (slot0.reduced (4, 4));
    cards[1].setBounds (slot1.reduced (4, 4));
    cards[2].setBounds (controlBand.reduced (4, 4));

    {
        UI::RowStack rows (cards[0].content());
        rows.place (monitorChoice, 60);
        auto listen = rows.take (70);
        listenLowNumber.setBounds (listen.removeFromLeft (listen.getWidth() / 2).reduced (2, 0));
        listenHighNumber.setBounds (listen.reduced (2, 0));
        auto toggles = rows.take (30);
        dimToggle.setBounds (toggles.removeFromLeft (toggles.getWidth() / 2));
        muteToggle.setBounds (toggles);
        presetBox.setBounds (rows.take (34).reduced (0, 2));
    }
    {
        UI::RowStack rows (cards[1].content());
        rows.place (measurementChoice, 60);
        auto buttons = rows.take (34);
        startButton.setBounds (buttons.removeFromLeft (2 * buttons.getWidth() / 3).reduced (2, 2));
        pauseButton.setBounds (buttons.reduced (2, 2));
        resetLoudnessButton.setBounds (rows.take (34).reduced (2, 2));
    }
    {
        UI::RowStack rows (cards[2].content());
        // place returns the row it gave the number box, and the label takes the same one, as the
        // two are not shown together.
        targetLabel.setBounds (rows.place (referenceNumber, 70));
        rows.place (peakHoldToggle, 32);
        resetPeaksButton.setBounds (rows.take (34).reduced (2, 2));
        rows.place (bypassToggle, 32);
    }

    auto middle = inner;
    vectorArea = middle.removeFromRight (std::min (middle.getWidth(), innerWidth / 3)).reduced (12, 24);
    // The insets of 24 and 44 pixels match the panel margins given to the vectorscope in the
    // constructor and the title's offsets in showReadings; a change to one needs the others.
    vectorscope.setPlotBounds ({ vectorArea.getX() + 24, vectorArea.getY() + 44, std::max (0, vectorArea.getWidth() - 48),
                                 std::max (0, vectorArea.getHeight() - 88) });
    // A third of the height, but at least 124 pixels and no more than there is: 450 gives 150, 300
    // gives 124 and 100 gives 100. The spectrum takes the rest.
    const auto historyHeight = std::min (middle.getHeight(), std::max (124, middle.getHeight() / 3));
    history.setPlotBounds (middle.removeFromBottom (historyHeight).reduced (42, 32));
    spectrum.setPlotBounds (middle.reduced (30, 24));
}

void MeterEditor::clearAnalysis()
{
    spectrum.analyser().clear();
    history.clear();
    vectorscope.clear();
}

// Reads the parameters and measurements afresh and hands them to the tiles and plots. It drains no
// queue, so calling it between ticks takes no records from the next one.
void MeterEditor::showReadings()
{
    auto& parameters = processor.core.parameters;
    const auto reference = parameters.getRawParameterValue ("reference")->load();
    const auto target = processor.core.extra ("targetProfile").load();
    const auto correlation = processor.readings.correlation.load();

    tiles.show (TileReadings::of (processor.readings, reference, parameters.getRawParameterValue ("peakHold")->load() > 0.5f, target));
    spectrum.setReference (processor.core.extra ("spectrumReference").load());

    if (isGenreSelection (target))
        history.setTarget (dynamicsRow (target).loudnessLow, dynamicsRow (target).loudnessHigh);
    else
        history.setTarget (reference, reference);

    // Asked after setReference, so the height fits the reference just set; the history and the
    // vectorscope share it.
    textHeight = spectrum.showsOverlay() ? 12.0f : 14.0f;
    history.setFontHeight (textHeight);

    const auto correlationText = "Correlation " + LoudnessTiles::formatDecibels (correlation, 2);

    // The list is rebuilt when it is empty or the height changes; exact comparison works because
    // the height is one of two constants. Otherwise setText below replaces just entry 1, so the
    // correlation must stay second in the list.
    if (vectorscope.getTexts().empty() || vectorscope.getTexts()[0].fontHeight != textHeight)
        vectorscope.setTexts ({ { .text = "Main vectorscope", .offset = -44, .height = 26, .fontHeight = textHeight,
                                  .justification = juce::Justification::centred, .left = -24, .widthChange = 48, .ellipsis = true },
                                { .text = correlationText, .edge = UI::PlotText::Edge::bottom, .offset = 9, .height = 35,
                                  .fontHeight = textHeight, .justification = juce::Justification::centred, .left = -24,
                                  .widthChange = 48, .ellipsis = true } });

    vectorscope.setText (1, correlationText);
    // Without a finite correlation the dots are hidden, and the label shows "--" for NaN.
    vectorscope.setDotsVisible (std::isfinite (correlation));
}

void MeterEditor::timerCallback()
{
    // Returns before any drain, so during an offline render this tick leaves the queues alone and
    // the plots receive nothing.
    if (isRenderingOffline())
        return;

    auto& bus = processor.core.analysisBus;
    auto& readings = processor.readings;
    // A step of either counter changes the sum, so one stored number covers both the loudness
    // readings and the bus. Unsigned arithmetic wraps without harm, as the test asks just for a
    // difference.
    const auto generation = (std::uint32_t) readings.resetGeneration.load() + bus.generation.load();

    if (generation != lastGeneration)
    {
        lastGeneration = generation;
        clearAnalysis();
        // Queued records may predate the reset and would put old curves back into the cleared
        // plots, so both queues are emptied unseen. The drains below then deliver what arrives
        // afterwards.
        bus.scope.drain ([] (const auto&) {});
        readings.drainHistory ([] (const auto&) {});
    }

    bus.scope.drain ([this] (const Frame::AnalysisBus::ScopeRecord& r)
    {
        spectrum.analyser().push ({ r[0], r[1] });
        vectorscope.push (r[0], r[1]);
    });

    spectrum.setSampleRate (bus.sampleRate.load());
    spectrum.analyser().analyse();
    readings.drainHistory ([this] (const Loudness::HistoryRecord& r) { history.push (r); });

    // Catches selections changed elsewhere than in these boxes.
    syncReferenceSelectors();

    // In follow mode the host's transport decides, so both manual buttons are disabled. The mode
    // is read on each tick because it can change without a click in this editor.
    const auto mode = (int) processor.core.parameters.getRawParameterValue ("measurementMode")->load();
    startButton.setEnabled (mode != Loudness::followTransport);
    pauseButton.setEnabled (mode != Loudness::followTransport);
    startButton.setButtonText (mode == Loudness::singlePass ? "Arm / New pass" : "Start / Continue");

    showReadings();
    repaint();
}

void MeterEditor::paint (juce::Graphics& g)
{
    g.fillAll (UI::paletteBackground);
    UI::paintHeader (g, processor.getName(), getWidth());

    // Cards are drawn here and not as child components, so the controls, which JUCE paints after
    // this method, land on top of them.
    for (const auto& card : cards)
        card.paint (g);

    auto& readings = processor.readings;
    g.setFont (juce::FontOptions (textHeight));
    g.setColour (UI::paletteText);
    // resized puts 60 + 34 + 34 = 128 pixels of rows into this card; the text starts 162 below the
    // card's top and must move if they grow.
    const auto card = cards[1].getBounds();
    // The clamp keeps the index inside statusWords: a status of 7 would read as entry 3.
    const auto status = std::clamp ((int) readings.status.load(), 0, 3);
    g.drawFittedText (juce::String (statusWords[(size_t) status]) + "\nMeasured " + Frame::numberText (readings.measuredSeconds.load(), 1) + " s",
                      card.getX() + 12, card.getY() + 162, std::max (0, card.getWidth() - 24), std::max (0, card.getHeight() - 164),
                      juce::Justification::centredLeft, 2);

    const auto snapshot = processor.core.snapshot();
    const auto footer = juce::Rectangle<int> (24, getHeight() - 38, std::max (0, getWidth() - 48), 24);

    // Bypass is tested first, so altered settings underneath it raise no warning. Without bypass
    // one altered setting is enough: dim alone switches the footer to the rose text.
    if (snapshot[bypassIndex] > 0.5f)
    {
        g.setColour (UI::paletteText);
        g.drawText ("MONITOR BYPASSED / measuring unaltered Main", footer, juce::Justification::centred, true);
    }
    else if ((int) snapshot[monitorIndex] != monitorStereo || snapshot[dimIndex] > 0.5f || snapshot[muteIndex] > 0.5f)
    {
        g.setColour (UI::colourRose);
        g.drawText ("MONITOR OUTPUT ALTERED / measurements remain before Monitor, Dim and Mute", footer, juce::Justification::centred, true);
    }
    else
    {
        g.setColour (UI::paletteText);
        g.drawText ("Stereo unchanged / measurements read unaltered Main", footer, juce::Justification::centred, true);
    }
}

} // namespace Gaugeview
