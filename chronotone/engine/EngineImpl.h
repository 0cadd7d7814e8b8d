#pragma once

#include "DocumentEngine.h"

#include "frame/async/JobQueue.h"

#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace Chronotone
{

/** Two rates count as one within 0.01 Hz. */
inline bool sameRate (double rate, double hostRate) noexcept { return std::abs (rate - hostRate) <= 0.01; }

/** The engine's state of one host audio source. */
struct SourceState
{
    juce::String persistentID;
    juce::String name;
    int64_t revision = 1;
    double sampleRate = 48000.0;
    int64_t sampleCount = 0;
    int32_t channelCount = 2;
    bool samplesAccess = false;
    std::shared_ptr<HostSourceReader> reader;
    std::shared_ptr<const Source> originalSource;
    std::shared_ptr<const Source> convertedSource;   // at the host rate
    std::shared_ptr<const Analysis> analysis;
    bool loading = false;
    bool converting = false;
    bool analysing = false;
    bool analysisRequested = false;
    bool loadFailed = false;
    bool analysisFailed = false;
    bool conversionFailed = false;
    CancelFlag loadCancel, conversionCancel, analysisCancel;
    juce::String status { "Original source pending" };

    /** The original source of the current revision, when loaded. */
    bool hasCurrentOriginal() const noexcept { return originalSource != nullptr && originalSource->revision == revision; }

    /** A converted source of the current revision at the rate. */
    bool hasConvertedAt (double hostRate) const noexcept
    {
        return convertedSource != nullptr && convertedSource->revision == revision && sameRate (convertedSource->sampleRate, hostRate);
    }

    /** Memory the loaded or loading samples take, from the snapshot's figures. */
    int64_t sampleBytes() const noexcept { return (int64_t) channelCount * sampleCount * 4; }
};

/** The engine's state of one host audio modification: its record and what hangs on it. */
struct ModificationState
{
    ModificationRecord record;
    std::shared_ptr<Control> control = std::make_shared<Control>();
    uint64_t previewRegion = 0;
    uint64_t guideRegion = 0;
    uint64_t boundRegion = 0;
    AlignmentPreview preview;
    std::vector<bool> rejected;
    uint64_t previewRecordRevision = 0;
    uint64_t previewGuideRevision = 0;
    uint64_t previewSerial = 0;
    uint64_t previewSignature = 0;
    bool previewPending = false;
    juce::String status;
    juce::String gridStatus;
};

/** The engine's state of one region: its item copy and its renders. */
struct RenderSlot
{
    TrackItem item;
    std::shared_ptr<const Render> render;
    std::shared_ptr<const Render> neutralRender;
    uint64_t renderRecordRevision = 0;
    uint64_t renderGuideRevision = 0;
    int64_t renderSourceRevision = 0;
    uint64_t renderSerial = 0;
    uint64_t failedRecordRevision = 0;
    bool renderPending = false;
    bool neutralPending = false;
    bool neutralFailed = false;
    CancelFlag renderCancel, neutralCancel;

    /** Back to the initial state, keeping the item; both cancel flags raised first. */
    void reset() noexcept
    {
        raise (renderCancel);
        raise (neutralCancel);
        auto kept = std::move (item);
        *this = RenderSlot();
        item = std::move (kept);
    }
};

/** One step of the undo history: a record or a whole guide, before and after. */
struct UndoEntry
{
    juce::String label;
    juce::String modificationID;
    ModificationRecord recordBefore, recordAfter;
    GuideRecord guideBefore, guideAfter;
    bool guideEntry = false;
    bool sidechain = false;
};

/** The texts the engine shows. */
namespace EngineText
{
    inline const juce::String sourcePending { "Original source pending" };
    inline const juce::String loading { "Loading original source" };
    inline const juce::String sourceReady { "Original source ready" };
    inline const juce::String memoryLimit { "Original source memory limit (512 MiB/source, 1 GiB/document)" };
    inline const juce::String noSampleAccess { "Host source sample access unavailable" };
    inline const juce::String formatLimit { "Source exceeds mono/stereo 15-minute / 512 MiB practical limit" };
    inline const juce::String cancelled { "Cancelled" };
    inline const juce::String readFailed { "Original source read failed" };
    inline const juce::String conversionFailed { "Source conversion cancelled or failed" };
    inline const juce::String convertedTooLarge { "Converted source exceeds 768 MiB practical limit" };
    inline const juce::String analysing { "Analysing original source" };
    inline const juce::String analysisReady { "Analysis ready" };
    inline const juce::String analysisPolyphony { "Analysis ready; potential polyphony warning" };
    inline const juce::String analysisCancelled { "Analysis cancelled" };
    inline const juce::String outOfMemory { "Out of memory" };
    inline const juce::String jobFailed { "Job failed" };
    inline const juce::String noItems { "No host-bound audio regions" };
    inline const juce::String previewPending { "Preparing alignment preview" };
    inline const juce::String sourceConflict { "Source changed: review/reset conflicting edits" };
    inline const juce::String offlineRenderFailed { "OFFLINE RENDER FAILED: prepared edit unavailable; wait for Ready and render again" };
    inline const juce::String offlineRenderTitle { "Chronotone render unavailable" };
    inline const juce::String syncFailed { "Host model sync failed; edit the arrangement to retry" };
    inline const juce::String recordingGuide { "Recording MIDI Guide; render prepares when recording stops" };
    inline const juce::String rendering { "Rendering from original source" };
    inline const juce::String sameTrackGuide { "Choose a different track as the timing reference" };
    inline const juce::String gridApplied { "Grid applied with marker spacing/stretch limits" };
    inline const juce::String previewStale { "Preview is stale; run Preview again" };
    inline const juce::String gridAutomatic { "Grid is applied automatically; edit markers or Timing Strength" };
    inline const juce::String analyseFirst { "Analyze Target before Preview" };
    inline const juce::String resolveConflict { "Resolve source conflict before Preview" };
    inline const juce::String overlappingGuide { "Overlapping timing events: record a monophonic Guide" };
    inline const juce::String chooseGuideTrack { "Choose another track's ARA output" };
    inline const juce::String ownGuide { "A track cannot be its own alignment Guide" };
    inline const juce::String polyphonicTarget { "Timing alignment requires a monophonic Target" };
    inline const juce::String referenceAnalysisPending { "Reference track analysis pending; run Preview when ready" };
    inline const juce::String polyphonicReference { "Reference track contains ambiguous polyphonic material" };
    inline const juce::String referenceOutputPending { "Reference ARA output pending; wait for Ready before Preview" };
    inline const juce::String offlineUnprepared { "Not prepared for offline render: " };
    inline const juce::String guideLimit { "MIDI capture practical limit reached; stop recording" };
    inline const juce::String recordMidiGuide { "Record MIDI Guide" };
    inline const juce::String recordSidechainGuide { "Record sidechain Guide" };
    inline const juce::String clearGuideScope { "Clear MIDI Guide scope" };
}

/** The body of the document engine. All state lives here; the message thread reaches it under
    the engine mutex, the worker only through the job and result queues. */
class DocumentEngine::Impl : private juce::Timer
{
public:
    Impl (DocumentLink& document, DocumentEngine& facade, JobBodies bodies);
    ~Impl() override;

    //==============================================================================
    // Operations (message thread, engine mutex held)

    void applyModelSnapshot (std::vector<TrackItem> newItems, std::vector<SourceSnapshot> snapshots, TempoMap newTempoMap);
    void sourceContentChanged (const juce::String& sourceID);
    std::shared_ptr<HostSourceReader> findSourceReader (const juce::String& sourceID, int32_t revision);
    void runTimerStep();
    void modificationChanged (const juce::String& modificationID, bool notify);

    /** Queues a job; a queued render or preview for the same region, kind and neutral flag is
        cancelled and removed first. */
    void submitJob (EngineJob job);

    /** Installs the finished jobs' results, oldest first, where their inputs are still current. */
    void collectJobResults();

    /** Loads sources that have no current original, converts them to the host rate and asks
        for the analyses that are wanted; then prepares the regions' renders. */
    void scheduleRenders();
    void publishRenderState();

    /** The host's rate changed: conversions and renders start again. */
    void setHostSampleRate (double rate);

    /** See DocumentEngine::waitForPreparedRenders; takes the engine mutex step by step. */
    void waitForPreparedRenders (double timeoutSeconds);

    std::pair<double, double> getItemHeadAndTail (uint64_t region);

    /** The item's render is current for its record, source and guide. */
    bool isPrepared (const TrackItem& item);

    /** A job is queued or running, or a result waits to be collected. */
    bool workWaiting();

    /** The length of an item's source: the loaded original's, else the end of the item. */
    double sourceLengthOf (const TrackItem& item) const;

    //==============================================================================
    /** The undoable-edit template: runs the edit on the record of the region's modification,
        puts the record back when it refuses, else pushes the undo entry (unless a gesture is
        open or pushUndo is false) and re-prepares the region. True when the record changed. */
    bool applyEdit (uint64_t region, const juce::String& label, const std::function<bool (ModificationRecord&)>& edit, bool pushUndo);
    void pushUndo (UndoEntry entry);
    void beginEdit (uint64_t region, const juce::String& label);
    void endEdit();
    void undo();
    void redo();

    /** Puts an undo step's record or guide back (after: its state after the edit). */
    void restoreStep (const UndoEntry& entry, bool after);

    void beginGuideRecording (uint64_t region, const void* processor, bool sidechain);
    void recordGuideEvents (const std::vector<CaptureEvent>& events, const void* processor);
    void endGuideRecording (const void* processor);
    void clearGuideScope (uint64_t region, bool sidechain);
    void migrateLegacyMidiGuide (const std::vector<CaptureEvent>& events, uint64_t region);

    /** modificationChanged (notify) for every modification, as after a guide changed. */
    void allModificationsChanged();

    void createArchive (juce::ValueTree& tree, const ArchiveStoreFilter* filter);
    void restoreArchive (const juce::ValueTree& tree, const ArchiveRestoreFilter* filter);

    void analyseItem (uint64_t region, bool reanalyse);
    void setGuideTrack (uint64_t region, uint64_t guideRegion);
    void previewAlignment (uint64_t region);
    void applyAlignmentPreview (uint64_t region);

    /** The modification of a region plays its original audio (bypass, compare or host bypass). */
    static bool playsOriginal (const ModificationState& modification) noexcept;

    void requestLoad (SourceState& state);
    void requestAnalysis (SourceState& state);
    void reconcileSourceFingerprint (const juce::String& sourceID);
    void refreshGridAlignment (const juce::String& modificationID);
    uint64_t referenceSignature (uint64_t region);

    std::shared_ptr<const View> getView (uint64_t region);
    const TrackItem* findItem (uint64_t region) const noexcept;
    const TrackItem* findGuideItem (const TrackItem& target, const ModificationState& modification) const noexcept;
    static bool onSameTrack (const TrackItem& a, const TrackItem& b) noexcept;
    ModificationState& modificationFor (const juce::String& modificationID);

    /** Fresh counter values. */
    uint64_t nextRevision() noexcept { return ++revisionCounter; }
    uint64_t nextSerial() noexcept { return ++serialCounter; }
    int64_t nextElement() noexcept { return nextElementId++; }

    /** The warning box an offline render without its prepared renders shows. */
    static juce::MessageBoxOptions offlineRenderAlert();

    /** Waits until no job is queued or running, at most the given time; true when idle. */
    bool waitUntilWorkerIdle (int timeoutMs) { return worker.waitUntilIdle (timeoutMs); }

    /** Jobs waiting for the worker. */
    int queuedJobs() const { return worker.getNumQueued(); }

    //==============================================================================
    DocumentLink& document;
    DocumentEngine& facade;

    std::map<juce::String, SourceState> sources;
    std::map<juce::String, ModificationState> modifications;
    std::map<uint64_t, RenderSlot> renderSlots;
    std::vector<TrackItem> items;
    TempoMap tempoMap;
    GuideRecord midiGuide, sidechainGuide;
    std::set<juce::String> notifySet;
    std::vector<std::shared_ptr<HostSourceReader>> retiredReaders;
    std::vector<UndoEntry> undoStack, redoStack;
    std::unique_ptr<UndoEntry> pendingEditEntry, pendingGuideEntry;
    const void* recordingProcessor = nullptr;
    TrackItem recordingRange;
    int32_t passBase = 0;
    bool recording = false;
    bool recordingSidechain = false;
    int64_t nextElementId = 1000000;
    uint64_t serialCounter = 1;
    uint64_t documentRevision = 1;
    uint64_t revisionCounter = 10;
    double hostSampleRate = 48000.0;
    juce::String engineMessage;
    bool alertShown = false;
    std::unique_ptr<PublishedRenderState> pendingRenderState;

    /** The regions the last offline wait left unprepared ("track / region"), until the next edit. */
    juce::StringArray offlineUnprepared;

    /** How many waits for prepared renders have begun. */
    std::atomic<int> renderWaits { 0 };

    std::mutex jobMutex;
    std::condition_variable jobCondition;
    std::deque<EngineResult> resultQueue;
    bool stopFlag = false;

    /** The cancel flag of the queued render or preview of each region, kind and neutral flag. */
    std::map<uint64_t, CancelFlag> queuedReplaceable;

    std::recursive_mutex engineMutex;
    const std::thread::id messageThread;

private:
    void timerCallback() override;
    void runQueuedJob (EngineJob job, uint64_t replaceKey);
    void runJob (const EngineJob& job, EngineResult& result) const noexcept;
    void installResult (EngineResult& result);
    void showOfflineRenderAlert();
    void noteSourceChanged (SourceState& state);

    const JobBodies bodies;
    Frame::JobQueue worker { "Chronotone engine" };   // last: it starts while the constructor finishes
};

} // namespace Chronotone
