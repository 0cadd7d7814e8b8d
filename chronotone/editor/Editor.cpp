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
        juce::Rectangle<int> rest;

        juce::Rectangle<int> left (int width) { return rest.removeFromLeft (std::clamp (width, 0, rest.getWidth())); }
        juce::Rectangle<int> right (int width) { return rest.removeFromRight (std::clamp (width, 0, rest.getWidth())); }
        void place (juce::Component& c, int width) { c.setBounds (left (width)); }
        void placeRight (juce::Component& c, int width) { c.setBounds (right (width)); }
        void gap (int width) { left (width); }
    };

    constexpr std::array<const char*, 12> pitchClassNames { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };

    const juce::String anchorGuideText { "\nAnalyze creates note-start markers.\nLeft-click adds; right-click deletes; drag moves.\n"
                                         "Timing Strength moves markers toward the nearest grid.\nWait for Ready, then play to review." };
    const juce::String coverageSuffix { ". Re-record after upstream guide edits. Sidechain: route the Guide track to input 3/4, then record during playback." };
    const juce::String noSelectionText { "Select a note, anchor or alignment arrow. Ctrl-click notes for multiple selection." };
    const juce::String noNoteInspectorText { "Select a note to inspect its pitch and source coordinates.\n\nDrag vertically to move pitch. "
                                             "Hold Alt for fine cents. Ctrl-click selects multiple notes.\n\nSplit at the cursor or merge selected notes." };

    /** Two items lie on one track: the same region sequence when both have one, else equal track names. */
    bool sameTrack (const TrackItem& a, const TrackItem& b) noexcept
    {
        if (a.regionSequence != nullptr && b.regionSequence != nullptr)
            return a.regionSequence == b.regionSequence;

        return a.trackName == b.trackName;
    }

    const TrackItem* findItem (const View& snapshot, uint64_t region) noexcept
    {
        for (const auto& item : snapshot.items)
            if (item.regionKey() == region)
                return &item;

        return nullptr;
    }

    struct CardPlan
    {
        const char* title;
        juce::Colour colour;
        std::vector<int> rows;
    };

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
        width = storedWidth > 0 ? storedWidth : width;
        height = storedHeight > 0 ? storedHeight : height;
    }

    sizeReady = true;
    setSize (std::clamp (width, minWidth, maxWidth), std::clamp (height, minHeight, maxHeight));

    setMode (0);
    startTimerHz (10);
}

Editor::~Editor()
{
    stopTimer();

    // Leaving a field while the window closes commits nothing.
    for (auto& field : fields)
    {
        field.onReturnKey = nullptr;
        field.onFocusLost = nullptr;
    }

    processorRef.setCompareOriginal (false);
    cardViewport.setViewedComponent (nullptr, false);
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

    addChildComponent (detailsView);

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
    cardStrip.addAndMakeVisible (inspectorLabel);
    cardStrip.addAndMakeVisible (alignmentStatus);

    for (size_t j = 0; j < pitchClassToggles.size(); ++j)
    {
        auto& toggle = pitchClassToggles[j];
        const juce::String name (pitchClassNames[j]);
        toggle.setButtonText (name);
        toggle.setTooltip ("Custom scale pitch class " + name + ". Used only when Scale is Custom.");
        cardStrip.addAndMakeVisible (toggle);
        pitchClassAttachments[j] = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (
            processorRef.parameters, idOf (regionSettingRows[(size_t) (RegionRow::firstMask + (int) j)].id), toggle);
    }

    targetLabel.setText ("Target track", juce::dontSendNotification);
    guideLabel.setText ("ARA Guide", juce::dontSendNotification);

    const char* fieldNames[] { "Note cents", "Start time s", "End time s", "Anchor time s" };

    for (size_t k = 0; k < fieldLabels.size(); ++k)
        fieldLabels[k].setText (fieldNames[k], juce::dontSendNotification);

    for (auto* line : { &statusLine, &alignmentStatus, &coverageLine, &selectionLine })
    {
        line->setFont (juce::FontOptions (13.0f));
        line->setColour (juce::Label::textColourId, paletteMuted);
    }

    midiChannelCombo.addItem ("MIDI All channels", 1);

    for (int n = 1; n <= 16; ++n)
        midiChannelCombo.addItem ("MIDI channel " + juce::String (n), n + 1);

    midiChannelAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ComboBoxAttachment> (
        processorRef.parameters, idOf (ParameterId::midiChannel), midiChannelCombo);
}

