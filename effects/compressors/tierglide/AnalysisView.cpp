/*
 * Shows input and output spectra, each band's gain curve and a two-second gain history, and lets
 * the user move the three crossovers. pull() drops old data on a new generation, pops the queued
 * frames into four sample rings and the gain history, then has computeSpectra() transform the
 * rings once. paint() draws those results but reads crossovers, band gains and filter responses
 * straight from the monitor and parameters. Mouse and keys write parameters only; the lines move
 * once the monitor reports the new effective values. xOf() and frequencyAt() must stay inverses,
 * or a dragged line would leave the pointer.
 */
#include "AnalysisView.h"
#include "BandCard.h"

#include "frame/dsp/Constants.h"
#include "frame/ui/Polyline.h"

#include <cmath>

namespace Tierglide
{

namespace Palette = UI::CompressorPalette;

namespace
{
    constexpr float plotLeft = 66.0f, plotTop = 30.0f;
    // The square root of two is half an octave, the least spacing crossoverLimits() leaves between
    // neighbours.
    constexpr float sqrt2 = 1.41421356f;
    constexpr float dragReach = 24.0f;

    // The Hann window's sum is 1023.5: these make a full-scale sine read 0 dB.
    constexpr float binScale = 0.0019540791f;
    // Half of binScale, which is 2 / 1023.5: the first and last bins have no mirrored partner
    // whose share would need adding back.
    constexpr float edgeBinScale = 0.0009770396f;

