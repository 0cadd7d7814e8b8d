/*
 * Draws the reverb's window and keeps it in step with the processor. Each timer tick drains the
 * queues of the analysis bus into the spectrum, the level history and the peak hold, then copies
 * the current parameter snapshot into the buttons, preset box and schematic views, and repaints.
 * The controls write parameters and the display follows by reading them back, so host changes and
 * clicks take the same path. The static helpers hold the span and text arithmetic and depend on
 * nothing but their arguments.
 */
#include "ReverbEditor.h"
#include "Processor.h"

#include "frame/NumberText.h"
#include "frame/dsp/Decibels.h"
#include "frame/ui/Header.h"
#include "frame/ui/Polyline.h"

#include <cmath>
#include <cstdio>

namespace Reverb
{

namespace
{
    // One numeric control: the parameter it is bound to, its caption and the unit after its value.
    struct NumberRow
    {
        const char* id;
        const char* label;
        const char* suffix;
    };

    // The order is the layout: resized() puts entries s * 3 to s * 3 + 2 into section s, so index
    // 5 (section 1, third row) is Late Balance. The constructor also addresses that entry by
    // number for its tooltip, so moving a row means changing both places.
    constexpr std::array<NumberRow, 12> numberRows { {
        { "size", "Size", " %" }, { "modulation", "Modulation", " %" }, { "width", "Wet Width", " %" },
        { "predelay", "Pre-delay", " ms" }, { "decay", "Decay", " s" }, { "earlyLate", "Late Balance", " %" },
        { "damping", "Damping", " %" }, { "highpass", "Wet HP", " Hz" }, { "lowpass", "Wet LP", " Hz" },
        { "duck", "Duck", " %" }, { "mix", "Mix", " %" }, { "outputDb", "Output", " dB" },
    } };

