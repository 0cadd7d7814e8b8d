/*
 * Builds the plug-in window, lays it out and converts between the selected item's output time and
 * host time. The constructor sets up colours, widgets and handlers, restores the stored size, then
 * enters pitch mode and starts a timer that calls refresh. The mode number is the main shared
 * state: it decides which buttons, cards and presets appear, and setMode reruns the layout to
 * apply it. Look-ups of notes, anchors and settings read the current View and fall back to null or
 * a default when there is none.
 */
#include "Editor.h"
#include "Palette.h"

#include "chronotone/model/RecordMaths.h"
#include "chronotone/plugin/Processor.h"

#include <algorithm>
#include <cmath>

namespace Chronotone
{

namespace
{
    /** Hands out a row's width from its left or right end, never more than is left. */
    struct RowCutter
    {
        // The part of the row not handed out yet; each cut shrinks it.
        juce::Rectangle<int> rest;

        // The clamp makes widgets at the end of a full row shrink instead of overlapping: with 50
        // pixels left, a request for 88 gets 50 and the next one gets 0.
        juce::Rectangle<int> left (int width) { return rest.removeFromLeft (std::clamp (width, 0, rest.getWidth())); }
        juce::Rectangle<int> right (int width) { return rest.removeFromRight (std::clamp (width, 0, rest.getWidth())); }
        void place (juce::Component& c, int width) { c.setBounds (left (width)); }
        void placeRight (juce::Component& c, int width) { c.setBounds (right (width)); }
        void gap (int width) { left (width); }
    };

    // The position is the pitch class and also the offset from RegionRow::firstMask, so the order
    // must not change.
    constexpr std::array<const char*, 12> pitchClassNames { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };

    struct CardPlan
    {
        const char* title;
        juce::Colour colour;
        std::vector<int> rows;
    };

    // The order must match CardIndex, because layOutCardStrip picks cards by those indices. The
    // last card has no rows; inspectorLabel is laid over its empty body.
    std::array<CardPlan, 8> cardPlans()
    {
        using namespace RegionRow;
        return { {
            { "Target / Scale", paletteAmber, { pitchMode, pitchRoot, pitchScale } },
            { "Correction", paletteAccent, { pitchStrength, pitchTransition } },
            { "Expression / Formants", paletteCyan, { pitchDrift, pitchVibrato, pitchFormants } },
            { "Timing Strength", paletteAccent, { alignStrength, alignPrecision, alignMaxShift } },
            { "Grid / Offsets", paletteAmber, { alignGrid, alignSwing, alignOffset } },
            { "Polarity / Phase", paletteLavender, { alignPolarity, alignPhase, alignPivot } },
            { "Reference", paletteCyan, { alignReference } },
            { "Selected Note", paletteLavender, {} },
        } };
    }