void Editor::setUpField (juce::TextEditor& field, const juce::String& tooltip)
{
    field.setMultiLine (false);
    field.setInputRestrictions (20, "-+.0123456789");
    field.setSelectAllWhenFocused (true);
    field.setJustification (juce::Justification::centredLeft);
    field.setTooltip (tooltip);
}

void Editor::installHandlers()
{
    bypassToggle.setTooltip ("Manually bypass this instance's assigned track regions, independently of the selected edit Target. "
                             "This ARA control does not support automation envelopes.");
    bypassToggle.onClick = [this] { processorRef.setBypass (bypassToggle.getToggleState()); };
    detailsButton.onClick = [this] { toggleDetails(); };

    presetCombo.onChange = [this]
    {
        const auto id = presetCombo.getSelectedId();

        if (refreshing || id <= 0)
            return;

        if (mode == 0)
            processorRef.applyPitchPreset (id - 1);
        else
            processorRef.applyAlignmentPreset (id - 1);

        refresh();
    };

    pitchTab.onClick = [this] { setMode (0); };
    timingTab.onClick = [this] { setMode (1); };

    analyzeButton.setTooltip ("Analyze every item on the selected track off the audio thread. Creates timing markers at detected note starts. "
                              "Grid alignment uses the current Timing Strength automatically.");
    analyzeButton.onClick = [this] { processorRef.analyseTrack (false); refresh(); };
    reanalyzeButton.setTooltip ("Replace analysis while retaining manual edits by source coordinates; conflicts remain visible.");
    reanalyzeButton.onClick = [this] { processorRef.analyseTrack (true); refresh(); };
    undoButton.onClick = [this] { processorRef.undo(); refresh(); };
    redoButton.onClick = [this] { processorRef.redo(); refresh(); };

    recordToggle.setTooltip ("Record the selected MIDI or Sidechain timing Guide while transport plays. Sidechain uses input 3/4 only, never Main. "
                             "Re-record after upstream changes.");
    recordToggle.onClick = [this]
    {
        if (refreshing)
            return;

        processorRef.setGuideRecording (recordToggle.getToggleState());
        refresh();
    };

    compareToggle.setTooltip ("Audition the original host-bound source; temporary audition is not saved as an edit.");
    compareToggle.onClick = [this] { processorRef.setCompareOriginal (compareToggle.getToggleState()); };

    targetCombo.setTooltip ("Choose a whole target track. Analyze and timing preview/apply cover all its items; click an item in the overview for detailed edits.");
    targetCombo.onChange = [this] { chooseTargetTrack(); };
    guideCombo.setTooltip ("Another track with Chronotone in the shared ARA document. All its items and final prepared timing edits serve as the reference. "
                           "Self-reference is excluded.");
    guideCombo.onChange = [this] { chooseGuideTrack(); };
    clearGuideButton.setTooltip ("Clear the selected captured-guide scope with undo. Accepted timing anchors remain independent.");
    clearGuideButton.onClick = [this] { processorRef.clearGuide(); refresh(); };

    setUpField (fields[noteCentsField], "Intentional note offset in cents, independent of automatic Correction Strength. Numeric range -1200 to +1200. "
                                        "Use octave buttons for larger explicit moves.");
    setUpField (fields[noteStartField], "Selected note start on the host timeline in seconds. Commits a timing anchor at the original note start; "
                                        "does not trim the source.");
    setUpField (fields[noteEndField], "Selected note end on the host timeline in seconds. Commits a timing anchor at the original note end; "
                                      "does not truncate audio.");
    setUpField (fields[anchorTimeField], "Selected anchor's output position on the host timeline in seconds. Locked anchors cannot move.");

    for (int k = noteCentsField; k <= noteEndField; ++k)
        fields[(size_t) k].onReturnKey = fields[(size_t) k].onFocusLost = [this, k] { commitTextField (k); };

    fields[anchorTimeField].onReturnKey = fields[anchorTimeField].onFocusLost = [this] { commitAnchorField(); };

    lockAnchorToggle.onClick = [this]
    {
        if (refreshing)
            return;

        processorRef.setAnchorLocked (canvas.getSelectedAnchorId(), lockAnchorToggle.getToggleState());
        refresh();
    };
    deleteAnchorButton.onClick = [this] { processorRef.deleteAnchor (canvas.getSelectedAnchorId()); refresh(); };

    zoomOutButton.onClick = [this] { canvas.zoomAround (2.0 / 3.0, std::nan ("")); };
    zoomInButton.onClick = [this] { canvas.zoomAround (1.5, std::nan ("")); };
    fitButton.onClick = [this] { canvas.fitToItem(); };
    panLeftButton.onClick = [this]
    {
        const auto quarter = canvas.getVisibleSpan() / 4.0;
        canvas.setVisibleRange (canvas.getVisibleStart() - quarter, canvas.getVisibleEnd() - quarter);
    };
    panRightButton.onClick = [this]
    {
        const auto quarter = canvas.getVisibleSpan() / 4.0;
        canvas.setVisibleRange (canvas.getVisibleStart() + quarter, canvas.getVisibleEnd() + quarter);
    };

    snapToggle.setTooltip ("Snap manual marker placement to the host beat Grid. Grid alignment follows Timing Strength even when this placement option is off.");
    snapToggle.onClick = [this] { canvas.setSnapToGrid (snapToggle.getToggleState()); };

    addAnchorButton.onClick = [this]
    {
        if (view == nullptr)
            return;

        addAnchorAtCursor();
        refresh();
    };

    previewButton.setTooltip ("Preview whole-track alignment to another ARA track, MIDI or recorded sidechain, then Apply. "
                              "Grid updates markers and audio automatically without Preview/Apply.");
    previewButton.onClick = [this] { processorRef.previewTrackAlignment(); refresh(); };
    applyButton.setTooltip ("Apply accepted preview matches as editable timing anchors. Strength starts at zero.");
    applyButton.onClick = [this] { processorRef.applyTrackAlignment(); refresh(); };

    rejectMatchToggle.onClick = [this]
    {
        if (refreshing || canvas.getSelectedProposal() < 0)
            return;

        processorRef.setProposalRejected (canvas.getSelectedProposal(), rejectMatchToggle.getToggleState());
        refresh();
    };

    splitButton.onClick = [this]
    {
        if (view == nullptr || canvas.getSelection().empty())
            return;

        const auto* note = findNote (canvas.getSelection().front());

        if (note == nullptr)
            return;

        const auto cursor = canvas.getCursorTime();
        const auto at = (note->start < cursor && cursor < note->end) ? cursor : (note->start + note->end) / 2.0;
        processorRef.splitNote (note->id, at);
        refresh();
    };

    mergeButton.onClick = [this] { processorRef.mergeNotes (canvas.getSelection()); refresh(); };
    octaveDownButton.onClick = [this] { moveSelectedNotesByOctave (-12); };
    octaveUpButton.onClick = [this] { moveSelectedNotesByOctave (12); };
    resetEditsButton.onClick = [this] { processorRef.resetNoteEdits (canvas.getSelection()); refresh(); };

    resetForSourceButton.setTooltip ("Accept this changed source and reset its suspended manual note and timing edits. "
                                     "Fresh original-source analysis will replace them.");
    resetForSourceButton.onClick = [this] { processorRef.resetForSource(); refresh(); };

    // The canvas's edits; a drag sends its changes uncommitted and refreshes once at its end.
    canvas.onSelectionChanged = [this] { updateInspector(); };
    canvas.onSelectProposal = [this] (int) { updateInspector(); };
    canvas.onBeginEdit = [this]
    {
        dragging = true;
        processorRef.beginEdit (mode == 1 ? "Move timing anchor" : "Move selected notes");
    };
    canvas.onSetNoteOffset = [this] (int64_t noteId, double cents)
    {
        processorRef.setNoteOffset (noteId, cents, ! dragging);

        if (! dragging)
            refresh();
    };
    canvas.onMoveAnchor = [this] (int64_t anchorId, double outputTime)
    {
        processorRef.moveAnchor (anchorId, outputTime, ! dragging);

        if (! dragging)
            refresh();
    };
    canvas.onEndEdit = [this]
    {
        processorRef.endEdit();
        dragging = false;
        refresh();
    };
    canvas.onSplitNote = [this] (int64_t noteId, double sourceTime) { processorRef.splitNote (noteId, sourceTime); refresh(); };
    canvas.onAddAnchor = [this] (double sourceTime, double outputTime) { processorRef.addAnchor (sourceTime, outputTime); refresh(); };
    canvas.onDeleteAnchor = [this] (int64_t anchorId) { processorRef.deleteAnchor (anchorId); refresh(); };

    overview.onItemSelected = [this] (uint64_t region) { processorRef.selectItem ((int64_t) region); refresh(); };
}