    // Shares its index with sectionColours and with the groups of three in numberRows.
    constexpr std::array<const char*, 4> sectionTitles { "Space", "Time / Early-Late", "Damping / Filters", "Duck / Mix" };
    // Segments of the curve, not points: the loop in paintPlot includes both ends and so adds 201
    // points.
    constexpr int envelopePoints = 200;
}

EnvelopeView::EnvelopeView()
{
    setPanel ({ 30, 18, 30, 18 });
    setClipsToPlot (false);
    setTexts ({ { .text = "Nominal decay envelope: schematic, not measured RT60", .offset = -29, .height = 23, .fontHeight = 15.0f } });
    // paintPlot scales levels by a literal 90, which has to match this range or the curve no
    // longer fits the grid.
    setValueAxis ({ -90.0f, 0.0f });
    setValueGrid ({ .values = { 0, -30, -60, -90 }, .box = { -24, -8, 26, 18 }, .fontHeight = 15.0f,
                    .justification = juce::Justification::centredLeft, .lineSnap = UI::GridLabels::Snap::down,
                    .labelSnap = UI::GridLabels::Snap::exact });
}

// Called on each timer tick through showState, so equal values return without a repaint. An exact
// comparison is enough, because an untouched parameter yields the identical number again.
void EnvelopeView::setSettings (double decaySeconds, double newPreDelayMs)
{
    if (decaySeconds != decay || newPreDelayMs != preDelayMs)
    {
        decay = decaySeconds;
        preDelayMs = newPreDelayMs;
        repaint();
    }
}

// Labels the time axis at the quarters of the span. With a decay of 5 s and no pre-delay the span
// is 8 s, giving labels at 0, 2, 4, 6 and 8 s, each centred on its position by the 24 pixel shift
// of a 48 pixel box.
void EnvelopeView::paintOtherGrid (juce::Graphics& g, juce::Rectangle<float> plot)
{
    const auto span = ReverbEditor::envelopeSpanSeconds (decay, preDelayMs);
    g.setColour (UI::paletteText);
    g.setFont (juce::FontOptions (13.0f));

    for (int n = 0; n <= 4; ++n)
        g.drawText (Frame::numberText (n * span / 4.0, 2) + " s",
                    juce::Rectangle<float> (plot.getX() + (float) n * plot.getWidth() / 4.0f - 24.0f, plot.getBottom() + 4.0f, 48.0f, 20.0f),
                    juce::Justification::centred, false);
}

// Samples the nominal level at even time steps and joins the points. The path is a member that is
// cleared and refilled on each paint.
void EnvelopeView::paintPlot (juce::Graphics& g, juce::Rectangle<float> plot)
{
    const auto preDelay = preDelayMs / 1000.0;
    const auto span = ReverbEditor::envelopeSpanSeconds (decay, preDelayMs);
    curve.clear();

    for (int i = 0; i <= envelopePoints; ++i)
    {
        const auto t = i * span / envelopePoints;
        // Flat at 0 dB until the pre-delay has passed, then falling 60 dB per decay time: with a
        // decay of 2 s and no pre-delay, t = 1 s gives -30 dB. The floor of 0.2 keeps the division
        // valid while decay still has its initial value of 0.
        const auto level = t < preDelay ? 0.0 : -60.0 * (t - preDelay) / std::max (decay, 0.2);
        // Maps 0 dB to the top edge and -90 dB to the bottom. Lower levels are held at the bottom
        // edge, so the curve runs along it instead of leaving the plot.
        const juce::Point<float> point (plot.getX() + plot.getWidth() * (float) i / (float) envelopePoints,
                                        plot.getY() + plot.getHeight() * (float) std::min (90.0, std::max (0.0, -level)) / 90.0f);

        UI::addPolylinePoint (curve, point, i == 0);
    }

    g.setColour (ReverbEditor::sectionColours[0]);
    g.strokePath (curve, juce::PathStrokeType (2.0f));
}

// The third text is left empty here. setTaps() fills it through index 2 with the end of the time
// scale, so the order of the texts matters.
EarlyTapView::EarlyTapView()
{
    setPanel ({ 12, 18, 12, 18 });
    setClipsToPlot (false);
    setTexts ({ { .text = "Early reflection timing (schematic)", .height = 18, .fontHeight = 13.0f },
                { .text = "0", .edge = UI::PlotText::Edge::bottom, .offset = 2, .height = 18, .fontHeight = 13.0f },
                { .edge = UI::PlotText::Edge::bottom, .offset = 2, .height = 18, .fontHeight = 13.0f,
                  .justification = juce::Justification::centredRight } });
}

// Recomputes the scale, its label and the marks together, and only when a tap or the pre-delay
// differs from what is shown.
void EarlyTapView::setTaps (const std::array<float, numEarlyTaps>& tapMs, double preDelayMs)
{
    if (tapMs != taps || preDelayMs != preDelay)
    {
        taps = tapMs;
        preDelay = preDelayMs;
        // The last array element stands for the latest tap when the scale is chosen.
        spanMs = ReverbEditor::earlySpanMs (taps.back(), preDelay);
        setText (2, ReverbEditor::earlySpanText (spanMs));
        repaint();
    }
}

void EarlyTapView::paintPlot (juce::Graphics& g, juce::Rectangle<float> plot)
{
    g.setColour (ReverbEditor::sectionColours[1]);

    for (const auto tap : taps)
    {
        // The span is at least 25 ms, so the division is always defined. A tap at 50 ms with 20 ms
        // pre-delay on a 74 ms span lands at about 95% of the width.
        const auto x = plot.getX() + (float) ((tap + preDelay) * plot.getWidth() / spanMs);
        g.drawLine (x, plot.getBottom() - 18.0f, x, plot.getBottom());
    }
}

// Builds the controls, configures the plots, discards stale analysis data and then shows the
// present state.
ReverbEditor::ReverbEditor (Processor& p)
    : UI::Editor (UI::EditorContext::of (p), "Velmora Reverb", minWidth, minHeight),
      bypassToggle (p.core.parameters, "bypass", "Bypass"),
      presetBox (UI::PresetBox::Kind::momentary, UI::presetNames (presetTable)),
      processor (p),
      spectrum ({ .order = 11, .curveChannels = { 1, 1 } }) // wet left, wet right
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
        // A click only sets the parameter. The lit button is chosen in showState() from the
        // parameter's value, so it is also right after a preset or host change.
        button.setClickingTogglesState (false);
        button.setColour (juce::TextButton::buttonOnColourId, selectedCharacterColour);
        button.onClick = [this, j] { Frame::setParameterFromUi (processor.core.parameters, "character", (float) j); };
        addAndMakeVisible (button);
    }

    presetBox.setTooltip ("Load sound controls while preserving global bypass");
    // Shows the new state at once instead of waiting for the next timer tick.
    presetBox.onPreset = [this] (int index)
    {
        processor.core.applyPreset (index);
        showState (processor.core.snapshot());
    };

    for (size_t s = 0; s < sections.size(); ++s)
        sections[s] = UI::Card (sectionTitles[s], sectionColours[s]);

    spectrum.setPanel ({ 30, 18, 30, 18 });
    spectrum.setTexts ({ { .text = "Actual wet L / R spectrum", .offset = -29, .height = 23, .fontHeight = 13.0f },
                         { .text = "dBFS / bin, -90 ... +12", .offset = 4, .height = 20, .fontHeight = 13.0f } });
    spectrum.setValueAxis ({ -90.0f, 12.0f });
    spectrum.setFrequencyAxis ({ 30.0, 20000.0 });
    spectrum.setFrequencyGrid ({ .values = { 100, 1000, 10000 }, .box = { -20, 4, 40, 20 }, .fontHeight = 13.0f,
                                 .justification = juce::Justification::centred, .lineColour = juce::Colours::transparentBlack,
                                 .labelSnap = UI::GridLabels::Snap::exact });
    spectrum.setCurve (0, { sectionColours[2], 1.5f });
    spectrum.setCurve (1, { sectionColours[0], 1.5f });

    history.setPanel ({ 12, 18, 12, 18 });
    history.setClipsToPlot (false);
    history.setValueAxis ({ -90.0f, 12.0f, true });
    // Each record carries three values, but only input and wet are drawn; ducking is stored
    // without a curve. At 200 records per second, the history's 1600 entries make the 8 seconds
    // named in the caption.
    history.setSeries ({ { .index = levelInput, .colour = UI::colourGrey, .thickness = 1.4f, .decibels = true },
                         { .index = levelWet, .colour = UI::paletteAccent, .thickness = 1.4f, .decibels = true } });
    history.setTexts ({ { .text = "Actual input / wet peak history: last 8 s, before ducking / Mix / Output", .height = 20,
                          .fontHeight = 13.0f } });

    for (auto* view : std::initializer_list<juce::Component*> { &envelope, &earlyTaps, &spectrum, &history })
        addAndMakeVisible (view);

    // Whatever was queued before this window existed would otherwise appear as current signal, so
    // both queues are emptied first.
    processor.core.analysisBus.scope.drain ([] (const auto&) {});
    processor.core.analysisBus.levelFifo.drain ([] (const auto&) {});
    lastGeneration = processor.core.analysisBus.generation.load();
    showState (processor.core.snapshot());
    resized();
}

