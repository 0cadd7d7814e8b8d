/*
 * Shows and edits the modulation settings and plots the LFO and output level as they run. A timer
 * tick drains the analysis bus, thins its per-sample records into two histories, then refreshes
 * control states and preset box from the parameters and repaints. The sweep plot uses no audio: it
 * is recalculated from the parameter snapshot at each paint. Layout is split between resized,
 * which places controls and plot areas, and paint, which derives the note positions again from the
 * same layoutOf result.
 */
#include "ModulationEditor.h"
#include "ModulationEngine.h"
#include "Processor.h"

#include "frame/NumberText.h"
#include "frame/ui/Header.h"
#include "frame/ui/Polyline.h"

#include <cmath>

namespace Modulation
{

namespace
{
    // Cyan stands for the left channel and violet for the right in both the LFO history and the
    // sweep plot; the history's caption names these colours, so it must follow a change here.
    const juce::Colour violet { 0xffa995ef };
    const juce::Colour cyan { 0xff65d9ee };
    const juce::Colour blue { 0xff80aef0 };
    const juce::Colour buttonOn { 0xff2e6570 };

    constexpr int headerSpace = 58;
    constexpr int buttonRow = 36;
    constexpr int buttonGap = 14;
    constexpr int cardsTallest = 300;
    constexpr int displayGap = 20;

    /** The content rectangle, the top of the cards and their height for an editor size. */
    struct Layout
    {
        juce::Rectangle<int> content;
        int cardsTop = 0, cardsHeight = 0;
    };

    // Anchors the cards to the bottom and caps their height, so extra window height goes to the
    // displays. With 592 px left below the buttons the cards take 300, and resized gives the
    // displays 592 - 300 - 20 = 272.
    Layout layoutOf (int width, int height)
    {
        Layout f;
        f.content = juce::Rectangle<int> (0, 0, width, height).reduced (UI::Editor::margin);
        const auto belowButtons = f.content.getY() + headerSpace + buttonRow + buttonGap;
        const auto rest = std::max (0, f.content.getBottom() - belowButtons);
        f.cardsHeight = std::min (rest, cardsTallest);
        f.cardsTop = f.content.getBottom() - f.cardsHeight;
        return f;
    }

