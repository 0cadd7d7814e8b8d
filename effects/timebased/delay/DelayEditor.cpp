/*
 * Shows and edits the delay's settings and draws its predicted echoes, recent levels and status.
 * Controls write to the processor's parameters, while measured times, tempo and levels come back
 * through its analysis bus. A timer moves queued meter records into the history plot, updates
 * which controls are usable and requests a repaint, which reads the bus and a parameter snapshot
 * afresh. Layout sets the rectangles that painting uses and addresses controls by array position,
 * so their order in the constructor must match it.
 */
#include "DelayEditor.h"
#include "Processor.h"

#include "frame/NumberText.h"
#include "frame/dsp/Decibels.h"
#include "frame/ui/Header.h"

#include <cmath>

namespace Delay
{

namespace
{
    constexpr double capMs = 30000.0;

    // Position ties each title to its colour in the constructor and to its controls in resized, so
    // all three must be reordered together.
    constexpr std::array<const char*, 4> groupTitles { "Time / Sync", "Feedback / Filters", "Modulation / Color", "Duck / Mix / Output" };

    void drawTextAt (juce::Graphics& g, const juce::String& text, juce::Rectangle<int> area, juce::Justification j)
    {
        g.drawText (text, area, j, true);
    }
}

DelayEditor::DelayEditor (Processor& p)
    : UI::Editor (UI::EditorContext::of (p), "Velmora Delay", minWidth, minHeight),
      numbers { {
          { p.core.parameters, "timeL", "L Free Time", " ms" },
          { p.core.parameters, "timeR", "R Free Time", " ms" },
          { p.core.parameters, "feedback", "Feedback", " %" },
          { p.core.parameters, "highpass", "Feedback HP", " Hz" },
          { p.core.parameters, "lowpass", "Feedback LP", " Hz" },
          { p.core.parameters, "color", "Color", " %" },
          { p.core.parameters, "modRate", "Mod Rate", " Hz" },
          { p.core.parameters, "modDepth", "Mod Depth", " ms" },
          { p.core.parameters, "duck", "Duck", " %" },
          { p.core.parameters, "mix", "Mix", " %" },
          { p.core.parameters, "outputDb", "Output", " dB" },
      } },
      choices { {
          { p.core.parameters, "divisionL", "L Division" },
          { p.core.parameters, "divisionR", "R Division" },
          { p.core.parameters, "routing", "Routing" },
      } },
      syncToggle (p.core.parameters, "sync", "Host Sync"),
      bypassToggle (p.core.parameters, "bypass", "Bypass"),
      presetBox (UI::PresetBox::Kind::momentary, UI::presetNames (presetTable)),
      processor (p)
{
    tapButton.setTooltip (juce::String (juce::CharPointer_UTF8 (
        "In free-time mode, tap twice or more; each 200\xe2\x80\x93" "2000 ms interval sets both channel times")));

    presetBox.setTooltip ("Load sound settings; bypass is preserved");

    for (auto& number : numbers)
        addAndMakeVisible (number);

    for (auto& choice : choices)
        addAndMakeVisible (choice);

    addAndMakeVisible (syncToggle);
    addAndMakeVisible (bypassToggle);
    addAndMakeVisible (tapButton);
    addAndMakeVisible (presetBox);

    const std::array<juce::Colour, 4> groupColours { UI::colourCyan, UI::colourOrange, UI::colourLavender, UI::paletteAccent };
    auto groupStyle = UI::CardStyle::titled();
    groupStyle.titleSpace = 26;

    for (size_t i = 0; i < groups.size(); ++i)
        groups[i] = UI::Card (groupTitles[i], groupColours[i], groupStyle);

    history.setPanel ({ 12, 18, 12, 18 });
    history.setValueAxis ({ -90.0f, 12.0f, true });
    history.setSeries ({ { .index = 2, .colour = UI::colourGrey, .thickness = 1.5f, .decibels = true },
                         { .index = 0, .colour = UI::paletteAccent, .thickness = 1.5f, .decibels = true } });
    history.setTexts ({ { .text = "Actual input / filtered return level | last 4 seconds | -90 ... +12 dBFS", .height = 20,
                          .fontHeight = 15.0f, .ellipsis = true } });
    addAndMakeVisible (history);

    tapButton.onClick = [this] { tap (juce::Time::getMillisecondCounterHiRes()); };
    presetBox.onPreset = [this] (int index) { processor.core.applyPreset (index); };

    // Records queued before the editor existed are discarded. Noting the generation here keeps the
    // first timer tick from clearing the history again unless a new generation has begun.
    processor.core.analysisBus.scope.drain ([] (const auto&) {});
    seenGeneration = processor.core.analysisBus.generation.load();
    refreshControls();
    resized();
}

DelayEditor::~DelayEditor()
{
    // Both callbacks capture this, so they are detached before the members they use are destroyed.
    tapButton.onClick = nullptr;
    presetBox.onPreset = nullptr;
}

void DelayEditor::tap (double nowMs)
{
    // The first tap only starts the measurement, however early after start-up the counter is read.
    const auto interval = lastTapMs > 0.0 ? nowMs - lastTapMs : -1.0;
    // Stored even when the interval is rejected, so after a long pause this tap starts the next
    // measurement.
    lastTapMs = nowMs;

    // The limits equal 300 and 30 BPM, both included. Taps 500 ms apart set both channels to 500
    // ms and show 120.0 BPM; only the latest interval counts, without averaging.
    if (interval >= 200.0 && interval <= 2000.0)
    {
        Frame::setParameterFromUi (processor.core.parameters, "timeL", (float) interval);
        Frame::setParameterFromUi (processor.core.parameters, "timeR", (float) interval);
        tapStatus = Frame::numberText (60000.0 / interval, 1) + " BPM tapped";
    }
    else
    {
        tapStatus = "Tap again";
    }
}

void DelayEditor::clearHistory()
{
    history.clear();
    shownPeaks.clear();
}

void DelayEditor::timerCallback()
{
    if (isRenderingOffline())
        return;

    auto& bus = processor.core.analysisBus;

    // A changed generation makes the collected data stale. Plot and peaks are cleared and queued
    // records dropped before the normal drain below, so old and new signal do not join into one
    // curve.
    if (const auto generation = bus.generation.load(); generation != seenGeneration)
    {
        clearHistory();
        seenGeneration = generation;
        bus.scope.drain ([] (const auto&) {});
    }

    bus.scope.drain ([this] (const auto& record) { history.push (record); });
    shownPeaks.takeFrom (bus);

    refreshControls();
    repaint();
}

// Free times and tapping are usable only while sync is off, the divisions only while it is on.
// Running on the timer also picks up changes that did not come from this editor.
void DelayEditor::refreshControls()
{
    const auto synced = processor.core.snapshot()[syncIndex] > 0.5f;
    choices[0].setEnabled (synced);
    choices[1].setEnabled (synced);
    numbers[0].setEnabled (! synced);
    numbers[1].setEnabled (! synced);
    tapButton.setEnabled (! synced);

    presetBox.showText (presetText());
}

juce::String DelayEditor::presetText() const
{
    return processor.core.presetText (processor.core.snapshot());
}

void DelayEditor::layOutColumn (const UI::Card& group, std::initializer_list<std::pair<juce::Component*, int>> rows)
{
    UI::RowStack stack (group.content());

    for (const auto& [component, tallest] : rows)
        stack.place (*component, tallest);
}

// Stacks three rows of two columns: sync and tap, then the divisions, then the free times. Heights
// are given out from the top, so a short card squeezes the lowest row first. A card of 300 by 264
// has ih 244 and gets rows of 34, 70 and 70; with ih 150, e is 84 and the last row keeps only 14.
void DelayEditor::layOutTimeGroup (juce::Rectangle<int> group)
{
    const auto x = group.getX();
    const auto iw = std::max (0, group.getWidth() - 20);
    const auto ih = std::max (0, group.getHeight() - 20);
    const auto title = std::min (ih, 26);
    const auto half = iw / 2;

    const auto row1 = group.getY() + title + 10;
    const auto r1 = std::min (ih - title, 34);
    syncToggle.setBounds (x + 10, row1, half, r1);
    tapButton.setBounds (x + 10 + half, row1 + 2, iw - half, std::max (0, r1 - 4));

    const auto e = std::max (0, ih - title - r1 - 6);
    const auto row2 = row1 + r1 + 3;
    const auto h2 = std::min (e, 70);
    const auto leftWidth = std::max (0, half - 6);
    const auto rightWidth = std::max (0, iw - half - 6);
    choices[0].setBounds (x + 13, row2, leftWidth, h2);
    choices[1].setBounds (x + 13 + half, row2, rightWidth, h2);

    const auto row3 = row2 + h2;
    const auto h3 = std::min (e - h2, 70);
    numbers[0].setBounds (x + 13, row3, leftWidth, h3);
    numbers[1].setBounds (x + 13 + half, row3, rightWidth, h3);
}

void DelayEditor::resized()
{
    storeSize();
    const auto w = getWidth();
    presetBox.setBounds (w - 338, 18, 270, 30);

    const auto body = bodyArea();
    const auto contentWidth = body.getWidth();
    // The controls take up to 310 pixels at the bottom and the plots get the rest: a body of 710
    // leaves g at 400.
    const auto stripHeight = std::min (body.getHeight(), 310);
    const auto g = body.getHeight() - stripHeight;
    const auto displayTop = body.getY();
    const auto displayBottom = displayTop + g;

    const auto columns = UI::splitColumns<4> ({ 24, displayBottom, contentWidth, std::max (0, stripHeight - 34) });

    for (size_t i = 0; i < groups.size(); ++i)
        groups[i].setBounds (columns[i].reduced (6));

    const auto plotWidth = std::max (0, w - 98);
    // The history takes at most 115 pixels at the bottom of the display area and the echo plan
    // what remains. With g at 400 they are 79 and 400 - 115 - 96 = 189 high; the zero limits
    // prevent negative heights in small windows.
    const auto strip = std::min (g, 115);
    history.setPlotBounds ({ 49, displayBottom - (strip - 18), plotWidth, std::max (0, strip - 36) });
    planBounds = { 49, displayTop + 48, plotWidth, std::max (0, g - strip - 96) };

    layOutTimeGroup (groups[0].getBounds());
    layOutColumn (groups[1], { { &choices[2], 48 }, { &numbers[2], 54 }, { &numbers[3], 54 }, { &numbers[4], 54 } });
    layOutColumn (groups[2], { { &numbers[5], 64 }, { &numbers[6], 64 }, { &numbers[7], 64 } });
    layOutColumn (groups[3], { { &numbers[8], 54 }, { &numbers[9], 54 }, { &numbers[10], 54 }, { &bypassToggle, 32 } });
}

// Covers four times the longer delay: 500 and 250 ms give 2 s. The floor of 0.5 s also keeps the
// divisor in drawEchoPlan above zero, and the ceiling of 120 s is four times the 30 s cap.
double DelayEditor::planWindowSeconds (double leftMs, double rightMs) noexcept
{
    return std::clamp (4.0 * std::max (leftMs, rightMs) * 0.001, 0.5, 120.0);
}

std::vector<DelayEditor::Echo> DelayEditor::echoPlan (int first, double leftSeconds, double rightSeconds, bool pingPong,
                                                      float feedback, double windowSeconds)
{
    std::vector<Echo> echoes;
    double t = 0.0;

    // The fixed limit ends the loop even when both times are 0 and t never passes the window.
    for (int k = 0; k < maxPlannedEchoes; ++k)
    {
        const auto side = pingPong ? (first + k) % 2 : first;
        t += side == 0 ? leftSeconds : rightSeconds;

        if (t > windowSeconds)
            break;

        echoes.push_back ({ t, side, std::pow (feedback, (float) k) });
    }

    return echoes;
}

DelayEditor::StatusLine DelayEditor::timeStatus() const
{
    const auto& bus = processor.core.analysisBus;
    const auto snapshot = processor.core.snapshot();

    auto text = "L " + Frame::numberText (bus.timeMs[0].load(), 1) + " ms / R " + Frame::numberText (bus.timeMs[1].load(), 1) + " ms";

    if (snapshot[syncIndex] > 0.5f)
        text << " | " << Frame::numberText (bus.tempoBpm.load(), 2) << " BPM" << (bus.tempoFallback.load() ? " FALLBACK" : " host");
    else if (tapStatus.isNotEmpty())
        text << " | " << tapStatus;

    // The cap is judged by the requested times, so the line can show the time in use beside the
    // one asked for. One side above 30000 ms is enough to raise the warning.
    const auto requestedL = bus.requestedMs[0].load();
    const auto requestedR = bus.requestedMs[1].load();
    const auto capped = requestedL > capMs || requestedR > capMs;

    if (capped)
        text << " | 30 s CAP: requested " << juce::String (juce::roundToInt (requestedL)) << " / "
             << juce::String (juce::roundToInt (requestedR)) << " ms";

    return { text, capped };
}

DelayEditor::StatusLine DelayEditor::levelStatus() const
{
    const auto snapshot = processor.core.snapshot();
    const auto output = shownPeaks.largest (2, 2);
    const auto over = UI::isOver (output);

    auto text = juce::String (snapshot[bypassIndex] > 0.5f ? "BYPASSED" : "ACTIVE")
              + " | Duck " + Frame::numberText (processor.core.analysisBus.duckDb.load(), 1)
              + " dB | In " + Frame::peakText (shownPeaks.largest (0, 2)) + " / Out " + Frame::peakText (output) + " dBFS";

    if (over)
        text << " OVER";

    return { text, over };
}

void DelayEditor::drawEchoPlan (juce::Graphics& g, const ParameterSnapshot& snapshot) const
{
    const auto& bus = processor.core.analysisBus;
    const auto area = planBounds.toFloat();
    const auto x = area.getX(), y = area.getY(), w = area.getWidth(), h = area.getHeight();
    const auto leftSeconds = bus.timeMs[0].load() * 0.001;
    const auto rightSeconds = bus.timeMs[1].load() * 0.001;
    const auto window = planWindowSeconds (bus.timeMs[0].load(), bus.timeMs[1].load());
    const auto pingPong = snapshot[routingIndex] >= 0.5f;
    const auto feedback = snapshot[feedbackIndex] * 0.01f;
    // With h at 200 the lanes lie 64 and 158 below the top, and a bar of amplitude 1 is 56 high.
    // Such a bar in the lower lane ends at 102, clear of the upper lane.
    const std::array<float, 2> lanes { y + 0.32f * h, y + 0.79f * h };

    g.setFont (juce::FontOptions (15.0f));

    for (int side = 0; side < 2; ++side)
    {
        const auto lane = lanes[(size_t) side];
        g.setColour (UI::paletteBackground);
        g.drawHorizontalLine ((int) lane, x, x + w);
        g.setColour (UI::paletteText);
        drawTextAt (g, side == 0 ? "L" : "R", { (int) x - 18, (int) lane - 12, 18, 24 }, juce::Justification::centredLeft);
    }

    // Colour tells which channel the sound entered and the lane where the echo is heard, so in
    // ping-pong each colour can appear in both lanes.
    for (int j = 0; j < 2; ++j)
    {
        g.setColour ((j == 0 ? UI::colourCyan : UI::colourOrange).withAlpha (0.8f));

        for (const auto& echo : echoPlan (j, leftSeconds, rightSeconds, pingPong, feedback, window))
        {
            // Bars rise from the lane in proportion to amplitude; the 2 pixel minimum below keeps
            // even an echo of amplitude 0 visible.
            const auto n = 0.28f * h * echo.amplitude;
            const auto centre = x + w * (float) (echo.seconds / window);
            g.fillRoundedRectangle (centre - 3.0f, lanes[(size_t) echo.side] - n, 6.0f, std::max (n, 2.0f), 2.0f);
        }
    }

    g.setColour (UI::paletteText);
    g.setFont (juce::FontOptions (13.0f));

    for (int j = 0; j <= 4; ++j)
    {
        const auto centre = x + w * (float) j / 4.0f;
        drawTextAt (g, Frame::numberText (j * window / 4.0, 2) + " s",
                    { juce::roundToInt (centre) - 28, (int) (y + h) + 5, 56, 20 }, juce::Justification::centred);
    }

    // The running time wraps at the window's length: 5.3 s in a 2 s window leaves 1.3 s, so the
    // cursor stands at 65 percent. It does not follow any particular echo.
    const auto cursor = x + w * (float) (std::fmod ((double) bus.dspSeconds.load(), window) / window);
    g.setColour (UI::paletteAccent.withAlpha (0.6f));
    g.drawVerticalLine ((int) cursor, y, y + h);

    g.setColour (UI::paletteText);
    g.setFont (juce::FontOptions (15.0f));
    drawTextAt (g, "Cursor: running DSP time. Mono Ping-pong begins left; stereo begins on each source channel.",
                { planBounds.getX(), planBounds.getY() - 8, planBounds.getWidth(), 20 }, juce::Justification::centredLeft);
}

void DelayEditor::paint (juce::Graphics& g)
{
    const auto w = getWidth();
    const auto h = getHeight();

    g.fillAll (UI::paletteBackground);
    UI::paintHeader (g, "Delay", w);

    const auto snapshot = processor.core.snapshot();

    for (const auto& group : groups)
        group.paint (g);

    // The panel is filled first, or it would cover its heading and the echo plan. The extra 18
    // pixels at the sides and 34 above and below make room for the heading, channel letters and
    // time labels.
    g.setColour (UI::palettePanel);
    g.fillRoundedRectangle (planBounds.toFloat().expanded (18.0f, 34.0f), 12.0f);

    g.setColour (UI::paletteText);
    g.setFont (juce::FontOptions (15.0f));
    drawTextAt (g, "Echo plan: estimated amplitudes before filters / color / ducking",
                { planBounds.getX(), planBounds.getY() - 31, planBounds.getWidth(), 24 }, juce::Justification::centredLeft);

    drawEchoPlan (g, snapshot);

    const auto first = timeStatus();
    g.setColour (first.warning ? UI::colourOrange : UI::paletteText);
    g.setFont (juce::FontOptions (15.0f));
    drawTextAt (g, first.text, { 24, h - 64, w - 48, 23 }, juce::Justification::centred);

    const auto second = levelStatus();
    g.setColour (second.warning ? UI::overColour : UI::paletteText);
    drawTextAt (g, second.text, { 24, h - 38, w - 48, 23 }, juce::Justification::centred);
}

} // namespace Delay