ReverbEditor::~ReverbEditor() = default;

// Carves areas off one rectangle, each call taking its share of what the previous ones left, so
// the order of the calls decides the layout. The std::min limits keep each share within the space
// available.
void ReverbEditor::resized()
{
    storeSize();

    const auto w = getWidth();
    auto content = bodyArea();
    const auto contentWidth = content.getWidth();

    for (size_t j = 0; j < characterButtons.size(); ++j)
        characterButtons[j].setBounds (370 + 95 * (int) j, 18, 90, 30);

    presetBox.setBounds (w - 338, 18, 270, 30);

    const auto columns = UI::splitColumns<4> (content.removeFromBottom (std::min (310, content.getHeight())));

    for (size_t s = 0; s < sections.size(); ++s)
    {
        auto column = columns[s];
        column.removeFromBottom (std::min (34, column.getHeight()));
        sections[s].setBounds (column.reduced (std::min (6, column.getWidth() / 2), std::min (6, column.getHeight() / 2)));

        UI::RowStack rows (sections[s].content());
        // The last section has a fourth row for the bypass toggle, so its rows are lower: 3 x 54 +
        // 32 = 194 pixels, close to the 3 x 64 = 192 of the others.
        const auto rowHeight = s < 3 ? 64 : 54;

        for (size_t k = 0; k < 3; ++k)
            rows.place (*numbers[s * 3 + k], rowHeight);

        if (s == 3)
            rows.place (bypassToggle, 32);
    }

    // The history takes the full width at the bottom, the spectrum the right third above it, the
    // early taps a strip under the envelope, and the envelope the rest.
    auto displays = content;
    history.setPlotBounds (displays.removeFromBottom (std::min (105, displays.getHeight())).reduced (25, 15));
    spectrum.setPlotBounds (displays.removeFromRight (contentWidth / 3).reduced (30, 40));
    earlyTaps.setPlotBounds (displays.removeFromBottom (std::min (75, displays.getHeight())).reduced (28, 16));
    envelope.setPlotBounds (displays.reduced (28, 40));
}

// At 60 dB per decay time, 1.6 decays reach -96 dB, so the curve meets the -90 dB floor before the
// right edge. A decay of 2 s with 100 ms pre-delay spans 3.3 s.
double ReverbEditor::envelopeSpanSeconds (double decaySeconds, double preDelayMs)
{
    return std::max (1.0, decaySeconds * 1.6 + preDelayMs / 1000.0);
}

