/*
 * Shows the tracker's pitch as a note with a cents meter, next to a history of confidence and
 * stability and the parameter controls. On each timer tick the editor copies the bus values into
 * its own fields, extends the history, rebuilds the string targets from the current parameters and
 * asks for a repaint. paint then derives the note from those copies through readNote, so it never
 * reads the bus itself. The areas it draws in are set by resized.
 */
#include "TunerEditor.h"
#include "Processor.h"

#include "frame/NumberText.h"
#include "frame/ui/Header.h"

#include <cmath>

namespace Notefinder
{

namespace
{
    // Cuts the cell off the row it is given, so successive calls move to the right. The result is
    // 16 pixels narrower than the cut, and a row that is too short yields what is left.
    juce::Rectangle<int> cell (juce::Rectangle<int>& row, int width)
    {
        return row.removeFromLeft (std::min (width, row.getWidth())).reduced (8, 0);
    }
}

TunerEditor::TunerEditor (Processor& p)
    : UI::Editor (UI::EditorContext::of (p), "Notefinder", minWidth, minHeight),
      modeChoice (p.core.parameters, "mode", "Mode"),
      rangeChoice (p.core.parameters, "range", "Detection range"),
      smoothingChoice (p.core.parameters, "smoothing", "Display smoothing"),
      guitarTuningChoice (p.core.parameters, "guitarTuning", "Guitar tuning"),
      bassTuningChoice (p.core.parameters, "bassTuning", "Bass tuning"),
      referenceNumber (p.core.parameters, "referenceA4", "Reference A4", " Hz"),
      sensitivityNumber (p.core.parameters, "sensitivity", "Sensitivity", " %"),
      stringCountNumber (p.core.parameters, "stringCount", "Custom strings", {}),
      muteToggle (p.core.parameters, "mute", "Mute output"),
      processor (p)
{
    // The series numbers follow the order of the values pushed in timerCallback: confidence, then
    // stability.
    history.setSeries ({ { 0, UI::paletteAccent, 1.5f }, { 1, orange, 1.5f } });
    history.setSpan (UI::LevelHistory::Span::wholeRing, true);
    history.setValueAxis ({ 0.0f, 1.0f });
    history.setPanel ({ 26, 0, 0, 0 });

    UI::PlotText readings;
    // The text sits in the 26 pixels that resized trims off above the plot.
    readings.offset = -26;
    readings.height = 24;
    readings.fontHeight = 14.0f;
    history.setTexts ({ readings });
    history.setText (0, historyText());
    addAndMakeVisible (history);

    for (auto* control : std::initializer_list<juce::Component*> { &modeChoice, &rangeChoice, &smoothingChoice, &guitarTuningChoice,
                                                                  &bassTuningChoice, &referenceNumber, &sensitivityNumber,
                                                                  &stringCountNumber, &muteToggle })
        addAndMakeVisible (control);

    for (int i = 0; i < maxStrings; ++i)
    {
        // Parameter names count from 1 while the array counts from 0.
        auto* number = stringNumbers.add (new UI::Number (p.core.parameters, "string" + juce::String (i + 1),
                                                          "String " + juce::String (i + 1) + " (note/octave)", {}));
        number->slider.setTextBoxStyle (juce::Slider::TextBoxRight, false, 74, 26);
        addAndMakeVisible (number);
    }

    for (int i = 0; i < (int) targetButtons.size(); ++i)
    {
        // The target in use is filled with the accent, its caption dark on it.
        targetButtons[(size_t) i].setColour (juce::TextButton::buttonOnColourId, UI::paletteAccent);
        targetButtons[(size_t) i].setColour (juce::TextButton::textColourOnId, UI::palettePanel);
        addAndMakeVisible (targetButtons[(size_t) i]);
        targetButtons[(size_t) i].onClick = [this, i]
        {
            // Button 0 stands for automatic choice and is stored as -1; button 1 stores 0, the
            // first string. The store has to precede rebuildTargets, which reads the selection
            // back from there.
            processor.core.extra ("selectedTarget").store (i - 1);
            rebuildTargets();
            repaint();
        };
    }

    addAndMakeVisible (liveInputButton);

    rebuildTargets();
    updateVisibility (processor.core.snapshot());
    resized();

    liveInputButton.setTooltip (liveInputTooltip);
    liveInputButton.onClick = [this] { showLiveInputHelp(); };
    resized();
}

TunerEditor::~TunerEditor()
{
    // The handlers capture this, so they are detached before the members they use are destroyed.
    liveInputButton.onClick = nullptr;

    for (auto& button : targetButtons)
        button.onClick = nullptr;
}

void TunerEditor::showLiveInputHelp()
{
    // The call returns at once, and the null callback means nobody waits for the answer.
    juce::AlertWindow::showAsync (juce::MessageBoxOptions::makeOptionsOk (juce::MessageBoxIconType::InfoIcon, liveInputTitle, liveInputHelp),
                                  nullptr);
}

//==============================================================================
void TunerEditor::rebuildTargets()
{
    // Runs on every tick as well as after a click, so changes of tuning or string count made
    // elsewhere reach the buttons without a listener.
    targets = stringTargetsOf (processor.core.snapshot());

    auto& stored = processor.core.extra ("selectedTarget");
    selectedTarget = stored.load();

    // A selection can outlast its string: with index 5 chosen and only four targets left, it
    // returns to automatic, and the stored value is corrected too.
    if (selectedTarget >= targets.count)
    {
        selectedTarget = -1;
        stored.store (-1);
    }

    for (int i = 0; i < (int) targetButtons.size(); ++i)
    {
        auto& button = targetButtons[(size_t) i];
        // Four targets show five buttons, the automatic one included. Without targets none is
        // shown, and paint writes the chromatic hint in their place.
        button.setVisible (targets.count >= 1 && i <= targets.count);

        // The test also keeps the index within the notes that are in use.
        if (i <= targets.count)
            button.setButtonText (i == 0 ? juce::String ("Auto target")
                                         : juce::String (i) + ": " + noteName (targets.notes[(size_t) i - 1]));

        // The button index is one ahead of the selection, so -1 lights button 0. No notification
        // is sent, as this only mirrors the stored state.
        button.setToggleState (i == selectedTarget + 1, juce::dontSendNotification);
    }
}

void TunerEditor::updateVisibility (const ParameterSnapshot& s)
{
    // Clamping precedes the cast because converting a float outside the range of int is undefined.
    const auto mode = (int) std::clamp (s[modeIndex], -1.0f, 4.0f);
    const auto strings = (int) std::clamp (s[stringCountIndex], 0.0f, 9.0f);

    guitarTuningChoice.setVisible (mode == guitarMode);
    bassTuningChoice.setVisible (mode == bassMode);
    stringCountNumber.setVisible (mode == customMode);

    // In custom mode with a string count of 5, the first five fields are shown and the others
    // hidden.
    for (int i = 0; i < stringNumbers.size(); ++i)
        stringNumbers[i]->setVisible (mode == customMode && i < strings);
}

void TunerEditor::timerCallback()
{
    // Rendered offline, the editor keeps the readings it already holds.
    if (isRenderingOffline())
        return;

    const auto& bus = processor.core.analysisBus;
    // The slots match the order in which the tracker stores them. They are loaded one by one, so a
    // tick may mix values of two neighbouring blocks.
    shownPitch = bus.values[0].load();
    shownConfidence = bus.values[1].load();
    shownStability = bus.values[2].load();

    history.push ({ shownConfidence, shownStability });
    history.setText (0, historyText());

    rebuildTargets();
    updateVisibility (processor.core.snapshot());
    repaint();
}

juce::String TunerEditor::historyText() const
{
    // Whole percentages: JUCE's String (float, 0) would print every digit it has.
    return "Confidence " + juce::String (juce::roundToInt (100.0f * shownConfidence)) + "%   Stability "
         + juce::String (juce::roundToInt (100.0f * shownStability)) + "%";
}

//==============================================================================
void TunerEditor::resized()
{
    storeSize();

    const auto w = getWidth();
    liveInputButton.setBounds (w - 223, 14, 160, 30);

    auto area = bodyArea();
    // The rows below take 76 + 76 + 72 + 72 = 296 of these 310 pixels. The minimum here and in
    // each row keeps a small window from asking for more height than is left.
    auto controls = area.removeFromBottom (std::min (310, area.getHeight()));
    auto display = area;
    const auto width = controls.getWidth();

    auto row1 = controls.removeFromTop (std::min (76, controls.getHeight()));
    modeChoice.setBounds (cell (row1, width / 5));
    guitarTuningChoice.setBounds (cell (row1, width / 5));
    bassTuningChoice.setBounds (cell (row1, width / 5));
    referenceNumber.setBounds (cell (row1, width / 5));
    // Takes whatever the four cells left, including the pixels lost in the division by 5.
    muteToggle.setBounds (row1.reduced (8, 0).withTrimmedTop (20).withTrimmedBottom (20));

    auto row2 = controls.removeFromTop (std::min (76, controls.getHeight()));
    rangeChoice.setBounds (cell (row2, width / 4));
    smoothingChoice.setBounds (cell (row2, width / 4));
    sensitivityNumber.setBounds (cell (row2, width / 4));
    stringCountNumber.setBounds (row2.reduced (8, 0));

    for (int r = 0; r < 2; ++r)
    {
        auto row = controls.removeFromTop (std::min (72, controls.getHeight()));

        // Indexes 0 to 7 without a check, so the constructor must have made at least eight fields.
        for (int i = 0; i < 4; ++i)
            stringNumbers[r * 4 + i]->setBounds (cell (row, width / 4));
    }

    // Stacked from the bottom up: targets, then history, and the note area gets the height that
    // remains.
    targetArea = display.removeFromBottom (std::min (64, display.getHeight()));
    historyArea = display.removeFromBottom (std::min (80, display.getHeight())).reduced (0, 8);
    noteArea = display.reduced (0, 8);

    history.setPlotBounds (historyArea.withTrimmedTop (std::min (26, historyArea.getHeight())));

    const auto buttons = targetArea.reduced (6, 10);
    // Every button has its slot whether visible or not, so the buttons keep their places when the
    // number of strings changes.
    const auto slot = buttons.getWidth() / (int) targetButtons.size();

    for (int i = 0; i < (int) targetButtons.size(); ++i)
        targetButtons[(size_t) i].setBounds (juce::Rectangle<int> (buttons.getX() + i * slot, buttons.getY(), slot, buttons.getHeight()).reduced (2, 0));
}

//==============================================================================
TunerEditor::NoteReading TunerEditor::readNote (float pitchHz, float referenceHz, const StringTargets& set, int selected)
{
    NoteReading reading;

    // Written as a negation so that NaN is treated like 0, the value for no pitch.
    if (! (pitchHz > 0.0f))
    {
        reading.noteText = "No signal";
        reading.detailText = "Live input: select input, arm track, monitoring ON";
        return reading;
    }

    // Fractional note number with 69 at the reference and 12 per octave: 445 Hz at a reference of
    // 440 gives about 69.196.
    const auto m = 69.0 + 12.0 * std::log2 ((double) pitchHz / referenceHz);
    auto note = (int) std::lround (m);

    // A chosen string is the target however far away the pitch is, so the cents can run to several
    // hundred.
    if (selected >= 0 && selected < set.count)
    {
        note = set.notes[(size_t) selected];
    }
    else if (set.count > 0)
    {
        note = set.notes[0];

        // Picks the target nearest to the unrounded note. The strict comparison keeps the earlier
        // string when two are equally near.
        for (int i = 1; i < set.count; ++i)
            if (std::abs (m - set.notes[(size_t) i]) < std::abs (m - note))
                note = set.notes[(size_t) i];
    }

    reading.hasPitch = true;
    reading.note = note;
    // Measured from the final target: 69.196 against note 69 reads about +19.6 cents.
    reading.cents = (float) (100.0 * (m - note));
    reading.inTune = std::abs (reading.cents) <= inTuneCents;
    reading.noteText = noteName (note);
    reading.detailText = Frame::numberText (pitchHz, 2) + " Hz     " + Frame::signedNumberText (reading.cents, 1, true) + " cents"
                       + (set.count > 0 ? "   Target" : "   Chromatic");
    return reading;
}

float TunerEditor::meterX (float cents) const noexcept
{
    const auto x1 = (float) noteArea.getX() + 65.0f;
    const auto x2 = (float) noteArea.getRight() - 65.0f;
    // Deviations beyond 50 cents stop at the ends of the scale. With ends at 100 and 500, +25
    // cents lands on 400. The 65-pixel inset must match the one in paint, or the marker would
    // leave the ticks.
    return x1 + (std::clamp (cents, -50.0f, 50.0f) + 50.0f) * (x2 - x1) / 100.0f;
}

juce::String TunerEditor::footerText() const
{
    return footerWarns() ? "MUTED - analysis continues (host bypass restores audio)" : "Audio passes unchanged / monophonic detection";
}

bool TunerEditor::footerWarns() const
{
    return processor.core.snapshot()[muteIndex] > 0.5f;
}

void TunerEditor::paint (juce::Graphics& g)
{
    const auto w = getWidth(), h = getHeight();
    g.fillAll (UI::paletteBackground);
    UI::paintHeader (g, "Notefinder", w);

    g.setColour (UI::palettePanel);
    g.fillRoundedRectangle (noteArea.toFloat(), 12.0f);
    g.fillRoundedRectangle (targetArea.toFloat(), 12.0f);

    const auto s = processor.core.snapshot();
    // The lower bound also keeps the division in readNote away from 0.
    const auto reference = std::clamp (s[referenceA4Index], 400.0f, 480.0f);
    const auto reading = readNote (shownPitch, reference, targets, selectedTarget);

    // Note and detail.
    const auto noteHeight = noteArea.getHeight();
    g.setColour (reading.hasPitch && reading.inTune ? UI::paletteAccent : UI::paletteText);
    // The note takes a third of the area's height within fixed limits: 180 pixels give 60, while
    // 90 would give 30 and is raised to 38.
    g.setFont (juce::FontOptions ((float) std::clamp (noteHeight / 3, 38, 88)));
    g.drawText (reading.noteText, noteArea.withHeight (noteHeight - noteHeight / 2), juce::Justification::centred, false);
    g.setFont (juce::FontOptions (22.0f));
    g.drawText (reading.detailText, noteArea.getX(), noteArea.getY() + noteHeight / 2 - 12, noteArea.getWidth(), 32,
                juce::Justification::centred, false);

    // Cents meter with its in-tune zone and marker.
    const auto x1 = noteArea.getX() + 65, x2 = noteArea.getRight() - 65, y = noteArea.getBottom() - 42;
    g.setColour (UI::paletteText);
    g.drawLine ((float) x1, (float) y, (float) x2, (float) y, 2.0f);
    g.setFont (juce::FontOptions (13.0f));

    for (int t = -50; t <= 50; t += 10)
    {
        // Multiplying before dividing keeps the integer positions accurate; the other order would
        // truncate the fraction to 0 for all but the last tick.
        const auto x = x1 + (t + 50) * (x2 - x1) / 100;
        g.drawLine ((float) x, (float) (y - 8), (float) x, (float) (y + 8));
        g.drawText (juce::String (t), x - 20, y + 10, 40, 20, juce::Justification::centred, false);
    }

    // The scale spans 100 cents, so 6 % of its width covers 3 cents on either side of the centre.
    // It is a fixed share, so changing inTuneCents does not alter it.
    const auto zone = 0.06f * (float) (x2 - x1);
    g.setColour (UI::paletteAccent.withAlpha (0.35f));
    g.fillRect ((float) (x1 + x2) * 0.5f - zone * 0.5f, (float) (y - 12), zone, 24.0f);

    if (reading.hasPitch)
    {
        g.setColour (UI::paletteAccent);
        g.fillEllipse (meterX (reading.cents) - 6.0f, (float) y - 6.0f, 12.0f, 12.0f);
    }

    // The target buttons are hidden in this case, so their area is free for the text.
    if (targets.count == 0)
    {
        g.setColour (UI::paletteText);
        g.setFont (juce::FontOptions (14.0f));
        g.drawText ("Chromatic nearest note / A4 " + Frame::numberText (reference, 1) + " Hz", targetArea, juce::Justification::centred, false);
    }

    // The colour and the wording both depend on footerWarns, which looks at the mute parameter
    // alone and not at the host's bypass.
    g.setColour (footerWarns() ? orange : UI::paletteText);
    g.setFont (juce::FontOptions (14.0f));
    g.drawText (footerText(), 24, h - 26, std::max (0, w - 48), 22, juce::Justification::centred, false);
}

} // namespace Notefinder
