/*
 * Turns engine measurements into plots on a timer, and mouse drags on the plot into parameter
 * changes. timerCallback drains the analysis bus into the analyser, records the latest reduction
 * and refreshes the filter response, then requests a repaint; paint draws that stored state
 * together with a parameter snapshot it takes itself. resized sets plotArea and historyArea, on
 * which drawing, hit tests and the mapping between x and frequency rest, so it has to run before
 * them. The mouse methods write the raw band parameters, while the band on the plot is what
 * constrainDeEsserBand makes of them.
 */
#include "DeEsserEditor.h"

#include "frame/SampleRate.h"
#include "frame/dsp/Decibels.h"
#include "frame/ui/Header.h"
#include "frame/ui/Polyline.h"

#include <cmath>

namespace DeEsser
{

namespace
{
    // One axis serves both directions, xOf for drawing and frequencyAt for dragging, so a band
    // edge is drawn with the same mapping that the mouse is read with.
    constexpr UI::FrequencyAxis frequencyAxis {};

    UI::SpectrumAnalyser::Options spectrumOptions()
    {
        UI::SpectrumAnalyser::Options options;
        // Order 10 means 1024 points. paint uses the literal 1024 for its bin range and bin
        // frequencies, so the two must change together.
        options.order = 10;
        // One channel per curve, matching the two values that timerCallback pushes for each scope
        // record.
        options.curveChannels = { 1, 1 };
        options.window = UI::SpectrumAnalyser::Window::symmetricHann;
        options.schedule = UI::SpectrumAnalyser::Schedule::everyFullBlock;
        options.retain = 0.0f;
        return options;
    }