// The 8% margin keeps the last mark off the right edge: a last tap at 50 ms with 20 ms pre-delay
// gives 54 + 20 = 74 ms.
double ReverbEditor::earlySpanMs (double lastTapMs, double preDelayMs)
{
    return std::max (25.0, lastTapMs * 1.08 + preDelayMs);
}

juce::String ReverbEditor::earlySpanText (double spanMs)
{
    char text[32] {};
    // "%g" drops trailing zeros, so 25.0 reads "25".
    std::snprintf (text, sizeof (text), "%g", spanMs);
    return juce::String (text) + " ms";
}

// The over flag depends on the output peak alone; paint() uses it to pick the text colour.
std::pair<juce::String, bool> ReverbEditor::statusText (bool bypassed, bool transition, float wetLevel,
                                                         float duckDb, float outputPeak)
{
    const auto over = UI::isOver (outputPeak);
    juce::String text (bypassed ? "BYPASSED" : "ACTIVE");

    if (transition)
        text << " | Space transition";

    text << " | Tail " << Frame::peakText (wetLevel) << " dBFS | Duck " << Frame::numberText (duckDb, 1)
         << " dB | Out " << Frame::peakText (outputPeak) << " dBFS";

    if (over)
        text << " OVER";

    return { text, over };
}

// Shared by the constructor, the preset callback and the timer. Parameters come from the snapshot
// passed in, while tap times and sample rate come from the bus.
void ReverbEditor::showState (const ParameterSnapshot& snapshot)
{
    const auto character = (int) std::lround (snapshot[characterIndex]);

    for (size_t j = 0; j < characterButtons.size(); ++j)
        characterButtons[j].setToggleState (character == (int) j, juce::dontSendNotification);

    presetBox.showText (processor.core.presetText (snapshot));

    auto& bus = processor.core.analysisBus;
    std::array<float, numEarlyTaps> taps {};

    for (size_t k = 0; k < taps.size(); ++k)
        taps[k] = bus.earlyTapMs[k].load();

    envelope.setSettings (snapshot[decayIndex], snapshot[predelayIndex]);
    earlyTaps.setTaps (taps, snapshot[predelayIndex]);
    spectrum.setSampleRate (bus.sampleRate.load());
}

void ReverbEditor::clearHistories()
{
    spectrum.analyser().clear();
    history.clear();
    peaks.clear();
}

// Moves everything queued since the last tick into the displays. The analysis runs once after the
// pushes, so it includes the newest samples.
void ReverbEditor::drainAndAnalyse()
{
    auto& bus = processor.core.analysisBus;

    // A new generation means the stored data belongs to an earlier run. The queues are emptied
    // along with the displays, since their records may also predate the change.
    if (const auto generation = bus.generation.load(); generation != lastGeneration)
    {
        clearHistories();
        lastGeneration = generation;
        bus.scope.drain ([] (const auto&) {});
        bus.levelFifo.drain ([] (const auto&) {});
    }

    // The first two entries of a scope record are wet left and right; the input samples that
    // follow are not plotted.
    bus.scope.drain ([this] (const ReverbBus::ScopeRecord& record) { spectrum.analyser().push ({ record[0], record[1] }); });
    bus.levelFifo.drain ([this] (const LevelRecord& record) { history.push (record); });
    spectrum.analyser().analyse();
    peaks.takeFrom (bus);
}

void ReverbEditor::timerCallback()
{
    if (isRenderingOffline())
        return;

    drainAndAnalyse();
    showState (processor.core.snapshot());
    repaint();
}

void ReverbEditor::paint (juce::Graphics& g)
{
    g.fillAll (UI::paletteBackground);
    UI::paintHeader (g, "Reverb", getWidth());

    for (const auto& section : sections)
        section.paint (g);

    const auto& bus = processor.core.analysisBus;
    // The hold is ordered input 1, input 2, output 1, output 2, so the status line takes its peak
    // from the two outputs.
    const auto [text, over] = statusText (processor.core.snapshot()[bypassIndex] > 0.5f, bus.spaceTransition.load(),
                                          bus.wetLevel.load(), bus.duckDb.load(), peaks.largest (2, 2));
    g.setColour (over ? UI::overColour : UI::paletteText);
    g.setFont (juce::FontOptions (13.0f));
    g.drawText (text, 24, getHeight() - 38, getWidth() - 48, 23, juce::Justification::centred, false);
}

} // namespace Reverb