    void drawFittedNote (juce::Graphics& g, const juce::String& text, juce::Rectangle<int> area, int lines)
    {
        g.setColour (UI::paletteText.withAlpha (0.8f));
        g.setFont (juce::FontOptions (13.0f));
        g.drawFittedText (text, area, juce::Justification::topLeft, lines);
    }
}

ModulationEditor::ModulationEditor (Processor& p)
    : UI::Editor (UI::EditorContext::of (p), "Velmora Modulation", minWidth, minHeight),
      rate (p.core.parameters, "rateHz", "Rate", " Hz"),
      depth (p.core.parameters, "depth", "Depth", " %"),
      stereo (p.core.parameters, "stereoDeg", "Stereo Offset", " deg"),
      chorusCenter (p.core.parameters, "chorusCenterMs", "Chorus Center", " ms"),
      flangerCenter (p.core.parameters, "flangerCenterMs", "Flanger Center", " ms"),
      phaserCenter (p.core.parameters, "phaserCenterHz", "Phaser Center", " Hz"),
      flangerFeedback (p.core.parameters, "flangerFeedback", "Flanger Feedback", " %"),
      phaserFeedback (p.core.parameters, "phaserFeedback", "Phaser Feedback", " %"),
      mix (p.core.parameters, "mix", "Mix", " %"),
      output (p.core.parameters, "outputDb", "Output", " dB"),
      division (p.core.parameters, "division", "Division"),
      wave (p.core.parameters, "wave", "Wave"),
      sync (p.core.parameters, "sync", "Host Sync"),
      bypass (p.core.parameters, "bypass", "Bypass"),
      presetBox (UI::PresetBox::Kind::customFirst, UI::presetNames (std::span (presetNames).subspan (1))),
      processor (p)
{
    for (auto* number : { &rate, &depth, &stereo, &chorusCenter, &flangerCenter, &phaserCenter, &flangerFeedback,
                          &phaserFeedback, &mix, &output })
        addAndMakeVisible (*number);

    addAndMakeVisible (division);
    addAndMakeVisible (wave);
    addAndMakeVisible (sync);
    addAndMakeVisible (bypass);
    addAndMakeVisible (presetBox);

    for (int i = 0; i < 4; ++i)
    {
        auto& button = algorithmButtons[(size_t) i];
        button.setButtonText (juce::String (algorithmNames[(size_t) i].data(), algorithmNames[(size_t) i].size()));
        // A click must not flip the button itself: its lit state is set by updateControlStates
        // from the parameter, which keeps exactly the current algorithm lit even when that one is
        // clicked again.
        button.setClickingTogglesState (false);
        button.setColour (juce::TextButton::buttonOnColourId, buttonOn);
        button.onClick = [this, i]
        {
            Frame::setParameterFromUi (processor.core.parameters, "algorithm", (float) i);
            updateControlStates();
        };
        addAndMakeVisible (button);
    }

    const std::array<juce::Colour, 4> cardColours { violet, cyan, blue, UI::paletteAccent };

    // Cards are drawn by paint instead of being added as children, so they lie behind the
    // controls.
    for (size_t i = 0; i < cards.size(); ++i)
        cards[i] = UI::Card ({}, cardColours[i], UI::CardStyle::barred());

    lfoHistory.setPanel ({ 60, 32, 68, 32 });
    // The axis reaches about 1.042 each way, so an LFO peak of 1 is drawn at 96 % of the half
    // height and its line stays clear of the plot's edge.
    lfoHistory.setValueAxis ({ -1.0f / 0.96f, 1.0f / 0.96f });
    lfoHistory.setValueGrid ({ .values = { -1.0, 0.0, 1.0 }, .lineColour = UI::paletteText.withAlpha (0.13f),
                               .textColour = juce::Colours::transparentBlack });
    // Series 0 and 1 are the left and right values in the order timerCallback pushes them.
    lfoHistory.setSeries ({ { .index = 0, .colour = cyan, .thickness = 2.0f }, { .index = 1, .colour = violet, .thickness = 1.5f } });
    lfoHistory.setTexts ({ { .text = "Live LFO motion / 2 seconds", .offset = -42, .height = 30, .fontHeight = 17.0f,
                             .left = -14, .widthChange = 28, .ellipsis = true },
                           { .text = "Cyan: Left   Violet: Right   LFO range -1 to +1", .edge = UI::PlotText::Edge::bottom,
                             .offset = 12, .height = 38, .fontHeight = 13.0f, .left = -14, .widthChange = 28 } });
    addAndMakeVisible (lfoHistory);

    peakHistory.setPanel ({ 36, 12, 12, 12 });
    peakHistory.setValueAxis ({ 0.0f, 1.0f, true });
    peakHistory.setSeries ({ { .index = 0, .colour = UI::paletteAccent, .thickness = 1.0f, .style = UI::LevelHistory::Style::bars,
                               .overThreshold = 1.0f, .overColour = UI::colourOrange } });
    peakHistory.setTexts ({ { .text = "Output sample peaks / 2 seconds", .offset = -24, .height = 24, .fontHeight = 13.0f,
                              .ellipsis = true } });
    addAndMakeVisible (peakHistory);

    // Presets are numbered from 1, after "Custom".
    presetBox.showSelection (processor.core.extra ("selectedTarget").load() - 1, false);
    // The box counts presets from 0 and the processor from 1, hence the + 1 here and the - 1
    // wherever the selection is shown. A stored target of 0 becomes -1, which is no preset.
    presetBox.onPreset = [this] (int index)
    {
        processor.applyModulationPreset (index + 1);
        updateControlStates();
    };
    presetBox.setTooltip ("Load complete active controls; stored inactive centers/feedback and Bypass are retained");

    // Taking over the current generation keeps the first timer tick from treating it as a change
    // and discarding the records already queued.
    generationSeen = processor.core.analysisBus.generation.load();
    clearHistory();
    updateControlStates();
    // Virtual calls made while the base class is being constructed do not reach this override, so
    // the layout is run once here, when all controls exist.
    resized();
}

ModulationEditor::~ModulationEditor()
{
    // These callbacks capture this, so they are detached before the members they use are
    // destroyed.
    presetBox.onPreset = nullptr;

    for (auto& button : algorithmButtons)
        button.onClick = nullptr;
}

// Drops the half-filled history entry along with the plots; otherwise a peak gathered before the
// clear would show up in the first entry after it.
void ModulationEditor::clearHistory()
{
    lfoHistory.clear();
    peakHistory.clear();
    pendingLfo = {};
    pendingPeak = 0.0f;
    decimationCounter = 0;
}

// Derives visibility and enablement from the parameters alone, so host automation and presets show
// up the same way as clicks. It runs after each of the editor's own changes and on timer ticks.
// Tremolo has neither center nor feedback, so all five of those controls disappear.
void ModulationEditor::updateControlStates()
{
    const auto s = processor.core.snapshot();
    const auto algorithm = choiceIndex (s[algorithmIndex], 3);
    const auto synced = s[syncIndex] > 0.5f;

    chorusCenter.setVisible (algorithm == chorus);
    flangerCenter.setVisible (algorithm == flanger);
    flangerFeedback.setVisible (algorithm == flanger);
    phaserCenter.setVisible (algorithm == phaser);
    phaserFeedback.setVisible (algorithm == phaser);
    // Exactly one of the two is usable: the free rate without sync, the note division with it.
    rate.setEnabled (! synced);
    division.setEnabled (synced);

    for (int i = 0; i < 4; ++i)
        algorithmButtons[(size_t) i].setToggleState (algorithm == i, juce::dontSendNotification);
}

void ModulationEditor::timerCallback()
{
    if (isRenderingOffline())
        return;

    auto& bus = processor.core.analysisBus;

    if (const auto generation = bus.generation.load(); generation != generationSeen)
    {
        // The empty drain throws away records still queued from before the change, so old and new
        // audio never share a plot.
        generationSeen = generation;
        clearHistory();
        bus.scope.drain ([] (const auto&) {});
    }

    // Samples per history entry. The division truncates, and the lower limit of 1 covers a rate
    // below entriesPerSecond, including a rate of 0.
    const auto decimation = std::max (1, (int) (bus.sampleRate.load() / (float) entriesPerSecond));

    bus.scope.drain ([this, decimation] (const ModulationBus::ScopeRecord& record)
    {
        // The LFO keeps just its latest value, as it moves slowly against the entry rate, while
        // the peak keeps the maximum over both output channels so that a one-sample spike survives
        // the thinning. The pending values and the counter are members because a drain can end in
        // the middle of an entry.
        pendingLfo = { record[4], record[5] };
        pendingPeak = std::max ({ pendingPeak, std::abs (record[0]), std::abs (record[1]) });

        if (++decimationCounter >= decimation)
        {
            lfoHistory.push ({ pendingLfo[0], pendingLfo[1] });
            peakHistory.push ({ pendingPeak });
            pendingLfo = {};
            pendingPeak = 0.0f;
            decimationCounter = 0;
        }
    });

    updateControlStates();

    const auto selected = processor.core.extra ("selectedTarget").load();
    // Compared again on each tick, so an edit from any source marks the preset as changed.
    presetBox.showSelection (selected - 1, isPresetChanged (selected, processor.core.snapshot()));

    repaint();
}

void ModulationEditor::resized()
{
    storeSize();
    const auto width = getWidth();
    // Both are placed from the right edge: the preset box ends at width - 190, 20 px before the
    // bypass button.
    presetBox.setBounds (width - 460, 16, 270, 30);
    bypass.setBounds (width - 170, 16, 145, 30);

    const auto f = layoutOf (width, getHeight());
    const auto x0 = f.content.getX();
    const auto w = f.content.getWidth();
    const auto rowTop = f.content.getY() + headerSpace;

    for (int i = 0; i < 4; ++i)
        algorithmButtons[(size_t) i].setBounds (x0 + i * w / 4, rowTop, w / 4 - 8, 34);

    const auto t = f.cardsTop;
    // drawCardNotes repeats this arithmetic (quarter width, 14 px inset, 28 px off the width), so
    // a change here must be made there too.
    const auto column = [&] (int c) { return x0 + c * (w / 4) + 14; };
    const auto controlWidth = std::max (0, w / 4 - 28);

    for (int c = 0; c < 4; ++c)
        cards[(size_t) c].setBounds ({ x0 + 4 + c * (w / 4), t, std::max (0, w / 4 - 8), f.cardsHeight });

    rate.setBounds (column (0), t + 8, controlWidth, 58);
    depth.setBounds (column (0), t + 72, controlWidth, 58);
    wave.setBounds (column (0), t + 136, controlWidth, 58);
    sync.setBounds (column (0), t + 202, controlWidth, 30);
    division.setBounds (column (0), t + 234, controlWidth, 58);

    // The three centers share one slot, as do the two feedbacks below; this works because
    // updateControlStates shows at most one of each.
    for (auto* centre : { &chorusCenter, &flangerCenter, &phaserCenter })
        centre->setBounds (column (1), t + 16, controlWidth, 72);

    for (auto* feedback : { &flangerFeedback, &phaserFeedback })
        feedback->setBounds (column (1), t + 108, controlWidth, 72);

    stereo.setBounds (column (2), t + 16, controlWidth, 72);
    mix.setBounds (column (3), t + 16, controlWidth, 72);
    output.setBounds (column (3), t + 108, controlWidth, 72);

    // The LFO history gets the left two thirds less a 14 px gap; the right third is split into the
    // sweep above and the peaks below. The peaks take a quarter of the height but at least 100 px,
    // and never more than there is. A height of 272 gives peaks 100 and sweep 272 - 100 - 12 =
    // 160; a height of 600 gives 150 and 438.
    const auto displayTop = rowTop + buttonRow + buttonGap;
    const auto d = std::max (0, t - displayTop - displayGap);
    const auto r = w / 3;
    lfoArea = { x0, displayTop, std::max (0, w - r - 14), d };
    const auto p = std::min (d, std::max (100, d / 4));
    peakArea = { x0 + w - r, displayTop + d - p, r, p };
    sweepArea = { x0 + w - r, displayTop, r, std::max (0, d - p - 12) };

    // The insets leave 60 px above, 68 below and 32 at each side, the same figures the constructor
    // passes to setPanel; the peak plot's 36 and 12 pair up likewise. Change both places together.
    lfoHistory.setPlotBounds ({ lfoArea.getX() + 32, lfoArea.getY() + 60, std::max (0, lfoArea.getWidth() - 64),
                                std::max (0, lfoArea.getHeight() - 128) });
    peakHistory.setPlotBounds ({ peakArea.getX() + 12, peakArea.getY() + 36, std::max (0, peakArea.getWidth() - 24),
                                 std::max (0, peakArea.getHeight() - 48) });
}

// Bypass hides the sync word but not the rate, which, like the sync status, is what the bus holds
// from the last processed block.
juce::String ModulationEditor::statusText() const
{
    const auto& bus = processor.core.analysisBus;
    juce::String word;

    if (processor.core.snapshot()[bypassIndex] > 0.5f)
        word = "BYPASSED";
    else
        switch (bus.syncStatus.load())
        {
            case positionSync: word = "HOST POSITION SYNC"; break;
            case tempoOnly: word = "HOST TEMPO / INTERNAL PHASE"; break;
            case tempoFallback: word = "SYNC FALLBACK: 120 BPM"; break;
            default: word = "FREE RUN"; break;
        }

    return word + "  /  " + Frame::numberText (bus.lfoRateHz.load(), 3) + " Hz  /  Zero latency";
}

// Tremolo is the default case here and in targetSweep.
juce::String ModulationEditor::algorithmNote (int algorithm)
{
    switch (algorithm)
    {
        case chorus: return "Modulated delay\nNo feedback in Chorus";
        case flanger: return "Short modulated delay\nSigned bounded feedback";
        case phaser: return "6 stable allpass stages\nSigned bounded feedback";
        default: return "Amplitude modulation only\nNo center or feedback";
    }
}

juce::String ModulationEditor::mixNote (int algorithm)
{
    return algorithm == tremolo ? "Mix blends dry with attenuation\nNo tremolo gain boost"
                                : "Mix 0% = exact dry\nMix 100% = wet/send";
}

// Calculates one LFO cycle of the value each channel is steered to, with the plot's range and
// caption. Values and range share a unit: milliseconds for chorus and flanger, octaves (log2 of
// Hz) for the phaser, plain gain for tremolo.
ModulationEditor::Sweep ModulationEditor::targetSweep() const
{
    const auto s = processor.core.snapshot();
    const auto algorithm = choiceIndex (s[algorithmIndex], 3);
    const auto d = s[depthIndex] * 0.01f;
    const auto waveValue = s[waveIndex];
    // Degrees become cycles: 90 gives 0.25.
    const auto offset = (double) s[stereoDegIndex] / 360.0;
    // The phaser's upper limit follows the sample rate: 19200 Hz at 48 kHz.
    const auto highestBreak = 0.4f * processor.core.analysisBus.sampleRate.load();

    Sweep sweep;
    float center = 0.0f, excursion = 0.0f;

    switch (algorithm)
    {
        case chorus:
            sweep.title = "Chorus target delay sweep";
            center = s[chorusCenterMsIndex];
            // The swing is at most 8 ms and leaves at least 1 ms of delay. A center of 12 ms at 50
            // % depth gives min (11, 8) * 0.5 = 4, so 8 to 16 ms.
            excursion = std::min (center - 1.0f, 8.0f) * d;
            break;
        case flanger:
            sweep.title = "Flanger target delay sweep";
            center = s[flangerCenterMsIndex];
            // The same idea with a floor of 0.05 ms and a swing of at most 5 ms: a center of 3 ms
            // at full depth sweeps from 0.05 to 5.95 ms. A center below the floor gives no swing
            // instead of a negative one.
            excursion = std::min (std::max (center - 0.05f, 0.0f), 5.0f) * d;
            break;
        case phaser:
            sweep.title = "Six-stage phaser target sweep";
            center = s[phaserCenterHzIndex];
            break;
        default:
            sweep.title = "Tremolo attenuation curve";
            break;
    }

    const auto target = [&] (float v)
    {
        switch (algorithm)
        {
            case chorus:
            case flanger: return excursion * v + center;
            // The swing is symmetric in octaves, two each way at full depth. A center of 800 Hz at
            // 50 % depth runs from 400 to 1600 Hz, and log2 makes that distance equal above and
            // below the center.
            case phaser: return std::log2 (std::min (std::max (center * std::exp2 (2.0f * d * v), 20.0f), highestBreak));
            // An LFO of -1 gives unity and +1 gives 1 - depth, so the gain never exceeds 1; at 50
            // % depth the LFO's zero crossing gives 0.75.
            default: return 1.0f - (v + 1.0f) * d * 0.5f;
        }
    };

    // Both ends of the cycle are included, so each channel needs 201 entries. The right channel's
    // phase is passed on unwrapped and can exceed 1.
    for (int i = 0; i <= 200; ++i)
    {
        const auto p = (double) i / 200.0;
        sweep.values[0][(size_t) i] = target (ModulationEngine::lfoShape (p, waveValue));
        sweep.values[1][(size_t) i] = target (ModulationEngine::lfoShape (p + offset, waveValue));
    }

    if (algorithm == chorus || algorithm == flanger)
    {
        sweep.low = center - excursion;
        sweep.high = center + excursion;
    }
    else if (algorithm == phaser)
    {
        // The ends of the swing are limited as in target, so the curve stays inside the plot. They
        // are log2 values too, which is why the caption applies exp2 to get back to Hz.
        sweep.low = std::log2 (std::max (center * std::exp2 (-2.0f * d), 20.0f));
        sweep.high = std::log2 (std::min (center * std::exp2 (2.0f * d), highestBreak));
    }

    // At zero depth both bounds coincide, and drawTargetSweep divides by their distance. A delay
    // of 7 ms then gets the range 6 to 8 ms, and the phaser half an octave each way. Tremolo is
    // left out because its range does not depend on the settings.
    if (algorithm != tremolo && sweep.high - sweep.low < 0.01f)
    {
        const auto widen = algorithm == phaser ? 0.5f : 1.0f;
        sweep.low -= widen;
        sweep.high += widen;
    }

    if (algorithm == chorus || algorithm == flanger)
        sweep.caption = Frame::numberText (sweep.low, 2) + " to " + Frame::numberText (sweep.high, 2) + " ms\nOne cycle / taps slew smoothly";
    else if (algorithm == phaser)
        sweep.caption = Frame::numberText (std::exp2 (sweep.low), 0) + " to " + Frame::numberText (std::exp2 (sweep.high), 0)
                      + " Hz\n6 allpass stages / stable feedback";
    else
        sweep.caption = "0 = silent, 1 = unity\nDepth 100% reaches silence; never boosts";

    return sweep;
}

void ModulationEditor::drawTargetSweep (juce::Graphics& g) const
{
    const auto sweep = targetSweep();

    g.setColour (UI::palettePanel);
    g.fillRoundedRectangle (sweepArea.toFloat(), 12.0f);

    auto inner = sweepArea.reduced (16);
    const auto titleArea = inner.removeFromTop (std::min (inner.getHeight(), 30));
    g.setColour (UI::paletteText);
    g.setFont (juce::FontOptions (16.0f));
    g.drawText (sweep.title, titleArea, juce::Justification::centredLeft, true);

    const auto compact = sweepArea.getHeight() < 230;
    // Measured before the caption is cut off, because the plot height subtracts the caption
    // itself. In a 160 px area, 128 remain inside the margins and 98 below the title; less the 44
    // px caption and 12 px of gaps, the plot is 42 px high.
    const auto rest = inner.getHeight();
    const auto captionArea = inner.removeFromBottom (std::min (rest, compact ? 44 : 68));
    const juce::Rectangle<int> plot (inner.getX() + 15, titleArea.getBottom() + (compact ? 6 : 18), std::max (0, inner.getWidth() - 30),
                                     std::max (0, rest - captionArea.getHeight() - (compact ? 12 : 36)));

    g.setColour (UI::paletteText.withAlpha (0.15f));
    g.drawRect (plot, 1);

    const auto area = plot.toFloat();
    const auto span = sweep.high - sweep.low;

    for (int channel = 0; channel < 2; ++channel)
    {
        juce::Path path;

        for (int i = 0; i <= 200; ++i)
        {
            const auto x = area.getX() + area.getWidth() * (float) i / 200.0f;
            // The low bound lands on the bottom edge and the high bound on the top; with a range
            // of 8 to 16 ms, a delay of 12 ms sits halfway.
            const auto y = area.getBottom() - (sweep.values[(size_t) channel][(size_t) i] - sweep.low) * area.getHeight() / span;

            UI::addPolylinePoint (path, x, y, i == 0);
        }

        // The right curve is drawn last and thinner, so where both coincide, as at an offset of 0
        // degrees, a rim of cyan still shows around the violet.
        g.setColour (channel == 0 ? cyan : violet);
        g.strokePath (path, juce::PathStrokeType (channel == 0 ? 2.0f : 1.5f));
    }

    g.setColour (UI::paletteText);
    g.setFont (juce::FontOptions (13.0f));
    g.drawFittedText (sweep.caption, captionArea, juce::Justification::centredLeft, 3);
}

// The offsets start each note below the controls resized puts in that card: the feedback slot ends
// at 108 + 72 = 180 and its note begins at 196. Moving a control there means checking the offset
// here.
void ModulationEditor::drawCardNotes (juce::Graphics& g, int algorithm) const
{
    const auto f = layoutOf (getWidth(), getHeight());
    const auto x0 = f.content.getX();
    const auto q = f.content.getWidth() / 4;
    const auto t = f.cardsTop;
    const auto noteWidth = std::max (0, q - 28);

    drawFittedNote (g, algorithmNote (algorithm), { x0 + q + 14, t + 196, noteWidth, 86 }, 4);
    drawFittedNote (g, "Right LFO phase offset\n0 deg = matched movement\n180 deg = opposite movement\n\nAudio channels remain independent",
                    { x0 + 2 * q + 14, t + 118, noteWidth, 148 }, 6);
    drawFittedNote (g, mixNote (algorithm), { x0 + 3 * q + 14, t + 208, noteWidth, 74 }, 3);
}

void ModulationEditor::paint (juce::Graphics& g)
{
    g.fillAll (UI::paletteBackground);
    UI::paintHeader (g, "Modulation", getWidth());

    g.setColour (UI::paletteText);
    g.setFont (juce::FontOptions (13.0f));
    g.drawText (statusText(), juce::Rectangle<int> (24, 48, 900, 24), juce::Justification::centredLeft, true);

    // The cards come before the notes, which are written on top of them. The two histories are
    // child components and draw themselves after this method.
    for (const auto& card : cards)
        card.paint (g);

    drawCardNotes (g, choiceIndex (processor.core.snapshot()[algorithmIndex], 3));
    drawTargetSweep (g);
}

} // namespace Modulation