    /** The larger of two samples by magnitude, the first on a tie. */
    float louder (float first, float second) noexcept
    {
        // Returns the sample with its sign, so 0.3 and -0.5 give -0.5. Returning magnitudes would
        // rectify the waveform and put false harmonics into the spectrum.
        return std::abs (second) > std::abs (first) ? second : first;
    }
}

DeEsserEditor::DeEsserEditor (Processor& p)
    : UI::Editor (UI::EditorContext::of (p), "Velmora De-Esser", minWidth, minHeight),
      bandLow (p.core.parameters, "bandLowHz", "Band Low", " Hz"),
      bandHigh (p.core.parameters, "bandHighHz", "Band High", " Hz"),
      threshold (p.core.parameters, "thresholdDb", "Threshold", " dBFS"),
      ratio (p.core.parameters, "ratio", "Ratio", ":1"),
      range (p.core.parameters, "rangeDb", "Range", " dB"),
      attack (p.core.parameters, "attackMs", "Attack", " ms"),
      release (p.core.parameters, "releaseMs", "Release", " ms"),
      output (p.core.parameters, "outputDb", "Output", " dB"),
      mode (p.core.parameters, "mode", "Mode"),
      audition (p.core.parameters, "audition", "Audition"),
      bypass (p.core.parameters, "bypass", "Bypass"),
      presetBox (UI::PresetBox::Kind::customFirst, UI::presetNames (startingPresets)),
      processor (p),
      analyser (spectrumOptions())
{
    // One stripe per panel; the loop below indexes this array by the size of panels, so both need
    // the same length.
    const std::array<juce::Colour, 3> stripes { Colours::cyan, Colours::coral, UI::paletteAccent };

    for (size_t i = 0; i < panels.size(); ++i)
        panels[i] = UI::Card ({}, stripes[i], UI::CardStyle::barred());

    for (auto* number : { &bandLow, &bandHigh, &threshold, &ratio, &range, &attack, &release, &output })
        addAndMakeVisible (*number);

    addAndMakeVisible (mode);
    addAndMakeVisible (audition);
    addAndMakeVisible (bypass);
    addAndMakeVisible (presetBox);

    // The stored selection counts presets from 1.
    presetBox.showSelection (processor.core.extra ("selectedTarget").load() - 1, false);
    presetBox.setTooltip ("Load a starting preset; Bypass is retained and auditions are cleared");
    // The box counts from 0 and the processor from 1: choosing index 2 applies preset 3, which the
    // selection code reads back as 3 - 1 = 2.
    presetBox.onPreset = [this] (int index) { processor.applyStartingPreset (index + 1); };

    // Lays out the controls now that they have been added and the panels have been built.
    resized();
}

//==============================================================================
void DeEsserEditor::resized()
{
    storeSize();
    const auto W = getWidth(), H = getHeight();
    const auto x0 = 24;
    const auto iw = std::max (W - 48, 0), ih = std::max (H - 48, 0);
    const auto hh = std::min (ih, 52);
    const auto y0 = 24 + hh;
    const auto rest = ih - hh;
    // The control panels take up to 280 pixels at the bottom; the plot and the history share what
    // is left. At the minimum height of 720, rest is 620, so the panels start at 76 + 620 - 280 =
    // 416.
    panelHeight = std::min (rest, 280);
    panelTop = y0 + rest - panelHeight;
    columnWidth = iw / 3;
    const auto cw = columnWidth;

    presetBox.setBounds (W - 460, 16, 270, 30);
    bypass.setBounds (W - 170, 16, 145, 30);

    const auto r1 = panelTop + 12, r2 = panelTop + 92, r3 = panelTop + 172;
    const auto c1 = x0 + 16, c2 = c1 + cw, c3 = x0 + 2 * cw + 16;
    const auto width = cw - 32;

    bandLow.setBounds (c1, r1, width, 68);
    bandHigh.setBounds (c1, r2, width, 68);
    audition.setBounds (c1, r3, width, 68);
    threshold.setBounds (c2, r1, width, 68);
    ratio.setBounds (c2, r2, width, 68);
    range.setBounds (c2, r3, width, 68);
    // Attack and release share one row of the third column. With cw = 317 each is 138 wide and
    // release starts 146 to the right of attack, which leaves a gap of 8.
    attack.setBounds (c3, r1, (cw - 40) / 2, 68);
    release.setBounds (c3 + (cw - 24) / 2, r1, (cw - 40) / 2, 68);
    mode.setBounds (c3, r2, width, 68);
    output.setBounds (c3, r3, width, 68);

    for (int i = 0; i < 3; ++i)
        panels[(size_t) i].setBounds ({ 28 + i * cw, panelTop, std::max (cw - 8, 0), panelHeight });

    // Space is handed out from the bottom up, each part limited to what remains, so a small window
    // shrinks parts to zero instead of making them negative. At height 720, mid is 340: a gap of
    // 20, a history of 100 starting at y = 296, a gap of 30, and 340 - 20 - 100 - 30 - 56 = 134
    // for the plot.
    const auto mid = rest - panelHeight;
    const auto g1 = std::min (mid, 20);
    const auto hh2 = std::min (mid - g1, 100);
    historyArea = { x0, y0 + mid - g1 - hh2, iw, hh2 };
    const auto g2 = std::min (mid - g1 - hh2, 30);
    const auto plotWidth = std::max (iw - 96, 0);
    // Up to 160 pixels on the right are kept free for the reduction meter, which paint places
    // relative to the plot's right edge. The 56 taken from the height is a margin of 28 above and
    // below.
    plotArea = { x0 + 48, y0 + 28, plotWidth - std::min (plotWidth, 160), std::max (mid - g1 - hh2 - g2 - 56, 0) };
}

float DeEsserEditor::xOf (double hz) const noexcept
{
    return frequencyAxis.xOf (hz, plotArea.toFloat());
}

double DeEsserEditor::frequencyAt (int x) const noexcept
{
    // Before the first layout, or in a very narrow window, the plot has no width; the left edge's
    // 20 Hz then stands in for a division by zero.
    return plotArea.getWidth() > 0 ? frequencyAxis.frequencyAt ((double) (x - plotArea.getX()) / (double) plotArea.getWidth()) : 20.0;
}

std::pair<int, int> DeEsserEditor::shownBins (double rate, int fftSize) noexcept
{
    // Bins 1 .. fftSize / 2 - 1 whose frequency lies in 20 Hz .. 20 kHz.
    const auto width = rate / fftSize;
    // Bin 0 is excluded even when 20 Hz falls below bin 1. At 48 kHz and 1024 points a bin is
    // 46.875 Hz wide, giving bins 1 to 426; at 32 kHz, 20 kHz lies beyond the spectrum and the
    // limit of 511 applies.
    const auto first = std::max (1, (int) std::ceil (20.0 / width));
    const auto last = std::min (fftSize / 2 - 1, (int) std::floor (20000.0 / width));
    return { first, last };
}

float DeEsserEditor::settledGain (int bin) const noexcept
{
    const auto gain = Frame::dbToGain (-shownReductionDb);

    // In this mode the gain applies equally at all frequencies, so the bin is not used and the
    // curve is a flat line.
    if (processor.core.snapshot()[modeIndex] > 0.5f)
        return gain;

    // The reduction removes the share (1 - gain) of the filtered band from the full signal. For 6
    // dB, gain is about 0.5: where the filter passes fully the result is 0.5, at half magnitude it
    // is 0.75, and where the filter blocks it stays 1.
    return std::abs (1.0f - (1.0f - gain) * response[(size_t) std::clamp (bin, 0, (int) response.size() - 1)]);
}

//==============================================================================
void DeEsserEditor::timerCallback()
{
    if (isRenderingOffline())
        return;

    auto& bus = processor.core.analysisBus;
    const auto generation = bus.generation.load();

    // A new generation makes everything collected so far stale. Records still queued are discarded
    // too, otherwise the next drain would push old audio into the analyser just cleared.
    if (generation != generationSeen)
    {
        generationSeen = generation;
        history.fill (0.0f);
        historyPosition = 0;
        analyser.clear();
        bus.scope.drain ([] (const auto&) {});
    }

    bus.scope.drain ([this] (const Frame::AnalysisBus::ScopeRecord& r) {
        // The order of the pushed values fixes the curves: channels 2 and 3 of a record become
        // curve 0, the input, and channels 0 and 1 become curve 1, the output.
        analyser.push ({ louder (r[2], r[3]), louder (r[0], r[1]) });
    });

    // The reduction is a positive number of dB. It is read once per tick, so the meter, its text
    // and the settled response agree with the newest history value.
    shownReductionDb = bus.values[1].load();
    history[(size_t) historyPosition] = shownReductionDb;
    // After the step, historyPosition points at the oldest value, the next to be overwritten.
    // historyValue counts from there, which is how k = 0 yields the oldest.
    historyPosition = (historyPosition + 1) % historyLength;

    const auto snapshot = processor.core.snapshot();
    const auto rate = (float) Frame::guardSampleRate (bus.sampleRate.load());
    const auto [low, high] = constrainDeEsserBand (snapshot[bandLowHzIndex], snapshot[bandHighHzIndex], rate);
    refreshResponse (low, high, rate);
    refreshPresets (snapshot);
    repaint();
}

void DeEsserEditor::refreshResponse (float low, float high, float rate)
{
    // Designing the filter and transforming it is needed only when an input changes. Exact
    // comparison works because the stored values are plain copies of the last arguments.
    if (low == responseLow && high == responseHigh && rate == responseRate)
        return;

    responseLow = low;
    responseHigh = high;
    responseRate = rate;

    std::array<float, Frame::LinearPhase::halfLength> taps {};
    designBandpassFir (rate, low, high, taps);
    // The transform works in place and leaves magnitudes behind, so the buffer must be zeroed
    // before new taps go in. The zeros also pad the impulse response to 2048 points.
    responseWork.fill (0.0f);

    // Only half of the symmetric filter is designed. Each tap is written at j and at 1024 - j,
    // mirrored about index 512; tap 0, for example, lands at both 0 and 1024.
    for (int j = 0; j < Frame::LinearPhase::halfLength; ++j)
        responseWork[(size_t) j] = responseWork[(size_t) (1024 - j)] = taps[(size_t) j];

    // JUCE needs a buffer of twice the transform size here, hence 4096 floats for 2048 points.
    // Only the magnitudes of bins 0 to 1023 are kept.
    responseFft.performFrequencyOnlyForwardTransform (responseWork.data());
    std::copy (responseWork.begin(), responseWork.begin() + (int) response.size(), response.begin());
}

// Called on each tick that is not skipped, so a selection or parameter changed outside this window
// reaches the box without a listener.
void DeEsserEditor::refreshPresets (const ParameterSnapshot& snapshot)
{
    // Choosing "Custom" by hand does not stick: the box follows the stored selection.
    const auto index = processor.core.extra ("selectedTarget").load() - 1;
    presetBox.showSelection (index, processor.core.isPresetEdited (index, snapshot, 0.05f));
}

juce::String DeEsserEditor::reductionText() const
{
    // Zero is handled separately because negating 0.0f gives negative zero, which could be printed
    // with a minus sign.
    return Frame::decibelText (shownReductionDb > 0.0f ? -shownReductionDb : 0.0f) + " dB";
}

juce::String DeEsserEditor::statusText() const
{
    const auto snapshot = processor.core.snapshot();

    // Bypass is tested first, so it hides an audition that is also switched on.
    if (snapshot[bypassIndex] > 0.5f)
        return "BYPASSED";

    return snapshot[auditionIndex] > 0.5f ? "AUDITION ACTIVE" : "ACTIVE";
}

//==============================================================================
void DeEsserEditor::paint (juce::Graphics& g)
{
    g.fillAll (UI::paletteBackground);
    UI::paintHeader (g, "De-Esser", getWidth());

    const auto snapshot = processor.core.snapshot();
    const auto rate = (double) Frame::guardSampleRate (processor.core.analysisBus.sampleRate.load());

    for (const auto& panel : panels)
        panel.paint (g);

    const auto plot = plotArea.toFloat();
    const auto px = plot.getX(), py = plot.getY(), pw = plot.getWidth(), ph = plot.getHeight();

    g.setColour (UI::palettePanel);
    g.fillRoundedRectangle ({ px - 40.0f, py - 20.0f, pw + 80.0f, ph + 40.0f }, 10.0f);

    // The effective band is drawn, not the raw parameters, so an edge being dragged need not lie
    // under the mouse.
    const auto [low, high] = constrainDeEsserBand (snapshot[bandLowHzIndex], snapshot[bandHighHzIndex], rate);
    g.setColour (Colours::cyan.withAlpha (0.13f));
    g.fillRect (juce::Rectangle<float> (xOf (low), py, xOf (high) - xOf (low), ph));

    g.setFont (juce::FontOptions (12.0f));

    for (const auto& [hz, label] : { std::pair { 20.0, "20" }, std::pair { 100.0, "100" }, std::pair { 1000.0, "1k" },
                                     std::pair { 4000.0, "4k" }, std::pair { 10000.0, "10k" }, std::pair { 20000.0, "20k" } })
    {
        const auto x = xOf (hz);
        g.setColour (UI::paletteText.withAlpha (0.12f));
        g.drawLine (x, py, x, py + ph);
        g.setColour (UI::paletteText);
        g.drawText (label, juce::Rectangle<float> (x - 24.0f, py + ph + 5.0f, 48.0f, 18.0f), juce::Justification::centred, false);
    }

    for (const auto& [level, label] : { std::pair { 0.0f, "0" }, std::pair { -24.0f, "-24" }, std::pair { -48.0f, "-48" },
                                        std::pair { -72.0f, "-72" } })
    {
        // Uses the same 84 dB span as the spectra below: level is zero or negative, so -24 lies 24
        // / 84, about 29 percent, of the way down.
        const auto y = py - ph * level / 84.0f;
        g.setColour (UI::paletteText.withAlpha (0.1f));
        g.drawLine (px, y, px + pw, y);
        g.setColour (UI::paletteText);
        g.drawText (label, juce::Rectangle<float> (px - 38.0f, y - 8.0f, 32.0f, 16.0f), juce::Justification::centredRight, false);
    }

    // Spectra: 0 dB at the top, -84 dB at the bottom.
    for (int curve = 0; curve < 2; ++curve)
    {
        const auto power = analyser.power (curve);
        path.clear();
        auto started = false;

        const auto [first, last] = shownBins (rate, 1024);

        for (int bin = first; bin <= last; ++bin)
        {
            const auto hz = bin * rate / 1024.0;

            // -42 dB lands halfway down. Levels above 0 dB stay on the top edge and those below
            // -84 dB on the bottom edge, so the curve does not leave the plot.
            const auto y = py + ph * std::clamp (UI::SpectrumAnalyser::decibels (power[(size_t) bin]) / -84.0f, 0.0f, 1.0f);

            UI::addPolylinePoint (path, xOf (hz), y, ! started);

            started = true;
        }

        g.setColour (curve == 0 ? UI::paletteText.withAlpha (0.55f) : Colours::cyan);
        g.strokePath (path, juce::PathStrokeType (1.6f));
    }

    // The settled response of the reduction: 0 dB at the top, -18 dB at the bottom.
    {
        // 2048 is the size of responseFft, so each bin here indexes response directly. The last
        // bin is at most 1023, the end of that array.
        const auto [first, last] = shownBins (rate, 2048);
        path.clear();
        auto started = false;

        for (int bin = first; bin <= last; ++bin)
        {
            const auto hz = bin * rate / 2048.0;
            // This curve has its own scale of 18 dB, so the dB labels at the left do not apply to
            // it. A gain of 0.5 is about 6 dB and lies a third of the way down. The floor of
            // 1.0e-4 keeps the logarithm finite when the gain reaches 0.
            const auto y = py + ph * std::clamp (-20.0f * std::log10 (std::max (settledGain (bin), 1.0e-4f)) / 18.0f, 0.0f, 1.0f);

            UI::addPolylinePoint (path, xOf (hz), y, ! started);

            started = true;
        }

        g.setColour (Colours::coral);
        g.strokePath (path, juce::PathStrokeType (1.7f));
    }

    // The edges are drawn after the curves so that they stay visible on top of them.
    g.setColour (Colours::cyan);
    g.drawLine (xOf (low), py, xOf (low), py + ph);
    g.drawLine (xOf (high), py, xOf (high), py + ph);

    // The reduction meter beside the plot.
    {
        // The plot's background reaches 40 pixels past the plot, so 55 leaves a gap of 15 before
        // the meter.
        const auto mx = plotArea.getRight() + 55;
        const auto top = std::min (plotArea.getHeight(), 32);
        const auto rest2 = plotArea.getHeight() - top;
        const auto valueHeight = std::min (rest2, 45);
        // The well gets what the title and the reading leave, less 8 pixels above and below. A
        // plot 134 high gives 134 - 32 - 45 - 16 = 41.
        const auto well = std::max (rest2 - valueHeight - 16, 0);

        g.setColour (UI::palettePanel);
        g.fillRoundedRectangle (juce::Rectangle<int> (mx, plotArea.getY(), 110, plotArea.getHeight()).toFloat(), 12.0f);
        g.setColour (UI::paletteText);
        g.setFont (juce::FontOptions (17.0f));
        g.drawText ("Reduction", juce::Rectangle<int> (mx, plotArea.getY(), 110, top), juce::Justification::centred, false);
        g.setFont (juce::FontOptions (26.0f));
        g.drawText (reductionText(),
                    juce::Rectangle<int> (mx, plotArea.getBottom() - valueHeight, 110, valueHeight), juce::Justification::centred, false);

        const juce::Rectangle<int> wellArea (mx + 30, plotArea.getY() + top + 8, 50, well);
        g.setColour (UI::paletteBackground);
        g.fillRect (wellArea);
        g.setColour (Colours::coral);
        // The bar grows downwards from the top of the well: 9 dB fills half, and 18 dB or more
        // fills it all.
        g.fillRect (wellArea.toFloat().withHeight (std::min ((float) well, (float) well * std::clamp (shownReductionDb / 18.0f, 0.0f, 1.0f))));
    }

    // The reduction history, the oldest value at the left and 0 dB at the top.
    {
        const auto h = historyArea;
        g.setColour (UI::palettePanel);
        g.fillRoundedRectangle (h.toFloat(), 12.0f);
        g.setColour (UI::paletteText);
        g.setFont (juce::FontOptions (13.0f));
        g.drawText ("Gain reduction history / 8 seconds     Linked stereo     FIR latency: 512 samples",
                    juce::Rectangle<int> (h.getX() + 12, h.getY() + 12, std::max (h.getWidth() - 24, 0),
                                          std::min (std::max (h.getHeight() - 24, 0), 20)),
                    juce::Justification::centredLeft, true);

        const auto iwh = (float) std::max (h.getWidth() - 28, 0), ihh = (float) std::max (h.getHeight() - 28, 0);
        // Keeps up to 28 pixels free above the curve for the caption. In an area 100 high, ihh is
        // 72 and the curve uses the lower 44.
        const auto o = std::min (ihh, 28.0f);
        path.clear();

        for (int k = 0; k < historyLength; ++k)
        {
            // Dividing by historyLength - 1 puts the first value on the left end and the last, k =
            // 239, exactly on the right end.
            const auto x = (float) h.getX() + 14.0f + (float) k * iwh / (float) (historyLength - 1);
            const auto y = (float) h.getY() + 14.0f + o + (ihh - o) * std::clamp (historyValue (k) / 18.0f, 0.0f, 1.0f);

            UI::addPolylinePoint (path, x, y, k == 0);
        }

        g.setColour (Colours::coral);
        g.strokePath (path, juce::PathStrokeType (1.5f));
    }

    g.setColour (UI::paletteText);
    g.setFont (juce::FontOptions (13.0f));
    g.drawText ("Spectra: grey input / cyan output   Coral: settled reduction response (0 to -18 dB)",
                juce::Rectangle<float> (px, py - 23.0f, pw, 20.0f), juce::Justification::centredLeft, true);
    g.drawText (statusText(), juce::Rectangle<int> (24, 48, 400, 24), juce::Justification::centredLeft, true);
}

//==============================================================================
void DeEsserEditor::mouseDown (const juce::MouseEvent& event)
{
    const auto position = event.getPosition();

    if (! plotArea.contains (position))
        return;

    // The raw values, not the constrained band; exactly between the edges takes the high one.
    const auto snapshot = processor.core.snapshot();
    // Distances are compared in pixels, so the edge that looks nearer is taken even though the
    // axis need not be linear in Hz. The lower limit of 1 keeps the frequency positive.
    const auto toHigh = std::abs ((float) position.x - xOf (std::max (1.0f, snapshot[bandHighHzIndex])));
    const auto toLow = std::abs ((float) position.x - xOf (std::max (1.0f, snapshot[bandLowHzIndex])));
    dragTarget = toHigh <= toLow ? 1 : 0;
    // begin selects the parameter that drag.set writes to, so it must come before moveBandEdge.
    // Moving at once makes a plain click carry the edge to the mouse.
    drag.begin (processor.core.parameter ((size_t) (dragTarget == 0 ? bandLowHzIndex : bandHighHzIndex)));
    moveBandEdge (position.x);
}

void DeEsserEditor::mouseDrag (const juce::MouseEvent& event)
{
    // The target stays -1 when the press was outside the plot, so such a drag changes nothing.
    if (dragTarget >= 0)
        moveBandEdge (event.getPosition().x);
}

void DeEsserEditor::mouseUp (const juce::MouseEvent&)
{
    drag.end();
    dragTarget = -1;
}

void DeEsserEditor::moveBandEdge (int x)
{
    // A drag may continue past the plot, where the frequency leaves the useful range. At the left
    // edge, for instance, 20 Hz becomes 1000 Hz.
    drag.set ((float) std::clamp (frequencyAt (x), 1000.0, 18000.0));
}

} // namespace DeEsser
