#pragma once

#include "Archive.h"
#include "DocumentLink.h"
#include "Jobs.h"
#include "View.h"

#include "chronotone/model/Control.h"
#include "chronotone/model/Records.h"

#include <juce_data_structures/juce_data_structures.h>

#include <atomic>
#include <memory>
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