//==============================================================================
void Editor::paint (juce::Graphics& g)
{
    g.fillAll (paletteBackground);

    g.setColour (paletteText);
    g.setFont (juce::FontOptions (23.0f, juce::Font::bold));
    g.drawText (headerTitle, juce::Rectangle<int> (16, 10, 410, 36), juce::Justification::centredLeft, true);

    const auto connected = processorRef.isAraBindingObserved();
    g.setFont (juce::FontOptions (13.0f));
    g.setColour (connected ? paletteAccent : paletteAmber);
    g.drawText (connected ? araConnectedText : araNotConnectedText, juce::Rectangle<int> (getWidth() - 373, 16, 130, 24),
                juce::Justification::centredRight, true);
}

void Editor::resized()
{
    const auto W = getWidth();
    const auto H = getHeight();
    const auto w = W - 24;

    if (sizeReady)
    {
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
        row.placeRight (compareToggle, 157);
        midiChannelCombo.setBounds (row.rest.reduced (3, 0));
    }

    // Track row.
    {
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
    cardStrip.setSize (std::max (w, 1392), 218);
    layOutCardStrip();

    coverageLine.setBounds (12, H - 23, w, 20);

    const auto pitch = mode == 0;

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
    const auto cw = (cardStrip.getWidth() - 30) / 4;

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

    inspectorLabel.setBounds (3 * cw + 42, 44, cw - 24, 165);

    for (int j = 0; j < 12; ++j)
        pitchClassToggles[(size_t) j].setBounds (((cw - 20) * (j % 6)) / 6 + 10, 148 + 28 * (j / 6), (cw - 20) / 6, 27);

    alignmentStatus.setBounds (12, 86, cw - 24, 120);
}

bool Editor::keyPressed (const juce::KeyPress& key)
{
    const auto modifiers = key.getModifiers();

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

    refresh();
    return true;
}

void Editor::setMode (int newMode)
{
    mode = newMode;
    canvas.setMode (newMode != 0 ? TimelineCanvas::timingMode : TimelineCanvas::pitchMode);
    pitchTab.setToggleState (newMode == 0, juce::dontSendNotification);
    timingTab.setToggleState (newMode == 1, juce::dontSendNotification);

    presetCombo.clear (juce::dontSendNotification);
    const auto& names = newMode == 0 ? pitchPresetNames : alignmentPresetNames;

    for (size_t k = 0; k < names.size(); ++k)
        presetCombo.addItem (idOf (names[k]), (int) k + 1);

    presetCombo.setText (newMode == 0 ? "Pitch preset" : "Alignment preset", juce::dontSendNotification);

    resized();
    refresh();
}

//==============================================================================
void Editor::toggleDetails()
{
    detailsShown = ! detailsShown;
    canvas.setVisible (! detailsShown);
    detailsView.setVisible (detailsShown);
    detailsButton.setButtonText (detailsShown ? "Editor" : "Details");
    refresh();
}

void Editor::chooseTargetTrack()
{
    const auto id = targetCombo.getSelectedId();

    if (refreshing || id <= 0 || id > (int) targetTrackIds.size())
        return;

    // Auditioning the original and a running recording belong to the old target.
    processorRef.setCompareOriginal (false);
    compareToggle.setToggleState (false, juce::dontSendNotification);

    if (view != nullptr && view->recording)
        processorRef.setGuideRecording (false);

    processorRef.selectItem ((int64_t) targetTrackIds[(size_t) id - 1]);
    refresh();
}

void Editor::chooseGuideTrack()
{
    if (refreshing)
        return;

    const auto id = guideCombo.getSelectedId();

    if (id < 2)
        processorRef.setGuideTrack (0);
    else if (id - 2 < (int) guideTrackIds.size())
        processorRef.setGuideTrack ((int64_t) guideTrackIds[(size_t) id - 2]);
    else
        return;

    refresh();
}

const NoteRecord* Editor::findNote (int64_t noteId) const noexcept
{
    if (view == nullptr)
        return nullptr;

    for (const auto& note : view->record.notes)
        if (note.id == noteId)
            return &note;

    return nullptr;
}

const AnchorRecord* Editor::findAnchor (int64_t anchorId) const noexcept
{
    if (view == nullptr)
        return nullptr;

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
    if (view != nullptr && view->source != nullptr && view->source->sampleRate > 0.0)
        return (double) view->source->frameCount() / view->source->sampleRate;

    return fallback;
}

double Editor::hostTimeOf (const View& snapshot, double outputTime) noexcept
{
    const auto& item = snapshot.selectedItem;
    const auto offset = (double) snapshot.record.settings[RegionRow::alignOffset];
    return offset / 1000.0 + (outputTime - item.modificationStart) * item.playbackDuration / std::max (item.modificationDuration, 1e-9)
         + item.playbackStart;
}

double Editor::outputTimeOf (const View& snapshot, double hostTime) noexcept
{
    const auto& item = snapshot.selectedItem;
    const auto offset = (double) snapshot.record.settings[RegionRow::alignOffset];
    return (hostTime - offset / 1000.0 - item.playbackStart) * item.modificationDuration / std::max (item.playbackDuration, 1e-9)
         + item.modificationStart;
}

//==============================================================================
void Editor::commitTextField (int kind)
{
    if (refreshing || view == nullptr || canvas.getSelection().empty())
        return;

    const auto* note = findNote (canvas.getSelection().front());

    if (note == nullptr)
        return;

    auto& field = fields[(size_t) kind];
    const auto text = field.getText();

    // Visiting a field without changing what it shows commits nothing.
    if (text == fieldTexts[(size_t) kind])
        return;

    const auto value = text.getDoubleValue();

    if (! std::isfinite (value))
        return;

    fieldTexts[(size_t) kind] = text;

    if (kind == noteCentsField)
        processorRef.setNoteOffset (note->id, std::clamp (value, -1200.0, 1200.0), true);
    else
        processorRef.addAnchor (kind == noteStartField ? note->start : note->end, outputTimeOf (*view, value));

    refresh();
}

void Editor::commitAnchorField()
{
    if (refreshing || view == nullptr)
        return;

    const auto* anchor = findAnchor (canvas.getSelectedAnchorId());

    if (anchor == nullptr)
        return;

    const auto text = fields[anchorTimeField].getText();

    if (text == fieldTexts[anchorTimeField])
        return;

    fieldTexts[anchorTimeField] = text;
    processorRef.moveAnchor (anchor->id, outputTimeOf (*view, text.getDoubleValue()), true);
    refresh();
}

void Editor::moveSelectedNotesByOctave (int semitones)
{
    if (view == nullptr)
        return;

    // Hold the snapshot: the edits below do not replace it, but keep the notes alive regardless.
    const auto snapshot = view;
    processorRef.beginEdit ("Move selected notes by octave");

    for (const auto id : canvas.getSelection())
        for (const auto& note : snapshot->record.notes)
            if (note.id == id)
                processorRef.setNoteOffset (id, std::clamp (note.offset + 100.0 * semitones, -3600.0, 3600.0), false);

    processorRef.endEdit();
    refresh();
}

void Editor::addAnchorAtCursor()
{
    const auto& item = view->selectedItem;
    juce::String error;
    const auto map = buildWarpMap (view->record, sourceLength (item.modificationStart + item.modificationDuration), item.sampleRate, error);
    const auto cursor = canvas.getCursorTime();
    processorRef.addAnchor (cursor, map.sourceToOutput (cursor));
}

void Editor::setTextIfNotFocused (int field, double value, int decimals)
{
    auto& editor = fields[(size_t) field];

    if (editor.hasKeyboardFocus (true))
        return;

    const juce::String text (value, decimals);
    editor.setText (text, juce::dontSendNotification);
    fieldTexts[(size_t) field] = text;
}

//==============================================================================
void Editor::refresh()
{
    if (processorRef.isNonRealtime())
        return;

    refreshing = true;
    bypassToggle.setToggleState (processorRef.isBypassed(), juce::dontSendNotification);
    view = processorRef.getView();

    canvas.refresh (view, mode != 0 ? TimelineCanvas::timingMode : TimelineCanvas::pitchMode, processorRef.getHostSeconds());
    overview.setView (view);

    const auto hasItems = view != nullptr && view->hasItems();

    for (auto* c : std::initializer_list<juce::Component*> { &targetCombo, &guideCombo, &analyzeButton, &reanalyzeButton, &recordToggle,
                                                             &clearGuideButton, &addAnchorButton, &compareToggle })
        c->setEnabled (hasItems);

    const auto reference = recordSetting (RegionRow::alignReference);
    midiChannelCombo.setEnabled (hasItems && reference < 2.5f);

    if (view != nullptr)
    {
        const auto& snapshot = *view;
        const auto& selected = snapshot.selectedItem;

        juce::String signature;

        for (const auto& item : snapshot.items)
            signature << juce::String (item.regionKey()) << ":" << item.regionName << ":" << item.trackName << ";";

        signature << juce::String ((uint64_t) reinterpret_cast<uintptr_t> (selected.regionSequence)) << selected.trackName;

        if (signature != trackSignature)
        {
            trackSignature = signature;
            targetTrackIds.clear();
            guideTrackIds.clear();
            targetCombo.clear (juce::dontSendNotification);
            guideCombo.clear (juce::dontSendNotification);
            guideCombo.addItem (noGuideTrackText, 1);
            std::vector<const TrackItem*> kept;

            for (const auto& item : snapshot.items)
            {
                if (std::any_of (kept.begin(), kept.end(), [&] (const TrackItem* k) { return sameTrack (*k, item); }))
                    continue;

                kept.push_back (&item);
                targetTrackIds.push_back (item.regionKey());
                targetCombo.addItem (item.trackName, (int) targetTrackIds.size());

                if (! sameTrack (item, selected))
                {
                    guideTrackIds.push_back (item.regionKey());
                    guideCombo.addItem (item.trackName + " / final ARA timing", (int) guideTrackIds.size() + 1);
                }
            }
        }

        int targetId = 0;

        for (size_t i = 0; i < targetTrackIds.size(); ++i)
            if (const auto* item = findItem (snapshot, targetTrackIds[i]); item != nullptr && sameTrack (*item, selected))
                targetId = (int) i + 1;

        targetCombo.setSelectedId (targetId, juce::dontSendNotification);

        int guideId = 1;

        if (snapshot.guideItem.region != nullptr)
        {
            guideId = 0;

            for (size_t i = 0; i < guideTrackIds.size(); ++i)
                if (const auto* item = findItem (snapshot, guideTrackIds[i]); item != nullptr && sameTrack (*item, snapshot.guideItem))
                    guideId = (int) i + 2;
        }

        guideCombo.setSelectedId (guideId, juce::dontSendNotification);

        if (selected.regionKey() != lastSelectedItem)
        {
            lastSelectedItem = selected.regionKey();
            // Showing the canvas no item for a moment clears its selections and any draft.
            canvas.setView (nullptr);
            canvas.setView (view);
            canvas.fitToItem();
        }

        statusLine.setText (snapshot.offlineRenderFailed ? snapshot.status + " | Offline render unavailable: wait for Ready and render again"
                                                         : snapshot.status,
                            juce::dontSendNotification);

        undoButton.setEnabled (snapshot.canUndo);
        redoButton.setEnabled (snapshot.canRedo);

        recordToggle.setToggleState (snapshot.recording && snapshot.recordingProcessor == static_cast<const void*> (&processorRef),
                                     juce::dontSendNotification);
        recordToggle.setButtonText (reference >= 2.5f ? "Record sidechain" : "Record MIDI");
        resetForSourceButton.setVisible (snapshot.record.conflict);

        const auto r = (int) reference;
        previewButton.setEnabled (r != 2 && hasItems && snapshot.analysis != nullptr && ! snapshot.analysing);
        applyButton.setEnabled (r != 2 && snapshot.preview.valid && ! snapshot.renderOutdated);

        if (r == 2)
        {
            alignmentStatus.setText ((snapshot.gridStatus.isNotEmpty() ? snapshot.gridStatus : juce::String ("Grid alignment is automatic.")) + anchorGuideText,
                                     juce::dontSendNotification);
        }
        else
        {
            alignmentStatus.setText ("Matches " + juce::String (snapshot.preview.matchedFraction * 100.0) + "%\nConfidence "
                                         + juce::String (snapshot.preview.meanConfidence * 100.0) + "%\nRecording offset "
                                         + juce::String (snapshot.recordingOffset * 1000.0, 1) + " ms (confidence "
                                         + juce::String (snapshot.recordingOffsetConfidence * 100.0) + "%)\n" + snapshot.preview.status,
                                     juce::dontSendNotification);
        }

        const auto sidechain = reference >= 2.5f;
        const auto& guide = sidechain ? snapshot.sidechainGuide : snapshot.midiGuide;
        juce::String coverage;

        if (guide.coverage.empty())
        {
            coverage = sidechain ? "No recorded sidechain coverage" : "No recorded MIDI coverage";
        }
        else
        {
            auto first = guide.coverage.front().start;
            auto last = guide.coverage.front().end;

            for (const auto& interval : guide.coverage)
            {
                first = std::min (first, interval.start);
                last = std::max (last, interval.end);
            }

            coverage = "Guide snapshot " + juce::String ((int64_t) guide.noteSpans.size()) + " notes | " + juce::String (first, 2) + "-"
                     + juce::String (last, 2) + "s";
        }

        coverageLine.setText (coverage + coverageSuffix, juce::dontSendNotification);
    }
    else
    {
        statusLine.setText (noDocumentStatus, juce::dontSendNotification);

        for (auto* c : std::initializer_list<juce::Component*> { &undoButton, &redoButton, &previewButton, &applyButton })
            c->setEnabled (false);

        resetForSourceButton.setVisible (false);
    }

    updateInspector();

    if (detailsShown)
        detailsView.setText (processorRef.getDiagnosticText(), false);

    refreshing = false;
    repaint (0, 0, getWidth(), 54);
}

void Editor::updateInspector()
{
    const auto& selection = canvas.getSelection();
    const auto* note = selection.empty() ? nullptr : findNote (selection.front());
    const auto* anchor = findAnchor (canvas.getSelectedAnchorId());

    for (auto* c : std::initializer_list<juce::Component*> { &fields[noteCentsField], &fields[noteStartField], &fields[noteEndField], &splitButton,
                                                             &resetEditsButton, &octaveDownButton, &octaveUpButton })
        c->setEnabled (note != nullptr);

    mergeButton.setEnabled (selection.size() >= 2);

    if (note != nullptr)
    {
        setTextIfNotFocused (noteCentsField, note->offset, 1);

        juce::String error;
        const auto map = buildWarpMap (view->record, sourceLength (std::max (note->end, 1.0)), view->selectedItem.sampleRate, error);
        setTextIfNotFocused (noteStartField, hostTimeOf (*view, map.sourceToOutput (note->start)), 4);
        setTextIfNotFocused (noteEndField, hostTimeOf (*view, map.sourceToOutput (note->end)), 4);

        inspectorLabel.setText ("Detected MIDI " + juce::String (note->centre, 2) + "\nManual offset " + juce::String (note->offset, 1)
                                    + " cents\nSource " + juce::String (note->start, 3) + "-" + juce::String (note->end, 3) + " s\nDuration "
                                    + juce::String (note->end - note->start, 3) + " s\nConfidence " + juce::String (note->confidence * 100.0, 1)
                                    + "%\nUse the numeric fields above or drag a note.",
                                juce::dontSendNotification);

        auto line = juce::MidiMessage::getMidiNoteName (juce::roundToInt (note->centre), true, true, 4) + " | detected MIDI "
                  + juce::String (note->centre, 2) + " | confidence " + juce::String (note->confidence * 100.0, 1) + "%";

        if (note->conflict)
            line << " | Review conflict";

        selectionLine.setText (line, juce::dontSendNotification);
    }
    else
    {
        selectionLine.setText (noSelectionText, juce::dontSendNotification);
        inspectorLabel.setText (noNoteInspectorText, juce::dontSendNotification);
    }

    fields[anchorTimeField].setEnabled (anchor != nullptr);
    lockAnchorToggle.setEnabled (anchor != nullptr);
    deleteAnchorButton.setEnabled (anchor != nullptr && ! anchor->locked);

    if (anchor != nullptr)
    {
        setTextIfNotFocused (anchorTimeField, hostTimeOf (*view, anchor->modified), 4);
        lockAnchorToggle.setToggleState (anchor->locked, juce::dontSendNotification);
    }

    fieldLabels[anchorTimeField].setText ("Anchor time s", juce::dontSendNotification);

    const auto proposal = canvas.getSelectedProposal();
    const auto proposalExists = view != nullptr && proposal >= 0 && proposal < (int) view->preview.proposals.size();
    rejectMatchToggle.setEnabled (proposalExists);

    if (proposalExists)
        rejectMatchToggle.setToggleState (proposal < (int) view->rejected.size() && view->rejected[(size_t) proposal], juce::dontSendNotification);
}

} // namespace Chronotone
