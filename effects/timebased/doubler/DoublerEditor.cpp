/*
 * Draws the Doubler's controls and live displays. On a timer tick the editor drains the records
 * the engine pushed to the analysis bus, feeds the drift plot, keeps the newest delays, takes the
 * peaks and repaints. A changed bus generation first empties all of that, so old and new records
 * never share a plot. resized() computes the rectangles that paint() later draws into, and the
 * texts are built afresh from the parameter snapshot and the held peaks at each paint.
 */
#include "DoublerEditor.h"
#include "DoublerEngine.h"
#include "Processor.h"

#include "frame/NumberText.h"
#include "frame/dsp/Decibels.h"
#include "frame/ui/Header.h"

#include <algorithm>
#include <cmath>

namespace Doubler
{

namespace
{
    // Shared by a voice's control column, its dot in the delay plot and its drift curve, so the
    // three stay matched.
    const juce::Colour voiceAColour { 0xff83ddf2 };
    const juce::Colour voiceBColour { 0xffbeadff };
    const std::array<juce::Colour, 4> columnColours { voiceAColour, voiceBColour, UI::colourAmber, UI::paletteAccent };

    constexpr int statusLineSpace = 30;
    constexpr int stripTallest = 270;
    constexpr int statusBoxTallest = 64;
}

//==============================================================================
DriftView::DriftView()
    : UI::LevelHistory (DoublerEditor::historyLength, 2)
{
    setPanel ({ 20, 18, 20, 18 });
    // One cent of margin beyond the engine's detune limit of 15 keeps a full swing off the plot's
    // edge.
    setValueAxis ({ -16.0f, 16.0f });
    setValueGrid ({ .values = { -15.0, 0.0, 15.0 }, .box = { -30, -10, 28, 20 }, .fontHeight = 14.0f,
                    .justification = juce::Justification::centredRight, .lineSnap = UI::GridLabels::Snap::down });
    setSeries ({ { .index = 0, .colour = voiceAColour, .thickness = 1.7f }, { .index = 1, .colour = voiceBColour, .thickness = 1.7f } });
    setSpan (Span::recordedPoints, false);
    setTexts ({ { .offset = -23, .height = 22, .fontHeight = 16.0f, .ellipsis = true } });
    // Comes after setTexts, because it writes the title into entry 0.
    setSampleRate (sampleRate);
}

double DriftView::windowSeconds (double rate) noexcept
{
    // Uses the engine's own record interval: at 48 kHz a record covers 240 samples, so 1024 of
    // them span 5.12 s. It must change together with the engine's meterInterval, or the time
    // labels drift from the curve. A rate of zero gives 0, which paintOtherGrid() takes as nothing
    // to label.
    return rate > 0.0 ? std::max (std::floor (rate / 200.0), 1.0) * DoublerEditor::historyLength / rate : 0.0;
}

void DriftView::setSampleRate (double rate)
{
    sampleRate = rate;
    setText (0, "Live drift detune (cents) / last " + Frame::numberText (windowSeconds (rate), 2) + " seconds");
}

void DriftView::paintOtherGrid (juce::Graphics& g, juce::Rectangle<float> plot)
{
    const auto window = windowSeconds (sampleRate);

    if (! (window > 0.0))
        return;

    g.setColour (UI::paletteText);
    g.setFont (juce::FontOptions (14.0f));
    const auto x = (int) plot.getX(), y = (int) plot.getY(), w = (int) plot.getWidth(), h = (int) plot.getHeight();

    // Zero sits at the right edge and earlier seconds lie to its left: in a plot 862 wide with a
    // 5.12 s window, -5s falls 841 pixels back from that edge. The labels end 22 pixels below the
    // plot, just the room extraReach() adds there.
    for (int seconds = -5; seconds <= 0; ++seconds)
        g.drawText (juce::String (seconds) + "s", x + w + (int) (w * seconds / window) - 18, y + h + 2, 40, 20,
                    juce::Justification::centred, false);
}

//==============================================================================
DoublerEditor::DoublerEditor (Processor& p)
    : UI::Editor (UI::EditorContext::of (p), "Velmora Doubler", minWidth, minHeight),
      numbers { {
          { p.core.parameters, "delayA", "Voice A delay", " ms" },
          { p.core.parameters, "levelA", "Voice A level", " dB" },
          { p.core.parameters, "panA", "Voice A pan / stereo balance", "" },
          { p.core.parameters, "delayB", "Voice B delay", " ms" },
          { p.core.parameters, "levelB", "Voice B level", " dB" },
          { p.core.parameters, "panB", "Voice B pan / stereo balance", "" },
          { p.core.parameters, "detune", "Detune depth", " cents" },
          { p.core.parameters, "driftRate", "Drift rate", " Hz" },
          { p.core.parameters, "tone", "Tone", " %" },
          { p.core.parameters, "mix", "Mix", " %" },
          { p.core.parameters, "outputDb", "Output", " dB" },
      } },
      auditionToggle (p.core.parameters, "audition", "Audition voices"),
      bypassToggle (p.core.parameters, "bypass", "Bypass"),
      presetBox (UI::PresetBox::Kind::momentary, UI::presetNames (presetRows), "Presets"),
      processor (p)
{
    // The order of numbers is a layout rule: resized() puts entries 3k to 3k + 2 into column k for
    // the first three columns, and entries 9 and 10 into the last.
    for (auto& number : numbers)
        addAndMakeVisible (number);

    addAndMakeVisible (auditionToggle);
    addAndMakeVisible (bypassToggle);

    presetBox.setTextWhenNothingSelected ("Presets");
    presetBox.setTooltip ("Loads sound settings; audition is cleared and bypass is preserved");
    // The processor counts presets from 1.
    presetBox.onPreset = [this] (int index) { processor.applyDoublerPreset (index + 1); };
    addAndMakeVisible (presetBox);

    for (size_t i = 0; i < columns.size(); ++i)
        columns[i] = UI::Card ({}, columnColours[i], UI::CardStyle::striped());

    // Set here because the timer passes on a rate only when the generation changes.
    driftPlot.setSampleRate (processor.core.analysisBus.sampleRate.load());
    addAndMakeVisible (driftPlot);
    // A virtual call made while the base class is being constructed cannot reach this override, so
    // the layout is run explicitly once the members exist.
    resized();
}

DoublerEditor::~DoublerEditor()
{
    // The callback captures this, so it is dropped before the members are destroyed.
    presetBox.onPreset = nullptr;
}

void DoublerEditor::clearHistory()
{
    driftPlot.clear();
    shownPeaks.clear();
    newestDelays = {};
}

void DoublerEditor::timerCallback()
{
    // Returns before touching the bus, so a generation change during a render is noticed at the
    // first tick after it.
    if (isRenderingOffline())
        return;

    auto& bus = processor.core.analysisBus;

    if (const auto generation = bus.generation.load(); generation != seenGeneration)
    {
        seenGeneration = generation;
        clearHistory();
        // Records still queued may belong to the previous generation; they are thrown away before
        // the normal drain below can plot them.
        bus.scope.drain ([] (const auto&) {});
        driftPlot.setSampleRate (bus.sampleRate.load());
    }

    // A record holds the pitch offsets of A and B in cents, then their effective delays in ms. The
    // plot takes each one, while the delays keep just the last, since their dots show a single
    // moment.
    bus.scope.drain ([this] (const Frame::AnalysisBus::ScopeRecord& record)
    {
        driftPlot.push ({ record[0], record[1] });
        newestDelays = { record[2], record[3] };
    });

    shownPeaks.takeFrom (bus);
    repaint();
}

void DoublerEditor::resized()
{
    storeSize();
    const auto width = getWidth();
    auto body = bodyArea();
    // Space is taken from the bottom up, so a short window shrinks the display first, then the
    // control strip.
    body.removeFromBottom (std::min (body.getHeight(), statusLineSpace));
    const auto strip = body.removeFromBottom (std::min (body.getHeight(), stripTallest));
    const auto display = body;

    const auto inner = width - 2 * UI::Editor::margin;
    const auto q = inner / 4;

    // Multiplying before dividing spreads the rounding: an inner width of 950 starts the columns
    // at 28, 265, 503 and 740.
    for (int k = 0; k < 4; ++k)
        columns[(size_t) k].setBounds ({ 28 + (k * inner) / 4, strip.getY() + 2, std::max (0, q - 8), std::max (0, strip.getHeight() - 4) });

    const auto stackOf = [&] (int k)
    {
        const auto x = columns[(size_t) k].getBounds().getX() + 10;
        return UI::RowStack ({ x, strip.getY() + 12, std::max (0, q - 28), std::max (0, strip.getHeight() - 12) });
    };

    for (int k = 0; k < 3; ++k)
    {
        auto stack = stackOf (k);

        for (int row = 0; row < 3; ++row)
            stack.place (numbers[(size_t) (3 * k + row)], 70);
    }

    auto last = stackOf (3);
    last.place (numbers[9], 70);
    last.place (numbers[10], 70);
    last.place (auditionToggle, 30);
    last.place (bypassToggle, 30);
    const auto below = last.remaining();
    presetBox.setBounds (below.getX(), below.getY() + 2, below.getWidth(), std::max (0, std::min (below.getHeight(), 34) - 4));

    // The display area: the status box at its bottom, the delay and drift plots above it.
    const auto g = display.getHeight();
    const auto boxHeight = std::min (g, statusBoxTallest);
    statusBox = { 36, display.getBottom() - boxHeight + 2, std::max (0, width - 72), std::max (0, boxHeight - 4) };
    const auto rest = g - boxHeight;
    // Each plot loses 28 pixels above and below for title, panel edge and labels. With 336 left,
    // both are 112 high; an odd pixel goes to the drift plot.
    const auto half = rest / 2;
    delayPlot = { 69, display.getY() + 28, std::max (0, width - 138), std::max (0, half - 56) };
    driftPlot.setPlotBounds ({ 69, display.getY() + 28 + half, std::max (0, width - 138), std::max (0, rest - half - 56) });
}

std::array<float, 3> DoublerEditor::shownDelays() const
{
    // Before the first record, or after a clear, the parameters stand in for the measured delays.
    if (driftPlot.count() > 0)
        return { 0.0f, newestDelays[0], newestDelays[1] };

    const auto s = processor.core.snapshot();
    return { 0.0f, s[delayAIndex], s[delayBIndex] };
}

juce::String DoublerEditor::driftBoundsText() const
{
    const auto s = processor.core.snapshot();
    const auto detune = std::clamp (s[detuneIndex], 0.0f, 15.0f);
    // The swing must stay between 1 and 90 ms, so a base delay near either end lowers the bound;
    // at exactly 1 ms it is 0 cents.
    const auto boundA = DoublerEngine::largestDeviationCents (0, s[delayAIndex], detune, s[driftRateIndex]);
    const auto boundB = DoublerEngine::largestDeviationCents (1, s[delayBIndex], detune, s[driftRateIndex]);
    // Both voices must fall short for the warning: at 10 cents, both bounds below 9.9. The one
    // percent absorbs rounding in the bounds.
    const auto limited = s[detuneIndex] * 0.99 > std::max (boundA, boundB);

    return juce::String (limited ? "Depth limited by delay/rate: " : "Drift bounds: ")
         + "A " + Frame::numberText (boundA, 1) + " / B " + Frame::numberText (boundB, 1) + " cents";
}

juce::String DoublerEditor::statusBoxText() const
{
    const auto output = shownPeaks.largest (2, 2);
    // The engine reports 0 for a silent span, which would read as uncorrelated, so an output at or
    // below -100 dBFS shows words instead.
    const auto correlation = output > 0.00001f ? Frame::numberText (processor.core.analysisBus.values[2].load(), 2) : juce::String ("no signal");

    auto text = "Correlation " + correlation + "    " + driftBoundsText()
              + "\nIn " + Frame::peakText (shownPeaks.largest (0, 2)) + " / Out " + Frame::peakText (output) + " dBFS";

    if (UI::isOver (output))
        text << "  OVER";

    return text;
}

juce::String DoublerEditor::statusLineText() const
{
    const auto s = processor.core.snapshot();

    // Bypass is tested first because the engine applies it last, over audition. While auditioning,
    // the output gain still acts but the mix does not.
    if (s[bypassIndex] > 0.5f)
        return "BYPASSED";

    if (s[auditionIndex] > 0.5f)
        return "AUDITION VOICES / Output trim active";

    return "Two delay voices / zero PDC latency / mono combing can occur";
}

void DoublerEditor::drawDelayPlot (juce::Graphics& g, const ParameterSnapshot&) const
{
    const auto x = delayPlot.getX(), y = delayPlot.getY(), w = delayPlot.getWidth(), h = delayPlot.getHeight();
    const auto delays = shownDelays();
    g.setFont (juce::FontOptions (14.0f));

    for (int k = 0; k < 3; ++k)
    {
        // The three rows sit at the quarters of the height, which leaves the bottom quarter for
        // the scale.
        const auto rowY = y + (k + 1) * h / 4;
        g.setColour (UI::paletteBackground);
        g.drawHorizontalLine (rowY, (float) x, (float) (x + w));

        const auto v = delays[(size_t) k];
        // The width stands for 0 to 90 ms, the engine's longest reach, so 45 ms lands in the
        // middle.
        const auto centre = (float) x + v / 90.0f * (float) w;
        g.setColour (k == 0 ? UI::paletteText : columnColours[(size_t) k - 1]);
        g.fillEllipse (centre - 4.0f, (float) rowY - 4.0f, 8.0f, 8.0f);

        const auto label = k == 0 ? juce::String ("Original") : juce::String (k == 1 ? "A  " : "B  ") + Frame::numberText (v, 1) + " ms";
        g.drawText (label, juce::Rectangle<int> ((int) centre + 8, rowY - 12, 150, 24), juce::Justification::centredLeft, true);
    }

    g.setColour (UI::paletteText);

    // The product comes first, as 30 / 90 alone would be 0 in integers.
    for (const auto t : { 0, 30, 60, 90 })
        g.drawText (juce::String (t), juce::Rectangle<int> (t * w / 90 + x - 14, y + h - 20, 35, 20), juce::Justification::centred, false);
}

void DoublerEditor::paint (juce::Graphics& g)
{
    const auto width = getWidth();
    g.fillAll (UI::paletteBackground);
    UI::paintHeader (g, "Doubler", width);

    const auto snapshot = processor.core.snapshot();

    for (const auto& column : columns)
        column.paint (g);

    g.setColour (UI::palettePanel);
    // The same reach, 18 sideways and 20 up and down, as the panel DriftView sets for itself, so
    // both plots line up.
    g.fillRoundedRectangle (delayPlot.toFloat().expanded (18.0f, 20.0f), 12.0f);
    g.fillRoundedRectangle (statusBox.toFloat(), 12.0f);

    g.setColour (UI::paletteText);
    g.setFont (juce::FontOptions (16.0f));
    g.drawText ("Original + two drifting delay voices (ms)", juce::Rectangle<int> (delayPlot.getX(), delayPlot.getY() - 23, delayPlot.getWidth(), 22),
                juce::Justification::centredLeft, true);

    drawDelayPlot (g, snapshot);

    g.setColour (UI::paletteText);
    g.setFont (juce::FontOptions (15.0f));
    g.drawFittedText (statusBoxText(), statusBox.reduced (12, 4), juce::Justification::centredLeft, 2);

    g.drawText (statusLineText(), juce::Rectangle<int> (24, getHeight() - 38, width - 48, 24), juce::Justification::centred, true);
}

} // namespace Doubler