    // Passes the length along because a string_view need not end in a null character.
    juce::String text (std::string_view s) { return juce::String (s.data(), s.size()); }
}

AnalysisView::AnalysisView (Processor& processorToUse)
    : processor (processorToUse)
{
    for (auto& ring : rings)
        ring.assign ((size_t) fftSize, 0.0f);

    window.resize ((size_t) fftSize);

    // Dividing by fftSize - 1 makes the window symmetric with zero at both ends. The bin scales
    // depend on its sum, so a change of window or size needs new scales.
    for (int k = 0; k < fftSize; ++k)
        window[(size_t) k] = (float) (0.5 - 0.5 * std::cos (Frame::twoPi * k / (double) (fftSize - 1)));

    fftRe.assign ((size_t) fftSize, 0.0f);
    fftIm.assign ((size_t) fftSize, 0.0f);

    for (int i = 0; i < 2; ++i)
    {
        halfRe[i].assign ((size_t) numSpectrumBins, 0.0f);
        halfIm[i].assign ((size_t) numSpectrumBins, 0.0f);
    }

    inputSpectrumDb.assign ((size_t) numSpectrumBins, floorDb);
    outputSpectrumDb.assign ((size_t) numSpectrumBins, floorDb);
    history.assign ((size_t) historyLength, {});

    setWantsKeyboardFocus (true);
    setTitle ("Spectrum and crossovers");
    setTooltip ("Input / output: stereo energy FFT, dBFS peak-equivalent. Colored lines: current automatic-gain references "
                "from the actual FIR responses; excludes Makeup. Drag a crossover or select it and use arrow keys. Numeric Hz "
                "controls are below.");
}

// Takes 66 from each side, 30 above and 152 below, never going under zero. The space below holds
// the frequency labels, the requested values and the history strip, so 900 by 482 leaves a plot of
// 768 by 300.
juce::Rectangle<float> AnalysisView::plotArea() const noexcept
{
    const auto w = (float) std::max (getWidth() - 132, 0);
    const auto h = (float) std::max (std::max (getHeight() - 60, 0) - 122, 0);
    return { plotLeft, plotTop, w, h };
}

// Maps 20 Hz to the left edge and 20 kHz to the right on a logarithmic scale: 200 Hz lies a third
// of the way across. Lower frequencies stick to the left edge; higher ones are not held back.
float AnalysisView::xOf (float hz) const noexcept
{
    return plotLeft + std::log (std::max (hz, 20.0f) / 20.0f) / std::log (1000.0f) * plotArea().getWidth();
}

// Inverse of xOf() within the plot, holding positions outside it at 20 Hz or 20 kHz. The middle
// gives about 632 Hz, and a plot without width gives 20 Hz instead of dividing by zero.
float AnalysisView::frequencyAt (float x) const noexcept
{
    const auto w = plotArea().getWidth();
    const auto t = w > 0.0f ? std::clamp ((x - plotLeft) / w, 0.0f, 1.0f) : 0.0f;
    return 20.0f * std::pow (1000.0f, t);
}

// Gives the range one crossover may take while its neighbours stay put. With constrained values of
// 100, 1000 and 5000 Hz, the middle one may run from about 141 to 3536 Hz. The top one ends at 12
// kHz, or at 0.45 of the sample rate when that is lower.
juce::Range<float> AnalysisView::crossoverLimits (int index, const Crossovers& raw, double sampleRate) noexcept
{
    const auto c = constrainCrossovers (raw[0], raw[1], raw[2], sampleRate);

    switch (index)
    {
        case 0: return { 50.0f, c[1] / sqrt2 };
        case 1: return { c[0] * sqrt2, c[2] / sqrt2 };
        default: return { c[1] * sqrt2, (float) std::min (0.45 * sampleRate, 12000.0) };
    }
}

// Relies on parameters 0 to 2 being the crossovers from low to high; dragging and the arrow keys
// use the same indices to write them.
Crossovers AnalysisView::rawCrossovers() const noexcept
{
    return { processor.core.rawValue (0), processor.core.rawValue (1), processor.core.rawValue (2) };
}

Crossovers AnalysisView::effectiveCrossovers() const noexcept
{
    auto& monitor = processor.monitor();
    return { monitor.crossoverHz[0].load(), monitor.crossoverHz[1].load(), monitor.crossoverHz[2].load() };
}

// Also restarts the clock, since history entries are dated by it. The spectra need their own reset
// because computeSpectra() does not run until another frame is accepted.
void AnalysisView::clearData()
{
    for (auto& ring : rings)
        std::fill (ring.begin(), ring.end(), 0.0f);

    ringWrite = 0;
    std::fill (history.begin(), history.end(), HistoryEntry {});
    historyWrite = 0;
    historyCount = 0;
    clockSeconds = 0.0;
    std::fill (inputSpectrumDb.begin(), inputSpectrumDb.end(), floorDb);
    std::fill (outputSpectrumDb.begin(), outputSpectrumDb.end(), floorDb);
}

void AnalysisView::pull()
{
    // The peaks cover just the frames taken by this call, so they read 0 when none arrived.
    maxInputPeak = maxOutputPeak = 0.0f;
    auto& monitor = processor.monitor();
    const auto generation = monitor.generation.load();

    if (generation != lastGeneration)
    {
        lastGeneration = generation;
        clearData();
    }

    const auto rate = monitor.sampleRate.load();
    auto taken = false;

    while (popAnalysisFrame (monitor, frame))
    {
        // Frames of another generation are popped but not used. That includes a newer one arriving
        // during this loop, because lastGeneration moves on only at the next call.
        if (frame.generation != lastGeneration)
            continue;

        taken = true;
        maxInputPeak = std::max (maxInputPeak, frame.inputPeak);
        maxOutputPeak = std::max (maxOutputPeak, frame.outputPeak);

        const float* sources[4] { frame.inputLeft, frame.inputRight, frame.outputLeft, frame.outputRight };

        for (int i = 0; i < AnalysisFrame::length; ++i)
        {
            for (size_t r = 0; r < 4; ++r)
                rings[r][(size_t) ringWrite] = sources[r][i];

            // One index serves all four rings, which keeps the channels aligned and leaves it
            // pointing at the oldest sample.
            ringWrite = (ringWrite + 1) % fftSize;
        }

        // Time advances by the audio received, not by a wall clock, so the history stands still
        // while no frames come.
        clockSeconds += AnalysisFrame::length / rate;
        auto& entry = history[(size_t) historyWrite];
        std::copy (frame.bandGainDb, frame.bandGainDb + numBands, entry.bandGainDb.begin());
        entry.time = clockSeconds;
        historyWrite = (historyWrite + 1) % historyLength;
        historyCount = std::min (historyCount + 1, historyLength);
    }

    // One transform after the whole batch is enough, as it sees only the latest fftSize samples.
    if (taken)
        computeSpectra();

    // Repaints even without new frames, because paint() also shows live parameter and monitor
    // values.
    repaint();
}

void AnalysisView::computeSpectra()
{
    // Left and right of one signal share a transform; their powers add.
    for (int pair = 0; pair < 2; ++pair)
    {
        const auto& left = rings[(size_t) (pair * 2)];
        const auto& right = rings[(size_t) (pair * 2 + 1)];

        for (int k = 0; k < fftSize; ++k)
        {
            // Starts at the oldest sample so that the window's zero ends fall on the oldest and
            // newest ones. Reading from slot 0 would put the ring's seam inside the window.
            const auto at = (size_t) ((ringWrite + k) % fftSize);
            fftRe[(size_t) k] = left[at] * window[(size_t) k];
            fftIm[(size_t) k] = right[at] * window[(size_t) k];
        }

        fft.forwardRealPair (fftRe.data(), fftIm.data(), { halfRe[0].data(), halfIm[0].data() }, { halfRe[1].data(), halfIm[1].data() });
        auto& levels = pair == 0 ? inputSpectrumDb : outputSpectrumDb;

        for (int k = 0; k < numSpectrumBins; ++k)
        {
            const auto at = (size_t) k;
            // Halving each power gives the mean of the channels: a full-scale sine in both reads 0
            // dB, in one alone about -3 dB.
            const auto power = (halfRe[0][at] * halfRe[0][at] + halfIm[0][at] * halfIm[0][at]) * 0.5f
                               + (halfRe[1][at] * halfRe[1][at] + halfIm[1][at] * halfIm[1][at]) * 0.5f;
            const auto scale = k == 0 || k == numSpectrumBins - 1 ? edgeBinScale : binScale;
            // The lower bound keeps silence at -240 dB instead of taking the logarithm of zero.
            levels[at] = 20.0f * std::log10 (std::max (std::sqrt (power) * scale, 1.0e-12f));
        }
    }
}

void AnalysisView::paint (juce::Graphics& g)
{
    const auto plot = plotArea();
    const auto px = plot.getX(), py = plot.getY(), pw = plot.getWidth(), ph = plot.getHeight();
    auto& monitor = processor.monitor();
    const auto rate = monitor.sampleRate.load();
    const auto effective = effectiveCrossovers();
    const auto raw = rawCrossovers();
    const auto left = juce::Justification::centredLeft;

    g.fillAll (Palette::panel);

    // Legend.
    g.setFont (juce::FontOptions (13.0f));
    g.setColour (Palette::dim);
    g.drawText ("INPUT", juce::Rectangle<float> (px, 3.0f, 75.0f, 20.0f), left);
    g.setColour (Palette::text);
    g.drawText ("OUTPUT", juce::Rectangle<float> (px + 85.0f, 3.0f, 80.0f, 20.0f), left);
    g.setFont (juce::FontOptions (12.0f));
    g.setColour (bandColours[2]);
    g.drawText ("CURRENT AUTOMATIC GAIN REFERENCE (excludes Makeup)", juce::Rectangle<float> (px + 180.0f, 3.0f, pw - 180.0f, 20.0f), left);

    // Band regions.
    for (int b = 0; b < numBands; ++b)
    {
        // Regions follow the effective crossovers, not the requested ones; the outer bands reach
        // to the plot's edges.
        const auto x0 = b == 0 ? px : xOf (effective[(size_t) b - 1]);
        const auto x1 = b == numBands - 1 ? px + pw : xOf (effective[(size_t) b]);
        const auto colour = bandColours[(size_t) b];
        g.setColour (colour.withAlpha (0.055f));
        g.fillRect (juce::Rectangle<float> (x0, py, x1 - x0, ph));
        g.setColour (colour);
        g.setFont (juce::FontOptions (14.0f));
        g.drawText (text (bandCaptions[(size_t) b]), juce::Rectangle<float> (x0 + 5.0f, py + 5.0f, x1 - x0 - 10.0f, 23.0f),
                    juce::Justification::centred);
    }

    // Frequency and level grids.
    g.setFont (juce::FontOptions (11.0f));

    for (const auto f : { 20.0f, 50.0f, 100.0f, 200.0f, 500.0f, 1000.0f, 2000.0f, 5000.0f, 10000.0f, 20000.0f })
    {
        const auto x = xOf (f);
        g.setColour (Palette::grid);
        g.drawVerticalLine ((int) std::round (x), py, py + ph);
        g.setColour (Palette::dim);
        g.drawText (formatFrequency (f), juce::Rectangle<float> (x - 34.0f, py + ph + 5.0f, 68.0f, 20.0f), juce::Justification::centred);
    }

    g.setFont (juce::FontOptions (12.0f));

    for (int k = 0; k <= 8; ++k)
    {
        const auto y = py + (float) k * ph / 8.0f;
        g.setColour (Palette::grid);
        g.drawHorizontalLine ((int) std::round (y), px, px + pw);
        g.setColour (Palette::dim);
        g.drawText (juce::String (-12 * k), juce::Rectangle<float> (px + pw + 8.0f, y - 9.0f, 48.0f, 18.0f), left);
    }

    g.drawText ("dBFS", juce::Rectangle<float> (px + pw + 4.0f, py - 26.0f, 54.0f, 20.0f), left);

    g.setFont (juce::FontOptions (13.0f));
    // The left scale belongs to the gain curves, with 0 dB at mid-height, while the numbers on the
    // right belong to the spectra. Both share the same plot.
    g.drawText ("+6 dB", juce::Rectangle<float> (1.0f, py - 8.0f, 59.0f, 20.0f), left);
    g.drawText ("0 dB", juce::Rectangle<float> (1.0f, py + ph / 2.0f - 10.0f, 59.0f, 20.0f), left);
    g.drawText ("-6 dB", juce::Rectangle<float> (1.0f, py + ph - 12.0f, 59.0f, 20.0f), left);

    // Spectra: 0 dBFS at the top, -96 at the bottom.
    for (int j = 0; j < 2; ++j)
    {
        const auto& s = j == 0 ? inputSpectrumDb : outputSpectrumDb;
        juce::Path path;

        // Samples the spectrum at 256 logarithmically spaced frequencies and interpolates in
        // decibels between bins. With 2048 points at 48 kHz, 1000 Hz falls at bin 42.67, two
        // thirds of the way from bin 42 to 43.
        for (int k = 0; k < 256; ++k)
        {
            const auto t = (float) k / 255.0f;
            const auto f = 20.0f * std::pow (1000.0f, t);
            const auto r = f * (float) fftSize / (float) rate;
            auto level = floorDb;

            // Frequencies above half the sample rate have no bin and stay at floorDb.
            if (r <= (float) (numSpectrumBins - 1))
            {
                // Stopping one short of the last bin keeps i + 1 inside the array; at the last bin
                // itself u becomes 1 and selects it.
                const auto i = std::clamp ((int) r, 0, numSpectrumBins - 2);
                const auto u = std::clamp (r - (float) i, 0.0f, 1.0f);
                level = s[(size_t) i] + (s[(size_t) i + 1] - s[(size_t) i]) * u;
            }

            const juce::Point<float> point (px + t * pw, py + ph - std::clamp (level + 96.0f, 0.0f, 96.0f) * ph / 96.0f);

            UI::addPolylinePoint (path, point, k == 0);
        }

        g.setColour (j == 0 ? Palette::dim.withAlpha (0.65f) : Palette::text);
        g.strokePath (path, juce::PathStrokeType (j == 0 ? 1.2f : 1.6f));
    }

    // Each band's gain reference from the filter responses.
    for (int b = 0; b < numBands; ++b)
    {
        const auto gain = monitor.bandGainDb[(size_t) b].load();
        const auto v = std::pow (10.0f, gain * 0.05f) - 1.0f;
        juce::Path path;
        auto beyondScale = false;

        for (int k = 0; k < responsePoints; ++k)
        {
            const auto r0 = monitor.response[0][(size_t) k].load(std::memory_order_relaxed);
            const auto r1 = monitor.response[1][(size_t) k].load(std::memory_order_relaxed);
            const auto r2 = monitor.response[2][(size_t) k].load(std::memory_order_relaxed);
            // The responses are treated as cumulative from the lowest band up, so a band's share
            // is the difference of two neighbours and the four shares add up to 1.
            const auto share = b == 0 ? r0 : b == 1 ? r1 - r0 : b == 2 ? r2 - r1 : 1.0f - r2;
            // The gain applies only to the band's share of the signal. At -6 dB, v is about
            // -0.499, so a share of 0.5 gives 0.751 or about -2.5 dB, and a share of 0 stays at 0
            // dB.
            const auto a = 20.0f * std::log10 (std::max (std::abs (v * share + 1.0f), 1.0e-12f));
            beyondScale = beyondScale || std::abs (a) > 6.0f;
            // Points are spread evenly over 255 steps, so the responses must be sampled at the
            // same frequencies as the spectrum loop above to line up with the grid.
            const juce::Point<float> point (px + (float) k * pw / 255.0f, py + ph / 2.0f - std::clamp (a, -6.0f, 6.0f) * ph / 12.0f);

            UI::addPolylinePoint (path, point, k == 0);
        }

        g.setColour (bandColours[(size_t) b]);
        g.strokePath (path, juce::PathStrokeType (1.7f));

        if (beyondScale)
        {
            g.setFont (juce::FontOptions (11.0f));
            // Each band has its own place, 130 apart for texts 125 wide, so several notes can show
            // together.
            g.drawText (text (bandCaptions[(size_t) b]) + " > scale",
                        juce::Rectangle<float> (px + (float) b * 130.0f, py + ph - 22.0f, 125.0f, 18.0f), left);
        }
    }

    // Crossover lines, handles and the requested values.
    for (int i = 0; i < 3; ++i)
    {
        const auto x = xOf (effective[(size_t) i]);
        g.setColour (Palette::text.withAlpha (0.8f));
        g.drawLine (x, py, x, py + ph, i == selectedIndex && hasKeyboardFocus (false) ? 2.0f : 1.0f);

        const juce::Rectangle<float> handle (x - 5.0f, py + ph / 2.0f - 5.0f, 10.0f, 10.0f);
        g.setColour (Palette::panel);
        g.fillEllipse (handle);
        g.setColour (Palette::text);
        g.drawEllipse (handle, 1.5f);

        const auto requested = raw[(size_t) i];
        // The line stands at the effective frequency but the label gives the requested one. A star
        // tells that the two differ by more than 1 Hz.
        const auto label = formatFrequency (requested) + (std::abs (requested - effective[(size_t) i]) > 1.0f ? " *" : "");
        g.setFont (juce::FontOptions (12.0f));
        g.drawText (label, juce::Rectangle<float> (x - 45.0f, py + ph + 27.0f, 90.0f, 18.0f), juce::Justification::centred);
    }

    // Two seconds of band gains.
    const auto y0 = py + ph + 68.0f;
    g.setColour (Palette::grid);
    g.drawRect (juce::Rectangle<float> (px, y0, pw, 64.0f), 1.0f);
    g.drawHorizontalLine ((int) std::round (y0 + 32.0f), px, px + pw);

    g.setColour (Palette::dim);
    g.setFont (juce::FontOptions (10.0f));
    g.drawText ("HISTORY", juce::Rectangle<float> (0.0f, y0 + 20.0f, 65.0f, 20.0f), left);
    g.drawText ("+6", juce::Rectangle<float> (30.0f, y0 - 2.0f, 32.0f, 15.0f), left);
    g.drawText ("-6", juce::Rectangle<float> (30.0f, y0 + 51.0f, 32.0f, 15.0f), left);

    for (int b = 0; b < numBands; ++b)
    {
        juce::Path path;
        auto started = false;
        g.setColour (bandColours[(size_t) b]);

        for (int n = 0; n < historyCount; ++n)
        {
            // Walks from oldest to newest; adding historyLength keeps the index from going
            // negative. After two frames, n = 0 gives slot 0; once the ring is full it gives
            // historyWrite itself.
            const auto& entry = history[(size_t) ((historyWrite - historyCount + n + historyLength) % historyLength)];
            const auto age = clockSeconds - entry.time;

            if (! (entry.time > 0.0) || age > 2.0)
                continue;

            const auto gain = entry.bandGainDb[(size_t) b];
            // The newest entry has age 0 and sits on the right edge, one of 0.5 s a quarter of the
            // width further left. A gain of 3 dB lies 16 above the middle line.
            const juce::Point<float> point (px + pw - (float) age * 0.5f * pw, y0 + 32.0f - std::clamp (gain, -6.0f, 6.0f) * 64.0f / 12.0f);

            // Entries that are too old are skipped, so the path starts at the first one kept,
            // which need not be n = 0.
            UI::addPolylinePoint (path, point, ! started);

            started = true;

            if (std::abs (gain) > 6.0f)
                g.fillRect (juce::Rectangle<float> (point.x, point.y - 1.0f, 2.0f, 3.0f));
        }

        g.strokePath (path, juce::PathStrokeType (1.4f));
    }

    g.setColour (Palette::dim);
    g.drawText ("-2 s", juce::Rectangle<float> (px, y0 + 66.0f, 45.0f, 17.0f), left);
    g.drawText ("0 s", juce::Rectangle<float> (px + pw - 30.0f, y0 + 66.0f, 30.0f, 17.0f), left);
}

// Selects the crossover nearest in x, the lower one on a tie. This happens wherever the click
// lands, so a click too far away to drag still chooses the target for the arrow keys.
void AnalysisView::mouseDown (const juce::MouseEvent& event)
{
    grabKeyboardFocus();
    const auto effective = effectiveCrossovers();
    const auto x = event.position.x;
    auto nearest = 0;
    auto distance = std::abs (xOf (effective[0]) - x);

    for (int i = 1; i < 3; ++i)
    {
        const auto d = std::abs (xOf (effective[(size_t) i]) - x);

        if (d < distance)
        {
            distance = d;
            nearest = i;
        }
    }

    selectedIndex = nearest;
    const auto plot = plotArea();

    // The extra 50 lets a drag start on the labels under the plot but not in the history strip,
    // which begins 68 below it.
    if (distance < dragReach && event.position.y < plot.getBottom() + 50.0f)
    {
        dragIndex = selectedIndex;
        drag.begin (processor.core.parameter ((size_t) dragIndex));

        // Moves the crossover to the pointer at once, without waiting for the first drag movement.
        setDragValue (x);
    }

    repaint();
}

void AnalysisView::mouseDrag (const juce::MouseEvent& event)
{
    if (dragIndex >= 0)
        setDragValue (event.position.x);
}

// Works out the limits anew on each move from the current parameters, so the dragged crossover
// stops half an octave from its neighbours instead of pushing them.
void AnalysisView::setDragValue (float x)
{
    const auto f = frequencyAt (x);
    const auto limits = crossoverLimits (dragIndex, rawCrossovers(), processor.monitor().sampleRate.load());
    const auto value = f < limits.getStart() ? limits.getStart() : std::min (f, limits.getEnd());

    drag.set (value);
    repaint();
}

void AnalysisView::mouseUp (const juce::MouseEvent&)
{
    // Reached after each click, including those that began no drag.
    drag.end();
    dragIndex = -1;
}

// Left and right choose a crossover, stopping at the ends without wrapping; up and down move it.
// Returning false hands other keys on to the parent component.
bool AnalysisView::keyPressed (const juce::KeyPress& key)
{
    const auto code = key.getKeyCode();

    if (code == juce::KeyPress::leftKey || code == juce::KeyPress::rightKey)
    {
        selectedIndex = std::clamp (selectedIndex + (code == juce::KeyPress::rightKey ? 1 : -1), 0, 2);
        repaint();
        return true;
    }

    if (code == juce::KeyPress::upKey || code == juce::KeyPress::downKey)
    {
        const auto raw = rawCrossovers();
        const auto limits = crossoverLimits (selectedIndex, raw, processor.monitor().sampleRate.load());
        // One press is 1/48 octave, about 1.45 percent: 1000 Hz becomes roughly 1014.5 Hz, and 48
        // presses double it. It starts from the requested value, so one outside the limits lands
        // on the nearer limit.
        auto value = raw[(size_t) selectedIndex] * std::pow (2.0f, (code == juce::KeyPress::upKey ? 1.0f : -1.0f) / 48.0f);

        if (value > limits.getEnd())
            value = limits.getEnd();
        else if (value < limits.getStart())
            value = limits.getStart();

        processor.setParameterWithGesture (selectedIndex, value);
        return true;
    }

    return false;
}

} // namespace Tierglide
