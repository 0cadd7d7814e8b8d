#pragma once

#include "Cards.h"
#include "TimelineCanvas.h"
#include "TrackOverview.h"

#include "chronotone/engine/View.h"
#include "frame/ui/DocumentationButton.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <memory>
#include <vector>

namespace Chronotone
{

class Processor;

/** Chronotone's plug-in window: header, tab and action row, track row, status line, the
    whole-track overview, the timeline canvas (or the diagnostic text in its place), the numeric
    fields, the zoom and edit buttons and the strip of setting cards. It reads the document only
    from the processor's View snapshots (refresh, 10 Hz and after every operation) and changes
    it only through the processor's operations and the region parameters. Message thread only. */
class Editor final : public juce::AudioProcessorEditor,
                     private juce::Timer
{
public:
    explicit Editor (Processor& processor);
    ~Editor() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    /** Where the connection text is drawn: right-aligned left of the Details button; at the
        narrowest widths it starts after the preset box instead of hiding behind it. */
    juce::Rectangle<int> connectionTextBounds() const;
    bool keyPressed (const juce::KeyPress&) override;

    /** 0: Pitch, 1: Timing / Align. */
    void setMode (int newMode);
    int getMode() const noexcept { return mode; }

    /** Pulls a fresh View and brings every widget up to date. */
    void refresh();

    /** Fills the note and anchor fields and the two selection texts from the canvas's selection. */
    void updateInspector();

    /** The size limits; the first size is the processor's (or the bound document's) stored one. */
    static constexpr int minWidth = 1000, minHeight = 860;
    static constexpr int maxWidth = 2400, maxHeight = 1500;

    /** The numeric fields, in the order of their commit kinds. */
    enum FieldKind
    {
        noteCentsField = 0,
        noteStartField = 1,
        noteEndField = 2,
        anchorTimeField = 3
    };

    /** Host seconds of an output time of the selected item, and back (Fixed Offset included). */
    static double hostTimeOf (const View& snapshot, double outputTime) noexcept;
    static double outputTimeOf (const View& snapshot, double hostTime) noexcept;

    /** The texts the editor writes. */
    static inline const juce::String headerTitle { "VELMORA | CHRONOTONE" };
    static inline const juce::String araConnectedText { "ARA connected" };
    static inline const juce::String araNotConnectedText { "ARA not connected" };
    static inline const juce::String noDocumentStatus { "Insert as the first track effect on an audio track to connect ARA, then choose a region." };
    static inline const juce::String noGuideTrackText { "Choose another track's ARA output" };

    //==============================================================================
    // Widgets, in construction order (public for the tests that click and read them).

    Velmora::DocumentationButton documentationButton;

private:
    Processor& processorRef;
    juce::LookAndFeel_V4 lookAndFeel;

public:
    juce::TooltipWindow tooltipWindow { this, 650 };
    TimelineCanvas canvas;
    TrackOverview overview;
    juce::TextEditor detailsView;
    juce::ComboBox targetCombo, guideCombo, presetCombo, midiChannelCombo;
    juce::Label targetLabel, guideLabel, statusLine, alignmentStatus, coverageLine, selectionLine, inspectorLabel;
    juce::TextButton pitchTab { "Pitch" }, timingTab { "Timing / Align" }, analyzeButton { "Analyze" },
        reanalyzeButton { "Reanalyze" }, undoButton { "Undo" }, redoButton { "Redo" }, previewButton { "Preview" },
        applyButton { "Apply" }, clearGuideButton { "Clear guide" }, resetForSourceButton { "Reset for source" },
        detailsButton { "Details" };
    juce::ToggleButton bypassToggle { "Bypass" }, compareToggle { "Compare Original" }, recordToggle { "Record MIDI" },
        snapToggle { "Snap to grid" }, lockAnchorToggle { "Lock anchor" }, rejectMatchToggle { "Reject match" };
    juce::TextButton zoomInButton { "+" }, zoomOutButton { "-" }, fitButton { "Fit" }, panLeftButton { "<" },
        panRightButton { ">" }, splitButton { "Split" }, mergeButton { "Merge" }, resetEditsButton { "Reset edits" },
        octaveDownButton { "-12 st" }, octaveUpButton { "+12 st" }, addAnchorButton { "Add anchor" },
        deleteAnchorButton { "Delete anchor" };
    std::array<juce::TextEditor, 4> fields;
    std::array<juce::Label, 4> fieldLabels;
    juce::Viewport cardViewport;
    juce::Component cardStrip;

    /** Target / Scale, Correction, Expression / Formants, Timing Strength, Grid / Offsets,
        Polarity / Phase, Reference, Selected Note. */
    std::array<std::unique_ptr<Card>, 8> cards;
    std::array<juce::ToggleButton, 12> pitchClassToggles;

private:
    std::array<std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment>, 12> pitchClassAttachments;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> midiChannelAttachment;

public:
    std::shared_ptr<const View> view;
    std::vector<uint64_t> targetTrackIds;
    std::vector<uint64_t> guideTrackIds;

private:
    uint64_t lastSelectedItem = 0;
    int mode = 0;
    bool refreshing = false;
    bool detailsShown = false;
    bool dragging = false;
    bool sizeReady = false;
    juce::String trackSignature;

    /** What refresh or the last commit wrote into each numeric field: visiting a field without
        changing its text commits nothing. */
    std::array<juce::String, 4> fieldTexts;

public:
    /** The card indices by name. */
    enum CardIndex
    {
        targetScaleCard,
        correctionCard,
        expressionCard,
        timingStrengthCard,
        gridOffsetsCard,
        polarityPhaseCard,
        referenceCard,
        selectedNoteCard
    };

    bool isDetailsShown() const noexcept { return detailsShown; }
    bool isDragging() const noexcept { return dragging; }

private:
    void timerCallback() override { refresh(); }

    void buildWidgets();
    void installHandlers();
    void setUpField (juce::TextEditor& field, const juce::String& tooltip);
    void layOutCardStrip();

    /** Writes the number into the field (without notification) unless the user is in it. */
    void setTextIfNotFocused (int field, double value, int decimals);

    void commitTextField (int field);
    void commitAnchorField();
    void moveSelectedNotesByOctave (int semitones);
    void addAnchorAtCursor();
    void chooseTargetTrack();
    void chooseGuideTrack();
    void toggleDetails();

    /** The note of the record with that id, or null. */
    const NoteRecord* findNote (int64_t noteId) const noexcept;
    const AnchorRecord* findAnchor (int64_t anchorId) const noexcept;

    /** The region setting of the record in the current View (the row's default without one). */
    float recordSetting (int row) const noexcept;

    /** The length of the selected item's source for its warp map. */
    double sourceLength (double fallback) const noexcept;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Editor)
};

} // namespace Chronotone
