#pragma once

#include "chronotone/engine/View.h"
#include "chronotone/model/WarpMap.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

namespace Chronotone
{

/** The editor's large editing surface: the selected region's notes, pitch contour and MIDI guide
    on a piano roll (pitch mode), or its guide and target waveforms, alignment proposals and
    timing anchors (timing mode). It draws only from the View snapshot it was given and never
    changes the document: selections and view changes are its own, every edit is reported
    through the callbacks. Message thread only. */
class TimelineCanvas final : public juce::Component,
                             public juce::SettableTooltipClient
{
public:
    static constexpr int pitchMode = 0;
    static constexpr int timingMode = 2;

    enum DraftKind
    {
        noDraft = 0,
        pitchDraft = 1,
        anchorDraft = 2,
        panDraft = 3
    };

    /** One note of a pitch drag and the offset it started from. */
    struct DraftNote
    {
        int64_t noteId = 0;
        double startCents = 0.0;
    };

    TimelineCanvas();
    ~TimelineCanvas() override;

    //==============================================================================
    // What the canvas reports; each may be left empty.

    std::function<void()> onSelectionChanged;
    std::function<void()> onBeginEdit;
    std::function<void()> onEndEdit;
    std::function<void (int64_t noteId, double cents)> onSetNoteOffset;
    std::function<void (int64_t noteId, double sourceTime)> onSplitNote;
    std::function<void (int64_t anchorId, double outputTime)> onMoveAnchor;
    std::function<void (double sourceTime, double outputTime)> onAddAnchor;
    std::function<void (int64_t anchorId)> onDeleteAnchor;
    std::function<void (int proposalIndex)> onSelectProposal;

    //==============================================================================
    // What the editor sets.

    /** Takes a new snapshot (may be null). A snapshot of another item resets the selections and
        any draft and refits both axes; later snapshots of the same item keep the time range and
        only widen the pitch range (or refit it when notes first appear). */
    void setView (std::shared_ptr<const View> newView);

    /** setView, setMode and setPlayheadTime in one call (the editor's periodic refresh). */
    void refresh (std::shared_ptr<const View> newView, int newMode, double newPlayheadTime);

    /** 0 for pitch, 2 for timing/alignment; a change cancels any draft. Other values are ignored. */
    void setMode (int newMode);

    /** Host playback seconds; NaN for none. */
    void setPlayheadTime (double seconds);

    /** Source seconds; limited to spans of 25 ms .. 1.2 x the item length and to starts from
        -10 % and ends up to 110 % of it. A non-finite or empty range is ignored. */
    void setVisibleRange (double start, double end);

    /** Zooms by the factor (above 1 zooms in) keeping the anchor time at its pixel; a NaN anchor
        stands for the centre of the visible range. */
    void zoomAround (double factor, double anchorTime);

    /** Shows the whole item and refits the pitch range. */
    void fitToItem();

    /** Fits the pitch range to the notes and guide notes in view; widenOnly never narrows it. */
    void fitPitchRange (bool widenOnly);

    void setSnapToGrid (bool shouldSnap) noexcept { snap = shouldSnap; }

    //==============================================================================
    // What the editor (and the tests) read.

    const std::vector<int64_t>& getSelection() const noexcept { return selection; }
    int64_t getSelectedAnchorId() const noexcept { return selectedAnchorId; }
    int getSelectedProposal() const noexcept { return selectedProposal; }
    double getCursorTime() const noexcept { return cursorTime; }
    bool isSnapToGrid() const noexcept { return snap; }
    int getMode() const noexcept { return mode; }
    double getPlayheadTime() const noexcept { return playheadTime; }
    double getVisibleStart() const noexcept { return visibleStart; }
    double getVisibleEnd() const noexcept { return visibleEnd; }
    double getVisibleSpan() const noexcept { return visibleEnd - visibleStart; }
    float getPitchLow() const noexcept { return pitchLow; }
    float getPitchHigh() const noexcept { return pitchHigh; }
    int getDraftKind() const noexcept { return draftKind; }
    double getDraftCents() const noexcept { return draftCents; }
    double getDraftAnchorTime() const noexcept { return draftAnchorTime; }
    const std::shared_ptr<const View>& getView() const noexcept { return view; }
    const WarpMap& getWarpMap() const noexcept { return warpMap; }

    //==============================================================================
    // Coordinates. Times are the selected item's source seconds unless named otherwise.

    juce::Rectangle<float> plotBounds() const noexcept;
    juce::Rectangle<float> pitchLaneBounds() const noexcept;
    juce::Rectangle<float> midiLaneBounds() const noexcept;

    double xToTime (float x) const noexcept;
    float timeToX (double time) const noexcept;
    float pitchToY (double pitch) const noexcept;
    double yToPitch (float y) const noexcept;

    /** Host playback time of a source time of the selected item, and back. */
    double playbackTimeOf (double sourceTime) const noexcept;
    double sourceTimeOf (double playbackTime) const noexcept;

    /** Source seconds per playback second of the selected item (1 when unknown). */
    double timeRatio() const noexcept;

    /** The record's fixed offset in source seconds. */
    double alignmentOffsetSeconds() const noexcept;

    /** The length the view rules work with: the loaded source's, else the item's end (5 s
        without a View). */
    double itemLength() const noexcept;

    /** The nearest host grid position (swing applied) when snapping and a tempo map exist. */
    double snapTime (double time) const noexcept;

    /** The note's rectangle at its original place and pitch, or at its edited ones. */
    juce::Rectangle<float> noteBounds (const NoteRecord& note, bool edited) const noexcept;

    /** The note's offset as shown: the draft's during a pitch drag of it, else its own. */
    double draftOffsetCents (const NoteRecord& note) const noexcept;

    /** The pitch the canvas shows the note corrected to. */
    double targetPitch (const NoteRecord& note) const noexcept;

    /** The topmost note under a point of the pitch lane, or null. */
    const NoteRecord* noteAt (juce::Point<float> p) const noexcept;

    /** The anchor nearest a point of the plot within 9 px, or null. */
    const AnchorRecord* anchorAt (juce::Point<float> p) const noexcept;

    /** The proposal nearest a point of the plot within 11 px, or -1. */
    int proposalAt (juce::Point<float> p) const noexcept;

    bool isNoteSelected (int64_t noteId) const noexcept;

    /** Repaints and tells onSelectionChanged. */
    void notifySelectionChanged();

    /** A bar.beat label ("5.3") of a quarter position under the bar signatures; "q" and the
        quarter number without signatures. */
    static juce::String formatBarBeat (const std::vector<BarSignature>& signatures, double quarters);

    /** "C4" for 60. */
    static juce::String noteLabel (int noteNumber);

    /** The most ruler lines one paint draws. */
    static constexpr int maxRulerLines = 2000;

    /** The quarter positions of the musical ruler's lines between two quarter positions on a
        plot of that width: quarter, eighth or sixteenth steps, or whole quarters of at least
        70 px; at most maxRulerLines of them. */
    static std::vector<double> musicalRulerPositions (double q0, double q1, float plotWidth);

    /** Proposals are labelled only when there are fewer than this many (or when selected). */
    static constexpr int maxLabelledProposals = 24;

    //==============================================================================
    void paint (juce::Graphics& g) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void mouseDoubleClick (const juce::MouseEvent& e) override;
    void mouseMove (const juce::MouseEvent& e) override;
    void mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;
    bool keyPressed (const juce::KeyPress& key) override;
    void focusGained (FocusChangeType) override { repaint(); }
    void focusLost (FocusChangeType) override { repaint(); }

private:
    struct Geometry
    {
        float left, plotWidth, plotTop, plotHeight, bottomBand, laneTop, laneBottom;
    };

    Geometry geometry() const noexcept;
    const TrackItem* selectedItem() const noexcept;
    bool hasLoadedSource() const noexcept;
    int alignmentReference() const noexcept;
    void cancelDraft() noexcept;
    void updateCursorTime (juce::Point<float> p) noexcept;
    void applyFitRange();

    void paintBackgroundAndRuler (juce::Graphics& g);
    void paintPitchView (juce::Graphics& g);
    void paintMidiGuideLane (juce::Graphics& g, juce::Rectangle<float> lane, bool overlay);
    void paintAlignmentView (juce::Graphics& g);
    void paintProposals (juce::Graphics& g, juce::Rectangle<float> guideLane, juce::Rectangle<float> targetLane);
    void paintAnchors (juce::Graphics& g, juce::Rectangle<float> targetLane);
    void paintOverlays (juce::Graphics& g);

    /** Draws a render's min/max columns over the lane; false when it has nothing to draw. A null
        render stands for the selected item's, which must belong to the View's record revision. */
    bool paintRenderWaveform (juce::Graphics& g, juce::Rectangle<float> lane, juce::Colour colour, const Render* render);

    enum class SourceMapping
    {
        unwarped,
        warped,
        otherItem
    };

    /** Draws a loaded source over the lane: per-column lines, or its maxima and minima contours. */
    void paintSourceWaveform (juce::Graphics& g, juce::Rectangle<float> lane, juce::Colour colour, const Source& source,
                              SourceMapping mapping, const TrackItem* otherItem, bool contours);

    /** A canvas time as the source time the waveform shows there. */
    double waveformTimeMap (double canvasTime, SourceMapping mapping, const TrackItem* otherItem) const noexcept;

    //==============================================================================
    std::vector<int64_t> selection;
    int64_t selectedAnchorId = 0;
    int selectedProposal = -1;
    double cursorTime = 0.0;

    std::shared_ptr<const View> view;
    WarpMap warpMap;
    int mode = pitchMode;
    double playheadTime = std::numeric_limits<double>::quiet_NaN();
    double visibleStart = 0.0, visibleEnd = 5.0;
    float pitchLow = 48.0f, pitchHigh = 76.0f;
    bool snap = false;

    int draftKind = noDraft;
    int64_t draftTargetId = 0;
    std::vector<DraftNote> draftNotes;
    double draftCents = 0.0, startCents = 0.0;
    double draftAnchorTime = 0.0, startAnchorTime = 0.0;
    double panStart = 0.0;
    juce::Point<float> mouseDownPosition;

    juce::String itemSignature;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TimelineCanvas)
};

} // namespace Chronotone