    juce::String idOf (std::string_view id)
    {
        return juce::String::fromUTF8 (id.data(), (int) id.size());
    }
}

//==============================================================================
Editor::Editor (Processor& p)
    : juce::AudioProcessorEditor (p),
      documentationButton (*this, "Velmora Chronotone"),
      processorRef (p)
{
    const std::pair<int, juce::Colour> colours[] {
        { juce::ResizableWindow::backgroundColourId, paletteBackground },
        { juce::TextEditor::backgroundColourId, palettePanel },
        { juce::TextEditor::textColourId, paletteText },
        { juce::TextEditor::outlineColourId, juce::Colour (0xff4b5964) },
        { juce::ComboBox::backgroundColourId, palettePanel },
        { juce::ComboBox::textColourId, paletteText },
        { juce::Slider::thumbColourId, paletteAccent },
        { juce::Slider::trackColourId, paletteAccent },
        { juce::Slider::textBoxBackgroundColourId, palettePanel },
        { juce::Slider::textBoxTextColourId, paletteText },
        { juce::TextButton::buttonColourId, juce::Colour (0xff303840) },
        { juce::TextButton::textColourOffId, paletteText },
        { juce::ToggleButton::textColourId, paletteText },
        { juce::Label::textColourId, paletteText },
    };

    // The colours go into the editor's own look-and-feel, so child widgets pick them up through
    // their parent unless they set their own.
    for (const auto& [id, colour] : colours)
        lookAndFeel.setColour (id, colour);

    buildWidgets();
    installHandlers();

    setWantsKeyboardFocus (true);
    setResizable (true, true);
    setResizeLimits (minWidth, minHeight, maxWidth, maxHeight);

    // The document's stored size wins over the processor's, each dimension by itself.
    auto width = (int) processorRef.editorWidth.load();
    auto height = (int) processorRef.editorHeight.load();

    if (auto* document = processorRef.getDocument())
    {
        const auto [storedWidth, storedHeight] = document->getStoredEditorSize();
        // Zero or less means that no size is stored. A document with 0 x 900 and a processor with
        // 1200 x 860 give 1200 x 900.
        width = storedWidth > 0 ? storedWidth : width;
        height = storedHeight > 0 ? storedHeight : height;
    }

    // Until this is set, resized leaves the stored sizes alone. Otherwise a layout caused by
    // applying the resize limits above could overwrite them before they are read.
    sizeReady = true;
    setSize (std::clamp (width, minWidth, maxWidth), std::clamp (height, minHeight, maxHeight));

    // Comes after setSize because it lays the window out again for the mode and then refreshes it.
    setMode (0);
    startTimerHz (10);
}

Editor::~Editor()
{
    // Stops refresh from running while the window is being taken apart.
    stopTimer();

    // Leaving a field while the window closes commits nothing.
    for (auto& field : fields)
    {
        field.onReturnKey = nullptr;
        field.onFocusLost = nullptr;
    }

    // The processor outlives the window, so comparing must not stay switched on once its toggle is
    // gone.
    processorRef.setCompareOriginal (false);
    // cardStrip is declared after the viewport and is therefore destroyed first, so it is detached
    // while both still exist.
    cardViewport.setViewedComponent (nullptr, false);
    // The look-and-feel is a member and is destroyed before the base component, which must no
    // longer refer to it by then.
    setLookAndFeel (nullptr);
}

void Editor::buildWidgets()
{
    for (auto* tab : { &pitchTab, &timingTab })
    {
        tab->setColour (juce::TextButton::buttonOnColourId, paletteAccent.withAlpha (0.23f));
        tab->setColour (juce::TextButton::textColourOnId, paletteAccent);
    }

    detailsView.setMultiLine (true, true);
    detailsView.setReadOnly (true);
    detailsView.setScrollbarsShown (true);
    detailsView.setFont (juce::FontOptions (13.0f));

    setLookAndFeel (&lookAndFeel);

    juce::Component* visible[] {
        &canvas, &overview, &targetCombo, &guideCombo, &presetCombo, &midiChannelCombo, &targetLabel, &guideLabel,
        &statusLine, &coverageLine, &selectionLine, &pitchTab, &timingTab, &analyzeButton, &reanalyzeButton, &undoButton,
        &redoButton, &previewButton, &applyButton, &clearGuideButton, &resetForSourceButton, &detailsButton, &bypassToggle,
        &compareToggle, &recordToggle, &snapToggle, &lockAnchorToggle, &rejectMatchToggle, &zoomInButton, &zoomOutButton,
        &fitButton, &panLeftButton, &panRightButton, &splitButton, &mergeButton, &resetEditsButton, &octaveDownButton,
        &octaveUpButton, &addAnchorButton, &deleteAnchorButton, &cardViewport
    };

    for (auto* component : visible)
        addAndMakeVisible (component);

    for (size_t k = 0; k < fields.size(); ++k)
    {
        addAndMakeVisible (fields[k]);
        addAndMakeVisible (fieldLabels[k]);
    }

    // Added hidden, and after the canvas, so that it covers the canvas when shown; the two share
    // the same bounds.
    addChildComponent (detailsView);

    // The false leaves ownership with the editor, as cardStrip is a member.
    cardViewport.setViewedComponent (&cardStrip, false);
    cardViewport.setScrollBarsShown (false, true);
    cardViewport.setScrollBarThickness (12);

    const auto plans = cardPlans();

    for (size_t k = 0; k < cards.size(); ++k)
    {
        cards[k] = createCard (processorRef, plans[k].title, plans[k].colour, plans[k].rows);
        cardStrip.addAndMakeVisible (*cards[k]);
    }

    inspectorLabel.setFont (juce::FontOptions (14.0f));
    inspectorLabel.setJustificationType (juce::Justification::topLeft);
    alignmentStatus.setJustificationType (juce::Justification::topLeft);
    // Added after the cards so that these labels, and the toggles below, are drawn on top of them.
    cardStrip.addAndMakeVisible (inspectorLabel);
    cardStrip.addAndMakeVisible (alignmentStatus);

    for (size_t j = 0; j < pitchClassToggles.size(); ++j)
    {
        auto& toggle = pitchClassToggles[j];
        const juce::String name (pitchClassNames[j]);
        toggle.setButtonText (name);
        toggle.setTooltip ("Custom scale pitch class " + name + ". Used only when Scale is Custom.");
        cardStrip.addAndMakeVisible (toggle);
        // Toggle j edits row firstMask + j, so "A" at position 9 is bound to firstMask + 9.
        pitchClassAttachments[j] = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (
            processorRef.parameters, idOf (regionSettingRows[(size_t) (RegionRow::firstMask + (int) j)].id), toggle);
    }

    targetLabel.setText ("Target track", juce::dontSendNotification);
    guideLabel.setText ("ARA Guide", juce::dontSendNotification);

    // Listed in the order of FieldKind, which indexes both fields and fieldLabels.
    const char* fieldNames[] { "Note cents", "Start time s", "End time s", "Anchor time s" };

    for (size_t k = 0; k < fieldLabels.size(); ++k)
        fieldLabels[k].setText (fieldNames[k], juce::dontSendNotification);

    for (auto* line : { &statusLine, &alignmentStatus, &coverageLine, &selectionLine })
    {
        line->setFont (juce::FontOptions (13.0f));
        line->setColour (juce::Label::textColourId, paletteMuted);
    }

    midiChannelCombo.addItem ("MIDI All channels", 1);

    // Channel n gets id n + 1 because id 1 is "All channels"; channel 16 has id 17. As the
    // attachment goes by position in the list, "All" is 0 and channel n is n.
    for (int n = 1; n <= 16; ++n)
        midiChannelCombo.addItem ("MIDI channel " + juce::String (n), n + 1);

    midiChannelAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ComboBoxAttachment> (
        processorRef.parameters, idOf (ParameterId::midiChannel), midiChannelCombo);
}

void Editor::setUpField (juce::TextEditor& field, const juce::String& tooltip)
{
    field.setMultiLine (false);
    // The filter works on single characters and does not ensure a valid number: "1-2" can still be
    // typed.
    field.setInputRestrictions (20, "-+.0123456789");
    field.setSelectAllWhenFocused (true);
    field.setJustification (juce::Justification::centredLeft);
    field.setTooltip (tooltip);
}

//==============================================================================
void Editor::paint (juce::Graphics& g)
{
    g.fillAll (paletteBackground);

    g.setColour (paletteText);
    g.setFont (juce::FontOptions (23.0f, juce::Font::bold));
    g.drawText (headerTitle, juce::Rectangle<int> (16, 10, 410, 36), juce::Justification::centredLeft, true);

    // Read at paint time, so a change of connection shows at the next repaint.
    const auto connected = processorRef.isAraBindingObserved();
    g.setFont (juce::FontOptions (13.0f));
    g.setColour (connected ? paletteAccent : paletteAmber);
    g.drawFittedText (connected ? araConnectedText : araNotConnectedText, connectionTextBounds(), juce::Justification::centredRight,
                      1, 0.7f);
}

juce::Rectangle<int> Editor::connectionTextBounds() const
{
    // The right edge stays at W - 243, five pixels before the Details button. At W = 1000 the
    // preset box ends at 670, so the left edge moves from 627 to 676 and 81 pixels remain; at W =
    // 1200 the full 130 are free. It relies on resized having placed presetCombo.
    juce::Rectangle<int> bounds (getWidth() - 373, 16, 130, 24);
    bounds.setLeft (std::min (bounds.getRight(), std::max (bounds.getX(), presetCombo.getRight() + 6)));
    return bounds;
}

void Editor::resized()
{
    const auto W = getWidth();
    const auto H = getHeight();
    const auto w = W - 24;

    if (sizeReady)
    {
        // The size goes to the processor and, if there is one, to the document, the two places the
        // constructor reads it from.
        processorRef.editorWidth.exchange (W);
        processorRef.editorHeight.exchange (H);

        if (auto* document = processorRef.getDocument())
            document->setStoredEditorSize (W, H);
    }

    // Header.
    bypassToggle.setBounds (W - 148, 12, 100, 30);
    detailsButton.setBounds (W - 238, 12, 80, 30);
    presetCombo.setBounds (std::max (410, W / 2 - 140), 12, 260, 30);

    // Tabs and actions.
    {
        RowCutter row { { 12, 57, w, 32 } };
        row.place (pitchTab, 88);
        row.gap (6);
        row.place (timingTab, 140);
        row.gap (16);
        row.place (analyzeButton, 82);
        row.place (reanalyzeButton, 92);
        row.place (undoButton, 68);
        row.place (redoButton, 68);
        row.place (recordToggle, 123);
        // Cut from the right before the MIDI box takes the remainder. At W = 1000 the left side
        // uses 683 of 976 pixels and this toggle 157, which leaves 136, or 130 after the margins.
        row.placeRight (compareToggle, 157);
        midiChannelCombo.setBounds (row.rest.reduced (3, 0));
    }

    // Track row.
    {
        // Both track boxes get the same width, 240 each at W = 1000.
        const auto c = std::max (200, (W - 520) / 2);
        RowCutter row { { 12, 97, w, 30 } };
        row.placeRight (clearGuideButton, 94);
        row.place (targetLabel, 92);
        row.place (targetCombo, c);
        row.gap (16);
        row.place (guideLabel, 90);
        row.place (guideCombo, c);
    }

    statusLine.setBounds (12, 132, w, 25);
    overview.setBounds (12, 163, w, 72);
    // The rows below are placed from the bottom edge, so the canvas takes up all extra height. At
    // H = 860 it is 260 high and ends at 499, four pixels above the numeric fields.
    canvas.setBounds (12, 239, w, std::max (H - 600, 180));
    detailsView.setBounds (canvas.getBounds());

    // Numeric fields.
    {
        RowCutter row { { 12, H - 357, w, 30 } };
        row.place (fieldLabels[noteCentsField], 70);
        row.place (fields[noteCentsField], 65);
        row.place (fieldLabels[noteStartField], 88);
        row.place (fields[noteStartField], 75);
        row.place (fieldLabels[noteEndField], 88);
        row.place (fields[noteEndField], 75);
        row.gap (8);
        row.place (fieldLabels[anchorTimeField], 120);
        row.place (fields[anchorTimeField], 75);
        row.place (lockAnchorToggle, 105);
        row.place (deleteAnchorButton, 100);
    }

    // Zoom and edit.
    {
        RowCutter row { { 12, H - 323, w, 29 } };
        row.place (zoomOutButton, 32);
        row.gap (3);
        row.place (zoomInButton, 32);
        row.gap (3);
        row.place (fitButton, 46);
        row.gap (3);
        row.place (panLeftButton, 32);
        row.gap (3);
        row.place (panRightButton, 32);
        row.gap (3);
        row.place (snapToggle, 125);

        // The buttons of both modes share the space after the snap toggle. Only the current mode's
        // are placed; the others are hidden further down.
        if (mode == 1)
        {
            row.place (addAnchorButton, 100);
            row.place (previewButton, 95);
            row.place (applyButton, 80);
            row.place (rejectMatchToggle, 120);
        }
        else
        {
            row.place (splitButton, 55);
            row.place (mergeButton, 60);
            row.place (octaveDownButton, 61);
            row.place (octaveUpButton, 61);
            row.place (resetEditsButton, 87);
        }
    }

    selectionLine.setBounds (12, H - 293, W - 180, 23);
    resetForSourceButton.setBounds (W - 154, H - 293, 142, 24);

    cardViewport.setBounds (12, H - 262, w, 232);
    // The strip is never narrower than 1392, so the viewport scrolls sideways when the window is
    // under 1416 wide. Its height of 218 leaves 14 of the viewport's 232 pixels, enough for the
    // 12-pixel scroll bar.
    cardStrip.setSize (std::max (w, 1392), 218);
    layOutCardStrip();

    coverageLine.setBounds (12, H - 23, w, 20);

    const auto pitch = mode == 0;

    // Visibility is set here and not in setMode, so both mode lists must be kept complete: a
    // widget missing from them would show in both modes.
    for (auto* c : std::initializer_list<juce::Component*> { &splitButton, &mergeButton, &octaveDownButton, &octaveUpButton, &resetEditsButton,
                                                             &inspectorLabel })
        c->setVisible (pitch);

    for (auto& toggle : pitchClassToggles)
        toggle.setVisible (pitch);

    for (auto* c : std::initializer_list<juce::Component*> { &alignmentStatus, &previewButton, &applyButton, &rejectMatchToggle, &lockAnchorToggle,
                                                             &deleteAnchorButton, &addAnchorButton, &fields[anchorTimeField],
                                                             &fieldLabels[anchorTimeField] })
        c->setVisible (! pitch);
}

void Editor::layOutCardStrip()
{
    // Four cards with three gaps of 10: a strip of 1392 gives cards 340 wide, starting at 0, 350,
    // 700 and 1050.
    const auto cw = (cardStrip.getWidth() - 30) / 4;

    // All cards are hidden first, so those of the previous mode disappear without being tracked.
    for (auto& card : cards)
        card->setVisible (false);

    const std::array<int, 4> shown = mode == 0 ? std::array<int, 4> { targetScaleCard, correctionCard, expressionCard, selectedNoteCard }
                                               : std::array<int, 4> { referenceCard, timingStrengthCard, gridOffsetsCard, polarityPhaseCard };

    for (int j = 0; j < 4; ++j)
    {
        auto& card = *cards[(size_t) shown[(size_t) j]];
        card.setBounds (j * (cw + 10), 0, cw, 218);
        card.setVisible (true);
    }

    // This is 12 pixels inside the fourth card: with cw = 340 it starts at 1062 and the card at
    // 1050. The 44 leaves room for the card's title.
    inspectorLabel.setBounds (3 * cw + 42, 44, cw - 24, 165);

    // Two rows of six inside the first card, below its three controls, which end at y = 143. With
    // cw = 340, j = 7 is in the second column and second row, at x = 63, y = 176, and 53 wide.
    for (int j = 0; j < 12; ++j)
        pitchClassToggles[(size_t) j].setBounds (((cw - 20) * (j % 6)) / 6 + 10, 148 + 28 * (j / 6), (cw - 20) / 6, 27);

    // Lies in the Reference card, which comes first in timing mode; its single control ends at y =
    // 77.
    alignmentStatus.setBounds (12, 86, cw - 24, 120);
}

bool Editor::keyPressed (const juce::KeyPress& key)
{
    const auto modifiers = key.getModifiers();

    // Returning false passes the key on, so shortcuts not handled here can still reach the parent.
    if (! modifiers.isCommandDown())
        return false;

    const auto code = key.getKeyCode();

    if (code == 'Z' || code == 'z')
    {
        if (modifiers.isShiftDown())
            processorRef.redo();
        else
            processorRef.undo();
    }
    else if (code == 'Y' || code == 'y')
    {
        processorRef.redo();
    }
    else
    {
        return false;
    }

    // Shows the result at once instead of at the next timer tick.
    refresh();
    return true;
}

void Editor::setMode (int newMode)
{
    // Must be set before the calls to resized and refresh below, as the layout reads it.
    mode = newMode;
    canvas.setMode (newMode != 0 ? TimelineCanvas::timingMode : TimelineCanvas::pitchMode);
    // The tab states are changed without notification so that this does not set off the buttons'
    // own click handling.
    pitchTab.setToggleState (newMode == 0, juce::dontSendNotification);
    timingTab.setToggleState (newMode == 1, juce::dontSendNotification);

    presetCombo.clear (juce::dontSendNotification);
    const auto& names = newMode == 0 ? pitchPresetNames : alignmentPresetNames;

    for (size_t k = 0; k < names.size(); ++k)
        presetCombo.addItem (idOf (names[k]), (int) k + 1);

    // The caption is set as text and not added as an item, so it takes no preset id.
    presetCombo.setText (newMode == 0 ? "Pitch preset" : "Alignment preset", juce::dontSendNotification);

    // Called directly because the size has not changed, so JUCE would not call it by itself.
    resized();
    refresh();
}

//==============================================================================
const NoteRecord* Editor::findNote (int64_t noteId) const noexcept
{
    if (view == nullptr)
        return nullptr;

    // The result points into the snapshot held by view, so it must not be kept once view is
    // replaced.
    for (const auto& note : view->record.notes)
        if (note.id == noteId)
            return &note;

    return nullptr;
}

const AnchorRecord* Editor::findAnchor (int64_t anchorId) const noexcept
{
    if (view == nullptr)
        return nullptr;

    // Like findNote, this returns the first match, and the pointer lasts only as long as the
    // snapshot.
    for (const auto& anchor : view->record.anchors)
        if (anchor.id == anchorId)
            return &anchor;

    return nullptr;
}

float Editor::recordSetting (int row) const noexcept
{
    return view != nullptr ? view->record.settings[row] : regionSettingRows[(size_t) row].defaultValue;
}

double Editor::sourceLength (double fallback) const noexcept
{
    // Seconds are frames divided by rate: 96000 frames at 48000 give 2.0. The rate test also
    // prevents a division by zero.
    if (view != nullptr && view->source != nullptr && view->source->sampleRate > 0.0)
        return (double) view->source->frameCount() / view->source->sampleRate;

    return fallback;
}

double Editor::hostTimeOf (const View& snapshot, double outputTime) noexcept
{
    const auto& item = snapshot.selectedItem;
    const auto offset = (double) snapshot.record.settings[RegionRow::alignOffset];
    // Scales the distance from the item's start, then adds playback start and offset in seconds.
    // With modification start 1 and duration 4, playback start 10 and duration 2, and an offset of
    // 500 ms, output time 3 gives 0.5 + 2 * 2 / 4 + 10 = 11.5. The lower bound keeps an empty item
    // from dividing by zero.
    return offset / 1000.0 + (outputTime - item.modificationStart) * item.playbackDuration / std::max (item.modificationDuration, 1e-9)
         + item.playbackStart;
}

double Editor::outputTimeOf (const View& snapshot, double hostTime) noexcept
{
    const auto& item = snapshot.selectedItem;
    const auto offset = (double) snapshot.record.settings[RegionRow::alignOffset];
    // Undoes hostTimeOf step by step: in the same example (11.5 - 0.5 - 10) * 4 / 2 + 1 = 3. The
    // two are exact opposites, apart from rounding, only while both durations are at least 1e-9,
    // so a change to one formula needs the matching change here.
    return (hostTime - offset / 1000.0 - item.playbackStart) * item.modificationDuration / std::max (item.playbackDuration, 1e-9)
         + item.modificationStart;
}

} // namespace Chronotone
