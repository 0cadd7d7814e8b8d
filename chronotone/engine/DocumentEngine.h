#pragma once

#include "Archive.h"
#include "DocumentLink.h"
#include "Jobs.h"
#include "View.h"

#include "chronotone/model/CaptureEvent.h"
#include "chronotone/model/Control.h"
#include "chronotone/model/Records.h"

#include <juce_data_structures/juce_data_structures.h>

#include <atomic>
#include <memory>
#include <utility>
#include <vector>

namespace Chronotone
{

/** The engine of one host document: the engine-side records of its sources, modifications and
    regions, one worker thread for loading, conversion, analysis, rendering and alignment, the
    installation of results from a 30 Hz timer step, and the publication of what the audio
    thread plays. Every operation runs on the message thread and holds the engine mutex. */
class DocumentEngine
{
public:
    /** Starts the worker and the timer; throws std::system_error when the worker cannot start. */
    explicit DocumentEngine (DocumentLink& document);
    DocumentEngine (DocumentLink& document, JobBodies bodies);
    ~DocumentEngine();

    DocumentEngine (const DocumentEngine&) = delete;
    DocumentEngine& operator= (const DocumentEngine&) = delete;

    /** Raised by the playback renderer when an offline render met a region without a prepared
        render; cleared by the next edit. */
    std::atomic<bool> offlineRenderFailed { false };

    //==============================================================================
    /** Takes the host model after a sync: items (one per usable playback region), sources and
        the tempo map. */
    void applyModelSnapshot (std::vector<TrackItem> items, std::vector<SourceSnapshot> sources, TempoMap tempoMap);

    /** The host changed a source's samples: its running load and analysis are cancelled. */
    void sourceContentChanged (const juce::String& sourceID);

    /** The engine's reader of a source revision, still bound to its source, or empty. */
    std::shared_ptr<HostSourceReader> findSourceReader (const juce::String& sourceID, int32_t revision);

    /** Installs finished jobs, schedules work and publishes; runs at 30 Hz. */
    void runTimerStep();

    /** A model sync failed: the document stays silent until the next sync, and the View says why. */
    void reportModelSyncFailure();

    //==============================================================================
    /** The View of a region (the first item when it is unknown). */
    std::shared_ptr<const View> getView (uint64_t region);

    /** The first item with that track name, else the first item; 0 without items. */
    uint64_t findFirstItemOfTrack (const juce::String& trackName);

    /** The items on the same track as the given one, by playback start; empty when unknown. */
    std::vector<TrackItem> getTrackItems (uint64_t region);

    /** The Control of the region's modification, or null; valid while the engine lives. */
    Control* getControl (uint64_t region);

    /** Stores a region's settings (not undoable: they are host parameters). */
    void setSettings (uint64_t region, const RegionSettings& settings);

    /** Asks for the analysis of the region's source (afresh with reanalyse); an analysis that is
        there already becomes the record's notes and timing markers when it has none yet. */
    void analyseItem (uint64_t region, bool reanalyse);

    /** Makes the guide region's track the region's timing reference (undoable; 0: none). */
    void setGuideTrack (uint64_t region, uint64_t guideRegion);

    //==============================================================================
    // Undoable edits of the region's record; true when the record changed.

    /** Sets a note's pitch offset; |cents| above 3600 is refused. pushUndo false leaves the
        undo entry to a later call (a drag) or to the open gesture. */
    bool setNoteOffset (uint64_t region, int64_t noteId, double cents, bool pushUndo);
    bool splitNote (uint64_t region, int64_t noteId, double time);
    bool mergeNotes (uint64_t region, const std::vector<int64_t>& noteIds);
    bool resetNoteEdits (uint64_t region, const std::vector<int64_t>& noteIds);
    bool addAnchor (uint64_t region, double sourceTime, double outputTime);
    bool moveAnchor (uint64_t region, int64_t anchorId, double outputTime, bool pushUndo);
    bool deleteAnchor (uint64_t region, int64_t anchorId);
    bool setAnchorLocked (uint64_t region, int64_t anchorId, bool locked);
    bool resetForSource (uint64_t region);

    /** Brackets a gesture: the edits between them are one undo step. */
    void beginEdit (uint64_t region, const juce::String& label);
    void endEdit();

    void undo();
    void redo();

    //==============================================================================
    // Alignment.

    /** Gathers the region's events and its reference's, and queues a preview. */
    void previewAlignment (uint64_t region);

    /** Rejects (or accepts again) one proposal of the current preview. */
    void setProposalRejected (uint64_t region, int proposalIndex, bool rejected);

    /** Applies the current preview's accepted proposals (undoable); refuses a stale one. */
    void applyAlignmentPreview (uint64_t region);

    //==============================================================================
    // Playback.

    /** The region plays its original sound (bypassed) or its edit. */
    void setBypass (uint64_t region, bool bypassed);

    /** The region plays its original sound for comparison while on. */
    void setCompareOriginal (uint64_t region, bool on);

    /** The host's playback rate: sources are converted and regions rendered again for it. */
    void setHostSampleRate (double rate);

    /** Blocks until every region's render is current, a guide is being recorded, nothing more
        can arrive or the time is up; regions still unprepared then are reported as an offline
        render failure. The engine stays usable from other threads meanwhile. */
    void waitForPreparedRenders (double timeoutSeconds);

    /** How far the region's edit reaches before (first) and after (second) its playback range. */
    std::pair<double, double> getItemHeadAndTail (uint64_t region);

    //==============================================================================
    // Guide recording. The processor that records is an identity only, never followed.

    /** Starts recording the MIDI guide (or the sidechain guide) over the track of the region:
        what the guide held in the track's range is erased, and the recording becomes one undo
        step when it ends. A recording that runs is ended first. */
    void beginGuideRecording (uint64_t region, const void* processor, bool sidechain);

    /** Adds captured events of the recording processor (null: any) to the recorded guide. */
    void recordGuideEvents (const std::vector<CaptureEvent>& events, const void* processor);

    /** Ends the recording of the processor (null: any). */
    void endGuideRecording (const void* processor);

    /** Erases the guide over the region's track (undoable); an unknown region empties it. */
    void clearGuideScope (uint64_t region, bool sidechain);

    /** Takes the MIDI guide of an older plug-in state into an empty document guide (not undoable). */
    void migrateLegacyMidiGuide (const std::vector<CaptureEvent>& events, uint64_t region);

    /** Whether a guide recording runs and which processor records, as the View tells it. */
    struct GuideRecordingState
    {
        bool recording = false;
        const void* processor = nullptr;
    };

    GuideRecordingState getGuideRecordingState();

    //==============================================================================
    /** Fills the archive tree of the document's records (the root's type is the archive's). */
    void createArchive (juce::ValueTree& tree, const ArchiveStoreFilter* filter);

    /** Puts an archive tree back into the engine. */
    void restoreArchive (const juce::ValueTree& tree, const ArchiveRestoreFilter* filter);

    //==============================================================================
    class Impl;

    /** The body, for the engine's own operations and its tests. */
    Impl& getImpl() noexcept { return *impl; }

private:
    std::unique_ptr<Impl> impl;
};

} // namespace Chronotone
