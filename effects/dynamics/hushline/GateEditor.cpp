/*
 * Builds the gate's window: a scrolling history of key level and attenuation above three cards of
 * controls, with a status line below. On each timer tick the editor empties the processor's scope
 * into the history, updates a decaying sidechain peak, refreshes what depends on the parameters
 * and asks for a repaint. The painting code then reads the current snapshot, the bus values and
 * that peak to word the status line. The two threshold lines reach the history through
 * refreshControls, not through the scope records.
 */
#include "GateEditor.h"
#include "Processor.h"

#include "frame/NumberText.h"
#include "frame/ui/Header.h"

namespace Hushline
{

namespace
{
    const juce::Colour amber { 0xffffc46c };
    const juce::Colour lightCyan { 0xff70d8ee };
    const juce::Colour salmon { 0xffff8c87 };

    // Positions in the sections array, shared by the constructor, which styles the cards, and
    // resized, which places them.
    enum Section
    {
        detection,
        envelope,
        attenuationAndAudition
    };
}

//==============================================================================
GateHistory::GateHistory() : UI::LevelHistory (length, 4)
{
    setPanel ({ 38, 40, 38, 40 });
    setClipsToPlot (false); // the threshold labels may stand above the plot; the curves are clamped to it
    setValueAxis ({ lowestLevel, 0.0f, true });

    UI::GridLabels grid;
    grid.values = { -96.0, -72.0, -48.0, -24.0, 0.0 };
    grid.box = { -38, -8, 36, 18 };
    grid.justification = juce::Justification::right;
    setValueGrid (grid);

    // The indices pick entries of the records that timerCallback pushes: 0 is the key envelope on
    // the plot's main axis, 1 the attenuation on an axis of its own, since its span in dB differs.
    setSeries ({ { .index = 0, .colour = UI::paletteAccent, .thickness = 1.7f },
                 { .index = 1, .colour = salmon, .thickness = 1.7f, .axis = UI::ValueAxis { deepestAttenuation, 0.0f, true } } });
    setSpan (Span::recordedPoints, true);

    setTexts ({ { .text = "Filtered key envelope (dBFS)   /   Attenuation (0 to 80 dB, top to bottom)", .offset = -34,
                  .height = 28, .fontHeight = 17.0f, .justification = juce::Justification::left },
                { .text = "Last 6 seconds", .edge = UI::PlotText::Edge::bottom, .offset = 8, .height = 20,
                  .justification = juce::Justification::right } });
}

void GateHistory::setThresholds (float openDb, float closeDb)
{
    // refreshControls calls this on every tick, so unchanged thresholds leave early. Exact
    // comparison is enough, as the same parameters give the same floats again.
    if (openDb == openThreshold && closeDb == closeThreshold)
        return;

    openThreshold = openDb;
    closeThreshold = closeDb;
    repaint();
}

void GateHistory::paintBehind (juce::Graphics& g, juce::Rectangle<float> plot)
{
    // The offset sets a 20-pixel label above its line (-22) or below it (2). The open label goes
    // above and the close label below, so they do not overlap even when zero hysteresis puts both
    // lines at the same height.
    const auto line = [&] (float dB, juce::Colour colour, const juce::String& text, int labelOffset) {
        const auto y = valueAxis().yOf (dB, plot);
        g.setColour (colour);
        g.drawLine (plot.getX(), y, plot.getRight(), y, 1.5f);
        g.drawText (text, juce::Rectangle<float> (plot.getX() + 6.0f, y + (float) labelOffset, 180.0f, 20.0f),
                    juce::Justification::left, false);
    };

    g.setFont (juce::FontOptions (14.0f));
    line (openThreshold, amber, openLabel (openThreshold), -22);
    line (closeThreshold, amber.withAlpha (0.5f), closeLabel (closeThreshold), 2);
}

//==============================================================================
GateEditor::GateEditor (Processor& p)
    : UI::Editor (UI::EditorContext::of (p), "Velmora Hushline", minWidth, minHeight),
      openThreshold (p.core.parameters, "thresholdDb", "Open Threshold", " dBFS"),
      hysteresis (p.core.parameters, "hysteresisDb", "Hysteresis", " dB"),
      detectorHighpass (p.core.parameters, "highpassHz", "Detector HP", " Hz"),
      detectorLowpass (p.core.parameters, "lowpassHz", "Detector LP", " Hz"),
      attack (p.core.parameters, "attackMs", "Attack", " ms"),
      hold (p.core.parameters, "holdMs", "Hold", " ms"),
      release (p.core.parameters, "releaseMs", "Release", " ms"),
      maximumAttenuation (p.core.parameters, "rangeDb", "Maximum Attenuation", " dB"),
      expanderRatio (p.core.parameters, "ratio", "Expander Ratio", ":1"),
      keySource (p.core.parameters, "source", "Key Source"),
      mode (p.core.parameters, "mode", "Mode"),
      keyListen (p.core.parameters, "listen", "Key Listen"),
      bypass (p.core.parameters, "bypass", "Bypass"),
      presetBox (UI::PresetBox::Kind::momentary, UI::presetNames (presetTable)),
      processor (p)
{
    presetBox.setTextWhenNothingSelected ("Load preset");
    presetBox.setTooltip ("Loads sound settings; preserves bypass and clears Listen");
    presetBox.onPreset = [this] (int index) { processor.applyPreset (index); };

    addAndMakeVisible (history);

    for (auto* control : std::initializer_list<juce::Component*> { &openThreshold, &hysteresis, &detectorHighpass, &detectorLowpass,
                                                                    &attack, &hold, &release, &maximumAttenuation, &expanderRatio,
                                                                    &keySource, &mode, &keyListen, &bypass, &presetBox })
        addAndMakeVisible (control);

    auto sectionStyle = UI::CardStyle::titled();
    sectionStyle.titleInset = 14;
    sectionStyle.titleTop = 14;
    sectionStyle.titleHeight = 22;
    sections[detection] = UI::Card ("DETECTION", amber, sectionStyle);
    sections[envelope] = UI::Card ("ENVELOPE", UI::paletteAccent, sectionStyle);
    sections[attenuationAndAudition] = UI::Card ("ATTENUATION / AUDITION", lightCyan, sectionStyle);

    // The history starts empty: records left from an earlier editor are not this one's.
    processor.core.analysisBus.scope.drain ([] (const auto&) {});

    // Sets the threshold lines and the ratio control's state now, so the first paint does not have
    // to wait for a timer tick.
    refreshControls();
    // A size set while the base class was being constructed cannot reach this override, so the
    // first layout is requested here.
    resized();
}

GateEditor::~GateEditor()
{
    // The callback captured this editor, so it is dropped before the members are destroyed.
    presetBox.onPreset = nullptr;
}

void GateEditor::resized()
{
    storeSize();

    const auto width = getWidth(), height = getHeight();
    const auto x0 = UI::Editor::margin;
    // The sizes are held at 0 or more throughout, so a very small window gives empty areas and not
    // negative ones.
    const auto innerWidth = std::max (width - 48, 0);
    const auto innerHeight = std::max (height - 48, 0);
    const auto header = std::min (innerHeight, 58);
    const auto y0 = 24 + header;
    // What remains after the header and a strip of 32 pixels at the bottom. The cards take up to
    // 322 of it and the history gets the rest, so a shrinking window uses up the history before it
    // squeezes the cards. At a height of 1000, rest is 862, the cards start at 622 and 540 are
    // left above them.
    const auto rest = innerHeight - header - std::min (innerHeight - header, 32);
    const auto sectionHeight = std::min (rest, 322);
    const auto sectionTop = y0 + rest - sectionHeight;
    const auto above = rest - sectionHeight;

    // The division drops a remainder, which the third column picks up: 1000 pixels split into 333,
    // 333 and 334.
    const auto column = innerWidth / 3;
    const auto w1 = std::min (innerWidth, column);
    const auto w2 = std::min (innerWidth - w1, column);
    const auto h = std::max (sectionHeight - 12, 0);
    sections[detection].setBounds ({ x0 + 6, sectionTop + 6, std::max (w1 - 12, 0), h });
    sections[envelope].setBounds ({ x0 + w1 + 6, sectionTop + 6, std::max (w2 - 12, 0), h });
    sections[attenuationAndAudition].setBounds ({ x0 + w1 + w2 + 6, sectionTop + 6, std::max (innerWidth - w1 - w2 - 12, 0), h });

    const auto layOut = [] (const UI::Card& section, std::initializer_list<std::pair<juce::Component*, int>> rows) {
        const auto area = section.getBounds();
        // A card 310 high loses 14 at the top and bottom and 20 for its title, which leaves 262
        // for its rows.
        const auto inner = std::max (area.getHeight() - 28, 0);
        const auto title = std::min (inner, 20);
        UI::RowStack stack ({ area.getX() + 14, area.getY() + 14 + title, std::max (area.getWidth() - 28, 0), inner - title });

        for (const auto& [component, tallest] : rows)
            stack.place (*component, tallest);
    };

    layOut (sections[detection], { { &openThreshold, 52 }, { &hysteresis, 52 }, { &detectorHighpass, 52 }, { &detectorLowpass, 52 }, { &keySource, 64 } });
    layOut (sections[envelope], { { &mode, 64 }, { &attack, 62 }, { &hold, 62 }, { &release, 62 } });
    layOut (sections[attenuationAndAudition],
            { { &maximumAttenuation, 64 }, { &expanderRatio, 64 }, { &keyListen, 40 }, { &bypass, 40 }, { &presetBox, 36 } });

    // The inset leaves room around the plot for the scale labels and the two captions, which are
    // drawn outside it.
    history.setPlotBounds ({ x0 + 55, y0 + 50, std::max (innerWidth - 110, 0), std::max (above - 100, 0) });
}

void GateEditor::timerCallback()
{
    // During an offline render the scope is not drained here, so the history and the sidechain
    // peak stay as they were.
    if (isRenderingOffline())
        return;

    auto largestSidechain = 0.0f;

    processor.core.analysisBus.scope.drain ([&] (const Frame::AnalysisBus::ScopeRecord& record) {
        // A negative third entry is a marker, not a point to plot: it empties the history, and
        // drawing resumes with the records after it.
        if (record[2] < 0.0f)
        {
            history.clear();
            return;
        }

        history.push (std::span<const float> (record));
        largestSidechain = std::max (largestSidechain, record[3]);
    });

    // Jumps up at once to the largest value of this tick and otherwise falls by a fixed factor per
    // tick, so short gaps in the sidechain do not make the status text flicker.
    sidechainPeak = std::max (sidechainDecay * sidechainPeak, largestSidechain);

    refreshControls();
    history.repaint();
    repaint();
}

void GateEditor::refreshControls()
{
    const auto snapshot = processor.core.snapshot();
    // The ratio can be edited only while the first mode choice is selected.
    expanderRatio.setEnabled (snapshot[modeIndex] < 0.5f);
    // The gate's closing level is given as a distance below the opening one: -40 dB with 6 dB of
    // hysteresis draws the second line at -46.
    history.setThresholds (snapshot[thresholdDbIndex], snapshot[thresholdDbIndex] - snapshot[hysteresisDbIndex]);
}

juce::String GateEditor::statusText() const
{
    const auto snapshot = processor.core.snapshot();
    const auto& bus = processor.core.analysisBus;

    juce::String state;

    // Bypass outranks key listening, and both hide the gate's own state, which is shown only when
    // neither is on.
    if (snapshot[bypassIndex] > 0.5f)
        state = "BYPASSED";
    else if (snapshot[listenIndex] > 0.5f)
        state = "KEY LISTEN";
    else
        switch ((int) bus.values[2].load())
        {
            case 2: state = "OPEN"; break;
            case 1: state = "HOLD"; break;
            default: state = "CLOSED"; break;
        }

    return state + "    Attenuation " + Frame::numberText (bus.values[1].load(), 1) + " dB    Stereo linked    Key: "
         + (snapshot[sourceIndex] > 0.5f ? "Sidechain" : "Main") + "    Sidechain: "
         + (sidechainPeak > sidechainSignalLevel ? "signal" : "silent / absent");
}

void GateEditor::paint (juce::Graphics& g)
{
    const auto width = getWidth(), height = getHeight();

    // The background fills the whole window, so it has to come before the header, the cards and
    // the text.
    g.fillAll (UI::paletteBackground);
    UI::paintHeader (g, "Hushline", width);

    for (const auto& section : sections)
        section.paint (g);

    g.setColour (UI::paletteText);
    g.setFont (juce::FontOptions (14.0f));
    // The line fits below the cards because resized keeps the bottom 56 pixels free of them.
    g.drawText (statusText(), 24, height - 38, std::max (width - 48, 0), 24, juce::Justification::centred, true);
}

} // namespace Hushline
